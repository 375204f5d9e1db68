#include "export/export_rows.h"

#include "archive/stored_row.h"
#include "common/dorv_error.h"

#include <QDateTime>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include <cstring>

namespace {

// Output is gathered and written in pieces of about this size.
constexpr qsizetype flush_bytes = 256 * 1024;

// "2026-12-16T10:00:00Z" into `text`; false for a year beyond 1 to 9999. Written out by hand:
// QDateTime's own would be a tenth of a CSV export's time, and QDate's a twentieth.
bool put_iso_utc(qint64 seconds, char (&text)[20])
{
    const qint64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const qint64 in_day = seconds - days * 86400;
    // The proleptic Gregorian calendar's year, month and day of a count of days since 1970-01-01.
    const qint64 shifted = days + 719468;
    const qint64 era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const qint64 of_era = shifted - era * 146097;
    const qint64 year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const qint64 of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const qint64 month_index = (5 * of_year + 2) / 153;
    const int day = int(of_year - (153 * month_index + 2) / 5 + 1);
    const int month = int(month_index < 10 ? month_index + 3 : month_index - 9);
    const qint64 year = year_of_era + era * 400 + (month <= 2);
    if (year < 1 || year > 9999)
        return false;
    const auto put = [&text](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, int(year), 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, int(in_day / 3600), 2);
    text[13] = ':';
    put(14, int(in_day / 60 % 60), 2);
    text[16] = ':';
    put(17, int(in_day % 60), 2);
    text[19] = 'Z';
    return true;
}

QString iso_utc(qint64 seconds)
{
    char text[20];
    if (!put_iso_utc(seconds, text))
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
    return QString::fromLatin1(text, 20);
}

// Whether the bytes hold a comma, a quote or a line break, eight at a time: fields are read for
// these four bytes more than for anything else in a CSV export.
bool needs_quotes(const char* p, const char* end)
{
    constexpr quint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto has = [](quint64 word, char c) {
        const quint64 x = word ^ (ones * quint8(c));
        return ((x - ones) & ~x & highs) != 0;
    };
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        if (has(word, ',') || has(word, '"') || has(word, '\n') || has(word, '\r'))
            return true;
    }
    for (; p != end; ++p) {
        if (*p == ',' || *p == '"' || *p == '\n' || *p == '\r')
            return true;
    }
    return false;
}

// A field in UTF-8, quoted where it holds a comma, a quote or a line break.
void append_csv_field(QByteArray& out, QByteArrayView field)
{
    const char* const begin = field.data();
    const char* const end = begin + field.size();
    if (!needs_quotes(begin, end)) {
        out.append(field);
        return;
    }
    out += '"';
    const char* from = begin;
    for (const char* p = begin; p != end; ++p) {
        if (*p == '"') {
            out.append(from, p - from + 1);
            from = p;
        }
    }
    out.append(from, end - from);
    out += '"';
}

void append_csv_field(QByteArray& out, const QString& field)
{
    append_csv_field(out, QByteArrayView(field.toUtf8()));
}

void append_csv_row(QByteArray& out, const StoredRowBytes& row)
{
    append_csv_field(out, row.person);
    out += ',';
    char iso[20];
    if (!row.time)
        append_csv_field(out, row.date);
    else if (put_iso_utc(*row.time, iso))
        out.append(iso, 20);
    else
        append_csv_field(out, iso_utc(*row.time));
    out += ',';
    // Only an identifier that starts like an address can be one.
    if (row.guid.size() >= 4 && qstrnicmp(row.guid.data(), "http", 4) == 0)
        append_csv_field(out, twitt_link(QString::fromUtf8(row.guid)));
    out += ',';
    append_csv_field(out, row.guid);
    out += ',';
    append_csv_field(out, row.text);
    out += "\r\n";
}

