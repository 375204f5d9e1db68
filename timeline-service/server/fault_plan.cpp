/*
 * Makes the service fail on purpose, one request at a time. take decides whether the plan applies
 * to a page and spends one of its count; play then acts on the copy that take returned. When play
 * returns true the caller must leave the responder alone, since the stalled and slow faults have
 * moved it away. When it returns false the caller still has to answer.
 */
#include "timeline-service/server/fault_plan.h"

#include <QFile>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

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
        // Lingering switched on with a time of 0 makes the close drop unsent data and send a
        // reset.
        linger hard{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
#endif
    // The abort waits for the next turn of the event loop, so the socket is not torn down under
    // the handler still using it. With the socket as context, the call lapses if it is deleted
    // first.
    QTimer::singleShot(0, socket, [socket] { socket->abort(); });
}

} // namespace

// Constructor and destructor are defined here because m_stalled needs the complete responder type,
// which the header only declares.
FaultDrill::FaultDrill() = default;

FaultDrill::~FaultDrill() = default;

ServiceFaultPlan FaultDrill::take(int page)
{
    if (m_plan.kind == ServiceFault::None || m_plan.count == 0)
        return {};
    if (m_plan.page != 0 && m_plan.page != page)
        return {};
    // A count of 2 goes to 1, then 0, and the third matching request gets no fault. A negative
    // count is never lowered and so never runs out.
    if (m_plan.count > 0)
        --m_plan.count;
    return m_plan;
}

bool FaultDrill::play(const ServiceFaultPlan& fault, QHttpServerResponder& responder, QTcpSocket* socket,
                      QObject* context, std::function<void(QHttpServerResponder&)> answer_later)
{
    switch (fault.kind) {
    case ServiceFault::Status:
        write_status(socket, fault.status >= 200 && fault.status <= 599 ? fault.status : 500);
        return true;
    case ServiceFault::Reset:
        reset_later(socket);
        return true;
    case ServiceFault::Stall:
        m_stalled.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return true;
    case ServiceFault::NotXml:
        responder.write(not_xml_body, QByteArrayLiteral("text/plain"));
        return true;
    case ServiceFault::Bomb:
        responder.write(bomb_body(), QByteArrayLiteral("application/rss+xml; charset=utf-8"));
        return true;
    case ServiceFault::Slow: {
        // The responder can only be moved; the shared pointer lets the timer's callback be copied.
        auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(std::max(0, fault.delay_ms), context, [later, guard, answer = std::move(answer_later)] {
            if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            answer(*later);
        });
        return true;
    }
    case ServiceFault::None:
    case ServiceFault::Markup:
        break;
    }
    return false;
}
