#include "timeline-service/mastodon/mastodon_text.h"

#include "timeline-service/live/live_text.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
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
        ++m_lines;
        m_line.clear();
        m_prefix.clear();
        m_started = false;
    }

    // Where the words at hand end, so that the words written after it can be read back.
    struct Mark
    {
        int line = 0;
        qsizetype at = 0;
    };
    Mark mark() const { return {m_lines, m_line.size()}; }
    // The words written on the line at hand since `mark`; null when a line ended since.
    QString since(const Mark& mark) const { return mark.line == m_lines ? m_line.mid(mark.at) : QString(); }

    void push(Context context) { m_contexts.append(std::move(context)); }
    void pop()
    {
        if (!m_contexts.isEmpty())
            m_contexts.removeLast();
    }

    bool full() const { return m_out.size() + m_line.size() > max_field_chars; }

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
    int m_lines = 0; // lines ended
    QList<Context> m_contexts;
};

struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

QByteArray element_name(const xmlNode* node)
{
    return node && node->type == XML_ELEMENT_NODE ? QByteArray(reinterpret_cast<const char*>(node->name)).toLower()
                                                  : QByteArray();
}

// The walk of a parsed post in document order, without recursion (a hostile post may nest elements
// as deep as it is long): each element is entered, its children read, and left as if its end tag came.
class HtmlWalk
{
public:
    HtmlWalk(bool drop_quote_inline, const QHash<QString, QString>& mentions)
        : m_drop_quote_inline(drop_quote_inline), m_mentions(mentions)
    {}

    QString read(xmlNode* node)
    {
        while (node && !m_lines.full()) {
            if (enter(node)) {
                node = node->children;
                continue;
            }
            leave(node);
            // Up to the next node: each element left on the way ends too.
            while (node && !node->next) {
                node = node->parent;
                if (!node || node->type != XML_ELEMENT_NODE)
                    break;
                leave(node);
            }
            if (node)
                node = node->next;
        }
        return m_lines.finish();
    }

private:
    // Reads what the node itself says; true when its children are read next.
    bool enter(xmlNode* node)
    {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            m_lines.text(QString::fromUtf8(reinterpret_cast<const char*>(node->content)), m_pre > 0);
            return false;
        }
        if (node->type != XML_ELEMENT_NODE)
            return false;
        const QByteArray name = element_name(node);
        if (name == "head" || name == "script" || name == "style" || name == "template" ||
            (m_drop_quote_inline && name == "p" && has_class(node, "quote-inline")))
            return false; // left out whole
        if (name == "img") {
            m_lines.text(attribute(node, "alt"), false); // a custom emoji's :shortcode:
            return false;
        }
        if (name == "a" && enter_link(node))
            return false;
        if (m_pre > 0 && (name == "br" || name == "hr"))
            m_lines.end_line(true);
        else if (is_block(name))
            m_lines.end_line();
        if (name == "blockquote") {
            m_lines.push({TextLines::Context::Quote, QString(), 0});
        } else if (name == "li") {
            const QString marker = item_marker(node);
            m_lines.push({TextLines::Context::Item, marker, marker.size()});
        } else if (name == "pre") {
            ++m_pre;
        }
        return node->children != nullptr;
    }

    // A link: a mention is written with its account's server ("@bob@other.example", where the post
    // shows "@bob"), and read no further (true); any other is read, its address to follow its words
    // when they do not show it.
    bool enter_link(xmlNode* node)
    {
        const QString href = attribute(node, "href").trimmed();
        const auto mention = m_mentions.find(href);
        if (mention != m_mentions.end() && !has_class(node, "hashtag")) {
            m_lines.text(*mention, false);
            return true;
        }
        if ((href.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
             href.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) &&
            !has_class(node, "hashtag") && !has_class(node, "mention") && m_links.size() < max_marked_depth)
            m_links.append({node, href, m_lines.mark()});
        return false;
    }

    // Ends an element whose children were read, or that had none (any node).
    void leave(xmlNode* node)
    {
        const QByteArray name = element_name(node);
        if (name == "a" && !m_links.isEmpty() && m_links.last().node == node) {
            const OpenLink link = m_links.takeLast();
            const QString words = m_lines.since(link.mark);
            if (!words.isNull() && !words.trimmed().isEmpty() && !words_show_address(words, link.href))
                m_lines.text(QStringLiteral(" (") + link.href + QLatin1Char(')'), false);
        }
        if (name == "blockquote" || name == "li")
            m_lines.pop();
        if (name == "pre")
            --m_pre;
        if (is_block(name))
            m_lines.end_line();
    }

    // "• ", or the next number of a numbered list.
    QString item_marker(xmlNode* item)
    {
        xmlNode* list = item->parent;
        if (element_name(list) != "ol")
            return QStringLiteral("• ");
        auto number = m_numbers.find(list);
        if (number == m_numbers.end()) {
            const QString start = attribute(list, "start");
            number = m_numbers.insert(list, start.isEmpty() ? 1 : std::clamp(start.toInt(), -99999, 99999));
        }
        return QString::number((*number)++) + QStringLiteral(". ");
    }

    struct OpenLink
    {
        xmlNode* node;
        QString href;
        TextLines::Mark mark;
    };

    TextLines m_lines;
    bool m_drop_quote_inline;
    const QHash<QString, QString>& m_mentions; // a mentioned account's profile address -> "@user@server"
    QList<OpenLink> m_links;                   // the links being read, innermost last
    int m_pre = 0;
    QHash<xmlNode*, int> m_numbers; // the next number of each numbered list
};

} // namespace

