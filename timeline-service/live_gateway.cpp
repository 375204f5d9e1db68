/*
 * Serves numbered RSS pages of one account's posts by walking the upstream's own paged API and
 * cutting what it gives into pages. serve() finds or starts the Walk for an account and queues the
 * request; pump() answers from finished pages, cuts a new one, waits for the host or makes one
 * call. The answer comes back through take_answer(), where the Source reads it into items for the
 * walk's buffer, and pump() runs again. Pacing and rate limits are shared by walks on the same
 * host. Requests held too long are settled by expire(), failures by fail().
 */
#include "live_gateway.h"

#include "bluesky_source.h"
#include "live_text.h"
#include "mastodon_source.h"
#include "rss_page.h"

#include <QDateTime>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 answer_limit = 8 * 1024 * 1024;
constexpr qint64 failure_memory_ms = 60 * 1000; // an unknown or refused account is not asked again sooner
constexpr qint64 page_one_retry_ms = 15 * 1000; // page 1 asked again this soon is the tool's retry
constexpr qint64 longest_rate_wait_ms = 15 * 60 * 1000;
constexpr int empty_answers_limit = 50; // cursors that keep giving nothing end the walk

const QByteArray rss_type = QByteArrayLiteral("application/rss+xml; charset=utf-8");
const QByteArray text_type = QByteArrayLiteral("text/plain; charset=utf-8");

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString without_at(const QString& user)
{
    return user.startsWith(QLatin1Char('@')) ? user.mid(1) : user;
}

void respond(QHttpServerResponder& responder, int status, const QByteArray& type, const QByteArray& body,
             const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), type);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    for (const auto& header : headers)
        responder.writeHeader(header.first, header.second);
    responder.writeBody(body);
}

void say(const QString& user, int page, const QString& reason)
{
    std::fprintf(stderr, "twitts-timeline-service: %s page %d: %s\n", qPrintable(user), page, qPrintable(reason));
}

// How long a 429 asks us to wait: Retry-After (seconds), Mastodon's X-RateLimit-Reset (a time),
// or Bluesky's RateLimit-Reset (epoch seconds).
qint64 rate_limit_wait_ms(const QNetworkReply& reply, qint64 now)
{
    bool ok = false;
    // Only a number reads here: an HTTP date leaves the wait at -1, so the next header is tried.
    const qint64 retry_after = reply.rawHeader("Retry-After").trimmed().toLongLong(&ok);
    qint64 wait = ok ? retry_after * 1000 : -1;
    if (wait < 0 && reply.hasRawHeader("X-RateLimit-Reset")) {
        const QDateTime reset = iso_utc(QString::fromLatin1(reply.rawHeader("X-RateLimit-Reset")));
        if (reset.isValid())
            wait = reset.toMSecsSinceEpoch() - now;
    }
    if (wait < 0 && reply.hasRawHeader("RateLimit-Reset")) {
        const qint64 reset = reply.rawHeader("RateLimit-Reset").trimmed().toLongLong(&ok);
        // Above 1000000000 the value is taken as a time in epoch seconds, otherwise as seconds
        // from now: 30 gives 30000 ms.
        if (ok)
            wait = reset > 1000000000 ? reset * 1000 - now : reset * 1000;
    }
    if (wait < 0)
        wait = 60 * 1000;
    return std::clamp<qint64>(wait, 250, longest_rate_wait_ms);
}

// Parses the first 4096 bytes only; JSON broken by that cut gives no words, as does a body that is
// no object. An error X with a message Y gives "X: Y".
QString error_words(const QByteArray& body)
{
    const QJsonObject object = QJsonDocument::fromJson(body.left(4096)).object();
    QStringList parts;
    for (const char* key : {"error", "message"}) {
        const QString value = object.value(QLatin1String(key)).toString().left(200);
        if (!value.isEmpty())
            parts << value;
    }
    return parts.join(QStringLiteral(": "));
}

QString upstream_failed(const QString& host, int status, const QByteArray& body)
{
    const QString words = error_words(body);
    // One arg() call fills all three places, so a %1 inside the server's own words stays as it is.
    return QStringLiteral("%1 answered HTTP %2%3; it may be down or busy, try again later.")
        .arg(host, QString::number(status), words.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(words));
}

} // namespace

