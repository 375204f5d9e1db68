#pragma once

#include "timeline-service/gateway/page_sink.h"
#include "timeline-service/live/live_source.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QHostAddress;
class QNetworkAccessManager;
class QNetworkReply;
class RecheckGateway;
class WalkCache;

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

    // Answers page `page` of `user` (whose kind is not None) on `sink`, now or later.
    void serve(const QString& user, int page, std::shared_ptr<PageSink> sink);
    // Answers a recheck of `user`'s posts (recheck_gateway.h) on `sink`, now or later.
    void recheck(const QString& user, const QByteArray& body, std::shared_ptr<PageSink> sink);

    int upstream_calls() const { return m_calls; }
    // Bytes of pages and posts the walks hold, and how many walks there are.
    qint64 held_bytes() const;
    int walk_count() const { return int(m_walks.size()); }
    // Items a page holds for an account of `expected_posts` posts (-1: not known) read at
    // `posts_per_call` a call, one call per `pace_ms`: enough for the whole account to fit in the
    // pages one run reads, no more than fit in a page's time.
    static int page_size(qint64 expected_posts, int posts_per_call, int pace_ms, int page_budget_ms);

private:
    struct Pending;
    struct Walk;

    // One upstream call, as asked (a name, not an address), through its redirects.
    struct Call
    {
        QUrl url;
        bool discovered = false; // connected to only at a public address it resolves to
        int redirects = 0;
    };
    struct UpstreamCut
    {
        enum Kind
        {
            None,
            TooLarge,
            TooSlow,
        } kind = None;
        QByteArray body; // read so far
    };

    // The walks and their eviction (walk_registry.cpp).
    std::shared_ptr<Walk> walk_for(const QString& user, int page, qint64 now);
    void drop_idle_walks();
    void drop_walks_beyond(int count);
    void drop_kept_pages_beyond(qint64 bytes);
    void arm_idle_sweep();
    // A walk's pages, made from its posts and sent as they grow (page_assembly.cpp).
    void start_page(Walk& walk);
    bool fit_addresses(const Walk& walk, LiveItem& item);
    bool fill_page(Walk& walk);
    void end_page(Walk& walk);
    void send_page_parts(Walk& walk);
    void send_whole_pages(Walk& walk);
    void keep_alive(const std::shared_ptr<Walk>& walk);
    // What a walk does next, and when; what it does with the posts that come (walk_pacing.cpp).
    void pump(const std::shared_ptr<Walk>& walk);
    void wake_at(const std::shared_ptr<Walk>& walk, qint64 at_ms);
    void take_posts(const std::shared_ptr<Walk>& walk, const QString& host, const LiveAnswer& answer);
    // What earlier walks fetched, kept in the cache (walk_pacing.cpp).
    int take_fetched(Walk& walk, const QList<LiveItem>& fetched, bool end);
    bool serve_cached(Walk& walk);
    WalkCache* cache();
    // The calls upstream (upstream_calls.cpp).
    void call_upstream(const std::shared_ptr<Walk>& walk);
    void start_call(const std::shared_ptr<Walk>& walk, const Call& call);
    void send_call(const std::shared_ptr<Walk>& walk, const Call& call, const QHostAddress& address);
    void follow_redirect(const std::shared_ptr<Walk>& walk, const Call& call, const QUrl& to);
    void take_answer(const std::shared_ptr<Walk>& walk, QNetworkReply* reply, const Call& call, const UpstreamCut& cut);
    // The answers to requests a walk cannot serve (walk_failures.cpp).
    void fail(const std::shared_ptr<Walk>& walk, int status, const QString& reason, bool keep);
    void expire(const std::shared_ptr<Walk>& walk);
    qint64 now() const { return m_settings.clock->now_ms(); }

    LiveSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QHash<QString, std::shared_ptr<Walk>> m_walks; // by kind and lower-case account
    QHash<QString, qint64> m_host_free_at;         // when a host may be called again (pace, rate limit)
    QHash<QString, qint64> m_host_limited_until;
    int m_calls = 0;
    bool m_sweep_armed = false;
    std::unique_ptr<WalkCache> m_cache; // opened by the first walk
    bool m_cache_tried = false;
    std::unique_ptr<RecheckGateway> m_recheck; // on the same hosts' budgets as the walks
};
