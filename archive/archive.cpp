#include "archive/archive.h"

#include "archive/archive_connection.h"
#include "archive/index_fill.h"
#include "archive/loose_form.h"
#include "archive/schema_objects.h"
#include "archive/stored_row.h"
#include "common/dorv_error.h"

#include <QDir>
#include <QSqlDatabase>

#include <atomic>

// The archive's life: opening and checking the file, the connection, closing. Its rows are in
// archive_rows.cpp, its search in archive_search.cpp, the listing in SQLite's own bytes in
// archive_listing.cpp.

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
        m_media_tables = archive_detail::has_objects(db, {archive_detail::SchemaPart::Media});
        m_language_table = archive_detail::has_objects(db, {archive_detail::SchemaPart::Languages});
        if ((!m_media_tables || !m_language_table) && !read_only) {
            archive_detail::add_media_tables(db);
            m_media_tables = m_language_table = true;
        }
        m_recheck_tables = archive_detail::has_objects(db, {archive_detail::SchemaPart::Recheck});
        if (!m_recheck_tables && !read_only) {
            archive_detail::add_recheck_tables(db);
            m_recheck_tables = true;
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
    m_language_table = false;
    m_recheck_tables = false;
}

QSqlDatabase TwittArchive::open_connection(const QString& what) const
{
    if (!archive_is_open())
        throw DorvError(QStringLiteral("%1: the archive is not open").arg(what));
    return QSqlDatabase::database(m_connection_name, false);
}
