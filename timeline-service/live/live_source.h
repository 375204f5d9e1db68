#pragma once

#include "timeline-service/feed/rss_page.h"
#include "timeline-service/live/live_clock.h"
#include "timeline-service/live/live_item.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

struct LiveSettings
{
    bool enabled = true;
    // The handle's domain, where WebFinger is asked; empty: https://<the account's domain>. Given,
    // the server WebFinger names is followed wherever it is.
    QString mastodon_base;
    QString bluesky_base = QStringLiteral("https://public.api.bsky.app");
    // Where did:plc: documents are read; empty: https://plc.directory. Given, the PDS a document
    // names is followed wherever it is.
    QString plc_base;
    bool reposts = false; // boosts and reposts become items too
    // Paging costs one of 300 calls per 15 minutes of the instance's budget; its other calls go at a
    // third of this pace (300 per 5 minutes).
    int mastodon_pace_ms = 3100;
    int bluesky_pace_ms = 250;
    int hold_ms = 20000;             // longest a page request waits for its first item before a 503
    int upstream_timeout_ms = 15000; // per upstream call
    int walk_idle_ms = 30 * 60 * 1000;
    // Most bytes of pages kept for the tool's retry, all walks together; the walks used longest ago
    // lose theirs first.
    qint64 kept_bytes_limit = 64 * 1024 * 1024;
    // Most bytes of pages one walk keeps, its latest ones; its last page (the tool's retry) stays
    // whatever its size. A run a few pages behind joins the walk within them; a page older than
    // those is not kept (its run starts again from page 1), so that a walk of large pages holds one
    // of them, not dozens.
    qint64 walk_kept_bytes_limit = 4 * 1024 * 1024;
    // A page ends this long after it was first asked for, so that it ends before the tool's
    // 120 s deadline for one page; its upstream calls are counted to fit in it at the source's pace.
    int page_budget_ms = 110000;
    int keep_alive_ms = 10000; // a page being sent gets a byte this often, under the tool's 30 s stall time-out
    QList<QSslCertificate> ca_certificates; // trusted besides the system's, for a self-hosted server
    LiveClock* clock = &LiveClock::system();
    // The walks' cache (gateway/walk_cache.h); empty: none. Its bound, all accounts together.
    QString cache_path;
    qint64 cache_bytes = 256 * 1024 * 1024;
};

// One upstream answer as a source reads it.
struct LiveAnswer
{
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
};

// One account's upstream API: where the next call goes, and what its answer means. The gateway
// makes the calls, paces them, and turns the items into pages.
class LiveSource
{
public:
    struct Step
    {
        enum Kind
        {
            More,
            End,
            Failed,
        } kind = More;
        int status = 0; // for Failed: the status the tool is answered with
        QString reason;
    };

    virtual ~LiveSource() = default;
    virtual QUrl next_call() const = 0;
    // True when next_call() goes to an address learned from an upstream answer (a WebFinger link, a
    // DID document) that no base option vouches for: it is asked only at a public address it
    // resolves to.
    virtual bool next_call_discovered() const = 0;
    // The answer to next_call(); not a 429, which the gateway handles for every source.
    virtual Step take(const LiveAnswer& answer, QList<LiveItem>* items) = 0;
    // How many posts the account says it has; -1 while unknown.
    virtual qint64 expected_posts() const = 0;
    virtual int posts_per_call() const = 0;
    virtual int pace_ms() const = 0;
    // How long the host is left alone after next_call(): a source whose server budgets some calls
    // more tightly than others (paging, say) paces each call by its own budget.
    virtual int next_call_pace_ms() const { return pace_ms(); }
    virtual RssChannel channel() const = 0;
    // Where the source stands below the posts taken so far, for another walk of the same account to
    // go on from (after its own look-ups); empty when it cannot say.
    virtual QByteArray cursor() const { return {}; }
    // Goes on from `cursor` with the next call; false when it cannot, and it goes on where it was.
    virtual bool resume_from(const QByteArray& cursor)
    {
        Q_UNUSED(cursor)
        return false;
    }
    // Bytes of what the source keeps of the walk so far (cursors and posts met), about.
    virtual qint64 held_bytes() const { return 0; }

    // Calls are paced per upstream host.
    QString host() const;
};

QString host_of(const QUrl& url); // host, and :port when one is given

// A base address as a source puts a path after it: without the slashes it ends in.
QString trimmed_base(QString base);

// "error: message" of an XRPC or Mastodon error body, short.
QString error_words(const QByteArray& body);
QString upstream_failed(const QString& host, int status, const QByteArray& body);
