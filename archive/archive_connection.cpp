#include "archive/archive_connection.h"

#include "archive/schema_objects.h"
#include "common/dorv_error.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>

#include <atomic>
#include <limits>
#include <sqlite3.h>

namespace archive_detail {

namespace {

// SQLite's primary result codes, as the driver reports them in QSqlError::nativeErrorCode().
constexpr int sqlite_busy = 5;
constexpr int sqlite_locked = 6;
constexpr int sqlite_readonly = 8;
constexpr int sqlite_corrupt = 11;
constexpr int sqlite_notadb = 26;

QString open_failure(const QString& path, const QString& what, const QString& why = QString())
{
    QString message = QStringLiteral("Cannot open archive %1: %2").arg(QDir::toNativeSeparators(path), what);
    if (!why.isEmpty())
        message += QStringLiteral(" (%1)").arg(why);
    return message;
}

QString failure_kind(const QSqlError& error)
{
    switch (error.nativeErrorCode().toInt() & 0xff) {
    case sqlite_notadb:
        return QStringLiteral("the file is not a SQLite database");
    case sqlite_corrupt:
        return QStringLiteral("the database file is damaged");
    case sqlite_busy:
    case sqlite_locked:
        return QStringLiteral("the file is locked by another program");
    case sqlite_readonly:
        return QStringLiteral("the file is read-only");
    default:
        return QStringLiteral("the database cannot be read");
    }
}

[[noreturn]] void fail(QSqlDatabase& db, const QString& message)
{
    db.close();
    throw DorvError(message);
}

} // namespace

QString reason(const QSqlError& error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

ScopedConnection::ScopedConnection()
{
    static std::atomic<int> counter{0};
    m_name = QStringLiteral("dorv_archive_tool_%1").arg(counter.fetch_add(1));
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
}

ScopedConnection::~ScopedConnection()
{
    {
        QSqlDatabase connection = QSqlDatabase::database(m_name, false);
        connection.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase ScopedConnection::db() const
{
    return QSqlDatabase::database(m_name, false);
}

sqlite3* sqlite_handle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3* const*>(handle.constData());
    return nullptr;
}

void add_sql_function(const QSqlDatabase& db, const char* name, const QString& what, SqlFunction utf16,
                      SqlFunction utf8)
{
    const QString cannot = QStringLiteral("Cannot add %1 to the archive connection").arg(what);
    sqlite3* sqlite = sqlite_handle(db);
    if (!sqlite)
        throw DorvError(failure(cannot, QStringLiteral("it is not SQLite")));
    constexpr int flags = SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    int rc =
        sqlite3_create_function_v2(sqlite, name, 1, SQLITE_UTF16 | flags, nullptr, utf16, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && utf8)
        rc = sqlite3_create_function_v2(sqlite, name, 1, SQLITE_UTF8 | flags, nullptr, utf8, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw DorvError(failure(cannot, QString::fromUtf8(sqlite3_errstr(rc))));
}

std::optional<QStringView> sql_argument_utf16(sqlite3_context* context, sqlite3_value* value)
{
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return std::nullopt;
    }
    const auto* units = static_cast<const char16_t*>(sqlite3_value_text16(value));
    const int bytes = sqlite3_value_bytes16(value);
    if (!units) {
        sqlite3_result_error_nomem(context);
        return std::nullopt;
    }
    return QStringView(units, bytes / 2);
}

std::optional<QByteArrayView> sql_argument_utf8(sqlite3_context* context, sqlite3_value* value)
{
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return std::nullopt;
    }
    const auto* bytes = sqlite3_value_text(value);
    const int size = sqlite3_value_bytes(value);
    if (!bytes) {
        sqlite3_result_error_nomem(context);
        return std::nullopt;
    }
    return QByteArrayView(reinterpret_cast<const char*>(bytes), size);
}

QString failure(const QString& what, const QString& why)
{
    return QStringLiteral("%1: %2").arg(what, why);
}

QString failure(const QString& what, const QSqlError& error)
{
    return failure(what, reason(error));
}

void set_archive_file(QSqlDatabase& db, const QString& path, FileAccess access)
{
    // mode=rw opens the file only if it exists; mode=ro never writes it, not even its journal mode.
    const QString mode = access == FileAccess::ReadOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw");
    db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + mode);
    // The busy timeout lets a short write by another program finish instead of failing. A reader of
    // the write-ahead log never waits for a writer, so it matters to the search only on an archive
    // in the old journal mode, and there only while another program commits.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=2000"));
}

void open_archive_file(QSqlDatabase& db, const QString& path, FileAccess access)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw DorvError(open_failure(path, QStringLiteral("the file does not exist")));
    if (!info.isFile())
        throw DorvError(open_failure(path, QStringLiteral("it is not a file")));
    // An archive is read-only when no one may write it by its permission bits, or when this user
    // may not. The bits count even for root, whom the system would let write anyway.
    const auto write_bits = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (access == FileAccess::ReadWrite && (!(info.permissions() & write_bits) || !info.isWritable()))
        throw DorvError(open_failure(path, QStringLiteral("the file is read-only")));
    // SQLite writes its journal beside the archive: a writable file in a folder that may not be
    // written cannot be archived into either, and the folder is what the user must change. The same
    // rule as for the file: the bits count even for root.
    const QFileInfo folder(info.absolutePath());
    if (access == FileAccess::ReadWrite && (!(folder.permissions() & write_bits) || !folder.isWritable()))
        throw DorvError(
            open_failure(path, QStringLiteral("the folder %1 is read-only, and SQLite must write its journal there")
                                   .arg(QDir::toNativeSeparators(folder.absoluteFilePath()))));

