/*
 * Downloads one file over a socket of its own: start() opens a hop, begin_hop() resolves and
 * checks the host, connect_to() sends the request, and take() passes arriving bytes through the
 * HttpResponseReader to judge_head() and write_body(). A redirect goes back to begin_hop() and
 * gets a new reader. The type is told from the first bytes before a temporary file is opened, and
 * end_of_body() hands the closed file to a pool thread for its final sync and rename. Outcomes
 * meet in finish(), where m_finished lets the first one win.
 */
#include "media/media_fetch.h"

#include "common/en_us_number.h"
#include "common/public_address.h"
#include "common/retry_after.h"
#include "media/media_policy.h"
#include "media/media_sniff.h"
#include "media/media_store.h"

#include <QDateTime>
#include <QHostInfo>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Bytes held before the type is judged; a shorter body is judged when it ends.
constexpr qsizetype sniff_bytes = 32;
constexpr int max_url_chars = 8192;

} // namespace

MediaFetch::MediaFetch(QString url, QString folder, MediaLimits limits, std::function<void(const MediaResult&)> done,
                       QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_folder(std::move(folder)), m_limits(limits), m_done(std::move(done))
{
    m_stall.setSingleShot(true);
    m_deadline.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("no data for %1 s").arg(m_limits.stall_ms / 1000.0)); });
    // Unlike m_stall, which starts afresh at each lookup, connection and arrival, this one is
    // started once in start() and spans all redirects.
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("not whole within %1 s").arg(m_limits.deadline_ms / 1000.0)); });
}

MediaFetch::~MediaFetch()
{
    if (m_lookup_id >= 0)
        QHostInfo::abortHostLookup(m_lookup_id);
    if (m_socket)
        m_socket->abort();
    m_temp.reset();
}

void MediaFetch::start()
{
    if (m_url.size() > max_url_chars)
        return fail(QStringLiteral("the address is longer than %1 characters").arg(en_us_number(max_url_chars)));
    m_deadline.start(m_limits.deadline_ms);
    begin_hop(QUrl(m_url));
}

void MediaFetch::abort()
{
    finish({MediaResult::Interrupted, QStringLiteral("cancelled")});
}

void MediaFetch::begin_hop(const QUrl& url)
{
    // Set before the checks, since finish() reports the host from it, also for a hop that fails
    // here.
    m_hop = url;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("not an address"));
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return fail(QStringLiteral("not an http or https address"));
    if (scheme == QLatin1String("https") && !QSslSocket::supportsSsl())
        return fail(QStringLiteral("this system has no TLS for https"));

    QHostAddress literal;
    // A host that is already an IP address needs no lookup; connect_to() still puts it through
    // refusal().
    if (literal.setAddress(url.host()))
        return connect_to(literal);
    m_stall.start(m_limits.stall_ms);
    m_lookup_id = QHostInfo::lookupHost(url.host(), this, [this](const QHostInfo& info) {
        m_lookup_id = -1;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return fail(QStringLiteral("%1 cannot be found (%2)").arg(m_hop.host(), info.errorString()));
        QString refused;
        // The first address that passes is used and the others are not tried afterwards; when all
        // are refused, the name fails with the last reason.
        for (const QHostAddress& address : info.addresses()) {
            const QString why = refusal(address);
            if (why.isEmpty())
                return connect_to(address);
            refused = why;
        }
        fail(QStringLiteral("%1 is %2, not followed").arg(m_hop.host(), refused));
    });
}