QString mastodon_text(const QString& html, bool drop_quote_inline, const QHash<QString, QString>& mentions)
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
    return fit_text(HtmlWalk(drop_quote_inline, mentions).read(doc->children), cut);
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

QString text_id(const QJsonValue& value)
{
    return value.isDouble() ? QString::number(qint64(value.toDouble())) : value.toString();
}

// The line of an attached file. A file still being processed has no `url` yet: its copy on its own
// server, else its preview, stands in, and its alt text is kept even when neither is there. A video's
// poster (its preview) is a picture of the post too, for a reader who does not play the video.
QString attachment_line(const QJsonObject& attachment, QList<LiveMedia>* media)
{
    LiveMedia file;
    file.kind = media_kind(attachment.value(QLatin1String("type")).toString());
    file.alt = attachment.value(QLatin1String("description")).toString();
    for (const char* key : {"url", "remote_url", "preview_url"}) {
        file.url = attachment.value(QLatin1String(key)).toString();
        if (!file.url.isEmpty())
            break;
    }
    if (file.url.isEmpty()) {
        const QString alt = file.alt.simplified();
        return alt.isEmpty() ? QString() : media_line(file);
    }
    if (media) {
        media->append(file);
        const QString poster = attachment.value(QLatin1String("preview_url")).toString();
        if (file.kind == LiveMedia::Video && !poster.isEmpty() && poster != file.url)
            media->append({LiveMedia::Image, poster, file.alt, QString()});
    }
    return media_line(file);
}

// The accounts a status mentions, by the address of their profile, which its links to them carry.
QHash<QString, QString> mentioned_accounts(const QJsonObject& status)
{
    QHash<QString, QString> accounts;
    for (const QJsonValue& value : status.value(QLatin1String("mentions")).toArray()) {
        const QJsonObject mention = value.toObject();
        const QString url = mention.value(QLatin1String("url")).toString();
        const QString name = mastodon_author(mention);
        if (!url.isEmpty() && !name.isEmpty())
            accounts.insert(url, name);
    }
    return accounts;
}

// A poll as its reader saw it: each option with its votes once they are published, the total,
// how many people voted, and when it closes or closed.
QStringList poll_lines(const QJsonObject& poll)
{
    QStringList lines;
    const QJsonArray options = poll.value(QLatin1String("options")).toArray();
    for (const QJsonValue& value : options) {
        const QJsonObject option = value.toObject();
        const QJsonValue votes = option.value(QLatin1String("votes_count"));
        lines << poll_line(option.value(QLatin1String("title")).toString(),
                           votes.isDouble() ? std::max<qint64>(0, votes.toInteger()) : -1);
    }
    // A version of an edited post keeps its options only.
    if (options.isEmpty() || !poll.value(QLatin1String("votes_count")).isDouble())
        return lines;
    const QJsonValue voters = poll.value(QLatin1String("voters_count"));
    lines << poll_summary_line(poll.value(QLatin1String("votes_count")).toInteger(),
                               voters.isDouble() ? std::max<qint64>(0, voters.toInteger()) : -1,
                               iso_utc(poll.value(QLatin1String("expires_at")).toString()),
                               poll.value(QLatin1String("expired")).toBool());
    return lines;
}

