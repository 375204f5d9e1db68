/*
 * Sends the service's errors, and Qt's messages whatever their severity, through one prefixed
 * writer to standard error.
 */
#include "timeline-service/feed/service_log.h"

#include <QtGlobal>

void service_error_line(const QString& text)
{
    write_error_line("twitts-timeline-service", text);
}

void route_qt_messages_to_log()
{
    qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { service_error_line(message); });
}