// The page's look and its filter, written once before the posts. The content security policy lets
// nothing be fetched: the file works offline and tells no server it was opened.
const char html_head[] = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Twitts</title>
<style>
body { font-family: "DejaVu Sans", "Noto Sans", "Noto Sans Arabic", sans-serif; margin: 1em auto; max-width: 46em; padding: 0 1em; background: #fafafa; color: #111; }
#filter { position: sticky; top: 0; background: #fafafa; padding: .5em 0; display: flex; gap: 1em; align-items: center; }
#filter input { flex: 1; font-size: 1.1em; padding: .3em; }
article { background: #fff; border: 1px solid #ccc; border-radius: 6px; margin: .6em 0; padding: .6em .8em; text-align: start; }
article p { margin: 0 0 .4em; white-space: pre-wrap; overflow-wrap: anywhere; }
article footer { font-size: .85em; color: #555; }
article[hidden] { display: none; }
</style>
</head>
<body>
<h1>Twitts</h1>
<main id="posts">
)";

const char html_tail[] = R"(</main>
<script>
(function () {
  var posts = Array.prototype.slice.call(document.querySelectorAll('#posts > article'));
  var texts = posts.map(function (post) { return post.textContent.toLowerCase(); });
  var bar = document.createElement('div');
  bar.id = 'filter';
  var box = document.createElement('input');
  box.type = 'search';
  box.placeholder = 'Filter';
  box.setAttribute('dir', 'auto');
  var count = document.createElement('output');
  count.id = 'count';
  bar.appendChild(box);
  bar.appendChild(count);
  document.body.insertBefore(bar, document.getElementById('posts'));
  function apply() {
    var words = box.value.toLowerCase().trim();
    var shown = 0;
    for (var i = 0; i < posts.length; ++i) {
      var match = words === '' || texts[i].indexOf(words) >= 0;
      posts[i].hidden = !match;
      if (match) ++shown;
    }
    count.textContent = shown + ' of ' + posts.length + ' posts';
  }
  function fromAddress() {
    var m = /^#q=(.*)$/.exec(location.hash);
    if (m) {
      try { box.value = decodeURIComponent(m[1].replace(/\+/g, ' ')); } catch (e) { box.value = m[1]; }
    }
    apply();
  }
  box.addEventListener('input', function () {
    apply();
    history.replaceState(null, '', box.value ? '#q=' + encodeURIComponent(box.value) : location.pathname + location.search);
  });
  window.addEventListener('hashchange', fromAddress);
  fromAddress();
})();
</script>
</body>
</html>
)";

// The post's words alone take its block's direction: the user name, Latin or not, is in the footer.
void append_html_row(QByteArray& out, const ExportRow& row)
{
    const QString date = export_date(row);
    const QString link = export_link(row);
    QString html = QStringLiteral("<article dir=\"auto\"><p dir=\"auto\">") + post_text(row).toHtmlEscaped() +
                   QStringLiteral("</p><footer dir=\"auto\">");
    if (row.time)
        html += QStringLiteral("<time datetime=\"%1\">%1</time>").arg(date);
    else
        html += QStringLiteral("<span class=\"date\">%1</span>").arg(date.toHtmlEscaped());
    html += QStringLiteral(" · <span class=\"user\">%1</span>").arg(row.person.toHtmlEscaped());
    if (!link.isEmpty())
        html += QStringLiteral(" · <a href=\"%1\">%2</a>").arg(link.toHtmlEscaped(), link.toHtmlEscaped());
    else if (!row.guid.isEmpty())
        html += QStringLiteral(" · <span class=\"id\">%1</span>").arg(row.guid.toHtmlEscaped());
    html += QStringLiteral("</footer></article>\n");
    out += html.toUtf8();
}

void write_out(QIODevice& out, QByteArray& buffer)
{
    if (buffer.isEmpty())
        return;
    if (out.write(buffer) != buffer.size())
        throw ExportWriteError(QStringLiteral("Cannot write the export: %1").arg(out.errorString()));
    buffer.clear();
}

} // namespace

QString export_date(const ExportRow& row)
{
    return row.time ? iso_utc(*row.time) : row.date;
}

QString export_link(const ExportRow& row)
{
    return twitt_link(row.guid);
}

QString post_text(const ExportRow& row)
{
    return post_words(row.person, row.text);
}

void append_csv_record(QByteArray& out, const QStringList& fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        append_csv_field(out, fields.at(i));
    }
    out += "\r\n";
}

