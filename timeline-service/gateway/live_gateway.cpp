#include "timeline-service/gateway/live_gateway.h"

#include "common/page_ceiling.h"
#include "timeline-service/bluesky/bluesky_source.h"
#include "timeline-service/feed/rss_page.h"
#include "timeline-service/feed/service_log.h"
#include "timeline-service/live/live_bounds.h"
#include "timeline-service/live/live_text.h"
#include "timeline-service/mastodon/mastodon_source.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 answer_limit = 8 * 1024 * 1024;
constexpr qint64 failure_memory_ms = 60 * 1000; // an unknown or refused account is not asked again sooner
constexpr qint64 page_one_retry_ms = 15 * 1000; // page 1 asked again this soon is the tool's retry
constexpr int stale_calls_limit = 5;
// A run asks for its next page within this of its last one, retries and waits for a rate limit
// included: page 1 asked meanwhile is another run of the account, which joins the walk.
constexpr qint64 run_gap_ms = 5 * 60 * 1000;
// Walks kept at once: each holds up to two pages, so this bounds the memory whatever asks.
constexpr int walks_limit = 32;
// What one page may hold, well under the tool's 32 MiB for a page file.
constexpr int page_items_limit = 10000;
constexpr qsizetype page_bytes_limit = 16 * 1024 * 1024;

const QByteArray rss_type = QByteArrayLiteral("application/rss+xml; charset=utf-8");
const QByteArray text_type = QByteArrayLiteral("text/plain; charset=utf-8");

QString without_at(const QString& user)
{
    return user.startsWith(QLatin1Char('@')) ? user.mid(1) : user;
}

void say(const QString& user, int page, const QString& reason)
{
    log_line(QStringLiteral("%1 page %2: %3").arg(user, QString::number(page), reason));
}

} // namespace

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

    ~Walk()
    {
        if (reply)
            reply->abort();
    }
};

