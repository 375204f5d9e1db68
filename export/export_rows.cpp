/*
 * Turns a request into formatted bytes on a device, holding one row and one buffer at a time. Rows
 * come from one of two sources, the archive's own listing or a search query, and both hand them to
 * the same callback. That callback counts each row, has the chosen writer append it and empties
 * the buffer once it reaches the flush size. The writer's begin must come before the first row and
 * its end after the last, followed by a final write of what is left.
 */
#include "export/export_rows.h"

#include "archive/archive.h"
#include "archive/twitt_media.h"
#include "export/export_csv.h"
#include "export/export_html.h"
#include "export/export_jsonl.h"

#include <QIODevice>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Output is gathered and written in pieces of about this size.
constexpr qsizetype flush_bytes = 256 * 1024;

std::unique_ptr<RowWriter> writer_for(const ExportRequest& request)
{
    switch (request.format) {
    case ExportFormat::Csv:
        return csv_writer(request.bom, request.raw_cells);
    case ExportFormat::Jsonl:
        return jsonl_writer();
    case ExportFormat::Html:
        // The page's writer depends on the media folder as well, so it is chosen after the switch.
        break;
    }
    if (request.media_dir.isEmpty())
        return html_writer(std::nullopt);
    // With media_dir "/x/site" the kept files go to "/x/site/media".
    return html_writer(MediaCopy{media_folder(request.archive), request.media_dir + QStringLiteral("/media")});
}

// Both sources start from these options, so the filters are set alike with and without a search.
// Only a null search means every text: an empty one that is not null still goes through the query.
SearchOptions search_options(const ExportRequest& request)
{
    SearchOptions options;
    options.match = request.loose ? SearchMatch::Loose : SearchMatch::Exact;
    options.whole_rows = true;
    options.every_text = request.search.isNull();
    options.person = request.person;
    options.since = request.since;
    options.until = request.until;
    options.newest_first = true;
    options.forward_only = true;
    options.language = request.language;
    return options;
}

// The rows a search finds, read through QtSql as the window reads them, handed on in UTF-8 as the
// listing hands its own.
void each_found_row(TwittArchive& archive, const ExportRequest& request,
                    const std::function<void(const StoredRowBytes&, const QList<StoredMedia>&)>& take)
{
    SearchOptions options = search_options(request);
    options.with_extras = true;
    QSqlQuery query = archive.search_twitts(request.search, options);
    const QSqlRecord record = query.record();
    // Looked up once for the whole result; indexOf gives -1 for a column the result lacks.
    const int text_at = record.indexOf(QStringLiteral("dorv_twitt"));
    const int id_at = record.indexOf(QStringLiteral("id"));
    const int person_at = record.indexOf(QStringLiteral("dorv_person"));
    const int date_at = record.indexOf(QStringLiteral("dorv_date"));
    const int guid_at = record.indexOf(QStringLiteral("dorv_guid"));
    const int time_at = record.indexOf(QStringLiteral("dorv_time"));
    const int link_at = record.indexOf(QStringLiteral("link"));
    const int media_at = record.indexOf(QStringLiteral("media"));
    const int languages_at = record.indexOf(QStringLiteral("languages"));
    // The row holds views of these arrays, so they must outlive each call of take. The next pass
    // overwrites them: take must be done with the row when it returns.
    QByteArray person, date, guid, text, link, media_json, languages;
    StoredRowBytes row;
    QList<StoredMedia> media;
    while (query.next()) {
        const QVariant text_value = query.value(text_at);
        const QVariant time = query.value(time_at);
        person = query.value(person_at).toString().toUtf8();
        date = query.value(date_at).toString().toUtf8();
        guid = query.value(guid_at).toString().toUtf8();
        text = text_value.toString().toUtf8();
        // A null text becomes empty bytes, so the flag beside it keeps the two apart. A null time
        // becomes nullopt, since 0 would read as 1970.
        row = {query.value(id_at).toLongLong(),
               person,
               date,
               guid,
               text,
               text_value.isNull(),
               time.isNull() ? std::nullopt : std::optional<qint64>(time.toLongLong())};
        // The link column answers for all three extras; without it the media list stays empty.
        if (link_at >= 0) {
            link = query.value(link_at).toString().toUtf8();
            media_json = query.value(media_at).toString().toUtf8();
            row.link = link;
            media = listed_media(media_json);
            languages = query.value(languages_at).toString().toUtf8();
            row.languages = languages;
        }
        take(row, media);
    }
    // next() returns false at the end and on an error alike; only lastError tells a complete
    // export from one cut short.
    if (query.lastError().isValid())
        throw DorvError(QStringLiteral("Cannot read the archive: %1").arg(query.lastError().text()));
}

void write_out(QIODevice& out, ExportBuffer& buffer)
{
    if (buffer.isEmpty())
        return;
    // A short write counts as a failure too.
    if (out.write(buffer.bytes().data(), buffer.size()) != buffer.size())
        throw ExportWriteError(QStringLiteral("Cannot write the export: %1").arg(out.errorString()));
    buffer.clear();
}

} // namespace

ExportCount export_rows(const ExportRequest& request, QIODevice& out)
{
    TwittArchive archive(request.archive, ArchiveAccess::ReadOnly);
    archive.archive_open();
    const std::unique_ptr<RowWriter> writer = writer_for(request);

    // Flushing happens after a row, so the buffer needs slack: at one byte under 256 KiB it still
    // takes a 64 KiB row without growing.
    ExportBuffer buffer(flush_bytes + 64 * 1024);
    writer->begin(buffer);
    ExportCount count;
    const auto take = [&](const StoredRowBytes& row, const QList<StoredMedia>& media) {
        ++count.rows;
        if (!writer->row(buffer, row, media))
            ++count.undated;
        if (buffer.size() >= flush_bytes)
            write_out(out, buffer);
    };
    // Without a search text the archive lists the rows itself, in UTF-8 as stored.
    if (request.search.isNull()) {
        SearchOptions options = search_options(request);
        options.with_extras = true;
        archive.each_row_newest_first(options, [&](const StoredRowBytes& row) { take(row, listed_media(row.media)); });
    } else {
        each_found_row(archive, request, take);
    }
    writer->end(buffer);
    // Needed even after a flush: the last rows and the writer's closing bytes may be below the
    // flush size.
    write_out(out, buffer);
    return count;
}
