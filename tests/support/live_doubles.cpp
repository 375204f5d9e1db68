/*
 * Plays the Mastodon and Bluesky servers that the live gateway asks, from statuses and feeds held
 * in memory. A request enters at receive(), which logs it, charges it to the request budget, picks
 * the fault for it and then either answers with that fault or lets serve() of the double route it
 * by its path. Switches such as next_repeats or ignore_cursor bend single answers to test how a
 * client copes. Answers that come later share ownership of the responder and check that the socket
 * is still connected before they write.
 */
#include "support/live_doubles.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// The deflated answer of the Bomb fault, made once, when the fault is set: a busy machine takes
// seconds to compress it, which must not come out of the time the service gives an upstream.
const QByteArray& deflate_bomb()
{
    // 256 MiB of spaces. qCompress() puts four bytes of length before the zlib stream, and mid(4)
    // drops them, because the HTTP encoding deflate is the bare zlib stream.
    static const QByteArray deflated = qCompress(QByteArray(256 * 1024 * 1024, ' '), 9).mid(4);
    return deflated;
}

} // namespace

void UpstreamDouble::set_fault(const UpstreamFault& fault)
{
    if (fault.kind == UpstreamFault::Bomb)
        deflate_bomb();
    m_fault = fault;
}

// Logging comes first, so requests refused by the budget also count for on_request. Such a request
// returns before the fault is chosen and does not use up one of its times.
void UpstreamDouble::receive(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket)
{
    m_requests << request.url().path() + QLatin1Char('?') + request.url().query();
    m_request_times << m_clock->now_ms();
    if (!within_budget(responder))
        return;
    // A copy, whose kind is set for this request alone; m_fault keeps its own kind and the count
    // that is left.
    UpstreamFault fault = m_fault;
    fault.kind = fault_for_this_request();
    answer_with_fault(fault, request, std::move(responder), socket);
}

// A fixed window that opens with the first request after the old one has ended. With a budget of 3
// and a window of 1000 ms, requests at 5000, 5100 and 5200 pass with 2, 1 and 0 left. One at 5300
// is refused with 700 ms to go, and one at 6000 opens a new window. A budget of 0 or less means no
// limit.
bool UpstreamDouble::within_budget(QHttpServerResponder& responder)
{
    // Cleared first, so the figures of an earlier request do not survive a refusal or a budget
    // that was switched off.
    m_budget_headers.clear();
    if (m_budget <= 0)
        return true;
    const qint64 now = m_clock->now_ms();
    // A negative start means that no window has been opened yet.
    if (m_window_start < 0 || now >= m_window_start + m_window_ms) {
        m_window_start = now;
        m_used = 0;
    }
    const qint64 reset = m_window_start + m_window_ms;
    if (m_used >= m_budget) {
        ++m_refused;
        rate_limited(responder, int(reset - now));
        return false;
    }
    ++m_used;
    m_budget_headers = budget_headers(m_budget, m_budget - m_used, reset);
    return true;
}

// on_request counts from 1, because receive() has already logged the current request; 0 stands for
// whichever comes. A positive times is used up one by one, 0 is spent, and a negative one lasts
// until the fault is replaced. With on_request 3 and times 2 the fault still strikes once, as just
// one request is the third.
UpstreamFault::Kind UpstreamDouble::fault_for_this_request()
{
    const bool hit = m_fault.kind != UpstreamFault::None && m_fault.times != 0 &&
                     (m_fault.on_request == 0 || m_fault.on_request == m_requests.size());
    if (!hit)
        return UpstreamFault::None;
    if (m_fault.times > 0)
        --m_fault.times;
    return m_fault.kind;
}

