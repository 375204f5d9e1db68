#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The activity log's line, written the same by the window and by twitts-archive.

namespace activity_log_detail {

// The locale's long time format with its time-zone fields (t, tt, ...) and the blanks around
// them removed; quoted literals are kept as they are.
inline QString long_time_format_without_zone(const QLocale& locale)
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

} // namespace activity_log_detail

// The time stamp of an activity log line: the locale's short date, a blank and its long time
// without a time-zone name. During the first second after midnight the time is left out.
inline QString log_timestamp(const QDateTime& now, const QLocale& locale)
{
    const QString date = locale.toString(now.date(), QLocale::ShortFormat);
    const QTime time = now.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return date;
    return date + QLatin1Char(' ') + locale.toString(time, activity_log_detail::long_time_format_without_zone(locale));
}

// One activity log line: time stamp, " : ", message.
inline QString activity_log_line(const QDateTime& now, const QString& msg, const QLocale& locale)
{
    return log_timestamp(now, locale) + QStringLiteral(" : ") + msg;
}
