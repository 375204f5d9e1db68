/*
 * Serves each account's posts as RSS pages over HTTP from lists held in memory, and can put a
 * planned fault in place of a page. Posts come in through add_account, directly or from a data
 * folder that is read whole first, and are kept sorted, so a page is a plain slice of the list. A
 * request goes from the nested server to handle, which counts it, checks route and method, emits
 * page_requested, asks take_fault, and then writes a page, a fault or an error status. The two
 * file readers turn their formats into the same TimelinePost list and stop at the first bad entry,
 * naming its place.
 */
#include "timeline_service.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamWriter>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

const QByteArray rss_type = QByteArrayLiteral("application/rss+xml; charset=utf-8");

// RFC 822 as the feed wrote it, with English names whatever the locale.
QString rfc822(const QDateTime& time)
{
    // The zone is fixed text, so the time has to be converted to UTC first: 16:03:05 at +02:00 is
    // written as 14:03:05 +0000.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" +0000");
}

// Characters XML 1.0 cannot carry at all are left out of a page, which must stay well-formed.
QString xml_safe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is copied as a whole and the index steps over its second half. A half
        // without its partner matches neither branch and is dropped, as are control characters
        // other than tab, line feed and carriage return: "a", U+0001, "b" becomes "ab".
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if ((c.unicode() >= 0x20 && !c.isSurrogate() && c.unicode() < 0xFFFE) || c == QLatin1Char('\t') ||
                   c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            out += c;
        }
    }
    return out;
}

QString encoded(const QString& user)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(user));
}

// "Wed Oct 10 20:19:24 +0000 2018", the date form of an account's data export.
QDateTime export_time(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The zone stands before the year, so the six parts are taken by position: the zone is part 4,
    // and the year, part 5, is joined straight to the clock time for parsing.
    if (parts.size() != 6)
        return QDateTime();
    QDateTime time =
        QLocale::c().toDateTime(QStringList{parts[0], parts[1], parts[2], parts[3], parts[5]}.join(QLatin1Char(' ')),
                                QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
    const QString& zone = parts[4];
    static const QRegularExpression offset_form(QStringLiteral("^([+-])(\\d\\d)(\\d\\d)$"));
    const QRegularExpressionMatch offset = offset_form.match(zone);
    if (!time.isValid() || !offset.hasMatch())
        return QDateTime();
    const int seconds = (offset.captured(2).toInt() * 60 + offset.captured(3).toInt()) * 60;
    // This relabels the parsed clock time as UTC without shifting it; the offset is then taken off
    // by hand. "20:19:24 +0200" is first 20:19:24 UTC, then loses 7200 seconds and becomes
    // 18:19:24 UTC.
    time.setTimeSpec(Qt::UTC);
    return time.addSecs(offset.captured(1) == QLatin1String("+") ? -seconds : seconds);
}

QDateTime iso_time(const QString& text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (time.isValid() && time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC); // a time without a zone is taken as UTC
    return time;
}

// Takes an id written as a JSON string or as a number. A number is read as a 64-bit integer,
// because a double would round ids above 2^53. Other kinds give an empty text, which the readers
// refuse.
QString id_text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    return QString();
}

// Appends to the list as it goes, so after a failure the list holds the posts before the bad line;
// the caller has to throw it away then.
bool read_jsonl(const QString& path, QList<TimelinePost>* posts, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    int line_number = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        // Blank lines are counted before they are skipped, so the number in an error is the line's
        // number in the file.
        ++line_number;
        // A byte order mark can stand only at the start of the file; left in, it would make the
        // first line fail as JSON.
        if (line_number == 1 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        if (line.isEmpty())
            continue;
        QJsonParseError parse_error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse_error);
        const QString where = QStringLiteral("%1:%2").arg(path, QString::number(line_number));
        if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
            *error = QStringLiteral("%1: not a JSON object (%2)").arg(where, parse_error.errorString());
            return false;
        }
        const QJsonObject object = doc.object();
        const TimelinePost post{id_text(object.value(QLatin1String("id"))),
                                iso_time(object.value(QLatin1String("time")).toString()),
                                object.value(QLatin1String("text")).toString()};
        if (post.id.isEmpty() || !post.time.isValid() || !object.value(QLatin1String("text")).isString()) {
            *error = QStringLiteral("%1: a post needs \"id\", an ISO 8601 \"time\" and \"text\"").arg(where);
            return false;
        }
        posts->append(post);
    }
    return true;
}

