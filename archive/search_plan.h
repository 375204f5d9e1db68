#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

struct SearchOptions;

// Inside the archive library: how search_twitts finds its rows. The trigram index only narrows the
// rows down; LIKE over the text (or its loose form) always decides, so every plan finds exactly the
// rows of a plain scan.
namespace archive_detail {

enum class PlanKind
{
    Scan,   // every row
    Index,  // the rows the trigram index names
    Listed, // a short list of rows the index named while the plan was chosen
};

QString plan_name(PlanKind kind);

// What a search compares: the LIKE pattern that goes between '%' and '%', and the runs of literal
// characters between its wildcards, from which the index trigrams come.
struct SearchPattern
{
    QString like;
    QStringList runs;
    bool loose = false; // `like` is over loose forms, with '\' escaping
};

// The text as typed: LIKE reads it as it is.
SearchPattern exact_pattern(const QString& text);
// The loose form of each run between the wildcards '%' and '_'; a wildcard that a run's loose form
// brings in (a full-width percent sign, say) is escaped, so only typed wildcards keep their meaning.
SearchPattern loose_pattern(const QString& text);

// The trigrams every matching row must contain, as an FTS5 query; empty when the index cannot
// narrow the search down.
struct IndexQuery
{
    QString match;
    qsizetype trigram_count = 0;
};
IndexQuery index_query(const SearchPattern& pattern);

struct SearchPlan
{
    PlanKind kind = PlanKind::Scan;
    QList<qint64> ids;
};

// Chooses how to read the rows from a sample of the index (the exact one, or the loose one).
SearchPlan plan_search(const QSqlDatabase& db, const SearchPattern& pattern, const IndexQuery& query);

struct SearchSql
{
    QString sql;
    QVariantList values;
};

// The columns link, media and languages of a listing with SearchOptions::with_extras
// (StoredRowBytes), for the row whose rowid `rowid` names, each looked up by the row's key before
// any sort, so that the sort carries them: a row without media costs two index probes. Without
// `language_table` (an archive made before languages were kept) languages is null.
QString extras_columns(const QString& rowid, bool language_table);

// The condition that keeps only the rows whose rowid `rowid` names with `language` among theirs
// (SearchOptions::language), and its two values; never true without `language_table`.
QString language_condition(const QString& rowid, bool language_table);
QVariantList language_values(const QString& language);
// The column marks of whole rows with extras (StoredRowBytes::marks), for an archive with the
// recheck's tables.
QString marks_column(const QString& rowid);

// The statement for a plan, with the columns, filters and order `options` ask for. `loose_index` says
// whether the archive has the loose index; without it a loose search reads every row through dorv_loose.
// `language_table` whether it has the table of languages.
SearchSql search_sql(const SearchPlan& plan, const SearchPattern& pattern, const IndexQuery& query, bool loose_index,
                     bool language_table, const SearchOptions& options);

} // namespace archive_detail