LiveGateway::Kind LiveGateway::kind_of(const QString& user)
{
    const QString name = without_at(user);
    static const QRegularExpression mastodon(QStringLiteral(
        "^[A-Za-z0-9_]([A-Za-z0-9_.-]{0,62}[A-Za-z0-9_])?@[A-Za-z0-9]([A-Za-z0-9.-]{0,252})(:\\d{1,5})?$"));
    static const QRegularExpression handle(
        QStringLiteral("^([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression did(QStringLiteral("^did:[a-z]+:[A-Za-z0-9._:%-]{1,2000}$"));
    if (name.contains(QLatin1Char('@')))
        return mastodon.match(name).hasMatch() ? Kind::Mastodon : Kind::None;
    if (name.startsWith(QLatin1String("did:")))
        return did.match(name).hasMatch() ? Kind::Bluesky : Kind::None;
    if (name.contains(QLatin1Char('.')) && name.size() <= 253)
        return handle.match(name).hasMatch() ? Kind::Bluesky : Kind::None;
    return Kind::None;
}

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

LiveGateway::LiveGateway(LiveSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_network(std::make_unique<QNetworkAccessManager>())
{
    if (!m_settings.clock)
        m_settings.clock = &LiveClock::system();
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

LiveGateway::~LiveGateway()
{
    m_walks.clear();
}

std::shared_ptr<LiveGateway::Walk> LiveGateway::walk_for(const QString& user, int page, qint64 at)
{
    const Kind kind = kind_of(user);
    const QString name = without_at(user);
    const QString key = (kind == Kind::Mastodon ? QStringLiteral("m:") : QStringLiteral("b:")) + name.toLower();

    std::shared_ptr<Walk> walk = m_walks.value(key);
    // Page 1 starts a new walk, unless it is the tool asking again for the page it just failed to get,
    // or another run of the account joining the walk a run is on: both then read the same pages.
    const bool busy = walk && (!walk->waiting.isEmpty() || walk->calling());
    const bool retry = walk && walk->last_page == 1 && at - walk->last_page_at < page_one_retry_ms;
    const bool failed = walk && walk->failure_until > at;
    const bool joined = walk && !walk->end_served && walk->pages.contains(1) && at - walk->last_used < run_gap_ms;
    if (page == 1 && walk && !busy && !retry && !failed && !joined)
        walk.reset();
    if (!walk) {
        drop_walks_beyond(walks_limit - 1);
        walk = std::make_shared<Walk>();
        walk->key = key;
        walk->user = user;
        if (kind == Kind::Mastodon)
            walk->source = std::make_unique<MastodonSource>(name, m_settings);
        else
            walk->source = std::make_unique<BlueskySource>(name, m_settings);
        m_walks.insert(key, walk);
        arm_idle_sweep();
    }
    walk->last_used = at;
    return walk;
}

void LiveGateway::serve(const QString& user, int page, std::shared_ptr<PageSink> sink)
{
    const qint64 at = now();
    drop_idle_walks();
    std::shared_ptr<Walk> walk = walk_for(user, page, at);

    Pending pending{page, std::move(sink), at, at + m_settings.hold_ms, false, 0};
    if (walk->failure_until > at) {
        pending.sink->answer(walk->failure_status, text_type, walk->failure_reason.toUtf8() + '\n');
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

void LiveGateway::start_page(Walk& walk)
{
    LiveSource& source = *walk.source;
    if (walk.page_size == 0)
        walk.page_size =
            page_size(source.expected_posts(), source.posts_per_call(), source.pace_ms(), m_settings.page_budget_ms);
    const int number = walk.pages_done + 1;
    walk.current_started = now();
    for (const Pending& pending : walk.waiting) {
        if (pending.page == number)
            walk.current_started = std::min(walk.current_started, pending.asked);
    }
    walk.current = rss_head(source.channel());
    walk.current_items = 0;
    walk.current_written_at = now();
}

// The tool refuses a whole page with a field longer than its bound, and an account whose post has
// one would never be archived. A longer address is cut, and the whole one's fingerprint added so that
// the guid still names this post alone, and the same one on every run; the text is cut as ever.
bool LiveGateway::fit_addresses(const Walk& walk, LiveItem& item)
{
    if (item.text.size() > live_text_bound)
        item.text = fit_text(item.text);
    if (item.link.size() > live_text_bound)
        item.link.clear();
    if (item.guid.size() <= live_text_bound)
        return false;
    const QByteArray whole = QCryptographicHash::hash(item.guid.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString fingerprint = QStringLiteral("#cut-sha256-") + QString::fromLatin1(whole);
    say(walk.user, walk.pages_done + 1,
        QStringLiteral("a post's address is longer than %1 characters; it is served cut, as %2…%3.")
            .arg(QString::number(live_text_bound), item.guid.left(60), fingerprint));
    item.guid = item.guid.left(live_text_bound - fingerprint.size()) + fingerprint;
    return true;
}

// Moves fetched posts into the page being made; true when that ended the page.
bool LiveGateway::fill_page(Walk& walk)
{
    if (walk.buffer.isEmpty())
        return false;
    if (walk.current.isEmpty())
        start_page(walk);
    while (!walk.buffer.isEmpty() && walk.current_items < walk.page_size && walk.current.size() < page_bytes_limit) {
        LiveItem item = walk.buffer.takeFirst();
        const bool cut = fit_addresses(walk, item);
        walk.current += rss_item(live_rss_item(item, !cut && item.guid.startsWith(QLatin1String("http"))));
        ++walk.current_items;
    }
    if (walk.current_items >= walk.page_size || walk.current.size() >= page_bytes_limit) {
        end_page(walk);
        return true;
    }
    return false;
}

void LiveGateway::end_page(Walk& walk)
{
    if (walk.current.isEmpty())
        return;
    walk.current += rss_tail();
    ++walk.pages_done;
    walk.pages.insert(walk.pages_done, std::exchange(walk.current, QByteArray()));
    walk.current_items = 0;
    drop_kept_pages_beyond(m_settings.kept_bytes_limit);
}

// Each request for the page being made gets what it has not had yet of it.
void LiveGateway::send_page_parts(Walk& walk)
{
    if (walk.current.isEmpty())
        return;
    const int number = walk.pages_done + 1;
    for (Pending& pending : walk.waiting) {
        if (pending.page != number || !pending.open())
            continue;
        if (!pending.stream) {
            pending.sink->begin_parts(200, rss_type);
            pending.stream = true;
        }
        if (pending.sent < walk.current.size()) {
            pending.sink->write_part(walk.current.mid(pending.sent));
            pending.sent = walk.current.size();
            walk.current_written_at = now();
        }
    }
}

void LiveGateway::pump(const std::shared_ptr<Walk>& walk)
{
    LiveSource& source = *walk->source;
    for (;;) {
        // Whole pages, and the empty page past the end that ends the tool's run.
        for (qsizetype i = 0; i < walk->waiting.size();) {
            Pending& pending = walk->waiting[i];
            const bool done = pending.page <= walk->pages_done;
            const bool past_end = walk->ended && walk->buffer.isEmpty() && walk->current.isEmpty();
            if (!pending.open() || (!done && !past_end)) {
                if (!pending.open())
                    walk->waiting.removeAt(i);
                else
                    ++i;
                continue;
            }
            if (done && !walk->pages.contains(pending.page)) {
                const QString reason = QStringLiteral("Page %1 of %2 was sent long ago and is not kept; start again "
                                                      "from page 1.")
                                           .arg(QString::number(pending.page), walk->user);
                say(walk->user, pending.page, reason);
                pending.sink->answer(410, text_type, reason.toUtf8() + '\n');
                walk->waiting.removeAt(i);
                continue;
            }
            const QByteArray body = done ? walk->pages.value(pending.page) : rss_page(source.channel(), {});
            walk->end_served = walk->end_served || !done;
            if (pending.stream) {
                pending.sink->write_part(body.mid(pending.sent));
                pending.sink->finish_parts();
            } else {
                pending.sink->answer(200, rss_type, body);
            }
            walk->last_page = pending.page;
            walk->last_page_at = now();
            walk->waiting.removeAt(i);
        }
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

// A page being sent gets a line break now and then while its next posts are awaited, so that the
// tool does not take a slow upstream for a stalled page; the break is part of the page's bytes.
void LiveGateway::keep_alive(const std::shared_ptr<Walk>& walk)
{
    if (walk->current.isEmpty() || m_settings.keep_alive_ms <= 0 || walk->keep_alive_armed)
        return;
    walk->keep_alive_armed = true;
    const int number = walk->pages_done + 1;
    std::weak_ptr<Walk> weak = walk;
    m_settings.clock->after(m_settings.keep_alive_ms, this, [this, weak, number] {
        auto w = weak.lock();
        if (!w)
            return;
        w->keep_alive_armed = false;
        if (w->current.isEmpty() || w->pages_done + 1 != number)
            return;
        if (now() - w->current_written_at >= m_settings.keep_alive_ms) {
            w->current += '\n';
            send_page_parts(*w);
            w->current_written_at = now();
        }
        keep_alive(w);
    });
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

void LiveGateway::call_upstream(const std::shared_ptr<Walk>& walk)
{
    LiveSource& source = *walk->source;
    const QString host = source.host();
    m_host_free_at.insert(host, std::max(m_host_free_at.value(host), now() + std::max(0, source.pace_ms())));
    ++m_calls;
    start_call(walk, {source.next_call(), source.next_call_discovered(), 0});
}

// An address learned from outside is asked only at what its name resolves to, once checked, so
// that neither its spelling nor a second resolution can lead the call inward.
void LiveGateway::start_call(const std::shared_ptr<Walk>& walk, const Call& call)
{
    if (!call.discovered) {
        send_call(walk, call, QHostAddress());
        return;
    }
    walk->resolving = true;
    std::weak_ptr<Walk> weak = walk;
    QHostInfo::lookupHost(call.url.host(), this, [this, weak, call](const QHostInfo& info) {
        auto w = weak.lock();
        if (!w)
            return;
        w->resolving = false;
        const QString host = host_of(call.url);
        if (info.error() != QHostInfo::NoError) {
            fail(w, 502, QStringLiteral("Could not reach %1: %2.").arg(host, info.errorString()), true);
            return;
        }
        const QString refusal = resolved_refusal(call.url.host(), info.addresses());
        if (!refusal.isEmpty()) {
            fail(w, 502,
                 QStringLiteral("The posts of %1 would be read at %2, which is not followed: %3.")
                     .arg(w->user, host, refusal),
                 true);
            return;
        }
        send_call(w, call, info.addresses().first());
    });
}

void LiveGateway::send_call(const std::shared_ptr<Walk>& walk, const Call& call, const QHostAddress& address)
{
    QUrl target = call.url;
    QNetworkRequest request;
    if (!address.isNull()) {
        // The name stays the name for the Host header and for TLS (SNI, the certificate's name).
        target.setHost(address.toString());
        request.setRawHeader("Host", QUrl(call.url).authority(QUrl::FullyEncoded).toUtf8());
        request.setPeerVerifyName(call.url.host());
    }
    request.setUrl(target);
    request.setTransferTimeout(m_settings.upstream_timeout_ms);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("twitts-timeline-service/3.0"));
    if (!m_settings.ca_certificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_settings.ca_certificates);
        request.setSslConfiguration(tls);
    }

    QNetworkReply* reply = m_network->get(request);
    walk->reply = reply;
    auto cut = std::make_shared<UpstreamCut>();
    const auto take_bytes = [reply, cut] {
        if (cut->kind != UpstreamCut::None)
            return;
        cut->body += reply->read(answer_limit + 1 - cut->body.size());
        if (cut->body.size() > answer_limit) {
            cut->kind = UpstreamCut::TooLarge;
            cut->body.clear();
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, take_bytes);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cut] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > answer_limit) {
            cut->kind = UpstreamCut::TooLarge;
            reply->abort();
            return;
        }
        // Read as it comes, so that the network layer holds no more than this and an answer past
        // the bound is hung up on at once, however fast it comes. Not for a compressed answer, which
        // Qt's unpacking then stalls on: that one is bounded by Qt's check of how far it unpacks.
        if (reply->rawHeader("Content-Encoding").isEmpty())
            reply->setReadBufferSize(64 * 1024);
    });
    // The transfer timeout only notices silence; a server that trickles is cut off at the same bound.
    QTimer::singleShot(std::max(0, m_settings.upstream_timeout_ms), reply, [reply, cut] {
        if (!reply->isFinished()) {
            cut->kind = UpstreamCut::TooSlow;
            reply->abort();
        }
    });
    std::weak_ptr<Walk> weak = walk;
    connect(reply, &QNetworkReply::finished, this, [this, weak, reply, cut, call, take_bytes] {
        take_bytes();
        reply->deleteLater();
        if (auto w = weak.lock())
            take_answer(w, reply, call, *cut);
    });
}

// A redirect is followed within the server already asked (checked as it was), or to another
// server at a public https address, three times at most.
void LiveGateway::follow_redirect(const std::shared_ptr<Walk>& walk, const Call& call, const QUrl& to)
{
    const QString from = host_of(call.url);
    if (!to.isValid() || to.host().isEmpty()) {
        fail(walk, 502, QStringLiteral("%1 redirected to an address that cannot be read.").arg(from), true);
        return;
    }
    if (call.redirects >= 3) {
        fail(walk, 502,
             QStringLiteral("%1 redirected more than 3 times (to %2 last); the redirects are not followed further, try "
                            "again later.")
                 .arg(from, host_of(to)),
             true);
        return;
    }
    const bool same_server =
        to.scheme() == call.url.scheme() && to.host() == call.url.host() && to.port() == call.url.port();
    if (same_server) {
        start_call(walk, {to, call.discovered, call.redirects + 1});
        return;
    }
    const QString refusal = address_refusal(to);
    if (!refusal.isEmpty()) {
        fail(walk, 502,
             QStringLiteral("%1 redirected to %2, which is not followed: %3.").arg(from, host_of(to), refusal), true);
        return;
    }
    start_call(walk, {to, true, call.redirects + 1});
}

void LiveGateway::take_answer(const std::shared_ptr<Walk>& walk, QNetworkReply* reply, const Call& call,
                              const UpstreamCut& cut)
{
    walk->reply = nullptr;
    LiveSource& source = *walk->source;
    const QString host = host_of(call.url);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (cut.kind == UpstreamCut::TooLarge) {
        const bool packed = !reply->rawHeader("Content-Encoding").isEmpty();
        fail(walk, 502,
             QStringLiteral("%1 sent %2 %3 MiB; it was not read.")
                 .arg(host,
                      packed ? QStringLiteral("a compressed answer that unpacks to more than")
                             : QStringLiteral("an answer larger than"),
                      QString::number(answer_limit / (1024 * 1024))),
             true);
        return;
    }
    // A server that sent its headers and then trickles is cut off too: its answer is never whole.
    if (status == 0 || cut.kind == UpstreamCut::TooSlow) {
        const bool timed_out = cut.kind == UpstreamCut::TooSlow ||
                               reply->error() == QNetworkReply::OperationCanceledError ||
                               reply->error() == QNetworkReply::TimeoutError;
        fail(walk, 502,
             timed_out ? QStringLiteral("%1 did not answer within %2 s; try again later.")
                             .arg(host, QString::number(m_settings.upstream_timeout_ms / 1000.0))
                       : QStringLiteral("Could not reach %1: %2.").arg(host, reply->errorString()),
             true);
        return;
    }
    const QByteArray location = reply->rawHeader("Location");
    if (status >= 300 && status <= 399 && !location.isEmpty()) {
        follow_redirect(walk, call, call.url.resolved(QUrl::fromEncoded(location)));
        return;
    }
    // Headers that said all is well, then a body that broke off or could not be unpacked: the
    // reason is that, not what a part of the body would look like.
    if (status >= 200 && status <= 299 && reply->error() != QNetworkReply::NoError) {
        fail(walk, 502,
             reply->rawHeader("Content-Encoding").isEmpty()
                 ? QStringLiteral("%1 sent an answer that could not be read whole (%2); try again later.")
                       .arg(host, reply->errorString().left(200))
                 : QStringLiteral("%1 sent a compressed answer that could not be unpacked (it unpacks to far more "
                                  "than it is, or it is broken); it was not read.")
                       .arg(host),
             true);
        return;
    }
    LiveAnswer answer;
    answer.status = status;
    answer.headers = reply->rawHeaderPairs();
    const qint64 at = now();
    if (status == 429) {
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

    answer.body = cut.body;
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

void LiveGateway::fail(const std::shared_ptr<Walk>& walk, int status, const QString& reason, bool keep)
{
    const int page = walk->waiting.isEmpty() ? walk->pages_done + 1 : walk->waiting.first().page;
    say(walk->user, page, reason);
    if (!keep) {
        walk->failure_status = status;
        walk->failure_reason = reason;
        walk->failure_until = now() + failure_memory_ms;
    }
    // A page already being sent ends where it is, whole; the next page asks the upstream again.
    if (!walk->current.isEmpty()) {
        end_page(*walk);
        pump(walk);
    }
    const QList<Pending> waiting = std::exchange(walk->waiting, {});
    for (const Pending& pending : waiting) {
        if (pending.open() && !pending.stream)
            pending.sink->answer(status, text_type, reason.toUtf8() + '\n');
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
        pending.sink->answer(503, text_type, reason.toUtf8() + '\n',
                             {{QByteArrayLiteral("Retry-After"), QByteArray::number(seconds)}});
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

void LiveGateway::drop_idle_walks()
{
    const qint64 at = now();
    for (auto it = m_walks.begin(); it != m_walks.end();) {
        const Walk& walk = **it;
        if (walk.waiting.isEmpty() && !walk.calling() && at - walk.last_used > m_settings.walk_idle_ms)
            it = m_walks.erase(it);
        else
            ++it;
    }
}

void LiveGateway::drop_walks_beyond(int count)
{
    // The walks used longest ago go first; a walk with a request or a call under way stays.
    while (m_walks.size() > count) {
        auto oldest = m_walks.end();
        for (auto it = m_walks.begin(); it != m_walks.end(); ++it) {
            const Walk& walk = **it;
            if (walk.waiting.isEmpty() && !walk.calling() &&
                (oldest == m_walks.end() || walk.last_used < (*oldest)->last_used))
                oldest = it;
        }
        if (oldest == m_walks.end())
            return;
        m_walks.erase(oldest);
    }
}

namespace {

// What a walk keeps between requests: its pages, the posts fetched for its next page, and what it
// and its source remember of the posts and cursors met.
qint64 kept_bytes(const QMap<int, QByteArray>& pages, const QList<LiveItem>& buffer, const SeenSet& seen,
                  const LiveSource& source)
{
    qint64 bytes = seen.bytes() + source.held_bytes();
    for (const QByteArray& page : pages)
        bytes += page.size();
    for (const LiveItem& item : buffer)
        bytes += 2 * (item.text.size() + item.guid.size() + item.link.size());
    return bytes;
}

} // namespace

qint64 LiveGateway::held_bytes() const
{
    qint64 bytes = 0;
    for (const std::shared_ptr<Walk>& walk : m_walks)
        bytes += kept_bytes(walk->pages, walk->buffer, walk->seen, *walk->source) + walk->current.size();
    return bytes;
}

void LiveGateway::drop_kept_pages_beyond(qint64 bytes)
{
    qint64 kept = 0;
    for (const std::shared_ptr<Walk>& walk : std::as_const(m_walks))
        kept += kept_bytes(walk->pages, walk->buffer, walk->seen, *walk->source);
    // A page of a walk in use that nobody is waiting for; the oldest first.
    const auto droppable_page = [](const Walk& walk) {
        for (auto it = walk.pages.begin(); it != walk.pages.end(); ++it) {
            const int number = it.key();
            if (std::none_of(walk.waiting.begin(), walk.waiting.end(),
                             [number](const Pending& p) { return p.page == number; }))
                return number;
        }
        return 0;
    };
    while (kept > bytes) {
        auto oldest = m_walks.end();
        for (auto it = m_walks.begin(); it != m_walks.end(); ++it) {
            const Walk& walk = **it;
            const bool idle = walk.waiting.isEmpty() && !walk.calling();
            const bool droppable =
                idle ? kept_bytes(walk.pages, walk.buffer, walk.seen, *walk.source) > 0 : droppable_page(walk) > 0;
            if (droppable && (oldest == m_walks.end() || walk.last_used < (*oldest)->last_used))
                oldest = it;
        }
        if (oldest == m_walks.end())
            return;
        Walk& walk = **oldest;
        // An idle walk goes whole: its next page then walks forward again, as after a restart, and is
        // right. A walk in use loses its oldest page nobody is waiting for.
        if (walk.waiting.isEmpty() && !walk.calling()) {
            kept -= kept_bytes(walk.pages, walk.buffer, walk.seen, *walk.source);
            m_walks.erase(oldest);
        } else {
            kept -= walk.pages.take(droppable_page(walk)).size();
        }
    }
}

// Idle walks go when their time is up, not only when the next request comes, so that what they hold
// comes back to the system while nobody asks.
void LiveGateway::arm_idle_sweep()
{
    if (m_sweep_armed || m_walks.isEmpty())
        return;
    const qint64 at = now();
    qint64 due = -1;
    for (const std::shared_ptr<Walk>& walk : std::as_const(m_walks)) {
        const qint64 walk_due = walk->last_used + std::max(0, m_settings.walk_idle_ms) + 1;
        if (due < 0 || walk_due < due)
            due = walk_due;
    }
    m_sweep_armed = true;
    // A walk still busy at its time is looked at again a second later, not in a tight loop.
    m_settings.clock->after(std::max<qint64>(1000, due - at), this, [this] {
        m_sweep_armed = false;
        drop_idle_walks();
        arm_idle_sweep();
    });
}
