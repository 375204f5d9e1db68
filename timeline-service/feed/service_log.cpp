#include "timeline-service/feed/service_log.h"

#include <QtGlobal>

#include <cstdio>

QString printable(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        // C0 and C1 controls (ESC, BEL, CR, CSI...) and invisible format marks that reorder text.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return out;
}

void log_line(const QString& text)
{
    const QByteArray line = "twitts-timeline-service: " + printable(text).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void route_qt_messages_to_log()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) { log_line(message); });
}
