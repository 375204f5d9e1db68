#include "export/export_csv.h"

namespace {

// A field in UTF-8, quoted where it holds a comma, a quote or a line break.
void append_csv_field(QByteArray& out, QByteArrayView field)
{
    const char* const begin = field.data();
    const char* const end = begin + field.size();
    if (!has_special_byte<0, ',', '"', '\n', '\r'>(begin, end)) {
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

class CsvWriter : public RowWriter
{
public:
    explicit CsvWriter(bool bom) : m_bom(bom) {}

    void begin(QByteArray& out) override
    {
        if (m_bom)
            out += "\xEF\xBB\xBF";
        append_csv_record(out, {QStringLiteral("user"), QStringLiteral("date"), QStringLiteral("link"),
                                QStringLiteral("identifier"), QStringLiteral("text")});
    }

    void row(QByteArray& out, const StoredRowBytes& row) override
    {
        append_csv_field(out, row.person);
        out += ',';
        if (row.time) {
            // An ISO date needs no quotes.
            append_row_date(out, row);
        } else {
            append_csv_field(out, row.date);
        }
        out += ',';
        append_csv_field(out, row_link(row));
        out += ',';
        append_csv_field(out, row.guid);
        out += ',';
        append_csv_field(out, row.text);
        out += "\r\n";
    }

private:
    bool m_bom;
};

} // namespace

std::unique_ptr<RowWriter> csv_writer(bool bom)
{
    return std::make_unique<CsvWriter>(bom);
}

void append_csv_record(QByteArray& out, const QStringList& fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        append_csv_field(out, QByteArrayView(fields.at(i).toUtf8()));
    }
    out += "\r\n";
}