// A request held until its page can be answered. The socket is a QPointer, so one deleted
// meanwhile reads as null and open() is false. The responder sits behind a shared_ptr because it
// can be moved but not copied, while a Pending is copied between lists.
struct LiveGateway::Pending
{
    int page;
    std::shared_ptr<QHttpServerResponder> responder;
    QPointer<QTcpSocket> socket;
    qint64 deadline;

    bool open() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }
};

// One account's upstream API: where the next call goes, and what its answer means.
class LiveGateway::Source
{
public:
    // More asks for another call, also when nothing was fetched, as after an account look-up. End
    // lets the buffer be served out. Failed answers the waiting requests with `status` and
    // `reason`.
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

    virtual ~Source() = default;
    virtual QUrl next_call() const = 0;
    // The answer to next_call(); not a 429, which the gateway handles for every source.
    virtual Step take(int status, const QByteArray& body, const QNetworkReply& reply, QList<LiveItem>* items) = 0;
    virtual int page_size() const = 0;
    virtual int pace_ms() const = 0;
    virtual RssChannel channel() const = 0;

    // Calls are paced per upstream host.
    QString host() const
    {
        const QUrl url = next_call();
        return url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
    }
};

// Works in two stages: while m_id is empty next_call() looks the account up by name, and once
// take() has stored the id it asks for statuses, going back through them by m_max_id. The settings
// are held by reference, so they must outlive the source.
class LiveGateway::MastodonSource : public Source
{
public:
    MastodonSource(const QString& name, const LiveSettings& settings) : m_settings(settings)
    {
        m_user = name.section(QLatin1Char('@'), 0, 0);
        m_host = name.section(QLatin1Char('@'), 1);
        m_base = settings.mastodon_base.isEmpty() ? QStringLiteral("https://") + m_host : settings.mastodon_base;
        while (m_base.endsWith(QLatin1Char('/')))
            m_base.chop(1);
    }

    QUrl next_call() const override
    {
        QUrlQuery query;
        QUrl url;
        if (m_id.isEmpty()) {
            url = QUrl(m_base + QStringLiteral("/api/v1/accounts/lookup"));
            query.addQueryItem(QStringLiteral("acct"), QString::fromLatin1(QUrl::toPercentEncoding(m_user)));
        } else {
            url = QUrl(
                m_base +
                QStringLiteral("/api/v1/accounts/%1/statuses").arg(QString::fromLatin1(QUrl::toPercentEncoding(m_id))));
            query.addQueryItem(QStringLiteral("limit"), QStringLiteral("40"));
            if (!m_max_id.isEmpty())
                query.addQueryItem(QStringLiteral("max_id"), QString::fromLatin1(QUrl::toPercentEncoding(m_max_id)));
            if (!m_settings.reposts)
                query.addQueryItem(QStringLiteral("exclude_reblogs"), QStringLiteral("true"));
        }
        url.setQuery(query);
        return url;
    }

