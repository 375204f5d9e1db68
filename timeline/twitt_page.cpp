#include "timeline/twitt_page.h"

#include "common/dorv_error.h"
#include "common/language_tag.h"
#include "common/page_namespaces.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace {

// Small chunks: the reader expands entity references lazily, so what one chunk can expand to before
// the budget below sees it stays small.
constexpr qint64 chunk_bytes = 4096;
constexpr qint64 expansion_cap = qint64(1) << 40;

// An item that is not plain text ends the run when it is reached, after the items before it.
class ItemContentError : public DorvError
{
public:
    using DorvError::DorvError;
};

// Only the XML white space characters: a text of no-break spaces is text.
bool is_xml_whitespace(QStringView text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            return false;
    }
    return true;
}

QString number(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

// Media RSS, with or without the slash some feeds leave off.
bool is_media_rss(const QXmlStreamReader& reader)
{
    const QStringView ns = reader.namespaceUri();
    return ns == media_rss_namespace || ns == QStringView(media_rss_namespace).chopped(1);
}

// More files than any post shows, and addresses longer than the tool takes anywhere, are not noted.
constexpr int max_item_media = 64;
constexpr int max_media_url = 65536;

// More languages than any post names are not noted (Bluesky allows three).
constexpr int max_item_languages = 8;

void add_language(QStringList& languages, const QString& tag)
{
    if (is_language_tag(tag) && !languages.contains(tag) && languages.size() < max_item_languages)
        languages << tag;
}

// One file per address: a second mention (an enclosure and the media:content of the same file)
// fills in what the first left empty.
void add_media(QList<MediaRef>& media, MediaRef m)
{
    m.url = m.url.trimmed();
    if (m.url.isEmpty() || m.url.size() > max_media_url)
        return;
    if (m.medium.isEmpty()) {
        const QString kind = m.type.section(QLatin1Char('/'), 0, 0).trimmed().toLower();
        if (kind == QLatin1String("image") || kind == QLatin1String("video") || kind == QLatin1String("audio"))
            m.medium = kind;
    }
    for (MediaRef& known : media) {
        if (known.url != m.url)
            continue;
        if (known.type.isEmpty())
            known.type = m.type;
        if (known.medium.isEmpty())
            known.medium = m.medium;
        if (known.alt.isEmpty())
            known.alt = m.alt;
        return;
    }
    if (media.size() < max_item_media)
        media << m;
}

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

QString document_kind(const QXmlStreamReader& reader)
{
    const QStringView name = reader.name();
    const QStringView ns = reader.namespaceUri();
    if (name == u"feed" && ns == u"http://www.w3.org/2005/Atom")
        return QStringLiteral("an Atom feed");
    if (name == u"RDF")
        return QStringLiteral("an RDF document");
    if (name.compare(u"html", Qt::CaseInsensitive) == 0)
        return QStringLiteral("an HTML page");
    return QStringLiteral("an XML document");
}

QString token_kind_name(QXmlStreamReader::TokenType token)
{
    switch (token) {
    case QXmlStreamReader::StartElement:
        return QStringLiteral("an element");
    case QXmlStreamReader::Comment:
        return QStringLiteral("a comment");
    case QXmlStreamReader::ProcessingInstruction:
        return QStringLiteral("a processing instruction");
    case QXmlStreamReader::EntityReference:
        return QStringLiteral("an unresolved entity");
    default:
        return QStringLiteral("something");
    }
}

} // namespace

struct TwittPage::Private
{
    QString path;
    QString file_name;
    QString charset;

    QFile file;
    std::optional<QStringDecoder> decoder;
    QXmlStreamReader reader;
    QString last_chunk;

    // Entity references: what each declared entity adds beyond its own reference, and the sum over
    // the references fed so far. The reader resolves them itself, so this is counted beforehand.
    QHash<QString, qint64> entity_extra;
    QHash<QString, QString> entity_values;
    QString scan_tail;
    qint64 expansion = 0;
    qint64 text_read = 0;

    int depth = 0;             // open elements
    int channel_depth = -1;    // 1 while the channel is open
    bool channel_seen = false; // the root's first child node has been met
    int item_number = 0;
    TwittPageCounts counts;

    void start();
    bool feed();
    QXmlStreamReader::TokenType next_token();
    QXmlStreamReader::TokenType next_inside(int level);
    void note_entities();
    qint64 expanded_length(const QString& name, int nesting, QHash<QString, qint64>& done);
    void count_references(const QString& text, bool final_piece);

