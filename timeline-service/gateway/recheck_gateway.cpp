/*
 * Checks an account's posts again on request: the JSON body is parsed, the account's session is
 * found or made, and its source names upstream calls until it is done. pump() decides each next
 * step: answer, call, wait on a timer or give up. The callbacks of lookup, reply and timer come
 * back to pump(), or to finish() on failure. A session has one request and one upstream call at a
 * time. It outlives the request, source included, until it has been idle too long. Host times and
 * the call counter sit behind m_pace and belong to the owner, which gives the walks the same
 * budgets.
 */
#include "timeline-service/gateway/recheck_gateway.h"

#include "timeline-service/bluesky/bluesky_recheck.h"
#include "timeline-service/feed/rss_page.h"
#include "timeline-service/feed/service_log.h"
#include "timeline-service/gateway/upstream_request.h"
#include "timeline-service/live/address_policy.h"
#include "timeline-service/live/rate_limit.h"
#include "timeline-service/mastodon/mastodon_recheck.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>

namespace {

// Bounds one upstream answer: a body of exactly 8388608 bytes is taken, one byte more cuts the
// call.
constexpr qint64 answer_limit = 8 * 1024 * 1024;
constexpr qint64 request_body_limit = 1024 * 1024;
// A request waits this long at most for its host's budget; past it, the tool is told when to ask again.
constexpr qint64 request_wait_ms = 60 * 1000;

const QByteArray json_type = QByteArrayLiteral("application/json; charset=utf-8");

void answer_text(PageSink& sink, int status, const QString& reason, const PageSink::Headers& headers = {})
{
    sink.answer(status, QByteArrayLiteral("text/plain; charset=utf-8"), reason.toUtf8() + '\n', headers);
}

QJsonObject item_json(const LiveItem& item)
{
    QJsonObject object{{QStringLiteral("guid"), item.guid},
                       {QStringLiteral("date"), rfc822(item.time)},
                       {QStringLiteral("text"), item.text},
                       {QStringLiteral("link"), item.link}};
    // The key is left out, not sent empty, when the item names no author.
    if (!item.author.isEmpty())
        object.insert(QStringLiteral("author"), item.author);
    return object;
}

QString state_word(RecheckedPost::State state)
{
    switch (state) {
    case RecheckedPost::Present:
        return QStringLiteral("present");
    case RecheckedPost::Gone:
        return QStringLiteral("gone");
    // Leaves the switch for the last return, which also covers a value outside the enum.
    case RecheckedPost::Unchecked:
        break;
    }
    return QStringLiteral("unchecked");
}

} // namespace

// Stops at the first thing wrong and says what it was. Absent keys are no error: they give no
// posts, no wanted parents and no pins.
Read<RecheckRequest> read_recheck_request(const QByteArray& body)
{
    // The size is checked before parsing, so an oversized body costs no JSON work.
    if (body.size() > request_body_limit)
        return ReadError{QStringLiteral("the request is larger than %1 bytes").arg(request_body_limit)};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Valid JSON can still be the wrong kind: `[1]` parses without error but is no object, and is
    // reported as "another value".
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return ReadError{
            QStringLiteral("the request is not a JSON object (%1)")
                .arg(error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("another value"))};
    const QJsonObject object = doc.object();
    RecheckRequest request;
    // toArray() gives an empty array when "posts" is missing or not an array, so such a request
    // passes with nothing to check. Order and duplicates are kept as sent.
    for (const QJsonValue& value : object.value(QLatin1String("posts")).toArray()) {
        if (!value.isString() || value.toString().isEmpty())
            return ReadError{QStringLiteral("\"posts\" holds something other than a post's identifier")};
        request.posts << value.toString();
    }
    if (request.posts.size() > recheck_max_posts)
        return ReadError{QStringLiteral("a request names %1 posts at most").arg(recheck_max_posts)};
    for (const QJsonValue& value : object.value(QLatin1String("want_parent")).toArray())
        request.want_parent.insert(value.toString());
    request.pins = object.value(QLatin1String("pins")).toBool();
    return request;
}

