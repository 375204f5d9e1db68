#include "archive.h"

#include "archive_connection.h"
#include "dorv_error.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

#include <atomic>
#include <limits>

using archive_detail::exec_sql;

namespace {

std::atomic<int> next_connection_number{0};

// A search asks the index for at most this many trigrams of its text. More would narrow the rows
// down little and cost index reading.
constexpr qsizetype max_trigrams = 8;

// Runs up to this many characters give all their trigrams to a search, longer ones a cover.
constexpr qsizetype short_run = 6;

// The plan is chosen from the share of rows the index would hand over, sampled from the index
// itself: the first `sample_rows` candidates from the archive's start (and, if that does not settle
// it, from its middle) and how many rowids they span. A sample stops early for a common text and
// reads the short lists of a rare one, so it costs little either way; and when the archive holds
// fewer candidates than one sample, the sample is the whole answer.
constexpr int sample_rows = 256;

// Costs per row in nanoseconds, measured by bench_search on an archive of a million tweets: reading
// one entry of a trigram's list, fetching and checking one candidate row through the index, and
// checking one row in a scan of Latin text (the fastest scan; Arabic scans cost twice as much, so
// the index pays even more there).
constexpr double index_entry_ns = 45;
constexpr double candidate_row_ns = 700;
constexpr double scanned_row_ns = 300;

// All four columns are text; a null QString would otherwise be bound as NULL, which no lookup finds.
QString as_text(const QString& value)
{
    return value.isNull() ? QString::fromLatin1("") : value;
}

QString error_text(const QSqlQuery& query)
{
    return archive_detail::reason(query.lastError());
}

// Appends three-character pieces of `run`: every one of a short run; of a longer run, pieces side
// by side that cover it, the last one overlapping when the length is not a multiple of three.
// With no positions in the index, more overlapping pieces of a long run would cost list reading and
// hardly narrow the rows further. Characters are code points, as SQLite counts them.
void add_run_trigrams(QStringView run, QStringList& trigrams)
{
    QVarLengthArray<qsizetype, 160> starts;
    for (qsizetype i = 0; i < run.size(); ++i) {
        if (!run[i].isLowSurrogate())
            starts.append(i);
    }
    const qsizetype length = starts.size();
    starts.append(run.size());
    const auto add = [&](qsizetype k) { trigrams << run.mid(starts[k], starts[k + 3] - starts[k]).toString(); };
    const qsizetype step = length <= short_run ? 1 : 3;
    for (qsizetype k = 0; k + 3 <= length; k += step)
        add(k);
    if (length > 3 && (length - 3) % step != 0)
        add(length - 3);
}

// Trigrams every row that matches LIKE '%' || text || '%' must contain: from the runs between the
// wildcards '%' and '_' that are three characters or longer. Empty when the index
// cannot narrow the search: no such run, or text that SQLite would read differently from us
// (a lone surrogate). LIKE stops reading its pattern at a NUL character, so we do too.
QStringList index_trigrams(const QString& text)
{
    QStringView view(text);
    const qsizetype nul = view.indexOf(QChar(u'\0'));
    if (nul >= 0)
        view = view.left(nul);
    if (!view.isValidUtf16())
        return {};

    QStringList trigrams;
    qsizetype run_start = 0;
    for (qsizetype i = 0; i <= view.size(); ++i) {
        if (i < view.size() && view[i] != u'%' && view[i] != u'_')
            continue;
        add_run_trigrams(view.mid(run_start, i - run_start), trigrams);
        run_start = i + 1;
    }
    trigrams.removeDuplicates();
    if (trigrams.size() <= max_trigrams)
        return trigrams;
    QStringList spread;
    for (qsizetype i = 0; i < max_trigrams; ++i)
        spread << trigrams.at(i * (trigrams.size() - 1) / (max_trigrams - 1));
    return spread;
}

// An FTS5 query that all the trigrams must match: each one a quoted string, quotes doubled.
QString match_expression(const QStringList& trigrams)
{
    QStringList terms;
    for (QString trigram : trigrams)
        terms << QLatin1Char('"') + trigram.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    return terms.join(QLatin1String(" AND "));
}

} // namespace