    bool read_item(TTwittItem& item);
    bool read_count();
    QString read_field(const QString& name);
    QString read_loose_text();
    void read_media_content(QList<MediaRef>& media);
    void read_media_group(QList<MediaRef>& media);
    void skip_element();
};

void TwittPage::Private::start()
{
    file.close();
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DorvError(QStringLiteral("Can't read the page file %1: %2").arg(file_name, file.errorString()));
    if (file.size() > max_page_bytes)
        throw DorvError(QStringLiteral("The page %1 is larger than %2 bytes; it is refused")
                            .arg(file_name, number(max_page_bytes)));
    decoder.reset();
    reader.clear();
    last_chunk.clear();
    entity_extra.clear();
    entity_values.clear();
    scan_tail.clear();
    expansion = 0;
    text_read = 0;
    depth = 0;
    channel_depth = -1;
    channel_seen = false;
    item_number = 0;
}

// Hands the reader the next piece of the file, decoded here so that the server's charset can
// stand in for a declaration the page lacks. The reader never fetches a DTD or an external entity.
bool TwittPage::Private::feed()
{
    const QByteArray bytes = file.read(chunk_bytes);
    if (bytes.isEmpty())
        return false;
    if (!decoder)
        decoder.emplace(page_decoder(bytes, charset, file_name));
    last_chunk = decoder->decode(bytes);
    if (decoder->hasError()) {
        throw DorvError(
            QStringLiteral("The page %1 is not well-formed XML: bytes that are not %2 (line %3)")
                .arg(file_name, QString::fromLatin1(decoder->name()), QString::number(reader.lineNumber() + 1)));
    }
    if (!entity_extra.isEmpty())
        count_references(last_chunk, file.atEnd());
    reader.addData(last_chunk);
    return true;
}

QXmlStreamReader::TokenType TwittPage::Private::next_token()
{
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && feed())
                continue;
            throw DorvError(QStringLiteral("The page %1 is not well-formed XML: %2 (line %3, column %4)")
                                .arg(file_name, reader.errorString(), QString::number(reader.lineNumber()),
                                     QString::number(reader.columnNumber())));
        }
        switch (token) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            text_read += reader.text().size();
            if (text_read > max_page_text)
                throw DorvError(QStringLiteral("The page %1 expands to more than %2 characters of text; it is refused")
                                    .arg(file_name, number(max_page_text)));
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

void TwittPage::Private::note_entities()
{
    for (const QXmlStreamEntityDeclaration& e : reader.entityDeclarations()) {
        if (e.systemId().isEmpty() && e.publicId().isEmpty())
            entity_values.insert(e.name().toString(), e.value().toString());
    }
    // An entity over the reader's own limit is refused by the reader the first time it is used.
    QHash<QString, qint64> done;
    for (auto it = entity_values.cbegin(); it != entity_values.cend(); ++it) {
        const qint64 length = expanded_length(it.key(), 0, done);
        const qint64 extra = length - (it.key().size() + 2);
        if (extra > 0 && length <= reader.entityExpansionLimit())
            entity_extra.insert(it.key(), extra);
    }
    // The piece that held the end of the DTD may hold references too.
    if (!entity_extra.isEmpty())
        count_references(last_chunk, file.atEnd());
}