// The link card: its title and description, and its picture as a file of the post.
QString card_text(const QJsonObject& card, const QString& text, QList<LiveMedia>* media)
{
    const QString url = card.value(QLatin1String("url")).toString();
    if (url.isEmpty())
        return QString();
    const QString image = card.value(QLatin1String("image")).toString();
    if (media && !image.isEmpty())
        media->append({LiveMedia::Image, image, card.value(QLatin1String("image_description")).toString(), QString()});
    return card_lines(card.value(QLatin1String("title")).toString(),
                      card.value(QLatin1String("description")).toString(), url, text);
}

// `quote_depth`: how many more quoted posts are shown inside this one.
QString status_text(const QJsonObject& status, QList<LiveMedia>* media, int quote_depth, const QString& server)
{
    const QJsonObject quote = status.value(QLatin1String("quote")).toObject();
    const QJsonObject quoted = quote.value(QLatin1String("quoted_status")).toObject();
    const bool show_quote = quote_depth > 0 && !quoted.isEmpty();

    QStringList blocks;
    // A post marked sensitive without words of warning is hidden behind the app's own.
    QString warning = status.value(QLatin1String("spoiler_text")).toString();
    if (warning.trimmed().isEmpty() && status.value(QLatin1String("sensitive")).toBool())
        warning = QStringLiteral("Sensitive content");
    blocks << lead_lines(QString(), mastodon_parent_address(status, server), warning);
    const QString text =
        mastodon_text(status.value(QLatin1String("content")).toString(), show_quote, mentioned_accounts(status));
    blocks << text;
    blocks << poll_lines(status.value(QLatin1String("poll")).toObject());
    for (const QJsonValue& value : status.value(QLatin1String("media_attachments")).toArray())
        blocks << attachment_line(value.toObject(), media);
    blocks << card_text(status.value(QLatin1String("card")).toObject(), text, media);
    // The quoted post's files are the quoting post's too: its reader saw them.
    if (show_quote) {
        blocks << quoted_lines(mastodon_author(quoted.value(QLatin1String("account")).toObject()),
                               status_text(quoted, media, quote_depth - 1, server), status_address(quoted));
    }
    return post_text(blocks);
}

} // namespace

QString mastodon_author(const QJsonObject& account)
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

QString mastodon_server_of(const QJsonObject& status)
{
    const QUrl uri(status.value(QLatin1String("uri")).toString());
    const QUrl url = uri.host().isEmpty() ? QUrl(status.value(QLatin1String("url")).toString()) : uri;
    if (url.host().isEmpty())
        return QString();
    QString server = QStringLiteral("https://") + url.host();
    if (url.port() > 0)
        server += QLatin1Char(':') + QString::number(url.port());
    return server;
}

QString mastodon_parent_address(const QJsonObject& status, const QString& server)
{
    const QString parent = text_id(status.value(QLatin1String("in_reply_to_id")));
    const QString where = server.isEmpty() ? mastodon_server_of(status) : server;
    if (parent.isEmpty() || where.isEmpty())
        return QString();
    // Ids are the answering server's own: its page of the parent is /@acct/id, for an account of
    // any server. The account is the author's own (a thread) or one of those the reply mentions.
    const QString account_id = text_id(status.value(QLatin1String("in_reply_to_account_id")));
    QString acct;
    const QJsonObject own = status.value(QLatin1String("account")).toObject();
    if (!account_id.isEmpty() && text_id(own.value(QLatin1String("id"))) == account_id)
        acct = own.value(QLatin1String("acct")).toString();
    for (const QJsonValue& value : status.value(QLatin1String("mentions")).toArray()) {
        const QJsonObject mention = value.toObject();
        if (acct.isEmpty() && !account_id.isEmpty() && text_id(mention.value(QLatin1String("id"))) == account_id)
            acct = mention.value(QLatin1String("acct")).toString();
    }
    const QString id = QString::fromLatin1(QUrl::toPercentEncoding(parent));
    if (acct.isEmpty())
        return where + QStringLiteral("/api/v1/statuses/") + id;
    return where + QStringLiteral("/@") + QString::fromLatin1(QUrl::toPercentEncoding(acct, "@.")) + QLatin1Char('/') +
           id;
}

QString mastodon_status_text(const QJsonObject& status, QList<LiveMedia>* media, const QString& server)
{
    return status_text(status, media, 1, server);
}
