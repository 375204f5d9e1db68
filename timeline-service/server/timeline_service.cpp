/*
 * Serves account feeds over HTTP and routes each request to the stored pages, the live gateway or
 * an error answer. Requests enter through the nested Server, which hands them to handle. There a
 * feed request passes the page_requested signal and then the fault drill before its account is
 * looked up. Loaded accounts live in m_pages; m_live exists only while live accounts are on, and
 * several methods read a null pointer as "off".
 */
#include "timeline-service/server/timeline_service.h"

#include "timeline-service/feed/service_log.h"
#include "timeline-service/server/responder_sink.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

const QByteArray rss_type = QByteArrayLiteral("application/rss+xml; charset=utf-8");
const QByteArray text_type = QByteArrayLiteral("text/plain; charset=utf-8");

} // namespace

// Forwards requests to the service that owns it. The using line makes makeResponder public, so
// that handle can build a responder from outside the class.
class TimelineService::Server : public QAbstractHttpServer
{
public:
    explicit Server(TimelineService& service) : m_service(service) {}
    using QAbstractHttpServer::makeResponder;

protected:
    // Returning true tells the base class that the request is taken, so handle itself has to
    // answer unknown paths.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        m_service.handle(request, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        makeResponder(request, socket).write(StatusCode::NotFound);
    }

private:
    TimelineService& m_service;
};

TimelineService::TimelineService(QObject* parent) : QObject(parent), m_server(std::make_unique<Server>(*this))
{}

TimelineService::~TimelineService() = default;

void TimelineService::add_account(const QString& user, QList<TimelinePost> posts)
{
    m_pages.add_account(user, std::move(posts));
}

QStringList TimelineService::accounts() const
{
    return m_pages.accounts();
}

Read<> TimelineService::load_data_folder(const QString& dir)
{
    // The leading :: picks the free function; without it the name would find this method again.
    const Read<AccountPosts> found = ::load_data_folder(dir);
    if (!found.ok())
        return found.failure();
    // Accounts are added only after the whole folder was read, so a failed folder adds none.
    for (auto it = found.value().begin(); it != found.value().end(); ++it)
        add_account(it.key(), it.value());
    return {};
}

quint16 TimelineService::listen(const QHostAddress& address, quint16 port)
{
    const quint16 bound = m_server->listen(address, port);
    // Address and port are stored only on success, because base_url builds on them. With port 0
    // asked for, bound is the port the system chose.
    if (bound != 0) {
        m_address = address;
        m_port = bound;
    }
    return bound;
}

QString TimelineService::base_url() const
{
    QHostAddress host = m_address;
    // An address that means "every interface" is no place to connect to, so the URL names the
    // loopback address instead.
    if (host.isNull() || host == QHostAddress::Any || host == QHostAddress::AnyIPv4 || host == QHostAddress::AnyIPv6)
        host = QHostAddress::LocalHost;
    QString name = host.toString();
    // The colons of an IPv6 address would run into the port, so ::1 is written as [::1].
    if (host.protocol() == QAbstractSocket::IPv6Protocol)
        name = QLatin1Char('[') + name + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(name, QString::number(m_port));
}

void TimelineService::set_fault(const FaultPlan& plan)
{
    m_faults.set(plan);
}

void TimelineService::set_page_size(int n)
{
    m_pages.set_page_size(n);
}

int TimelineService::page_size(const QString& user) const
{
    return m_pages.page_size(user);
}

void TimelineService::set_live(const LiveSettings& settings)
{
    // The old gateway is destroyed before a new one is made, so two never exist side by side.
    m_live.reset();
    if (settings.enabled)
        m_live = std::make_unique<LiveGateway>(settings);
}

int TimelineService::request_count() const
{
    return m_requests;
}

