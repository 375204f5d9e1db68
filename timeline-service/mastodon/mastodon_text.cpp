#include "timeline-service/mastodon/mastodon_text.h"

#include "timeline-service/live/live_text.h"

#include <QHash>
#include <QJsonArray>
#include <QUrl>

#include <algorithm>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <memory>

namespace {

// Quote marks and list indents deeper than this add nothing a reader can follow, and would make
// every line of a hostile post as long as its nesting.
constexpr int max_marked_depth = 8;

bool is_block(const QByteArray& name)
{
    static const char* const blocks[] = {"p",          "div",        "br",      "li",      "ul",      "ol",
                                         "blockquote", "pre",        "h1",      "h2",      "h3",      "h4",
                                         "h5",         "h6",         "hr",      "table",   "tr",      "dl",
                                         "dt",         "dd",         "section", "article", "header",  "footer",
                                         "figure",     "figcaption", "aside",   "address", "details", "summary"};
    for (const char* block : blocks)
        if (name == block)
            return true;
    return false;
}

bool has_class(xmlNode* node, const char* wanted)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("class"));
    if (!value)
        return false;
    const QList<QByteArray> classes = QByteArray(reinterpret_cast<const char*>(value)).simplified().split(' ');
    xmlFree(value);
    return classes.contains(QByteArray(wanted));
}

QString attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return QString();
    const QString out = QString::fromUtf8(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

// Lines as a reader sees them, built while the document's nodes are walked in order.
class TextLines
{
public:
    struct Context
    {
        enum Kind
        {
            Quote,
            Item,
        } kind;
        QString marker; // an item's marker until its first line takes it
        qsizetype width = 0;
    };

    void text(const QString& words, bool preformatted)
    {
        if (preformatted) {
            for (const QChar c : words) {
                if (c == QLatin1Char('\n')) {
                    end_line(true);
                } else if (c != QLatin1Char('\r')) {
                    start_line();
                    m_line += c;
                }
            }
            return;
        }
        for (const QChar c : words) {
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
                c == QLatin1Char('\f')) {
                m_space = !m_line.isEmpty();
                continue;
            }
            start_line();
            if (m_space)
                m_line += QLatin1Char(' ');
            m_space = false;
            m_line += c;
        }
    }

    // Ends the line at hand; an empty one is kept only in preformatted text.
    void end_line(bool keep_empty = false)
    {
        m_space = false;
        if (m_line.isEmpty() && !m_started && !keep_empty)
            return;
        if (!m_started)
            start_line();
        if (m_has_line)
            m_out += QLatin1Char('\n');
        QString line = m_prefix + m_line;
        while (m_line.isEmpty() && line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        m_out += line;
        m_has_line = true;
        m_line.clear();
        m_prefix.clear();
        m_started = false;
    }

    void push(Context context) { m_contexts.append(std::move(context)); }
    void pop()
    {
        if (!m_contexts.isEmpty())
            m_contexts.removeLast();
    }

    bool full() const { return m_out.size() + m_line.size() > live_text_bound; }

    QString finish()
    {
        end_line();
        return m_out;
    }

private:
    void start_line()
    {
        if (m_started)
            return;
        m_started = true;
        int depth = 0;
        for (Context& context : m_contexts) {
            if (++depth > max_marked_depth)
                break;
            if (context.kind == Context::Quote) {
                m_prefix += QStringLiteral("> ");
            } else if (!context.marker.isEmpty()) {
                m_prefix += context.marker;
                context.marker.clear();
            } else {
                m_prefix += QString(context.width, QLatin1Char(' '));
            }
        }
    }

    QString m_out;
    QString m_line;
    QString m_prefix;
    bool m_started = false; // the line at hand has its prefix
    bool m_space = false;   // white space seen since the line's last word
    bool m_has_line = false;
    QList<Context> m_contexts;
};

struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

} // namespace