// Trickle, Endless and Slow take the responder over, because they write after this function has
// returned. The other kinds finish their answer here.
void UpstreamDouble::answer_with_fault(const UpstreamFault& fault, const QHttpServerRequest& request,
                                       QHttpServerResponder&& responder, QTcpSocket* socket)
{
    switch (fault.kind) {
    case UpstreamFault::None:
        serve(request.url(), responder);
        return;
    case UpstreamFault::Status:
        error(responder, fault.status);
        return;
    case UpstreamFault::BrokenJson:
        // The status is 200 and the text stops inside a string, so a client finds the trouble only
        // when it parses the body.
        answer(responder, 200, QByteArrayLiteral("[{\"id\": \"1\", \"content\": \"<p>cut o"));
        return;
    case UpstreamFault::RateLimited:
        rate_limited(responder, fault.reset_ms);
        return;
    case UpstreamFault::Huge:
        // Valid JSON, an empty array with 9 MiB of blanks in it, so a client can refuse it for its
        // size but not for its form.
        answer(responder, 200, '[' + QByteArray(9 * 1024 * 1024, ' ') + ']');
        return;
    case UpstreamFault::Redirect:
        answer(responder, 302, QByteArray(), {{"Location", fault.location.toUtf8()}});
        return;
    case UpstreamFault::Trickle:
        trickle(std::move(responder), socket);
        return;
    case UpstreamFault::Endless:
        endless(std::move(responder), socket);
        return;
    case UpstreamFault::Bomb:
        answer(responder, 200, deflate_bomb(), {{"Content-Encoding", "deflate"}});
        return;
    case UpstreamFault::Slow:
        serve_later(fault.delay_ms, request.url(), std::move(responder), socket);
        return;
    }
}

// Promises 1000000 bytes and sends one blank every 50 ms, 20 bytes a second, so the answer would
// take almost 14 hours. Bytes keep arriving, so a limit on idle time does not end it, while a
// limit on the whole request does.
void UpstreamDouble::trickle(QHttpServerResponder&& responder, QTcpSocket* socket)
{
    // A responder can be moved but not copied. The shared pointer lets the slot hold it after this
    // function has returned.
    auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
    later->writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    later->writeHeader("Content-Type", "application/json");
    later->writeHeader("Content-Length", "1000000");
    later->writeBody("[");
    // Turns null when the socket is deleted, so a late tick does not touch a dead object.
    QPointer<QTcpSocket> guard(socket);
    auto tick = std::make_shared<QTimer>();
    tick->setInterval(50);
    // The slot holds the timer too, which keeps it alive once the local pointer is gone. With
    // m_http as context, the connection ends when the server does.
    QObject::connect(tick.get(), &QTimer::timeout, &m_http, [later, guard, tick] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            later->writeBody(" ");
        else
            tick->stop();
    });
    tick->start();
}

// Sends a chunked body without the zero-sized chunk that would end it, so it runs until the client
// hangs up. The test can follow it through the number of bytes sent and the flag for the closed
// connection.
void UpstreamDouble::endless(QHttpServerResponder&& responder, QTcpSocket* socket)
{
    auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
    later->writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    later->writeHeader("Content-Type", "application/json");
    later->writeHeader("Transfer-Encoding", "chunked");
    later->writeBody("1\r\n[\r\n");
    // One chunk in HTTP framing: the size in hex, 40000 for 262144 bytes, then the blanks and a
    // line end. With the framing it is 262153 bytes long.
    const QByteArray chunk = QByteArray::number(256 * 1024, 16) + "\r\n" + QByteArray(256 * 1024, ' ') + "\r\n";
    QPointer<QTcpSocket> guard(socket);
    // Refills while less than 1 MiB waits in the socket, about four chunks from an empty buffer.
    // Without that bound the loop would not end for a slow reader, and memory would grow. The
    // count covers framing and means bytes handed over, not bytes the client has read.
    auto more = [later, guard, chunk, sent = m_endless_sent] {
        while (guard && guard->state() == QAbstractSocket::ConnectedState && guard->bytesToWrite() < 1024 * 1024) {
            later->writeBody(chunk);
            *sent += chunk.size();
        }
    };
    // Runs the refill again whenever the socket has passed some bytes on, so the client's reading
    // sets the pace.
    QObject::connect(socket, &QTcpSocket::bytesWritten, &m_http, more);
    QObject::connect(socket, &QTcpSocket::disconnected, &m_http, [closed = m_endless_closed] { *closed = true; });
    more();
}

