#pragma once

#include "live_item.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

struct BlueskyFeedPage
{
    QList<LiveItem> items;
    QString cursor;       // empty at the end
    bool refused = false; // the author asked not to be shown to logged-out viewers
    int entries = 0;      // feed entries in the answer, kept or not
};

// One answer of app.bsky.feed.getAuthorFeed for the account `did`. Reposts are left out unless
// `reposts`; a pinned post is left out where it is pinned, since it also comes in its place by date.
bool read_bluesky_feed(const QByteArray& body, const QString& did, bool reposts, BlueskyFeedPage* page, QString* error);
