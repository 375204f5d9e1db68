#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>

#include <memory>

class QHttpServerResponder;
class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;

struct LiveSettings
{
    bool enabled = true;
    QString mastodon_base; // empty: https://<the account's host>
    QString bluesky_base = QStringLiteral("https://public.api.bsky.app");
    bool reposts = false;        // boosts and reposts become items too
    int mastodon_pace_ms = 3100; // paging costs one of 300 calls per 15 minutes of the instance's budget
    int bluesky_pace_ms = 250;
    int hold_ms = 20000;             // longest a page request waits for a rate limit before a 503
    int upstream_timeout_ms = 15000; // per upstream call
    int walk_idle_ms = 30 * 60 * 1000;
    QList<QSslCertificate> ca_certificates; // trusted besides the system's, for a self-hosted server
};

// Serves a public Mastodon or Bluesky account as the numbered RSS pages the tool reads. Page 1
// starts a walk of the account; page N+1 goes on from the upstream cursor and the posts fetched
// but not yet served, so one run's pages have no gap and no repeat while the account posts.
class LiveGateway : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        None,
        Mastodon, // user@host, a leading @ dropped
        Bluesky,  // a handle (has a dot, no @) or a did:
    };
    static Kind kind_of(const QString& user);

    explicit LiveGateway(LiveSettings settings, QObject* parent = nullptr);
    ~LiveGateway() override;

    // Answers page `page` of `user` (whose kind is not None) on `responder`, now or later.
    void serve(const QString& user, int page, QHttpServerResponder&& responder, QTcpSocket* socket);

    int upstream_calls() const { return m_calls; }

private:
    struct Pending;
    struct Walk;
    class Source;
    class MastodonSource;
    class BlueskySource;

    void pump(const std::shared_ptr<Walk>& walk);
    static void make_page(Walk& walk);
    void call_upstream(const std::shared_ptr<Walk>& walk);
    enum class UpstreamCut
    {
        None,
        TooLarge,
        TooSlow,
    };
    void take_answer(const std::shared_ptr<Walk>& walk, QNetworkReply* reply, UpstreamCut cut);
    void expire(const std::shared_ptr<Walk>& walk);
    void wake_at(const std::shared_ptr<Walk>& walk, qint64 at_ms);
    void fail(const std::shared_ptr<Walk>& walk, int status, const QString& reason, bool keep);
    void drop_idle_walks();

    LiveSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QHash<QString, std::shared_ptr<Walk>> m_walks; // by kind and lower-case account
    QHash<QString, qint64> m_host_free_at;         // when a host may be called again (pace, rate limit)
    QHash<QString, qint64> m_host_limited_until;
    int m_calls = 0;
};
