/*
 * Finds, inserts and reads single rows of the table twitt through exec_sql on the connection that
 * open_connection hands out. An item with an identifier is known by dorv_guid alone; one without
 * is known by person, date and text together, among the rows whose dorv_guid is ''. guid_exists
 * and twitt_exists only look, and add_twitt only inserts. add_twitt_if_new does both inside one
 * write transaction, so that no other writer can slip the same item in between. Failures reach the
 * caller as DorvError.
 */
#include "archive/archive.h"
#include "archive/archive_connection.h"
#include "common/dorv_error.h"

#include <QSqlError>

// The archive's rows one at a time: looked up, added, read whole.

using archive_detail::as_text;
using archive_detail::exec_sql;

bool TwittArchive::guid_exists(const QString& guid)
{
    const QString what = QStringLiteral("Cannot look up an item in the archive");
    QSqlQuery query = exec_sql(open_connection(what), QStringLiteral("SELECT dorv_guid FROM twitt WHERE dorv_guid = ?"),
                               what, {as_text(guid)});
    // next() is false both when there is no row and when reading failed, so lastError() has to
    // tell "not held" from "could not look".
    if (query.next())
        return true;
    if (query.lastError().isValid())
        throw DorvError(archive_detail::failure(what, query.lastError()));
    return false;
}

// Sees only rows whose dorv_guid is '': a row with the same person, date and text but with an
// identifier does not count as a match.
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

// Does no lookup of its own; a caller that must not add an item twice uses add_twitt_if_new.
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

// True only when this call inserted the row. Extras are noted for a row already held as well, and
// in the same transaction, so a new row and its extras are kept together or not at all.
bool TwittArchive::add_twitt_if_new(const QString& person, const QString& date, const QString& text,
                                    const QString& guid, const PostExtras& extras)
{
    const QString what = QStringLiteral("Cannot add an item to the archive");
    const QSqlDatabase db = open_connection(what);
    // IMMEDIATE takes the write lock before the lookup, waiting out another writer within the busy
    // timeout; a deferred transaction would read first and then fail to write after another's commit.
    exec_sql(db, QStringLiteral("BEGIN IMMEDIATE"), what);
    try {
        // The SELECT without a FROM yields one row when nothing matches and none otherwise, so the
        // statement inserts one row or nothing. Without an identifier six values are bound, three
        // to store and the same three to compare; with one there are five, the guid coming twice.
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
            // SQLite keeps the last insert id of the connection, so after an insert that added
            // nothing it would name some earlier row. It is asked for only when a row was added;
            // otherwise held_row finds the row.
            const QVariant id = added ? query.lastInsertId() : QVariant();
            note_extras(id.isValid() ? id.toLongLong() : held_row(person, date, text, guid), extras);
        }
        // Inside the try, so that a failed COMMIT is rolled back too and does not leave the
        // transaction open on the connection.
        exec_sql(db, QStringLiteral("COMMIT"), what);
        return added;
    } catch (const DorvError&) {
        // Nothing of the failed step stays; the error already says what failed.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

// Gives nullopt when no row has this rowid. The text is cut in SQL to its first shown_chars
// characters, counted as code points and not UTF-16 units: with 5, "hello world" comes back as
// "hello".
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
