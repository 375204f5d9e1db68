#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/gateway/walk.h"
#include "timeline-service/live/rate_limit.h"

#include <algorithm>

// When a walk calls its upstream: as soon as a request waits and the host may be asked, and not
// past the page's budget; and what it does with the posts that come.

namespace {

constexpr int stale_calls_limit = 5;

} // namespace

void LiveGateway::pump(const std::shared_ptr<Walk>& walk)
{
    LiveSource& source = *walk->source;
    for (;;) {
        send_whole_pages(*walk);
        if (walk->waiting.isEmpty())
            return;
        if (fill_page(*walk))
            continue;
        send_page_parts(*walk);
        if (walk->ended) {
            end_page(*walk);
            continue;
        }
        if (walk->calling())
            return;
        const QString host = source.host();
        const qint64 at = now();
        const qint64 ready = std::max(m_host_free_at.value(host), m_host_limited_until.value(host));
        // A page ends short rather than past the tool's deadline; the next page goes on from there.
        if (!walk->current.isEmpty() && std::max(ready, at) - walk->current_started >= m_settings.page_budget_ms) {
            end_page(*walk);
            continue;
        }
        if (ready > at) {
            wake_at(walk, ready);
            keep_alive(walk);
            return;
        }
        call_upstream(walk);
        keep_alive(walk);
        return;
    }
}

void LiveGateway::wake_at(const std::shared_ptr<Walk>& walk, qint64 at_ms)
{
    const qint64 at = now();
    if (walk->wake_ms > at && walk->wake_ms <= at_ms)
        return;
    walk->wake_ms = at_ms;
    std::weak_ptr<Walk> weak = walk;
    m_settings.clock->after(std::max<qint64>(0, at_ms - at), this, [this, weak] {
        if (auto w = weak.lock()) {
            w->wake_ms = 0;
            pump(w);
        }
    });
}

// What an upstream answer brings: a rate limit, or posts for the walk's pages.
void LiveGateway::take_posts(const std::shared_ptr<Walk>& walk, const QString& host, const LiveAnswer& answer)
{
    LiveSource& source = *walk->source;
    const qint64 at = now();
    if (answer.status == 429) {
        const qint64 wait = rate_limit_wait_ms(answer, at);
        m_host_limited_until.insert(host, at + wait);
        say(walk->user, walk->pages_done + 1,
            QStringLiteral("%1 asks us to wait %2 s (rate limit).").arg(host, QString::number((wait + 999) / 1000)));
        pump(walk);
        return;
    }
    // What is left of the budget is spread until it starts again, so that no 429 comes.
    const qint64 spacing = budget_spacing_ms(read_rate_budget(answer), at);
    if (spacing > 0)
        m_host_free_at.insert(host, std::max(m_host_free_at.value(host), at + spacing));

    QList<LiveItem> fetched;
    const LiveSource::Step step = source.take(answer, &fetched);
    if (step.kind == LiveSource::Step::Failed) {
        fail(walk, step.status, step.reason, step.status == 502);
        return;
    }
    int fresh = 0;
    for (const LiveItem& item : fetched) {
        if (walk->seen.insert(item.guid)) {
            walk->buffer.append(item);
            ++fresh;
        }
    }
    walk->stale_calls = fetched.isEmpty() || fresh > 0 ? 0 : walk->stale_calls + 1;
    drop_kept_pages_beyond(m_settings.kept_bytes_limit);
    if (step.kind == LiveSource::Step::End)
        walk->ended = true;
    // An upstream that keeps giving only posts served already is going round in circles: what it
    // gave is served, and the tool is told the account is not whole, not that it ended here.
    if (!walk->ended && walk->stale_calls >= stale_calls_limit) {
        walk->stale_calls = 0;
        fail(walk, 502,
             QStringLiteral("%1 gave no post not served already in %2 calls in a row: it goes round in circles, so "
                            "the posts of %3 after page %4 cannot be read now; try again later.")
                 .arg(host, QString::number(stale_calls_limit), walk->user, QString::number(walk->pages_done + 1)),
             false);
        return;
    }
    pump(walk);
}
