#include "timeline-service/bluesky/bluesky_answers.h"

#include "timeline-service/bluesky/bluesky_text.h"
#include "timeline-service/live/live_text.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// An invalid time gives way to the other one; the result is invalid only when both are.
QDateTime earlier_time(const QDateTime& a, const QDateTime& b)
{
    if (!a.isValid())
        return b;
    if (!b.isValid())
        return a;
    return std::min(a, b);
}

// An XRPC answer that lists its `key` ("feed", "records"): the answer, once it holds that list.
Read<QJsonObject> xrpc_list(const QByteArray& body, QLatin1String key)
{
    QJsonParseError parse_error;
    const QJsonObject answer = QJsonDocument::fromJson(body, &parse_error).object();
    if (parse_error.error != QJsonParseError::NoError)
        return ReadError{parse_error.errorString()};
    // Valid JSON that is not an object has become an empty object by now, so it is reported here
    // as lacking the list.
    if (!answer.value(key).isArray())
        return ReadError{QStringLiteral("no \"%1\" list").arg(key)};
    return answer;
}

} // namespace

namespace {

// The item of one feed entry: a post, or a repost (`repost`) under an identifier of its own.
LiveItem feed_item(const QJsonObject& entry, const QJsonObject& post, bool repost, const QString& did,
                   const QString& pds)
{
    const QString uri = post.value(QLatin1String("uri")).toString();
    const QJsonObject record = post.value(QLatin1String("record")).toObject();
    // Bluesky orders by the earlier of the two: a client may set createdAt in the future.
    QDateTime time = earlier_time(iso_utc(record.value(QLatin1String("createdAt")).toString()),
                                  iso_utc(post.value(QLatin1String("indexedAt")).toString()));
    QString guid = uri;
    if (repost) {
        // A repost is its own item: when it was reposted, under an identifier of its own, so
        // that a post reposted twice, or also in the archive as itself, is kept each time.
        const QJsonObject why = entry.value(QLatin1String("reason")).toObject();
        const QDateTime reposted = iso_utc(why.value(QLatin1String("indexedAt")).toString());
        // When the repost's time cannot be read, the item keeps the time of the post it carries.
        if (reposted.isValid())
            time = reposted;
        // The address of the repost's own record is preferred. Without one, an identifier is built
        // from the post, the reposter and the time, as "<post uri>#repost/<did>/<indexedAt>".
        // BlueskyRecheck::key_of relies on that '#' to leave such items out.
        guid = why.value(QLatin1String("uri")).toString();
        if (!guid.startsWith(QLatin1String("at://")))
            guid = uri + QStringLiteral("#repost/") +
                   why.value(QLatin1String("by")).toObject().value(QLatin1String("did")).toString() + QLatin1Char('/') +
                   why.value(QLatin1String("indexedAt")).toString();
    }
    // A post's record lives in its author's repository: the address names the author.
    const QString link = bluesky_web_address(uri);
    LiveItem item{guid, time, QString(), link, {}};
    // This fills item.media as well as returning the words, so the item has to exist before its
    // text is put together.
    const QString words = bluesky_post_text(post, &item.media, did, pds);
    if (repost) {
        const QJsonObject author = post.value(QLatin1String("author")).toObject();
        const QString handle = author.value(QLatin1String("handle")).toString();
        item.author = QLatin1Char('@') + (handle.isEmpty() ? author.value(QLatin1String("did")).toString() : handle);
    }
    // item.author is set for reposts only; an ordinary post passes an empty author to lead_lines.
    item.text = post_text({lead_lines(item.author, QString(), QString()), words});
    item.reply_to = bluesky_parent(record);
    item.reply_to_link = item.reply_to.isEmpty() ? QString() : bluesky_web_address(item.reply_to);
    item.languages = bluesky_languages(record);
    return item;
}

} // namespace

Read<BlueskyFeedPage> read_bluesky_feed(const QByteArray& body, const QString& did, bool reposts, const QString& pds)
{
    const Read<QJsonObject> answer = xrpc_list(body, QLatin1String("feed"));
    if (!answer.ok())
        return answer.failure();
    BlueskyFeedPage page;
    page.cursor = answer.value().value(QLatin1String("cursor")).toString();
    const QJsonArray entries = answer.value().value(QLatin1String("feed")).toArray();
    // Counted before anything is left out, so a page whose entries are all unwanted reposts can be
    // told from an empty answer.
    page.entries = int(entries.size());
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QJsonObject post = entry.value(QLatin1String("post")).toObject();
        const QJsonObject author = post.value(QLatin1String("author")).toObject();
        const QString uri = post.value(QLatin1String("uri")).toString();
        if (!uri.startsWith(QLatin1String("at://")))
            return ReadError{QStringLiteral("a post without an at:// \"uri\"")};
        // Only labels on posts by the account itself count. The author of a reposted post may
        // carry the same label without the account being refused.
        if (author.value(QLatin1String("did")).toString() == did) {
            for (const QJsonValue& label : author.value(QLatin1String("labels")).toArray()) {
                if (label.toObject().value(QLatin1String("val")).toString() == QLatin1String("!no-unauthenticated"))
                    page.refused = true;
            }
        }
        const QString reason = entry.value(QLatin1String("reason")).toObject().value(QLatin1String("$type")).toString();
        // An entry without a reason gives an empty string here and is an ordinary post. A pin is
        // read with `repost` false, so its guid is the post's plain address, which
        // bluesky_place_pinned compares.
        if (reason.endsWith(QLatin1String("#reasonPin"))) {
            page.pinned.append(feed_item(entry, post, false, did, pds));
            continue;
        }
        const bool repost = reason.endsWith(QLatin1String("#reasonRepost"));
        if (repost && !reposts)
            continue;
        page.items.append(feed_item(entry, post, repost, did, pds));
        if (repost)
            page.reposted << uri;
    }
    return page;
}

