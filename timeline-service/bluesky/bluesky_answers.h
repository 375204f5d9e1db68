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
    // The post the account pins, as the first page names it (#reasonPin) ahead of the others, out
    // of its place: read, not placed (see bluesky_place_pinned).
    QList<LiveItem> pinned = {};
};

// One answer of app.bsky.feed.getAuthorFeed for the account `did`. Reposts are left out unless
// `reposts`, and say whose words they carry; a pinned post (asked with includePins) goes to
// `pinned`, not among the items. The account's files get their originals on `pds` (see
// bluesky_post_text).
Read<BlueskyFeedPage> read_bluesky_feed(const QByteArray& body, const QString& did, bool reposts,
                                        const QString& pds = QString());

// Puts the pinned post `pinned` where it was posted among `items` (newest first), before the first
// item older than it: the AppView takes it out of its place on the first page to name it first, so
// its place is among the items of that page, or after them. True once it is placed, or found in its
// place already (a server that leaves it there); false while its place is further on. With
// `feed_ended`, after the last item.
bool bluesky_place_pinned(QList<LiveItem>* items, const LiveItem& pinned, bool feed_ended);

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