// The URL is copied into the timer's function, since the request is gone when it fires. The answer
// is built then, not now, so it shows the data and switches as they are after the delay.
void UpstreamDouble::serve_later(int delay_ms, const QUrl& url, QHttpServerResponder&& responder, QTcpSocket* socket)
{
    auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(delay_ms, &m_http, [this, later, guard, url] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            serve(url, *later);
    });
}

void MastodonDouble::serve(const QUrl& url, QHttpServerResponder& responder)
{
    const QString path = url.path();
    const QUrlQuery query(url);
    if (path == QLatin1String("/.well-known/webfinger"))
        return webfinger(query, responder);
    // Placed after webfinger, so an account can still be discovered on a server that refuses the
    // API to anonymous callers.
    if (refuse_anonymous) {
        send(responder, 401, json({{"error", "This method requires an authenticated user"}}));
        return;
    }
    if (path == QLatin1String("/api/v1/accounts/lookup"))
        return lookup(query, responder);
    static const QRegularExpression history_path(QStringLiteral("^/api/v1/statuses/([^/]+)/history$"));
    if (const QRegularExpressionMatch edits = history_path.match(path); edits.hasMatch())
        return history(edits.captured(1), responder);
    // With no_batch_call the path falls through to statuses(), which does not know it and answers
    // 404, like a server without this call.
    if (path == QLatin1String("/api/v1/statuses") && !no_batch_call)
        return some_statuses(query, responder);
    static const QRegularExpression status_path(QStringLiteral("^/api/v1/statuses/([0-9]+)$"));
    if (const QRegularExpressionMatch one = status_path.match(path); one.hasMatch())
        return one_status(one.captured(1), responder);
    statuses(path, query, responder);
}

// The accounts come before others, so an id found in both gives the account's status. Posts nested
// inside a boost are not searched.
std::optional<QJsonObject> MastodonDouble::status_by_id(const QString& id) const
{
    for (const Account& account : m_accounts) {
        for (const QJsonValue& value : account.statuses)
            if (value.toObject().value("id").toString() == id)
                return value.toObject();
    }
    if (others.contains(id))
        return others.value(id);
    return std::nullopt;
}

// Ids that are not found are left out without an error, so a client has to match the answer by id
// and not by position. The rest keep the order asked for, and 21 ids are refused with 422.
void MastodonDouble::some_statuses(const QUrlQuery& query, QHttpServerResponder& responder)
{
    const QStringList ids = query.allQueryItemValues(QStringLiteral("id[]"), QUrl::FullyDecoded);
    if (ids.size() > 20) {
        send(responder, 422, json({{"error", "Validation failed"}}));
        return;
    }
    QJsonArray found;
    for (const QString& id : ids) {
        if (const std::optional<QJsonObject> status = status_by_id(id))
            found.append(*status);
    }
    send(responder, 200, QJsonDocument(found).toJson(QJsonDocument::Compact));
}

void MastodonDouble::one_status(const QString& id, QHttpServerResponder& responder)
{
    const std::optional<QJsonObject> status = status_by_id(id);
    if (!status) {
        error(responder, 404);
        return;
    }
    send(responder, 200, json(*status));
}

void MastodonDouble::history(const QString& id, QHttpServerResponder& responder)
{
    if (!histories.contains(id)) {
        error(responder, 404);
        return;
    }
    send(responder, 200, QJsonDocument(histories.value(id)).toJson(QJsonDocument::Compact));
}

void MastodonDouble::webfinger(const QUrlQuery& query, QHttpServerResponder& responder)
{
    // resource=acct:user@domain
    const QString resource = query.queryItemValue(QStringLiteral("resource"), QUrl::FullyDecoded);
    const QString user = resource.mid(5).section('@', 0, 0).toLower();
    if (!resource.startsWith(QLatin1String("acct:")) || !m_accounts.contains(user)) {
        send(responder, 404, QByteArray());
        return;
    }
    // With api_base set, the actor lies on another host than the one that answered, as for a
    // domain that delegates its accounts.
    const QString actor = (api_base.isEmpty() ? base_url() : api_base) + "/users/" + m_accounts[user].username;
    send(
        responder, 200,
        json({{"subject", resource},
              {"aliases", QJsonArray{actor}},
              {"links",
               QJsonArray{QJsonObject{
                              {"rel", "http://webfinger.net/rel/profile-page"}, {"type", "text/html"}, {"href", actor}},
                          QJsonObject{{"rel", "self"}, {"type", "application/activity+json"}, {"href", actor}}}}}));
}

