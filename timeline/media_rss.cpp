#include "timeline/media_rss.h"

#include "common/field_bound.h"
#include "common/page_namespaces.h"
#include "timeline/bounded_xml.h"

#include <QXmlStreamReader>

namespace {

// Media RSS, with or without the slash some feeds leave off.
bool is_media_rss(const QXmlStreamReader& token)
{
    const QStringView ns = token.namespaceUri();
    return ns == media_rss_namespace || ns == QStringView(media_rss_namespace).chopped(1);
}

// More files than any post shows, and addresses longer than the tool takes anywhere, are not noted.
constexpr int max_item_media = 64;

// One file per address: a second mention (an enclosure and the media:content of the same file)
// fills in what the first left empty.
void add_media(QList<MediaRef>& media, MediaRef m)
{
    m.url = m.url.trimmed();
    if (m.url.isEmpty() || m.url.size() > max_field_chars)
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

void read_media_content(BoundedXmlReader& xml, QList<MediaRef>& media)
{
    const QXmlStreamAttributes attributes = xml.token().attributes();
    MediaRef m{attributes.value(QLatin1String("url")).toString(), attributes.value(QLatin1String("type")).toString(),
               attributes.value(QLatin1String("medium")).toString().trimmed().toLower(), QString()};
    QString title;
    const int level = xml.depth();
    for (QXmlStreamReader::TokenType token; (token = xml.next_inside(level)) != QXmlStreamReader::NoToken;) {
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (is_media_rss(xml.token()) && xml.token().name() == u"description" && m.alt.isEmpty())
            m.alt = xml.read_loose_text();
        else if (is_media_rss(xml.token()) && xml.token().name() == u"title" && title.isEmpty())
            title = xml.read_loose_text();
        else
            xml.skip_element();
    }
    if (m.alt.isEmpty())
        m.alt = title;
    add_media(media, m);
}

// A group holds copies of one file (an original and the copy a browser shows, say): the item has
// one file, its default copy, else its first; keeping each copy would keep and show it twice.
void read_media_group(BoundedXmlReader& xml, QList<MediaRef>& media)
{
    const int level = xml.depth();
    QList<MediaRef> copies;
    qsizetype chosen = -1;
    for (QXmlStreamReader::TokenType token; (token = xml.next_inside(level)) != QXmlStreamReader::NoToken;) {
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (is_media_rss(xml.token()) && xml.token().name() == u"content") {
            const bool is_default = xml.token().attributes().value(QLatin1String("isDefault")) == u"true";
            const qsizetype before = copies.size();
            read_media_content(xml, copies);
            if (is_default && chosen < 0 && copies.size() > before)
                chosen = before;
        } else {
            xml.skip_element();
        }
    }
    if (!copies.isEmpty())
        add_media(media, copies.at(chosen < 0 ? 0 : chosen));
}

} // namespace

bool read_item_media(BoundedXmlReader& xml, QList<MediaRef>& media)
{
    const QXmlStreamReader& token = xml.token();
    if (token.qualifiedName() == u"enclosure") {
        const QXmlStreamAttributes attributes = token.attributes();
        add_media(media, {attributes.value(QLatin1String("url")).toString(),
                          attributes.value(QLatin1String("type")).toString(), QString(), QString()});
        xml.skip_element();
    } else if (is_media_rss(token) && token.name() == u"content") {
        read_media_content(xml, media);
    } else if (is_media_rss(token) && token.name() == u"group") {
        read_media_group(xml, media);
    } else {
        return false;
    }
    return true;
}
