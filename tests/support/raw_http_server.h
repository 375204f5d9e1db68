#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A loopback server that answers each request with whatever its function writes to the socket, a
// well-formed answer or a broken one: for answers the stand-in service does not make.
class RawServer : public QObject
{
public:
    // `target` is the request's path and query, as sent.
    using Answer = std::function<void(QTcpSocket* socket, const QByteArray& target)>;

    explicit RawServer(Answer answer) : m_answer(std::move(answer))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray& request = m_requests[socket];
                    request += socket->readAll();
                    if (request.contains("\r\n\r\n")) {
                        m_last_target = request.left(request.indexOf("\r\n")).split(' ').value(1);
                        request.clear();
                        m_answer(socket, m_last_target);
                    }
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    explicit RawServer(std::function<void(QTcpSocket*)> answer)
        : RawServer(Answer([answer = std::move(answer)](QTcpSocket* socket, const QByteArray&) { answer(socket); }))
    {}

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // Scheme, host and port, as a timeline address.
    QString base() const { return url(QString()); }
    // The path and query of the last request, as sent.
    QByteArray last_target() const { return m_last_target; }

private:
    QByteArray m_last_target;
    QTcpServer m_server;
    Answer m_answer;
    QHash<QTcpSocket*, QByteArray> m_requests;
};

// A whole HTTP/1.1 answer, as a RawServer writes it.
inline QByteArray answer(const QByteArray& status_line, const QByteArray& body,
                         const QByteArray& headers = QByteArray(),
                         const QByteArray& type = QByteArrayLiteral("text/plain"))
{
    return "HTTP/1.1 " + status_line + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + headers + "\r\n" + body;
}