qint64 TwittPage::Private::expanded_length(const QString& name, int nesting, QHash<QString, qint64>& done)
{
    if (const auto it = done.constFind(name); it != done.cend())
        return *it;
    if (nesting > 32)
        return expansion_cap; // a loop, which the reader refuses anyway
    const QString value = entity_values.value(name);
    qint64 length = 0;
    for (qsizetype i = 0; i < value.size() && length < expansion_cap; ++i) {
        const qsizetype end = value.at(i) == QLatin1Char('&') ? value.indexOf(QLatin1Char(';'), i) : -1;
        if (end < 0) {
            ++length;
            continue;
        }
        const QString ref = value.mid(i + 1, end - i - 1);
        if (entity_values.contains(ref))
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

void TwittPage::Private::count_references(const QString& piece, bool final_piece)
{
    const QString text = scan_tail + piece;
    scan_tail.clear();
    qsizetype i = text.indexOf(QLatin1Char('&'));
    while (i >= 0) {
        const qsizetype end = text.indexOf(QLatin1Char(';'), i);
        if (end < 0) {
            if (!final_piece && text.size() - i < 256)
                scan_tail = text.mid(i);
            break;
        }
        expansion += entity_extra.value(text.mid(i + 1, end - i - 1), 0);
        if (expansion > max_page_text)
            throw DorvError(QStringLiteral("The page %1 expands to more than %2 characters of text; it is refused")
                                .arg(file_name, number(max_page_text)));
        i = text.indexOf(QLatin1Char('&'), end);
    }
}

void TwittPage::Private::skip_element()
{
    const int level = depth;
    while (depth >= level) {
        if (next_token() == QXmlStreamReader::EndDocument)
            return;
    }
}

// The text of a field: its text and CDATA sections joined (a "]]>" can only be written so), with
// pieces of mere white space between them left out as white space between elements is.
QString TwittPage::Private::read_field(const QString& name)
{
    QString text;
    QString run; // adjacent character data outside CDATA
    const auto flush = [&] {
        if (!is_xml_whitespace(run))
            text += run;
        run.clear();
    };
    const int level = depth;
    for (;;) {
        const QXmlStreamReader::TokenType token = next_token();
        if (token == QXmlStreamReader::EndElement && depth < level)
            break;
        if (token == QXmlStreamReader::Characters) {
            if (reader.isCDATA()) {
                flush();
                text += reader.text();
            } else {
                run += reader.text();
            }
        } else if (token != QXmlStreamReader::EndDocument) {
            throw ItemContentError(QStringLiteral("Item %1 of the page: \"%2\" holds %3, not text")
                                       .arg(QString::number(item_number), name, token_kind_name(token)));
        }
        if (text.size() + run.size() > max_item_text) {
            throw DorvError(QStringLiteral("Item %1 of the page: \"%2\" is longer than %3 characters; the page is "
                                           "refused")
                                .arg(QString::number(item_number), name, number(max_item_text)));
        }
    }
    flush();
    return text;
}

// The next token inside the element opened at `level` (the depth it raised), or NoToken once that
// element or the document ends.
QXmlStreamReader::TokenType TwittPage::Private::next_inside(int level)
{
    const QXmlStreamReader::TokenType token = next_token();
    if ((token == QXmlStreamReader::EndElement && depth < level) || token == QXmlStreamReader::EndDocument)
        return QXmlStreamReader::NoToken;
    return token;
}

// The text of an element that is not one of the item's three fields (a link, an alt text): markup
// inside is left out rather than ending the walk, since nothing but the three fields may end it.
QString TwittPage::Private::read_loose_text()
{
    QString text;
    const int level = depth;
    for (QXmlStreamReader::TokenType token; (token = next_inside(level)) != QXmlStreamReader::NoToken;) {
        if (token == QXmlStreamReader::Characters && depth == level && text.size() < max_item_text)
            text += reader.text();
    }
    return text.trimmed().left(max_item_text);
}

void TwittPage::Private::read_media_content(QList<MediaRef>& media)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    MediaRef m{attributes.value(QLatin1String("url")).toString(), attributes.value(QLatin1String("type")).toString(),
               attributes.value(QLatin1String("medium")).toString().trimmed().toLower(), QString()};
    QString title;
    const int level = depth;
    for (QXmlStreamReader::TokenType token; (token = next_inside(level)) != QXmlStreamReader::NoToken;) {
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (is_media_rss(reader) && reader.name() == u"description" && m.alt.isEmpty())
            m.alt = read_loose_text();
        else if (is_media_rss(reader) && reader.name() == u"title" && title.isEmpty())
            title = read_loose_text();
        else
            skip_element();
    }
    if (m.alt.isEmpty())
        m.alt = title;
    add_media(media, m);
}

// A group holds copies of one file (an original and the copy a browser shows, say): the item has
// one file, its default copy, else its first; keeping each copy would keep and show it twice.
void TwittPage::Private::read_media_group(QList<MediaRef>& media)
{
    const int level = depth;
    QList<MediaRef> copies;
    qsizetype chosen = -1;
    for (QXmlStreamReader::TokenType token; (token = next_inside(level)) != QXmlStreamReader::NoToken;) {
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (is_media_rss(reader) && reader.name() == u"content") {
            const bool is_default = reader.attributes().value(QLatin1String("isDefault")) == u"true";
            const qsizetype before = copies.size();
            read_media_content(copies);
            if (is_default && chosen < 0 && copies.size() > before)
                chosen = before;
        } else {
            skip_element();
        }
    }
    if (!copies.isEmpty())
        add_media(media, copies.at(chosen < 0 ? 0 : chosen));
}

// A paging element of the channel; true when the element at hand was one (and is read).
bool TwittPage::Private::read_count()
{
    const QStringView ns = reader.namespaceUri();
    const QStringView name = reader.name();
    qint64* field = nullptr;
    if (ns == opensearch_namespace && name == u"totalResults")
        field = &counts.total_results;
    else if (ns == opensearch_namespace && name == u"itemsPerPage")
        field = &counts.items_per_page;
    else if (ns == opensearch_namespace && name == u"startIndex")
        field = &counts.start_index;
    else if (ns == walk_namespace && name == u"fetchedResults")
        field = &counts.fetched_results;
    else if (ns == walk_namespace && name == u"resumePage")
        field = &counts.resume_page;
    if (!field)
        return false;
    // A count that does not read is no count: the page's items are what matters.
    bool ok = false;
    const qint64 value = read_loose_text().toLongLong(&ok);
    *field = ok && value >= 0 ? std::min(value, TwittPageCounts::largest) : -1;
    return true;
}

// Walks on to the next element named "item" among the channel's children and reads it.
bool TwittPage::Private::read_item(TTwittItem& item)
{
    for (;;) {
        const QXmlStreamReader::TokenType token = next_token();
        if (token == QXmlStreamReader::EndDocument)
            return false;

        if (token == QXmlStreamReader::StartElement && depth == 1) {
            if (reader.qualifiedName() != QLatin1String("rss")) {
                throw DorvError(QStringLiteral("The page %1 is not an RSS page: it is %2 (document element \"%3\")")
                                    .arg(file_name, document_kind(reader), reader.qualifiedName().left(80).toString()));
            }
            continue;
        }
        // The channel is the first node of the document element, whatever it is.
        if (depth == 1 && !channel_seen) {
            const bool node = token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction ||
                              (token == QXmlStreamReader::Characters && !is_xml_whitespace(reader.text()));
            if (node)
                channel_seen = true;
        }
        if (token == QXmlStreamReader::StartElement && depth == 2) {
            if (!channel_seen) {
                channel_seen = true;
                channel_depth = 1;
                continue;
            }
            skip_element(); // a later child of the document element
            continue;
        }
        if (token == QXmlStreamReader::EndElement && depth == 1)
            channel_depth = -1;
        if (token != QXmlStreamReader::StartElement || depth != 3)
            continue;
        if (channel_depth != 1 || reader.qualifiedName() != QLatin1String("item")) {
            if (channel_depth != 1 || !read_count())
                skip_element();
            continue;
        }

        ++item_number;
        TTwittItem read;
        bool have_description = false;
        bool have_date = false;
        bool have_guid = false;
        bool have_link = false;
        while (depth >= 3) {
            const QXmlStreamReader::TokenType t = next_token();
            if (t != QXmlStreamReader::StartElement)
                continue;
            const QStringView name = reader.qualifiedName();
            if (name == u"description" && !have_description) {
                have_description = true;
                read.description = read_field(QStringLiteral("description"));
            } else if (name == u"pubDate" && !have_date) {
                have_date = true;
                read.pubDate = read_field(QStringLiteral("pubDate"));
            } else if (name == u"guid" && !have_guid) {
                have_guid = true;
                read.guid = read_field(QStringLiteral("guid"));
            } else if (name == u"link" && !have_link) {
                have_link = true;
                read.link = read_loose_text();
            } else if (name == u"enclosure") {
                const QXmlStreamAttributes attributes = reader.attributes();
                add_media(read.media, {attributes.value(QLatin1String("url")).toString(),
                                       attributes.value(QLatin1String("type")).toString(), QString(), QString()});
                skip_element();
            } else if (is_media_rss(reader) && reader.name() == u"content") {
                read_media_content(read.media);
            } else if (is_media_rss(reader) && reader.name() == u"group") {
                read_media_group(read.media);
            } else if (reader.namespaceUri() == dublin_core_namespace && reader.name() == u"language") {
                add_language(read.languages, read_loose_text());
            } else {
                skip_element();
            }
        }
        item = std::move(read);
        return true;
    }
}

TwittPage::TwittPage(const QString& path, const QString& charset) : d(std::make_unique<Private>())
{
    d->path = path;
    d->file_name = QFileInfo(path).fileName();
    d->charset = charset;

    // The whole page is read once before any item is handed out, so that a page that is broken or
    // over its bounds stores nothing. An item that is not plain text only ends the walk there.
    d->start();
    try {
        TTwittItem item;
        while (d->read_item(item)) {
        }
    } catch (const ItemContentError&) {
        // Not the page's fault but one item's: the walk below raises it again when it reaches that
        // item, after the items before it were stored.
    }
    d->start();
}

TwittPage::~TwittPage() = default;

bool TwittPage::next(TTwittItem& item)
{
    return d->read_item(item);
}

const TwittPageCounts& TwittPage::counts() const
{
    return d->counts;
}
