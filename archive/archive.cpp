#include "archive/archive.h"

#include "archive/archive_connection.h"
#include "archive/index_fill.h"
#include "archive/loose_form.h"
#include "archive/schema_objects.h"
#include "archive/search_plan.h"
#include "archive/stored_row.h"
#include "common/dorv_error.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

#include <atomic>
#include <cstring>
#include <memory>
#include <sqlite3.h>

using archive_detail::as_text;
using archive_detail::exec_sql;

namespace {

std::atomic<int> next_connection_number{0};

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

} // namespace

TwittArchive::TwittArchive(const QString& file, ArchiveAccess access)
    : m_connection_name(QStringLiteral("dorv-archive-%1").arg(next_connection_number.fetch_add(1))), m_file(file),
      m_access(access)
{}

TwittArchive::~TwittArchive()
{
    archive_close();
}

void TwittArchive::archive_open()
{
    if (archive_is_open())
        return;
    // The connection belongs to the thread that opens it; archive_close removes it again.
    if (QSqlDatabase::contains(m_connection_name))
        QSqlDatabase::removeDatabase(m_connection_name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection_name);
    const bool read_only = m_access == ArchiveAccess::ReadOnly;
    archive_detail::open_archive_file(db, QDir::current().absoluteFilePath(m_file),
                                      read_only ? archive_detail::FileAccess::ReadOnly
                                                : archive_detail::FileAccess::ReadWrite);
    try {
        m_search_index = archive_detail::has_search_index(db);
        m_loose_index = archive_detail::has_loose_index(db);
        m_media_tables = archive_detail::has_objects(db, {archive_detail::SchemaPart::Media});
        if (!m_media_tables && !read_only) {
            archive_detail::add_media_tables(db);
            m_media_tables = true;
        }
        add_loose_function(db);
        add_time_function(db);
    } catch (const DorvError&) {
        db.close();
        throw;
    }
    catch_up_loose_index();
}

// New rows come in past the loose index's fill mark and are left there, this program's and any
// other's: making their loose forms one commit at a time would double the cost of storing a row (a
// second trigram index written per commit). They are made together, a batch per transaction, with
// the rows the triggers noted as pending, when the archive is opened or closed for writing; until
// then a loose search reads them from twitt.
void TwittArchive::catch_up_loose_index()
{
    if (!m_loose_index || m_access == ArchiveAccess::ReadOnly)
        return;
    try {
        archive_detail::catch_up_loose_index(QSqlDatabase::database(m_connection_name, false));
    } catch (const DorvError&) {
        // Not a failure of what was asked (opening, closing, a run's rows, all done): the rows stay as
        // they are, a loose search makes their loose forms as it reads them from twitt, and a later
        // open or close, or twitts-init, makes them again. Reporting it would end a run that lost nothing.
    }
}

bool TwittArchive::archive_is_open() const
{
    return QSqlDatabase::contains(m_connection_name) && QSqlDatabase::database(m_connection_name, false).isOpen();
}