// The export escapes these three in its texts, as the service that made it did.
QString export_text(QString text)
{
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    // The ampersand has to come last. The text "&amp;lt;" stands for a literal "&lt;"; replacing
    // "&amp;" first would turn it into "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// tweets.js: "window.YTD.tweets.part0 = [ { "tweet": { "id_str", "created_at", "full_text" } }, ... ]"
bool read_export(const QString& path, QList<TimelinePost>* posts, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray data = file.readAll();
    const qsizetype assignment = data.indexOf('=');
    const qsizetype array_start = data.indexOf('[');
    // One test covers three cases: no "=", no "[" (its -1 is below any found position), and a "["
    // before the "=". In "window.YTD.tweets.part0 = [" the positions are 24 and 26, so it passes.
    if (assignment < 0 || array_start < assignment) {
        *error = QStringLiteral("%1: not an account export (no \"window.YTD... = [\")").arg(path);
        return false;
    }
    // Only the array is JSON; the assignment before it and a semicolon after it would make the
    // parser fail.
    data = data.mid(array_start).trimmed();
    if (data.endsWith(';'))
        data.chop(1);
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isArray()) {
        *error = QStringLiteral("%1: not a JSON array (%2)").arg(path, parse_error.errorString());
        return false;
    }
    const QJsonArray entries = doc.array();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // An entry that is not an object becomes an empty one here, and so fails the check for an
        // id below instead of being skipped.
        const QJsonObject entry = entries.at(i).toObject();
        // Accepts both the wrapped form, with the post under "tweet", and a bare post object.
        const QJsonObject tweet =
            entry.contains(QLatin1String("tweet")) ? entry.value(QLatin1String("tweet")).toObject() : entry;
        QString id = id_text(tweet.value(QLatin1String("id_str")));
        if (id.isEmpty())
            id = id_text(tweet.value(QLatin1String("id")));
        const QJsonValue text = tweet.contains(QLatin1String("full_text")) ? tweet.value(QLatin1String("full_text"))
                                                                           : tweet.value(QLatin1String("text"));
        const QDateTime time = export_time(tweet.value(QLatin1String("created_at")).toString());
        if (id.isEmpty() || !time.isValid() || !text.isString()) {
            *error = QStringLiteral("%1: entry %2 needs \"id_str\", \"created_at\" and \"full_text\"")
                         .arg(path, QString::number(i));
            return false;
        }
        posts->append(TimelinePost{id, time, export_text(text.toString())});
    }
    return true;
}

} // namespace

// Passes requests on to the service, of which it holds only a reference, so it must not outlive
// it. The using line makes the inherited makeResponder public, since handle calls it from outside
// this class.
class TimelineService::Server : public QAbstractHttpServer
{
public:
    explicit Server(TimelineService& service) : m_service(service) {}
    using QAbstractHttpServer::makeResponder;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        m_service.handle(request, socket);
        // True tells the base class that the request is taken, including those handle leaves
        // unanswered on purpose; missingHandler would otherwise write an answer too.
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

// Defined here, where Server is a complete type, because destroying the unique_ptr to it needs
// that.
TimelineService::~TimelineService() = default;

void TimelineService::add_account(const QString& user, QList<TimelinePost> posts)
{
    // The lookup creates the account, so a user added with an empty list is known and gets a page
    // without items, not a 404.
    QList<TimelinePost>& all = m_accounts[user];
    all += posts;
    // The whole list is sorted again after each addition, and posts already held are not looked
    // for, so adding the same posts twice lists them twice. The stable sort keeps posts of equal
    // time in the order they came. Posts without a valid time go last; comparing validity first
    // keeps the order consistent.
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

// A data folder holds one account per entry:
//   <user>.jsonl                 JSON Lines, one post a line: {"id": "...", "time": "ISO 8601", "text": "..."}
//   <user>/tweets.js             the tweets file of an account's own data export, in a folder named
//   <user>/data/tweets.js        after the account (the export unpacked there as it comes also works);
//                                its further parts tweets-part1.js, tweets-part2.js ... are read too.
// The user name is the file's or folder's name as it stands. Anything else in the folder is ignored.
bool TimelineService::load_data_folder(const QString& dir, QString* error)
{
    QString message;
    // The caller may pass no error pointer; the readers write through theirs unchecked, so they
    // get a local one.
    QString* err = error ? error : &message;
    const QDir folder(dir);
    if (!folder.exists()) {
        *err = QStringLiteral("%1: no such folder").arg(dir);
        return false;
    }

    // Everything is gathered here first and reaches add_account only after every file was read, so
    // a bad file leaves the accounts as they were. A .jsonl file and a folder of the same name
    // share one entry, and their posts are merged.
    QHash<QString, QList<TimelinePost>> found;
    const QFileInfoList files = folder.entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        // The entry is made before reading, so an empty file still gives an account. The complete
        // base name drops only the last suffix: "a.b.jsonl" is user "a.b".
        QList<TimelinePost>& posts = found[file.completeBaseName()];
        if (!read_jsonl(file.filePath(), &posts, err))
            return false;
    }
    const QFileInfoList folders = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& account : folders) {
        for (const QString& where : {QString(), QStringLiteral("data")}) {
            const QDir export_dir(QDir(account.filePath()).filePath(where));
            const QFileInfoList parts = export_dir.entryInfoList(
                {QStringLiteral("tweets.js"), QStringLiteral("tweets-part*.js")}, QDir::Files, QDir::Name);
            for (const QFileInfo& part : parts) {
                // Made only once a tweets file is found, so a folder without one does not become
                // an account.
                QList<TimelinePost>& posts = found[account.fileName()];
                if (!read_export(part.filePath(), &posts, err))
                    return false;
            }
        }
    }
    for (auto it = found.begin(); it != found.end(); ++it)
        add_account(it.key(), it.value());
    return true;
}

