#include "archive_schema.h"

#include "archive_connection.h"
#include "dorv_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

using archive_detail::exec_sql;

namespace {

// The statements of schema.sql in order; those after the line "-- @search-index" only when
// `with_search_index`.
QStringList schema_statements(bool with_search_index)
{
    QFile file(QStringLiteral(":/archive/schema.sql"));
    if (!file.open(QIODevice::ReadOnly))
        throw DorvError(QStringLiteral("The archive schema is missing from the program"));
    const QString text = QString::fromUtf8(file.readAll());

    QStringList statements;
    QString current;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed == QLatin1String("-- @search-index")) {
            if (!with_search_index)
                break;
            continue;
        }
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--")))
            continue;
        current += line + QLatin1Char('\n');
        const bool trigger = current.trimmed().startsWith(QLatin1String("CREATE TRIGGER"), Qt::CaseInsensitive);
        const bool ends = trigger ? trimmed.compare(QLatin1String("END;"), Qt::CaseInsensitive) == 0
                                  : trimmed.endsWith(QLatin1Char(';'));
        if (ends) {
            statements << current;
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty())
        throw DorvError(QStringLiteral("The archive schema ends inside a statement"));
    return statements;
}

void run_in_transaction(const QSqlDatabase& db, const QStringList& statements, const QString& what)
{
    exec_sql(db, QStringLiteral("BEGIN IMMEDIATE"), what);
    try {
        for (const QString& statement : statements)
            exec_sql(db, statement, what);
        exec_sql(db, QStringLiteral("COMMIT"), what);
    } catch (const DorvError&) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

qint64 row_count(const QSqlDatabase& db, const QString& what)
{
    QSqlQuery query = exec_sql(db, QStringLiteral("SELECT count(*) FROM twitt"), what);
    return query.next() ? query.value(0).toLongLong() : 0;
}

// The search index joins on twitt.id, which must be the rowid.
bool has_integer_key(const QSqlDatabase& db, const QString& what)
{
    QSqlQuery query = exec_sql(db, QStringLiteral("SELECT name, type, pk FROM pragma_table_info('twitt')"), what);
    int key_columns = 0;
    bool id_is_key = false;
    while (query.next()) {
        if (query.value(2).toInt() == 0)
            continue;
        ++key_columns;
        id_is_key = query.value(0).toString().compare(QLatin1String("id"), Qt::CaseInsensitive) == 0 &&
                    query.value(1).toString().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
    }
    return key_columns == 1 && id_is_key;
}

} // namespace

void create_archive(const QString& file, bool with_search_index)
{
    const QString path = QFileInfo(file).absoluteFilePath();
    const QString shown = QDir::toNativeSeparators(path);
    const QString what = QStringLiteral("Cannot create archive %1").arg(shown);
    {
        // NewOnly: made here, in one step, or not at all; an existing file is left alone.
        QFile new_file(path);
        if (!new_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path))
                throw DorvError(QStringLiteral("%1: the file already exists").arg(what));
            throw DorvError(QStringLiteral("%1: %2").arg(what, new_file.errorString()));
        }
    }
    try {
        archive_detail::ScopedConnection connection;
        QSqlDatabase db = connection.db();
        // To SQLite an empty file is an empty database.
        db.setDatabaseName(archive_detail::archive_uri(path));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open())
            throw DorvError(QStringLiteral("%1: %2").arg(what, db.lastError().text()));
        run_in_transaction(db, schema_statements(with_search_index), what);
        exec_sql(db, QStringLiteral("PRAGMA journal_mode = WAL"), what);
    } catch (const DorvError&) {
        QFile::remove(path);
        throw;
    }
}

ArchiveInitResult init_archive(const QString& file)
{
    const QString path = QFileInfo(file).absoluteFilePath();
    if (!QFileInfo::exists(path)) {
        create_archive(path);
        return {ArchiveInit::Created, 0};
    }

    archive_detail::ScopedConnection connection;
    QSqlDatabase db = connection.db();
    archive_detail::open_archive_file(db, path);
    const QString what =
        QStringLiteral("Cannot add the search index to archive %1").arg(QDir::toNativeSeparators(path));
    const bool had_index = archive_detail::has_search_index(db);
    if (!has_integer_key(db, what))
        throw DorvError(QStringLiteral("%1: the table twitt has no key column id INTEGER PRIMARY KEY").arg(what));

    QStringList statements = schema_statements(true);
    // One segment after the rebuild, so that a search opens one list per trigram instead of a dozen.
    statements << QStringLiteral("INSERT INTO twitt_fts (twitt_fts) VALUES ('rebuild')")
               << QStringLiteral("INSERT INTO twitt_fts (twitt_fts) VALUES ('optimize')");
    run_in_transaction(db, statements, what);
    return {had_index ? ArchiveInit::IndexRebuilt : ArchiveInit::IndexAdded, row_count(db, what)};
}
