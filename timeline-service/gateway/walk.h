#pragma once

// What the gateway's files share about a walk: the requests it holds and what it has made so far.
//
// Who changes what of a walk:
// - its pages (WalkPages): page_assembly.cpp makes them and sends them; walk_registry.cpp drops the
//   kept ones past the byte bound. Everyone else reads them (the next page's number, whether one is
//   being made).
// - its place in the cache (WalkCachePlace): walk_pacing.cpp, as posts come and as it serves the
//   posts an earlier walk fetched; walk_registry.cpp gives it its key when it makes the walk.
//   page_assembly.cpp reads the resume figures for the page's head.
// - its call upstream (UpstreamCall): upstream_calls.cpp alone; the others ask whether one is under way.
// - its requests (`waiting`): live_gateway.cpp adds them, page_assembly.cpp answers them with pages,
//   walk_failures.cpp with failures.
// - the posts fetched (`buffer`, `seen`), its end (`ended`), its pace (`wake_ms`, `stale_calls`):
//   walk_pacing.cpp; page_assembly.cpp takes the buffered posts into pages.
// - the page size, the last page sent and the end page sent (`page_size`, `last_page`,
//   `end_served`), the keep-alive timer: page_assembly.cpp. The failure remembered (`failure_*`):
//   walk_failures.cpp. When it was last used: walk_registry.cpp, which also reads the rest to decide
//   whether page 1 joins the walk or starts a new one.

#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/live/live_bounds.h"
#include "timeline-service/live/live_item.h"
#include "timeline-service/live/live_source.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <memory>
#include <utility>

inline const QByteArray rss_type = QByteArrayLiteral("application/rss+xml; charset=utf-8");

// A line on standard error about one page of a walk.
void say(const QString& user, int page, const QString& reason);

// A request that gets no page: its status, and the reason as the first line of its body.
void answer_failure(PageSink& sink, int status, const QString& reason, const PageSink::Headers& headers = {});

struct LiveGateway::Pending
{
    int page;
    std::shared_ptr<PageSink> sink;
    qint64 asked;
    qint64 deadline;     // for its first byte
    bool stream = false; // its page is being sent in parts
    qsizetype sent = 0;  // bytes of the page sent on it

    bool open() const { return sink->open(); }
};

// The pages a walk has made, by number, for the tool's retry and for another run of the same
// account that is a few pages behind, and the page being made, number next() (its head and items so
// far, exactly as sent). The pages kept are numbered up to done(); the bounds on kept bytes (each
// walk's, all walks') drop the oldest first. served() counts the items of every page done, dropped
// or not.
class WalkPages
{
public:
    int done() const { return m_done; }
    int next() const { return m_done + 1; }
    qint64 served() const { return m_served; }
    const QMap<int, QByteArray>& kept() const { return m_kept; }
    bool is_kept(int number) const { return m_kept.contains(number); }
    QByteArray page(int number) const { return m_kept.value(number); }
    // Drops a kept page; the bytes it held.
    qsizetype drop(int number) { return m_kept.take(number).size(); }
    // Drops the oldest kept pages until those kept take at most `bytes`; the last page done stays,
    // whatever its size, for the tool's retry.
    void keep_within(qint64 bytes)
    {
        qint64 kept = 0;
        for (const QByteArray& page : std::as_const(m_kept))
            kept += page.size();
        while (kept > bytes && m_kept.size() > 1)
            kept -= m_kept.take(m_kept.firstKey()).size();
    }

    // The page being made: empty while none is.
    bool making() const { return !m_current.isEmpty(); }
    const QByteArray& current() const { return m_current; }
    int current_items() const { return m_current_items; }
    qint64 started_at() const { return m_started_at; } // the first request for it, or when it started
    qint64 written_at() const { return m_written_at; } // when its bytes were last sent
    void start(const QByteArray& head, qint64 started_at, qint64 now)
    {
        m_current = head;
        m_current_items = 0;
        m_started_at = started_at;
        m_written_at = now;
    }
    void add_item(const QByteArray& item)
    {
        m_current += item;
        ++m_current_items;
    }
    // A line break that keeps a slow page's request alive: part of the page's bytes.
    void add_break() { m_current += '\n'; }
    void written(qint64 now) { m_written_at = now; }
    // The page being made ends with `tail` and is kept as page done().
    void finish(const QByteArray& tail)
    {
        if (!making())
            return;
        m_current += tail;
        ++m_done;
        m_served += m_current_items;
        m_kept.insert(m_done, std::exchange(m_current, QByteArray()));
        m_current_items = 0;
    }

private:
    int m_done = 0;
    QMap<int, QByteArray> m_kept;
    qint64 m_served = 0;
    QByteArray m_current;
    int m_current_items = 0;
    qint64 m_started_at = 0;
    qint64 m_written_at = 0;
};

