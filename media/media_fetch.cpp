#include "media/media_fetch.h"

#include "common/public_address.h"
#include "media/media_sniff.h"
#include "media/media_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocale>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype max_head_bytes = 64 * 1024;
constexpr qsizetype sniff_bytes = 32;
constexpr int max_url_chars = 8192;

QString number(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

// Retry-After as seconds or as an HTTP date; -1 when it says neither.
qint64 retry_after_seconds(const QByteArray& value)
{
    bool ok = false;
    const qint64 seconds = value.trimmed().toLongLong(&ok);
    if (ok)
        return std::max<qint64>(0, seconds);
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value.trimmed()), Qt::RFC2822Date);
    return when.isValid() ? std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(when)) : -1;
}

} // namespace

MediaFetch::MediaFetch(QString url, QString folder, MediaLimits limits, std::function<void(const MediaResult&)> done,
                       QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_folder(std::move(folder)), m_limits(limits), m_done(std::move(done))
{
    m_stall.setSingleShot(true);
    m_deadline.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("no data for %1 s").arg(m_limits.stall_ms / 1000.0)); });
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("not whole within %1 s").arg(m_limits.deadline_ms / 1000.0)); });
}

MediaFetch::~MediaFetch()
{
    if (m_lookup_id >= 0)
        QHostInfo::abortHostLookup(m_lookup_id);
    if (m_socket)
        m_socket->abort();
    drop_temp();
}

void MediaFetch::start()
{
    if (m_url.size() > max_url_chars)
        return fail(QStringLiteral("the address is longer than %1 characters").arg(number(max_url_chars)));
    m_deadline.start(m_limits.deadline_ms);
    begin_hop(QUrl(m_url));
}

void MediaFetch::abort()
{
    finish({MediaResult::Interrupted, QStringLiteral("cancelled")});
}

void MediaFetch::begin_hop(const QUrl& url)
{
    m_hop = url;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("not an address"));
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return fail(QStringLiteral("not an http or https address"));
    if (scheme == QLatin1String("https") && !QSslSocket::supportsSsl())
        return fail(QStringLiteral("this system has no TLS for https"));

    QHostAddress literal;
    if (literal.setAddress(url.host()))
        return connect_to(literal);
    m_stall.start(m_limits.stall_ms);
    m_lookup_id = QHostInfo::lookupHost(url.host(), this, [this](const QHostInfo& info) {
        m_lookup_id = -1;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return fail(QStringLiteral("%1 cannot be found (%2)").arg(m_hop.host(), info.errorString()));
        QString refused;
        for (const QHostAddress& address : info.addresses()) {
            const QString why = refusal(address);
            if (why.isEmpty())
                return connect_to(address);
            refused = why;
        }
        fail(QStringLiteral("%1 is %2, not followed").arg(m_hop.host(), refused));
    });
}

QString MediaFetch::refusal(const QHostAddress& address) const
{
    if (m_limits.allow_private)
        return QString();
    return m_limits.address_rule ? m_limits.address_rule(address) : non_public_reason(address);
}

void MediaFetch::connect_to(const QHostAddress& address)
{
    if (const QString why = refusal(address); !why.isEmpty())
        return fail(QStringLiteral("%1 is %2, not followed").arg(m_hop.host(), why));
    const bool tls = m_hop.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    m_buffer.clear();
    m_head_read = false;
    m_status = 0;
    m_length = -1;
    m_chunked = false;
    m_chunk_left = -1;
    m_body_done = false;
    m_location.clear();
    m_retry_after.clear();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_socket.reset(tls ? new QSslSocket : new QTcpSocket);
    m_socket->setReadBufferSize(256 * 1024);
    QByteArray target = m_hop.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    const int port = m_hop.port(tls ? 443 : 80);
    QByteArray host = m_hop.toEncoded(QUrl::RemoveScheme | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                      QUrl::RemoveUserInfo);
    while (host.startsWith('/'))
        host.remove(0, 1);
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                               "\r\nUser-Agent: dorv-twitter\r\nAccept: image/*, video/*, audio/*\r\n"
                               "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
    connect(m_socket.get(), &QIODevice::readyRead, this, &MediaFetch::on_ready_read);
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, &MediaFetch::on_closed);
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return on_closed();
        fail(m_socket->errorString());
    });
    m_stall.start(m_limits.stall_ms);
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(m_socket.get());
        connect(ssl, &QSslSocket::encrypted, this, [this, request] { m_socket->write(request); });
        ssl->connectToHostEncrypted(address.toString(), quint16(port), m_hop.host());
    } else {
        connect(m_socket.get(), &QAbstractSocket::connected, this, [this, request] { m_socket->write(request); });
        m_socket->connectToHost(address, quint16(port));
    }
}