// An empty string means the address may be used. allow_private is asked first and overrules an
// address_rule that is set.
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
    m_answer = HttpResponseReader();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_socket.reset(tls ? new QSslSocket : new QTcpSocket);
    // Bounds what Qt reads ahead of take(), so a fast server is held back by TCP instead of
    // filling memory.
    m_socket->setReadBufferSize(256 * 1024);
    QByteArray target = m_hop.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    const int port = m_hop.port(tls ? 443 : 80);
    // What is left is of the form "//example.org:8080", which the loop strips to
    // "example.org:8080": a port given in the url stays in the Host header.
    QByteArray host = m_hop.toEncoded(QUrl::RemoveScheme | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                      QUrl::RemoveUserInfo);
    while (host.startsWith('/'))
        host.remove(0, 1);
    // The reader undoes chunks but no compression, so identity is asked for; the hash is to be
    // that of the file's own bytes. Connection: close lets a body without a length end with the
    // connection.
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                               "\r\nUser-Agent: dorv-twitter\r\nAccept: image/*, video/*, audio/*\r\n"
                               "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
    connect(m_socket.get(), &QIODevice::readyRead, this, &MediaFetch::on_ready_read);
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, &MediaFetch::on_closed);
    // The server closing its end is reported as an error, though it is a normal end for a body
    // without a length, so it goes to on_closed() instead of failing here.
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return on_closed();
        fail(m_socket->errorString());
    });
    m_stall.start(m_limits.stall_ms);
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(m_socket.get());
        // connected comes before the TLS handshake, so the request waits for encrypted.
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
        if (!take(m_socket->read(64 * 1024)))
            return;
    }
}

// The answer's next bytes; false when this try is over (ended, or gone on to a redirect).
bool MediaFetch::take(QByteArrayView data)
{
    QByteArray body;
    HttpResponseReader::Step step = m_answer.read(data, body);
    if (step == HttpResponseReader::Head) {
        if (!judge_head())
            return false;
        // The head is judged before any of the body is touched, so an error page never reaches a
        // file. Body bytes that came with the head are still in the reader; the empty read fetches
        // them, which matters when the whole answer came in one piece.
        step = m_answer.read({}, body);
    }
    if (step == HttpResponseReader::More)
        return true;
    if (step == HttpResponseReader::Broken)
        return fail(m_answer.error()), false;
    if (!write_body(body))
        return false;
    if (step == HttpResponseReader::End)
        return end_of_body(), false;
    return true;
}

void MediaFetch::on_closed()
{
    if (m_finished)
        return;
    on_ready_read();
    if (m_finished)
        return;
    if (m_answer.close() == HttpResponseReader::End)
        return end_of_body();
    fail(m_answer.error());
}

// What the head says: a redirect to follow, a file gone, a failure, or a body to take; false when
// this try is over.
bool MediaFetch::judge_head()
{
    const HttpResponseHead& head = m_answer.head();
    if (head.status >= 300 && head.status < 400 && !head.location.isEmpty()) {
        if (++m_redirects > m_limits.max_redirects)
            return fail(QStringLiteral("more than %1 redirects").arg(m_limits.max_redirects)), false;
        // A relative Location is resolved against the current hop: "b.jpg" from /x/a.jpg becomes
        // /x/b.jpg.
        const QUrl next = m_hop.resolved(QUrl::fromEncoded(head.location));
        // Signals are cut first, or abort() would bring on_closed() in for a connection given up
        // on purpose. The socket is deleted later because this can run inside its own readyRead.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater();
        begin_hop(next);
        return false;
    }
    if (head.status == 404 || head.status == 410)
        return finish({MediaResult::Gone, QStringLiteral("HTTP %1: the file is gone").arg(head.status)}), false;
    if (head.status != 200) {
        MediaResult result{MediaResult::Failed, QStringLiteral("HTTP %1").arg(head.status)};
        // The pause is taken from 429 and 503 alone, in whole seconds rounded down and capped:
        // 90500 ms becomes 90, if the cap is not lower.
        if (head.status == 429 || head.status == 503)
            if (const qint64 ms = retry_after_ms(head.retry_after, QDateTime::currentMSecsSinceEpoch()); ms >= 0)
                result.retry_after_s = std::min(ms / 1000, media_retry_after_max_s);
        return finish(result), false;
    }
    // A length of -1, not given or chunked, passes here; write_body() then counts the bytes as
    // they come.
    if (head.length > m_limits.max_bytes)
        return fail(QStringLiteral("too large: %1 bytes, more than %2")
                        .arg(en_us_number(head.length), en_us_number(m_limits.max_bytes))),
               false;
    return true;
}

