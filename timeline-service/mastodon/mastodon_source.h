#pragma once

#include "timeline-service/feed/read.h"
#include "timeline-service/live/live_item.h"
#include "timeline-service/live/live_source.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// A status edited since it was posted, whose versions are served at its own place: before the
// items that followed it in its answer, up to the next edited one.
struct MastodonEdited
{
    QJsonObject status;
    QList<LiveItem> after = {};
};

struct MastodonStatuses
{
    QList<LiveItem> items;             // with `edited_apart`: those before the first edited status
    QString last_id;                   // of the answer's last status (boost or not), where the next call goes on from
    QList<MastodonEdited> edited = {}; // with `edited_apart`: the statuses edited since they were posted
};

// One answer of GET /api/v1/accounts/<id>/statuses, newest first. Boosts are left out unless
// `reposts`, and say whose words they carry; a reply names the post it answers. With `edited_apart`,
// the statuses edited since they were posted are not items but `edited`, for their history, each
// with the items that follow it. The reason says what was wrong when it is not a JSON array of
// statuses.
Read<MastodonStatuses> read_mastodon_statuses(const QByteArray& body, bool reposts, bool edited_apart = false);

// The item of one status (a boost's date and identifier are its own), under `guid`; `server` is the
// server that answered ("https://host").
LiveItem mastodon_item(const QJsonObject& status, const QString& guid, const QString& server);

// Every version of an edited status from its history (GET /api/v1/statuses/<id>/history, oldest
// first), newest first: each edit under the status's address with "#edit-<its time>", dated when it
// was made; the first version under the address alone, so that an archive which kept it before the
// edit learns the edit as a post of its own. A history that does not read gives the status as it is.
QList<LiveItem> mastodon_versions(const QJsonObject& status, const QByteArray& history);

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
    int next_call_pace_ms() const override;
    RssChannel channel() const override;
    QByteArray cursor() const override;
    bool resume_from(const QByteArray& cursor) override;

    // Once the account is known (WebFinger and the lookup answered): where its API is, and its id.
    bool account_known() const { return m_phase == Phase::Statuses; }
    QString api_base() const { return m_api; }
    QString account_id() const { return m_id; }
    QString account() const { return m_user + QLatin1Char('@') + m_host; }

private:
    enum class Phase
    {
        WebFinger,
        Lookup,
        Statuses,
    };
    Step take_webfinger(const LiveAnswer& answer);
    Step take_lookup(const LiveAnswer& answer);
    Step take_history(const LiveAnswer& answer, QList<LiveItem>* items);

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
    // Statuses of the last answer whose history is asked next, one call each; the items after each
    // wait for its versions, so that every post keeps its place in the timeline.
    QList<MastodonEdited> m_edited;
    bool m_statuses_ended = false;
};
