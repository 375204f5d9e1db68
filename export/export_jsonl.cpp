#include "export/export_jsonl.h"

#include <QUrl>

namespace {

char hex_digit(int value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

// A JSON string: quotes, backslashes and control characters escaped as Qt's JSON writer does, the
// rest as the UTF-8 it is.
void append_json_string(ExportBuffer& out, QByteArrayView text)
{
    out += '"';
    const char* const end = text.data() + text.size();
    if (!has_special_byte<0x20, '"', '\\'>(text.data(), end)) {
        out.append(text);
        out += '"';
        return;
    }
    const char* from = text.data();
    for (const char* p = from; p != end; ++p) {
        const auto c = quint8(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(from, p - from);
        from = p + 1;
        out += '\\';
        switch (c) {
        case '"':
        case '\\':
            out += char(c);
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += "u00";
            out += hex_digit(c >> 4);
            out += hex_digit(c & 0xf);
        }
    }
    out.append(from, end - from);
    out += '"';
}

// The characters the service leaves as they are when it names a post (QUrl::toPercentEncoding).
bool unreserved(QByteArrayView text)
{
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~'))
            return false;
    }
    return true;
}

// The post id the service serves the row under, when it does: it names each post "<user>/statuses/<id>",
// both parts percent-encoded. Empty when the identifier is of another form, which the line then
// carries whole as its "guid".
QByteArray service_post_id(const StoredRowBytes& row)
{
    static constexpr QByteArrayView statuses("/statuses/");
    QByteArray encoded_person;
    QByteArrayView prefix = row.person;
    if (!unreserved(row.person)) {
        encoded_person = QByteArray(row.person.data(), row.person.size()).toPercentEncoding();
        prefix = encoded_person;
    }
    if (row.guid.size() <= prefix.size() + statuses.size() || !row.guid.startsWith(prefix) ||
        row.guid.sliced(prefix.size(), statuses.size()) != statuses)
        return QByteArray();
    const QByteArrayView encoded_id = row.guid.sliced(prefix.size() + statuses.size());
    if (unreserved(encoded_id))
        return encoded_id.toByteArray();
    // Served again, the id is encoded again: only an id that comes back as it is stored is the service's.
    const QByteArray id = QUrl::fromPercentEncoding(encoded_id.toByteArray()).toUtf8();
    return id.toPercentEncoding() == encoded_id ? id : QByteArray();
}

// ,"media":[{"url", "type", "medium", "alt", and for a kept file "sha256" and "path" (under the media
// folder)}, ...]
void append_media(ExportBuffer& out, const QList<StoredMedia>& media)
{
    out += ",\"media\":[";
    for (qsizetype i = 0; i < media.size(); ++i) {
        const StoredMedia& m = media.at(i);
        out += i == 0 ? "{\"url\":" : ",{\"url\":";
        append_json_string(out, m.ref.url.toUtf8());
        out += ",\"type\":";
        append_json_string(out, m.ref.type.toUtf8());
        out += ",\"medium\":";
        append_json_string(out, m.ref.medium.toUtf8());
        out += ",\"alt\":";
        append_json_string(out, m.ref.alt.toUtf8());
        const QString path = m.relative_path();
        if (!path.isEmpty()) {
            out += ",\"sha256\":";
            append_json_string(out, m.sha256.toUtf8());
            out += ",\"path\":";
            append_json_string(out, path.toUtf8());
        }
        out += '}';
    }
    out += ']';
}

class JsonlWriter : public RowWriter
{
public:
    bool row(ExportBuffer& out, const StoredRowBytes& row, const QList<StoredMedia>& media) override
    {
        out += "{\"id\":";
        const QByteArray id = service_post_id(row);
        if (!id.isEmpty()) {
            append_json_string(out, id);
        } else if (!row.guid.isEmpty()) {
            // Any other identifier (another feed's guid, an address) is served as it stands, so that a
            // run over the served account finds the posts it stored already.
            append_json_string(out, row.guid);
            out += ",\"guid\":";
            append_json_string(out, row.guid);
        } else {
            // The service needs an id; the row's own is stable.
            append_json_string(out, "row-" + QByteArray::number(row.id));
        }
        const QList<QByteArray> languages = listed_languages(row.languages);
        for (qsizetype i = 0; i < languages.size(); ++i) {
            out += i == 0 ? ",\"languages\":[" : ",";
            append_json_string(out, languages.at(i));
        }
        if (!languages.isEmpty())
            out += ']';
        if (!row.link.isEmpty()) {
            out += ",\"link\":";
            append_json_string(out, row.link);
        }
        if (!media.isEmpty())
            append_media(out, media);
        // What became of the post at its source: the archive writes the members that apply, as JSON.
        if (row.marks.size() > 2) {
            out += ',';
            out.append(row.marks.sliced(1, row.marks.size() - 2));
        }
        // The service wants a text in every post: a row without one is served as an empty post. A text
        // that does not start with "<user>: " (a live account's, one another program wrote) is served
        // as it stands, so that it comes back the same.
        const QByteArrayView words = row_words(row);
        if (words.size() == row.text.size())
            out += ",\"as_stored\":true";
        out += ",\"text\":";
        append_json_string(out, words);
        out += ",\"time\":";
        m_date.clear();
        const bool dated = append_row_date(m_date, row);
        append_json_string(out, m_date.bytes());
        out += "}\n";
        return dated;
    }

private:
    ExportBuffer m_date{64};
};

} // namespace

std::unique_ptr<RowWriter> jsonl_writer()
{
    return std::make_unique<JsonlWriter>();
}
