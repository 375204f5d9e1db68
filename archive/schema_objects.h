#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <initializer_list>

// Inside the archive library: what schema.sql makes, read from the file itself, so that the checks
// of an archive and the repairs of twitts-init never list the schema's objects again.
namespace archive_detail {

// The parts of schema.sql, each begun by a marker line ("-- @index-state", "-- @exact-index",
// "-- @loose-index", "-- @media", "-- @languages", "-- @recheck"); what comes before the first marker is the table of
// rows.
enum class SchemaPart
{
    Rows,       // the table twitt and its guid index
    IndexState, // how far the search indexes are filled
    ExactIndex, // the trigram index over the texts and its triggers
    LooseIndex, // the loose forms, their trigram index and the triggers that keep them in step
    Media,      // a post's media and link, and the state of each media file
    Languages,  // a post's languages
    Recheck,    // what became of each post at its source: versions, deletions, pins, parents
};

struct SchemaObject
{
    SchemaPart part;
    QString type; // as sqlite_master names it: "table" (a virtual one too), "index" or "trigger"
    QString name;
    QString statement;
};

// Every statement of schema.sql, in order, with the object it makes. Raises DorvError when the
// schema is missing from the program or a statement makes none of the objects above.
const QList<SchemaObject>& schema_objects();

// The statements of the given parts, in schema order.
QStringList schema_statements(std::initializer_list<SchemaPart> parts);

// Statements that drop every object of `part` from an archive, triggers first, so that it can be
// made again from nothing.
QStringList drop_statements(SchemaPart part);

// Whether the archive open on `db` has every object of `parts`; raises DorvError when it cannot
// read its schema.
bool has_objects(const QSqlDatabase& db, std::initializer_list<SchemaPart> parts);

// Adds the media tables and the languages' to the archive open on `db`, those it lacks, in one
// transaction; raises DorvError when it cannot.
void add_media_tables(const QSqlDatabase& db);
// The same for the recheck's tables.
void add_recheck_tables(const QSqlDatabase& db);

} // namespace archive_detail
