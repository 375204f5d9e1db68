#pragma once

#include "timeline-service/live/live_item.h"
#include "timeline-service/live/live_source.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

// A recheck asks a source again about posts it served before: which are still there, which were
// edited since, which are pinned, and what the posts they answer say. It uses the source's batch
// calls (Mastodon GET /api/v1/statuses?id[]=, Bluesky app.bsky.feed.getPosts), never one call a post.

// What a recheck learned of one post it was asked about.
struct RecheckedPost
{
    enum State
    {
        Present,
        Gone,      // the source answered, and the post was not in its answer
        Unchecked, // not a post this source can be asked about (a repost, another server's address)
    } state = Unchecked;
    QString guid; // as asked
    // Present: the source's mark of the version it has (Mastodon's edited_at, empty when never edited;
    // Bluesky's cid), when that version was made (Mastodon's edited_at; Bluesky says none), and the
    // post as its version is now, as a page would carry it.
    QString version;
    QString edited_at;
    LiveItem item;
    // The post it answers, when that is someone else's and its words were asked for: `parent_state`
    // Present with the parent's item (its author in `author`), or Gone.
    State parent_state = Unchecked;
    LiveItem parent = {};
};

// One request of a recheck: the posts to ask about (at most max_posts), those of them whose parent
// is wanted, and whether the account's pinned posts are to be listed.
struct RecheckRequest
{
    QStringList posts;
    QSet<QString> want_parent;
    bool pins = false;
};

// A source's side of a recheck. The gateway makes the calls (next_call until done) at the source's
// pace; the account's look-ups are made once and kept for the requests that follow.
class RecheckSource
{
public:
    virtual ~RecheckSource() = default;
    // Begins a request; what an earlier one learned of the account is kept.
    virtual void start(const RecheckRequest& request) = 0;
    virtual bool done() const = 0;
    virtual QUrl next_call() const = 0;
    virtual bool next_call_discovered() const = 0;
    virtual int next_call_pace_ms() const = 0;
    // The answer to next_call(); not a 429. Failed: the request ends, and marks nothing.
    virtual LiveSource::Step take(const LiveAnswer& answer) = 0;
    // Of the request, once done: each post asked about, in the order asked.
    virtual QList<RecheckedPost> results() const = 0;
    // The account's pinned posts (their identifiers, as its items carry them), when asked for.
    virtual QStringList pinned() const = 0;
    // The account as the source names it, for the answer.
    virtual QString account() const = 0;

    QString host() const { return host_of(next_call()); }
};

// At most this many posts in one request: five of Mastodon's batches, four of Bluesky's.
constexpr int recheck_max_posts = 100;
