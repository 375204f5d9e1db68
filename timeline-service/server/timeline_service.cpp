#include "timeline-service/server/timeline_service.h"

#include "common/page_ceiling.h"
#include "timeline-service/feed/rss_page.h"
#include "timeline-service/feed/service_log.h"
#include "timeline-service/server/responder_sink.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

const QByteArray rss_type = QByteArrayLiteral("application/rss+xml; charset=utf-8");
const QByteArray text_type = QByteArrayLiteral("text/plain; charset=utf-8");

QString encoded(const QString& user)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(user));
}

} // namespace

class TimelineService::Server : public QAbstractHttpServer
{
public:
    explicit Server(TimelineService& service) : m_service(service) {}
    using QAbstractHttpServer::makeResponder;

protected:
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
    QList<TimelinePost>& all = m_accounts[user];
    all += posts;
    std::stable_sort(all.begin(), all.end(), [](const TimelinePost& a, const TimelinePost& b) {
        if (a.time.isValid() != b.time.isValid())
            return a.time.isValid();
        return a.time > b.time;
    });
}

QStringList TimelineService::accounts() const
{
    QStringList users = m_accounts.keys();
    users.sort();
    return users;
}

bool TimelineService::load_data_folder(const QString& dir, QString* error)
{
    QString message;
    AccountPosts found;
    if (!::load_data_folder(dir, &found, error ? error : &message))
        return false;
    for (auto it = found.begin(); it != found.end(); ++it)
        add_account(it.key(), it.value());
    return true;
}

quint16 TimelineService::listen(const QHostAddress& address, quint16 port)
{
    const quint16 bound = m_server->listen(address, port);
    if (bound != 0) {
        m_address = address;
        m_port = bound;
    }
    return bound;
}

QString TimelineService::base_url() const
{
    QHostAddress host = m_address;
    if (host.isNull() || host == QHostAddress::Any || host == QHostAddress::AnyIPv4 || host == QHostAddress::AnyIPv6)
        host = QHostAddress::LocalHost;
    QString name = host.toString();
    if (host.protocol() == QAbstractSocket::IPv6Protocol)
        name = QLatin1Char('[') + name + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(name, QString::number(m_port));
}

void TimelineService::set_fault(const FaultPlan& plan)
{
    m_fault = plan;
}

void TimelineService::set_page_size(int n)
{
    m_page_size = std::max(1, n);
}

int TimelineService::page_size(const QString& user) const
{
    if (m_page_size > 0)
        return m_page_size;
    // A longer account than the tool's pages hold at 20 gets longer pages, not a cut.
    const qint64 pages = run_page_limit;
    const qint64 posts = m_accounts.value(user).size();
    return int(std::max<qint64>(20, (posts + pages - 1) / pages));
}

void TimelineService::set_live(const LiveSettings& settings)
{
    m_live.reset();
    if (settings.enabled)
        m_live = std::make_unique<LiveGateway>(settings);
}

int TimelineService::request_count() const
{
    return m_requests;
}

bool TimelineService::take_fault(int page, FaultPlan* plan)
{
    if (m_fault.kind == Fault::None || m_fault.count == 0)
        return false;
    if (m_fault.page != 0 && m_fault.page != page)
        return false;
    if (m_fault.count > 0)
        --m_fault.count;
    *plan = m_fault;
    return true;
}