void TimelineService::handle(const QHttpServerRequest& request, QTcpSocket* socket)
{
    ++m_requests;
    QHttpServerResponder responder = Server::makeResponder(request, socket);

    // The route is matched on the encoded path and the name decoded afterwards, so an encoded
    // slash stays inside the name: a%2Fb.rss gives the user a/b.
    static const QRegularExpression route(QStringLiteral("^/statuses/user_timeline/([^/]+)\\.rss/?$"));
    const QRegularExpressionMatch match = route.match(request.url().path(QUrl::FullyEncoded));
    // The launcher and the archiver ask this before they use a service that answers already: a
    // server that does not name itself so is something else on the port.
    if (request.url().path() == QLatin1String("/") && request.method() == QHttpServerRequest::Method::Get) {
        responder.write(QByteArrayLiteral("twitts-timeline-service\n"), QByteArrayLiteral("text/plain"));
        return;
    }
    if (!match.hasMatch()) {
        if (!handle_recheck(request, socket, responder))
            responder.write(StatusCode::NotFound);
        return;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write(StatusCode::MethodNotAllowed);
        return;
    }
    const QString user = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    bool number = false;
    int page = request.query().queryItemValue(QStringLiteral("page")).toInt(&number);
    // A page that is missing, not a number, too large for int or below 1 is served as page 1.
    if (!number || page < 1)
        page = 1;

    // Code connected to the signal may run before emit returns and may close the connection, so
    // the socket is checked again before it is used.
    QPointer<QTcpSocket> guard(socket);
    emit page_requested(user, page);
    if (!guard || guard->state() != QAbstractSocket::ConnectedState)
        return;

    // Taken only now, so requests for the root path, rechecks and connections already closed do
    // not use up the fault's count.
    const FaultPlan fault = m_faults.take(page);
    const bool known = m_pages.contains(user);
    // The callback holds user, page and known by value, because a slow fault runs it after this
    // method has returned.
    const bool played =
        m_faults.play(fault, responder, socket, this, [this, user, page, known](QHttpServerResponder& later) {
            if (known)
                later.write(m_pages.page_body(user, page, false, base_url()), rss_type);
            else
                later.write(unknown_user_body(user), text_type, StatusCode::NotFound);
        });
    if (played)
        return;
    // A loaded account is served before the live sources are asked, so it wins over a live account
    // of the same name.
    if (known) {
        responder.write(m_pages.page_body(user, page, fault.kind == Fault::Markup, base_url()), rss_type);
        return;
    }
    if (m_live && LiveGateway::kind_of(user) != LiveGateway::Kind::None) {
        // The sink takes the responder with it; nothing may be written through the local one after
        // this.
        m_live->serve(user, page, std::make_shared<ResponderSink>(std::move(responder), socket));
        return;
    }
    service_error_line(QString::fromUtf8(unknown_user_body(user)));
    responder.write(unknown_user_body(user) + '\n', text_type, StatusCode::NotFound);
}

// POST /statuses/recheck/<user> with the posts to ask about (recheck_gateway.h): false when the
// request is not one.
bool TimelineService::handle_recheck(const QHttpServerRequest& request, QTcpSocket* socket,
                                     QHttpServerResponder& responder)
{
    static const QRegularExpression route(QStringLiteral("^/statuses/recheck/([^/]+)/?$"));
    const QRegularExpressionMatch match = route.match(request.url().path(QUrl::FullyEncoded));
    if (!match.hasMatch())
        return false;
    // From here on the path is a recheck, so refusals return true as well; false would make handle
    // write a second answer.
    if (request.method() != QHttpServerRequest::Method::Post) {
        responder.write(StatusCode::MethodNotAllowed);
        return true;
    }
    const QString user = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    if (!m_live || LiveGateway::kind_of(user) == LiveGateway::Kind::None) {
        // Both values go into one arg call, which fills the places in a single pass, so a "%2"
        // inside a user name is left as it is.
        const QByteArray words =
            QStringLiteral("Only live Mastodon and Bluesky accounts can be checked again, and \"%1\" is none%2.")
                .arg(user, m_live ? QString() : QStringLiteral(" (live accounts are off)"))
                .toUtf8();
        service_error_line(QString::fromUtf8(words));
        responder.write(words + '\n', text_type, StatusCode::NotFound);
        return true;
    }
    m_live->recheck(user, request.body(), std::make_shared<ResponderSink>(std::move(responder), socket));
    return true;
}

QByteArray TimelineService::unknown_user_body(const QString& user) const
{
    // The ending tells the user why the live sources did not help: they are off, or the name has
    // the form of neither. The text carries no line end, which suits the log; handle adds one
    // where it answers directly.
    QString words = QStringLiteral("No account named \"%1\" here: the data folder has none").arg(user);
    if (!m_live)
        words += QStringLiteral(", and live Mastodon and Bluesky accounts are off.");
    else if (LiveGateway::kind_of(user) == LiveGateway::Kind::None)
        words += QStringLiteral(", and it is neither a Mastodon address (name@server) nor a Bluesky handle "
                                "(name.bsky.social).");
    else
        words += QLatin1Char('.');
    return words.toUtf8();
}
