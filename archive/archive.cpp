#include "archive/archive.h"

#include "archive/archive_connection.h"
#include "archive/index_fill.h"
#include "archive/loose_form.h"
#include "archive/search_plan.h"
#include "archive/stored_row.h"
#include "common/dorv_error.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>

#include <atomic>

using archive_detail::as_text;
using archive_detail::exec_sql;

namespace {

std::atomic<int> next_connection_number{0};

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
        exec_sql(db, QStringLiteral("COMMIT"), what);
        return added;
    } catch (const DorvError&) {
        // Nothing of the failed step stays; the error already says what failed.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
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
    const SearchSql statement = search_sql(plan, pattern, index, m_loose_index, options);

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