void MastodonDouble::lookup(const QUrlQuery& query, QHttpServerResponder& responder)
{
    const QString acct = query.queryItemValue(QStringLiteral("acct"), QUrl::FullyDecoded).section('@', 0, 0);
    if (!m_accounts.contains(acct.toLower())) {
        error(responder, 404);
        return;
    }
    const Account& a = m_accounts[acct.toLower()];
    // Checked once the account is known, so a name that does not exist stays a 404 whatever the
    // other accounts are set to.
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
}

// The last route of serve(), so a path that matches nothing ends here as well and gets 404.
// Accounts are found by id, not by name.
void MastodonDouble::statuses(const QString& path, const QUrlQuery& query, QHttpServerResponder& responder)
{
    static const QRegularExpression statuses_path(QStringLiteral("^/api/v1/accounts/([^/]+)/statuses$"));
    const QRegularExpressionMatch m = statuses_path.match(path);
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
    // Out of range limits are bent, not refused: 80 becomes 40, and text that is no number reads
    // as 0 and becomes 1.
    limit = std::clamp(limit, 1, 40);
    // Pinned statuses come in one answer, without regard to limit or max_id and without a Link
    // header.
    if (query.queryItemValue(QStringLiteral("pinned")) == QLatin1String("true")) {
        QJsonArray pinned;
        for (const QJsonValue& value : account->statuses)
            if (m_pinned.contains(value.toObject().value("id").toString()))
                pinned.append(value);
        send(responder, 200, QJsonDocument(pinned).toJson(QJsonDocument::Compact));
        return;
    }
    const QString max_id = query.queryItemValue(QStringLiteral("max_id"));
    const bool no_boosts = query.queryItemValue(QStringLiteral("exclude_reblogs")) == QLatin1String("true");
    QJsonArray page;
    // The account's statuses are newest first: the first one under max_id is found by halving.
    const QJsonArray& all = account->statuses;
    // With ids 50, 40, 30, 20 and max_id 30, the first middle is 30, which is not below itself, so
    // low becomes 3. Then 20 is below it and high becomes 3, and the page starts at 20. The status
    // max_id itself is left out. Without a max_id, or with ignore_max_id, low stays 0 and the
    // first page is served.
    qsizetype low = 0;
    qsizetype high = all.size();
    while (!max_id.isEmpty() && !ignore_max_id && low < high) {
        const qsizetype mid = (low + high) / 2;
        if (mastodon_id_less(all.at(mid).toObject().value("id").toString(), max_id))
            high = mid;
        else
            low = mid + 1;
    }
    // Index in the whole list of the last status put on the page. With boosts left out it runs
    // ahead of the page's size, so the next link cannot be worked out from the size.
    qsizetype oldest = -1;
    for (qsizetype i = low; i < all.size(); ++i) {
        const QJsonObject status = all.at(i).toObject();
        // A suspended account leaves the loop at once and gives an empty list with status 200, not
        // an error.
        if (account->suspended || page.size() >= limit)
            break;
        if (no_boosts && status.value("reblog").isObject())
            continue;
        page.append(status);
        oldest = i;
    }
    Headers headers;
    // page_links() needs at least one status for its prev link, so an empty page goes out without
    // the header.
    if (!page.isEmpty())
        headers << qMakePair(QByteArrayLiteral("Link"), page_links(path, limit, max_id, all, oldest, page));
    send(responder, 200, QJsonDocument(page).toJson(QJsonDocument::Compact), headers);
}