quint16 TimelineService::listen(const QHostAddress& address, quint16 port)
{
    const quint16 bound = m_server->listen(address, port);
    // A failed attempt leaves the address and port of an earlier successful one in place.
    if (bound != 0) {
        m_address = address;
        m_port = bound;
    }
    return bound;
}

QString TimelineService::base_url() const
{
    QHostAddress host = m_address;
    // A wildcard address is one to listen on, not one to connect to, so links name the loopback
    // address instead.
    if (host.isNull() || host == QHostAddress::Any || host == QHostAddress::AnyIPv4 || host == QHostAddress::AnyIPv6)
        host = QHostAddress::LocalHost;
    QString name = host.toString();
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: [::1]:8080.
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
    // A size below 1 would leave every page empty, which a reader takes for the end of the
    // timeline.
    m_page_size = std::max(1, n);
}

int TimelineService::request_count() const
{
    return m_requests;
}

// Decides whether this request fails, and uses up one of the planned failures if so. A page of 0
// matches every page; a count of 0 means none left, and a negative count never runs out. With page
// 3 and count 2, the first two requests for page 3 fail, the third is served, and requests for
// other pages use up nothing.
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
    // Worked out in 64 bits, since a large page number times the page size can overflow an int.
    // With 47 posts and 20 a page, page 3 runs from 40 to 47 and has 7 items. Page 4 starts at 60,
    // past the end, so the loop does not run and the channel has no items.
    const qint64 first = (qint64(page) - 1) * m_page_size;
    const qint64 end = std::min<qint64>(first + m_page_size, posts.size());

    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("rss"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    xml.writeStartElement(QStringLiteral("channel"));
    xml.writeTextElement(QStringLiteral("title"), xml_safe(QStringLiteral("Twitter / ") + user));
    xml.writeTextElement(QStringLiteral("link"), base_url() + QLatin1Char('/') + encoded(user));
    xml.writeTextElement(QStringLiteral("description"), xml_safe(QStringLiteral("Twitter updates from %1.").arg(user)));
    xml.writeTextElement(QStringLiteral("language"), QStringLiteral("en-us"));
    // The item that carries markup is the page's third, or the last on a shorter page: a page
    // starting at 20 marks item 22, but item 20 if that is its only one.
    const qint64 marked = std::min<qint64>(first + 2, end - 1);
    for (qint64 i = first; i < end; ++i) {
        const TimelinePost& post = posts.at(i);
        const QString text = xml_safe(user + QStringLiteral(": ") + post.text);
        const QString status = encoded(user) + QStringLiteral("/statuses/") + encoded(post.id);
        xml.writeStartElement(QStringLiteral("item"));
        xml.writeTextElement(QStringLiteral("title"), text);
        // The b element is written as a real child of description, not as escaped text, so a
        // reader that expects only characters there meets a nested element.
        if (markup && i == marked) {
            xml.writeStartElement(QStringLiteral("description"));
            xml.writeCharacters(text + QLatin1Char(' '));
            xml.writeTextElement(QStringLiteral("b"), QStringLiteral("bold"));
            xml.writeEndElement();
        } else {
            xml.writeTextElement(QStringLiteral("description"), text);
        }
        xml.writeTextElement(QStringLiteral("pubDate"), rfc822(post.time));
        xml.writeStartElement(QStringLiteral("guid"));
        xml.writeAttribute(QStringLiteral("isPermaLink"), QStringLiteral("false"));
        xml.writeCharacters(status);
        xml.writeEndElement();
        xml.writeTextElement(QStringLiteral("link"), base_url() + QLatin1Char('/') + status);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return body;
}

namespace {

// Sent with the responder's default status, 200, so a client has to notice from the type or the
// content that this is no page.
const QByteArray not_xml_body =
    QByteArrayLiteral("Rate limit exceeded. Clients may not make more than 150 requests per hour.\n");

// Each entity names the one before it ten times, so lol9 stands for 10^9 copies of "lol", three
// billion characters. A parser that expands entities without a limit runs out of memory or time on
// it.
const QByteArray bomb_body = QByteArrayLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE rss [
  <!ENTITY lol "lol">
  <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
  <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
  <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
  <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
  <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
  <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
  <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
  <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
  <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<rss version="2.0"><channel><title>lol</title>
<item><description>&lol9;</description><pubDate>Tue, 15 Dec 2026 14:03:05 +0000</pubDate><guid>lol</guid></item>
</channel></rss>
)");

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
        // Lingering switched on with a time of zero makes the closing of the socket drop unsent
        // data and send a reset.
        linger hard{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
#endif
    // Put off to the next turn of the event loop, so the socket is not torn down while the server
    // is still handling its request. With the socket as context, the call is dropped if the socket
    // goes first.
    QTimer::singleShot(0, socket, [socket] { socket->abort(); });
}

} // namespace

void TimelineService::handle(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Counts every request, also those refused below for their path or method.
    ++m_requests;
    QHttpServerResponder responder = Server::makeResponder(request, socket);

    static const QRegularExpression route(QStringLiteral("^/statuses/user_timeline/([^/]+)\\.rss/?$"));
    // Matched against the still encoded path, so an encoded slash in a user name stays inside its
    // segment; the name is decoded only after the match.
    const QRegularExpressionMatch match = route.match(request.url().path(QUrl::FullyEncoded));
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
    // A page that is missing, not a number or below 1 is served as page 1.
    if (!number || page < 1)
        page = 1;

    // A slot connected to page_requested runs before emit returns and may close or delete the
    // socket, so it is checked again before anything is written.
    QPointer<QTcpSocket> guard(socket);
    emit page_requested(user, page);
    if (!guard || guard->state() != QAbstractSocket::ConnectedState)
        return;

    FaultPlan fault;
    // The fault is taken before the user is looked up, so a request for an unknown user can get a
    // fault and use one up.
    if (!take_fault(page, &fault))
        fault.kind = Fault::None;
    const bool known = m_accounts.contains(user);
    switch (fault.kind) {
    case Fault::Status:
        // A planned status outside 200 to 599 is sent as 500.
        write_status(socket, fault.status >= 200 && fault.status <= 599 ? fault.status : 500);
        return;
    case Fault::Reset:
        reset_later(socket);
        return;
    case Fault::Stall:
        // Kept without writing to it, so the connection stays open and the client waits for an
        // answer.
        m_stalled.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return;
    case Fault::NotXml:
        responder.write(not_xml_body, QByteArrayLiteral("text/plain"));
        return;
    case Fault::Bomb:
        // Sent with the same content type as a real page, so only parsing it shows the difference.
        responder.write(bomb_body, rss_type);
        return;
    case Fault::Slow: {
        // The responder can be moved but not copied; the shared pointer lets the timer's function
        // hold it.
        auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
        // Whether the user is known is settled now, while the page is built when the timer fires,
        // from the posts and page size held then. The client may have gone in the meantime, hence
        // the second check of the socket.
        QTimer::singleShot(std::max(0, fault.delay_ms), this, [this, later, guard, user, page, known] {
            if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            if (known)
                later->write(page_body(user, page, false), rss_type);
            else
                later->write(StatusCode::NotFound);
        });
        return;
    }
    case Fault::None:
    // Markup changes only the body of a page, so it goes the normal way, and an unknown user still
    // gets a 404.
    case Fault::Markup:
        break;
    }
    if (!known) {
        responder.write(StatusCode::NotFound);
        return;
    }
    responder.write(page_body(user, page, fault.kind == Fault::Markup), rss_type);
}