// The body's bytes: held until there are enough to tell what the file is, then into the temporary
// file; false when the try is over.
bool MediaFetch::write_body(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return true;
    if (m_received + bytes.size() > m_limits.max_bytes) {
        fail(QStringLiteral("too large: more than %1 bytes").arg(en_us_number(m_limits.max_bytes)));
        return false;
    }
    m_received += bytes.size();
    // With 20 bytes held and 15 more arriving, the 35 reach sniff_bytes and open_temp() writes
    // them all; later pieces go straight to the file.
    if (!m_temp) {
        m_pending += bytes;
        return m_pending.size() < sniff_bytes || open_temp();
    }
    if (!keep_text(bytes))
        return false;
    if (const QString why = m_temp->write(bytes); !why.isEmpty())
        return write_failed(why), false;
    return true;
}

// A text file is also held whole, for its check at the end, and refused past its own cap; true
// while the try goes on.
bool MediaFetch::keep_text(QByteArrayView bytes)
{
    if (m_type != webvtt_type)
        return true;
    if (m_text.size() + bytes.size() > m_limits.max_text_bytes) {
        fail(QStringLiteral("too large for captions: more than %1 bytes").arg(en_us_number(m_limits.max_text_bytes)));
        return false;
    }
    m_text += bytes;
    return true;
}

bool MediaFetch::open_temp()
{
    m_type = sniff_media_type(m_pending);
    if (m_type.isEmpty()) {
        fail(QStringLiteral("not an image, a video, a sound or captions"));
        return false;
    }
    // These bytes came before the type was known, so they have not been through keep_text() yet.
    if (!keep_text(m_pending))
        return false;
    auto temp = std::make_unique<MediaTempFile>(m_folder);
    if (const QString why = temp->open(); !why.isEmpty())
        return write_failed(why), false;
    m_temp = std::move(temp);
    const QByteArray pending = std::exchange(m_pending, QByteArray());
    if (const QString why = m_temp->write(pending); !why.isEmpty())
        return write_failed(why), false;
    return true;
}

void MediaFetch::end_of_body()
{
    if (!m_temp && m_pending.isEmpty())
        return fail(QStringLiteral("the answer is empty"));
    // A file shorter than sniff_bytes gets here without a temporary file; when open_temp() returns
    // false it has already ended the fetch.
    if (!m_temp && !open_temp())
        return;
    if (m_type == webvtt_type) {
        if (const QString why = text_fault(m_text); !why.isEmpty())
            return fail(QStringLiteral("not WebVTT captions: ") + why);
    }
    if (const QString why = m_temp->close(); !why.isEmpty())
        return write_failed(why);
    // The download is over: its connection and timers go now, and the sync and the rename run
    // beside the next downloads. A cancel meanwhile still ends this fetch at once (Interrupted);
    // the file then lands whole or not at all, and stays pending in the archive.
    hang_up();
    const std::unique_ptr<MediaTempFile> temp = std::move(m_temp);
    m_sealing = std::make_unique<QFutureWatcher<MediaResult>>();
    // finished arrives on this object's thread. If abort() came first, finish() has already run
    // and this call does nothing.
    connect(m_sealing.get(), &QFutureWatcherBase::finished, this, [this] { finish(m_sealing->result()); });
    m_sealing->setFuture(
        QtConcurrent::run(seal_media_file, temp->path(), m_folder, temp->sha256(), temp->size(), m_type));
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
    // Set before anything else, so that whatever follows cannot end the fetch twice.
    m_finished = true;
    hang_up();
    m_temp.reset();
    // The host of the last hop, which after a redirect may differ from the one in m_url.
    result.host = m_hop.host();
    if (m_done)
        m_done(result);
}
