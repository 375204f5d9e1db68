#include "index_fill.h"

#include "archive_connection.h"
#include "dorv_error.h"
#include "loose_form.h"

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

// The rowid of the last row of the next batch after `filled` (null: from the first row), or null
// when no row is left.
QVariant batch_end(const QSqlDatabase& db, const QVariant& filled)
{
    QSqlQuery query =
        filled.isNull()
            ? exec_sql(db, QStringLiteral("SELECT max(rowid) FROM (SELECT rowid FROM twitt ORDER BY rowid LIMIT ?)"),
                       fill_failed, {fill_batch_rows})
            : exec_sql(db,
                       QStringLiteral("SELECT max(rowid) FROM (SELECT rowid FROM twitt WHERE rowid > ? ORDER BY "
                                      "rowid LIMIT ?)"),
                       fill_failed, {filled, fill_batch_rows});
    return query.next() ? query.value(0) : QVariant();
}

void upsert_loose(QSqlQuery& upsert, qint64 rowid, const QVariant& text)
{
    upsert.bindValue(0, rowid);
    upsert.bindValue(1, text.isNull() ? QVariant() : QVariant(loose_form(text.toString())));
    if (!upsert.exec())
        throw DorvError(failure(fill_failed, upsert.lastError()));
}

QSqlQuery prepared_upsert(const QSqlDatabase& db)
{
    QSqlQuery upsert(db);
    if (!upsert.prepare(QStringLiteral("INSERT INTO twitt_loose (id, loose) VALUES (?, ?) ON CONFLICT (id) DO "
                                       "UPDATE SET loose = excluded.loose")))
        throw DorvError(failure(fill_failed, upsert.lastError()));
    return upsert;
}

// Fills one index batch by batch, each batch the rows after `column`'s value up to the batch's end.
template <typename Fill> void fill_by_batches(const QSqlDatabase& db, const QString& column, Fill fill)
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
            const QVariant end = batch_end(db, filled);
            if (end.isNull()) {
                exec_sql(db, QStringLiteral("UPDATE twitt_index_state SET %1 = ?").arg(column), fill_failed,
                         {all_rows});
                done = true;
                return;
            }
            fill(filled, end.toLongLong());
            exec_sql(db, QStringLiteral("UPDATE twitt_index_state SET %1 = ?").arg(column), fill_failed, {end});
        });
        if (done)
            return;
    }
}

QString rows_after(const QVariant& filled)
{
    return filled.isNull() ? QStringLiteral("rowid <= ?") : QStringLiteral("rowid > ? AND rowid <= ?");
}

} // namespace

void fill_search_index(const QSqlDatabase& db)
{
    fill_by_batches(db, QStringLiteral("fts_filled"), [&](const QVariant& filled, qint64 end) {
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
    fill_by_batches(db, QStringLiteral("loose_filled"), [&](const QVariant& filled, qint64 end) {
        const QString sql = QStringLiteral("SELECT rowid, dorv_twitt FROM twitt WHERE ") + rows_after(filled);
        QSqlQuery rows =
            filled.isNull() ? exec_sql(db, sql, fill_failed, {end}) : exec_sql(db, sql, fill_failed, {filled, end});
        QSqlQuery upsert = prepared_upsert(db);
        while (rows.next())
            upsert_loose(upsert, rows.value(0).toLongLong(), rows.value(1));
        if (rows.lastError().isValid())
            throw DorvError(failure(fill_failed, rows.lastError()));
    });
}

void make_pending_loose_forms(const QSqlDatabase& db)
{
    // Most opens and closes find nothing to do: that costs them no write lock.
    QSqlQuery any = exec_sql(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM twitt_loose_pending)"), fill_failed);
    if (!any.next() || !any.value(0).toBool())
        return;
    any = QSqlQuery();
    for (bool first = true;; first = false) {
        if (!first)
            QThread::msleep(pause_ms);
        bool done = false;
        in_transaction(db, [&] {
            QSqlQuery rows = exec_sql(db,
                                      QStringLiteral("SELECT p.id, t.dorv_twitt, t.rowid IS NOT NULL FROM "
                                                     "twitt_loose_pending AS p LEFT JOIN twitt AS t ON t.rowid = "
                                                     "p.id ORDER BY p.id LIMIT ?"),
                                      fill_failed, {fill_batch_rows});
            QSqlQuery upsert = prepared_upsert(db);
            QSqlQuery forget(db);
            if (!forget.prepare(QStringLiteral("DELETE FROM twitt_loose_pending WHERE id = ?")))
                throw DorvError(failure(fill_failed, forget.lastError()));
            int count = 0;
            while (rows.next()) {
                ++count;
                const qint64 rowid = rows.value(0).toLongLong();
                if (rows.value(2).toBool())
                    upsert_loose(upsert, rowid, rows.value(1));
                forget.bindValue(0, rowid);
                if (!forget.exec())
                    throw DorvError(failure(fill_failed, forget.lastError()));
            }
            if (rows.lastError().isValid())
                throw DorvError(failure(fill_failed, rows.lastError()));
            done = count < fill_batch_rows;
        });
        if (done)
            return;
    }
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