    Step take(int status, const QByteArray& body, const QNetworkReply& reply, QList<LiveItem>* items) override
    {
        const QString account = m_user + QLatin1Char('@') + m_host;
        // Tested before the stage is looked at, so a 404 to the statuses call is reported as a
        // missing account too.
        if (status == 404 || status == 410)
            return {Step::Failed, 404,
                    QStringLiteral("The Mastodon server %1 has no account named %2.").arg(m_host, m_user)};
        if (status == 401 || status == 403)
            return {Step::Failed, 403,
                    QStringLiteral("The Mastodon server %1 does not let visitors who are not logged in read its "
                                   "accounts, so %2 cannot be archived.")
                        .arg(m_host, account)};
        if (status != 200)
            return {Step::Failed, 502, upstream_failed(QStringLiteral("The Mastodon server ") + m_host, status, body)};

        if (m_id.isEmpty()) {
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(body, &error).object();
            const QJsonValue id = object.value(QLatin1String("id"));
            m_id = id.isString() ? id.toString() : id.isDouble() ? QString::number(id.toInteger()) : QString();
            if (m_id.isEmpty())
                return {Step::Failed, 502,
                        QStringLiteral("The Mastodon server %1 sent an account that cannot be read (%2).")
                            .arg(m_host, error.error != QJsonParseError::NoError ? error.errorString()
                                                                                 : QStringLiteral("no id"))};
            if (object.value(QLatin1String("suspended")).toBool()) {
                // With the id left in place, next_call() would move on to the statuses of the
                // suspended account.
                m_id.clear();
                return {Step::Failed, 404,
                        QStringLiteral("The Mastodon account %1 is suspended; its posts cannot be read.").arg(account)};
            }
            m_url = object.value(QLatin1String("url")).toString();
            // An empty Step is More with no items: the gateway pumps again, and the next call asks
            // for statuses.
            return {};
        }

        QString last_id;
        QString error;
        if (!read_mastodon_statuses(body, m_settings.reposts, items, &last_id, &error))
            return {Step::Failed, 502,
                    QStringLiteral("The Mastodon server %1 sent posts that cannot be read (%2).").arg(m_host, error)};
        if (last_id.isEmpty())
            return {Step::End, 0, QString()};
        // `next` comes only with a full page; without any Link header, go on from the last post.
        const QByteArray link = reply.rawHeader("Link");
        m_max_id = link.isEmpty() ? last_id : mastodon_next_max_id(link);
        // More must not go out with an empty m_max_id, since next_call() would then ask for the
        // newest posts again.
        return {m_max_id.isEmpty() ? Step::End : Step::More, 0, QString()};
    }

    int page_size() const override { return 40; }
    int pace_ms() const override { return m_settings.mastodon_pace_ms; }
    RssChannel channel() const override
    {
        const QString account = m_user + QLatin1Char('@') + m_host;
        return {QStringLiteral("Mastodon / ") + account,
                m_url.isEmpty() ? QStringLiteral("https://%1/@%2").arg(m_host, m_user) : m_url,
                QStringLiteral("Public posts of %1.").arg(account)};
    }

private:
    const LiveSettings& m_settings;
    QString m_user;
    QString m_host;
    QString m_base;
    QString m_id;
    QString m_url;
    QString m_max_id;
};

// Resolves a handle to its DID first, then pages through the author feed by cursor; a name that is
// a DID already skips the first stage. The cursors met and the count of empty answers keep the
// walk from running on forever.
class LiveGateway::BlueskySource : public Source
{
public:
    BlueskySource(const QString& name, const LiveSettings& settings) : m_settings(settings), m_name(name)
    {
        m_base = settings.bluesky_base;
        while (m_base.endsWith(QLatin1Char('/')))
            m_base.chop(1);
        if (name.startsWith(QLatin1String("did:")))
            m_did = name;
    }

    QUrl next_call() const override
    {
        QUrlQuery query;
        QUrl url;
        // Percent-encodes each value first, because QUrlQuery leaves a + as it is and a server may
        // read that as a space.
        auto add = [&query](const QString& key, const QString& value) {
            query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        };
        if (m_did.isEmpty()) {
            url = QUrl(m_base + QStringLiteral("/xrpc/com.atproto.identity.resolveHandle"));
            add(QStringLiteral("handle"), m_name);
        } else {
            url = QUrl(m_base + QStringLiteral("/xrpc/app.bsky.feed.getAuthorFeed"));
            add(QStringLiteral("actor"), m_did);
            add(QStringLiteral("limit"), QStringLiteral("100"));
            add(QStringLiteral("filter"), QStringLiteral("posts_with_replies"));
            if (!m_cursor.isEmpty())
                add(QStringLiteral("cursor"), m_cursor);
        }
        url.setQuery(query);
        return url;
    }

