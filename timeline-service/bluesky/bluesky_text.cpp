#include "timeline-service/bluesky/bluesky_text.h"

#include "timeline-service/live/live_text.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <functional>

namespace {

bool starts_a_character(const QByteArray& utf8, qint64 at)
{
    return at == utf8.size() || (static_cast<unsigned char>(utf8.at(at)) & 0xC0) != 0x80;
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

// Whose post is being read, and where the account keeps its files.
struct Reading
{
    QString account;        // the DID whose files have originals to offer
    QString pds;            // empty while not known
    QString owner;          // the DID of the post at hand
    QJsonArray labels = {}; // the labels its view carries, from labelers and from its author
};

// The blobs of a record's media, in the order of its view's pictures or video.
QList<QJsonObject> media_blobs(const QJsonObject& embed)
{
    const QString type = type_of(embed);
    QList<QJsonObject> blobs;
    if (type == QLatin1String("app.bsky.embed.recordWithMedia"))
        return media_blobs(embed.value(QLatin1String("media")).toObject());
    if (type == QLatin1String("app.bsky.embed.video"))
        return {embed.value(QLatin1String("video")).toObject()};
    const char* list = type == QLatin1String("app.bsky.embed.gallery") ? "items" : "images";
    for (const QJsonValue& value : embed.value(QLatin1String(list)).toArray())
        blobs << value.toObject().value(QLatin1String("image")).toObject();
    return blobs;
}

// The original of a file of the account's own, as uploaded, on its server.
QString original_of(const Reading& reading, const QString& cid)
{
    if (cid.isEmpty() || reading.owner.isEmpty() || reading.owner != reading.account)
        return QString();
    return bluesky_blob_address(reading.pds, reading.account, cid);
}

// The original of a video of any author: a video's view is only a playlist, which no one can keep.
// Another author's server is not known yet: its address starts with "/" until the walk finds it.
QString video_original_of(const Reading& reading, const QString& cid)
{
    if (cid.isEmpty() || reading.owner.isEmpty())
        return QString();
    return reading.owner == reading.account ? original_of(reading, cid)
                                            : bluesky_blob_address(QString(), reading.owner, cid);
}

// The video of a record's embed (app.bsky.embed.video, alone or with a quote); empty: none.
QJsonObject video_embed(const QJsonObject& embed)
{
    if (type_of(embed) == QLatin1String("app.bsky.embed.recordWithMedia"))
        return video_embed(embed.value(QLatin1String("media")).toObject());
    return type_of(embed) == QLatin1String("app.bsky.embed.video") ? embed : QJsonObject();
}

// A video's captions (its record's `captions`: WebVTT files, one a language), offered from their
// author's server as the video is: the view names none, only the record does. `original` gives the
// address of a blob of the post's author.
void add_captions(const QJsonObject& video, QList<LiveMedia>* media, const std::function<QString(QString)>& original)
{
    constexpr qsizetype most = 20; // the lexicon's bound
    const QJsonArray captions = video.value(QLatin1String("captions")).toArray();
    for (qsizetype i = 0; media && i < std::min(captions.size(), most); ++i) {
        const QJsonObject caption = captions.at(i).toObject();
        const QString address = original(blob_cid(caption.value(QLatin1String("file")).toObject()));
        const QString language = caption.value(QLatin1String("lang")).toString().left(64);
        if (address.isEmpty())
            continue;
        media->append({LiveMedia::Captions, QString(),
                       language.isEmpty() ? QStringLiteral("Captions") : QStringLiteral("Captions (%1)").arg(language),
                       QStringLiteral("text/vtt"), address, language});
    }
}

// The blob of the picture at `index` whose address is `url`: the one whose cid the address names,
// else the one in its place.
QJsonObject blob_for(const QList<QJsonObject>& blobs, qsizetype index, const QString& url)
{
    for (const QJsonObject& blob : blobs) {
        const QString cid = blob_cid(blob);
        if (!cid.isEmpty() && url.contains(cid))
            return blob;
    }
    return index < blobs.size() ? blobs.at(index) : QJsonObject();
}

// The lines a post's embed adds, from its hydrated view, and the quote it holds.
struct EmbedLines
{
    QStringList lines;
    QString quote;
};

QString hydrated_text(const QJsonObject& record, const QJsonObject& embed, QList<LiveMedia>* media, int quote_depth,
                      Reading reading);

void add_file(const LiveMedia& file, EmbedLines* out, QList<LiveMedia>* media)
{
    if (file.url.isEmpty())
        return;
    out->lines << media_line(file);
    if (media)
        media->append(file);
}

// Whether a link card is a GIF of a GIF host, which the app plays as a GIF rather than showing a card.
bool is_hosted_gif(const QString& uri)
{
    const QUrl url(uri);
    return url.scheme() == QLatin1String("https") &&
           url.host().compare(QLatin1String("media.tenor.com"), Qt::CaseInsensitive) == 0 &&
           url.path().endsWith(QLatin1String(".gif"), Qt::CaseInsensitive);
}

// The alt text the app writes into a GIF's description after "Alt: " (or "ALT: ").
QString hosted_gif_alt(const QString& description)
{
    for (const QLatin1String mark : {QLatin1String("Alt: "), QLatin1String("ALT: ")}) {
        const qsizetype at = description.indexOf(mark);
        if (at >= 0)
            return description.mid(at + mark.size()).trimmed();
    }
    return QString();
}

// A link card: its title, its description, and its picture (a view's `thumb`) as a file of the post;
// a hosted GIF is a file itself. `thumb` is empty where only the record is at hand (its picture a blob).
void add_card(const QJsonObject& external, const QString& body, EmbedLines* out, QList<LiveMedia>* media)
{
    const QString uri = external.value(QLatin1String("uri")).toString();
    const QString description = external.value(QLatin1String("description")).toString();
    if (is_hosted_gif(uri)) {
        add_file({LiveMedia::Image, uri, hosted_gif_alt(description), QStringLiteral("image/gif")}, out, media);
        return;
    }
    const QString lines = card_lines(external.value(QLatin1String("title")).toString(), description, uri, body);
    if (!lines.isEmpty())
        out->lines << lines;
    const QJsonValue thumb = external.value(QLatin1String("thumb"));
    if (media && !uri.isEmpty() && thumb.isString() && !thumb.toString().isEmpty())
        media->append({LiveMedia::Image, thumb.toString(), QString(), QString()});
}

// A feed, a list, a starter pack or a labeler shown in the post: its name and web address.
QString named_record_line(const QJsonObject& record, const QString& type, const QString& address)
{
    QString name;
    if (type.endsWith(QLatin1String("#generatorView")))
        name = record.value(QLatin1String("displayName")).toString();
    else if (type.endsWith(QLatin1String("#starterPackViewBasic")))
        name = record.value(QLatin1String("record")).toObject().value(QLatin1String("name")).toString();
    else if (type.endsWith(QLatin1String("#labelerView"))) {
        const QJsonObject creator = record.value(QLatin1String("creator")).toObject();
        name = creator.value(QLatin1String("displayName")).toString();
        if (name.isEmpty() && !creator.value(QLatin1String("handle")).toString().isEmpty())
            name = QLatin1Char('@') + creator.value(QLatin1String("handle")).toString();
    } else
        name = record.value(QLatin1String("name")).toString();
    return name.isEmpty() ? QString() : quote_marked(card_line(name, address));
}

// The quoted post's files are the quoting post's too (`media`): its reader saw them.
QString quote_of_view(const QJsonObject& record, int quote_depth, const Reading& reading, QList<LiveMedia>* media)
{
    const QString type = type_of(record);
    const QString address = bluesky_web_address(record.value(QLatin1String("uri")).toString());
    if (type.endsWith(QLatin1String("#viewRecord")) && quote_depth > 0) {
        const QJsonArray embeds = record.value(QLatin1String("embeds")).toArray();
        const QJsonObject author = record.value(QLatin1String("author")).toObject();
        Reading quoted = reading;
        quoted.owner = author.value(QLatin1String("did")).toString();
        quoted.labels = record.value(QLatin1String("labels")).toArray();
        const QString text =
            hydrated_text(record.value(QLatin1String("value")).toObject(),
                          embeds.isEmpty() ? QJsonObject() : embeds.first().toObject(), media, quote_depth - 1, quoted);
        const QString handle = author.value(QLatin1String("handle")).toString();
        return quoted_lines(handle.isEmpty() ? QString() : QLatin1Char('@') + handle, text, address);
    }
    if (!type.endsWith(QLatin1String("#viewRecord"))) {
        const QString named = named_record_line(record, type, address);
        if (!named.isEmpty())
            return named;
    }
    // Deleted, blocked or detached: what is left is where it was.
    return address.isEmpty() ? QString() : quote_marked(address);
}

// The pictures of an images or gallery view; their types and originals come from the record's blobs.
void add_pictures(const QJsonArray& pictures, const QList<QJsonObject>& blobs, EmbedLines* out, QList<LiveMedia>* media,
                  const Reading& reading)
{
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        const QJsonObject image = pictures.at(i).toObject();
        const QString url = image.value(QLatin1String("fullsize")).toString();
        const QJsonObject blob = blob_for(blobs, i, url);
        QString mime = blob.value(QLatin1String("mimeType")).toString();
        // Addresses made before 2026 name the CDN's format after an @.
        const QString format = url.section(QLatin1Char('@'), -1);
        if (mime.isEmpty() && url.contains(QLatin1Char('@')) && format.size() < 8)
            mime = QStringLiteral("image/") + format;
        add_file({LiveMedia::Image, url, image.value(QLatin1String("alt")).toString(), mime,
                  original_of(reading, blob_cid(blob))},
                 out, media);
    }
}

void add_view(const QJsonObject& view, const QJsonObject& record_embed, const QString& body, EmbedLines* out,
              QList<LiveMedia>* media, int quote_depth, const Reading& reading)
{
    const QString type = type_of(view);
    if (type == QLatin1String("app.bsky.embed.images#view")) {
        add_pictures(view.value(QLatin1String("images")).toArray(), media_blobs(record_embed), out, media, reading);
    } else if (type == QLatin1String("app.bsky.embed.gallery#view")) {
        add_pictures(view.value(QLatin1String("items")).toArray(), media_blobs(record_embed), out, media, reading);
    } else if (type == QLatin1String("app.bsky.embed.video#view")) {
        const QList<QJsonObject> blobs = media_blobs(record_embed);
        const QJsonObject blob = blobs.isEmpty() ? QJsonObject() : blobs.first();
        QString cid = view.value(QLatin1String("cid")).toString();
        if (cid.isEmpty())
            cid = blob_cid(blob);
        const QString original = video_original_of(reading, cid);
        QString mime = blob.value(QLatin1String("mimeType")).toString();
        if (original.isEmpty())
            mime = QStringLiteral("application/vnd.apple.mpegurl");
        else if (mime.isEmpty())
            mime = QStringLiteral("video/mp4"); // what the service re-encodes every upload to
        add_file({LiveMedia::Video, view.value(QLatin1String("playlist")).toString(),
                  view.value(QLatin1String("alt")).toString(), mime, original},
                 out, media);
        add_captions(video_embed(record_embed), media,
                     [&reading](const QString& file) { return video_original_of(reading, file); });
    } else if (type == QLatin1String("app.bsky.embed.external#view")) {
        add_card(view.value(QLatin1String("external")).toObject(), body, out, media);
    } else if (type == QLatin1String("app.bsky.embed.record#view")) {
        out->quote = quote_of_view(view.value(QLatin1String("record")).toObject(), quote_depth, reading, media);
    } else if (type == QLatin1String("app.bsky.embed.recordWithMedia#view")) {
        add_view(view.value(QLatin1String("media")).toObject(), record_embed, body, out, media, quote_depth, reading);
        out->quote =
            quote_of_view(view.value(QLatin1String("record")).toObject().value(QLatin1String("record")).toObject(),
                          quote_depth, reading, media);
    }
}

// What comes before a post's words: the post it answers, and its content warning.
QString record_lead(const QJsonObject& record, bool with_reply, const Reading& reading)
{
    const QString parent = with_reply ? bluesky_parent(record) : QString();
    return lead_lines(QString(), parent.isEmpty() ? QString() : bluesky_web_address(parent),
                      bluesky_warning(record, reading.labels, reading.owner));
}

QString hydrated_text(const QJsonObject& record, const QJsonObject& embed, QList<LiveMedia>* media, int quote_depth,
                      Reading reading)
{
    const QString body =
        bluesky_text(record.value(QLatin1String("text")).toString(), record.value(QLatin1String("facets")).toArray());
    EmbedLines embed_lines;
    add_view(embed, record.value(QLatin1String("embed")).toObject(), body, &embed_lines, media, quote_depth, reading);
    return post_text(QStringList{record_lead(record, quote_depth > 0, reading), body} << embed_lines.lines
                                                                                      << embed_lines.quote);
}

void add_record_embed(const QJsonObject& embed, const QString& did, const QString& body, EmbedLines* out,
                      QList<LiveMedia>* media, const Reading& reading)
{
    const QString type = type_of(embed);
    const QString owner = QString::fromLatin1(QUrl::toPercentEncoding(did));
    if (type == QLatin1String("app.bsky.embed.images") || type == QLatin1String("app.bsky.embed.gallery")) {
        const char* list = type == QLatin1String("app.bsky.embed.gallery") ? "items" : "images";
        for (const QJsonValue& value : embed.value(QLatin1String(list)).toArray()) {
            const QJsonObject image = value.toObject();
            const QJsonObject blob = image.value(QLatin1String("image")).toObject();
            const QString cid = blob_cid(blob);
            if (cid.isEmpty())
                continue;
            add_file({LiveMedia::Image,
                      QStringLiteral("https://cdn.bsky.app/img/feed_fullsize/plain/%1/%2@jpeg").arg(did, cid),
                      image.value(QLatin1String("alt")).toString(), blob.value(QLatin1String("mimeType")).toString(),
                      original_of(reading, cid)},
                     out, media);
        }
    } else if (type == QLatin1String("app.bsky.embed.video")) {
        const QJsonObject blob = embed.value(QLatin1String("video")).toObject();
        const QString cid = blob_cid(blob);
        const QString original = original_of(reading, cid);
        if (!cid.isEmpty()) {
            add_file({LiveMedia::Video,
                      QStringLiteral("https://video.bsky.app/watch/%1/%2/playlist.m3u8").arg(owner, cid),
                      embed.value(QLatin1String("alt")).toString(),
                      original.isEmpty() ? QStringLiteral("application/vnd.apple.mpegurl")
                                         : blob.value(QLatin1String("mimeType")).toString(),
                      original},
                     out, media);
            add_captions(embed, media, [&reading](const QString& file) { return original_of(reading, file); });
        }
    } else if (type == QLatin1String("app.bsky.embed.external")) {
        add_card(embed.value(QLatin1String("external")).toObject(), body, out, media);
    } else if (type == QLatin1String("app.bsky.embed.record")) {
        const QString address =
            bluesky_web_address(embed.value(QLatin1String("record")).toObject().value(QLatin1String("uri")).toString());
        if (!address.isEmpty())
            out->quote = quote_marked(address);
    } else if (type == QLatin1String("app.bsky.embed.recordWithMedia")) {
        add_record_embed(embed.value(QLatin1String("media")).toObject(), did, body, out, media, reading);
        QJsonObject record = embed.value(QLatin1String("record")).toObject();
        record.insert(QLatin1String("$type"), QLatin1String("app.bsky.embed.record"));
        add_record_embed(record, did, body, out, media, reading);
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
        if (words_show_address(QString::fromUtf8(shown), link.uri))
            out += link.uri.toUtf8();
        else
            out += shown + " (" + link.uri.toUtf8() + ')';
        at = link.end;
    }
    out += utf8.mid(at);
    return QString::fromUtf8(out);
}

QString bluesky_post_text(const QJsonObject& post, QList<LiveMedia>* media, const QString& account, const QString& pds)
{
    const Reading reading{account, pds,
                          post.value(QLatin1String("author")).toObject().value(QLatin1String("did")).toString(),
                          post.value(QLatin1String("labels")).toArray()};
    return hydrated_text(post.value(QLatin1String("record")).toObject(), post.value(QLatin1String("embed")).toObject(),
                         media, 1, reading);
}

QString bluesky_record_text(const QJsonObject& record, const QString& did, QList<LiveMedia>* media, const QString& pds)
{
    const QString body =
        bluesky_text(record.value(QLatin1String("text")).toString(), record.value(QLatin1String("facets")).toArray());
    EmbedLines embed_lines;
    add_record_embed(record.value(QLatin1String("embed")).toObject(), did, body, &embed_lines, media,
                     Reading{did, pds, did});
    return post_text(QStringList{record_lead(record, true, Reading{did, pds, did}), body} << embed_lines.lines
                                                                                          << embed_lines.quote);
}

QString bluesky_warning(const QJsonObject& record, const QJsonArray& labels, const QString& author)
{
    // The labels Bluesky's app hides a post behind or warns of, in the app's words.
    static const QList<QPair<QLatin1String, QLatin1String>> warnings{
        {QLatin1String("porn"), QLatin1String("Adult Content")},
        {QLatin1String("sexual"), QLatin1String("Sexually Suggestive")},
        {QLatin1String("nudity"), QLatin1String("Non-sexual Nudity")},
        {QLatin1String("graphic-media"), QLatin1String("Graphic Media")},
        {QLatin1String("gore"), QLatin1String("Graphic Media")},
        {QLatin1String("!warn"), QLatin1String("Content Warning")},
    };
    QStringList words;
    const auto add = [&](const QString& label) {
        for (const auto& warning : warnings) {
            if (label == warning.first && !words.contains(warning.second))
                words << warning.second;
        }
    };
    for (const QJsonValue& value :
         record.value(QLatin1String("labels")).toObject().value(QLatin1String("values")).toArray())
        add(value.toObject().value(QLatin1String("val")).toString());
    // Those of labelers (com.atproto.label.defs#label): any source but the author, a label not
    // taken back (neg).
    for (const QJsonValue& value : labels) {
        const QJsonObject label = value.toObject();
        if (label.value(QLatin1String("src")).toString() != author && !label.value(QLatin1String("neg")).toBool())
            add(label.value(QLatin1String("val")).toString());
    }
    return words.join(QStringLiteral(", "));
}

QString bluesky_parent(const QJsonObject& record)
{
    const QString uri = record.value(QLatin1String("reply"))
                            .toObject()
                            .value(QLatin1String("parent"))
                            .toObject()
                            .value(QLatin1String("uri"))
                            .toString();
    return uri.startsWith(QLatin1String("at://")) ? uri : QString();
}

QStringList bluesky_languages(const QJsonObject& record)
{
    // The lexicon allows three; a record from elsewhere may hold more, which no reader is shown.
    constexpr qsizetype most = 3;
    QStringList languages;
    for (const QJsonValue& value : record.value(QLatin1String("langs")).toArray()) {
        const QString language = value.toString().left(64);
        if (!language.isEmpty() && !languages.contains(language) && languages.size() < most)
            languages << language;
    }
    return languages;
}

QString bluesky_blob_address(const QString& pds, const QString& did, const QString& cid)
{
    return pds + QStringLiteral("/xrpc/com.atproto.sync.getBlob?did=") +
           QString::fromLatin1(QUrl::toPercentEncoding(did)) + QStringLiteral("&cid=") +
           QString::fromLatin1(QUrl::toPercentEncoding(cid));
}

namespace {

const QString unplaced_blob = QStringLiteral("/xrpc/com.atproto.sync.getBlob?");

// The DID whose server an original not placed yet waits for; empty for any other file.
QString waiting_did(const LiveMedia& file)
{
    if (!file.original.startsWith(unplaced_blob))
        return QString();
    return QUrlQuery(file.original.mid(unplaced_blob.size())).queryItemValue(QStringLiteral("did"), QUrl::FullyDecoded);
}

} // namespace

void bluesky_place_originals(QList<LiveItem>* items, const QString& did, const QString& pds)
{
    for (LiveItem& item : *items) {
        for (LiveMedia& file : item.media) {
            if (!file.original.startsWith(unplaced_blob) || waiting_did(file) != did)
                continue;
            if (pds.isEmpty()) {
                // No server to offer it from: the copy shown is all there is (captions have none).
                file.original.clear();
                if (file.kind == LiveMedia::Video)
                    file.mime = QStringLiteral("application/vnd.apple.mpegurl");
            } else {
                file.original.prepend(pds);
            }
        }
        item.media.removeIf([](const LiveMedia& file) { return file.url.isEmpty() && file.original.isEmpty(); });
    }
}

QString bluesky_unplaced_did(const QList<LiveItem>& items)
{
    for (const LiveItem& item : items) {
        for (const LiveMedia& file : item.media) {
            const QString did = waiting_did(file);
            if (!did.isEmpty())
                return did;
        }
    }
    return QString();
}

QString bluesky_web_address(const QString& at_uri)
{
    // at://<did>/<collection>/<rkey>
    const QStringList parts = at_uri.mid(5).split(QLatin1Char('/'));
    if (!at_uri.startsWith(QLatin1String("at://")) || parts.size() != 3 || parts.at(0).isEmpty() ||
        parts.at(2).isEmpty())
        return at_uri;
    if (parts.at(1) == QLatin1String("app.bsky.graph.starterpack"))
        return QStringLiteral("https://bsky.app/starter-pack/%1/%2").arg(parts.at(0), parts.at(2));
    if (parts.at(1) == QLatin1String("app.bsky.labeler.service"))
        return QStringLiteral("https://bsky.app/profile/%1").arg(parts.at(0));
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