// The guid leaves out the service's address, so an account archived again through another port or
// host is still recognised; the link is where the post would be read.
QByteArray TimelineService::page_body(const QString& user, int page, bool markup) const
{
    const QList<TimelinePost>& posts = m_accounts.value(user);
    const int size = page_size(user);
    const qint64 first = (qint64(page) - 1) * size;
    const qint64 end = std::min<qint64>(first + size, posts.size());

    QList<RssItem> items;
    for (qint64 i = first; i < end; ++i) {
        const TimelinePost& post = posts.at(i);
        const QString status = encoded(user) + QStringLiteral("/statuses/") + encoded(post.id);
        QString link = post.link.isEmpty() ? base_url() + QLatin1Char('/') + status : post.link;
        if (post.guid.isEmpty()) {
            items << RssItem{user + QStringLiteral(": ") + post.text, post.time, status, false, link, post.media};
            continue;
        }
        // Another feed's identifier; its own address where it is one.
        const QUrl address(post.guid, QUrl::StrictMode);
        const bool web = address.isValid() && !address.host().isEmpty() &&
                         (address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http"));
        if (post.link.isEmpty() && web)
            link = post.guid;
        items << RssItem{user + QStringLiteral(": ") + post.text, post.time, post.guid, false, link, post.media};
    }
    const RssChannel channel{QStringLiteral("Twitter / ") + user, base_url() + QLatin1Char('/') + encoded(user),
                             QStringLiteral("Twitter updates from %1.").arg(user)};
    return rss_page(channel, items, markup && !items.isEmpty() ? std::min<qsizetype>(2, items.size() - 1) : -1);
}

namespace {

const QByteArray not_xml_body =
    QByteArrayLiteral("Rate limit exceeded. Clients may not make more than 150 requests per hour.\n");

// A page that expands an entity a billion times, compiled in from pages/bomb.xml.
QByteArray bomb_body()
{
    QFile file(QStringLiteral(":/pages/bomb.xml"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A status line of our own: the responder only knows the codes it has names for.
void write_status(QTcpSocket* socket, int status)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) +
                  " Fault\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
}

// The peer sees a reset, not an orderly close.
void reset_later(QTcpSocket* socket)
{
#ifdef Q_OS_UNIX
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0) {
        linger hard{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
#endif
    QTimer::singleShot(0, socket, [socket] { socket->abort(); });
}

} // namespace

void TimelineService::handle(const QHttpServerRequest& request, QTcpSocket* socket)
{
    ++m_requests;
    QHttpServerResponder responder = Server::makeResponder(request, socket);

    static const QRegularExpression route(QStringLiteral("^/statuses/user_timeline/([^/]+)\\.rss/?$"));
    const QRegularExpressionMatch match = route.match(request.url().path(QUrl::FullyEncoded));
    // The launcher and the archiver ask this before they use a service that answers already: a
    // server that does not name itself so is something else on the port.
    if (request.url().path() == QLatin1String("/") && request.method() == QHttpServerRequest::Method::Get) {
        responder.write(QByteArrayLiteral("twitts-timeline-service\n"), QByteArrayLiteral("text/plain"));
        return;
    }
    if (!match.hasMatch()) {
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
    if (!number || page < 1)
        page = 1;

    QPointer<QTcpSocket> guard(socket);
    emit page_requested(user, page);
    if (!guard || guard->state() != QAbstractSocket::ConnectedState)
        return;

    FaultPlan fault;
    if (!take_fault(page, &fault))
        fault.kind = Fault::None;
    const bool known = m_accounts.contains(user);
    switch (fault.kind) {
    case Fault::Status:
        write_status(socket, fault.status >= 200 && fault.status <= 599 ? fault.status : 500);
        return;
    case Fault::Reset:
        reset_later(socket);
        return;
    case Fault::Stall:
        m_stalled.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return;
    case Fault::NotXml:
        responder.write(not_xml_body, QByteArrayLiteral("text/plain"));
        return;
    case Fault::Bomb:
        responder.write(bomb_body(), rss_type);
        return;
    case Fault::Slow: {
        auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
        QTimer::singleShot(std::max(0, fault.delay_ms), this, [this, later, guard, user, page, known] {
            if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            if (known)
                later->write(page_body(user, page, false), rss_type);
            else
                later->write(unknown_user_body(user), text_type, StatusCode::NotFound);
        });
        return;
    }
    case Fault::None:
    case Fault::Markup:
        break;
    }
    if (known) {
        responder.write(page_body(user, page, fault.kind == Fault::Markup), rss_type);
        return;
    }
    if (m_live && LiveGateway::kind_of(user) != LiveGateway::Kind::None) {
        m_live->serve(user, page, std::make_shared<ResponderSink>(std::move(responder), socket));
        return;
    }
    log_line(QString::fromUtf8(unknown_user_body(user)));
    responder.write(unknown_user_body(user) + '\n', text_type, StatusCode::NotFound);
}

QByteArray TimelineService::unknown_user_body(const QString& user) const
{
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