    Step take(int status, const QByteArray& body, const QNetworkReply&, QList<LiveItem>* items) override
    {
        const QString words = error_words(body);
        // A 400 while resolving means an unknown handle. Later it means a missing account only
        // when the words contain "not found"; any other 400 goes on to the 502 below.
        if (status == 400 && (m_did.isEmpty() || words.contains(QLatin1String("not found"), Qt::CaseInsensitive)))
            return {Step::Failed, 404,
                    QStringLiteral("Bluesky has no account %1 (%2).")
                        .arg(m_name, words.isEmpty() ? QStringLiteral("400") : words)};
        if (status == 401 || status == 403)
            return {Step::Failed, 403,
                    QStringLiteral("Bluesky does not let visitors who are not logged in read %1.").arg(m_name)};
        if (status != 200)
            return {Step::Failed, 502, upstream_failed(QStringLiteral("Bluesky"), status, body)};

        if (m_did.isEmpty()) {
            const QString did = QJsonDocument::fromJson(body).object().value(QLatin1String("did")).toString();
            if (!did.startsWith(QLatin1String("did:")) || did.size() > 2048)
                return {Step::Failed, 502,
                        QStringLiteral("Bluesky sent an answer for the handle %1 that cannot be read.").arg(m_name)};
            m_did = did;
            return {};
        }

        BlueskyFeedPage page;
        QString error;
        if (!read_bluesky_feed(body, m_did, m_settings.reposts, &page, &error))
            return {Step::Failed, 502, QStringLiteral("Bluesky sent posts that cannot be read (%1).").arg(error)};
        // Tested before the items are added, so nothing from a refused answer gets into the walk's
        // buffer.
        if (page.refused)
            return {Step::Failed, 403,
                    QStringLiteral("%1 has asked Bluesky not to show their posts to people who are not logged in, "
                                   "so they are not archived.")
                        .arg(m_name)};
        *items += page.items;
        m_empty_answers = page.entries == 0 ? m_empty_answers + 1 : 0;
        // The end is a missing cursor; a cursor met before, or one that keeps giving nothing, ends it too.
        if (page.cursor.isEmpty() || m_cursors.contains(page.cursor) || m_empty_answers >= empty_answers_limit)
            return {Step::End, 0, QString()};
        // Remembered before it is used, so an upstream that hands out A, B, A ends the walk at the
        // second A.
        m_cursors.insert(page.cursor);
        m_cursor = page.cursor;
        return {};
    }

    int page_size() const override { return 100; }
    int pace_ms() const override { return m_settings.bluesky_pace_ms; }
    RssChannel channel() const override
    {
        return {QStringLiteral("Bluesky / ") + m_name, QStringLiteral("https://bsky.app/profile/") + m_name,
                QStringLiteral("Public posts of %1.").arg(m_name)};
    }

private:
    const LiveSettings& m_settings;
    QString m_name;
    QString m_base;
    QString m_did;
    QString m_cursor;
    QSet<QString> m_cursors;
    int m_empty_answers = 0;
};

// One account's progress through its upstream and what was built from it. Items pass from `source`
// to `buffer` to `pages`; pages are kept as finished bytes, so asking for one again gives the same
// body. Timers and reply handlers hold weak pointers to the walk, so it can be dropped while they
// are pending.
struct LiveGateway::Walk
{
    QString key;
    QString user; // as the tool sent it, for the log
    std::unique_ptr<Source> source;
    QList<LiveItem> buffer; // fetched, not yet served
    QSet<QString> seen;     // guids fetched on this walk
    QList<QByteArray> pages;
    bool ended = false;
    QList<Pending> waiting;
    QPointer<QNetworkReply> reply;
    qint64 last_used = 0;
    int last_page = 0;
    qint64 last_page_at = 0;
    qint64 wake_ms = 0;
    int failure_status = 0;
    QString failure_reason;
    // Until then serve() answers each new request with the failure above, without a call.
    qint64 failure_until = 0;

