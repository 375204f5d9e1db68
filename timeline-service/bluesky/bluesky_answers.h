#pragma once

#include "timeline-service/feed/read.h"
#include "timeline-service/live/live_item.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The readers of the answers a Bluesky walk gets: an author feed, a record list, a DID document.
// Pure functions of the bytes; the walk's order of calls is BlueskySource's.

struct BlueskyFeedPage
{
    QList<LiveItem> items;
    QString cursor;            // empty at the end
    bool refused = false;      // the author asked not to be shown to logged-out viewers
    int entries = 0;           // feed entries in the answer, kept or not
    QStringList reposted = {}; // the at:// addresses of the posts the kept reposts carry
};

// One answer of app.bsky.feed.getAuthorFeed for the account `did`. Reposts are left out unless
// `reposts`, and say whose words they carry; a pinned post is left out where it is pinned, since it
// also comes in its place by date. The account's files get their originals on `pds` (see
// bluesky_post_text).
Read<BlueskyFeedPage> read_bluesky_feed(const QByteArray& body, const QString& did, bool reposts,
                                        const QString& pds = QString());

// The item of one record of an account's repository, a post or a repost (which names its post only).
LiveItem bluesky_record_item(const QString& uri, const QJsonObject& record, const QString& pds);

struct BlueskyRecords
{
    QList<LiveItem> items;
    QString cursor;  // empty at the end
    int records = 0; // records in the answer
};

// The items of one record list (com.atproto.repo.listRecords) of app.bsky.feed.post or
// app.bsky.feed.repost, in the order listed: by record key, newest first.
Read<BlueskyRecords> read_bluesky_records(const QByteArray& body, const QString& pds = QString());

// The #atproto_pds service endpoint of a DID document; empty when it names none.
QString pds_of(const QByteArray& did_document);