// A next link is given for a full page even if nothing follows, so a client may have to fetch one
// empty page to see the end. A page shorter than limit has the prev link alone.
QByteArray MastodonDouble::page_links(const QString& path, int limit, const QString& max_id, const QJsonArray& all,
                                      qsizetype oldest, const QJsonArray& page) const
{
    const QString self = base_url() + path + QStringLiteral("?limit=%1").arg(limit);
    QString link;
    // The id of the oldest status served, as the next page starts below it. With next_skips 2 and
    // oldest 19 the link names index 21, so 20 and 21 are passed over; min() keeps the index
    // inside the list. With next_repeats the link carries the max_id just used, which leads back
    // to the same page.
    const QString next_id =
        next_repeats ? (max_id.isEmpty() ? QStringLiteral("99999999999") : max_id)
                     : all.at(std::min(oldest + next_skips, all.size() - 1)).toObject().value("id").toString();
    if (page.size() == limit)
        link = QStringLiteral("<%1&max_id=%2>; rel=\"next\", ").arg(self, next_id);
    link += QStringLiteral("<%1&min_id=%2>; rel=\"prev\"").arg(self, page.first().toObject().value("id").toString());
    return link.toUtf8();
}

// A set error_text replaces the message for whatever status is sent. Otherwise 404 and 410 have
// their own words, and other codes share one.
void MastodonDouble::error(QHttpServerResponder& responder, int status)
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

void MastodonDouble::rate_limited(QHttpServerResponder& responder, int reset_ms)
{
    // The reset is a moment on the double's own clock, so a test that moves this clock sees times
    // that fit it.
    const QDateTime reset = QDateTime::fromMSecsSinceEpoch(clock()->now_ms() + reset_ms, Qt::UTC);
    answer(
        responder, 429, json({{"error", "Too many requests"}}),
        Headers{{"X-RateLimit-Limit", "300"}, {"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", iso_micro(reset)}} +
            extra_429_headers);
}

Headers MastodonDouble::budget_headers(int limit, int remaining, qint64 reset_ms) const
{
    return {{"X-RateLimit-Limit", QByteArray::number(limit)},
            {"X-RateLimit-Remaining", QByteArray::number(remaining)},
            {"X-RateLimit-Reset", iso_micro(QDateTime::fromMSecsSinceEpoch(reset_ms, Qt::UTC))}};
}

QByteArray MastodonDouble::iso_micro(const QDateTime& time)
{
    // Adds three fixed digits to the milliseconds to reach microseconds: .123 becomes .123456Z.
    // The Z is plain text, so the time passed in must already be UTC, as it is in both callers.
    return (time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("456Z")).toLatin1();
}

// The calls for identity, records, posts and blobs return first. What is left must be the profile
// or the author feed, which share the lookup of the actor below; another path gets 404.
void BlueskyDouble::serve(const QUrl& url, QHttpServerResponder& responder)
{
    const QString path = url.path();
    const QUrlQuery query(url);
    if (path == QLatin1String("/xrpc/com.atproto.identity.resolveHandle"))
        return resolve_handle(query, responder);
    if (path.startsWith(QLatin1String("/did:plc:")))
        return did_document(path.mid(1), responder);
    if (path == QLatin1String("/xrpc/com.atproto.repo.listRecords"))
        return list_records(query, responder);
    if (path == QLatin1String("/xrpc/app.bsky.feed.getPosts"))
        return get_posts(query, responder);
    if (path == QLatin1String("/xrpc/com.atproto.sync.getBlob"))
        return get_blob(query, responder);
    const bool profile = path == QLatin1String("/xrpc/app.bsky.actor.getProfile");
    if (path != QLatin1String("/xrpc/app.bsky.feed.getAuthorFeed") && !profile) {
        send(responder, 404, json({{"error", "MethodNotImplemented"}, {"message", "Method Not Implemented"}}));
        return;
    }
    QString actor = query.queryItemValue(QStringLiteral("actor"), QUrl::FullyDecoded);
    // Turns a handle into its DID. The second argument is the fallback, so an actor given as a DID
    // passes unchanged.
    actor = m_dids.value(actor, actor);
    if (!m_feeds.contains(actor)) {
        send(responder, 400, json({{"error", "InvalidRequest"}, {"message", "Profile not found"}}));
        return;
    }
    if (profile)
        return send_profile(actor, responder);
    author_feed(actor, query, responder);
}