QByteArray recheck_answer(const RecheckSource& source, bool pins, qint64 now_ms)
{
    QJsonArray posts;
    for (const RecheckedPost& post : source.results()) {
        QJsonObject object{{QStringLiteral("guid"), post.guid}, {QStringLiteral("state"), state_word(post.state)}};
        if (post.state == RecheckedPost::Present) {
            const QJsonObject item = item_json(post.item);
            // Copies the item's fields flat into the post's own object, beside guid and state.
            for (auto it = item.begin(); it != item.end(); ++it)
                object.insert(it.key(), it.value());
            // The loop above has overwritten guid with the item's own, which may differ. Setting
            // it again afterwards keeps the entry under the identifier of the result, so this line
            // must stay below the loop.
            object.insert(QStringLiteral("guid"), post.guid);
            object.insert(QStringLiteral("version"), post.version);
            object.insert(QStringLiteral("edited_at"), post.edited_at);
        }
        // A parent appears only when it was found or is gone. When it is unchecked the key is
        // absent, so a reader can tell "not known" from "gone".
        if (post.parent_state == RecheckedPost::Present) {
            QJsonObject parent = item_json(post.parent);
            parent.insert(QStringLiteral("state"), QStringLiteral("present"));
            object.insert(QStringLiteral("parent"), parent);
        } else if (post.parent_state == RecheckedPost::Gone) {
            object.insert(QStringLiteral("parent"), QJsonObject{{QStringLiteral("state"), QStringLiteral("gone")}});
        }
        posts.append(object);
    }
    QJsonObject answer{{QStringLiteral("account"), source.account()},
                       {QStringLiteral("checked_at"),
                        QDateTime::fromMSecsSinceEpoch(now_ms, QTimeZone::utc()).toString(Qt::ISODateWithMs)},
                       {QStringLiteral("posts"), posts}};
    if (pins)
        answer.insert(QStringLiteral("pinned"), QJsonArray::fromStringList(source.pinned()));
    return QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
}

// What is kept for one account between and during requests. A sink means a request is being
// answered; `reply`, `resolving` and `waking` tell which callback is still to come.
struct RecheckGateway::Session
{
    QString user;
    std::unique_ptr<RecheckSource> source;
    std::shared_ptr<PageSink> sink; // of the request being answered; none between requests
    bool pins = false;
    qint64 started = 0;
    qint64 last_used = 0;
    // Becomes null by itself when Qt deletes the reply, so it cannot dangle.
    QPointer<QNetworkReply> reply;
    bool resolving = false;
    bool waking = false;

    ~Session()
    {
        // abort() emits finished(), but the handler's weak pointer no longer locks here, so take()
        // is not run on a session being destroyed.
        if (reply)
            reply->abort();
    }
};

RecheckGateway::RecheckGateway(const LiveSettings& settings, UpstreamPace pace, QObject* parent)
    : QObject(parent), m_settings(settings), m_pace(pace)
{}

RecheckGateway::~RecheckGateway()
{
    // Done in the body, while this object and the owner's network manager still exist, because
    // destroying a session aborts its reply.
    m_sessions.clear();
}

// Runs at the start of each recheck instead of on a timer. A session with a sink stays, however
// long ago it was last used.
void RecheckGateway::drop_idle()
{
    const qint64 at = now();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (!it.value()->sink && at - it.value()->last_used > m_settings.walk_idle_ms)
            it = m_sessions.erase(it);
        else
            ++it;
    }
}

void RecheckGateway::recheck(const QString& user, bool mastodon, const QByteArray& body, std::shared_ptr<PageSink> sink)
{
    drop_idle();
    const Read<RecheckRequest> request = read_recheck_request(body);
    if (!request.ok()) {
        const QString reason = QStringLiteral("A recheck of %1 cannot be read: %2.").arg(user, request.error());
        service_error_line(reason);
        answer_text(*sink, 400, reason);
        return;
    }
    const QString key = (mastodon ? QStringLiteral("mastodon:") : QStringLiteral("bluesky:")) + user.toLower();
    // The operator inserts a null pointer for a new key, filled in just below. The reference
    // points into the hash, so drop_idle(), which erases entries, has to come before it.
    std::shared_ptr<Session>& session = m_sessions[key];
    if (!session) {
        session = std::make_shared<Session>();
        session->user = user;
        if (mastodon)
            session->source = std::make_unique<MastodonRecheck>(user, m_settings);
        else
            session->source = std::make_unique<BlueskyRecheck>(user, m_settings);
    }
    // Only a peer that is still there blocks a new request. If it has hung up, the new request
    // takes the session over.
    if (session->sink && session->sink->open()) {
        answer_text(*sink, 409,
                    QStringLiteral("A recheck of %1 is going on already; ask again when it has ended.").arg(user));
        return;
    }
    // abort() emits finished() before it returns, so the old call ends in take() while the old
    // sink is still set. After the next line, its failure would go to the new request.
    if (session->reply)
        session->reply->abort();
    session->sink = std::move(sink);
    session->pins = request.value().pins;
    session->started = now();
    session->last_used = session->started;
    session->source->start(request.value());
    pump(session);
}

