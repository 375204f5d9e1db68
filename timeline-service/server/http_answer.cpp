/*
 * Writes HTTP answers through a responder, either whole with a known length or in chunks. A
 * StreamedAnswer sends status and headers when it is constructed, so neither can change once the
 * first part is due. Parts follow in the order of the write calls until finish.
 */
#include "timeline-service/server/http_answer.h"

#include <QHttpServerResponder>

void write_answer(QHttpServerResponder& responder, int status, const QByteArray& type, const QByteArray& body,
                  const HttpHeaders& headers)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), type);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    for (const auto& header : headers)
        responder.writeHeader(header.first, header.second);
    responder.writeBody(body);
}

StreamedAnswer::StreamedAnswer(std::shared_ptr<QHttpServerResponder> responder, int status, const QByteArray& type,
                               const HttpHeaders& headers)
    : m_responder(std::move(responder))
{
    m_responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    m_responder->writeHeader(QByteArrayLiteral("Content-Type"), type);
    m_responder->writeHeader(QByteArrayLiteral("Transfer-Encoding"), QByteArrayLiteral("chunked"));
    for (const auto& header : headers)
        m_responder->writeHeader(header.first, header.second);
}

void StreamedAnswer::write(const QByteArray& part)
{
    // An empty chunk would end the answer.
    if (m_finished || part.isEmpty())
        return;
    // The size line is hexadecimal and counts only the part itself: 26 bytes are announced as 1a.
    m_responder->writeBody(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
}

void StreamedAnswer::finish()
{
    if (m_finished)
        return;
    // The chunk of size 0 tells the peer that the answer is complete. The flag keeps later calls
    // from writing anything after it.
    m_responder->writeBody(QByteArrayLiteral("0\r\n\r\n"));
    m_finished = true;
}
