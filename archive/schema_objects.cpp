/*
 * Reads the schema resource once into a list of objects and answers from that list: which
 * statements make a part, which drop it, and whether an archive has it. The reader goes line by
 * line, filing each finished statement under the last marker seen. The functions that add tables
 * run the chosen statements in one write transaction, and has_objects compares the list with
 * sqlite_master. The layout of schema.sql therefore matters as much as its SQL.
 */
#include "archive/schema_objects.h"

#include "archive/archive_connection.h"
#include "common/dorv_error.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>

#include <algorithm>

namespace archive_detail {

namespace {

// A statement ends with ";" at the end of a line, a trigger with a line "END;".
QList<SchemaObject> read_schema()
{
    QFile file(QStringLiteral(":/archive/schema.sql"));
    if (!file.open(QIODevice::ReadOnly))
        throw DorvError(QStringLiteral("The archive schema is missing from the program"));
    const QString text = QString::fromUtf8(file.readAll());

    // Matched at the start of the collected statement, giving its kind and name. IF NOT EXISTS is
    // required, which lets the statements run again over objects already there. Other forms,
    // CREATE UNIQUE INDEX among them, do not match and raise below.
    static const QRegularExpression creates(
        QStringLiteral("^\\s*CREATE\\s+(VIRTUAL\\s+TABLE|TABLE|INDEX|TRIGGER)\\s+IF\\s+NOT\\s+EXISTS\\s+(\\w+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QList<QPair<QString, SchemaPart>> markers{{QStringLiteral("-- @index-state"), SchemaPart::IndexState},
                                                    {QStringLiteral("-- @exact-index"), SchemaPart::ExactIndex},
                                                    {QStringLiteral("-- @loose-index"), SchemaPart::LooseIndex},
                                                    {QStringLiteral("-- @media"), SchemaPart::Media},
                                                    {QStringLiteral("-- @languages"), SchemaPart::Languages},
                                                    {QStringLiteral("-- @recheck"), SchemaPart::Recheck}};
    QList<SchemaObject> objects;
    SchemaPart part = SchemaPart::Rows;
    QString current;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // The whole trimmed line must equal a marker. A misspelt one passes for a comment, and
        // what follows it stays in the part before.
        const auto marker =
            std::find_if(markers.cbegin(), markers.cend(), [&](const auto& m) { return m.first == trimmed; });
        if (marker != markers.cend()) {
            part = marker->second;
            continue;
        }
        // Only whole-line comments are dropped. One after a semicolon on the same line would hide
        // the end of the statement.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--")))
            continue;
        current += line + QLatin1Char('\n');
        // Tried again with each added line, because a trigger must be recognised before the
        // semicolons inside its body are met; those do not end it.
        const QRegularExpressionMatch match = creates.match(current);
        const bool trigger =
            match.hasMatch() && match.captured(1).compare(QLatin1String("TRIGGER"), Qt::CaseInsensitive) == 0;
        const bool ends = trigger ? trimmed.compare(QLatin1String("END;"), Qt::CaseInsensitive) == 0
                                  : trimmed.endsWith(QLatin1Char(';'));
        if (!ends)
            continue;
        if (!match.hasMatch())
            throw DorvError(QStringLiteral("The archive schema holds a statement that makes no object: ") + current);
        // "virtual table" becomes "table", the type sqlite_master gives it and has_objects looks
        // for.
        const QString kind = match.captured(1).toLower();
        objects.append(
            {part, kind.endsWith(QLatin1String("table")) ? QStringLiteral("table") : kind, match.captured(2), current});
        current.clear();
    }
    // Catches a last statement without its semicolon, or a trigger without its "END;" line.
    if (!current.trimmed().isEmpty())
        throw DorvError(QStringLiteral("The archive schema ends inside a statement"));
    return objects;
}

} // namespace

const QList<SchemaObject>& schema_objects()
{
    // Read on the first call and kept for the life of the program, so references to it stay valid.
    // If reading raises, the next call tries again.
    static const QList<SchemaObject> objects = read_schema();
    return objects;
}

QStringList schema_statements(std::initializer_list<SchemaPart> parts)
{
    QStringList statements;
    for (const SchemaObject& object : schema_objects()) {
        // The order follows the schema, whatever order `parts` is given in.
        if (std::find(parts.begin(), parts.end(), object.part) != parts.end())
            statements << object.statement;
    }
    return statements;
}

QStringList drop_statements(SchemaPart part)
{
    QStringList triggers;
    QStringList others;
    for (const SchemaObject& object : schema_objects()) {
        if (object.part != part)
            continue;
        const QString drop = QStringLiteral("DROP %1 IF EXISTS %2").arg(object.type.toUpper(), object.name);
        if (object.type == QLatin1String("trigger"))
            triggers << drop;
        else
            others.prepend(drop); // an index of a table goes before the table it reads
    }
    return triggers + others;
}

namespace {

void add_parts(const QSqlDatabase& db, std::initializer_list<SchemaPart> parts, const QString& what)
{
    // Takes the write lock at once, so a busy archive fails here before anything is changed. It
    // stands outside the try because a failed BEGIN leaves nothing to roll back; the connection
    // must not already be in a transaction.
    exec_sql(db, QStringLiteral("BEGIN IMMEDIATE"), what);
    try {
        for (const QString& statement : schema_statements(parts))
            exec_sql(db, statement, what);
        exec_sql(db, QStringLiteral("COMMIT"), what);
    } catch (const DorvError&) {
        // The result of the rollback is not checked: the caller gets the error that stopped the
        // work.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

} // namespace

void add_media_tables(const QSqlDatabase& db)
{
    add_parts(db, {SchemaPart::Media, SchemaPart::Languages},
              QStringLiteral("Cannot add the media tables to the archive"));
}

void add_recheck_tables(const QSqlDatabase& db)
{
    add_parts(db, {SchemaPart::Recheck}, QStringLiteral("Cannot add the recheck's tables to the archive"));
}

bool has_objects(const QSqlDatabase& db, std::initializer_list<SchemaPart> parts)
{
    QStringList conditions;
    QVariantList values;
    for (const SchemaObject& object : schema_objects()) {
        if (std::find(parts.begin(), parts.end(), object.part) == parts.end())
            continue;
        conditions << QStringLiteral("(type = ? AND name = ?)");
        values << object.type << object.name;
    }
    // No objects asked for means none are lacking, and the WHERE below would have no condition.
    if (conditions.isEmpty())
        return true;
    QSqlQuery query(db);
    const QString what = QStringLiteral("Cannot read the archive's schema");
    if (!query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE ") +
                       conditions.join(QLatin1String(" OR "))))
        throw DorvError(failure(what, query.lastError()));
    // Bound by position, so the values must keep the type, name order of the placeholders.
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DorvError(failure(what, query.lastError()));
    // Each object present adds one row, so two found of three wanted gives false. Only type and
    // name are compared, not the definition, and the name's case counts.
    return query.next() && query.value(0).toInt() == conditions.size();
}

} // namespace archive_detail
