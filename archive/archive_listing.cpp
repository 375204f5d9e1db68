#include "archive/archive.h"
#include "archive/archive_connection.h"
#include "archive/search_plan.h"
#include "common/dorv_error.h"

#include <cstring>
#include <memory>
#include <sqlite3.h>

// The archive's rows read through SQLite's own API, in its own UTF-8: the listing an export reads.

namespace {

struct FinalizeStatement
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

sqlite3* sqlite_handle(const QSqlDatabase& db, const QString& what)
{
    sqlite3* sqlite = archive_detail::sqlite_handle(db);
    if (!sqlite)
        throw DorvError(archive_detail::failure(what, QStringLiteral("the connection is not SQLite")));
    return sqlite;
}

Statement prepare(sqlite3* sqlite, const QByteArray& sql, const QString& what)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(sqlite, sql.constData(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw DorvError(archive_detail::failure(what, QString::fromUtf8(sqlite3_errmsg(sqlite))));
    }
    return Statement(statement);
}

// Whether the bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF):
// what converts to UTF-16 and back unchanged. Eight ASCII bytes at a time; QByteArrayView's own
// check took a tenth of a CSV export's time on texts in Arabic.
bool well_formed_utf8(const unsigned char* p, const unsigned char* end)
{
    while (p != end) {
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= more || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += more + 1;
    }
    return true;
}

// A column's text in UTF-8. QtSql reads texts through SQLite's UTF-16; bytes that are not valid
// UTF-8 are read that way too, so that a listing shows them as the window does.
QByteArrayView column_utf8(sqlite3_stmt* statement, int column, QByteArray& converted)
{
    const unsigned char* const bytes = sqlite3_column_text(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (well_formed_utf8(bytes, bytes + size))
        return QByteArrayView(reinterpret_cast<const char*>(bytes), size);
    const auto* units = static_cast<const QChar*>(sqlite3_column_text16(statement, column));
    converted = QString(units, sqlite3_column_bytes16(statement, column) / 2).toUtf8();
    return converted;
}

// The listing's statement: whole rows, newest first, of the person, times and language `options`
// name; `language_table`: the archive has the table of languages.
// Sorting only rowids and times and then reading each row by its rowid sorts a tenth of the bytes,
// but reads a database page of the file per row where the sort reads each once: on a million rows in no
// date order it took 2.5 times as long. One key before the rowid, not two, spares the sort a
// comparison per row: no time is near the smallest integer, so its negative orders newest first and
// the largest integer puts the rows without one last.
QByteArray listing_sql(const SearchOptions& options, bool extras, bool language_table, bool marks)
{
    QByteArray sql = "SELECT rowid, dorv_time(dorv_date) AS dorv_time, dorv_person, dorv_date, dorv_guid, "
                     "dorv_twitt";
    if (extras)
        sql += archive_detail::extras_columns(QStringLiteral("twitt.rowid"), language_table).toUtf8();
    if (marks)
        sql += archive_detail::marks_column(QStringLiteral("twitt.rowid")).toUtf8();
    sql += " FROM twitt";
    QByteArrayList conditions;
    if (!options.person.isNull())
        conditions << "dorv_person = ?";
    if (options.since)
        conditions << "dorv_time(dorv_date) >= ?";
    if (options.until)
        conditions << "dorv_time(dorv_date) <= ?";
    if (!options.language.isEmpty())
        conditions << archive_detail::language_condition(QStringLiteral("twitt.rowid"), language_table).toUtf8();
    if (!conditions.isEmpty())
        sql += " WHERE " + conditions.join(" AND ");
    sql += " ORDER BY coalesce(-dorv_time, 9223372036854775807), rowid";
    return sql;
}

// The values of listing_sql's conditions, in their order.
void bind_listing(sqlite3_stmt* rows, const SearchOptions& options)
{
    int at = 0;
    if (!options.person.isNull()) {
        const QByteArray person = options.person.toUtf8();
        sqlite3_bind_text(rows, ++at, person.constData(), int(person.size()), SQLITE_TRANSIENT);
    }
    if (options.since)
        sqlite3_bind_int64(rows, ++at, *options.since);
    if (options.until)
        sqlite3_bind_int64(rows, ++at, *options.until);
    if (!options.language.isEmpty()) {
        for (const QVariant& value : archive_detail::language_values(options.language)) {
            const QByteArray tag = value.toString().toUtf8();
            sqlite3_bind_text(rows, ++at, tag.constData(), int(tag.size()), SQLITE_TRANSIENT);
        }
    }
}

} // namespace

void TwittArchive::each_row_newest_first(const SearchOptions& options,
                                         const std::function<void(const StoredRowBytes&)>& take)
{
    const QString what = QStringLiteral("Cannot read the archive");
    sqlite3* sqlite = sqlite_handle(open_connection(what), what);

    // Whole rows are sorted, as search_twitts sorts them (listing_sql says why whole).
    const bool extras = options.with_extras && m_media_tables;
    const bool marks = extras && m_recheck_tables;
    const Statement statement = prepare(sqlite, listing_sql(options, extras, m_language_table, marks), what);
    sqlite3_stmt* const rows = statement.get();
    bind_listing(rows, options);

    QByteArray converted[8];
    StoredRowBytes row;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rows)) == SQLITE_ROW) {
        row.id = sqlite3_column_int64(rows, 0);
        row.time = sqlite3_column_type(rows, 1) == SQLITE_NULL ? std::nullopt
                                                               : std::optional<qint64>(sqlite3_column_int64(rows, 1));
        row.person = column_utf8(rows, 2, converted[0]);
        row.date = column_utf8(rows, 3, converted[1]);
        row.guid = column_utf8(rows, 4, converted[2]);
        row.text_null = sqlite3_column_type(rows, 5) == SQLITE_NULL;
        row.text = column_utf8(rows, 5, converted[3]);
        if (extras) {
            row.link = column_utf8(rows, 6, converted[4]);
            row.media = column_utf8(rows, 7, converted[5]);
            row.languages = column_utf8(rows, 8, converted[6]);
        }
        if (marks)
            row.marks = column_utf8(rows, 9, converted[7]);
        take(row);
    }
    if (step != SQLITE_DONE)
        throw DorvError(archive_detail::failure(what, QString::fromUtf8(sqlite3_errmsg(sqlite))));
}
