#include "timeline-service/bluesky/bluesky_text.h"

#include "timeline-service/live/live_text.h"

#include <QUrl>

#include <algorithm>

namespace {

bool starts_a_character(const QByteArray& utf8, qint64 at)
{
    return at == utf8.size() || (static_cast<unsigned char>(utf8.at(at)) & 0xC0) != 0x80;
}

QString without_scheme(QString address)
{
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")}) {
        if (address.startsWith(scheme, Qt::CaseInsensitive)) {
            address.remove(0, scheme.size());
            break;
        }
    }
    if (address.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        address.remove(0, 4);
    return address;
}

// What Bluesky's app writes over a link it shortens: the address without its scheme, its path cut
// and ended in an ellipsis. Words over a link are not that: they name no host.
bool is_shortened_form(const QString& shown, const QString& uri)
{
    QString words = without_scheme(shown.trimmed());
    if (words.endsWith(QLatin1String("...")))
        words.chop(3);
    else if (words.endsWith(QChar(0x2026)))
        words.chop(1);
    if (words.isEmpty())
        return true;
    if (!words.contains(QLatin1Char('.')) && without_scheme(uri).compare(words, Qt::CaseInsensitive) != 0)
        return false;
    return without_scheme(uri).startsWith(words, Qt::CaseInsensitive) ||
           without_scheme(QUrl::fromPercentEncoding(uri.toUtf8())).startsWith(words, Qt::CaseInsensitive);
}

QString blob_cid(const QJsonObject& blob)
{
    const QString link = blob.value(QLatin1String("ref")).toObject().value(QLatin1String("$link")).toString();
    return link.isEmpty() ? blob.value(QLatin1String("cid")).toString() : link;
}

QString type_of(const QJsonObject& object)
{
    return object.value(QLatin1String("$type")).toString();
}

// The lines a post's embed adds, from its hydrated view, and the quote it holds.
struct EmbedLines
{
    QStringList lines;
    QString quote;
};

QString hydrated_text(const QJsonObject& record, const QJsonObject& embed, QList<LiveMedia>* media, int quote_depth);

void add_card(const QJsonObject& external, const QString& body, EmbedLines* out)
{
    const QString uri = external.value(QLatin1String("uri")).toString();
    if (!uri.isEmpty() && !holds_address(body, uri))
        out->lines << card_line(external.value(QLatin1String("title")).toString(), uri);
}

void add_file(const LiveMedia& file, EmbedLines* out, QList<LiveMedia>* media)
{
    if (file.url.isEmpty())
        return;
    out->lines << media_line(file);
    if (media)
        media->append(file);
}

QString quote_of_view(const QJsonObject& record, int quote_depth)
{
    const QString type = type_of(record);
    const QString address = bluesky_web_address(record.value(QLatin1String("uri")).toString());
    if (type.endsWith(QLatin1String("#viewRecord")) && quote_depth > 0) {
        const QJsonArray embeds = record.value(QLatin1String("embeds")).toArray();
        const QString text =
            hydrated_text(record.value(QLatin1String("value")).toObject(),
                          embeds.isEmpty() ? QJsonObject() : embeds.first().toObject(), nullptr, quote_depth - 1);
        const QString handle =
            record.value(QLatin1String("author")).toObject().value(QLatin1String("handle")).toString();
        return quoted_lines(handle.isEmpty() ? QString() : QLatin1Char('@') + handle, text, address);
    }
    // A feed or a list shown in the post, by its name.
    const QString name =
        record.value(QLatin1String(type.endsWith(QLatin1String("#generatorView")) ? "displayName" : "name")).toString();
    if (!name.isEmpty() && !type.endsWith(QLatin1String("#viewRecord")))
        return quote_marked(card_line(name, address));
    // Deleted, blocked or detached: what is left is where it was.
    return address.isEmpty() ? QString() : quote_marked(address);
}

void add_view(const QJsonObject& view, const QString& body, EmbedLines* out, QList<LiveMedia>* media, int quote_depth)
{
    const QString type = type_of(view);
    if (type == QLatin1String("app.bsky.embed.images#view")) {
        for (const QJsonValue& value : view.value(QLatin1String("images")).toArray()) {
            const QJsonObject image = value.toObject();
            const QString url = image.value(QLatin1String("fullsize")).toString();
            const QString format = url.section(QLatin1Char('@'), -1);
            add_file(
                {LiveMedia::Image, url, image.value(QLatin1String("alt")).toString(),
                 url.contains(QLatin1Char('@')) && format.size() < 8 ? QStringLiteral("image/") + format : QString()},
                out, media);
        }
    } else if (type == QLatin1String("app.bsky.embed.video#view")) {
        add_file({LiveMedia::Video, view.value(QLatin1String("playlist")).toString(),
                  view.value(QLatin1String("alt")).toString(), QStringLiteral("application/vnd.apple.mpegurl")},
                 out, media);
    } else if (type == QLatin1String("app.bsky.embed.external#view")) {
        add_card(view.value(QLatin1String("external")).toObject(), body, out);
    } else if (type == QLatin1String("app.bsky.embed.record#view")) {
        out->quote = quote_of_view(view.value(QLatin1String("record")).toObject(), quote_depth);
    } else if (type == QLatin1String("app.bsky.embed.recordWithMedia#view")) {
        add_view(view.value(QLatin1String("media")).toObject(), body, out, media, quote_depth);
        out->quote = quote_of_view(
            view.value(QLatin1String("record")).toObject().value(QLatin1String("record")).toObject(), quote_depth);
    }
}

QString hydrated_text(const QJsonObject& record, const QJsonObject& embed, QList<LiveMedia>* media, int quote_depth)
{
    const QString body =
        bluesky_text(record.value(QLatin1String("text")).toString(), record.value(QLatin1String("facets")).toArray());
    EmbedLines embed_lines;
    add_view(embed, body, &embed_lines, media, quote_depth);
    return post_text(QStringList{body} << embed_lines.lines << embed_lines.quote);
}

void add_record_embed(const QJsonObject& embed, const QString& did, const QString& body, EmbedLines* out,
                      QList<LiveMedia>* media)
{
    const QString type = type_of(embed);
    const QString owner = QString::fromLatin1(QUrl::toPercentEncoding(did));
    if (type == QLatin1String("app.bsky.embed.images")) {
        for (const QJsonValue& value : embed.value(QLatin1String("images")).toArray()) {
            const QJsonObject image = value.toObject();
            const QString cid = blob_cid(image.value(QLatin1String("image")).toObject());
            if (cid.isEmpty())
                continue;
            add_file({LiveMedia::Image,
                      QStringLiteral("https://cdn.bsky.app/img/feed_fullsize/plain/%1/%2@jpeg").arg(did, cid),
                      image.value(QLatin1String("alt")).toString(), QStringLiteral("image/jpeg")},
                     out, media);
        }
    } else if (type == QLatin1String("app.bsky.embed.video")) {
        const QString cid = blob_cid(embed.value(QLatin1String("video")).toObject());
        if (!cid.isEmpty())
            add_file({LiveMedia::Video,
                      QStringLiteral("https://video.bsky.app/watch/%1/%2/playlist.m3u8").arg(owner, cid),
                      embed.value(QLatin1String("alt")).toString(), QStringLiteral("application/vnd.apple.mpegurl")},
                     out, media);
    } else if (type == QLatin1String("app.bsky.embed.external")) {
        add_card(embed.value(QLatin1String("external")).toObject(), body, out);
    } else if (type == QLatin1String("app.bsky.embed.record")) {
        const QString address =
            bluesky_web_address(embed.value(QLatin1String("record")).toObject().value(QLatin1String("uri")).toString());
        if (!address.isEmpty())
            out->quote = quote_marked(address);
    } else if (type == QLatin1String("app.bsky.embed.recordWithMedia")) {
        add_record_embed(embed.value(QLatin1String("media")).toObject(), did, body, out, media);
        QJsonObject record = embed.value(QLatin1String("record")).toObject();
        record.insert(QLatin1String("$type"), QLatin1String("app.bsky.embed.record"));
        add_record_embed(record, did, body, out, media);
    }
}

} // namespace

