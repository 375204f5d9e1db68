#pragma once

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <optional>

// A page file read as XML within bounds, a token at a time: no larger a file than max_page_bytes,
// no more text than max_page_text with every entity expanded (counted before the reader expands
// them, so an entity bomb is refused before it grows), and never a DTD or an external entity
// fetched. The encoding is the one the file's own first bytes name, else the server's charset,
// else UTF-8. A file that is none of that raises DorvError, whose message names the file.
class BoundedXmlReader
{
public:
    BoundedXmlReader(QString path, QString charset);

    // Opens the file (again) and reads from its start.
    void restart();
    // The next token; raises DorvError where the file is not well-formed or over its bounds.
    QXmlStreamReader::TokenType next_token();
    // The next token inside the element opened at `level` (the depth it raised), or NoToken once
    // that element or the document ends.
    QXmlStreamReader::TokenType next_inside(int level);
    // Reads past the end of the element at hand.
    void skip_element();
    // The text of the element at hand, markup inside left out, trimmed and held to max_field_chars.
    QString read_loose_text();

    // The token at hand.
    const QXmlStreamReader& token() const { return m_reader; }
    // Open elements: 1 inside the document element.
    int depth() const { return m_depth; }
    // The file's name, for messages.
    const QString& file_name() const { return m_file_name; }

private:
    bool feed();
    void note_entities();
    qint64 expanded_length(const QString& name, int nesting, QHash<QString, qint64>& done);
    void count_references(const QString& text, bool final_piece);

    QString m_path;
    QString m_file_name;
    QString m_charset;

    QFile m_file;
    std::optional<QStringDecoder> m_decoder;
    QXmlStreamReader m_reader;
    QString m_last_chunk;

    // Entity references: what each declared entity adds beyond its own reference, and the sum over
    // the references fed so far. The reader resolves them itself, so this is counted beforehand.
    QHash<QString, qint64> m_entity_extra;
    QHash<QString, QString> m_entity_values;
    QString m_scan_tail;
    qint64 m_expansion = 0;
    qint64 m_text_read = 0;
    int m_depth = 0;
};

// Only the XML white space characters: a text of no-break spaces is text.
bool is_xml_whitespace(QStringView text);