void RecheckGateway::pump(const std::shared_ptr<Session>& session)
{
    // Makes it harmless to call pump() at any time: without a request, or with a lookup or call
    // under way, it does nothing.
    if (!session->sink || session->reply || session->resolving)
        return;
    // The peer hung up, so no further upstream calls are spent on its request.
    if (!session->sink->open()) {
        session->sink.reset();
        return;
    }
    RecheckSource& source = *session->source;
    if (source.done()) {
        session->sink->answer(200, json_type, recheck_answer(source, session->pins, now()));
        session->sink.reset();
        session->last_used = now();
        return;
    }
    const QString host = source.host();
    const qint64 at = now();
    // A host not yet in a table reads as 0, which is in the past, so its first call goes out at
    // once.
    const qint64 ready = std::max(m_pace.free_at->value(host), m_pace.limited_until->value(host));
    if (ready <= at) {
        call(session);
        return;
    }
    // Counts from the start of the request, not from now: 50 s in, a host free in 15 s makes 65 s
    // and is refused. Retry-After is rounded up to whole seconds, so 1500 ms becomes 2.
    if (ready - session->started > request_wait_ms) {
        finish(session, 503,
               QStringLiteral("%1 limits how often it may be asked (rate limit); check the posts of %2 again in "
                              "about %3 s.")
                   .arg(host, session->user, QString::number((ready - at + 999) / 1000)),
               (ready - at + 999) / 1000);
        return;
    }
    // One timer is enough, since pump() works out the waiting time afresh when it fires.
    if (session->waking)
        return;
    session->waking = true;
    std::weak_ptr<Session> weak = session;
    m_settings.clock->after(ready - at, this, [this, weak] {
        if (auto s = weak.lock()) {
            s->waking = false;
            pump(s);
        }
    });
}

void RecheckGateway::call(const std::shared_ptr<Session>& session)
{
    RecheckSource& source = *session->source;
    const QUrl url = source.next_call();
    const QString host = host_of(url);
    // The host's time is booked before the lookup or the call, so nothing else sharing the table
    // takes the same slot meanwhile. The maximum keeps a later time that is already set.
    m_pace.free_at->insert(host,
                           std::max(m_pace.free_at->value(host), now() + std::max(0, source.next_call_pace_ms())));
    ++*m_pace.calls;
    if (!source.next_call_discovered()) {
        send(session, url, QHostAddress());
        return;
    }
    // An address a source learned from an answer is asked only where its name resolves to, once checked.
    session->resolving = true;
    // The session may be dropped while the lookup runs; a weak pointer lets the callback notice
    // and stop.
    std::weak_ptr<Session> weak = session;
    QHostInfo::lookupHost(url.host(), this, [this, weak, url](const QHostInfo& info) {
        auto s = weak.lock();
        if (!s)
            return;
        s->resolving = false;
        if (info.error() != QHostInfo::NoError) {
            finish(s, 502, QStringLiteral("Could not reach %1: %2.").arg(host_of(url), info.errorString()));
            return;
        }
        const Read<QHostAddress> address = address_to_connect(url.host(), info.addresses());
        if (!address.ok()) {
            finish(s, 502,
                   QStringLiteral("The posts of %1 would be checked at %2, which is not followed: %3.")
                       .arg(s->user, host_of(url), address.error()));
            return;
        }
        send(s, url, address.value());
    });
}