QString mastodon_text(const QString& html, bool drop_quote_inline)
{
    static const bool ready = [] {
        xmlInitParser();
        return true;
    }();
    Q_UNUSED(ready);

    QString input = html.left(mastodon_html_bound);
    const bool cut = input.size() < html.size();
    input.remove(QChar(0)); // the parser takes a NUL for the end of its input
    const QByteArray utf8 = input.toUtf8();
    if (utf8.trimmed().isEmpty())
        return QString();
    // The parser decodes entities in one pass. It puts a fragment into <html><body> (without that,
    // this libxml2 nests a paragraph in the one before it).
    std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8",
                                                        HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (!doc)
        return QString();

    TextLines lines;
    int pre = 0;
    QHash<xmlNode*, int> numbers; // the next number of each numbered list
    // Walked without recursion: a hostile post may nest elements as deep as it is long.
    xmlNode* node = doc->children;
    while (node && !lines.full()) {
        bool descend = false;
        const QByteArray name = node->type == XML_ELEMENT_NODE
                                    ? QByteArray(reinterpret_cast<const char*>(node->name)).toLower()
                                    : QByteArray();
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            lines.text(QString::fromUtf8(reinterpret_cast<const char*>(node->content)), pre > 0);
        } else if (node->type == XML_ELEMENT_NODE) {
            if (name == "head" || name == "script" || name == "style" || name == "template" ||
                (drop_quote_inline && name == "p" && has_class(node, "quote-inline"))) {
                // left out whole
            } else if (name == "img") {
                lines.text(attribute(node, "alt"), false); // a custom emoji's :shortcode:
            } else {
                if (pre > 0 && (name == "br" || name == "hr"))
                    lines.end_line(true);
                else if (is_block(name))
                    lines.end_line();
                if (name == "blockquote") {
                    lines.push({TextLines::Context::Quote, QString(), 0});
                } else if (name == "li") {
                    QString marker = QStringLiteral("• ");
                    xmlNode* list = node->parent;
                    if (list && list->type == XML_ELEMENT_NODE &&
                        xmlStrcasecmp(list->name, reinterpret_cast<const xmlChar*>("ol")) == 0) {
                        auto number = numbers.find(list);
                        if (number == numbers.end()) {
                            const QString start = attribute(list, "start");
                            number =
                                numbers.insert(list, start.isEmpty() ? 1 : std::clamp(start.toInt(), -99999, 99999));
                        }
                        marker = QString::number((*number)++) + QStringLiteral(". ");
                    }
                    lines.push({TextLines::Context::Item, marker, marker.size()});
                } else if (name == "pre") {
                    ++pre;
                }
                descend = node->children != nullptr;
            }
        }
        if (descend) {
            node = node->children;
            continue;
        }
        if (name == "blockquote" || name == "li")
            lines.pop();
        if (name == "pre")
            --pre;
        if (node->type == XML_ELEMENT_NODE && is_block(name))
            lines.end_line();
        // Up to the next node: each element left on the way ends as if its end tag came.
        while (node && !node->next) {
            node = node->parent;
            if (!node || node->type != XML_ELEMENT_NODE)
                break;
            const QByteArray up = QByteArray(reinterpret_cast<const char*>(node->name)).toLower();
            if (up == "blockquote" || up == "li")
                lines.pop();
            if (up == "pre")
                --pre;
            if (is_block(up))
                lines.end_line();
        }
        if (node)
            node = node->next;
    }
    return fit_text(lines.finish(), cut);
}

namespace {

LiveMedia::Kind media_kind(const QString& type)
{
    if (type == QLatin1String("image"))
        return LiveMedia::Image;
    if (type == QLatin1String("video") || type == QLatin1String("gifv"))
        return LiveMedia::Video;
    if (type == QLatin1String("audio"))
        return LiveMedia::Audio;
    return LiveMedia::Other;
}

QString status_address(const QJsonObject& status)
{
    const QString url = status.value(QLatin1String("url")).toString();
    return url.isEmpty() ? status.value(QLatin1String("uri")).toString() : url;
}

// "@bob@other.example": a local account's acct has no domain, its profile's address does.
QString author(const QJsonObject& account)
{
    QString acct = account.value(QLatin1String("acct")).toString();
    if (acct.isEmpty())
        return QString();
    if (!acct.contains(QLatin1Char('@'))) {
        const QString host = QUrl(account.value(QLatin1String("url")).toString()).host();
        if (!host.isEmpty())
            acct += QLatin1Char('@') + host;
    }
    return QLatin1Char('@') + acct;
}

// `quote_depth`: how many more quoted posts are shown inside this one.
QString status_text(const QJsonObject& status, QList<LiveMedia>* media, int quote_depth)
{
    const QJsonObject quote = status.value(QLatin1String("quote")).toObject();
    const QJsonObject quoted = quote.value(QLatin1String("quoted_status")).toObject();
    const bool show_quote = quote_depth > 0 && !quoted.isEmpty();

    QStringList blocks;
    blocks << status.value(QLatin1String("spoiler_text")).toString().trimmed();
    const QString text = mastodon_text(status.value(QLatin1String("content")).toString(), show_quote);
    blocks << text;
    for (const QJsonValue& option :
         status.value(QLatin1String("poll")).toObject().value(QLatin1String("options")).toArray())
        blocks << poll_line(option.toObject().value(QLatin1String("title")).toString());
    for (const QJsonValue& value : status.value(QLatin1String("media_attachments")).toArray()) {
        const QJsonObject attachment = value.toObject();
        LiveMedia file;
        file.kind = media_kind(attachment.value(QLatin1String("type")).toString());
        file.url = attachment.value(QLatin1String("url")).toString();
        if (file.url.isEmpty())
            file.url = attachment.value(QLatin1String("remote_url")).toString();
        file.alt = attachment.value(QLatin1String("description")).toString();
        if (file.url.isEmpty())
            continue;
        blocks << media_line(file);
        if (media)
            media->append(file);
    }
    const QJsonObject card = status.value(QLatin1String("card")).toObject();
    const QString card_url = card.value(QLatin1String("url")).toString();
    if (!card_url.isEmpty() && !holds_address(text, card_url))
        blocks << card_line(card.value(QLatin1String("title")).toString(), card_url);
    if (show_quote) {
        blocks << quoted_lines(author(quoted.value(QLatin1String("account")).toObject()),
                               status_text(quoted, nullptr, quote_depth - 1), status_address(quoted));
    }
    return post_text(blocks);
}

} // namespace

QString mastodon_status_text(const QJsonObject& status, QList<LiveMedia>* media)
{
    return status_text(status, media, 1);
}
