#pragma once

#include <QSqlDatabase>
#include <QtGlobal>

#include <limits>

// Inside the archive library: filling the search indexes from the rows in small write transactions,
// so that a run writing to the archive at the same time never waits long for the write lock.
namespace archive_detail {

// Rows indexed per write transaction: a few tens of milliseconds of work each.
constexpr int fill_batch_rows = 2000;

// The fill state's value for "every row".
constexpr qint64 all_rows = std::numeric_limits<qint64>::max();

// Adds the rows past twitt_index_state.fts_filled to twitt_fts until every row is in it.
void fill_search_index(const QSqlDatabase& db);
// Makes the loose forms of the rows past twitt_index_state.loose_filled until every row has one, and
// leaves loose_filled at the last of them: the insert trigger notes only a row that comes in at or
// below it, so the rows a run adds at the end are left to the next fill.
void fill_loose_index(const QSqlDatabase& db);
// Makes the loose forms of the rows noted in twitt_loose_pending.
void make_pending_loose_forms(const QSqlDatabase& db);
// Both of the above, after bringing down the all-rows mark of an archive made before the mark was
// left at the last row filled.
void catch_up_loose_index(const QSqlDatabase& db);
// Merges the indexes' segments a step at a time, so that a search opens few lists per trigram.
void merge_index_segments(const QSqlDatabase& db);

} // namespace archive_detail
