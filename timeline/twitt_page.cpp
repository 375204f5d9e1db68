#include "timeline/twitt_page.h"

#include "common/dorv_error.h"
#include "common/en_us_number.h"
#include "common/language_tag.h"
#include "common/page_namespaces.h"
#include "timeline/bounded_xml.h"
#include "timeline/media_rss.h"

#include <algorithm>

namespace {

// An item that is not plain text ends the run when it is reached, after the items before it.
class ItemContentError : public DorvError
{
public:
    using DorvError::DorvError;
};

// More languages than any post names are not noted (Bluesky allows three).
constexpr int max_item_languages = 8;

void add_language(QStringList& languages, const QString& tag)
{
    if (is_language_tag(tag) && !languages.contains(tag) && languages.size() < max_item_languages)
        languages << tag;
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

// The RSS walk over the page's tokens: the channel, its paging elements and its items.
struct TwittPage::Private
{
    Private(const QString& path, const QString& charset) : xml(path, charset) {}

    BoundedXmlReader xml;
    int channel_depth = -1;    // 1 while the channel is open
    bool channel_seen = false; // the root's first child node has been met
    int item_number = 0;
    TwittPageCounts counts;

    void start();
    bool read_item(TTwittItem& item);
    bool to_next_item();
    TTwittItem read_item_fields();
    bool read_count();
    QString read_field(const QString& name);
};

void TwittPage::Private::start()
{
    xml.restart();
    channel_depth = -1;
    channel_seen = false;
    item_number = 0;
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
    const int level = xml.depth();
    for (QXmlStreamReader::TokenType token; (token = xml.next_inside(level)) != QXmlStreamReader::NoToken;) {
        if (token == QXmlStreamReader::Characters) {
            if (xml.token().isCDATA()) {
                flush();
                text += xml.token().text();
            } else {
                run += xml.token().text();
            }
        } else {
            throw ItemContentError(QStringLiteral("Item %1 of the page: \"%2\" holds %3, not text")
                                       .arg(QString::number(item_number), name, token_kind_name(token)));
        }
        if (text.size() + run.size() > max_field_chars) {
            throw DorvError(QStringLiteral("Item %1 of the page: \"%2\" is longer than %3 characters; the page is "
                                           "refused")
                                .arg(QString::number(item_number), name, en_us_number(max_field_chars)));
        }
    }
    flush();
    return text;
}

// A paging element of the channel; true when the element at hand was one (and is read).
bool TwittPage::Private::read_count()
{
    const QStringView ns = xml.token().namespaceUri();
    const QStringView name = xml.token().name();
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
    const qint64 value = xml.read_loose_text().toLongLong(&ok);
    *field = ok && value >= 0 ? std::min(value, TwittPageCounts::largest) : -1;
    return true;
}

// Walks on to the next element named "item" among the channel's children, reading the channel's
// paging elements on the way; false at the end of the document.
bool TwittPage::Private::to_next_item()
{
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.next_token();
        if (token == QXmlStreamReader::EndDocument)
            return false;
        const QXmlStreamReader& at = xml.token();
        if (token == QXmlStreamReader::StartElement && xml.depth() == 1) {
            if (at.qualifiedName() != QLatin1String("rss")) {
                throw DorvError(QStringLiteral("The page %1 is not an RSS page: it is %2 (document element \"%3\")")
                                    .arg(xml.file_name(), document_kind(at), at.qualifiedName().left(80).toString()));
            }
            continue;
        }
        // The channel is the first node of the document element, whatever it is.
        if (xml.depth() == 1 && !channel_seen) {
            const bool node = token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction ||
                              (token == QXmlStreamReader::Characters && !is_xml_whitespace(at.text()));
            if (node)
                channel_seen = true;
        }
        if (token == QXmlStreamReader::StartElement && xml.depth() == 2) {
            if (!channel_seen) {
                channel_seen = true;
                channel_depth = 1;
                continue;
            }
            xml.skip_element(); // a later child of the document element
            continue;
        }
        if (token == QXmlStreamReader::EndElement && xml.depth() == 1)
            channel_depth = -1;
        if (token != QXmlStreamReader::StartElement || xml.depth() != 3)
            continue;
        if (channel_depth == 1 && at.qualifiedName() == QLatin1String("item"))
            return true;
        if (channel_depth != 1 || !read_count())
            xml.skip_element();
    }
}

// The fields of the item at hand: the first of each of its own, and every file it names.
TTwittItem TwittPage::Private::read_item_fields()
{
    ++item_number;
    TTwittItem read;
    bool have_description = false;
    bool have_date = false;
    bool have_guid = false;
    bool have_link = false;
    while (xml.depth() >= 3) {
        if (xml.next_token() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.token().qualifiedName();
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
            read.link = xml.read_loose_text();
        } else if (xml.token().namespaceUri() == dublin_core_namespace && xml.token().name() == u"language") {
            add_language(read.languages, xml.read_loose_text());
        } else if (!read_item_media(xml, read.media)) {
            xml.skip_element();
        }
    }
    return read;
}

bool TwittPage::Private::read_item(TTwittItem& item)
{
    if (!to_next_item())
        return false;
    item = read_item_fields();
    return true;
}

TwittPage::TwittPage(const QString& path, const QString& charset) : d(std::make_unique<Private>(path, charset))
{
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
