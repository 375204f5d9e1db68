/*
 * Lets the gateway answer a page request without knowing the HTTP server. The sink takes over the
 * responder, so it can outlive the handler that made it.
 */
#pragma once

#include "timeline-service/gateway/page_sink.h"

#include <QPointer>
#include <QTcpSocket>

#include <memory>

class QHttpServerResponder;
class StreamedAnswer;

// A page request's connection as the gateway writes to it.
class ResponderSink : public PageSink
{
public:
    ResponderSink(QHttpServerResponder&& responder, QTcpSocket* socket);
    ~ResponderSink() override;

    bool open() const override;
    void answer(int status, const QByteArray& type, const QByteArray& body, const Headers& headers = {}) override;
    void begin_parts(int status, const QByteArray& type) override;
    void write_part(const QByteArray& part) override;
    void finish_parts() override;

private:
    // Shared with m_stream, which writes through the same responder.
    std::shared_ptr<QHttpServerResponder> m_responder;
    // Becomes null when the socket is deleted, which open() relies on.
    QPointer<QTcpSocket> m_socket;
    std::unique_ptr<StreamedAnswer> m_stream;
};
