#include "archive/search_plan.h"

#include "archive/archive.h"
#include "archive/archive_connection.h"
#include "archive/loose_form.h"
#include "common/dorv_error.h"

#include <QSqlQuery>
#include <QStringView>
#include <QVarLengthArray>

#include <limits>

namespace archive_detail {

namespace {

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

const QString search_failed = QStringLiteral("Cannot search the archive");

// The text up to a NUL character, where LIKE stops reading its pattern.
QStringView up_to_nul(const QString& text)
{
    QStringView view(text);
    const qsizetype nul = view.indexOf(QChar(u'\0'));
    return nul >= 0 ? view.left(nul) : view;
}

// The runs of `view` between the wildcards '%' and '_', and the wildcards themselves.
void split_at_wildcards(QStringView view, QList<QStringView>& runs, QString& wildcards)
{
    qsizetype run_start = 0;
    for (qsizetype i = 0; i <= view.size(); ++i) {
        if (i < view.size() && view[i] != u'%' && view[i] != u'_')
            continue;
        runs << view.mid(run_start, i - run_start);
        if (i < view.size())
            wildcards += view[i];
        run_start = i + 1;
    }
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

QString escaped(QString run)
{
    run.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    run.replace(QLatin1Char('%'), QLatin1String("\\%"));
    run.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return run;
}

} // namespace

QString plan_name(PlanKind kind)
{
    switch (kind) {
    case PlanKind::Index:
        return QStringLiteral("index");
    case PlanKind::Listed:
        return QStringLiteral("listed");
    case PlanKind::Scan:
        break;
    }
    return QStringLiteral("scan");
}

SearchPattern exact_pattern(const QString& text)
{
    SearchPattern pattern;
    pattern.like = as_text(text);
    const QStringView view = up_to_nul(text);
    // A lone surrogate reaches SQLite as something else than what we would read.
    if (!view.isValidUtf16())
        return pattern;
    QList<QStringView> runs;
    QString wildcards;
    split_at_wildcards(view, runs, wildcards);
    for (const QStringView run : std::as_const(runs))
        pattern.runs << run.toString();
    return pattern;
}

SearchPattern loose_pattern(const QString& text)
{
    SearchPattern pattern;
    pattern.loose = true;
    QList<QStringView> runs;
    QString wildcards;
    split_at_wildcards(up_to_nul(text), runs, wildcards);
    bool valid = true;
    QString like;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QString run = loose_form(runs.at(i).toString());
        valid = valid && QStringView(run).isValidUtf16();
        pattern.runs << run;
        like += escaped(run);
        if (i < wildcards.size())
            like += wildcards.at(i);
    }
    pattern.like = like;
    if (!valid)
        pattern.runs.clear();
    return pattern;
}

IndexQuery index_query(const SearchPattern& pattern)
{
    QStringList trigrams;
    for (const QString& run : pattern.runs)
        add_run_trigrams(run, trigrams);
    trigrams.removeDuplicates();
    if (trigrams.size() > max_trigrams) {
        QStringList spread;
        for (qsizetype i = 0; i < max_trigrams; ++i)
            spread << trigrams.at(i * (trigrams.size() - 1) / (max_trigrams - 1));
        trigrams = spread;
    }
    // Each trigram a quoted string, quotes doubled, all of them required.
    QStringList terms;
    for (QString trigram : std::as_const(trigrams))
        terms << QLatin1Char('"') + trigram.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    return {terms.join(QLatin1String(" AND ")), trigrams.size()};
}

SearchPlan plan_search(const QSqlDatabase& db, const SearchPattern& pattern, const IndexQuery& index)
{
    SearchPlan plan;
    if (index.trigram_count == 0)
        return plan;
    // One row: how many candidates the sample found, the rowid of the last, their rowids, and the
    // indexed rows' first and last rowid. One row instead of one per candidate keeps a sample cheap.
    // The exact search's index lists rows of twitt, the loose one's rows of twitt_loose (by its id).
    const QString fts = pattern.loose ? QStringLiteral("twitt_loose_fts") : QStringLiteral("twitt_fts");
    const QString table = pattern.loose ? QStringLiteral("twitt_loose") : QStringLiteral("twitt");
    const QString id_column = pattern.loose ? QStringLiteral("id") : QStringLiteral("rowid");
    const QString sql = QStringLiteral("SELECT count(*), max(rowid), group_concat(rowid), (SELECT min(%1) FROM %2), "
                                       "(SELECT max(%1) FROM %2) FROM (SELECT rowid FROM %3 WHERE %3 MATCH ? AND "
                                       "rowid >= ? ORDER BY rowid LIMIT ?)")
                            .arg(id_column, table, fts);
    QSqlQuery sample(db);
    sample.setForwardOnly(true);
    if (!sample.prepare(sql))
        throw DorvError(failure(search_failed, sample.lastError()));
    qint64 found = 0;
    qint64 first_id = 0;
    qint64 last_id = 0;
    // The share of the rows from `from` on that are candidates, judged from the first sample_rows.
    const auto sample_share = [&](qint64 from) {
        sample.bindValue(0, index.match);
        sample.bindValue(1, from);
        sample.bindValue(2, sample_rows);
        if (!sample.exec() || !sample.next())
            throw DorvError(failure(search_failed, sample.lastError()));
        found = sample.value(0).toLongLong();
        first_id = sample.value(3).toLongLong();
        last_id = sample.value(4).toLongLong();
        const qint64 end = found < sample_rows ? last_id : sample.value(1).toLongLong();
        return double(found) / double(qMax<qint64>(end - qMax(from, first_id) + 1, 1));
    };
    const auto pays = [&index](double share) {
        return share * (double(index.trigram_count) * index_entry_ns + candidate_row_ns) < scanned_row_ns;
    };

    const double share = sample_share(std::numeric_limits<qint64>::min());
    if (found < sample_rows) {
        plan.kind = PlanKind::Listed;
        const QStringList ids = sample.value(2).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& id : ids)
            plan.ids << id.toLongLong();
    } else if (pays(share) && pays(sample_share(first_id + (last_id - first_id) / 2))) {
        plan.kind = PlanKind::Index;
    }
    return plan;
}