void MediaFetch::on_ready_read()
{
    if (m_finished || !m_socket)
        return;
    m_stall.start(m_limits.stall_ms);
    while (m_socket && m_socket->bytesAvailable() > 0 && !m_finished) {
        const QByteArray data = m_socket->read(64 * 1024);
        if (!m_head_read) {
            m_buffer += data;
            if (!parse_head())
                return;
            if (!m_head_read)
                continue;
            const QByteArray rest = std::exchange(m_buffer, QByteArray());
            if (!take_body(rest.constData(), rest.size()))
                return;
        } else if (!take_body(data.constData(), data.size())) {
            return;
        }
        if (m_body_done)
            return void(end_of_body());
    }
}

void MediaFetch::on_closed()
{
    if (m_finished)
        return;
    on_ready_read();
    if (m_finished)
        return;
    if (!m_head_read)
        return fail(QStringLiteral("the connection closed before an answer"));
    // Without a length or chunks, the body ends with the connection; with them, an early close is a cut.
    if (m_length < 0 && !m_chunked)
        return void(end_of_body());
    fail(QStringLiteral("the connection closed after %1 bytes").arg(number(m_received)));
}

// Reads the status line and headers once they are all there; false when the try is over.
bool MediaFetch::parse_head()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > max_head_bytes)
            return fail(QStringLiteral("the answer's head is larger than %1 bytes").arg(number(max_head_bytes))), false;
        return true;
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool ok = false;
    m_status = status.value(1).toInt(&ok);
    if (!status.value(0).startsWith("HTTP/1.") || !ok)
        return fail(QStringLiteral("the server does not speak HTTP/1")), false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            m_length = value.toLongLong(&ok);
            if (!ok || m_length < 0)
                return fail(QStringLiteral("the answer's length cannot be read")), false;
        } else if (name == "transfer-encoding") {
            m_chunked = value.toLower().contains("chunked");
        } else if (name == "location") {
            m_location = value;
        } else if (name == "retry-after") {
            m_retry_after = value;
        }
    }
    if (m_chunked)
        m_length = -1;
    m_head_read = true;

    if (m_status >= 300 && m_status < 400 && !m_location.isEmpty()) {
        if (++m_redirects > m_limits.max_redirects)
            return fail(QStringLiteral("more than %1 redirects").arg(m_limits.max_redirects)), false;
        const QUrl next = m_hop.resolved(QUrl::fromEncoded(m_location));
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater();
        begin_hop(next);
        return false;
    }
    if (m_status == 404 || m_status == 410)
        return finish({MediaResult::Gone, QStringLiteral("HTTP %1: the file is gone").arg(m_status)}), false;
    if (m_status != 200) {
        MediaResult result{MediaResult::Failed, QStringLiteral("HTTP %1").arg(m_status)};
        if (m_status == 429 || m_status == 503)
            result.retry_after_s = retry_after_seconds(m_retry_after);
        return finish(result), false;
    }
    if (m_length > m_limits.max_bytes)
        return fail(QStringLiteral("too large: %1 bytes, more than %2")
                        .arg(number(m_length), number(m_limits.max_bytes))),
               false;
    return true;
}

// The body's bytes as they come, chunks decoded; false when the try is over.
bool MediaFetch::take_body(const char* data, qsizetype size)
{
    if (!m_chunked) {
        if (m_length >= 0 && m_received + size > m_length)
            size = qsizetype(m_length - m_received);
        if (!write_body(data, size))
            return false;
        if (m_length >= 0 && m_received >= m_length)
            m_body_done = true;
        return true;
    }
    m_buffer.append(data, size);
    while (!m_body_done) {
        if (m_chunk_left < 0) {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            if (eol < 0) {
                if (m_buffer.size() > 1024)
                    return fail(QStringLiteral("a chunk's size cannot be read")), false;
                return true;
            }
            bool ok = false;
            const qint64 chunk = m_buffer.left(eol).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || chunk < 0)
                return fail(QStringLiteral("a chunk's size cannot be read")), false;
            m_buffer.remove(0, eol + 2);
            if (chunk == 0) {
                m_body_done = true;
                return true;
            }
            m_chunk_left = chunk;
        }
        const qsizetype take = qsizetype(std::min<qint64>(m_chunk_left, qMax<qsizetype>(0, m_buffer.size())));
        if (take > 0 && !write_body(m_buffer.constData(), take))
            return false;
        m_buffer.remove(0, take);
        m_chunk_left -= take;
        if (m_chunk_left > 0)
            return true;
        if (m_buffer.size() < 2)
            return true; // the chunk's CRLF is still to come
        m_buffer.remove(0, 2);
        m_chunk_left = -1;
    }
    return true;
}