void BlueskyDouble::resolve_handle(const QUrlQuery& query, QHttpServerResponder& responder)
{
    const QString handle = query.queryItemValue(QStringLiteral("handle"), QUrl::FullyDecoded);
    if (!m_dids.contains(handle)) {
        send(responder, 400, json({{"error", "InvalidRequest"}, {"message", "Unable to resolve handle"}}));
        return;
    }
    send(responder, 200, json({{"did", m_dids.value(handle)}}));
}

void BlueskyDouble::get_blob(const QUrlQuery& query, QHttpServerResponder& responder)
{
    // Blobs are stored under the DID and the CID joined by a slash, so one CID can exist for one
    // account and be missing for another.
    const QString key = query.queryItemValue(QStringLiteral("did"), QUrl::FullyDecoded) + QLatin1Char('/') +
                        query.queryItemValue(QStringLiteral("cid"), QUrl::FullyDecoded);
    if (!blobs.contains(key)) {
        send(responder, 400, json({{"error", "BlobNotFound"}, {"message", "Blob not found"}}));
        return;
    }
    answer(responder, 200, blobs.value(key), {}, QByteArrayLiteral("application/octet-stream"));
}

void BlueskyDouble::did_document(const QString& did, QHttpServerResponder& responder)
{
    if (!m_feeds.contains(did)) {
        send(responder, 404, json({{"message", "DID not registered: " + did}}));
        return;
    }
    send(responder, 200,
         json({{"@context", QJsonArray{"https://www.w3.org/ns/did/v1"}},
               {"id", did},
               {"alsoKnownAs", QJsonArray{"at://" + m_dids.key(did)}},
               {"service", QJsonArray{QJsonObject{{"id", "#atproto_pds"},
                                                  {"type", "AtprotoPersonalDataServer"},
                                                  {"serviceEndpoint", pds_base.isEmpty() ? base_url() : pds_base}}}}}));
}

void BlueskyDouble::author_feed(const QString& actor, const QUrlQuery& query, QHttpServerResponder& responder)
{
    const int limit =
        query.hasQueryItem(QStringLiteral("limit")) ? query.queryItemValue(QStringLiteral("limit")).toInt() : 50;
    // Refused and not bent into range as in the Mastodon double. A limit that is no number reads
    // as 0 and is refused too.
    if (limit < 1 || limit > 100) {
        send(responder, 400, json({{"error", "InvalidRequest"}, {"message", "limit must be <= 100"}}));
        return;
    }
    if (m_profile_errors.contains(actor)) {
        send(responder, 400, json({{"error", "InvalidRequest"}, {"message", "Profile not found"}}));
        return;
    }
    const QJsonArray feed = m_feeds.value(actor);
    // m_feed_stops can end the feed early, so the author feed shows fewer posts than repository()
    // lists for the same account.
    const qsizetype end = std::min<qsizetype>(feed.size(), m_feed_stops.value(actor, int(feed.size())));
    const QString asked = query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
    // A cursor looks like c5:40, and the part after the colon is the place in the feed, here 40.
    // With ignore_cursor each request starts again at 0.
    const int offset = asked.isEmpty() || ignore_cursor ? 0 : asked.section(':', 1, 1).toInt();
    int length = limit;
    // The lengths are used in turn: 3, 0 gives pages of 3, none, 3 and so on. The serial number
    // m_answers moves on here, which keeps cursors apart after an empty page, when the offset
    // stays the same.
    if (!answer_lengths.isEmpty())
        length = std::min(limit, answer_lengths.at(m_answers++ % answer_lengths.size()));
    QJsonArray page;
    for (qsizetype i = offset; i < end && page.size() < length; ++i)
        page.append(feed.at(i));
    // Taken before the pinned post is moved, since that changes the size of the page but not the
    // place in the feed. With 50 posts read and a pin added in front, the page has 51 entries and
    // next is still 50.
    const int next = offset + int(page.size());
    // As the AppView does: asked with includePins, the first page names the profile's pinned post
    // first, and takes it out of its place there (only there).
    const QString pinned = m_pinned.value(actor);
    const auto is_pinned = [&pinned](const QJsonValue& entry) {
        return entry.toObject().value("post").toObject().value("uri").toString() == pinned;
    };
    // The pin must be a post of the actor's own, and an empty pin fails this test as well.
    if (asked.isEmpty() && query.queryItemValue(QStringLiteral("includePins")) == QLatin1String("true") &&
        pinned.startsWith("at://" + actor + "/")) {
        // Searches the whole feed, so a pinned post far below the first page is found too. Entries
        // with a reason, reposts for example, are passed over as the source of the pin.
        for (const QJsonValue& entry : feed) {
            if (!is_pinned(entry) || entry.toObject().contains("reason"))
                continue;
            // Goes backwards because removeAt() shifts the entries behind it. A repost of the
            // pinned post on this page has the same URI and is removed as well.
            for (qsizetype i = page.size() - 1; i >= 0; --i) {
                if (is_pinned(page.at(i)))
                    page.removeAt(i);
            }
            QJsonObject first = entry.toObject();
            first.insert("reason", QJsonObject{{"$type", "app.bsky.feed.defs#reasonPin"}});
            page.prepend(first);
            break;
        }
    }
    // The cursor is left out at the end of the feed, which tells a client to stop. With
    // repeat_cursor_at_end the last answer returns the cursor it was asked with, so a client that
    // trusts cursors alone would loop.
    QJsonObject body{{"feed", page}};
    // Opaque to the client: a serial number makes every cursor new, also after an empty page.
    if (next < end)
        body.insert("cursor", QStringLiteral("c%1:%2").arg(m_answers).arg(next));
    else if (repeat_cursor_at_end && !asked.isEmpty())
        body.insert("cursor", asked);
    send(responder, 200, json(body));
}

