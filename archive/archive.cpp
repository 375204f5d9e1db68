#include "archive.h"

#include "archive_connection.h"
#include "dorv_error.h"
#include "index_fill.h"
#include "loose_form.h"
#include "search_plan.h"
#include "stored_row.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>

#include <atomic>

using archive_detail::exec_sql;

namespace {

std::atomic<int> next_connection_number{0};

// All four columns are text; a null QString would otherwise be bound as NULL, which no lookup finds.
QString as_text(const QString& value)
{
    return value.isNull() ? QString::fromLatin1("") : value;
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
        // The rows stay as they are; a loose search reads them from twitt until a later open or close succeeds.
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