bool bluesky_place_pinned(QList<LiveItem>* items, const LiveItem& pinned, bool feed_ended)
{
    // A repost of the pinned post does not match here, as it has a guid of its own.
    for (const LiveItem& item : std::as_const(*items)) {
        if (item.guid == pinned.guid)
            return true;
    }
    if (pinned.time.isValid()) {
        for (qsizetype i = 0; i < items->size(); ++i) {
            const QDateTime& time = items->at(i).time;
            // With items at 12:00, 10:00 and 08:00, a pin of 09:00 goes in at index 2. An item of
            // the very same time stays ahead of the pin, and items without a valid time are passed
            // over.
            if (time.isValid() && time < pinned.time) {
                items->insert(i, pinned);
                return true;
            }
        }
    }
    // Every dated item so far is as new as the pin or newer, or the pin has no valid time. Its
    // place may be on a later page, so the list is left alone until the feed has ended.
    if (!feed_ended)
        return false;
    items->append(pinned);
    return true;
}

LiveItem bluesky_record_item(const QString& uri, const QJsonObject& record, const QString& pds)
{
    const QString did = uri.section(QLatin1Char('/'), 2, 2);
    // The repository keeps no indexedAt: the record's own time is all there is.
    LiveItem item{uri, iso_utc(record.value(QLatin1String("createdAt")).toString()), QString(), QString(), {}};
    if (uri.section(QLatin1Char('/'), 3, 3) == QLatin1String("app.bsky.feed.repost")) {
        // A repost record names the post only: whose it is, and where.
        const QString subject =
            record.value(QLatin1String("subject")).toObject().value(QLatin1String("uri")).toString();
        // The author is whatever the subject's address names, usually a DID, since the record
        // holds no handle. With no words to show either, the post's web address serves as the
        // text. The guid remains the address of the repost record.
        item.author = QLatin1Char('@') + subject.section(QLatin1Char('/'), 2, 2);
        item.link = bluesky_web_address(subject);
        item.text = post_text({lead_lines(item.author, QString(), QString()), item.link});
        return item;
    }
    item.link = bluesky_web_address(uri);
    item.text = bluesky_record_text(record, did, &item.media, pds);
    item.reply_to = bluesky_parent(record);
    item.reply_to_link = item.reply_to.isEmpty() ? QString() : bluesky_web_address(item.reply_to);
    item.languages = bluesky_languages(record);
    return item;
}

Read<BlueskyRecords> read_bluesky_records(const QByteArray& body, const QString& pds)
{
    const Read<QJsonObject> answer = xrpc_list(body, QLatin1String("records"));
    if (!answer.ok())
        return answer.failure();
    BlueskyRecords read;
    read.cursor = answer.value().value(QLatin1String("cursor")).toString();
    const QJsonArray array = answer.value().value(QLatin1String("records")).toArray();
    // Taken from the answer's array, not from the items, like `entries` of a feed page.
    read.records = int(array.size());
    for (const QJsonValue& value : array) {
        const QJsonObject entry = value.toObject();
        const QString uri = entry.value(QLatin1String("uri")).toString();
        if (!uri.startsWith(QLatin1String("at://")))
            return ReadError{QStringLiteral("a record without an at:// \"uri\"")};
        read.items.append(bluesky_record_item(uri, entry.value(QLatin1String("value")).toObject(), pds));
    }
    return read;
}

// Bytes that are not JSON give an empty document and so an empty result, the same as a document
// that names no server.
QString pds_of(const QByteArray& did_document)
{
    const QJsonArray services =
        QJsonDocument::fromJson(did_document).object().value(QLatin1String("service")).toArray();
    for (const QJsonValue& value : services) {
        const QJsonObject service = value.toObject();
        // The id is compared by its ending because a DID document may write it in short,
        // "#atproto_pds", or with the whole DID before it. The first service that matches wins.
        if (service.value(QLatin1String("id")).toString().endsWith(QLatin1String("#atproto_pds")) &&
            service.value(QLatin1String("type")).toString() == QLatin1String("AtprotoPersonalDataServer"))
            return service.value(QLatin1String("serviceEndpoint")).toString();
    }
    return QString();
}
