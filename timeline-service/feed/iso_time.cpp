/*
 * Reads a written time into UTC, by a pattern first and by Qt's own ISO reader for other forms,
 * such as a date alone.
 */
#include "timeline-service/feed/iso_time.h"

#include <QRegularExpression>

QDateTime iso_utc(const QString& text)
{
    // Qt reads at most milliseconds; the sources write microseconds (Mastodon's rate-limit reset) and
    // more, so the fraction and the zone are read here.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d[T ]\\d\\d:\\d\\d:\\d\\d)(?:[.,](\\d+))?(Z|z|[+-]\\d\\d:?\\d\\d)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) {
        QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
        // Changes only the label, keeping the clock reading; toUTC() alone would shift it by the
        // machine's zone.
        if (time.isValid() && time.timeSpec() == Qt::LocalTime)
            time.setTimeSpec(Qt::UTC);
        return time.isValid() ? time.toUTC() : QDateTime();
    }
    QDateTime time =
        QDateTime::fromString(QString(m.captured(1)).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODate);
    if (!time.isValid())
        return QDateTime();
    time.setTimeSpec(Qt::UTC);
    // Padded, then cut to milliseconds: "5" gives 500, "123456" gives 123, none gives 0.
    const QString fraction = (m.captured(2) + QStringLiteral("000")).left(3);
    time = time.addMSecs(fraction.toInt());
    const QString zone = m.captured(3);
    if (zone.size() > 1) {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int minutes = digits.mid(1, 2).toInt() * 60 + digits.mid(3, 2).toInt();
        // Local time minus offset is UTC: "+02:00" gives 120 minutes, so 7200 seconds are taken
        // off.
        time = time.addSecs((zone.at(0) == QLatin1Char('+') ? -60 : 60) * minutes);
    }
    return time;
}