    ~Walk()
    {
        // abort() makes the reply emit finished(); the weak pointer in its handler has expired by
        // then, so the handler only schedules the reply for deletion.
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

LiveGateway::LiveGateway(LiveSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_network(std::make_unique<QNetworkAccessManager>())
{
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

LiveGateway::~LiveGateway()
{
    // Cleared here, while the other members are still alive: dropping a walk aborts its reply,
    // which m_network made.
    m_walks.clear();
}

void LiveGateway::serve(const QString& user, int page, QHttpServerResponder&& responder, QTcpSocket* socket)
{
    const qint64 now = now_ms();
    drop_idle_walks();
    const Kind kind = kind_of(user);
    const QString name = without_at(user);
    const QString key = (kind == Kind::Mastodon ? QStringLiteral("m:") : QStringLiteral("b:")) + name.toLower();

    std::shared_ptr<Walk> walk = m_walks.value(key);
    // Page 1 starts a new walk, unless it is the tool asking again for the page it just failed to get.
    const bool busy = walk && (!walk->waiting.isEmpty() || walk->reply);
    // Page 1 must also be the last page answered: once page 2 has gone out, asking for page 1 is a
    // new run.
    const bool retry = walk && walk->last_page == 1 && now - walk->last_page_at < page_one_retry_ms;
    const bool failed = walk && walk->failure_until > now;
    // A walk in use is not replaced, because its waiting requests would be lost with it.
    if (page == 1 && walk && !busy && !retry && !failed)
        walk.reset();
    // A request for page 5 may also find no walk; pump() then builds pages 1 to 4 on the way to
    // it.
    if (!walk) {
        walk = std::make_shared<Walk>();
        walk->key = key;
        walk->user = user;
        if (kind == Kind::Mastodon)
            walk->source = std::make_unique<MastodonSource>(name, m_settings);
        else
            walk->source = std::make_unique<BlueskySource>(name, m_settings);
        m_walks.insert(key, walk);
    }
    walk->last_used = now;

    Pending pending{page, std::make_shared<QHttpServerResponder>(std::move(responder)), socket,
                    now + m_settings.hold_ms};
    if (walk->failure_until > now) {
        respond(*pending.responder, walk->failure_status, text_type, walk->failure_reason.toUtf8() + '\n');
        return;
    }
    walk->waiting.append(pending);
    std::weak_ptr<Walk> weak = walk;
    QTimer::singleShot(std::max(0, m_settings.hold_ms) + 1, this, [this, weak] {
        if (auto w = weak.lock())
            expire(w);
    });
    pump(walk);
}

// Moves the walk on as far as it can without waiting, working for the request at the front. Each
// round answers or drops that request, cuts a page, or stops for a call in flight, a host that is
// not ready or a new call; whatever ends such a wait must call pump() again. Requests further back
// wait for the front one, even when their pages are finished.
void LiveGateway::pump(const std::shared_ptr<Walk>& walk)
{
    Source& source = *walk->source;
    while (!walk->waiting.isEmpty()) {
        Pending& front = walk->waiting.first();
        if (!front.open()) {
            walk->waiting.removeFirst();
            continue;
        }
        // Pages count from 1, so page n is finished once there are n of them. After the end, items
        // may still be left in the buffer, hence the second test.
        if (front.page <= walk->pages.size() || (walk->ended && walk->buffer.isEmpty())) {
            // Past the end the page is a channel without items, which ends the tool's run.
            const QByteArray body =
                front.page <= walk->pages.size() ? walk->pages.at(front.page - 1) : rss_page(source.channel(), {});
            respond(*front.responder, 200, rss_type, body);
            walk->last_page = front.page;
            walk->last_page_at = now_ms();
            walk->waiting.removeFirst();
            continue;
        }
        // Before the end only a full page is cut, after it whatever is left. With a page size of
        // 40 and 55 items, 40 go out and 15 stay until more arrive or the walk ends.
        if (walk->buffer.size() >= source.page_size() || walk->ended) {
            make_page(*walk);
            continue;
        }
        if (walk->reply)
            return;
        const QString host = source.host();
        const qint64 ready = std::max(m_host_free_at.value(host), m_host_limited_until.value(host));
        if (ready > now_ms()) {
            wake_at(walk, ready);
            return;
        }
        call_upstream(walk);
        return;
    }
}

// Moves up to one page of items from the buffer to the end of walk.pages. Callers see to it that
// the buffer is not empty, since a page without items would end the tool's run.
void LiveGateway::make_page(Walk& walk)
{
    const QList<LiveItem> taken = walk.buffer.mid(0, walk.source->page_size());
    walk.buffer.remove(0, taken.size());
    QList<RssItem> items;
    for (const LiveItem& item : taken) {
        items << RssItem{item.text, item.time, item.guid, item.guid.startsWith(QLatin1String("http")), item.link};
        items.last().media = rss_media(item.media);
    }
    walk.pages.append(rss_page(walk.source->channel(), items));
}

// An earlier wake-up still to come is left in charge, and pump() sets another if the host is not
// ready by then. With one due in 2 s, asking for 5 s adds no timer, while asking for 1 s does.
void LiveGateway::wake_at(const std::shared_ptr<Walk>& walk, qint64 at_ms)
{
    const qint64 now = now_ms();
    if (walk->wake_ms > now && walk->wake_ms <= at_ms)
        return;
    walk->wake_ms = at_ms;
    std::weak_ptr<Walk> weak = walk;
    QTimer::singleShot(std::max<qint64>(0, at_ms - now), this, [this, weak] {
        if (auto w = weak.lock()) {
            // Cleared before pump(), which may need another wake-up: had the timer fired a little
            // early, the old value would make wake_at() return without setting one.
            w->wake_ms = 0;
            pump(w);
        }
    });
}

void LiveGateway::call_upstream(const std::shared_ptr<Walk>& walk)
{
    Source& source = *walk->source;
    QNetworkRequest request(source.next_call());
    request.setTransferTimeout(m_settings.upstream_timeout_ms);
    request.setMaximumRedirectsAllowed(3);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("twitts-timeline-service/3.0"));
    if (!m_settings.ca_certificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_settings.ca_certificates);
        request.setSslConfiguration(tls);
    }
    // Counted from the start of the call, not from its answer, and kept by host, so other walks
    // there keep the pace too.
    m_host_free_at.insert(source.host(), now_ms() + std::max(0, source.pace_ms()));
    ++m_calls;

    QNetworkReply* reply = m_network->get(request);
    walk->reply = reply;
    // The transfer timeout only notices silence; a server that trickles is cut off at the same bound.
    auto cut = std::make_shared<UpstreamCut>();
    // The reply is the context of this connection and of the timer below, so both end with it.
    // While the length is unknown `total` is -1, and only the received count can reach the limit.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cut](qint64 received, qint64 total) {
        if (received > answer_limit || total > answer_limit) {
            *cut = UpstreamCut::TooLarge;
            // The cause is stored before abort(), because finished() can come from inside it and
            // its handler reads `cut`.
            reply->abort();
        }
    });
    QTimer::singleShot(std::max(0, m_settings.upstream_timeout_ms), reply, [reply, cut] {
        if (!reply->isFinished()) {
            *cut = UpstreamCut::TooSlow;
            reply->abort();
        }
    });
    std::weak_ptr<Walk> weak = walk;
    connect(reply, &QNetworkReply::finished, this, [this, weak, reply, cut] {
        reply->deleteLater();
        if (auto w = weak.lock())
            take_answer(w, reply, *cut);
    });
}

