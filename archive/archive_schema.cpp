#include "archive/archive_schema.h"

#include "archive/archive_connection.h"
#include "archive/index_fill.h"
#include "archive/schema_objects.h"
#include "common/dorv_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

using archive_detail::exec_sql;
using archive_detail::SchemaPart;

namespace {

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

// The whole schema into the empty database open on `db`: the exact index marked as holding every
// row, the loose one as holding none yet, which for an empty table is all of them.
void make_schema(const QSqlDatabase& db, bool with_search_index, const QString& what)
{
    QStringList statements =
        with_search_index ? archive_detail::schema_statements(
                                {SchemaPart::Rows, SchemaPart::IndexState, SchemaPart::ExactIndex,
                                 SchemaPart::LooseIndex, SchemaPart::Media, SchemaPart::Languages, SchemaPart::Recheck})
                          : archive_detail::schema_statements({SchemaPart::Rows});
    if (with_search_index)
        statements << QStringLiteral("INSERT INTO twitt_index_state (fts_filled, loose_filled) VALUES (%1, NULL)")
                          .arg(archive_detail::all_rows);
    run_in_transaction(db, statements, what);
    exec_sql(db, QStringLiteral("PRAGMA journal_mode = WAL"), what);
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
                throw DorvError(archive_detail::failure(what, QStringLiteral("the file already exists")));
            throw DorvError(archive_detail::failure(what, new_file.errorString()));
        }
    }
    try {
        archive_detail::ScopedConnection connection;
        QSqlDatabase db = connection.db();
        // To SQLite an empty file is an empty database.
        archive_detail::set_archive_file(db, path, archive_detail::FileAccess::ReadWrite);
        if (!db.open())
            throw DorvError(archive_detail::failure(what, db.lastError()));
        make_schema(db, with_search_index, what);
    } catch (const DorvError&) {
        QFile::remove(path);
        throw;
    }
}

namespace {

// How far an existing archive's indexes are filled: which it has, and the fill marks it keeps.
struct FillMarks
{
    bool exact_index = false;
    bool loose_index = false;
    QVariant fts_filled, loose_filled;
};

FillMarks fill_marks(const QSqlDatabase& db, const QString& what)
{
    FillMarks marks;
    marks.exact_index = archive_detail::has_search_index(db);
    marks.loose_index = archive_detail::has_loose_index(db);
    if (archive_detail::has_objects(db, {SchemaPart::IndexState})) {
        QSqlQuery state = exec_sql(db, QStringLiteral("SELECT fts_filled, loose_filled FROM twitt_index_state"), what);
        if (state.next()) {
            marks.fts_filled = state.value(0);
            marks.loose_filled = state.value(1);
        }
    }
    return marks;
}

// Complete when every row has its loose form: none is pending and none is past loose_filled.
bool indexes_complete(const QSqlDatabase& db, const FillMarks& marks, const QString& what)
{
    if (!marks.exact_index || !marks.loose_index)
        return false;
    QSqlQuery behind = exec_sql(db,
                                QStringLiteral("SELECT EXISTS (SELECT 1 FROM twitt_loose_pending) OR EXISTS "
                                               "(SELECT 1 FROM twitt WHERE ? IS NULL OR rowid > ?)"),
                                what, {marks.loose_filled, marks.loose_filled});
    return behind.next() && !behind.value(0).toBool();
}

// The statements of the one short transaction that puts the schema in place; the rows are indexed
// afterwards, batch by batch.
QStringList index_setup(FillMarks marks)
{
    QStringList setup;
    if (marks.exact_index) {
        marks.fts_filled = archive_detail::all_rows;
    } else if (marks.fts_filled.isNull()) {
        // Whatever an index without its full set of triggers holds cannot be trusted: start it again.
        setup << archive_detail::drop_statements(SchemaPart::ExactIndex);
    }
    if (!marks.loose_index) {
        setup << archive_detail::drop_statements(SchemaPart::LooseIndex);
        marks.loose_filled = QVariant();
    }
    setup << archive_detail::schema_statements({SchemaPart::Rows, SchemaPart::IndexState, SchemaPart::ExactIndex,
                                                SchemaPart::LooseIndex, SchemaPart::Media, SchemaPart::Languages,
                                                SchemaPart::Recheck})
          << QStringLiteral("DELETE FROM twitt_index_state")
          << QStringLiteral("INSERT INTO twitt_index_state (fts_filled, loose_filled) VALUES (%1, %2)")
                 .arg(marks.fts_filled.isNull() ? QStringLiteral("NULL")
                                                : QString::number(marks.fts_filled.toLongLong()),
                      marks.loose_filled.isNull() ? QStringLiteral("NULL")
                                                  : QString::number(marks.loose_filled.toLongLong()));
    return setup;
}

// An existing archive gets what it lacks of its indexes, media and language tables.
ArchiveInitResult complete_archive(QSqlDatabase& db, const QString& path)
{
    archive_detail::open_archive_file(db, path);
    const QString what =
        QStringLiteral("Cannot add the search index to archive %1").arg(QDir::toNativeSeparators(path));
    {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT rowid FROM twitt LIMIT 0")))
            throw DorvError(archive_detail::failure(what, QStringLiteral("the table twitt has no rowid")));
    }

    // The media and language tables hold nothing to fill: made at once, whatever the indexes lack.
    if (!archive_detail::has_objects(db, {SchemaPart::Media, SchemaPart::Languages}))
        run_in_transaction(db, archive_detail::schema_statements({SchemaPart::Media, SchemaPart::Languages}), what);
    if (!archive_detail::has_objects(db, {SchemaPart::Recheck}))
        run_in_transaction(db, archive_detail::schema_statements({SchemaPart::Recheck}), what);

    const FillMarks marks = fill_marks(db, what);
    if (indexes_complete(db, marks, what))
        return {ArchiveInit::Complete, row_count(db, what)};
    run_in_transaction(db, index_setup(marks), what);

    archive_detail::fill_search_index(db);
    archive_detail::catch_up_loose_index(db);
    archive_detail::merge_index_segments(db);
    return {ArchiveInit::IndexAdded, row_count(db, what)};
}

} // namespace

ArchiveInitResult init_archive(const QString& file)
{
    const QString path = QFileInfo(file).absoluteFilePath();
    const QFileInfo info(path);
    if (!info.exists()) {
        create_archive(path);
        return {ArchiveInit::Created, 0};
    }

    archive_detail::ScopedConnection connection;
    QSqlDatabase db = connection.db();
    if (info.isFile() && info.size() == 0) {
        // An empty file (made by touch, say) is an empty database to SQLite: made an archive in place.
        const QString what = QStringLiteral("Cannot create archive %1").arg(QDir::toNativeSeparators(path));
        archive_detail::set_archive_file(db, path, archive_detail::FileAccess::ReadWrite);
        if (!db.open())
            throw DorvError(archive_detail::failure(what, db.lastError()));
        make_schema(db, true, what);
        return {ArchiveInit::Created, 0};
    }
    return complete_archive(db, path);
}