QString bluesky_text(const QString& text, const QJsonArray& facets)
{
    struct Link
    {
        qint64 start;
        qint64 end;
        QString uri;
    };
    const QByteArray utf8 = text.toUtf8();
    QList<Link> links;
    for (const QJsonValue& value : facets) {
        const QJsonObject facet = value.toObject();
        const QJsonObject index = facet.value(QLatin1String("index")).toObject();
        const QJsonValue start = index.value(QLatin1String("byteStart"));
        const QJsonValue end = index.value(QLatin1String("byteEnd"));
        if (!start.isDouble() || !end.isDouble())
            continue;
        for (const QJsonValue& feature : facet.value(QLatin1String("features")).toArray()) {
            const QJsonObject f = feature.toObject();
            const QString uri = f.value(QLatin1String("uri")).toString();
            if (f.value(QLatin1String("$type")).toString() == QLatin1String("app.bsky.richtext.facet#link") &&
                !uri.isEmpty()) {
                links << Link{start.toInteger(-1), end.toInteger(-1), uri};
                break;
            }
        }
    }
    std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.start < b.start; });

    QByteArray out;
    qint64 at = 0;
    for (const Link& link : links) {
        if (link.start < at || link.end <= link.start || link.end > utf8.size() ||
            !starts_a_character(utf8, link.start) || !starts_a_character(utf8, link.end))
            continue;
        out += utf8.mid(at, link.start - at);
        const QByteArray shown = utf8.mid(link.start, link.end - link.start);
        if (is_shortened_form(QString::fromUtf8(shown), link.uri))
            out += link.uri.toUtf8();
        else
            out += shown + " (" + link.uri.toUtf8() + ')';
        at = link.end;
    }
    out += utf8.mid(at);
    return QString::fromUtf8(out);
}

