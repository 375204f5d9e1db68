#include "timeline/bounded_xml.h"

#include "common/dorv_error.h"
#include "common/en_us_number.h"
#include "common/field_bound.h"
#include "timeline/page_bounds.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Small chunks: the reader expands entity references lazily, so what one chunk can expand to before
// the budget below sees it stays small.
constexpr qint64 chunk_bytes = 4096;
constexpr qint64 expansion_cap = qint64(1) << 40;

bool is_predefined_entity(QStringView name)
{
    return name == u"amp" || name == u"lt" || name == u"gt" || name == u"quot" || name == u"apos";
}

// The encoding the page's own first bytes name (a byte order mark, or the XML declaration), else
// the server's charset, else UTF-8, as XML has it.
QStringDecoder page_decoder(const QByteArray& head, const QString& charset, const QString& file_name)
{
    if (head.startsWith("\xEF\xBB\xBF"))
        return QStringDecoder(QStringConverter::Utf8);
    if (head.startsWith("\xFE\xFF") || head.startsWith(QByteArray("\0<\0?", 4)))
        return QStringDecoder(QStringConverter::Utf16BE);
    if (head.startsWith("\xFF\xFE") || head.startsWith(QByteArray("<\0?\0", 4)))
        return QStringDecoder(QStringConverter::Utf16LE);

    if (head.startsWith("<?xml")) {
        const qsizetype end = head.indexOf("?>");
        static const QRegularExpression encoding(QStringLiteral("\\sencoding\\s*=\\s*[\"']([^\"']*)[\"']"));
        const QRegularExpressionMatch m = encoding.match(QString::fromLatin1(head.left(end < 0 ? head.size() : end)));
        if (m.hasMatch()) {
            QStringDecoder declared(m.captured(1).toLatin1().constData());
            if (!declared.isValid())
                throw DorvError(QStringLiteral("The page %1 is in an encoding this tool does not know: %2")
                                    .arg(file_name, m.captured(1).left(80)));
            return declared;
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder named(charset.toLatin1().constData());
        if (named.isValid())
            return named;
    }
    return QStringDecoder(QStringConverter::Utf8);
}

} // namespace

// Only the XML white space characters: a text of no-break spaces is text.
bool is_xml_whitespace(QStringView text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            return false;
    }
    return true;
}

BoundedXmlReader::BoundedXmlReader(QString path, QString charset)
    : m_path(std::move(path)), m_file_name(QFileInfo(m_path).fileName()), m_charset(std::move(charset))
{}

void BoundedXmlReader::restart()
{
    m_file.close();
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::ReadOnly))
        throw DorvError(QStringLiteral("Can't read the page file %1: %2").arg(m_file_name, m_file.errorString()));
    if (m_file.size() > max_page_bytes)
        throw DorvError(QStringLiteral("The page %1 is larger than %2 bytes; it is refused")
                            .arg(m_file_name, en_us_number(max_page_bytes)));
    m_decoder.reset();
    m_reader.clear();
    m_last_chunk.clear();
    m_entity_extra.clear();
    m_entity_values.clear();
    m_scan_tail.clear();
    m_expansion = 0;
    m_text_read = 0;
    m_depth = 0;
}

// Hands the reader the next piece of the file, decoded here so that the server's charset can
// stand in for a declaration the page lacks. The reader never fetches a DTD or an external entity.
bool BoundedXmlReader::feed()
{
    const QByteArray bytes = m_file.read(chunk_bytes);
    if (bytes.isEmpty())
        return false;
    if (!m_decoder)
        m_decoder.emplace(page_decoder(bytes, m_charset, m_file_name));
    m_last_chunk = m_decoder->decode(bytes);
    if (m_decoder->hasError()) {
        throw DorvError(
            QStringLiteral("The page %1 is not well-formed XML: bytes that are not %2 (line %3)")
                .arg(m_file_name, QString::fromLatin1(m_decoder->name()), QString::number(m_reader.lineNumber() + 1)));
    }
    if (!m_entity_extra.isEmpty())
        count_references(m_last_chunk, m_file.atEnd());
    m_reader.addData(m_last_chunk);
    return true;
}

