/*
 * Turns one JSON answer of the author feed into a page of live items. The answer is checked as a
 * whole first, then each entry in order passes the address check, the label check and the pin and
 * repost filters before it becomes an item. Text and attached files come from bluesky_post_text.
 */
#include "bluesky_source.h"

#include "bluesky_text.h"

#include <QJsonDocument>
#include <QJsonObject>

bool read_bluesky_feed(const QByteArray& body, const QString& did, bool reposts, BlueskyFeedPage* page, QString* error)
{
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    const QJsonValue feed = doc.object().value(QLatin1String("feed"));
    // A body that does not parse leaves an empty document, so the parser's own message takes
    // precedence over the missing list.
    if (parse_error.error != QJsonParseError::NoError || !feed.isArray()) {
        *error = parse_error.error != QJsonParseError::NoError ? parse_error.errorString()
                                                               : QStringLiteral("no \"feed\" list");
        return false;
    }
    page->cursor = doc.object().value(QLatin1String("cursor")).toString();
    const QJsonArray entries = feed.toArray();
    // Counted before the filters, so a page whose entries were all left out still differs from an
    // empty answer.
    page->entries = int(entries.size());
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QJsonObject post = entry.value(QLatin1String("post")).toObject();
        const QJsonObject author = post.value(QLatin1String("author")).toObject();
        const QString uri = post.value(QLatin1String("uri")).toString();
        if (!uri.startsWith(QLatin1String("at://"))) {
            *error = QStringLiteral("a post without an at:// \"uri\"");
            // Items appended before this entry stay in the page, so the return value decides
            // whether it counts.
            return false;
        }
        // Stands before the filters so that a pinned post's author labels count too.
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
        const QString rkey = uri.section(QLatin1Char('/'), -1);
        const QString link = QStringLiteral("https://bsky.app/profile/%1/post/%2")
                                 .arg(author.value(QLatin1String("did")).toString(), rkey);
        // The item exists before its text is built, because the same call fills its media.
        LiveItem item{uri, time, QString(), link, {}};
        item.text = bluesky_post_text(post, &item.media);
        page->items.append(item);
    }
    return true;
}
