/*
 * Writes a channel and its items as an RSS 2.0 document, either whole or as a head, single items
 * and a tail that a caller can join. The whole page is the one place where markup is produced; the
 * parts are cut out of a page with one item, so both ways give the same layout. Texts that come
 * from outside pass through xml_safe first, since the stream writer escapes markup but does not
 * make forbidden characters valid.
 */
#include "timeline-service/feed/rss_page.h"

#include "common/page_namespaces.h"

#include <QLocale>
#include <QXmlStreamWriter>

// The C locale keeps day and month names in English whatever the machine's settings, and the fixed
// "+0000" holds because the time is converted to UTC first.
QString rfc822(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" +0000");
}

// Drops the characters XML 1.0 does not allow, such as most control characters and lone
// surrogates, because a single one makes a reader reject the whole document.
QString xml_safe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is copied as one unit and `++i` steps over its second half; without that
        // the half would be looked at alone and dropped, breaking an emoji.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if ((c.unicode() >= 0x20 && !c.isSurrogate() && c.unicode() < 0xFFFE) || c == QLatin1Char('\t') ||
                   c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            out += c;
        }
    }
    return out;
}

namespace {

const QString threading = QStringLiteral("http://purl.org/syndication/thread/1.0");

// One copy of a file: `url`, or its `shown` copy when `shown_copy`.
void write_media_content(QXmlStreamWriter& xml, const RssMedia& m, bool is_default, bool shown_copy = false)
{
    xml.writeStartElement(media_rss_namespace, QStringLiteral("content"));
    xml.writeAttribute(QStringLiteral("url"), xml_safe(shown_copy ? m.shown : m.url));
    // The type follows the chosen copy, as the two may differ in format; medium, language and
    // description are shared by both.
    const QString& type = shown_copy ? m.shown_type : m.type;
    if (!type.isEmpty())
        xml.writeAttribute(QStringLiteral("type"), xml_safe(type));
    if (!m.medium.isEmpty())
        xml.writeAttribute(QStringLiteral("medium"), m.medium);
    if (is_default)
        xml.writeAttribute(QStringLiteral("isDefault"), QStringLiteral("true"));
    if (!m.language.isEmpty())
        xml.writeAttribute(QStringLiteral("lang"), xml_safe(m.language));
    if (!m.description.isEmpty()) {
        xml.writeStartElement(media_rss_namespace, QStringLiteral("description"));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("plain"));
        xml.writeCharacters(xml_safe(m.description));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

// A negative value means the count is not known and writes nothing, while 0 is a real count and is
// written.
void write_count(QXmlStreamWriter& xml, const QString& ns, const QString& name, qint64 value)
{
    if (value >= 0)
        xml.writeTextElement(ns, name, QString::number(value));
}

void write_paging(QXmlStreamWriter& xml, const RssPaging& paging)
{
    write_count(xml, opensearch_namespace, QStringLiteral("totalResults"), paging.total_results);
    write_count(xml, opensearch_namespace, QStringLiteral("itemsPerPage"), paging.items_per_page);
    write_count(xml, opensearch_namespace, QStringLiteral("startIndex"), paging.start_index);
    write_count(xml, walk_namespace, QStringLiteral("fetchedResults"), paging.fetched_results);
    write_count(xml, walk_namespace, QStringLiteral("resumePage"), paging.resume_page);
}

void write_media(QXmlStreamWriter& xml, const QList<RssMedia>& media)
{
    if (media.isEmpty())
        return;
    // RSS 2.0 allows one enclosure an item and asks for its length; "0" is the usual word for unknown.
    xml.writeEmptyElement(QStringLiteral("enclosure"));
    // Attributes must follow the empty element directly, since the writer closes the tag at the
    // next element.
    xml.writeAttribute(QStringLiteral("url"), xml_safe(media.first().url));
    xml.writeAttribute(QStringLiteral("length"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("type"), xml_safe(media.first().type));
    for (const RssMedia& m : media) {
        if (m.shown.isEmpty()) {
            write_media_content(xml, m, false);
            continue;
        }
        // One file in two copies: a reader keeps the default and may show the other.
        xml.writeStartElement(media_rss_namespace, QStringLiteral("group"));
        // `url` is marked as the default and the shown copy comes second, so the enclosure and the
        // default name the same file.
        write_media_content(xml, m, true);
        write_media_content(xml, m, false, true);
        xml.writeEndElement();
    }
}

// Who wrote an item, what it answers and its language, for a reader of the feed.
void write_item_context(QXmlStreamWriter& xml, const RssItem& item)
{
    if (!item.author.isEmpty())
        xml.writeTextElement(dublin_core_namespace, QStringLiteral("creator"), xml_safe(item.author));
    for (const QString& language : item.languages)
        xml.writeTextElement(dublin_core_namespace, QStringLiteral("language"), xml_safe(language));
    // The reference is what makes an item a reply; an address without one is not written.
    if (!item.reply_to.ref.isEmpty()) {
        xml.writeEmptyElement(threading, QStringLiteral("in-reply-to"));
        xml.writeAttribute(QStringLiteral("ref"), xml_safe(item.reply_to.ref));
        if (!item.reply_to.href.isEmpty())
            xml.writeAttribute(QStringLiteral("href"), xml_safe(item.reply_to.href));
    }
}

} // namespace

// Elements are opened and closed strictly in pairs, as the writer closes whichever is innermost.
// `markup_item` is the index of the one item whose description gets a child element; an index
// outside the list leaves every item plain.
QByteArray rss_page(const RssChannel& channel, const QList<RssItem>& items, qsizetype markup_item)
{
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("rss"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    xml.writeNamespace(media_rss_namespace, QStringLiteral("media"));
    xml.writeNamespace(opensearch_namespace, QStringLiteral("opensearch"));
    // Declared under the same test write_count uses for these two counts, so the prefix is there
    // whenever one of them is written.
    if (channel.paging.fetched_results >= 0 || channel.paging.resume_page >= 0)
        xml.writeNamespace(walk_namespace, QStringLiteral("walk"));
    xml.writeNamespace(dublin_core_namespace, QStringLiteral("dc"));
    xml.writeNamespace(threading, QStringLiteral("thr"));
    xml.writeStartElement(QStringLiteral("channel"));
    xml.writeTextElement(QStringLiteral("title"), xml_safe(channel.title));
    xml.writeTextElement(QStringLiteral("link"), xml_safe(channel.link));
    xml.writeTextElement(QStringLiteral("description"), xml_safe(channel.description));
    if (!channel.language.isEmpty())
        xml.writeTextElement(QStringLiteral("language"), xml_safe(channel.language));
    write_paging(xml, channel.paging);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const RssItem& item = items.at(i);
        const QString text = xml_safe(item.text);
        xml.writeStartElement(QStringLiteral("item"));
        xml.writeTextElement(QStringLiteral("title"), text);
        if (i == markup_item) {
            xml.writeStartElement(QStringLiteral("description"));
            // Gives mixed content: the text "Hi" becomes "Hi <b>bold</b>" with a real element, not
            // escaped markup.
            xml.writeCharacters(text + QLatin1Char(' '));
            xml.writeTextElement(QStringLiteral("b"), QStringLiteral("bold"));
            xml.writeEndElement();
        } else {
            xml.writeTextElement(QStringLiteral("description"), text);
        }
        // An item without a valid time still gets the element, but empty.
        xml.writeTextElement(QStringLiteral("pubDate"), rfc822(item.time));
        xml.writeStartElement(QStringLiteral("guid"));
        xml.writeAttribute(QStringLiteral("isPermaLink"),
                           item.guid_is_link ? QStringLiteral("true") : QStringLiteral("false"));
        xml.writeCharacters(xml_safe(item.guid));
        xml.writeEndElement();
        xml.writeTextElement(QStringLiteral("link"), xml_safe(item.link));
        write_item_context(xml, item);
        write_media(xml, item.media);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return body;
}

namespace {

// A page of one item, cut where its item begins and ends; the writer's indentation does not
// depend on how many items a channel holds.
struct PageParts
{
    QByteArray head;
    QByteArray item;
    QByteArray tail;
};

// Searching for the bare tags works because the writer escapes "<" in texts, so a post that
// contains "<item>" cannot be mistaken for the element.
PageParts page_parts(const RssChannel& channel, const RssItem& item)
{
    const QByteArray page = rss_page(channel, {item});
    const QByteArray open = QByteArrayLiteral("<item>");
    const QByteArray close = QByteArrayLiteral("</item>");
    qsizetype start = page.indexOf(open);
    // The indentation before the tag belongs to the item, so the head ends right after a line
    // break.
    while (start > 0 && page.at(start - 1) == ' ')
        --start;
    qsizetype end = page.lastIndexOf(close) + close.size();
    // The line break after the item goes with it too, so items can be joined one after another and
    // the tail starts on its own line.
    if (end < page.size() && page.at(end) == '\n')
        ++end;
    return {page.left(start), page.mid(start, end - start), page.mid(end)};
}

} // namespace

// The empty item only marks the place to cut.
QByteArray rss_head(const RssChannel& channel)
{
    return page_parts(channel, RssItem{}).head;
}

// The item can be cut from a page with an empty channel because the prefixes it may use (media,
// dc, thr) are declared in every head, whatever the channel holds.
QByteArray rss_item(const RssItem& item)
{
    return page_parts(RssChannel{}, item).item;
}

// Holds just the closing tags, which do not depend on the channel or the item.
QByteArray rss_tail()
{
    return page_parts(RssChannel{}, RssItem{}).tail;
}
