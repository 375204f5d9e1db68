/*
 * Turns a search text and its options into one SQL statement and returns the running query for the
 * caller to step through. The text becomes a pattern, plan_search chooses a plan for it, and
 * search_sql writes the statement with its values.
 */
#include "archive/archive.h"
#include "archive/archive_connection.h"
#include "archive/loose_form.h"
#include "archive/search_plan.h"
#include "common/dorv_error.h"

#include <QSqlError>

QSqlQuery TwittArchive::search_twitts(const QString& text, const SearchOptions& options)
{
    using namespace archive_detail;
    const QString what = QStringLiteral("Cannot search the archive");
    const QSqlDatabase db = open_connection(what);

    const bool loose = options.match == SearchMatch::Loose;
    const SearchPattern pattern = loose ? loose_pattern(text) : exact_pattern(text);
    const bool indexed = loose ? m_loose_index : m_search_index;
    // Stays empty when the archive lacks the index for this kind of match or every_text is set.
    const IndexQuery index = indexed && !options.every_text ? index_query(pattern) : IndexQuery{};
    const SearchPlan plan = plan_search(db, pattern, index);
    SearchOptions effective = options;
    effective.with_extras = options.with_extras && m_media_tables;
    effective.with_marks = effective.with_extras && m_recheck_tables;
    effective.recheck_tables = m_recheck_tables;
    const SearchSql statement = search_sql(plan, pattern, index, m_loose_index, m_language_table, effective);

    QSqlQuery query(db);
    query.setForwardOnly(options.forward_only);
    if (!query.prepare(statement.sql))
        throw DorvError(failure(what, query.lastError()));
    for (const QVariant& value : statement.values)
        query.addBindValue(value);
    if (!query.exec())
        throw DorvError(failure(what, query.lastError()));
    // Set only after exec() succeeds, so a failed search leaves the previous plan name.
    m_last_plan = plan_name(plan.kind);
    return query;
}