// Where a walk stands in the cache: the account's key there, the range the walk adds its posts to,
// and while it serves the posts an earlier walk fetched, where it reads next and where the source
// goes on after them. The resume figures, said on the pages, are set once, where the walk first met
// an earlier walk's posts.
class WalkCachePlace
{
public:
    WalkCachePlace() = default;
    explicit WalkCachePlace(const QString& key) : m_key(key) {}

    const QString& key() const { return m_key; }
    qint64 range() const { return m_range; } // 0: the walk has added nothing yet
    void added_to(qint64 range) { m_range = range; }

    bool serving() const { return m_serving; }
    // Joined to `range`, the walk serves it from `pos`; the source then goes on at `cursor`, or
    // not at all when the earlier walk reached the account's end.
    void serve(qint64 range, qint64 pos, const QByteArray& cursor, bool at_end)
    {
        m_range = range;
        m_pos = pos;
        m_cursor = cursor;
        m_at_end = at_end;
        m_serving = true;
    }
    qint64 pos() const { return m_pos; }
    void read_to(qint64 pos) { m_pos = pos; }
    void stop_serving() { m_serving = false; }
    const QByteArray& cursor() const { return m_cursor; }
    bool at_end() const { return m_at_end; }

    bool resumed() const { return m_resume_fetched >= 0; }
    void note_resume(qint64 fetched, qint64 posts)
    {
        if (resumed())
            return;
        m_resume_fetched = fetched;
        m_resume_posts = posts;
    }
    qint64 resume_fetched() const { return m_resume_fetched; } // posts an earlier walk fetched
    qint64 resume_posts() const { return m_resume_posts; }     // posts of the walk up to the last of them

private:
    QString m_key;
    qint64 m_range = 0;
    bool m_serving = false;
    qint64 m_pos = 0;
    QByteArray m_cursor;
    bool m_at_end = false;
    qint64 m_resume_fetched = -1;
    qint64 m_resume_posts = -1;
};

// A walk's call upstream: its host being looked up, then its request under way. One at a time; a
// request still under way when the walk goes is hung up on.
class UpstreamCall
{
public:
    UpstreamCall() = default;
    UpstreamCall(const UpstreamCall&) = delete;
    UpstreamCall& operator=(const UpstreamCall&) = delete;
    ~UpstreamCall()
    {
        if (m_reply)
            m_reply->abort();
    }

    bool under_way() const { return m_reply || m_resolving; }
    void resolving() { m_resolving = true; }
    void resolved() { m_resolving = false; }
    void sent(QNetworkReply* reply)
    {
        m_resolving = false;
        m_reply = reply;
    }
    void answered() { m_reply = nullptr; }

private:
    QPointer<QNetworkReply> m_reply;
    bool m_resolving = false;
};

struct LiveGateway::Walk
{
    QString key;
    QString user; // as the tool sent it, for the log
    std::unique_ptr<LiveSource> source;
    QList<LiveItem> buffer; // fetched, not yet in a page
    SeenSet seen;           // guids fetched on this walk
    WalkPages pages;
    bool end_served = false; // the empty page past the end was sent: page 1 starts a new walk
    int stale_calls = 0;     // calls in a row that brought posts, all of them served already
    bool keep_alive_armed = false;
    int page_size = 0; // fixed when the walk's first page starts
    bool ended = false;
    QList<Pending> waiting;
    UpstreamCall call;

    bool calling() const { return call.under_way(); }
    // Takes a fetched post for the next pages, unless the walk has met it before.
    bool take(const LiveItem& item)
    {
        if (!seen.insert(item.guid))
            return false;
        buffer.append(item);
        return true;
    }
    qint64 last_used = 0;
    int last_page = 0;
    qint64 last_page_at = 0;
    qint64 wake_ms = 0;
    int failure_status = 0;
    QString failure_reason;
    qint64 failure_until = 0;
    WalkCachePlace cache;
};