QXmlStreamReader::TokenType BoundedXmlReader::next_token()
{
    for (;;) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && feed())
                continue;
            throw DorvError(QStringLiteral("The page %1 is not well-formed XML: %2 (line %3, column %4)")
                                .arg(m_file_name, m_reader.errorString(), QString::number(m_reader.lineNumber()),
                                     QString::number(m_reader.columnNumber())));
        }
        switch (token) {
        case QXmlStreamReader::StartElement:
            ++m_depth;
            break;
        case QXmlStreamReader::EndElement:
            --m_depth;
            break;
        case QXmlStreamReader::Characters:
            m_text_read += m_reader.text().size();
            if (m_text_read > max_page_text)
                throw DorvError(QStringLiteral("The page %1 expands to more than %2 characters of text; it is refused")
                                    .arg(m_file_name, en_us_number(max_page_text)));
            break;
        case QXmlStreamReader::DTD:
            note_entities();
            break;
        default:
            break;
        }
        return token;
    }
}

void BoundedXmlReader::note_entities()
{
    for (const QXmlStreamEntityDeclaration& e : m_reader.entityDeclarations()) {
        if (e.systemId().isEmpty() && e.publicId().isEmpty())
            m_entity_values.insert(e.name().toString(), e.value().toString());
    }
    // An entity over the reader's own limit is refused by the reader the first time it is used.
    QHash<QString, qint64> done;
    for (auto it = m_entity_values.cbegin(); it != m_entity_values.cend(); ++it) {
        const qint64 length = expanded_length(it.key(), 0, done);
        const qint64 extra = length - (it.key().size() + 2);
        if (extra > 0 && length <= m_reader.entityExpansionLimit())
            m_entity_extra.insert(it.key(), extra);
    }
    // The piece that held the end of the DTD may hold references too.
    if (!m_entity_extra.isEmpty())
        count_references(m_last_chunk, m_file.atEnd());
}

qint64 BoundedXmlReader::expanded_length(const QString& name, int nesting, QHash<QString, qint64>& done)
{
    if (const auto it = done.constFind(name); it != done.cend())
        return *it;
    if (nesting > 32)
        return expansion_cap; // a loop, which the m_reader refuses anyway
    const QString value = m_entity_values.value(name);
    qint64 length = 0;
    for (qsizetype i = 0; i < value.size() && length < expansion_cap; ++i) {
        const qsizetype end = value.at(i) == QLatin1Char('&') ? value.indexOf(QLatin1Char(';'), i) : -1;
        if (end < 0) {
            ++length;
            continue;
        }
        const QString ref = value.mid(i + 1, end - i - 1);
        if (m_entity_values.contains(ref))
            length += expanded_length(ref, nesting + 1, done);
        else if (ref.startsWith(QLatin1Char('#')) || is_predefined_entity(ref))
            ++length;
        else
            length += end - i + 1;
        i = end;
    }
    length = std::min(length, expansion_cap);
    done.insert(name, length);
    return length;
}

void BoundedXmlReader::count_references(const QString& piece, bool final_piece)
{
    const QString text = m_scan_tail + piece;
    m_scan_tail.clear();
    qsizetype i = text.indexOf(QLatin1Char('&'));
    while (i >= 0) {
        const qsizetype end = text.indexOf(QLatin1Char(';'), i);
        if (end < 0) {
            if (!final_piece && text.size() - i < 256)
                m_scan_tail = text.mid(i);
            break;
        }
        m_expansion += m_entity_extra.value(text.mid(i + 1, end - i - 1), 0);
        if (m_expansion > max_page_text)
            throw DorvError(QStringLiteral("The page %1 expands to more than %2 characters of text; it is refused")
                                .arg(m_file_name, en_us_number(max_page_text)));
        i = text.indexOf(QLatin1Char('&'), end);
    }
}

void BoundedXmlReader::skip_element()
{
    const int level = m_depth;
    while (m_depth >= level) {
        if (next_token() == QXmlStreamReader::EndDocument)
            return;
    }
}

// The next token inside the element opened at `level` (the depth it raised), or NoToken once that
// element or the document ends.
QXmlStreamReader::TokenType BoundedXmlReader::next_inside(int level)
{
    const QXmlStreamReader::TokenType token = next_token();
    if ((token == QXmlStreamReader::EndElement && m_depth < level) || token == QXmlStreamReader::EndDocument)
        return QXmlStreamReader::NoToken;
    return token;
}

// Markup inside is left out rather than refused: only an item's own three fields may end a walk,
// and this reads the others (a link, an alt text, a count).
QString BoundedXmlReader::read_loose_text()
{
    QString text;
    const int level = m_depth;
    for (QXmlStreamReader::TokenType token; (token = next_inside(level)) != QXmlStreamReader::NoToken;) {
        if (token == QXmlStreamReader::Characters && m_depth == level && text.size() < max_field_chars)
            text += m_reader.text();
    }
    return text.trimmed().left(max_field_chars);
}