// The media column's fields and their order are read back by listed_media (twitt_media.h).
QString extras_columns(const QString& rowid, bool language_table)
{
    const QString languages =
        language_table ? QStringLiteral(", CASE WHEN EXISTS (SELECT 1 FROM twitt_language WHERE twitt_id = %1) THEN "
                                        "(SELECT json_group_array(language) FROM (SELECT language FROM twitt_language "
                                        "WHERE twitt_id = %1 ORDER BY position)) END AS languages")
                             .arg(rowid)
                       : QStringLiteral(", NULL AS languages");
    return QStringLiteral(
               ", (SELECT link FROM twitt_link WHERE twitt_id = %1) AS link, CASE WHEN EXISTS (SELECT 1 FROM "
               "twitt_media WHERE twitt_id = %1) THEN (SELECT json_group_array(json_array(m.url, m.type, m.medium, "
               "m.alt, f.state, f.sha256, f.content_type)) FROM (SELECT * FROM twitt_media WHERE twitt_id = %1 ORDER "
               "BY position) AS m LEFT JOIN media_file AS f ON f.url = m.url) END AS media")
               .arg(rowid) +
           languages;
}

QString language_condition(const QString& rowid, bool language_table)
{
    // LIKE compares ASCII letters whatever their case, as language tags are compared.
    return language_table ? QStringLiteral("EXISTS (SELECT 1 FROM twitt_language WHERE twitt_id = %1 AND (language "
                                           "LIKE ? ESCAPE '\\' OR language LIKE ? ESCAPE '\\'))")
                                .arg(rowid)
                          : QStringLiteral("0 AND ? IS NULL AND ? IS NULL");
}

QVariantList language_values(const QString& language)
{
    const QString tag = escaped(language);
    return {tag, tag + QStringLiteral("-%")};
}

