#pragma once

#include "archive/twitt_media.h"
#include "ui/post_view.h"

#include <QList>
#include <QString>

// What the post view shows of a post's stored media: each file kept under `folder`, or the reason
// there is none to show.
QList<ShownMedia> post_media(const QList<StoredMedia>& stored, const QString& folder);
