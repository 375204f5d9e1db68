#include "bluesky_source.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

bool starts_a_character(const QByteArray& utf8, qint64 at)
{
    return at == utf8.size() || (static_cast<unsigned char>(utf8.at(at)) & 0xC0) != 0x80;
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
        out += link.uri.toUtf8();
        at = link.end;
    }
    out += utf8.mid(at);
    return QString::fromUtf8(out);
}

bool read_bluesky_feed(const QByteArray& body, const QString& did, bool reposts, BlueskyFeedPage* page, QString* error)
{
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    const QJsonValue feed = doc.object().value(QLatin1String("feed"));
    if (parse_error.error != QJsonParseError::NoError || !feed.isArray()) {
        *error = parse_error.error != QJsonParseError::NoError ? parse_error.errorString()
                                                               : QStringLiteral("no \"feed\" list");
        return false;
    }
    page->cursor = doc.object().value(QLatin1String("cursor")).toString();
    const QJsonArray entries = feed.toArray();
    page->entries = int(entries.size());
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QJsonObject post = entry.value(QLatin1String("post")).toObject();
        const QJsonObject author = post.value(QLatin1String("author")).toObject();
        const QString uri = post.value(QLatin1String("uri")).toString();
        if (!uri.startsWith(QLatin1String("at://"))) {
            *error = QStringLiteral("a post without an at:// \"uri\"");
            return false;
        }
        if (author.value(QLatin1String("did")).toString() == did) {
            for (const QJsonValue& label : author.value(QLatin1String("labels")).toArray()) {
                if (label.toObject().value(QLatin1String("val")).toString() == QLatin1String("!no-unauthenticated"))
                    page->refused = true;
            }
        }
        const QString reason = entry.value(QLatin1String("reason")).toObject().value(QLatin1String("$type")).toString();
        if (reason.endsWith(QLatin1String("#reasonPin")))
            continue;
        if (reason.endsWith(QLatin1String("#reasonRepost")) && !reposts)
            continue;
        const QJsonObject record = post.value(QLatin1String("record")).toObject();
        QDateTime time = iso_utc(record.value(QLatin1String("createdAt")).toString());
        if (!time.isValid())
            time = iso_utc(post.value(QLatin1String("indexedAt")).toString());
        const QString text = bluesky_text(record.value(QLatin1String("text")).toString(),
                                          record.value(QLatin1String("facets")).toArray());
        const QString rkey = uri.section(QLatin1Char('/'), -1);
        const QString link = QStringLiteral("https://bsky.app/profile/%1/post/%2")
                                 .arg(author.value(QLatin1String("did")).toString(), rkey);
        page->items.append(LiveItem{uri, time, text, link});
    }
    return true;
}