// json_patch drops the members whose value is null: a line carries only the marks that apply.
QString marks_column(const QString& rowid)
{
    return QStringLiteral(
               ", (SELECT json_patch('{}', json_object('deleted_at', c.deleted_at, 'edited_at', p.edited_at, "
               "'version_of', CASE WHEN p.edited_at IS NOT NULL THEN p.post END, 'pinned', CASE WHEN c.pinned THEN "
               "json('true') END, 'parent', CASE WHEN c.parent_state = 'kept' THEN json_object('guid', "
               "c.parent_guid, 'author', c.parent_author, 'date', c.parent_date, 'text', c.parent_text, 'link', "
               "c.parent_link) END)) FROM twitt_post AS p LEFT JOIN post_check AS c ON c.post = p.post WHERE "
               "p.twitt_id = %1) AS marks")
        .arg(rowid);
}

namespace {

bool lists_whole_rows(const SearchOptions& options)
{
    return options.whole_rows || options.every_text || !options.person.isNull() || options.since || options.until ||
           options.newest_first || !options.language.isEmpty() || options.only_deleted;
}

// The user, the time range and the order around the rows a statement finds.
void select_rows(const SearchOptions& options, bool language_table, SearchSql& out)
{
    QStringList conditions;
    QVariantList values;
    if (!options.language.isEmpty()) {
        conditions << language_condition(QStringLiteral("id"), language_table);
        values << language_values(options.language);
    }
    if (!options.person.isNull()) {
        conditions << QStringLiteral("dorv_person = ?");
        values << options.person;
    }
    if (options.since) {
        conditions << QStringLiteral("dorv_time >= ?");
        values << *options.since;
    }
    if (options.until) {
        conditions << QStringLiteral("dorv_time <= ?");
        values << *options.until;
    }
    if (options.only_deleted)
        conditions << (options.recheck_tables
                           ? QStringLiteral("id IN (SELECT p.twitt_id FROM twitt_post AS p JOIN post_check AS c ON "
                                            "c.post = p.post WHERE c.deleted_at IS NOT NULL)")
                           : QStringLiteral("0"));
    if (conditions.isEmpty() && !options.newest_first)
        return;
    QString sql = QStringLiteral("SELECT * FROM (") + out.sql + QLatin1Char(')');
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QLatin1String(" AND "));
    // Whole rows are sorted. A list of row numbers sorted first and then joined to the rows would
    // sort a tenth of the bytes, but SQLite promises no order for rows read through such a join.
    if (options.newest_first)
        sql += QStringLiteral(" ORDER BY dorv_time IS NULL, dorv_time DESC, id");
    out.sql = sql;
    out.values += values;
}

} // namespace

