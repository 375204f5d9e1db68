#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/gateway/walk.h"
#include "timeline-service/gateway/walk_cache.h"
#include "timeline-service/live/rate_limit.h"

#include <algorithm>
#include <optional>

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
        if (fill_page(*walk) || serve_cached(*walk))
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
        if (walk->pages.making() && std::max(ready, at) - walk->pages.started_at() >= m_settings.page_budget_ms) {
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
        say(walk->user, walk->pages.next(),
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
    const int fresh = take_fetched(*walk, fetched, step.kind == LiveSource::Step::End);
    walk->stale_calls = fetched.isEmpty() || fresh > 0 ? 0 : walk->stale_calls + 1;
    drop_kept_pages_beyond(m_settings.kept_bytes_limit);
    // Where the walk met what an earlier walk fetched, that walk's end is the end.
    if (step.kind == LiveSource::Step::End && !walk->cache.serving())
        walk->ended = true;
    // An upstream that keeps giving only posts served already is going round in circles: what it
    // gave is served, and the tool is told the account is not whole, not that it ended here.
    if (!walk->ended && walk->stale_calls >= stale_calls_limit) {
        walk->stale_calls = 0;
        fail(walk, 502,
             QStringLiteral("%1 gave no post not served already in %2 calls in a row: it goes round in circles, so "
                            "the posts of %3 after page %4 cannot be read now; try again later.")
                 .arg(host, QString::number(stale_calls_limit), walk->user, QString::number(walk->pages.next())),
             false);
        return;
    }
    pump(walk);
}

WalkCache* LiveGateway::cache()
{
    if (!m_cache_tried && !m_settings.cache_path.isEmpty()) {
        m_cache_tried = true;
        m_cache = std::make_unique<WalkCache>(m_settings.cache_path, m_settings.cache_bytes);
    }
    return m_cache && m_cache->usable() ? m_cache.get() : nullptr;
}

// Posts new to the walk go into its next pages and into the cache. A post an earlier walk kept
// joins the two: the walk then serves what that walk fetched, and the source goes on below it.
// Returns the posts that moved the walk on.
int LiveGateway::take_fetched(Walk& walk, const QList<LiveItem>& fetched, bool end)
{
    WalkCache* kept = cache();
    QList<LiveItem> fresh;
    std::optional<WalkCache::Hit> met;
    qsizetype i = 0;
    for (; i < fetched.size(); ++i) {
        const LiveItem& item = fetched.at(i);
        if (walk.seen.contains(item.guid))
            continue;
        if (kept && !walk.cache.serving()) {
            met = kept->find(walk.cache.key(), item.guid);
            if (met && met->range != walk.cache.range())
                break;
            met.reset();
        }
        walk.seen.insert(item.guid);
        walk.buffer.append(item);
        fresh.append(item);
    }
    kept = cache();
    if (!kept || (!met && fresh.isEmpty() && walk.cache.range() == 0))
        return int(fresh.size());
    if (!met) {
        // A source that cannot say where it stands leaves the range's cursor where it was: above
        // the truth, which only fetches some posts again.
        const QByteArray cursor = walk.source->cursor();
        walk.cache.added_to(kept->append(walk.cache.key(), walk.cache.range(), fresh, !cursor.isEmpty() || end, cursor,
                                         end && !walk.cache.serving()));
        return int(fresh.size());
    }
    if (!fresh.isEmpty())
        walk.cache.added_to(kept->append(walk.cache.key(), walk.cache.range(), fresh, false, QByteArray(), false));
    const std::optional<WalkCache::Hit> joined =
        kept ? kept->join(walk.cache.key(), walk.cache.range(), met->range) : std::nullopt;
    const std::optional<WalkCache::Range> range = joined ? kept->range(joined->range) : std::nullopt;
    if (!range) {
        // The cache went away in between: the posts of this answer are served as fetched.
        for (; i < fetched.size(); ++i)
            walk.take(fetched.at(i));
        return int(fetched.size());
    }
    // The answer's posts past the meeting point that no walk kept (the source changed its order)
    // come right after the new ones.
    for (++i; i < fetched.size(); ++i) {
        const LiveItem& item = fetched.at(i);
        if (!walk.seen.contains(item.guid) && !kept->find(walk.cache.key(), item.guid))
            walk.take(item);
    }
    walk.cache.serve(joined->range, joined->pos, range->cursor, range->at_end);
    if (!walk.cache.resumed()) {
        const qint64 earlier = kept->count_from(joined->range, joined->pos);
        walk.cache.note_resume(earlier,
                               walk.pages.served() + walk.pages.current_items() + walk.buffer.size() + earlier);
    }
    return int(fresh.size()) + 1;
}

// Once the page being made has taken what was fetched, the next of the posts an earlier walk
// fetched; after the last of them, the source goes on where that walk stopped.
bool LiveGateway::serve_cached(Walk& walk)
{
    if (!walk.cache.serving() || !walk.buffer.isEmpty())
        return false;
    WalkCache* kept = cache();
    qint64 next = walk.cache.pos();
    const QList<LiveItem> items =
        kept ? kept->read(walk.cache.range(), walk.cache.pos(), 200, &next) : QList<LiveItem>();
    walk.cache.read_to(next);
    for (const LiveItem& item : items)
        walk.take(item);
    if (!items.isEmpty())
        return true;
    walk.cache.stop_serving();
    if (walk.cache.at_end())
        walk.ended = true;
    else if (!walk.source->resume_from(walk.cache.cursor())) {
        say(walk.user, walk.pages.next(),
            QStringLiteral("the source cannot go on where the cached posts end; it goes on where it is."));
        // The walk now meets the posts it served again: that is no upstream going round in circles.
        walk.stale_calls =
            -int(std::min<qint64>(qint64(walk.seen.size()) / std::max(1, walk.source->posts_per_call()) + 1, 1000000));
    }
    return true;
}
