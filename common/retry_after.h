#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <algorithm>

// How long a server's Retry-After asks to be left alone, in milliseconds from `now_ms`: its seconds,
// or the time until its HTTP date ("Wed, 16 Dec 2026 10:15:00 GMT"; 0 when that is past). -1 when
// it says neither: absent, a negative number, or words. Seconds no server means are held at about
// 35 years, so that the milliseconds cannot overflow; each caller caps the wait at its own bound.
inline qint64 retry_after_ms(QByteArrayView value, qint64 now_ms)
{
    constexpr qint64 longest_s = qint64(1) << 30;
    const QByteArray text = value.trimmed().toByteArray();
    if (text.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (ok)
        return seconds < 0 ? -1 : std::min(seconds, longest_s) * 1000;
    const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
        return longest_s * 1000; // more seconds than a number holds
    // An HTTP date (RFC 9110), always in GMT ("Wed, 16 Dec 2026 10:15:00 GMT"), or one with its
    // offset ("... +0000").
    QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid()) {
        when = QLocale::c().toDateTime(QString::fromLatin1(text).section(QLatin1Char(' '), 0, 4),
                                       QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
        when.setTimeSpec(Qt::UTC);
    }
    if (!when.isValid())
        return -1;
    return std::clamp<qint64>(when.toMSecsSinceEpoch() - now_ms, 0, longest_s * 1000);
}
