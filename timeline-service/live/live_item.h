#pragma once

#include "timeline-service/feed/iso_time.h"

#include <QDateTime>
#include <QList>
#include <QString>

// A file attached to a post: an image, a video or a sound.
struct LiveMedia
{
    enum Kind
    {
        Image,
        Video,
        Audio,
        Other,
    } kind = Other;
    QString url;  // the full-size file
    QString alt;  // what the author wrote for those who cannot see or hear it
    QString mime; // empty when the source does not say
};

// One post of a live account, as it goes into a page.
struct LiveItem
{
    QString guid;
    QDateTime time; // invalid when the source gave none that reads
    QString text;
    QString link;
    QList<LiveMedia> media = {}; // also written into the text; here for the page's enclosures
};
