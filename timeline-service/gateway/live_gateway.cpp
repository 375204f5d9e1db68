#include "timeline-service/gateway/live_gateway.h"

#include "timeline-service/feed/service_log.h"
#include "timeline-service/gateway/recheck_gateway.h"
#include "timeline-service/gateway/walk.h"
#include "timeline-service/gateway/walk_cache.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <algorithm>

// The gateway's files, one job each: the walks and their eviction (walk_registry), their pages
// (page_assembly), when they call upstream (walk_pacing), the calls themselves (upstream_calls), and
// the answers to requests they cannot serve (walk_failures); what earlier walks fetched is kept in
// walk_cache.

void say(const QString& user, int page, const QString& reason)
{
    service_error_line(QStringLiteral("%1 page %2: %3").arg(user, QString::number(page), reason));
}

LiveGateway::LiveGateway(LiveSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_network(std::make_unique<QNetworkAccessManager>())
{
    if (!m_settings.clock)
        m_settings.clock = &LiveClock::system();
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_recheck = std::make_unique<RecheckGateway>(
        m_settings, UpstreamPace{m_network.get(), &m_host_free_at, &m_host_limited_until, &m_calls});
}

LiveGateway::~LiveGateway()
{
    m_recheck.reset();
    m_walks.clear();
}

void LiveGateway::recheck(const QString& user, const QByteArray& body, std::shared_ptr<PageSink> sink)
{
    m_recheck->recheck(user, kind_of(user) == Kind::Mastodon, body, std::move(sink));
}

void LiveGateway::serve(const QString& user, int page, std::shared_ptr<PageSink> sink)
{
    const qint64 at = now();
    drop_idle_walks();
    std::shared_ptr<Walk> walk = walk_for(user, page, at);

    Pending pending{page, std::move(sink), at, at + m_settings.hold_ms, false, 0};
    if (walk->failure_until > at) {
        answer_failure(*pending.sink, walk->failure_status, walk->failure_reason);
        return;
    }
    walk->waiting.append(pending);
    std::weak_ptr<Walk> weak = walk;
    m_settings.clock->after(std::max(0, m_settings.hold_ms) + 1, this, [this, weak] {
        if (auto w = weak.lock())
            expire(w);
    });
    pump(walk);
}
