#pragma once

#include "timeline-service/bluesky/bluesky_answers.h"
#include "timeline-service/live/live_bounds.h"
#include "timeline-service/live/live_item.h"
#include "timeline-service/live/live_source.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// A public Bluesky account: getProfile says whether it can be read and how many posts it has,
// getAuthorFeed gives its posts, and when the feed ends before the account's first post, the
// account's own repository on its PDS gives the rest: all of its records are listed, and those the
// feed did not give are served. The PDS, named by the account's DID document, also offers the
// originals of the account's files.
class BlueskySource : public LiveSource
{
public:
    BlueskySource(const QString& name, const LiveSettings& settings);

    QUrl next_call() const override;
    bool next_call_discovered() const override;
    Step take(const LiveAnswer& answer, QList<LiveItem>* items) override;
    qint64 expected_posts() const override { return m_posts_count; }
    int posts_per_call() const override { return 100; }
    int pace_ms() const override { return m_settings.bluesky_pace_ms; }
    RssChannel channel() const override;
    QByteArray cursor() const override;
    bool resume_from(const QByteArray& cursor) override;
    qint64 held_bytes() const override;

    // Once the profile answered: the account's DID, and the address of the post it pins (empty: none),
    // as the profile names it, or the feed's first page (#reasonPin).
    bool profile_read() const { return !m_did.isEmpty(); }
    QString did() const { return m_did; }
    QString pinned_post() const { return m_pinned_post; }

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
    void place_pin(BlueskyFeedPage* page);
    enum class DidFor
    {
        Originals,  // the feed goes on without them when the document cannot be had
        Repository, // the walk cannot go on without it
    };
    Step take_did_document(const LiveAnswer& answer, QList<LiveItem>* items);
    Step take_records(const LiveAnswer& answer, QList<LiveItem>* items);
    Step feed_ended();
    Step place_held(QList<LiveItem>* items);
    Step find_pds(DidFor why, QList<LiveItem>* items);
    Step pds_failed(const QString& reason, QList<LiveItem>* items);
    void note_served(const QList<LiveItem>& items);

    const LiveSettings& m_settings;
    Phase m_phase = Phase::Profile;
    QString m_name;
    QString m_base;
    QString m_did;
    QString m_pinned_post;
    QString m_pds;
    bool m_pds_discovered = false; // named by a DID document no base option vouches for
    QString m_cursor;
    SeenSet m_cursors;
    int m_empty_answers = 0;
    qint64 m_posts_count = -1;
    SeenSet m_served;       // identifiers of the items handed on so far
    SeenSet m_reposted;     // web addresses of the posts the feed's reposts carried
    qint64 m_own_count = 0; // the account's own posts among them
    QList<LiveItem> m_held; // read while the server of their originals is being found
    // The pinned post, as the feed's first page names it, until the walk reaches its place.
    QList<LiveItem> m_pin;
    QString m_lookup; // the DID whose document is asked: the account's, or another author's
    // The servers of the other authors whose videos came on this walk, by DID; empty: none to be had.
    QHash<QString, QString> m_author_pds;
    DidFor m_did_for = DidFor::Repository;
    bool m_feed_done = false;
    bool m_pds_failed = false;
    qint64 m_served_again = 0; // records in a row, in the repository, that were all served already
    QString m_collection = QStringLiteral("app.bsky.feed.post");
};
