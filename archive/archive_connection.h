#pragma once

#include <QByteArrayView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <initializer_list>
#include <optional>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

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

enum class FileAccess
{
    ReadWrite,
    ReadOnly,
};

// Points `db` at the existing file `path` (absolute), never creating it, with the connect options
// every archive connection uses. The URI is built by QUrl so that '#', '%', '?', blanks and
// non-Latin letters in the path are escaped; a hand-made URI would cut the path at '#' and lose its
// mode with it.
void set_archive_file(QSqlDatabase& db, const QString& path, FileAccess access);

// Opens the existing archive file `path` (an absolute path) on `db`, never creating it, after
// checking that it is a SQLite database with the table twitt. Read-write also checks that this
// process may write it and that no other program holds its write lock for long; read-only needs
// neither, and changes nothing in the file.
// On failure the connection is left closed, the file unchanged, and DorvError says why.
void open_archive_file(QSqlDatabase& db, const QString& path, FileAccess access = FileAccess::ReadWrite);

// A text as it is bound: never as NULL, since the archive's columns are all text and NULL matches
// nothing, so that a null text finds what an empty one does (every row whose text is not null).
inline QString as_text(const QString& value)
{
    return value.isNull() ? QString::fromLatin1("") : value;
}

// The driver's own words for an error, else Qt's.
QString reason(const QSqlError& error);

// The wording of every archive error: "<what>: <why>".
QString failure(const QString& what, const QString& why);
QString failure(const QString& what, const QSqlError& error);

// Runs `sql` with the values bound in order; raises DorvError("<what>: <driver message>").
QSqlQuery exec_sql(const QSqlDatabase& db, const QString& sql, const QString& what,
                   std::initializer_list<QVariant> values = {});

// The SQLite handle under a QSQLITE connection, for what QtSql cannot do (functions of our own,
// reading texts as UTF-8); null when the connection is not SQLite's.
sqlite3* sqlite_handle(const QSqlDatabase& db);

// An SQL function of the tool's own, one text argument in, as SQLite calls it.
using SqlFunction = void (*)(sqlite3_context* context, int count, sqlite3_value** values);

// Adds `name` to the connection `db`, a deterministic function that only SQL written by this program
// may call, once for UTF-16 arguments and, when given, once more for UTF-8 ones (SQLite calls the
// one matching the stored text's encoding, without a copy). Raises DorvError "Cannot add <what> to
// the archive connection: <why>".
void add_sql_function(const QSqlDatabase& db, const char* name, const QString& what, SqlFunction utf16,
                      SqlFunction utf8 = nullptr);

// The opening every such function shares: its argument as text. NULL is answered NULL, and a text
// SQLite cannot make (out of memory) fails the statement; then nothing is returned and the function
// has nothing more to do.
std::optional<QStringView> sql_argument_utf16(sqlite3_context* context, sqlite3_value* value);
std::optional<QByteArrayView> sql_argument_utf8(sqlite3_context* context, sqlite3_value* value);

// Whether the archive has the trigram index, complete, and the triggers that keep it in step with twitt.
bool has_search_index(const QSqlDatabase& db);

// Whether the archive has the loose index: the table of loose forms, its trigram index, the list of
// rows whose loose form is still to be made, and the triggers that keep them in step with twitt.
bool has_loose_index(const QSqlDatabase& db);

} // namespace archive_detail