namespace {

// Where a plan finds its rows, for the exact search or the loose one: the rows it reads (`rows`,
// joined so that `t` is the row of twitt), the same through the trigram index (`indexed`, whose
// `match` column takes the index query), the id a listed plan's row numbers are, and the condition
// that checks each row with its one value.
struct PlanSources
{
    QString rows;
    QString indexed;
    QString match;
    QString listed_id;
    QString condition;
    QVariant value;
};

PlanSources exact_sources(const SearchPattern& pattern)
{
    return {QStringLiteral("twitt AS t"),
            QStringLiteral("twitt_fts AS f CROSS JOIN twitt AS t ON t.rowid = f.rowid"),
            QStringLiteral("f.twitt_fts"),
            QStringLiteral("t.rowid"),
            QStringLiteral("t.dorv_twitt LIKE '%' || ? || '%'"),
            pattern.like};
}

PlanSources loose_sources(const QString& like)
{
    return {
        QStringLiteral("twitt_loose AS l CROSS JOIN twitt AS t ON t.rowid = l.id"),
        QStringLiteral("twitt_loose_fts AS f CROSS JOIN twitt_loose AS l ON l.id = f.rowid CROSS JOIN twitt AS t ON "
                       "t.rowid = l.id"),
        QStringLiteral("f.twitt_loose_fts"),
        QStringLiteral("l.id"),
        QStringLiteral("l.loose LIKE ? ESCAPE '\\'"),
        like};
}

// The statement of `plan` over `sources`, after `select`.
void planned_rows(const SearchPlan& plan, const PlanSources& sources, const IndexQuery& index, const QString& select,
                  SearchSql& out)
{
    switch (plan.kind) {
    case PlanKind::Scan:
        out.sql = select + sources.rows + QStringLiteral(" WHERE ");
        break;
    case PlanKind::Index:
        out.sql = select + sources.indexed + QStringLiteral(" WHERE %1 MATCH ? AND ").arg(sources.match);
        out.values << index.match;
        break;
    case PlanKind::Listed:
        // No candidate at all: a statement that finds nothing, in the same shape.
        out.sql = select + sources.rows + QStringLiteral(" WHERE ");
        if (plan.ids.isEmpty()) {
            out.sql += QStringLiteral("0 AND ");
            break;
        }
        out.sql += QStringLiteral("%1 IN (?%2) AND ")
                       .arg(sources.listed_id, QStringLiteral(", ?").repeated(plan.ids.size() - 1));
        for (const qint64 id : plan.ids)
            out.values << id;
        break;
    }
    out.sql += sources.condition;
    out.values << sources.value;
}

// The loose search's rows whose loose form is not stored yet: written or changed by another program
// since this one last brought the loose index up to date, or beyond where twitts-init has filled it
// so far. Their loose forms are made as they are read.
void add_pending_loose_rows(const QString& select, const QString& like, SearchSql& out)
{
    const QString computed = QStringLiteral("dorv_loose(t.dorv_twitt) LIKE ? ESCAPE '\\'");
    out.sql += QStringLiteral(" UNION ALL ") + select +
               QStringLiteral("twitt AS t WHERE t.rowid IN (SELECT id FROM twitt_loose_pending) AND ") + computed +
               QStringLiteral(" UNION ALL ") + select +
               QStringLiteral("twitt AS t WHERE t.rowid > coalesce((SELECT loose_filled FROM twitt_index_state), "
                              "-9223372036854775808) AND ") +
               computed;
    out.values << like << like;
}

// The columns a search reads: the text, cut to what is shown, and for whole rows the rest of the row.
QString select_columns(const SearchOptions& options, bool language_table)
{
    const int shown_chars = options.shown_chars;
    const QString text = shown_chars > 0 ? QStringLiteral("substr(t.dorv_twitt, 1, %1)").arg(shown_chars)
                                         : QStringLiteral("t.dorv_twitt");
    QString columns =
        lists_whole_rows(options)
            ? QStringLiteral(", t.rowid AS id, t.dorv_person AS dorv_person, t.dorv_date AS dorv_date, t.dorv_guid "
                             "AS dorv_guid, dorv_time(t.dorv_date) AS dorv_time")
            : QString();
    if (lists_whole_rows(options) && options.with_extras)
        columns += extras_columns(QStringLiteral("t.rowid"), language_table);
    if (lists_whole_rows(options) && options.with_extras && options.with_marks)
        columns += marks_column(QStringLiteral("t.rowid"));
    return QStringLiteral("SELECT %1 AS dorv_twitt%2 FROM ").arg(text, columns);
}

} // namespace

SearchSql search_sql(const SearchPlan& plan, const SearchPattern& pattern, const IndexQuery& index, bool loose_index,
                     bool language_table, const SearchOptions& options)
{
    const QString select = select_columns(options, language_table);
    SearchSql out;
    if (options.every_text) {
        out.sql = select + QStringLiteral("twitt AS t");
    } else if (!pattern.loose) {
        planned_rows(plan, exact_sources(pattern), index, select, out);
    } else {
        const QString like = QLatin1Char('%') + pattern.like + QLatin1Char('%');
        if (loose_index) {
            planned_rows(plan, loose_sources(like), index, select, out);
            add_pending_loose_rows(select, like, out);
        } else {
            out.sql = select + QStringLiteral("twitt AS t WHERE dorv_loose(t.dorv_twitt) LIKE ? ESCAPE '\\'");
            out.values << like;
        }
    }
    select_rows(options, language_table, out);
    return out;
}

} // namespace archive_detail

QString loose_like_pattern(const QString& text)
{
    return archive_detail::loose_pattern(text).like;
}
