#pragma once

#include "timeline-service/live/live_bounds.h"
#include "timeline-service/live/live_item.h"
#include "timeline-service/live/live_source.h"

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

// The posts of one app.bsky.feed.post record list (com.atproto.repo.listRecords), newest first.
bool read_bluesky_records(const QByteArray& body, QList<LiveItem>* items, QString* cursor, int* records,
                          QString* error);

// The #atproto_pds service endpoint of a DID document; empty when it names none.
QString pds_of(const QByteArray& did_document);

// A public Bluesky account: getProfile says whether it can be read and how many posts it has,
// getAuthorFeed gives its posts, and when the feed ends before the account's first post, the
// account's own repository on its PDS gives the rest.
class BlueskySource : public LiveSource
{
public:
    BlueskySource(const QString& name, const LiveSettings& settings);

    QUrl next_call() const override;
    Step take(const LiveAnswer& answer, QList<LiveItem>* items) override;
    qint64 expected_posts() const override { return m_posts_count; }
    int posts_per_call() const override { return 100; }
    int pace_ms() const override { return m_settings.bluesky_pace_ms; }
    RssChannel channel() const override;

private:
    enum class Phase
    {
        Profile,
        Feed,
        DidDocument,
        Records,
    };
    Step take_profile(const LiveAnswer& answer);
    Step take_feed(const LiveAnswer& answer, QList<LiveItem>* items);
    Step take_did_document(const LiveAnswer& answer);
    Step take_records(const LiveAnswer& answer, QList<LiveItem>* items);
    Step feed_ended();
    void note_own(const QList<LiveItem>& items);

    const LiveSettings& m_settings;
    Phase m_phase = Phase::Profile;
    QString m_name;
    QString m_base;
    QString m_did;
    QString m_pds;
    QString m_cursor;
    SeenSet m_cursors;
    int m_empty_answers = 0;
    qint64 m_posts_count = -1;
    SeenSet m_own;        // the account's own posts fetched so far
    QString m_oldest_key; // record key of the oldest of them, where the repository goes on
};
