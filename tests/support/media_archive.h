#pragma once

#include "archive/archive.h"
#include "archive/archive_schema.h"

#include <QStringList>

// A new archive at `path` with one post of user "me" showing `urls`, each noted as a pending PNG.
inline void archive_with_media(const QString& path, const QStringList& urls)
{
    create_archive(path);
    TwittArchive archive(path);
    archive.archive_open();
    PostExtras extras;
    for (const QString& url : urls)
        extras.media << MediaRef{url, QStringLiteral("image/png"), QStringLiteral("image"), QString()};
    archive.add_twitt_if_new(QStringLiteral("me"), QStringLiteral("d"), QStringLiteral("t"), QStringLiteral("g"),
                             extras);
}