void LiveGateway::take_answer(const std::shared_ptr<Walk>& walk, QNetworkReply* reply, UpstreamCut cut)
{
    // Cleared first, because pump() makes no call while a reply is set.
    walk->reply = nullptr;
    Source& source = *walk->source;
    // Taken from the reply, as a redirect may have led to another host. This name is for messages;
    // the rate limit is stored under source.host().
    const QString host = reply->url().port() > 0
                             ? reply->url().host() + QLatin1Char(':') + QString::number(reply->url().port())
                             : reply->url().host();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (cut == UpstreamCut::TooLarge) {
        fail(walk, 502,
             QStringLiteral("%1 sent an answer larger than %2 MiB; it was not read.")
                 .arg(host, QString::number(answer_limit / (1024 * 1024))),
             true);
        return;
    }
    if (status == 0) {
        const bool timed_out = cut == UpstreamCut::TooSlow || reply->error() == QNetworkReply::OperationCanceledError ||
                               reply->error() == QNetworkReply::TimeoutError;
        fail(walk, 502,
             timed_out ? QStringLiteral("%1 did not answer within %2 s; try again later.")
                             .arg(host, QString::number(m_settings.upstream_timeout_ms / 1000.0))
                       : QStringLiteral("Could not reach %1: %2.").arg(host, reply->errorString()),
             true);
        return;
    }
    if (status == 429) {
        const qint64 wait = rate_limit_wait_ms(*reply, now_ms());
        // The waiting requests stay queued: pump() sets a wake-up for the end of the wait, and
        // expire() answers those whose deadline comes sooner.
        m_host_limited_until.insert(source.host(), now_ms() + wait);
        say(walk->user, walk->pages.size() + 1,
            QStringLiteral("%1 asks us to wait %2 s (rate limit).").arg(host, QString::number((wait + 999) / 1000)));
        pump(walk);
        return;
    }
    QList<LiveItem> fetched;
    const Source::Step step = source.take(status, reply->readAll(), *reply, &fetched);
    if (step.kind == Source::Step::Failed) {
        // A 502 may pass, so it is not remembered and the next request asks again; a 403 or 404 is
        // kept for a minute.
        fail(walk, step.status, step.reason, step.status == 502);
        return;
    }
    for (const LiveItem& item : fetched) {
        // The check covers the whole walk and not just this answer: a guid served on page 1 does
        // not come again on page 3.
        if (!walk->seen.contains(item.guid)) {
            walk->seen.insert(item.guid);
            walk->buffer.append(item);
        }
    }
    if (step.kind == Source::Step::End)
        walk->ended = true;
    pump(walk);
}