// The body's bytes: held until there are enough to tell what the file is, then into the temporary
// file; false when the try is over.
bool MediaFetch::write_body(const char* data, qsizetype size)
{
    if (size <= 0)
        return true;
    if (m_received + size > m_limits.max_bytes) {
        fail(QStringLiteral("too large: more than %1 bytes").arg(number(m_limits.max_bytes)));
        return false;
    }
    m_received += size;
    if (!m_temp) {
        m_pending.append(data, size);
        return m_pending.size() < sniff_bytes || open_temp();
    }
    return write_temp(data, size);
}

bool MediaFetch::open_temp()
{
    m_type = sniff_media_type(m_pending);
    if (m_type.isEmpty()) {
        fail(QStringLiteral("not an image, a video or a sound"));
        return false;
    }
    if (const QString why = read_only_reason(m_folder); !why.isEmpty()) {
        finish({MediaResult::WriteFailed, why});
        return false;
    }
    const QString tmp = QDir(m_folder).filePath(QStringLiteral("tmp"));
    if (!QDir().mkpath(tmp)) {
        finish({MediaResult::WriteFailed, QStringLiteral("cannot make the folder %1").arg(tmp)});
        return false;
    }
    m_temp = std::make_unique<QFile>(QDir(tmp).filePath(
        QStringLiteral("%1-%2.part").arg(QCoreApplication::applicationPid()).arg(next_temp_number())));
    // Unbuffered: a write that does not fit on the disk fails at that write.
    if (!m_temp->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        const QString why = m_temp->errorString();
        m_temp.reset();
        finish({MediaResult::WriteFailed, QStringLiteral("cannot write in %1: %2").arg(tmp, why)});
        return false;
    }
    const QByteArray pending = std::exchange(m_pending, QByteArray());
    return write_temp(pending.constData(), pending.size());
}

bool MediaFetch::write_temp(const char* data, qsizetype size)
{
    if (m_temp->write(data, size) != size) {
        finish({MediaResult::WriteFailed, QStringLiteral("cannot write in %1: %2")
                                              .arg(QFileInfo(m_temp->fileName()).path(), m_temp->errorString())});
        return false;
    }
    m_hash.add(QByteArrayView(data, size));
    // The disk starts writing what has come while the rest arrives, so the sync at the end finds
    // little left to do. Only a hint: the sync is what counts.
    constexpr qint64 flush_step = 4 << 20;
    if ((m_written + size) / flush_step != m_written / flush_step)
        ::sync_file_range(m_temp->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    m_written += size;
    return true;
}

bool MediaFetch::end_of_body()
{
    if (!m_temp && m_pending.isEmpty())
        return fail(QStringLiteral("the answer is empty")), false;
    if (!m_temp && !open_temp())
        return false;
    if (!m_temp->flush()) {
        finish({MediaResult::WriteFailed, QStringLiteral("cannot write in %1: %2")
                                              .arg(QFileInfo(m_temp->fileName()).path(), m_temp->errorString())});
        return false;
    }
    // The download is over: its connection and timers go now, and the sync and the rename run
    // beside the next downloads. A cancel meanwhile still ends this fetch at once (Interrupted);
    // the file then lands whole or not at all, and stays pending in the archive.
    hang_up();
    const QString temp = m_temp->fileName();
    m_temp->close();
    m_temp.reset();
    m_sealing = std::make_unique<QFutureWatcher<MediaResult>>();
    connect(m_sealing.get(), &QFutureWatcherBase::finished, this, [this] { finish(m_sealing->result()); });
    m_sealing->setFuture(QtConcurrent::run(seal_media_file, temp, m_folder,
                                           QString::fromLatin1(m_hash.result().toHex()), m_written, m_type));
    return true;
}

// Ends the talk with the server: its timers, a lookup under way, the connection.
void MediaFetch::hang_up()
{
    m_stall.stop();
    m_deadline.stop();
    if (m_lookup_id >= 0) {
        QHostInfo::abortHostLookup(m_lookup_id);
        m_lookup_id = -1;
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater();
    }
}

void MediaFetch::finish(MediaResult result)
{
    if (m_finished)
        return;
    m_finished = true;
    hang_up();
    drop_temp();
    result.host = m_hop.host();
    if (m_done)
        m_done(result);
}

void MediaFetch::drop_temp()
{
    if (!m_temp)
        return;
    m_temp->close();
    m_temp->remove();
    m_temp.reset();
}
