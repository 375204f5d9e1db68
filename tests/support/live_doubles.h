#pragma once

// Loopback doubles of the two public APIs the timeline service reads, speaking their documented
// shapes: Mastodon's accounts/lookup and account statuses (Link paging), and Bluesky's
// resolveHandle and getAuthorFeed (cursor paging). Each can fail on purpose.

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

using Headers = QList<QPair<QByteArray, QByteArray>>;

inline void answer(QHttpServerResponder& responder, int status, const QByteArray& body, const Headers& headers = {},
                   const QByteArray& type = QByteArrayLiteral("application/json; charset=utf-8"))
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), type);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    for (const auto& header : headers)
        responder.writeHeader(header.first, header.second);
    responder.writeBody(body);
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
    } kind = None;
    int on_request = 0; // only the n-th request (counting from 1); 0: any
    int times = -1;     // how many requests get it; -1: all that match
    int status = 500;
    int delay_ms = 1000;
    int reset_ms = 1000;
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

protected:
    virtual void serve(const QUrl& url, QHttpServerResponder& responder) = 0;
    virtual void error(QHttpServerResponder& responder, int status) = 0;
    virtual void rate_limited(QHttpServerResponder& responder, int reset_ms) = 0;

private:
    void receive(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket)
    {
        m_requests << request.url().path() + QLatin1Char('?') + request.url().query();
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
    };

    // 401 for every request, as an instance that refuses anonymous reading.
    bool refuse_anonymous = false;

    void add_account(const Account& account) { m_accounts.insert(account.username.toLower(), account); }
    // New posts go first: they are the newest.
    void post(const QString& username, const QJsonObject& status)
    {
        m_accounts[username.toLower()].statuses.prepend(status);
    }

