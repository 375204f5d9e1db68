#pragma once

// What the gateway's files share about a walk: the requests it holds and what it has made so far.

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

struct LiveGateway::Walk
{
    QString key;
    QString user; // as the tool sent it, for the log
    std::unique_ptr<LiveSource> source;
    QList<LiveItem> buffer; // fetched, not yet in a page
    SeenSet seen;           // guids fetched on this walk
    // The pages made, by number, for the tool's retry and for another run of the same account that
    // is a few pages behind; the bound on kept bytes drops the oldest first.
    int pages_done = 0;
    QMap<int, QByteArray> pages;
    bool end_served = false; // the empty page past the end was sent: page 1 starts a new walk
    int stale_calls = 0;     // calls in a row that brought posts, all of them served already
    bool keep_alive_armed = false;
    int page_size = 0; // fixed when the walk's first page starts
    // The page being made, number pages_done + 1: its head and items so far, exactly as sent.
    QByteArray current;
    int current_items = 0;
    qint64 served = 0; // items of the pages done
    qint64 current_started = 0;
    qint64 current_written_at = 0;
    bool ended = false;
    QList<Pending> waiting;
    QPointer<QNetworkReply> reply;
    bool resolving = false; // the next call's host is being looked up

    bool calling() const { return reply || resolving; }
    qint64 last_used = 0;
    int last_page = 0;
    qint64 last_page_at = 0;
    qint64 wake_ms = 0;
    int failure_status = 0;
    QString failure_reason;
    qint64 failure_until = 0;
    // The cache: the account's key there, the range the walk adds its posts to, and while it serves
    // the posts an earlier walk fetched, where it reads next and where the source goes on after them.
    QString cache_key;
    qint64 cache_range = 0;
    bool serving_cache = false;
    qint64 cache_pos = 0;
    QByteArray cache_cursor;
    bool cache_at_end = false;
    qint64 resume_fetched = -1; // posts an earlier walk fetched, said on the pages
    qint64 resume_posts = -1;   // posts of the walk up to the last of them

    ~Walk()
    {
        if (reply)
            reply->abort();
    }
};
