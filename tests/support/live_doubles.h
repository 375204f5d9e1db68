#pragma once

// Loopback doubles of the public APIs the timeline service reads, speaking their documented
// shapes: Mastodon's WebFinger, accounts/lookup and account statuses (Link paging) with its
// rate-limit headers; Bluesky's getProfile, resolveHandle and getAuthorFeed (cursor paging), the
// PLC directory and a PDS's listRecords. Each can fail on purpose, and each can count its calls
// per window and refuse those past a budget, as the services do.

#include "timeline-service/live/live_clock.h"
#include "timeline-service/server/http_answer.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <memory>

using Headers = HttpHeaders;

inline void answer(QHttpServerResponder& responder, int status, const QByteArray& body, const Headers& headers = {},
                   const QByteArray& type = QByteArrayLiteral("application/json; charset=utf-8"))
{
    write_answer(responder, status, type, body, headers);
}

inline QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// What a double does to one request instead of answering it well.
struct UpstreamFault
{
    enum Kind
    {
        None,
        Status,      // `status` with an error body in the API's shape
        BrokenJson,  // 200 with a body that is not JSON
        Slow,        // the right answer after `delay_ms`
        RateLimited, // 429 with the API's rate-limit headers, reset after `reset_ms`
        Huge,        // 200 with a 9 MiB body
        Redirect,    // 302 to `location`
        Trickle,     // 200 with its headers at once, then one byte every 50 ms, never the whole body
        Endless,     // 200, chunked, chunks as fast as they are taken, never the last one
        Bomb,        // 200, deflated: 256 KiB that unpack to 256 MiB of blanks
    } kind = None;
    int on_request = 0; // only the n-th request (counting from 1); 0: any
    int times = -1;     // how many requests get it; -1: all that match
    int status = 500;
    int delay_ms = 1000;
    int reset_ms = 1000;
    QString location;
};

// A loopback HTTP(S) server whose every request goes to one function.
class LoopbackHttp : public QAbstractHttpServer
{
public:
    using Handler = std::function<void(const QHttpServerRequest&, QHttpServerResponder&&, QTcpSocket*)>;
    explicit LoopbackHttp(Handler handler) : m_handler(std::move(handler)) {}

    quint16 start()
    {
        m_port = listen(QHostAddress::LocalHost, 0);
        return m_port;
    }
    quint16 start_tls(const QSslCertificate& cert, const QSslKey& key)
    {
        sslSetup(cert, key);
        m_tls = true;
        return start();
    }
    QString base_url() const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http", QString::number(m_port));
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        m_handler(request, makeResponder(request, socket), socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    Handler m_handler;
    quint16 m_port = 0;
    bool m_tls = false;
};

// Common to both doubles: the request log and the fault plan.
class UpstreamDouble
{
public:
    explicit UpstreamDouble()
        : m_http([this](const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket) {
              receive(request, std::move(responder), socket);
          })
    {}
    virtual ~UpstreamDouble() = default;

    quint16 start() { return m_http.start(); }
    quint16 start_tls(const QSslCertificate& cert, const QSslKey& key) { return m_http.start_tls(cert, key); }
    QString base_url() const { return m_http.base_url(); }
    void set_fault(const UpstreamFault& fault) { m_fault = fault; }
    // Path and query of every request, in order.
    QStringList requests() const { return m_requests; }
    // At most `calls` calls per window of `window_ms` on `clock`, counted from the first call: every
    // answer says what is left, and a call past the budget gets a 429.
    void set_budget(int calls, qint64 window_ms, LiveClock* clock = &LiveClock::system())
    {
        m_budget = calls;
        m_window_ms = window_ms;
        m_clock = clock;
    }
    int refused_by_budget() const { return m_refused; }
    // Bytes of endless answers written so far, and whether their reader has gone.
    qint64 endless_sent() const { return *m_endless_sent; }
    bool endless_closed() const { return *m_endless_closed; }
    // Sent with every 429 besides the API's own headers (a Retry-After, say).
    Headers extra_429_headers;
    LiveClock* clock() const { return m_clock; }

protected:
    virtual void serve(const QUrl& url, QHttpServerResponder& responder) = 0;
    virtual void error(QHttpServerResponder& responder, int status) = 0;
    virtual void rate_limited(QHttpServerResponder& responder, int reset_ms) = 0;
    // The headers every answer carries while a budget is set.
    virtual Headers budget_headers(int limit, int remaining, qint64 reset_ms) const = 0;