QString bluesky_post_text(const QJsonObject& post, QList<LiveMedia>* media)
{
    return hydrated_text(post.value(QLatin1String("record")).toObject(), post.value(QLatin1String("embed")).toObject(),
                         media, 1);
}

QString bluesky_record_text(const QJsonObject& record, const QString& did, QList<LiveMedia>* media)
{
    const QString body =
        bluesky_text(record.value(QLatin1String("text")).toString(), record.value(QLatin1String("facets")).toArray());
    EmbedLines embed_lines;
    add_record_embed(record.value(QLatin1String("embed")).toObject(), did, body, &embed_lines, media);
    return post_text(QStringList{body} << embed_lines.lines << embed_lines.quote);
}

QString bluesky_web_address(const QString& at_uri)
{
    // at://<did>/<collection>/<rkey>
    const QStringList parts = at_uri.mid(5).split(QLatin1Char('/'));
    if (!at_uri.startsWith(QLatin1String("at://")) || parts.size() != 3 || parts.at(0).isEmpty() ||
        parts.at(2).isEmpty())
        return at_uri;
    static const QList<QPair<QLatin1String, QLatin1String>> kinds{
        {QLatin1String("app.bsky.feed.post"), QLatin1String("post")},
        {QLatin1String("app.bsky.feed.generator"), QLatin1String("feed")},
        {QLatin1String("app.bsky.graph.list"), QLatin1String("lists")},
    };
    for (const auto& kind : kinds) {
        if (parts.at(1) == kind.first)
            return QStringLiteral("https://bsky.app/profile/%1/%2/%3").arg(parts.at(0), kind.second, parts.at(2));
    }
    return at_uri;
}
