#pragma once

#include "timeline-service/live/live_item.h"
#include "timeline-service/live/live_source.h"

#include <QByteArray>
#include <QString>

// One answer of GET /api/v1/accounts/<id>/statuses, newest first. Boosts are left out unless
// `reposts`; a content warning goes first on a line of its own. `last_id` is the id of the answer's
// last status (boost or not), where the next call goes on from. False when it is not a JSON array
// of statuses; `error` says what was wrong.
bool read_mastodon_statuses(const QByteArray& body, bool reposts, QList<LiveItem>* items, QString* last_id,
                            QString* error);

// The max_id of the Link header's rel="next" address; empty when there is none.
QString mastodon_next_max_id(const QByteArray& link_header);

// A public Mastodon account, user@domain: WebFinger on the domain names the server (which may be
// another host), the lookup gives the account's id and size, then its statuses page by max_id.
class MastodonSource : public LiveSource
{
public:
    MastodonSource(const QString& name, const LiveSettings& settings);

    QUrl next_call() const override;
    bool next_call_discovered() const override { return m_phase != Phase::WebFinger && m_api_discovered; }
    Step take(const LiveAnswer& answer, QList<LiveItem>* items) override;
    qint64 expected_posts() const override { return m_statuses_count; }
    int posts_per_call() const override { return 40; }
    int pace_ms() const override { return m_settings.mastodon_pace_ms; }
    RssChannel channel() const override;

private:
    enum class Phase
    {
        WebFinger,
        Lookup,
        Statuses,
    };
    Step take_webfinger(const LiveAnswer& answer);
    Step take_lookup(const LiveAnswer& answer);
    QString account() const { return m_user + QLatin1Char('@') + m_host; }

    const LiveSettings& m_settings;
    Phase m_phase = Phase::WebFinger;
    QString m_user;
    QString m_host;                // the handle's domain
    QString m_base;                // where WebFinger is asked
    QString m_api;                 // where the API calls go
    bool m_api_discovered = false; // named by WebFinger, with no base option given
    QString m_id;
    QString m_url;
    QString m_max_id;
    qint64 m_statuses_count = -1;
};