QByteArray jsonl_line(const ExportRow& row)
{
    // The service names each post "<user>/statuses/<id>", both parts percent-encoded.
    const QString status_prefix =
        QString::fromLatin1(QUrl::toPercentEncoding(row.person)) + QStringLiteral("/statuses/");
    QString id = row.guid;
    if (id.startsWith(status_prefix) && id.size() > status_prefix.size())
        id = QUrl::fromPercentEncoding(id.mid(status_prefix.size()).toUtf8());
    else if (id.isEmpty())
        id = QStringLiteral("row-%1").arg(row.id); // the service needs an id; the row's own is stable
    const QString text = post_text(row);
    QJsonObject object;
    object.insert(QLatin1String("id"), id);
    object.insert(QLatin1String("time"), export_date(row));
    // The service wants a text in every post: a row without one is served as an empty post.
    object.insert(QLatin1String("text"), text);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

ExportCount export_rows(const ExportRequest& request, QIODevice& out)
{
    TwittArchive archive(request.archive, ArchiveAccess::ReadOnly);
    archive.archive_open();

    SearchOptions options;
    options.match = request.loose ? SearchMatch::Loose : SearchMatch::Exact;
    options.whole_rows = true;
    options.every_text = request.search.isNull();
    options.person = request.person;
    options.since = request.since;
    options.until = request.until;
    options.newest_first = true;
    options.forward_only = true;

    QByteArray buffer;
    buffer.reserve(flush_bytes + 64 * 1024);
    switch (request.format) {
    case ExportFormat::Csv:
        if (request.bom)
            buffer += "\xEF\xBB\xBF";
        append_csv_record(buffer, {QStringLiteral("user"), QStringLiteral("date"), QStringLiteral("link"),
                                   QStringLiteral("identifier"), QStringLiteral("text")});
        break;
    case ExportFormat::Html:
        buffer += html_head;
        break;
    case ExportFormat::Jsonl:
        break;
    }

    ExportCount count;
    ExportRow row;
    // The page and JSON Lines are made from Qt's strings, CSV from UTF-8 bytes.
    const auto write_row = [&] {
        switch (request.format) {
        case ExportFormat::Csv: {
            const QByteArray person = row.person.toUtf8(), date = row.date.toUtf8(), guid = row.guid.toUtf8(),
                             text = row.text.toUtf8();
            append_csv_row(buffer, {row.id, person, date, guid, text, row.text_null, row.time});
            break;
        }
        case ExportFormat::Jsonl:
            buffer += jsonl_line(row);
            break;
        case ExportFormat::Html:
            append_html_row(buffer, row);
            break;
        }
    };
    const auto written = [&](bool dated) {
        ++count.rows;
        if (!dated)
            ++count.undated;
        if (buffer.size() >= flush_bytes)
            write_out(out, buffer);
    };

    if (request.search.isNull()) {
        // Every row, or a user's, or a time range's: the archive hands them over in UTF-8, which CSV
        // takes as it is.
        archive.each_row_newest_first(options, [&](const StoredRowBytes& stored) {
            if (request.format == ExportFormat::Csv) {
                append_csv_row(buffer, stored);
            } else {
                row.person = QString::fromUtf8(stored.person);
                row.date = QString::fromUtf8(stored.date);
                row.guid = QString::fromUtf8(stored.guid);
                row.text = QString::fromUtf8(stored.text);
                row.text_null = stored.text_null;
                row.id = stored.id;
                row.time = stored.time;
                write_row();
            }
            written(stored.time.has_value());
        });
    } else {
        QSqlQuery query = archive.search_twitts(request.search, options);
        const QSqlRecord record = query.record();
        const int text_at = record.indexOf(QStringLiteral("dorv_twitt"));
        const int id_at = record.indexOf(QStringLiteral("id"));
        const int person_at = record.indexOf(QStringLiteral("dorv_person"));
        const int date_at = record.indexOf(QStringLiteral("dorv_date"));
        const int guid_at = record.indexOf(QStringLiteral("dorv_guid"));
        const int time_at = record.indexOf(QStringLiteral("dorv_time"));
        while (query.next()) {
            const QVariant text = query.value(text_at);
            const QVariant time = query.value(time_at);
            row.text_null = text.isNull();
            row.text = text.toString();
            row.person = query.value(person_at).toString();
            row.date = query.value(date_at).toString();
            row.guid = query.value(guid_at).toString();
            row.id = query.value(id_at).toLongLong();
            row.time = time.isNull() ? std::nullopt : std::optional<qint64>(time.toLongLong());
            write_row();
            written(row.time.has_value());
        }
        if (query.lastError().isValid())
            throw DorvError(QStringLiteral("Cannot read the archive: %1").arg(query.lastError().text()));
    }
    if (request.format == ExportFormat::Html)
        buffer += html_tail;
    write_out(out, buffer);
    return count;
}
