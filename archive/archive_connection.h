#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>

// Inside the archive library: opening and checking an archive file, shared by TwittArchive and the
// schema functions.
namespace archive_detail {

// A QSQLITE connection under a name of its own, closed and removed when it goes out of scope.
class ScopedConnection
{
public:
    ScopedConnection();
    ~ScopedConnection();
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    QSqlDatabase db() const;

private:
    QString m_name;
};

// The SQLite URI for the file at `path` (absolute) with mode=rw: open it only if it exists, never create it.
// Built by QUrl so that '#', '%', '?', blanks and non-Latin letters in the path are escaped; a
// hand-made URI would cut the path at '#' and lose "mode=rw" with it.
QString archive_uri(const QString& path);

// Opens the existing archive file `path` (an absolute path) read-write on `db`, never creating it,
// after checking that it is a SQLite database with the table twitt that this process may write.
// On failure the connection is left closed, the file unchanged, and DorvError says why.
void open_archive_file(QSqlDatabase& db, const QString& path);

// The driver's own words for an error, else Qt's.
QString reason(const QSqlError& error);

// Runs `sql` with the values bound in order; raises DorvError("<what>: <driver message>").
QSqlQuery exec_sql(const QSqlDatabase& db, const QString& sql, const QString& what,
                   std::initializer_list<QVariant> values = {});

// Whether the archive has the trigram index and the triggers that keep it in step with twitt.
bool has_search_index(const QSqlDatabase& db);

} // namespace archive_detail
