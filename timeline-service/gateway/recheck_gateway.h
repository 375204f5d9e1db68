#pragma once

#include "timeline-service/feed/read.h"
#include "timeline-service/gateway/page_sink.h"
#include "timeline-service/live/live_source.h"
#include "timeline-service/live/recheck_source.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QHostAddress;
class QNetworkAccessManager;
class QNetworkReply;

// What the gateway's walks and rechecks share: one network manager, and per host when it may be
// called again, so that a recheck and a walk of the same server keep to one budget together.
struct UpstreamPace
{
    QNetworkAccessManager* network = nullptr;
    QHash<QString, qint64>* free_at = nullptr;
    QHash<QString, qint64>* limited_until = nullptr;
    int* calls = nullptr;
};

// Answers a recheck request (POST /statuses/recheck/<user>) with what the account's source says now
// of the posts the request names, as one JSON object (recheck_answer). Each account keeps its
// look-ups between requests for as long as a walk is kept; one request of an account at a time.
class RecheckGateway : public QObject
{
    Q_OBJECT

public:
    RecheckGateway(const LiveSettings& settings, UpstreamPace pace, QObject* parent = nullptr);
    ~RecheckGateway() override;

    // `mastodon`: the account is user@host, else a Bluesky handle or DID.
    void recheck(const QString& user, bool mastodon, const QByteArray& body, std::shared_ptr<PageSink> sink);

private:
    struct Session;
    void pump(const std::shared_ptr<Session>& session);
    void call(const std::shared_ptr<Session>& session);
    void send(const std::shared_ptr<Session>& session, const QUrl& url, const QHostAddress& address);
    void take(const std::shared_ptr<Session>& session, QNetworkReply* reply, const QByteArray& body, bool cut);
    void finish(const std::shared_ptr<Session>& session, int status, const QString& reason, qint64 retry_s = 0);
    void drop_idle();
    qint64 now() const { return m_settings.clock->now_ms(); }

    const LiveSettings& m_settings;
    UpstreamPace m_pace;
    QHash<QString, std::shared_ptr<Session>> m_sessions; // by kind and lower-case account
};

// A recheck request's body: {"posts": [guid, ...], "want_parent": [guid, ...], "pins": true}; the
// reason when it is not one, or names more than recheck_max_posts posts.
Read<RecheckRequest> read_recheck_request(const QByteArray& body);

// The answer to a request once its calls are done:
//   {"account": ..., "checked_at": ISO time, "pinned": [guid, ...] (only when asked),
//    "posts": [{"guid", "state": "present" | "gone" | "unchecked", "version", "edited_at",
//               "date" (as a page's pubDate), "text", "link",
//               "parent": {"state": "present" | "gone", "guid", "author", "date", "text", "link"}}]}
QByteArray recheck_answer(const RecheckSource& source, bool pins, qint64 now_ms);
