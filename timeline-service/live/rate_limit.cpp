/*
 * Reads the rate-limit headers of an upstream answer and turns them into waits: read_rate_budget()
 * gathers them, rate_limit_wait_ms() falls back on it after a 429, and budget_spacing_ms() spreads
 * the calls left. No state is kept; the caller passes the clock.
 */
#include "timeline-service/live/rate_limit.h"

#include "common/retry_after.h"
#include "timeline-service/feed/iso_time.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr qint64 longest_rate_wait_ms = 15 * 60 * 1000;

} // namespace

RateBudget read_rate_budget(const LiveAnswer& answer)
{
    RateBudget budget;
    bool ok = false;
    QByteArray remaining = answer.header("X-RateLimit-Remaining");
    if (remaining.isEmpty())
        remaining = answer.header("RateLimit-Remaining");
    const qint64 left = remaining.toLongLong(&ok);
    if (ok && left >= 0)
        budget.remaining = left;

    const QByteArray mastodon_reset = answer.header("X-RateLimit-Reset");
    if (!mastodon_reset.isEmpty()) {
        const QDateTime reset = iso_utc(QString::fromLatin1(mastodon_reset));
        if (reset.isValid())
            budget.reset_ms = reset.toMSecsSinceEpoch();
    }
    const QByteArray bluesky_reset = answer.header("RateLimit-Reset");
    if (budget.reset_ms < 0 && !bluesky_reset.isEmpty()) {
        const qint64 seconds = bluesky_reset.toLongLong(&ok);
        // The upper bound keeps the multiplication by 1000 far inside qint64.
        if (ok && seconds > 0 && seconds < qint64(1) << 40)
            budget.reset_ms = seconds * 1000;
    }
    return budget;
}

qint64 rate_limit_wait_ms(const LiveAnswer& answer, qint64 now_ms)
{
    qint64 wait = retry_after_ms(answer.header("Retry-After"), now_ms);
    if (wait < 0) {
        const RateBudget budget = read_rate_budget(answer);
        // A reset already past gives 0, which the clamp lifts to 250 ms, instead of the minute
        // used when nothing could be read.
        if (budget.reset_ms > 0)
            wait = std::max<qint64>(0, budget.reset_ms - now_ms);
    }
    if (wait < 0)
        wait = 60 * 1000;
    return std::clamp<qint64>(wait, 250, longest_rate_wait_ms);
}

qint64 budget_spacing_ms(const RateBudget& budget, qint64 now_ms)
{
    if (budget.remaining < 0 || budget.reset_ms < 0)
        return 0;
    // With 60 s to the reset and 5 calls left the spacing is 60000 / 4 = 15000 ms; with 1 or 0
    // left it is the whole window.
    const qint64 window = std::clamp<qint64>(budget.reset_ms - now_ms, 0, longest_rate_wait_ms);
    if (budget.remaining == 0)
        return window;
    // One call is kept back for the page the tool may ask for again.
    return window / std::max<qint64>(1, budget.remaining - 1);
}
