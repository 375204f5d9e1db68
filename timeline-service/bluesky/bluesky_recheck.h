#pragma once

#include "timeline-service/bluesky/bluesky_source.h"
#include "timeline-service/live/batch_recheck.h"

#include <memory>

// The item of one post view (app.bsky.feed.defs#postView) of the account `did`, as a walk serves a
// post of its own: dated by the earlier of its record's createdAt and its indexedAt.
LiveItem bluesky_post_item(const QJsonObject& post, const QString& did);

// A recheck of a Bluesky account's posts: getProfile (which names the pinned post) when the
// account is not known yet or the pins are asked for, then app.bsky.feed.getPosts for 25 posts a
// call. A post that was replaced keeps its address and gets a new cid, its version here.
class BlueskyRecheck : public BatchRecheck
{
public:
    BlueskyRecheck(const QString& name, const LiveSettings& settings);

    void start(const RecheckRequest& request) override;
    QUrl next_call() const override;
    bool next_call_discovered() const override { return false; }
    int next_call_pace_ms() const override { return m_settings.bluesky_pace_ms; }
    LiveSource::Step take(const LiveAnswer& answer) override;
    QString account() const override { return m_name; }

protected:
    QString key_of(const QString& guid) const override;
    bool account_known() const override { return !m_did.isEmpty(); }

private:
    const LiveSettings& m_settings;
    QString m_name;
    QString m_base;
    std::unique_ptr<BlueskySource> m_profile; // reads the profile as a walk does
    QString m_did;
};
