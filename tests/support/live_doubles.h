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
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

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
    void set_fault(const UpstreamFault& fault);
    // Path and query of every request, in order.
    QStringList requests() const { return m_requests; }
    // When each of them came, on clock() (the wall clock unless a budget names another).
    QList<qint64> request_times() const { return m_request_times; }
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
    // Each request in turn: logged, counted against the budget, then answered as the fault plan says.
    void receive(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket);
    // False when the call is past the budget, which has been answered with a 429.
    bool within_budget(QHttpServerResponder& responder);
    // The fault this request gets, None when it is to be answered well.
    UpstreamFault::Kind fault_for_this_request();
    void answer_with_fault(const UpstreamFault& fault, const QHttpServerRequest& request,
                           QHttpServerResponder&& responder, QTcpSocket* socket);
    void trickle(QHttpServerResponder&& responder, QTcpSocket* socket);
    void endless(QHttpServerResponder&& responder, QTcpSocket* socket);
    void serve_later(int delay_ms, const QUrl& url, QHttpServerResponder&& responder, QTcpSocket* socket);

    LoopbackHttp m_http;
    UpstreamFault m_fault;
    QStringList m_requests;
    QList<qint64> m_request_times;
    int m_budget = 0;
    qint64 m_window_ms = 0;
    qint64 m_window_start = -1;
    int m_used = 0;
    int m_refused = 0;
    Headers m_budget_headers;
    LiveClock* m_clock = &LiveClock::system();
    std::shared_ptr<qint64> m_endless_sent = std::make_shared<qint64>(0);
    std::shared_ptr<bool> m_endless_closed = std::make_shared<bool>(false);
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
    // The author edits a post: `status` takes the place of the one with its id.
    void edit(const QString& username, const QJsonObject& status)
    {
        QJsonArray& statuses = m_accounts[username.toLower()].statuses;
        for (qsizetype i = 0; i < statuses.size(); ++i)
            if (statuses.at(i).toObject().value("id") == status.value("id"))
                statuses.replace(i, status);
    }
    // The author deletes a post.
    void remove(const QString& username, const QString& id)
    {
        QJsonArray& statuses = m_accounts[username.toLower()].statuses;
        for (qsizetype i = 0; i < statuses.size(); ++i)
            if (statuses.at(i).toObject().value("id").toString() == id)
                statuses.removeAt(i--);
        m_pinned.remove(id);
    }
    // The author edits a post: its words now, and edited_at (ISO 8601).
    void edit(const QString& username, const QString& id, const QString& content, const QString& edited_at)
    {
        QJsonArray& statuses = m_accounts[username.toLower()].statuses;
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            QJsonObject status = statuses.at(i).toObject();
            if (status.value("id").toString() != id)
                continue;
            status.insert("content", content);
            status.insert("edited_at", edited_at);
            statuses.replace(i, status);
        }
    }
    void pin(const QString& id) { m_pinned.insert(id); }
    void unpin(const QString& id) { m_pinned.remove(id); }
    // Statuses of other accounts the server knows (the posts replies answer), readable by id.
    QHash<QString, QJsonObject> others;
    // A server before 4.3: GET /api/v1/statuses?id[]= is no route (404), only one status at a time.
    bool no_batch_call = false;

protected:
    void serve(const QUrl& url, QHttpServerResponder& responder) override;
    void error(QHttpServerResponder& responder, int status) override;
    void rate_limited(QHttpServerResponder& responder, int reset_ms) override;
    Headers budget_headers(int limit, int remaining, qint64 reset_ms) const override;

