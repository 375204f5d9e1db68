/*
 * Asks Bluesky again for posts that are already known, to see how they stand now. BatchRecheck
 * drives the stages and picks the batches; this class gives it the address to call and reads the
 * answer. The account stage borrows a BlueskySource to learn the account's DID and pinned post,
 * and the later stages fetch posts with getPosts. take must therefore finish the account stage
 * first, as m_did is needed to read the posts.
 */
#include "timeline-service/bluesky/bluesky_recheck.h"

#include "timeline-service/bluesky/bluesky_text.h"
#include "timeline-service/live/live_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>

LiveItem bluesky_post_item(const QJsonObject& post, const QString& did)
{
    const QString uri = post.value(QLatin1String("uri")).toString();
    const QJsonObject record = post.value(QLatin1String("record")).toObject();
    const QDateTime created = iso_utc(record.value(QLatin1String("createdAt")).toString());
    const QDateTime indexed = iso_utc(post.value(QLatin1String("indexedAt")).toString());
    // The earlier of the two times when both are valid, otherwise the one that is, by the same
    // rule as feed_item.
    const QDateTime time = !created.isValid() ? indexed : !indexed.isValid() ? created : std::min(created, indexed);
    LiveItem item{uri, time, QString(), bluesky_web_address(uri), {}};
    item.text = post_text({bluesky_post_text(post, &item.media, did)});
    // Without the account's server, its files keep the copies Bluesky shows.
    QList<LiveItem> one{item};
    // This works on a list, so the item is wrapped in a list of one and taken out again.
    bluesky_place_originals(&one, did, QString());
    item = one.first();
    item.reply_to = bluesky_parent(record);
    item.reply_to_link = item.reply_to.isEmpty() ? QString() : bluesky_web_address(item.reply_to);
    item.languages = bluesky_languages(record);
    return item;
}

// getPosts takes at most 25 addresses a call, hence the batch size.
BlueskyRecheck::BlueskyRecheck(const QString& name, const LiveSettings& settings)
    : BatchRecheck(25), m_settings(settings), m_name(name), m_base(trimmed_base(settings.bluesky_base))
{}

void BlueskyRecheck::start(const RecheckRequest& request)
{
    // The profile is what names the pinned post: asked again whenever the pins are.
    if (request.pins || m_did.isEmpty()) {
        // An empty m_did marks the account as not yet read. A later start that does not ask for
        // pins keeps the DID it has.
        m_did.clear();
        m_profile = std::make_unique<BlueskySource>(m_name, m_settings);
    }
    BatchRecheck::start(request);
}

// A post of the account's own: at://<did or handle>/app.bsky.feed.post/<rkey>.
QString BlueskyRecheck::key_of(const QString& guid) const
{
    // The '#' test drops the identifiers feed_item builds for reposts, and the collection test
    // drops repost records. Neither names a post that getPosts could return.
    if (!guid.startsWith(QLatin1String("at://")) || guid.contains(QLatin1Char('#')) ||
        guid.section(QLatin1Char('/'), 3, 3) != QLatin1String("app.bsky.feed.post"))
        return QString();
    return guid;
}

QUrl BlueskyRecheck::next_call() const
{
    if (stage() == Stage::Account)
        return m_profile->next_call();
    QUrl url(m_base + QStringLiteral("/xrpc/app.bsky.feed.getPosts"));
    QUrlQuery query;
    for (const QString& uri : batch())
        query.addQueryItem(QStringLiteral("uris"), QString::fromLatin1(QUrl::toPercentEncoding(uri)));
    url.setQuery(query);
    return url;
}

LiveSource::Step BlueskyRecheck::take(const LiveAnswer& answer)
{
    if (stage() == Stage::Account) {
        QList<LiveItem> none;
        const LiveSource::Step step = m_profile->take(answer, &none);
        if (step.kind == LiveSource::Step::Failed)
            return step;
        // The DID and the pin are stored before account_ready, which may move to another stage;
        // that is why stage() is read again after it.
        m_did = m_profile->did();
        const QString pinned = m_profile->pinned_post();
        account_ready();
        if (stage() == Stage::Pins)
            take_pins(pinned.isEmpty() ? QStringList() : QStringList{pinned});
        return {};
    }
    if (answer.status != 200)
        return {LiveSource::Step::Failed, 502, upstream_failed(QStringLiteral("Bluesky"), answer.status, answer.body)};
    const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
    if (!object.value(QLatin1String("posts")).isArray())
        return {LiveSource::Step::Failed, 502, QStringLiteral("Bluesky sent posts that cannot be read.")};
    // Keyed by address, so a post that Bluesky left out of its answer is simply absent from what
    // take_batch receives.
    QHash<QString, FoundPost> found;
    for (const QJsonValue& value : object.value(QLatin1String("posts")).toArray()) {
        const QJsonObject post = value.toObject();
        const QString uri = post.value(QLatin1String("uri")).toString();
        if (!uri.startsWith(QLatin1String("at://")))
            continue;
        FoundPost one;
        // The cid is a hash of the record's content, so an edited record shows as a different
        // version.
        one.version = post.value(QLatin1String("cid")).toString();
        one.item = bluesky_post_item(post, m_did);
        if (parents_stage()) {
            const QJsonObject author = post.value(QLatin1String("author")).toObject();
            const QString handle = author.value(QLatin1String("handle")).toString();
            one.item.author =
                QLatin1Char('@') + (handle.isEmpty() ? author.value(QLatin1String("did")).toString() : handle);
        }
        // A parent is noted only when it lies in another repository; a reply to the account's own
        // post sets no parent_key.
        if (!one.item.reply_to.isEmpty() && one.item.reply_to.section(QLatin1Char('/'), 2, 2) != m_did)
            one.parent_key = one.item.reply_to;
        found.insert(uri, one);
    }
    take_batch(found);
    return {};
}
