/*
 * Turns columns of a stored row into usable values: a date into UTC seconds, an identifier into a
 * web address, a text into the post's own words. A date is trimmed, tried against one fixed
 * 31-character layout and, when that declines, handed to Qt's RFC 2822 parser and then its ISO
 * parser. SQL reaches the same reading through dorv_time, whose UTF-16 and UTF-8 callbacks both
 * end in stored_time, so queries and C++ callers agree on a date.
 */
#include "archive/stored_row.h"

#include "archive/archive_connection.h"
#include "common/calendar.h"
#include "common/dorv_error.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QUrl>

#include <iterator>
#include <sqlite3.h>

namespace {

// Accepts ASCII digits only, and writes `value` only when the whole field has been read, so a
// failed call leaves it as it was.
bool digits(QStringView text, qsizetype at, qsizetype count, int* value)
{
    if (at + count > text.size())
        return false;
    int v = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    *value = v;
    return true;
}

// The form the timeline service writes, read without Qt's general parser: a million rows are read
// for one export. Anything else goes to QDateTime.
std::optional<qint64> service_form(QStringView text)
{
    // "Wed, 16 Dec 2026 10:00:00 +0000"
    if (text.size() != 31 || text[3] != u',' || text[4] != u' ' || text[7] != u' ' || text[11] != u' ' ||
        text[16] != u' ' || text[19] != u':' || text[22] != u':' || text[25] != u' ')
        return std::nullopt;
    // Three letters a month without separators, so month * 3 is where a name starts: "Dec" is
    // month 11, at 33 to 35. No match leaves month at 12, which is refused below.
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 0;
    while (month < 12 && (text[8] != QLatin1Char(months[month * 3]) || text[9] != QLatin1Char(months[month * 3 + 1]) ||
                          text[10] != QLatin1Char(months[month * 3 + 2])))
        ++month;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, zone_h = 0, zone_m = 0;
    if (month == 12 || !digits(text, 5, 2, &day) || !digits(text, 12, 4, &year) || !digits(text, 17, 2, &hour) ||
        !digits(text, 20, 2, &minute) || !digits(text, 23, 2, &second) || !digits(text, 27, 2, &zone_h) ||
        !digits(text, 29, 2, &zone_m) || (text[26] != u'+' && text[26] != u'-'))
        return std::nullopt;
    // Checked by QDate so that 31 Feb is refused as Qt refuses it.
    if (!QDate::isValid(year, month + 1, day) || hour > 23 || minute > 59 || second > 59 || zone_m > 59)
        return std::nullopt;
    // The zone is taken off to reach UTC: 10:00:00 +0200 gives an offset of 7200 and so 08:00:00
    // UTC, while -0200 adds two hours.
    const qint64 offset = (zone_h * 60 + zone_m) * 60 * (text[26] == u'-' ? -1 : 1);
    return days_from_civil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

void time_result(sqlite3_context* context, const std::optional<qint64>& time)
{
    if (time)
        sqlite3_result_int64(context, *time);
    else
        sqlite3_result_null(context);
}

void time_function(sqlite3_context* context, int, sqlite3_value** values)
{
    if (const std::optional<QStringView> text = archive_detail::sql_argument_utf16(context, values[0]))
        time_result(context, stored_time(*text));
}

// The same for a UTF-8 text, which is how the archive stores its dates: SQLite would otherwise make
// a UTF-16 copy of every date it reads.
void time_function_utf8(sqlite3_context* context, int, sqlite3_value** values)
{
    const std::optional<QByteArrayView> bytes = archive_detail::sql_argument_utf8(context, values[0]);
    if (!bytes)
        return;
    // An ASCII byte equals its UTF-16 unit, so a short ASCII date is widened on the stack without
    // allocating. A longer text, or one with a byte from 0x80 up, needs the real decoding of
    // fromUtf8.
    char16_t units[64];
    const qsizetype size = bytes->size();
    bool ascii = size <= qsizetype(std::size(units));
    for (qsizetype i = 0; ascii && i < size; ++i) {
        ascii = static_cast<unsigned char>(bytes->at(i)) < 0x80;
        units[i] = char16_t(bytes->at(i));
    }
    time_result(context, ascii ? stored_time(QStringView(units, size)) : stored_time(QString::fromUtf8(*bytes)));
}

} // namespace

std::optional<qint64> stored_time(QStringView date)
{
    const QStringView text = date.trimmed();
    if (const std::optional<qint64> fast = service_form(text))
        return fast;
    const QString whole = text.toString();
    QDateTime time = QDateTime::fromString(whole, Qt::RFC2822Date);
    if (!time.isValid()) {
        time = QDateTime::fromString(whole, Qt::ISODateWithMs);
        // Qt reads an ISO time without a zone as local. Changing the spec keeps the clock reading,
        // so 10:00 becomes 10:00 UTC whatever zone the machine is in.
        if (time.isValid() && time.timeSpec() == Qt::LocalTime)
            time.setTimeSpec(Qt::UTC);
    }
    if (!time.isValid())
        return std::nullopt;
    return time.toSecsSinceEpoch();
}

void add_time_function(const QSqlDatabase& db)
{
    archive_detail::add_sql_function(db, "dorv_time", QStringLiteral("the date reading"), time_function,
                                     time_function_utf8);
}

QString twitt_link(const QString& guid)
{
    if (!guid.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return QString();
    const QUrl url(guid, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty())
        return guid;
    return QString();
}

QString post_words(const QString& person, const QString& text)
{
    // With person "ann", "ann: hello" gives "hello"; the match is case-sensitive and one prefix at
    // most is removed.
    const QString prefix = person + QStringLiteral(": ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}