// Logs the reason and answers the waiting requests with it. With `keep` the next request tries the
// upstream again; without it serve() refuses the account until failure_until.
void LiveGateway::fail(const std::shared_ptr<Walk>& walk, int status, const QString& reason, bool keep)
{
    const int page = walk->waiting.isEmpty() ? walk->pages.size() + 1 : walk->waiting.first().page;
    say(walk->user, page, reason);
    if (!keep) {
        walk->failure_status = status;
        walk->failure_reason = reason;
        walk->failure_until = now_ms() + failure_memory_ms;
    }
    // The queue is emptied before the answers go out, so that no request is answered twice.
    const QList<Pending> waiting = std::exchange(walk->waiting, {});
    for (const Pending& pending : waiting) {
        if (pending.open())
            respond(*pending.responder, status, text_type, reason.toUtf8() + '\n');
    }
}

// Runs from the timer each queued request sets. It first tries to answer the front request with a
// short page, then sends a 503 to those past their deadline and keeps the rest queued.
void LiveGateway::expire(const std::shared_ptr<Walk>& walk)
{
    const qint64 now = now_ms();
    Source& source = *walk->source;
    // A page whose upstream is slow or rate limited goes out short rather than not at all.
    if (!walk->waiting.isEmpty() && walk->waiting.first().deadline <= now &&
        walk->waiting.first().page == walk->pages.size() + 1 && !walk->buffer.isEmpty()) {
        // The short page is final for its number: with 12 of 40 items buffered, page n keeps those
        // 12 and items fetched later go to page n + 1.
        make_page(*walk);
        pump(walk);
    }
    QList<Pending> still;
    for (const Pending& pending : std::exchange(walk->waiting, {})) {
        if (pending.deadline > now) {
            still.append(pending);
            continue;
        }
        if (!pending.open())
            continue;
        const qint64 limited = m_host_limited_until.value(source.host()) - now;
        // The wait left is rounded up, so 2300 ms gives 3; without a rate limit it is a fixed 5.
        const qint64 seconds = limited > 0 ? (limited + 999) / 1000 : 5;
        const QString reason =
            limited > 0 ? QStringLiteral("%1 limits how often it may be asked (rate limit); page %2 will be ready in "
                                         "about %3 s, ask again then.")
                              .arg(source.host(), QString::number(pending.page), QString::number(seconds))
                        : QStringLiteral("Still waiting for %1 to answer for page %2; ask again in a moment.")
                              .arg(source.host(), QString::number(pending.page));
        say(walk->user, pending.page, reason);
        respond(*pending.responder, 503, text_type, reason.toUtf8() + '\n',
                {{QByteArrayLiteral("Retry-After"), QByteArray::number(seconds)}});
    }
    walk->waiting = still;
}

// Called from serve(), so walks are dropped only when a request comes in. One with a waiting
// request or a call in flight stays whatever its age. A dropped walk loses its finished pages, and
// the next request for the account starts again from the newest posts.
void LiveGateway::drop_idle_walks()
{
    const qint64 now = now_ms();
    for (auto it = m_walks.begin(); it != m_walks.end();) {
        const Walk& walk = **it;
        if (walk.waiting.isEmpty() && !walk.reply && now - walk.last_used > m_settings.walk_idle_ms)
            it = m_walks.erase(it);
        else
            ++it;
    }
}