void BlueskyDouble::error(QHttpServerResponder& responder, int status)
{
    send(responder, status, json({{"error", "InternalServerError"}, {"message", "Internal Server Error"}}));
}

void BlueskyDouble::rate_limited(QHttpServerResponder& responder, int reset_ms)
{
    // Whole seconds, rounded up: 10000 ms and 1500 ms to wait give 12, not 11. Rounded down, the
    // header would name a moment at which the limit still holds.
    const qint64 reset = (clock()->now_ms() + reset_ms + 999) / 1000;
    answer(responder, 429, json({{"error", "RateLimitExceeded"}, {"message", "Rate Limit Exceeded"}}),
           Headers{{"RateLimit-Limit", "3000"},
                   {"RateLimit-Remaining", "0"},
                   {"RateLimit-Reset", QByteArray::number(reset)},
                   {"RateLimit-Policy", "3000;w=300"}} +
               extra_429_headers);
}

Headers BlueskyDouble::budget_headers(int limit, int remaining, qint64 reset_ms) const
{
    return {{"RateLimit-Limit", QByteArray::number(limit)},
            {"RateLimit-Remaining", QByteArray::number(remaining)},
            {"RateLimit-Reset", QByteArray::number((reset_ms + 999) / 1000)},
            {"RateLimit-Policy", QByteArray::number(limit) + ";w=300"}};
}

