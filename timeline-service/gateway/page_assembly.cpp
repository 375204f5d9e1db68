#include "common/page_ceiling.h"
#include "timeline-service/feed/rss_page.h"
#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/gateway/walk.h"
#include "timeline-service/live/live_text.h"

#include <QCryptographicHash>

#include <algorithm>

// A walk's pages: made from its posts, sent in parts as they grow, kept whole once ended.

namespace {

// What one page may hold, well under the tool's 32 MiB for a page file.
constexpr int page_items_limit = 10000;
constexpr qsizetype page_bytes_limit = 16 * 1024 * 1024;

} // namespace

int LiveGateway::page_size(qint64 expected_posts, int posts_per_call, int pace_ms, int page_budget_ms)
{
    const qint64 calls = std::max<qint64>(1, qint64(std::max(0, page_budget_ms)) / std::max(1, pace_ms));
    const qint64 most = std::clamp<qint64>(calls * posts_per_call, posts_per_call, page_items_limit);
    if (expected_posts < 0)
        return posts_per_call;
    // Room for the posts added while the run goes on, and for pages that end short.
    const qint64 wanted = expected_posts + expected_posts / 10 + 2 * posts_per_call;
    const qint64 pages = run_page_limit;
    return int(std::clamp<qint64>((wanted + pages - 1) / pages, posts_per_call, most));
}

void LiveGateway::start_page(Walk& walk)
{
    LiveSource& source = *walk.source;
    if (walk.page_size == 0)
        walk.page_size =
            page_size(source.expected_posts(), source.posts_per_call(), source.pace_ms(), m_settings.page_budget_ms);
    const int number = walk.pages.next();
    qint64 started = now();
    for (const Pending& pending : walk.waiting) {
        if (pending.page == number)
            started = std::min(started, pending.asked);
    }
    RssChannel channel = source.channel();
    channel.paging.total_results = source.expected_posts();
    channel.paging.items_per_page = walk.page_size;
    channel.paging.start_index = walk.pages.served() + 1;
    if (walk.cache.resume_fetched() > 0) {
        channel.paging.fetched_results = walk.cache.resume_fetched();
        channel.paging.resume_page = walk.cache.resume_posts() / std::max(1, walk.page_size) + 1;
    }
    walk.pages.start(rss_head(channel), started, now());
}

// The tool refuses a whole page with a field longer than its bound, and an account whose post has
// one would never be archived. A longer address is cut, and the whole one's fingerprint added so that
// the guid still names this post alone, and the same one on every run; the text is cut as ever.
bool LiveGateway::fit_addresses(const Walk& walk, LiveItem& item)
{
    if (item.text.size() > max_field_chars)
        item.text = fit_text(item.text);
    if (item.link.size() > max_field_chars)
        item.link.clear();
    if (item.guid.size() <= max_field_chars)
        return false;
    const QByteArray whole = QCryptographicHash::hash(item.guid.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString fingerprint = QStringLiteral("#cut-sha256-") + QString::fromLatin1(whole);
    say(walk.user, walk.pages.next(),
        QStringLiteral("a post's address is longer than %1 characters; it is served cut, as %2…%3.")
            .arg(QString::number(max_field_chars), item.guid.left(60), fingerprint));
    item.guid = item.guid.left(max_field_chars - fingerprint.size()) + fingerprint;
    return true;
}

// Moves fetched posts into the page being made; true when that ended the page.
bool LiveGateway::fill_page(Walk& walk)
{
    if (walk.buffer.isEmpty())
        return false;
    if (!walk.pages.making())
        start_page(walk);
    const auto full = [&walk] {
        return walk.pages.current_items() >= walk.page_size || walk.pages.current().size() >= page_bytes_limit;
    };
    while (!walk.buffer.isEmpty() && !full()) {
        LiveItem item = walk.buffer.takeFirst();
        const bool cut = fit_addresses(walk, item);
        walk.pages.add_item(rss_item(live_rss_item(item, !cut && item.guid.startsWith(QLatin1String("http")))));
    }
    if (full()) {
        end_page(walk);
        return true;
    }
    return false;
}

void LiveGateway::end_page(Walk& walk)
{
    if (!walk.pages.making())
        return;
    walk.pages.finish(rss_tail());
    walk.pages.keep_within(m_settings.walk_kept_bytes_limit);
    drop_kept_pages_beyond(m_settings.kept_bytes_limit);
}

// Each request for the page being made gets what it has not had yet of it.
void LiveGateway::send_page_parts(Walk& walk)
{
    if (!walk.pages.making())
        return;
    const int number = walk.pages.next();
    for (Pending& pending : walk.waiting) {
        if (pending.page != number || !pending.open())
            continue;
        if (!pending.stream) {
            pending.sink->begin_parts(200, rss_type);
            pending.stream = true;
        }
        const QByteArray& current = walk.pages.current();
        if (pending.sent < current.size()) {
            pending.sink->write_part(current.mid(pending.sent));
            pending.sent = current.size();
            walk.pages.written(now());
        }
    }
}

// Whole pages to whoever asked for them, and the empty page past the end that ends the tool's run.
void LiveGateway::send_whole_pages(Walk& walk)
{
    for (qsizetype i = 0; i < walk.waiting.size();) {
        Pending& pending = walk.waiting[i];
        const bool done = pending.page <= walk.pages.done();
        const bool past_end = walk.ended && walk.buffer.isEmpty() && !walk.pages.making();
        if (!pending.open() || (!done && !past_end)) {
            if (!pending.open())
                walk.waiting.removeAt(i);
            else
                ++i;
            continue;
        }
        if (done && !walk.pages.is_kept(pending.page)) {
            const QString reason = QStringLiteral("Page %1 of %2 was sent long ago and is not kept; start again "
                                                  "from page 1.")
                                       .arg(QString::number(pending.page), walk.user);
            say(walk.user, pending.page, reason);
            answer_failure(*pending.sink, 410, reason);
            walk.waiting.removeAt(i);
            continue;
        }
        const QByteArray body = done ? walk.pages.page(pending.page) : rss_page(walk.source->channel(), {});
        walk.end_served = walk.end_served || !done;
        if (pending.stream) {
            pending.sink->write_part(body.mid(pending.sent));
            pending.sink->finish_parts();
        } else {
            pending.sink->answer(200, rss_type, body);
        }
        walk.last_page = pending.page;
        walk.last_page_at = now();
        walk.waiting.removeAt(i);
    }
}

// A page being sent gets a line break now and then while its next posts are awaited, so that the
// tool does not take a slow upstream for a stalled page; the break is part of the page's bytes.
void LiveGateway::keep_alive(const std::shared_ptr<Walk>& walk)
{
    if (!walk->pages.making() || m_settings.keep_alive_ms <= 0 || walk->keep_alive_armed)
        return;
    walk->keep_alive_armed = true;
    const int number = walk->pages.next();
    std::weak_ptr<Walk> weak = walk;
    m_settings.clock->after(m_settings.keep_alive_ms, this, [this, weak, number] {
        auto w = weak.lock();
        if (!w)
            return;
        w->keep_alive_armed = false;
        if (!w->pages.making() || w->pages.next() != number)
            return;
        if (now() - w->pages.written_at() >= m_settings.keep_alive_ms) {
            w->pages.add_break();
            send_page_parts(*w);
            w->pages.written(now());
        }
        keep_alive(w);
    });
}