private:
    void webfinger(const QUrlQuery& query, QHttpServerResponder& responder);
    void lookup(const QUrlQuery& query, QHttpServerResponder& responder);
    void history(const QString& id, QHttpServerResponder& responder);
    // GET /api/v1/statuses?id[]=... (20 at most) and GET /api/v1/statuses/<id>.
    void some_statuses(const QUrlQuery& query, QHttpServerResponder& responder);
    void one_status(const QString& id, QHttpServerResponder& responder);
    std::optional<QJsonObject> status_by_id(const QString& id) const;
    // An account's statuses, newest first from max_id, with the Link header that pages them.
    void statuses(const QString& path, const QUrlQuery& query, QHttpServerResponder& responder);
    // The Link header of a page whose oldest status is all[oldest].
    QByteArray page_links(const QString& path, int limit, const QString& max_id, const QJsonArray& all,
                          qsizetype oldest, const QJsonArray& page) const;
    // As Mastodon writes it: 2026-12-16T10:15:00.123456Z.
    static QByteArray iso_micro(const QDateTime& time);

    QHash<QString, Account> m_accounts; // by lower-case username
    QSet<QString> m_pinned;             // ids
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
    // The author deletes a post.
    void remove(const QString& did, const QString& uri)
    {
        QJsonArray& feed = m_feeds[did];
        for (qsizetype i = 0; i < feed.size(); ++i)
            if (feed.at(i).toObject().value("post").toObject().value("uri").toString() == uri)
                feed.removeAt(i--);
    }
    // The record of a post is replaced: new words, a new cid, the same address.
    void edit(const QString& did, const QString& uri, const QString& text, const QString& cid)
    {
        QJsonArray& feed = m_feeds[did];
        for (qsizetype i = 0; i < feed.size(); ++i) {
            QJsonObject entry = feed.at(i).toObject();
            QJsonObject post = entry.value("post").toObject();
            if (post.value("uri").toString() != uri)
                continue;
            QJsonObject record = post.value("record").toObject();
            record.insert("text", text);
            record.remove("facets");
            post.insert("record", record);
            post.insert("cid", cid);
            entry.insert("post", post);
            feed.replace(i, entry);
        }
    }
    // The profile's pinnedPost; empty: none. getAuthorFeed asked with includePins names it first.
    void pin(const QString& did, const QString& uri) { m_pinned.insert(did, uri); }
    // Post views of other accounts (the posts replies answer), readable by getPosts.
    QHash<QString, QJsonObject> others;
    // The files com.atproto.sync.getBlob gives, as a PDS does, by "<did>/<cid>".
    QHash<QString, QByteArray> blobs;
    // getAuthorFeed ends, without a cursor, after this many entries, as it can in production.
    void stop_feed_after(const QString& did, int entries) { m_feed_stops.insert(did, entries); }
    // getProfile answers 400 with this error: AccountTakedown, AccountDeactivated.
    void set_profile_error(const QString& did, const QString& error) { m_profile_errors.insert(did, error); }
    // getProfile gives these labels, whatever the feed's posts carry.
    void set_profile_labels(const QString& did, const QJsonArray& labels) { m_profile_labels.insert(did, labels); }
    // Records the repository holds besides the feed's own posts and reposts ({"uri", "cid", "value"}):
    // posts the feed never shows, imported or backdated ones (a new key, an old createdAt).
    void add_records(const QString& did, const QJsonArray& records)
    {
        for (const QJsonValue& record : records)
            m_records[did].append(record);
    }

protected:
    void serve(const QUrl& url, QHttpServerResponder& responder) override;
    void error(QHttpServerResponder& responder, int status) override;
    void rate_limited(QHttpServerResponder& responder, int reset_ms) override;
    Headers budget_headers(int limit, int remaining, qint64 reset_ms) const override;

private:
    void resolve_handle(const QUrlQuery& query, QHttpServerResponder& responder);
    void get_blob(const QUrlQuery& query, QHttpServerResponder& responder);
    void did_document(const QString& did, QHttpServerResponder& responder);
    void author_feed(const QString& actor, const QUrlQuery& query, QHttpServerResponder& responder);
    // The records of one collection of the account's repository, by record key, newest first: its
    // own posts and reposts of the feed (a repost record for each repost the feed names), and those
    // added besides.
    QList<QJsonObject> repository(const QString& did, const QString& collection) const;
    void send_profile(const QString& did, QHttpServerResponder& responder);
    // app.bsky.feed.getPosts: the posts of the addresses asked that exist, 25 at most.
    void get_posts(const QUrlQuery& query, QHttpServerResponder& responder);
    // The PDS's record list: keyed by record key, newest first; the cursor is the last key sent.
    void list_records(const QUrlQuery& query, QHttpServerResponder& responder);

    QHash<QString, QString> m_dids;     // handle -> did
    QHash<QString, QJsonArray> m_feeds; // did -> feed entries, newest first
    QHash<QString, int> m_feed_stops;
    QHash<QString, QString> m_profile_errors;
    QHash<QString, QJsonArray> m_profile_labels;
    QHash<QString, QJsonArray> m_records; // did -> repository records besides the feed's
    QHash<QString, QString> m_pinned;     // did -> the pinned post's address
    int m_answers = 0;
};
