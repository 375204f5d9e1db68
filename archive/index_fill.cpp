#include "archive/index_fill.h"

#include "archive/archive_connection.h"
#include "archive/loose_form.h"
#include "common/dorv_error.h"

#include <QSqlQuery>
#include <QThread>
#include <QVariant>

namespace archive_detail {

namespace {

const QString fill_failed = QStringLiteral("Cannot fill the archive's search index");

// Between two write transactions the lock is let go of for about as long as one took, so that a
// run waiting for it gets it.
constexpr unsigned long pause_ms = 20;

// Runs `work` in one write transaction.
template <typename Work> void in_transaction(const QSqlDatabase& db, Work work)
{
    exec_sql(db, QStringLiteral("BEGIN IMMEDIATE"), fill_failed);
    try {
        work();
        exec_sql(db, QStringLiteral("COMMIT"), fill_failed);
    } catch (const DorvError&) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

QVariant state_value(const QSqlDatabase& db, const QString& column)
{
    QSqlQuery query = exec_sql(db, QStringLiteral("SELECT %1 FROM twitt_index_state").arg(column), fill_failed);
    return query.next() ? query.value(0) : QVariant();
}

struct Batch
{
    qint64 rows = 0; // how many, at most fill_batch_rows
    qint64 end = 0;  // the rowid of the last one
};

// The next batch of rows after `filled` (null: from the first row).
Batch next_batch(const QSqlDatabase& db, const QVariant& filled)
{
    QSqlQuery query =
        filled.isNull()
            ? exec_sql(
                  db,
                  QStringLiteral("SELECT count(*), max(rowid) FROM (SELECT rowid FROM twitt ORDER BY rowid LIMIT ?)"),
                  fill_failed, {fill_batch_rows})
            : exec_sql(db,
                       QStringLiteral("SELECT count(*), max(rowid) FROM (SELECT rowid FROM twitt WHERE rowid > ? "
                                      "ORDER BY rowid LIMIT ?)"),
                       fill_failed, {filled, fill_batch_rows});
    if (!query.next())
        return {};
    return {query.value(0).toLongLong(), query.value(1).toLongLong()};
}

// Loose forms go in by one statement per batch, never a statement per row: the full-text index
// writes the terms it keeps in memory out to the file whenever a statement opens a savepoint, as
// each statement firing its trigger does, so a statement per row would write the index row by row
// (seven times the work of a run's new rows).
const QString insert_loose_forms =
    QStringLiteral("INSERT INTO twitt_loose (id, loose) SELECT t.rowid, dorv_loose(t.dorv_twitt) FROM %1 WHERE %2 "
                   "ON CONFLICT (id) DO UPDATE SET loose = excluded.loose");

// What a fill marks when no row is left past it.
enum class FillEnd
{
    AllRows, // every row, the ones added later too: their triggers keep the index in step
    LastRow, // the last row filled: later rows wait for the next fill
};

// Fills one index batch by batch, each batch the rows after `column`'s value up to the batch's end.
template <typename Fill>
void fill_by_batches(const QSqlDatabase& db, const QString& column, FillEnd fill_end, Fill fill)
{
    for (bool first = true;; first = false) {
        if (!first)
            QThread::msleep(pause_ms);
        bool done = false;
        in_transaction(db, [&] {
            const QVariant filled = state_value(db, column);
            if (!filled.isNull() && filled.toLongLong() == all_rows) {
                done = true;
                return;
            }
            const Batch batch = next_batch(db, filled);
            if (batch.rows > 0)
                fill(filled, batch.end);
            // A short batch was the last: within this transaction no row can come in after it.
            done = batch.rows < fill_batch_rows;
            if (done && fill_end == FillEnd::AllRows)
                exec_sql(db, QStringLiteral("UPDATE twitt_index_state SET %1 = ?").arg(column), fill_failed,
                         {all_rows});
            else if (batch.rows > 0)
                exec_sql(db, QStringLiteral("UPDATE twitt_index_state SET %1 = ?").arg(column), fill_failed,
                         {batch.end});
        });
        if (done)
            return;
    }
}

const QString rows_past_loose_filled =
    QStringLiteral("SELECT EXISTS (SELECT 1 FROM twitt WHERE rowid > coalesce((SELECT loose_filled FROM "
                   "twitt_index_state), -9223372036854775808))");

QString rows_after(const QVariant& filled)
{
    return filled.isNull() ? QStringLiteral("rowid <= ?") : QStringLiteral("rowid > ? AND rowid <= ?");
}

} // namespace

void fill_search_index(const QSqlDatabase& db)
{
    fill_by_batches(db, QStringLiteral("fts_filled"), FillEnd::AllRows, [&](const QVariant& filled, qint64 end) {
        const QString sql =
            QStringLiteral("INSERT INTO twitt_fts (rowid, dorv_twitt) SELECT rowid, dorv_twitt FROM twitt WHERE ") +
            rows_after(filled);
        if (filled.isNull())
            exec_sql(db, sql, fill_failed, {end});
        else
            exec_sql(db, sql, fill_failed, {filled, end});
    });
}

void fill_loose_index(const QSqlDatabase& db)
{
    // Nothing past loose_filled is the usual case, and costs no write lock.
    QSqlQuery any = exec_sql(db, rows_past_loose_filled, fill_failed);
    if (!any.next() || !any.value(0).toBool())
        return;
    any = QSqlQuery();
    add_loose_function(db);
    fill_by_batches(db, QStringLiteral("loose_filled"), FillEnd::LastRow, [&](const QVariant& filled, qint64 end) {
        const QString sql = insert_loose_forms.arg(QStringLiteral("twitt AS t"), rows_after(filled));
        if (filled.isNull())
            exec_sql(db, sql, fill_failed, {end});
        else
            exec_sql(db, sql, fill_failed, {filled, end});
    });
}

void make_pending_loose_forms(const QSqlDatabase& db)
{
    // Most opens and closes find nothing to do: that costs them no write lock.
    QSqlQuery any = exec_sql(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM twitt_loose_pending)"), fill_failed);
    if (!any.next() || !any.value(0).toBool())
        return;
    any = QSqlQuery();
    add_loose_function(db);
    for (bool first = true;; first = false) {
        if (!first)
            QThread::msleep(pause_ms);
        bool done = false;
        in_transaction(db, [&] {
            QSqlQuery batch = exec_sql(db,
                                       QStringLiteral("SELECT count(*), max(id) FROM (SELECT id FROM "
                                                      "twitt_loose_pending ORDER BY id LIMIT ?)"),
                                       fill_failed, {fill_batch_rows});
            const qint64 count = batch.next() ? batch.value(0).toLongLong() : 0;
            done = count < fill_batch_rows;
            if (count == 0)
                return;
            const qint64 end = batch.value(1).toLongLong();
            batch = QSqlQuery();
            // A noted row that has been deleted since is only forgotten.
            exec_sql(
                db,
                insert_loose_forms.arg(QStringLiteral("twitt_loose_pending AS p JOIN twitt AS t ON t.rowid = p.id"),
                                       QStringLiteral("p.id <= ?")),
                fill_failed, {end});
            exec_sql(db, QStringLiteral("DELETE FROM twitt_loose_pending WHERE id <= ?"), fill_failed, {end});
        });
        if (done)
            return;
    }
}

void catch_up_loose_index(const QSqlDatabase& db)
{
    // An archive made before new rows were left to the fill marks every row as filled, so that the
    // insert trigger notes every new row as pending. Every row up to the last one has its loose form
    // or is pending, so the mark can come down to the last row.
    QSqlQuery state = exec_sql(db, QStringLiteral("SELECT loose_filled FROM twitt_index_state"), fill_failed);
    const bool all_marked = state.next() && !state.value(0).isNull() && state.value(0).toLongLong() == all_rows;
    state = QSqlQuery();
    if (all_marked)
        in_transaction(db, [&] {
            exec_sql(db,
                     QStringLiteral("UPDATE twitt_index_state SET loose_filled = (SELECT max(rowid) FROM twitt) "
                                    "WHERE loose_filled = ?"),
                     fill_failed, {all_rows});
        });
    make_pending_loose_forms(db);
    fill_loose_index(db);
}

void merge_index_segments(const QSqlDatabase& db)
{
    // Each step writes at most this many pages; a step that changes little means the index is merged.
    constexpr int pages_per_step = 200;
    constexpr int max_steps = 20;
    for (const char* table : {"twitt_fts", "twitt_loose_fts"}) {
        for (int step = 0; step < max_steps; ++step) {
            int changes = 0;
            in_transaction(db, [&] {
                QSqlQuery before = exec_sql(db, QStringLiteral("SELECT total_changes()"), fill_failed);
                before.next();
                const qint64 start = before.value(0).toLongLong();
                exec_sql(db, QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('merge', ?)").arg(QLatin1String(table)),
                         fill_failed, {pages_per_step});
                QSqlQuery after = exec_sql(db, QStringLiteral("SELECT total_changes()"), fill_failed);
                after.next();
                changes = int(after.value(0).toLongLong() - start);
            });
            if (changes < 2)
                break;
            QThread::msleep(pause_ms);
        }
    }
}

} // namespace archive_detail
