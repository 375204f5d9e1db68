/*
 * Turns the bytes of one answer into steps: first the head is gathered in m_buffer up to its blank
 * line, then the body is passed on by length, by chunks, or until close(). read() picks the phase
 * from m_over, m_head_read and m_head.chunked, so a caller may split the input anywhere. Head is
 * returned alone, even when body bytes came with it; those wait in m_buffer for the next call.
 */
#include "media/http_response.h"

#include "common/en_us_number.h"

#include <QList>

#include <algorithm>

namespace {

// A chunk's size line longer than this is no size line.
constexpr qsizetype max_chunk_line_bytes = 1024;

} // namespace

HttpResponseReader::Step HttpResponseReader::read(QByteArrayView bytes, QByteArray& body)
{
    if (m_over)
        return m_error.isEmpty() ? End : Broken;
    if (!m_head_read) {
        m_buffer += bytes;
        return read_head();
    }
    if (m_head.chunked) {
        m_buffer += bytes;
        return read_chunks(body);
    }
    // Body bytes that arrived behind the head go out before the new ones, or the body would be out
    // of order. If they already complete it, the new bytes are dropped.
    if (!m_buffer.isEmpty()) {
        const QByteArray rest = std::exchange(m_buffer, QByteArray());
        const Step step = read_body(rest, body);
        if (step != Body)
            return step;
    }
    return read_body(bytes, body);
}

HttpResponseReader::Step HttpResponseReader::close()
{
    if (m_over)
        return m_error.isEmpty() ? End : Broken;
    if (!m_head_read)
        return broken(QStringLiteral("the connection closed before an answer"));
    // Without a length or chunks, the body ends with the connection; with them, an early close is a cut.
    if (m_head.length < 0 && !m_head.chunked) {
        m_over = true;
        return End;
    }
    return broken(QStringLiteral("the connection closed after %1 bytes").arg(en_us_number(m_received)));
}

HttpResponseReader::Step HttpResponseReader::read_head()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > max_head_bytes)
            return broken(
                QStringLiteral("the answer's head is larger than %1 bytes").arg(en_us_number(max_head_bytes)));
        return More;
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    // "HTTP/1.1 200 OK" gives "HTTP/1.1", "200" and "OK"; a missing part reads as empty through
    // value(), so its number fails to parse and the answer is refused.
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool ok = false;
    m_head.status = status.value(1).toInt(&ok);
    if (!status.value(0).startsWith("HTTP/1.") || !ok)
        return broken(QStringLiteral("the server does not speak HTTP/1"));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            m_head.length = value.toLongLong(&ok);
            if (!ok || m_head.length < 0)
                return broken(QStringLiteral("the answer's length cannot be read"));
        } else if (name == "transfer-encoding") {
            m_head.chunked = value.toLower().contains("chunked");
        } else if (name == "location") {
            m_head.location = value;
        } else if (name == "retry-after") {
            m_head.retry_after = value;
        }
    }
    // Chunks win over a Content-Length, whichever header came first, so the head never shows a
    // length that the chunked body is not cut at.
    if (m_head.chunked)
        m_head.length = -1;
    m_head_read = true;
    return Head;
}

// A body that ends at its length, or with the connection.
HttpResponseReader::Step HttpResponseReader::read_body(QByteArrayView bytes, QByteArray& body)
{
    // With a length of 10 and 8 bytes handed out, a piece of 5 gives 2 and drops 3. A length of 0
    // ends at the first call, even with no bytes.
    if (m_head.length >= 0)
        bytes = bytes.first(qsizetype(std::min<qint64>(bytes.size(), m_head.length - m_received)));
    body += bytes;
    m_received += bytes.size();
    if (m_head.length >= 0 && m_received >= m_head.length) {
        m_over = true;
        return End;
    }
    return Body;
}

HttpResponseReader::Step HttpResponseReader::read_chunks(QByteArray& body)
{
    // m_chunk_left says what is next: -1 a size line, above 0 chunk data, 0 the CRLF after the
    // data. "4\r\nabcd\r\n0\r\n" in one piece gives 4 bytes, then End.
    for (;;) {
        if (m_chunk_left < 0) {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            if (eol < 0) {
                if (m_buffer.size() > max_chunk_line_bytes)
                    return broken(QStringLiteral("a chunk's size cannot be read"));
                return Body;
            }
            bool ok = false;
            // The size is hexadecimal and may carry extensions after a semicolon: "1a;x=y" is a
            // chunk of 26 bytes.
            const qint64 chunk = m_buffer.left(eol).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || chunk < 0)
                return broken(QStringLiteral("a chunk's size cannot be read"));
            m_buffer.remove(0, eol + 2);
            if (chunk == 0) {
                m_over = true; // what trailers follow are not read
                return End;
            }
            m_chunk_left = chunk;
        }
        const qsizetype take = qsizetype(std::min<qint64>(m_chunk_left, m_buffer.size()));
        body.append(m_buffer.constData(), take);
        m_received += take;
        m_buffer.remove(0, take);
        m_chunk_left -= take;
        if (m_chunk_left > 0 || m_buffer.size() < 2)
            return Body; // the rest of the chunk, or its CRLF, is still to come
        m_buffer.remove(0, 2);
        m_chunk_left = -1;
    }
}

HttpResponseReader::Step HttpResponseReader::broken(const QString& why)
{
    m_over = true;
    m_error = why;
    return Broken;
}
