#pragma once

#include "timeline-service/live/batch_recheck.h"
#include "timeline-service/mastodon/mastodon_source.h"

// A recheck of a Mastodon account's posts: WebFinger and the lookup as a walk makes them (once),
// GET /api/v1/accounts/<id>/statuses?pinned=true for the pins, and GET /api/v1/statuses?id[]=... for
// 20 posts a call (Mastodon 4.3 and later). A server without that call (older ones answer it 404) is
// asked GET /api/v1/statuses/<id> for each post instead, which costs a call a post.
class MastodonRecheck : public BatchRecheck
{
public:
    MastodonRecheck(const QString& name, const LiveSettings& settings);

    QUrl next_call() const override;
    bool next_call_discovered() const override;
    // Not a paging call: the server's budget for these is three times the paging one's.
    int next_call_pace_ms() const override { return (std::max(0, m_settings.mastodon_pace_ms) + 2) / 3; }
    LiveSource::Step take(const LiveAnswer& answer) override;
    QString account() const override { return m_lookup.account(); }
    bool one_by_one() const { return m_one_by_one; }

protected:
    QString key_of(const QString& guid) const override;
    bool account_known() const override { return m_lookup.account_known(); }

private:
    LiveSource::Step take_pins(const LiveAnswer& answer);
    LiveSource::Step take_statuses(const LiveAnswer& answer);
    FoundPost found_post(const QJsonObject& status) const;
    QString server() const { return host_of(QUrl(m_lookup.api_base())); }

    const LiveSettings& m_settings;
    MastodonSource m_lookup;
    bool m_one_by_one = false;
    bool m_batch_call_worked = false;
};
