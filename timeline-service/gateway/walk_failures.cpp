#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/gateway/walk.h"

#include <algorithm>

// The answers to requests a walk cannot serve: an upstream that failed, and a page not ready in time.

namespace {

constexpr qint64 failure_memory_ms = 60 * 1000; // an unknown or refused account is not asked again sooner

} // namespace

void answer_failure(PageSink& sink, int status, const QString& reason, const PageSink::Headers& headers)
{
    sink.answer(status, QByteArrayLiteral("text/plain; charset=utf-8"), reason.toUtf8() + '\n', headers);
}

void LiveGateway::fail(const std::shared_ptr<Walk>& walk, int status, const QString& reason, bool keep)
{
    const int page = walk->waiting.isEmpty() ? walk->pages.next() : walk->waiting.first().page;
    say(walk->user, page, reason);
    if (!keep) {
        walk->failure_status = status;
        walk->failure_reason = reason;
        walk->failure_until = now() + failure_memory_ms;
    }
    // A page already being sent ends where it is, whole; the next page asks the upstream again.
    if (walk->pages.making()) {
        end_page(*walk);
        pump(walk);
    }
    const QList<Pending> waiting = std::exchange(walk->waiting, {});
    for (const Pending& pending : waiting) {
        if (pending.open() && !pending.stream)
            answer_failure(*pending.sink, status, reason);
    }
}

void LiveGateway::expire(const std::shared_ptr<Walk>& walk)
{
    const qint64 at = now();
    LiveSource& source = *walk->source;
    QList<Pending> still;
    for (const Pending& pending : std::exchange(walk->waiting, {})) {
        if (pending.stream || pending.deadline > at) {
            still.append(pending);
            continue;
        }
        if (!pending.open())
            continue;
        // Not waiting on an answer, the page waits until the host may be asked again: its rate limit,
        // said in a 429 or by a budget spent on answers that came through.
        const QString host = source.host();
        const qint64 limited =
            walk->calling() ? 0 : std::max(m_host_free_at.value(host), m_host_limited_until.value(host)) - at;
        const qint64 seconds = limited > 0 ? (limited + 999) / 1000 : 5;
        const QString reason =
            limited > 0 ? QStringLiteral("%1 limits how often it may be asked (rate limit); page %2 will be ready in "
                                         "about %3 s, ask again then.")
                              .arg(source.host(), QString::number(pending.page), QString::number(seconds))
                        : QStringLiteral("Still waiting for %1 to answer for page %2; ask again in a moment.")
                              .arg(source.host(), QString::number(pending.page));
        say(walk->user, pending.page, reason);
        answer_failure(*pending.sink, 503, reason, {{QByteArrayLiteral("Retry-After"), QByteArray::number(seconds)}});
    }
    walk->waiting = still;
    // A timer may fire before its time: whoever is still held gets a look again at their deadline.
    qint64 next = -1;
    for (const Pending& pending : walk->waiting) {
        if (!pending.stream && (next < 0 || pending.deadline < next))
            next = pending.deadline;
    }
    if (next >= 0) {
        std::weak_ptr<Walk> weak = walk;
        m_settings.clock->after(std::max<qint64>(1, next - at + 1), this, [this, weak] {
            if (auto w = weak.lock())
                expire(w);
        });
    }
}