protected:
    void serve(const QUrl& url, QHttpServerResponder& responder) override
    {
        if (refuse_anonymous) {
            answer(responder, 401, json({{"error", "This API requires an authenticated user"}}));
            return;
        }
        const QString path = url.path();
        const QUrlQuery query(url);
        if (path == QLatin1String("/api/v1/accounts/lookup")) {
            const QString acct = query.queryItemValue(QStringLiteral("acct"), QUrl::FullyDecoded).section('@', 0, 0);
            if (!m_accounts.contains(acct.toLower())) {
                error(responder, 404);
                return;
            }
            const Account& a = m_accounts[acct.toLower()];
            answer(responder, 200,
                   json({{"id", a.id},
                         {"username", a.username},
                         {"acct", a.username},
                         {"url", base_url() + "/@" + a.username},
                         {"statuses_count", int(a.statuses.size())},
                         {"suspended", a.suspended}}));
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
        for (const QJsonValue& value : account->statuses) {
            const QJsonObject status = value.toObject();
            if (account->suspended || page.size() >= limit)
                break;
            if (!max_id.isEmpty() && !mastodon_id_less(status.value("id").toString(), max_id))
                continue;
            if (no_boosts && status.value("reblog").isObject())
                continue;
            page.append(status);
        }
        Headers headers;
        if (!page.isEmpty()) {
            const QString self = base_url() + path + QStringLiteral("?limit=%1").arg(limit);
            QString link;
            if (page.size() == limit)
                link = QStringLiteral("<%1&max_id=%2>; rel=\"next\", ")
                           .arg(self, page.last().toObject().value("id").toString());
            link += QStringLiteral("<%1&min_id=%2>; rel=\"prev\"")
                        .arg(self, page.first().toObject().value("id").toString());
            headers << qMakePair(QByteArrayLiteral("Link"), link.toUtf8());
        }
        answer(responder, 200, QJsonDocument(page).toJson(QJsonDocument::Compact), headers);
    }
    void error(QHttpServerResponder& responder, int status) override
    {
        answer(
            responder, status,
            json({{"error", status == 404 ? QStringLiteral("Record not found") : QStringLiteral("Internal error")}}));
    }
    void rate_limited(QHttpServerResponder& responder, int reset_ms) override
    {
        const QDateTime reset = QDateTime::currentDateTimeUtc().addMSecs(reset_ms);
        answer(responder, 429, json({{"error", "Too many requests"}}),
               {{"X-RateLimit-Limit", "300"},
                {"X-RateLimit-Remaining", "0"},
                {"X-RateLimit-Reset", reset.toString(Qt::ISODateWithMs).toLatin1()}});
    }

private:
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

    void add_account(const QString& handle, const QString& did, const QJsonArray& feed)
    {
        m_dids.insert(handle, did);
        m_feeds.insert(did, feed);
    }
    void post(const QString& did, const QJsonObject& entry) { m_feeds[did].prepend(entry); }

protected:
    void serve(const QUrl& url, QHttpServerResponder& responder) override
    {
        const QString path = url.path();
        const QUrlQuery query(url);
        if (path == QLatin1String("/xrpc/com.atproto.identity.resolveHandle")) {
            const QString handle = query.queryItemValue(QStringLiteral("handle"), QUrl::FullyDecoded);
            if (!m_dids.contains(handle)) {
                answer(responder, 400, json({{"error", "HandleNotFound"}, {"message", "Unable to resolve handle"}}));
                return;
            }
            answer(responder, 200, json({{"did", m_dids.value(handle)}}));
            return;
        }
        if (path != QLatin1String("/xrpc/app.bsky.feed.getAuthorFeed")) {
            answer(responder, 404, json({{"error", "MethodNotImplemented"}, {"message", "Method Not Implemented"}}));
            return;
        }
        QString actor = query.queryItemValue(QStringLiteral("actor"), QUrl::FullyDecoded);
        actor = m_dids.value(actor, actor);
        const int limit =
            query.hasQueryItem(QStringLiteral("limit")) ? query.queryItemValue(QStringLiteral("limit")).toInt() : 50;
        if (limit < 1 || limit > 100) {
            answer(responder, 400, json({{"error", "InvalidRequest"}, {"message", "limit must be <= 100"}}));
            return;
        }
        if (!m_feeds.contains(actor)) {
            answer(responder, 400, json({{"error", "InvalidRequest"}, {"message", "Profile not found"}}));
            return;
        }
        const QJsonArray feed = m_feeds.value(actor);
        const QString asked = query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
        const int offset = asked.isEmpty() ? 0 : asked.section(':', 1, 1).toInt();
        int length = limit;
        if (!answer_lengths.isEmpty())
            length = std::min(limit, answer_lengths.at(m_answers++ % answer_lengths.size()));
        QJsonArray page;
        for (int i = offset; i < feed.size() && page.size() < length; ++i)
            page.append(feed.at(i));
        QJsonObject body{{"feed", page}};
        const int next = offset + int(page.size());
        // Opaque to the client: a serial number makes every cursor new, also after an empty page.
        if (next < feed.size())
            body.insert("cursor", QStringLiteral("c%1:%2").arg(m_answers).arg(next));
        else if (repeat_cursor_at_end && !asked.isEmpty())
            body.insert("cursor", asked);
        answer(responder, 200, json(body));
    }
    void error(QHttpServerResponder& responder, int status) override
    {
        answer(responder, status, json({{"error", "InternalServerError"}, {"message", "Internal Server Error"}}));
    }
    void rate_limited(QHttpServerResponder& responder, int reset_ms) override
    {
        const qint64 reset = (QDateTime::currentMSecsSinceEpoch() + reset_ms + 999) / 1000;
        answer(responder, 429, json({{"error", "RateLimitExceeded"}, {"message", "Rate Limit Exceeded"}}),
               {{"RateLimit-Limit", "3000"},
                {"RateLimit-Remaining", "0"},
                {"RateLimit-Reset", QByteArray::number(reset)},
                {"RateLimit-Policy", "3000;w=300"}});
    }

private:
    QHash<QString, QString> m_dids;     // handle -> did
    QHash<QString, QJsonArray> m_feeds; // did -> feed entries, newest first
    int m_answers = 0;
};