void TwittArchive::archive_close()
{
    if (!QSqlDatabase::contains(m_connection_name))
        return;
    if (archive_is_open())
        catch_up_loose_index();
    {
        // Closing finishes every query still open on the connection, a search result included.
        QSqlDatabase db = QSqlDatabase::database(m_connection_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection_name);
    m_search_index = false;
    m_loose_index = false;
    m_media_tables = false;
}

QSqlDatabase TwittArchive::open_connection(const QString& what) const
{
    if (!archive_is_open())
        throw DorvError(QStringLiteral("%1: the archive is not open").arg(what));
    return QSqlDatabase::database(m_connection_name, false);
}

bool TwittArchive::guid_exists(const QString& guid)
{
    const QString what = QStringLiteral("Cannot look up an item in the archive");
    QSqlQuery query = exec_sql(open_connection(what), QStringLiteral("SELECT dorv_guid FROM twitt WHERE dorv_guid = ?"),
                               what, {as_text(guid)});
    if (query.next())
        return true;
    if (query.lastError().isValid())
        throw DorvError(archive_detail::failure(what, query.lastError()));
    return false;
}

bool TwittArchive::twitt_exists(const QString& person, const QString& date, const QString& text)
{
    const QString what = QStringLiteral("Cannot look up an item in the archive");
    // Rows without an identifier are found through the identifier's index.
    QSqlQuery query = exec_sql(open_connection(what),
                               QStringLiteral("SELECT 1 FROM twitt WHERE dorv_guid = '' AND dorv_person = ? AND "
                                              "dorv_date = ? AND dorv_twitt = ? LIMIT 1"),
                               what, {as_text(person), as_text(date), as_text(text)});
    if (query.next())
        return true;
    if (query.lastError().isValid())
        throw DorvError(archive_detail::failure(what, query.lastError()));
    return false;
}

void TwittArchive::add_twitt(const QString& person, const QString& date, const QString& text, const QString& guid)
{
    const QString what = QStringLiteral("Cannot add an item to the archive");
    exec_sql(open_connection(what),
             QStringLiteral("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES (?, ?, ?, ?)"),
             what, {as_text(person), as_text(date), as_text(text), as_text(guid)});
}

bool TwittArchive::add_twitt_if_new(const QString& person, const QString& date, const QString& text,
                                    const QString& guid)
{
    return add_twitt_if_new(person, date, text, guid, PostExtras{});
}

bool TwittArchive::add_twitt_if_new(const QString& person, const QString& date, const QString& text,
                                    const QString& guid, const PostExtras& extras)
{
    const QString what = QStringLiteral("Cannot add an item to the archive");
    const QSqlDatabase db = open_connection(what);
    // IMMEDIATE takes the write lock before the lookup, waiting out another writer within the busy
    // timeout; a deferred transaction would read first and then fail to write after another's commit.
    exec_sql(db, QStringLiteral("BEGIN IMMEDIATE"), what);
    try {
        const QSqlQuery query =
            guid.isEmpty()
                ? exec_sql(
                      db,
                      QStringLiteral("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) "
                                     "SELECT ?, ?, ?, '' WHERE NOT EXISTS (SELECT 1 FROM twitt WHERE "
                                     "dorv_guid = '' AND dorv_person = ? AND dorv_date = ? AND dorv_twitt = ?)"),
                      what,
                      {as_text(person), as_text(date), as_text(text), as_text(person), as_text(date), as_text(text)})
                : exec_sql(
                      db,
                      QStringLiteral("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) "
                                     "SELECT ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM twitt WHERE dorv_guid = ?)"),
                      what, {as_text(person), as_text(date), as_text(text), guid, guid});
        const bool added = query.numRowsAffected() == 1;
        if (!extras.isEmpty() && m_media_tables) {
            const QVariant id = added ? query.lastInsertId() : QVariant();
            note_extras(id.isValid() ? id.toLongLong() : held_row(person, date, text, guid), extras);
        }
        exec_sql(db, QStringLiteral("COMMIT"), what);
        return added;
    } catch (const DorvError&) {
        // Nothing of the failed step stays; the error already says what failed.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

std::optional<StoredTwitt> TwittArchive::twitt_row(qint64 id, int shown_chars)
{
    const QString what = QStringLiteral("Cannot read a post of the archive");
    QSqlQuery query = exec_sql(open_connection(what),
                               QStringLiteral("SELECT dorv_person, dorv_date, substr(dorv_twitt, 1, ?), dorv_guid FROM "
                                              "twitt WHERE rowid = ?"),
                               what, {shown_chars, id});
    if (!query.next()) {
        if (query.lastError().isValid())
            throw DorvError(archive_detail::failure(what, query.lastError()));
        return std::nullopt;
    }
    return StoredTwitt{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                       query.value(3).toString()};
}

QSqlQuery TwittArchive::search_twitts(const QString& text, const SearchOptions& options)
{
    using namespace archive_detail;
    const QString what = QStringLiteral("Cannot search the archive");
    const QSqlDatabase db = open_connection(what);

    const bool loose = options.match == SearchMatch::Loose;
    const SearchPattern pattern = loose ? loose_pattern(text) : exact_pattern(text);
    const bool indexed = loose ? m_loose_index : m_search_index;
    const IndexQuery index = indexed && !options.every_text ? index_query(pattern) : IndexQuery{};
    const SearchPlan plan = plan_search(db, pattern, index);
    SearchOptions effective = options;
    effective.with_extras = options.with_extras && m_media_tables;
    const SearchSql statement = search_sql(plan, pattern, index, m_loose_index, effective);

    QSqlQuery query(db);
    query.setForwardOnly(options.forward_only);
    if (!query.prepare(statement.sql))
        throw DorvError(failure(what, query.lastError()));
    for (const QVariant& value : statement.values)
        query.addBindValue(value);
    if (!query.exec())
        throw DorvError(failure(what, query.lastError()));
    m_last_plan = plan_name(plan.kind);
    return query;
}

void TwittArchive::each_row_newest_first(const SearchOptions& options,
                                         const std::function<void(const StoredRowBytes&)>& take)
{
    const QString what = QStringLiteral("Cannot read the archive");
    sqlite3* sqlite = sqlite_handle(open_connection(what), what);

    // Whole rows are sorted, as search_twitts sorts them. Sorting only rowids and times and then
    // reading each row by its rowid sorts a tenth of the bytes, but reads a page of the file per row
    // where the sort reads each page once: on a million rows in no date order it took 2.5 times as
    // long. One key before the rowid, not two, spares the sort a comparison per row: no time is
    // near the smallest integer, so its negative orders newest first and the largest integer puts
    // the rows without one last.
    QByteArray sql = "SELECT rowid, dorv_time(dorv_date) AS dorv_time, dorv_person, dorv_date, dorv_guid, "
                     "dorv_twitt";
    const bool extras = options.with_extras && m_media_tables;
    if (extras)
        sql += archive_detail::extras_columns(QStringLiteral("twitt.rowid")).toUtf8();
    sql += " FROM twitt";
    QByteArrayList conditions;
    if (!options.person.isNull())
        conditions << "dorv_person = ?";
    if (options.since)
        conditions << "dorv_time(dorv_date) >= ?";
    if (options.until)
        conditions << "dorv_time(dorv_date) <= ?";
    if (!conditions.isEmpty())
        sql += " WHERE " + conditions.join(" AND ");
    sql += " ORDER BY coalesce(-dorv_time, 9223372036854775807), rowid";
    const Statement statement = prepare(sqlite, sql, what);
    sqlite3_stmt* const rows = statement.get();
    int at = 0;
    if (!options.person.isNull()) {
        const QByteArray person = options.person.toUtf8();
        sqlite3_bind_text(rows, ++at, person.constData(), int(person.size()), SQLITE_TRANSIENT);
    }
    if (options.since)
        sqlite3_bind_int64(rows, ++at, *options.since);
    if (options.until)
        sqlite3_bind_int64(rows, ++at, *options.until);

    QByteArray converted[6];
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
        }
        take(row);
    }
    if (step != SQLITE_DONE)
        throw DorvError(archive_detail::failure(what, QString::fromUtf8(sqlite3_errmsg(sqlite))));
}
