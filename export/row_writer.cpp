/*
 * Derives from a stored row the parts that several formats need. Input of an unexpected form
 * raises no error here: it is passed on as stored or left out.
 */
#include "export/row_writer.h"

#include "archive/stored_row.h"
#include "common/calendar.h"
#include "common/language_tag.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArrayView row_words(const StoredRowBytes& row)
{
    // The 2 is the colon and space: "ali" gives 5, so "ali: hi" leaves "hi". Testing the size
    // first keeps the indexing in range.
    const qsizetype prefix = row.person.size() + 2;
    if (row.text.size() >= prefix && row.text.startsWith(row.person) && row.text[row.person.size()] == ':' &&
        row.text[row.person.size() + 1] == ' ')
        return row.text.sliced(prefix);
    return row.text;
}

QByteArray row_link(const StoredRowBytes& row)
{
    // Only an identifier that starts like an address can be one: the rest are spared the parse.
    if (row.guid.size() < 4 || qstrnicmp(row.guid.data(), "http", 4) != 0)
        return QByteArray();
    return twitt_link(QString::fromUtf8(row.guid)).toUtf8();
}

bool append_row_date(ExportBuffer& out, const StoredRowBytes& row)
{
    char text[iso_utc_size];
    // A missing time and one write_iso_utc refuses both fall back to the stored date.
    if (row.time && write_iso_utc(*row.time, text)) {
        out.append(text, iso_utc_size);
        return true;
    }
    out.append(row.date);
    return false;
}

QList<QByteArray> listed_languages(QByteArrayView json)
{
    QList<QByteArray> languages;
    if (json.isEmpty())
        return languages;
    // Malformed JSON, or JSON other than an array, yields no languages.
    for (const QJsonValue& value : QJsonDocument::fromJson(json.toByteArray()).array()) {
        const QString tag = value.toString();
        if (is_language_tag(tag))
            languages << tag.toLatin1();
    }
    return languages;
}