TwittArchive::TwittArchive(const QString& file)
    : m_connection_name(QStringLiteral("dorv-archive-%1").arg(next_connection_number.fetch_add(1))), m_file(file)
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
    archive_detail::open_archive_file(db, QDir::current().absoluteFilePath(m_file));
    try {
        m_search_index = archive_detail::has_search_index(db);
    } catch (const DorvError&) {
        db.close();
        throw;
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
    {
        // Closing finishes every query still open on the connection, a search result included.
        QSqlDatabase db = QSqlDatabase::database(m_connection_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection_name);
    m_search_index = false;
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
        throw DorvError(QStringLiteral("%1: %2").arg(what, error_text(query)));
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
        throw DorvError(QStringLiteral("%1: %2").arg(what, error_text(query)));
    return false;
}

void TwittArchive::add_twitt(const QString& person, const QString& date, const QString& text, const QString& guid)
{
    const QString what = QStringLiteral("Cannot add an item to the archive");
    exec_sql(open_connection(what),
             QStringLiteral("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES (?, ?, ?, ?)"),
             what, {as_text(person), as_text(date), as_text(text), as_text(guid)});
}

TwittArchive::SearchPlan TwittArchive::plan_search(const QSqlDatabase& db, const QString& match,
                                                   qsizetype trigram_count) const
{
    const QString what = QStringLiteral("Cannot search the archive");
    // One row: how many candidates the sample found, the rowid of the last, their rowids, and the
    // archive's first and last id. One row instead of one per candidate keeps a sample cheap.
    QSqlQuery sample(db);
    sample.setForwardOnly(true);
    if (!sample.prepare(QStringLiteral("SELECT count(*), max(rowid), group_concat(rowid), (SELECT min(id) FROM twitt), "
                                       "(SELECT max(id) FROM twitt) FROM (SELECT rowid FROM twitt_fts WHERE twitt_fts "
                                       "MATCH ? AND rowid >= ? ORDER BY rowid LIMIT ?)")))
        throw DorvError(QStringLiteral("%1: %2").arg(what, error_text(sample)));
    qint64 found = 0;
    qint64 first_id = 0;
    qint64 last_id = 0;
    // The share of the rows from `from` on that are candidates, judged from the first sample_rows.
    const auto sample_share = [&](qint64 from) {
        sample.bindValue(0, match);
        sample.bindValue(1, from);
        sample.bindValue(2, sample_rows);
        if (!sample.exec() || !sample.next())
            throw DorvError(QStringLiteral("%1: %2").arg(what, error_text(sample)));
        found = sample.value(0).toLongLong();
        first_id = sample.value(3).toLongLong();
        last_id = sample.value(4).toLongLong();
        const qint64 end = found < sample_rows ? last_id : sample.value(1).toLongLong();
        return double(found) / double(qMax<qint64>(end - qMax(from, first_id) + 1, 1));
    };
    const auto pays = [trigram_count](double share) {
        return share * (double(trigram_count) * index_entry_ns + candidate_row_ns) < scanned_row_ns;
    };

    SearchPlan plan;
    const double share = sample_share(std::numeric_limits<qint64>::min());
    if (found < sample_rows) {
        plan.kind = SearchPlan::Listed;
        const QStringList ids = sample.value(2).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& id : ids)
            plan.ids << id.toLongLong();
    } else if (pays(share) && pays(sample_share(first_id + (last_id - first_id) / 2))) {
        plan.kind = SearchPlan::Index;
    }
    return plan;
}

QSqlQuery TwittArchive::search_twitts(const QString& text)
{
    const QString what = QStringLiteral("Cannot search the archive");
    const QSqlDatabase db = open_connection(what);
    // Never bound as null, so that an empty text lists every row whose text is not null.
    const QString pattern = as_text(text);

    SearchPlan plan;
    QString match;
    if (m_search_index) {
        const QStringList trigrams = index_trigrams(text);
        if (!trigrams.isEmpty()) {
            match = match_expression(trigrams);
            plan = plan_search(db, match, trigrams.size());
        }
    }

    // The index only narrows the rows down; LIKE decides, so the result is exactly the scan's
    // whatever the index's wider case folding lets through.
    QString sql;
    QVariantList values;
    switch (plan.kind) {
    case SearchPlan::Scan:
        sql = QStringLiteral("SELECT dorv_twitt FROM twitt WHERE dorv_twitt LIKE '%' || ? || '%'");
        values << pattern;
        break;
    case SearchPlan::Index:
        sql = QStringLiteral(
            "SELECT t.dorv_twitt AS dorv_twitt FROM twitt_fts AS f CROSS JOIN twitt AS t ON t.id = f.rowid "
            "WHERE f.twitt_fts MATCH ? AND t.dorv_twitt LIKE '%' || ? || '%'");
        values << match << pattern;
        break;
    case SearchPlan::Listed:
        if (plan.ids.isEmpty()) {
            sql = QStringLiteral("SELECT dorv_twitt FROM twitt WHERE 0");
            break;
        }
        sql = QStringLiteral("SELECT dorv_twitt FROM twitt WHERE id IN (?") +
              QStringLiteral(", ?").repeated(plan.ids.size() - 1) +
              QStringLiteral(") AND dorv_twitt LIKE '%' || ? || '%'");
        for (const qint64 id : std::as_const(plan.ids))
            values << id;
        values << pattern;
        break;
    }

    QSqlQuery query(db);
    query.setForwardOnly(false);
    if (!query.prepare(sql))
        throw DorvError(QStringLiteral("%1: %2").arg(what, error_text(query)));
    for (const QVariant& value : std::as_const(values))
        query.addBindValue(value);
    if (!query.exec())
        throw DorvError(QStringLiteral("%1: %2").arg(what, error_text(query)));
    return query;
}
