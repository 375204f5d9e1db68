#include "timeline/log_line.h"

namespace {

// The locale's long time format with its time-zone fields (t, tt, ...) and the blanks around
// them removed; quoted literals are kept as they are.
QString long_time_format_without_zone(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.simplified();
}

} // namespace

QString log_timestamp(const QDateTime& now, const QLocale& locale)
{
    const QString date = locale.toString(now.date(), QLocale::ShortFormat);
    const QTime time = now.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return date;
    return date + QLatin1Char(' ') + locale.toString(time, long_time_format_without_zone(locale));
}

QString activity_log_line(const QDateTime& now, const QString& msg, const QLocale& locale)
{
    return log_timestamp(now, locale) + QStringLiteral(" : ") + msg;
}
