#include "export/export_csv.h"

namespace {

// Whether a spreadsheet program would take a cell starting so for a formula (or, after a tab or a
// carriage return, a cell it trims into one).
bool formula_start(QByteArrayView field)
{
    if (field.isEmpty())
        return false;
    const char c = field.front();
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// A field in UTF-8, quoted where it holds a comma, a quote or a line break, with a NUL byte (which
// breaks common CSV readers) as U+FFFD, and `'` before it when it starts as a formula and `neutralise`.
void append_csv_field(ExportBuffer& out, QByteArrayView field, bool neutralise)
{
    const char* const begin = field.data();
    const char* const end = begin + field.size();
    const bool apostrophe = neutralise && formula_start(field);
    if (!has_special_byte<0, ',', '"', '\n', '\r', '\0'>(begin, end)) {
        if (apostrophe)
            out += '\'';
        out.append(field);
        return;
    }
    const bool quoted = has_special_byte<0, ',', '"', '\n', '\r'>(begin, end);
    if (quoted)
        out += '"';
    if (apostrophe)
        out += '\'';
    const char* from = begin;
    for (const char* p = begin; p != end; ++p) {
        if (*p == '"') {
            out.append(from, p - from + 1);
            from = p;
        } else if (*p == '\0') {
            out.append(from, p - from);
            out += "\xEF\xBF\xBD";
            from = p + 1;
        }
    }
    out.append(from, end - from);
    if (quoted)
        out += '"';
}

class CsvWriter : public RowWriter
{
public:
    CsvWriter(bool bom, bool raw_cells) : m_bom(bom), m_neutralise(!raw_cells) {}

    void begin(ExportBuffer& out) override
    {
        if (m_bom)
            out += "\xEF\xBB\xBF";
        append_csv_record(out, {QStringLiteral("user"), QStringLiteral("date"), QStringLiteral("link"),
                                QStringLiteral("identifier"), QStringLiteral("text"), QStringLiteral("media")});
    }

    bool row(ExportBuffer& out, const StoredRowBytes& row, const QList<StoredMedia>& media) override
    {
        append_csv_field(out, row.person, m_neutralise);
        out += ',';
        m_date.clear();
        const bool dated = append_row_date(m_date, row);
        if (dated)
            out += m_date.bytes(); // an ISO date needs no quotes and starts with a digit
        else
            append_csv_field(out, m_date.bytes(), m_neutralise);
        out += ',';
        append_csv_field(out, row_link(row), m_neutralise);
        out += ',';
        append_csv_field(out, row.guid, m_neutralise);
        out += ',';
        append_csv_field(out, row.text, m_neutralise);
        out += ',';
        if (!media.isEmpty()) {
            QByteArray addresses;
            for (const StoredMedia& m : media)
                addresses += (addresses.isEmpty() ? "" : "\n") + m.ref.url.toUtf8();
            append_csv_field(out, addresses, m_neutralise);
        }
        out += "\r\n";
        return dated;
    }

private:
    bool m_bom;
    bool m_neutralise;
    ExportBuffer m_date{64};
};

} // namespace

std::unique_ptr<RowWriter> csv_writer(bool bom, bool raw_cells)
{
    return std::make_unique<CsvWriter>(bom, raw_cells);
}

void append_csv_record(ExportBuffer& out, const QStringList& fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        append_csv_field(out, QByteArrayView(fields.at(i).toUtf8()), true);
    }
    out += "\r\n";
}