// Starts the request and gathers its body piece by piece. `body` and `cut` are shared pointers
// because the handlers outlive this method.
void RecheckGateway::send(const std::shared_ptr<Session>& session, const QUrl& url, const QHostAddress& address)
{
    const QNetworkRequest request = upstream_request(url, address, m_settings);
    QNetworkReply* reply = m_pace.network->get(request);
    session->reply = reply;
    // Limits what Qt holds unread, so the body has to be drained at each readyRead for more to
    // arrive.
    reply->setReadBufferSize(upstream_read_buffer_bytes);
    auto body = std::make_shared<QByteArray>();
    auto cut = std::make_shared<bool>(false);
    const auto read_some = [reply, body, cut] {
        // An aborted reply (the tool hung up, or the time-out) is closed: nothing is left to read.
        if (*cut || !reply->isOpen())
            return;
        *body += reply->read(answer_limit + 1 - body->size());
        // The read above asks for up to one byte beyond the limit, which is how an oversized body
        // is told from one that just fits.
        if (body->size() > answer_limit) {
            *cut = true;
            // `cut` is set first because abort() runs the finished handler at once, and that
            // handler passes the flag to take().
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, read_some);
    // Limits the whole call, not the pause between two pieces. With the reply as context, the
    // timer dies with it.
    QTimer::singleShot(std::max(0, m_settings.upstream_timeout_ms), reply, [reply, cut] {
        if (!reply->isFinished()) {
            *cut = true;
            reply->abort();
        }
    });
    std::weak_ptr<Session> weak = session;
    connect(reply, &QNetworkReply::finished, this, [this, weak, reply, body, cut, read_some] {
        // Picks up bytes that came with the end of the answer, before the body is handed on.
        read_some();
        // Deletion waits for the event loop, because the reply is still emitting this signal and
        // take() reads from it below.
        reply->deleteLater();
        if (auto s = weak.lock())
            take(s, reply, *body, *cut);
    });
}

void RecheckGateway::take(const std::shared_ptr<Session>& session, QNetworkReply* reply, const QByteArray& body,
                          bool cut)
{
    // Must be cleared first, or the pump() calls below would see a call still under way and
    // return.
    session->reply = nullptr;
    const QString host = host_of(reply->request().url());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer came, and an error with a 2xx status means the body broke off.
    // Qt also reports an error for a 404, but that is a whole answer and goes on to the source.
    if (cut || status == 0 || (status >= 200 && status <= 299 && reply->error() != QNetworkReply::NoError)) {
        finish(session, 502,
               QStringLiteral("%1 sent no whole answer (%2); the posts of %3 were not checked, try again later.")
                   .arg(host, cut ? QStringLiteral("too large or too slow") : reply->errorString().left(200),
                        session->user));
        return;
    }
    if (status >= 300 && status <= 399) {
        finish(session, 502,
               QStringLiteral("%1 redirected a recheck of %2, which follows no redirect.").arg(host, session->user));
        return;
    }
    LiveAnswer answer;
    answer.status = status;
    answer.headers = reply->rawHeaderPairs();
    answer.body = body;
    const qint64 at = now();
    // The source does not see a 429, so its call is still to be made. pump() then waits or gives
    // up: a wait of 90 s is over the limit and ends as a 503 with Retry-After 90.
    if (status == 429) {
        m_pace.limited_until->insert(host, at + rate_limit_wait_ms(answer, at));
        pump(session);
        return;
    }
    // Can only push the host's next time back: with 500 ms booked, a spacing of 2000 ms moves it
    // to 2000, and one of 200 ms changes nothing.
    const qint64 spacing = budget_spacing_ms(read_rate_budget(answer), at);
    if (spacing > 0)
        m_pace.free_at->insert(host, std::max(m_pace.free_at->value(host), at + spacing));
    const LiveSource::Step step = session->source->take(answer);
    if (step.kind == LiveSource::Step::Failed) {
        finish(session, step.status, step.reason);
        return;
    }
    pump(session);
}

// Ends the request but not the session, so a later recheck can use it again. The reason is logged
// even when the peer has gone and gets no answer.
void RecheckGateway::finish(const std::shared_ptr<Session>& session, int status, const QString& reason, qint64 retry_s)
{
    service_error_line(QStringLiteral("%1 recheck: %2").arg(session->user, reason));
    if (session->sink && session->sink->open()) {
        PageSink::Headers headers;
        if (retry_s > 0)
            headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(retry_s)});
        answer_text(*session->sink, status, reason, headers);
    }
    session->sink.reset();
    // Idle time counts from here, the end of the request, not from its start.
    session->last_used = now();
}
