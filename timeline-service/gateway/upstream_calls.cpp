#include "timeline-service/feed/read.h"
#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/gateway/upstream_request.h"
#include "timeline-service/gateway/walk.h"
#include "timeline-service/live/address_policy.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

// A walk's calls to its upstream, each bounded in size, in time (also for a server that trickles)
// and in redirects, and made only where the address checks allow.

namespace {

constexpr qint64 answer_limit = 8 * 1024 * 1024;

} // namespace

void LiveGateway::call_upstream(const std::shared_ptr<Walk>& walk)
{
    LiveSource& source = *walk->source;
    const QString host = source.host();
    m_host_free_at.insert(host, std::max(m_host_free_at.value(host), now() + std::max(0, source.next_call_pace_ms())));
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
    walk->call.resolving();
    std::weak_ptr<Walk> weak = walk;
    QHostInfo::lookupHost(call.url.host(), this, [this, weak, call](const QHostInfo& info) {
        auto w = weak.lock();
        if (!w)
            return;
        w->call.resolved();
        const QString host = host_of(call.url);
        if (info.error() != QHostInfo::NoError) {
            fail(w, 502, QStringLiteral("Could not reach %1: %2.").arg(host, info.errorString()), true);
            return;
        }
        const Read<QHostAddress> address = address_to_connect(call.url.host(), info.addresses());
        if (!address.ok()) {
            fail(w, 502,
                 QStringLiteral("The posts of %1 would be read at %2, which is not followed: %3.")
                     .arg(w->user, host, address.error()),
                 true);
            return;
        }
        send_call(w, call, address.value());
    });
}

void LiveGateway::send_call(const std::shared_ptr<Walk>& walk, const Call& call, const QHostAddress& address)
{
    QNetworkReply* reply = m_network->get(upstream_request(call.url, address, m_settings));
    walk->call.sent(reply);
    // Read as it comes, so that the network layer holds no more than this and an answer past the
    // bound is hung up on at once, however fast it comes and however busy this thread is.
    reply->setReadBufferSize(upstream_read_buffer_bytes);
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
        }
    });
    // The transfer timeout only notices silence; a server that trickles is cut off at the same bound.
    // The timer is the reply's own, so that it goes with the reply, and with it the answer's bytes it
    // holds: a timer of its own would keep them until it fires, an upstream answer for each call made
    // within the time-out.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, cut] {
        if (!reply->isFinished()) {
            cut->kind = UpstreamCut::TooSlow;
            reply->abort();
        }
    });
    deadline->start(std::max(0, m_settings.upstream_timeout_ms));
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
    const Read<QUrl> followed = address_to_follow(to);
    if (!followed.ok()) {
        fail(walk, 502,
             QStringLiteral("%1 redirected to %2, which is not followed: %3.").arg(from, host_of(to), followed.error()),
             true);
        return;
    }
    start_call(walk, {to, true, call.redirects + 1});
}

void LiveGateway::take_answer(const std::shared_ptr<Walk>& walk, QNetworkReply* reply, const Call& call,
                              const UpstreamCut& cut)
{
    walk->call.answered();
    const QString host = host_of(call.url);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (cut.kind == UpstreamCut::TooLarge) {
        fail(walk, 502,
             QStringLiteral("%1 sent an answer larger than %2 MiB; it was not read.")
                 .arg(host, QString::number(answer_limit / (1024 * 1024))),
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
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        fail(walk, 502,
             QStringLiteral("%1 sent a compressed answer (%2) though none was asked for; it was not read.")
                 .arg(host, QString::fromLatin1(encoding.left(40))),
             true);
        return;
    }
    const QByteArray location = reply->rawHeader("Location");
    if (status >= 300 && status <= 399 && !location.isEmpty()) {
        follow_redirect(walk, call, call.url.resolved(QUrl::fromEncoded(location)));
        return;
    }
    // Headers that said all is well, then a body that broke off: the reason is that, not what a part
    // of the body would look like.
    if (status >= 200 && status <= 299 && reply->error() != QNetworkReply::NoError) {
        fail(walk, 502,
             QStringLiteral("%1 sent an answer that could not be read whole (%2); try again later.")
                 .arg(host, reply->errorString().left(200)),
             true);
        return;
    }
    LiveAnswer answer;
    answer.status = status;
    answer.headers = reply->rawHeaderPairs();
    answer.body = cut.body;
    take_posts(walk, host, answer);
}