    // An answer with the budget's headers.
    void send(QHttpServerResponder& responder, int status, const QByteArray& body, Headers headers = {})
    {
        headers += m_budget_headers;
        answer(responder, status, body, headers);
    }

private:
    void receive(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket)
    {
        m_requests << request.url().path() + QLatin1Char('?') + request.url().query();
        m_budget_headers.clear();
        if (m_budget > 0) {
            const qint64 now = m_clock->now_ms();
            if (m_window_start < 0 || now >= m_window_start + m_window_ms) {
                m_window_start = now;
                m_used = 0;
            }
            const qint64 reset = m_window_start + m_window_ms;
            if (m_used >= m_budget) {
                ++m_refused;
                rate_limited(responder, int(reset - now));
                return;
            }
            ++m_used;
            m_budget_headers = budget_headers(m_budget, m_budget - m_used, reset);
        }
        UpstreamFault fault = m_fault;
        const bool hit = fault.kind != UpstreamFault::None && m_fault.times != 0 &&
                         (fault.on_request == 0 || fault.on_request == m_requests.size());
        if (!hit)
            fault.kind = UpstreamFault::None;
        else if (m_fault.times > 0)
            --m_fault.times;
        switch (fault.kind) {
        case UpstreamFault::None:
            serve(request.url(), responder);
            return;
        case UpstreamFault::Status:
            error(responder, fault.status);
            return;
        case UpstreamFault::BrokenJson:
            answer(responder, 200, QByteArrayLiteral("[{\"id\": \"1\", \"content\": \"<p>cut o"));
            return;
        case UpstreamFault::RateLimited:
            rate_limited(responder, fault.reset_ms);
            return;
        case UpstreamFault::Huge:
            answer(responder, 200, '[' + QByteArray(9 * 1024 * 1024, ' ') + ']');
            return;
        case UpstreamFault::Redirect:
            answer(responder, 302, QByteArray(), {{"Location", fault.location.toUtf8()}});
            return;
        case UpstreamFault::Trickle: {
            auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
            later->writeStatusLine(QHttpServerResponder::StatusCode::Ok);
            later->writeHeader("Content-Type", "application/json");
            later->writeHeader("Content-Length", "1000000");
            later->writeBody("[");
            QPointer<QTcpSocket> guard(socket);
            auto tick = std::make_shared<QTimer>();
            tick->setInterval(50);
            QObject::connect(tick.get(), &QTimer::timeout, &m_http, [later, guard, tick] {
                if (guard && guard->state() == QAbstractSocket::ConnectedState)
                    later->writeBody(" ");
                else
                    tick->stop();
            });
            tick->start();
            return;
        }
        case UpstreamFault::Endless: {
            auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
            later->writeStatusLine(QHttpServerResponder::StatusCode::Ok);
            later->writeHeader("Content-Type", "application/json");
            later->writeHeader("Transfer-Encoding", "chunked");
            later->writeBody("1\r\n[\r\n");
            const QByteArray chunk = QByteArray::number(256 * 1024, 16) + "\r\n" + QByteArray(256 * 1024, ' ') + "\r\n";
            QPointer<QTcpSocket> guard(socket);
            auto more = [later, guard, chunk, sent = m_endless_sent] {
                while (guard && guard->state() == QAbstractSocket::ConnectedState &&
                       guard->bytesToWrite() < 1024 * 1024) {
                    later->writeBody(chunk);
                    *sent += chunk.size();
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, &m_http, more);
            QObject::connect(socket, &QTcpSocket::disconnected, &m_http,
                             [closed = m_endless_closed] { *closed = true; });
            more();
            return;
        }
        case UpstreamFault::Bomb: {
            static const QByteArray deflated = qCompress(QByteArray(256 * 1024 * 1024, ' '), 9).mid(4);
            answer(responder, 200, deflated, {{"Content-Encoding", "deflate"}});
            return;
        }
        case UpstreamFault::Slow: {
            auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
            QPointer<QTcpSocket> guard(socket);
            const QUrl url = request.url();
            QTimer::singleShot(fault.delay_ms, &m_http, [this, later, guard, url] {
                if (guard && guard->state() == QAbstractSocket::ConnectedState)
                    serve(url, *later);
            });
            return;
        }
        }
    }

    LoopbackHttp m_http;
    UpstreamFault m_fault;
    QStringList m_requests;
    int m_budget = 0;
    qint64 m_window_ms = 0;
    qint64 m_window_start = -1;
    int m_used = 0;
    int m_refused = 0;
    std::shared_ptr<qint64> m_endless_sent = std::make_shared<qint64>(0);
    std::shared_ptr<bool> m_endless_closed = std::make_shared<bool>(false);
    Headers m_budget_headers;
    LiveClock* m_clock = &LiveClock::system();
};

// Mastodon ids are opaque strings that sort by length, then lexically.
inline bool mastodon_id_less(const QString& a, const QString& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

class MastodonDouble : public UpstreamDouble
{
public:
    struct Account
    {
        QString id;
        QString username;
        QJsonArray statuses; // newest first
        bool suspended = false;
        int lookup_status = 0;   // answers the lookup with this instead (410: a suspended account on 2.4-3.3)
        int reported_count = -1; // statuses_count the lookup gives; -1: the real one
    };

    // 401 for every API request, as an instance that refuses anonymous reading.
    bool refuse_anonymous = false;
    // Where WebFinger's self links point (the server of the handle's domain); empty: here.
    QString api_base;
    // Every answer of statuses is the newest page, whatever max_id asks: a server going round in circles.
    bool ignore_max_id = false;
    // The `next` link's max_id is this many posts below the answer's oldest: a server (or an answer
    // mixed up on its way) that would make a client skip posts.
    int next_skips = 0;
    // The `next` link asks for the page just sent again (the max_id asked, or one above every post):
    // a server that would keep a client on one page.
    bool next_repeats = false;
    // The `error` field of a failed answer; empty: the usual words for its status.
    QString error_text;
    // GET /api/v1/statuses/<id>/history: the versions of an edited status, oldest first (StatusEdit).
    QHash<QString, QJsonArray> histories;

    void add_account(const Account& account) { m_accounts.insert(account.username.toLower(), account); }
    // New posts go first: they are the newest.
    void post(const QString& username, const QJsonObject& status)
    {
        m_accounts[username.toLower()].statuses.prepend(status);
    }
    // The author deletes a post.
    void remove(const QString& username, const QString& id)
    {
        QJsonArray& statuses = m_accounts[username.toLower()].statuses;
        for (qsizetype i = 0; i < statuses.size(); ++i)
            if (statuses.at(i).toObject().value("id").toString() == id)
                statuses.removeAt(i--);
    }

protected:
    void serve(const QUrl& url, QHttpServerResponder& responder) override
    {
        const QString path = url.path();
        const QUrlQuery query(url);
        if (path == QLatin1String("/.well-known/webfinger")) {
            // resource=acct:user@domain
            const QString resource = query.queryItemValue(QStringLiteral("resource"), QUrl::FullyDecoded);
            const QString user = resource.mid(5).section('@', 0, 0).toLower();
            if (!resource.startsWith(QLatin1String("acct:")) || !m_accounts.contains(user)) {
                send(responder, 404, QByteArray());
                return;
            }
            const QString actor = (api_base.isEmpty() ? base_url() : api_base) + "/users/" + m_accounts[user].username;
            send(responder, 200,
                 json({{"subject", resource},
                       {"aliases", QJsonArray{actor}},
                       {"links",
                        QJsonArray{
                            QJsonObject{{"rel", "http://webfinger.net/rel/profile-page"},
                                        {"type", "text/html"},
                                        {"href", actor}},
                            QJsonObject{{"rel", "self"}, {"type", "application/activity+json"}, {"href", actor}}}}}));
            return;
        }
        if (refuse_anonymous) {
            send(responder, 401, json({{"error", "This method requires an authenticated user"}}));
            return;
        }
        if (path == QLatin1String("/api/v1/accounts/lookup")) {
            const QString acct = query.queryItemValue(QStringLiteral("acct"), QUrl::FullyDecoded).section('@', 0, 0);
            if (!m_accounts.contains(acct.toLower())) {
                error(responder, 404);
                return;
            }
            const Account& a = m_accounts[acct.toLower()];
            if (a.lookup_status != 0) {
                error(responder, a.lookup_status);
                return;
            }
            send(responder, 200,
                 json({{"id", a.id},
                       {"username", a.username},
                       {"acct", a.username},
                       {"url", base_url() + "/@" + a.username},
                       {"statuses_count", a.reported_count >= 0 ? a.reported_count : int(a.statuses.size())},
                       {"suspended", a.suspended}}));
            return;
        }
        static const QRegularExpression history(QStringLiteral("^/api/v1/statuses/([^/]+)/history$"));
        const QRegularExpressionMatch edits = history.match(path);
        if (edits.hasMatch()) {
            if (!histories.contains(edits.captured(1))) {
                error(responder, 404);
                return;
            }
            send(responder, 200, QJsonDocument(histories.value(edits.captured(1))).toJson(QJsonDocument::Compact));
            return;
        }
        static const QRegularExpression statuses(QStringLiteral("^/api/v1/accounts/([^/]+)/statuses$"));
        const QRegularExpressionMatch m = statuses.match(path);
        const Account* account = nullptr;
        for (const Account& a : m_accounts)
            if (m.hasMatch() && a.id == m.captured(1))
                account = &a;
        if (!account) {
            error(responder, 404);
            return;
        }
        int limit =
            query.hasQueryItem(QStringLiteral("limit")) ? query.queryItemValue(QStringLiteral("limit")).toInt() : 20;
        limit = std::clamp(limit, 1, 40);
        const QString max_id = query.queryItemValue(QStringLiteral("max_id"));
        const bool no_boosts = query.queryItemValue(QStringLiteral("exclude_reblogs")) == QLatin1String("true");
        QJsonArray page;
        // The account's statuses are newest first: the first one under max_id is found by halving.
        const QJsonArray& all = account->statuses;
        qsizetype low = 0;
        qsizetype high = all.size();
        while (!max_id.isEmpty() && !ignore_max_id && low < high) {
            const qsizetype mid = (low + high) / 2;
            if (mastodon_id_less(all.at(mid).toObject().value("id").toString(), max_id))
                high = mid;
            else
                low = mid + 1;
        }
        qsizetype oldest = -1;
        for (qsizetype i = low; i < all.size(); ++i) {
            const QJsonObject status = all.at(i).toObject();
            if (account->suspended || page.size() >= limit)
                break;
            if (no_boosts && status.value("reblog").isObject())
                continue;
            page.append(status);
            oldest = i;
        }
        Headers headers;
        if (!page.isEmpty()) {
            const QString self = base_url() + path + QStringLiteral("?limit=%1").arg(limit);
            QString link;
            const QString next_id =
                next_repeats ? (max_id.isEmpty() ? QStringLiteral("99999999999") : max_id)
                             : all.at(std::min(oldest + next_skips, all.size() - 1)).toObject().value("id").toString();
            if (page.size() == limit)
                link = QStringLiteral("<%1&max_id=%2>; rel=\"next\", ").arg(self, next_id);
            link += QStringLiteral("<%1&min_id=%2>; rel=\"prev\"")
                        .arg(self, page.first().toObject().value("id").toString());
            headers << qMakePair(QByteArrayLiteral("Link"), link.toUtf8());
        }
        send(responder, 200, QJsonDocument(page).toJson(QJsonDocument::Compact), headers);
    }
    void error(QHttpServerResponder& responder, int status) override
    {
        if (!error_text.isEmpty()) {
            send(responder, status, json({{"error", error_text}}));
            return;
        }
        send(responder, status,
             json({{"error", status == 404   ? QStringLiteral("Record not found")
                             : status == 410 ? QStringLiteral("Gone")
                                             : QStringLiteral("Internal error")}}));
    }
    void rate_limited(QHttpServerResponder& responder, int reset_ms) override
    {
        const QDateTime reset = QDateTime::fromMSecsSinceEpoch(clock()->now_ms() + reset_ms, Qt::UTC);
        answer(responder, 429, json({{"error", "Too many requests"}}),
               Headers{{"X-RateLimit-Limit", "300"},
                       {"X-RateLimit-Remaining", "0"},
                       {"X-RateLimit-Reset", iso_micro(reset)}} +
                   extra_429_headers);
    }
    Headers budget_headers(int limit, int remaining, qint64 reset_ms) const override
    {
        return {{"X-RateLimit-Limit", QByteArray::number(limit)},
                {"X-RateLimit-Remaining", QByteArray::number(remaining)},
                {"X-RateLimit-Reset", iso_micro(QDateTime::fromMSecsSinceEpoch(reset_ms, Qt::UTC))}};
    }

private:
    // As Mastodon writes it: 2026-12-16T10:15:00.123456Z.
    static QByteArray iso_micro(const QDateTime& time)
    {
        return (time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("456Z")).toLatin1();
    }

    QHash<QString, Account> m_accounts; // by lower-case username
};

class BlueskyDouble : public UpstreamDouble
{
public:
    // Lengths of successive answers, used in turn (0: an empty page that still has a cursor);
    // empty: every answer is as long as asked.
    QList<int> answer_lengths;
    // At the end, send the cursor that was asked for again instead of none.
    bool repeat_cursor_at_end = false;
    // Where the DID documents this double serves as the PLC directory point for the PDS; empty: here.
    QString pds_base;
    // Every answer starts at the newest posts, whatever cursor is asked, and hands out a new cursor:
    // a feed going round in circles.
    bool ignore_cursor = false;

    // listRecords starts at the newest record whatever cursor is asked, and hands out a new cursor:
    // a repository going round in circles.
    bool records_ignore_cursor = false;

    void add_account(const QString& handle, const QString& did, const QJsonArray& feed)
    {
        m_dids.insert(handle, did);
        m_feeds.insert(did, feed);
    }
    void post(const QString& did, const QJsonObject& entry) { m_feeds[did].prepend(entry); }
    // getAuthorFeed ends, without a cursor, after this many entries, as it can in production.
    void stop_feed_after(const QString& did, int entries) { m_feed_stops.insert(did, entries); }
    // getProfile answers 400 with this error: AccountTakedown, AccountDeactivated.
    void set_profile_error(const QString& did, const QString& error) { m_profile_errors.insert(did, error); }
    // Records the repository holds besides the feed's own posts and reposts ({"uri", "cid", "value"}):
    // posts the feed never shows, imported or backdated ones (a new key, an old createdAt).
    void add_records(const QString& did, const QJsonArray& records)
    {
        for (const QJsonValue& record : records)
            m_records[did].append(record);
    }
    // getProfile gives these labels, whatever the feed's posts carry.
    void set_profile_labels(const QString& did, const QJsonArray& labels) { m_profile_labels.insert(did, labels); }

protected:
    void serve(const QUrl& url, QHttpServerResponder& responder) override
    {
        const QString path = url.path();
        const QUrlQuery query(url);
        if (path == QLatin1String("/xrpc/com.atproto.identity.resolveHandle")) {
            const QString handle = query.queryItemValue(QStringLiteral("handle"), QUrl::FullyDecoded);
            if (!m_dids.contains(handle)) {
                send(responder, 400, json({{"error", "InvalidRequest"}, {"message", "Unable to resolve handle"}}));
                return;
            }
            send(responder, 200, json({{"did", m_dids.value(handle)}}));
            return;
        }
        if (path.startsWith(QLatin1String("/did:plc:"))) {
            const QString did = path.mid(1);
            if (!m_feeds.contains(did)) {
                send(responder, 404, json({{"message", "DID not registered: " + did}}));
                return;
            }
            send(responder, 200,
                 json({{"@context", QJsonArray{"https://www.w3.org/ns/did/v1"}},
                       {"id", did},
                       {"alsoKnownAs", QJsonArray{"at://" + m_dids.key(did)}},
                       {"service",
                        QJsonArray{QJsonObject{{"id", "#atproto_pds"},
                                               {"type", "AtprotoPersonalDataServer"},
                                               {"serviceEndpoint", pds_base.isEmpty() ? base_url() : pds_base}}}}}));
            return;
        }
        if (path == QLatin1String("/xrpc/com.atproto.repo.listRecords")) {
            list_records(query, responder);
            return;
        }
        const bool profile = path == QLatin1String("/xrpc/app.bsky.actor.getProfile");
        if (path != QLatin1String("/xrpc/app.bsky.feed.getAuthorFeed") && !profile) {
            send(responder, 404, json({{"error", "MethodNotImplemented"}, {"message", "Method Not Implemented"}}));
            return;
        }
        QString actor = query.queryItemValue(QStringLiteral("actor"), QUrl::FullyDecoded);
        actor = m_dids.value(actor, actor);
        if (!m_feeds.contains(actor)) {
            send(responder, 400, json({{"error", "InvalidRequest"}, {"message", "Profile not found"}}));
            return;
        }
        if (profile) {
            send_profile(actor, responder);
            return;
        }
        const int limit =
            query.hasQueryItem(QStringLiteral("limit")) ? query.queryItemValue(QStringLiteral("limit")).toInt() : 50;
        if (limit < 1 || limit > 100) {
            send(responder, 400, json({{"error", "InvalidRequest"}, {"message", "limit must be <= 100"}}));
            return;
        }
        if (m_profile_errors.contains(actor)) {
            send(responder, 400, json({{"error", "InvalidRequest"}, {"message", "Profile not found"}}));
            return;
        }
        const QJsonArray feed = m_feeds.value(actor);
        const qsizetype end = std::min<qsizetype>(feed.size(), m_feed_stops.value(actor, int(feed.size())));
        const QString asked = query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
        const int offset = asked.isEmpty() || ignore_cursor ? 0 : asked.section(':', 1, 1).toInt();
        int length = limit;
        if (!answer_lengths.isEmpty())
            length = std::min(limit, answer_lengths.at(m_answers++ % answer_lengths.size()));
        QJsonArray page;
        for (qsizetype i = offset; i < end && page.size() < length; ++i)
            page.append(feed.at(i));
        QJsonObject body{{"feed", page}};
        const int next = offset + int(page.size());
        // Opaque to the client: a serial number makes every cursor new, also after an empty page.
        if (next < end)
            body.insert("cursor", QStringLiteral("c%1:%2").arg(m_answers).arg(next));
        else if (repeat_cursor_at_end && !asked.isEmpty())
            body.insert("cursor", asked);
        send(responder, 200, json(body));
    }
    void error(QHttpServerResponder& responder, int status) override
    {
        send(responder, status, json({{"error", "InternalServerError"}, {"message", "Internal Server Error"}}));
    }
    void rate_limited(QHttpServerResponder& responder, int reset_ms) override
    {
        const qint64 reset = (clock()->now_ms() + reset_ms + 999) / 1000;
        answer(responder, 429, json({{"error", "RateLimitExceeded"}, {"message", "Rate Limit Exceeded"}}),
               Headers{{"RateLimit-Limit", "3000"},
                       {"RateLimit-Remaining", "0"},
                       {"RateLimit-Reset", QByteArray::number(reset)},
                       {"RateLimit-Policy", "3000;w=300"}} +
                   extra_429_headers);
    }
    Headers budget_headers(int limit, int remaining, qint64 reset_ms) const override
    {
        return {{"RateLimit-Limit", QByteArray::number(limit)},
                {"RateLimit-Remaining", QByteArray::number(remaining)},
                {"RateLimit-Reset", QByteArray::number((reset_ms + 999) / 1000)},
                {"RateLimit-Policy", QByteArray::number(limit) + ";w=300"}};
    }

private:
    // The records of one collection of the account's repository, by record key, newest first: its
    // own posts and reposts of the feed (a repost record for each repost the feed names), and those
    // added besides.
    QList<QJsonObject> repository(const QString& did, const QString& collection) const
    {
        QList<QJsonObject> out;
        for (const QJsonValue& value : m_feeds.value(did)) {
            const QJsonObject entry = value.toObject();
            const QJsonObject post = entry.value("post").toObject();
            const QJsonObject reason = entry.value("reason").toObject();
            if (collection == QLatin1String("app.bsky.feed.post") && entry.value("reason").isUndefined() &&
                post.value("author").toObject().value("did").toString() == did)
                out << QJsonObject{
                    {"uri", post.value("uri")}, {"cid", post.value("cid")}, {"value", post.value("record")}};
            if (collection == QLatin1String("app.bsky.feed.repost") &&
                reason.value("uri").toString().startsWith("at://" + did + "/app.bsky.feed.repost/"))
                out << QJsonObject{{"uri", reason.value("uri")},
                                   {"cid", reason.value("cid")},
                                   {"value", QJsonObject{{"$type", "app.bsky.feed.repost"},
                                                         {"subject", QJsonObject{{"uri", post.value("uri")},
                                                                                 {"cid", post.value("cid")}}},
                                                         {"createdAt", reason.value("indexedAt")}}}};
        }
        for (const QJsonValue& value : m_records.value(did)) {
            const QJsonObject record = value.toObject();
            if (record.value("uri").toString().section('/', 3, 3) == collection)
                out << record;
        }
        std::stable_sort(out.begin(), out.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("uri").toString().section('/', -1) > b.value("uri").toString().section('/', -1);
        });
        return out;
    }

    void send_profile(const QString& did, QHttpServerResponder& responder)
    {
        if (m_profile_errors.contains(did)) {
            send(responder, 400, json({{"error", m_profile_errors.value(did)}, {"message", "Account is unavailable"}}));
            return;
        }
        QJsonArray labels;
        for (const QJsonValue& value : m_feeds.value(did)) {
            const QJsonObject author = value.toObject().value("post").toObject().value("author").toObject();
            if (author.value("did").toString() == did) {
                labels = author.value("labels").toArray();
                break;
            }
        }
        if (m_profile_labels.contains(did))
            labels = m_profile_labels.value(did);
        send(responder, 200,
             json({{"did", did},
                   {"handle", m_dids.key(did, did)},
                   {"postsCount", int(repository(did, QStringLiteral("app.bsky.feed.post")).size())},
                   {"labels", labels}}));
    }

    // The PDS's record list: keyed by record key, newest first; the cursor is the last key sent.
    void list_records(const QUrlQuery& query, QHttpServerResponder& responder)
    {
        const QString did = query.queryItemValue(QStringLiteral("repo"), QUrl::FullyDecoded);
        if (!m_feeds.contains(did)) {
            send(responder, 400, json({{"error", "InvalidRequest"}, {"message", "Could not find repo: " + did}}));
            return;
        }
        const int limit = query.queryItemValue(QStringLiteral("limit")).toInt();
        const QString cursor =
            records_ignore_cursor ? QString() : query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
        QJsonArray records;
        QString last;
        for (const QJsonObject& record : repository(did, query.queryItemValue(QStringLiteral("collection")))) {
            const QString key = record.value("uri").toString().section('/', -1);
            if (!cursor.isEmpty() && key >= cursor)
                continue;
            if (records.size() >= std::clamp(limit, 1, 100))
                break;
            records.append(record);
            last = key;
        }
        QJsonObject body{{"records", records}};
        if (!records.isEmpty())
            body.insert("cursor", records_ignore_cursor ? last + QString::number(++m_answers) : last);
        send(responder, 200, json(body));
    }

    QHash<QString, QString> m_dids;     // handle -> did
    QHash<QString, QJsonArray> m_feeds; // did -> feed entries, newest first
    QHash<QString, int> m_feed_stops;
    QHash<QString, QString> m_profile_errors;
    QHash<QString, QJsonArray> m_profile_labels;
    QHash<QString, QJsonArray> m_records; // did -> repository records besides the feed's
    int m_answers = 0;
};