    set_archive_file(db, path, access);
    if (!db.open())
        fail(db, open_failure(path, QStringLiteral("SQLite cannot open it"), reason(db.lastError())));

    // Everything up to the journal mode only reads, so a file that is not an archive stays as it was.
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'twitt'")) ||
            !query.next())
            fail(db, open_failure(path, failure_kind(query.lastError()), reason(query.lastError())));
        if (query.value(0).toInt() == 0)
            fail(db, open_failure(path, QStringLiteral("the database has no table twitt")));
        if (!query.exec(QStringLiteral("SELECT dorv_person, dorv_date, dorv_twitt, dorv_guid FROM twitt LIMIT 0")))
            fail(db, open_failure(path, QStringLiteral("the table twitt lacks a column the tool uses"),
                                  reason(query.lastError())));
        if (access == FileAccess::ReadOnly)
            return;
        // Takes the write lock and lets it go without writing: fails on a read-only file system and
        // while another program holds a write transaction longer than the busy timeout.
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            fail(db, open_failure(path, failure_kind(query.lastError()), reason(query.lastError())));
        if (!query.exec(QStringLiteral("ROLLBACK")))
            fail(db, open_failure(path, failure_kind(query.lastError()), reason(query.lastError())));
    }

    // Write-ahead log with synchronous=NORMAL: every add_twitt is a commit of its own, so a process
    // that is killed loses no row whose "Add Twitt." was logged; a power cut may lose the last few
    // commits but cannot damage the file. Should the file refuse the log (another program keeps it
    // open in the old mode), synchronous=FULL keeps the same promise with the rollback journal.
    bool wal = false;
    {
        QSqlQuery query(db);
        wal = query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) && query.next() &&
              query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    }
    QSqlQuery query(db);
    if (!query.exec(wal ? QStringLiteral("PRAGMA synchronous = NORMAL") : QStringLiteral("PRAGMA synchronous = FULL")))
        fail(db, open_failure(path, failure_kind(query.lastError()), reason(query.lastError())));
}

QSqlQuery exec_sql(const QSqlDatabase& db, const QString& sql, const QString& what,
                   std::initializer_list<QVariant> values)
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        throw DorvError(failure(what, query.lastError()));
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DorvError(failure(what, query.lastError()));
    return query;
}

bool has_search_index(const QSqlDatabase& db)
{
    if (!has_objects(db, {SchemaPart::ExactIndex}))
        return false;
    // An archive made before the fill state was kept had its index filled in one go.
    if (!has_objects(db, {SchemaPart::IndexState}))
        return true;
    QSqlQuery query = exec_sql(db, QStringLiteral("SELECT fts_filled FROM twitt_index_state"),
                               QStringLiteral("Cannot read the archive's schema"));
    return query.next() && query.value(0).toLongLong() == std::numeric_limits<qint64>::max();
}

bool has_loose_index(const QSqlDatabase& db)
{
    return has_objects(db, {SchemaPart::IndexState, SchemaPart::LooseIndex});
}

} // namespace archive_detail
