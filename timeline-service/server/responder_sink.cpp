/*
 * Passes the gateway's page answers on to the HTTP connection, whole or in parts. Parts need
 * begin_parts first: without it, write_part and finish_parts do nothing.
 */
#include "timeline-service/server/responder_sink.h"

#include "timeline-service/server/http_answer.h"

#include <QHttpServerResponder>

ResponderSink::ResponderSink(QHttpServerResponder&& responder, QTcpSocket* socket)
    : m_responder(std::make_shared<QHttpServerResponder>(std::move(responder))), m_socket(socket)
{}

ResponderSink::~ResponderSink() = default;

bool ResponderSink::open() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void ResponderSink::answer(int status, const QByteArray& type, const QByteArray& body, const Headers& headers)
{
    write_answer(*m_responder, status, type, body, headers);
}

void ResponderSink::begin_parts(int status, const QByteArray& type)
{
    // A second begin_parts is ignored, since status and headers of the first have already been
    // sent.
    if (!m_stream)
        m_stream = std::make_unique<StreamedAnswer>(m_responder, status, type);
}

void ResponderSink::write_part(const QByteArray& part)
{
    if (m_stream)
        m_stream->write(part);
}

void ResponderSink::finish_parts()
{
    if (m_stream)
        m_stream->finish();
}