// Rebuilds an account's repository from its feed, so one set of test data serves both calls. Own
// posts become post records, and own reposts become repost records that point at the post; records
// given in m_records are added. Other people's posts in the feed are left out.
QList<QJsonObject> BlueskyDouble::repository(const QString& did, const QString& collection) const
{
    QList<QJsonObject> out;
    for (const QJsonValue& value : m_feeds.value(did)) {
        const QJsonObject entry = value.toObject();
        const QJsonObject post = entry.value("post").toObject();
        const QJsonObject reason = entry.value("reason").toObject();
        // A post by the account counts only without a reason, so a repost or pin of it does not
        // list it a second time.
        if (collection == QLatin1String("app.bsky.feed.post") && entry.value("reason").isUndefined() &&
            post.value("author").toObject().value("did").toString() == did)
            out << QJsonObject{{"uri", post.value("uri")}, {"cid", post.value("cid")}, {"value", post.value("record")}};
        if (collection == QLatin1String("app.bsky.feed.repost") &&
            reason.value("uri").toString().startsWith("at://" + did + "/app.bsky.feed.repost/"))
            out << QJsonObject{
                {"uri", reason.value("uri")},
                {"cid", reason.value("cid")},
                {"value", QJsonObject{{"$type", "app.bsky.feed.repost"},
                                      {"subject", QJsonObject{{"uri", post.value("uri")}, {"cid", post.value("cid")}}},
                                      {"createdAt", reason.value("indexedAt")}}}};
    }
    for (const QJsonValue& value : m_records.value(did)) {
        const QJsonObject record = value.toObject();
        if (record.value("uri").toString().section('/', 3, 3) == collection)
            out << record;
    }
    // Newest first by the record key, the last part of the URI, compared as text. list_records()
    // relies on this falling order for its cursor.
    std::stable_sort(out.begin(), out.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value("uri").toString().section('/', -1) > b.value("uri").toString().section('/', -1);
    });
    return out;
}

// An account in m_profile_errors gets its own error code here, while author_feed() answers for it
// with a plain InvalidRequest.
void BlueskyDouble::send_profile(const QString& did, QHttpServerResponder& responder)
{
    if (m_profile_errors.contains(did)) {
        send(responder, 400, json({{"error", m_profile_errors.value(did)}, {"message", "Account is unavailable"}}));
        return;
    }
    // Labels come from the first post in the feed that the account wrote itself, as a repost
    // carries the labels of another author. An entry in m_profile_labels replaces them, even when
    // it is an empty list.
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
               {"labels", labels},
               {"pinnedPost", m_pinned.value(did).isEmpty()
                                  ? QJsonValue()
                                  : QJsonValue(QJsonObject{{"uri", m_pinned.value(did)}, {"cid", "bafypin"}})}}));
}

void BlueskyDouble::get_posts(const QUrlQuery& query, QHttpServerResponder& responder)
{
    const QStringList uris = query.allQueryItemValues(QStringLiteral("uris"), QUrl::FullyDecoded);
    if (uris.size() > 25) {
        send(responder, 400,
             json({{"error", "InvalidRequest"}, {"message", "uris must not have more than 25 elements"}}));
        return;
    }
    // Starts from others and then adds the posts of the feeds, so for a URI in both the feed's
    // post is served. URIs that are not found are left out of the answer, as for a deleted post.
    QHash<QString, QJsonObject> posts = others;
    for (const QJsonArray& feed : std::as_const(m_feeds)) {
        for (const QJsonValue& value : feed) {
            const QJsonObject post = value.toObject().value("post").toObject();
            posts.insert(post.value("uri").toString(), post);
        }
    }
    QJsonArray found;
    for (const QString& uri : uris) {
        if (posts.contains(uri))
            found.append(posts.value(uri));
    }
    send(responder, 200, json({{"posts", found}}));
}

// Pages by record key. With keys 9, 7, 5 and a limit of 2, the first page is 9, 7 with cursor 7,
// the second is 5 with cursor 5, and the third is empty and has no cursor. The end thus shows only
// by an empty page.
void BlueskyDouble::list_records(const QUrlQuery& query, QHttpServerResponder& responder)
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
        // The cursor is the last key already sent, so that key and the newer ones are skipped.
        if (!cursor.isEmpty() && key >= cursor)
            continue;
        // A missing limit reads as 0 and becomes 1, and larger ones stop at 100.
        if (records.size() >= std::clamp(limit, 1, 100))
            break;
        records.append(record);
        last = key;
    }
    QJsonObject body{{"records", records}};
    // With records_ignore_cursor the same records come again, yet a serial number behind the key
    // makes the cursor new. A client that only compares cursors does not notice that it stands
    // still.
    if (!records.isEmpty())
        body.insert("cursor", records_ignore_cursor ? last + QString::number(++m_answers) : last);
    send(responder, 200, json(body));
}
