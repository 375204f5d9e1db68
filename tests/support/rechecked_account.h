#pragma once

// A live account whose posts change at their source between rechecks: alice on a loopback double
// of Mastodon or Bluesky, every fifth post of hers a reply to a post of bob's that the server also
// holds, and the timeline service in front of the double. The recheck's tests, the window's and
// twitts-archive's, share it.

#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "timeline-service/server/timeline_service.h"

#include <QJsonObject>
#include <QString>

#include <memory>

inline const QString bob_did = QStringLiteral("did:plc:bobbobbobbobbobbobbobbob");

// Post k of alice as Mastodon serves it (id 100000 + k; every 5th, from the first, answers bob's
// post 900000 + k), and bob's post k.
QJsonObject alice_status(int k);
QJsonObject bob_status(int k);
// Post k of alice as Bluesky's feed serves it (every 5th, from the first, answers bob's post k),
// and a post view of anyone's post k.
QJsonObject alice_entry(int k);
QJsonObject bluesky_view(const QString& did, const QString& handle, int k, const QString& words);
// The record key of post k.
QString rkey(int k);

class RecheckedAccount
{
public:
    enum Service
    {
        mastodon,
        bluesky
    };

    // The double with alice's posts 1..count and bob's parents, and the service in front of it, both
    // listening on loopback; false when either could not.
    bool start(Service service, int count);

    bool is_mastodon() const { return m_masto != nullptr; }
    // The account's name as the tool is given it, and the address post k is stored under.
    QString user() const { return is_mastodon() ? QStringLiteral("alice@") + mastodon_host : bluesky_handle; }
    QString guid(int k) const;
    QString timeline_base() const { return m_service->base_url(); }

    // Post k deleted, edited (new words, a new version), put back as it was, pinned or unpinned at
    // the source.
    void remove(int k);
    void edit(int k, const QString& words);
    void put_back(int k);
    void pin(int k);
    void unpin(int k);

    UpstreamDouble& upstream() { return *m_upstream; }
    MastodonDouble* mastodon_double() { return m_masto; }
    BlueskyDouble* bluesky_double() { return m_bsky; }

private:
    std::unique_ptr<UpstreamDouble> m_upstream;
    MastodonDouble* m_masto = nullptr;
    BlueskyDouble* m_bsky = nullptr;
    // Declared last, so that it goes before the double it asks.
    std::unique_ptr<TimelineService> m_service;
};
