#include "timeline-service/bluesky/bluesky_source.h"

#include "timeline-service/bluesky/bluesky_text.h"
#include "timeline-service/live/address_policy.h"
#include "timeline-service/live/live_bounds.h"
#include "timeline-service/live/live_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

namespace {

constexpr int empty_answers_limit = 50; // cursors that keep giving nothing end the walk

} // namespace

BlueskySource::BlueskySource(const QString& name, const LiveSettings& settings)
    : m_settings(settings), m_name(name), m_base(trimmed_base(settings.bluesky_base))
{}

QUrl BlueskySource::next_call() const
{
    QUrlQuery query;
    QUrl url;
    auto add = [&query](const QString& key, const QString& value) {
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    switch (m_phase) {
    case Phase::Profile:
        url = QUrl(m_base + QStringLiteral("/xrpc/app.bsky.actor.getProfile"));
        add(QStringLiteral("actor"), m_name);
        break;
    case Phase::Feed:
        url = QUrl(m_base + QStringLiteral("/xrpc/app.bsky.feed.getAuthorFeed"));
        add(QStringLiteral("actor"), m_did);
        add(QStringLiteral("limit"), QStringLiteral("100"));
        add(QStringLiteral("filter"), QStringLiteral("posts_with_replies"));
        // The first page names the pinned post first (#reasonPin); the others do not.
        if (m_cursor.isEmpty())
            add(QStringLiteral("includePins"), QStringLiteral("true"));
        else
            add(QStringLiteral("cursor"), m_cursor);
        break;
    case Phase::DidDocument:
        if (m_lookup.startsWith(QLatin1String("did:web:"))) {
            url = QUrl(QStringLiteral("https://") + QUrl::fromPercentEncoding(m_lookup.mid(8).toUtf8()) +
                       QStringLiteral("/.well-known/did.json"));
        } else {
            const QString plc = trimmed_base(m_settings.plc_base.isEmpty() ? QStringLiteral("https://plc.directory")
                                                                           : m_settings.plc_base);
            url = QUrl(plc + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(m_lookup, ":")));
        }
        break;
    case Phase::Records:
        url = QUrl(m_pds + QStringLiteral("/xrpc/com.atproto.repo.listRecords"));
        add(QStringLiteral("repo"), m_did);
        add(QStringLiteral("collection"), m_collection);
        add(QStringLiteral("limit"), QStringLiteral("100"));
        if (!m_cursor.isEmpty())
            add(QStringLiteral("cursor"), m_cursor);
        break;
    }
    url.setQuery(query);
    return url;
}

bool BlueskySource::next_call_discovered() const
{
    // A did:web: names its own host, learned from the AppView; the PLC directory is a fixed address.
    if (m_phase == Phase::DidDocument)
        return m_lookup.startsWith(QLatin1String("did:web:"));
    return m_phase == Phase::Records && m_pds_discovered;
}

qint64 BlueskySource::held_bytes() const
{
    qint64 bytes = m_served.bytes() + m_reposted.bytes() + m_cursors.bytes();
    for (const QList<LiveItem>* list : {&m_held, &m_pin}) {
        for (const LiveItem& item : *list)
            bytes += 2 * (item.text.size() + item.guid.size() + item.link.size());
    }
    return bytes;
}

LiveSource::Step BlueskySource::take(const LiveAnswer& answer, QList<LiveItem>* items)
{
    switch (m_phase) {
    case Phase::Profile:
        return take_profile(answer);
    case Phase::Feed:
        return take_feed(answer, items);
    case Phase::DidDocument:
        return take_did_document(answer, items);
    case Phase::Records:
        return take_records(answer, items);
    }
    return {};
}

LiveSource::Step BlueskySource::take_profile(const LiveAnswer& answer)
{
    const QString error =
        QJsonDocument::fromJson(answer.body.left(4096)).object().value(QLatin1String("error")).toString();
    if (answer.status == 400 && error == QLatin1String("AccountTakedown"))
        return {Step::Failed, 404,
                QStringLiteral("Bluesky has taken down the account %1; its posts cannot be read.").arg(m_name)};
    if (answer.status == 400 && error == QLatin1String("AccountDeactivated"))
        return {Step::Failed, 404,
                QStringLiteral("The Bluesky account %1 is deactivated; its posts cannot be read.").arg(m_name)};
    if (answer.status == 400)
        return {
            Step::Failed, 404,
            QStringLiteral("Bluesky has no account %1 (%2).")
                .arg(m_name, error_words(answer.body).isEmpty() ? QStringLiteral("400") : error_words(answer.body))};
    if (answer.status == 401 || answer.status == 403)
        return {Step::Failed, 403,
                QStringLiteral("Bluesky does not let visitors who are not logged in read %1.").arg(m_name)};
    if (answer.status != 200)
        return {Step::Failed, 502, upstream_failed(QStringLiteral("Bluesky"), answer.status, answer.body)};

    const QJsonObject profile = QJsonDocument::fromJson(answer.body).object();
    const QString did = profile.value(QLatin1String("did")).toString();
    if (!did.startsWith(QLatin1String("did:")) || did.size() > 2048)
        return {Step::Failed, 502, QStringLiteral("Bluesky sent a profile for %1 that cannot be read.").arg(m_name)};
    for (const QJsonValue& label : profile.value(QLatin1String("labels")).toArray()) {
        if (label.toObject().value(QLatin1String("val")).toString() == QLatin1String("!no-unauthenticated"))
            return {Step::Failed, 403,
                    QStringLiteral("%1 has asked Bluesky not to show their posts to people who are not logged in, "
                                   "so they are not archived.")
                        .arg(m_name)};
    }
    m_did = did;
    m_pinned_post = profile.value(QLatin1String("pinnedPost")).toObject().value(QLatin1String("uri")).toString();
    m_posts_count = posts_count(profile.value(QLatin1String("postsCount")));
    m_phase = Phase::Feed;
    return {};
}

void BlueskySource::note_served(const QList<LiveItem>& items)
{
    const QString own = QStringLiteral("at://%1/app.bsky.feed.post/").arg(m_did);
    for (const LiveItem& item : items) {
        if (m_served.contains(item.guid))
            continue;
        m_served.insert(item.guid);
        if (item.guid.startsWith(own) && !item.guid.contains(QLatin1Char('#')))
            ++m_own_count;
    }
}

LiveSource::Step BlueskySource::take_feed(const LiveAnswer& answer, QList<LiveItem>* items)
{
    const QString words = error_words(answer.body);
    if (answer.status == 400 && words.contains(QLatin1String("not found"), Qt::CaseInsensitive))
        return {Step::Failed, 404, QStringLiteral("Bluesky has no account %1 (%2).").arg(m_name, words)};
    if (answer.status == 401 || answer.status == 403)
        return {Step::Failed, 403,
                QStringLiteral("Bluesky does not let visitors who are not logged in read %1.").arg(m_name)};
    if (answer.status != 200)
        return {Step::Failed, 502, upstream_failed(QStringLiteral("Bluesky"), answer.status, answer.body)};

    Read<BlueskyFeedPage> read = read_bluesky_feed(answer.body, m_did, m_settings.reposts, m_pds);
    if (!read.ok())
        return {Step::Failed, 502, QStringLiteral("Bluesky sent posts that cannot be read (%1).").arg(read.error())};
    BlueskyFeedPage& page = read.value();
    if (page.refused)
        return {Step::Failed, 403,
                QStringLiteral("%1 has asked Bluesky not to show their posts to people who are not logged in, "
                               "so they are not archived.")
                    .arg(m_name)};
    m_empty_answers = page.entries == 0 ? m_empty_answers + 1 : 0;
    // The end is a missing cursor; a cursor met before, or one that keeps giving nothing, ends it too.
    m_feed_done = page.cursor.isEmpty() || m_cursors.contains(page.cursor) || m_empty_answers >= empty_answers_limit;
    place_pin(&page);
    note_served(page.items);
    for (const QString& uri : std::as_const(page.reposted))
        m_reposted.insert(bluesky_web_address(uri));
    if (!m_feed_done) {
        m_cursors.insert(page.cursor);
        m_cursor = page.cursor;
    }
    m_held += page.items;
    return place_held(items);
}

// The pinned post is marked as the profile marks it, and served once, where it was posted: on the
// page that reaches its date, or at the feed's end.
void BlueskySource::place_pin(BlueskyFeedPage* page)
{
    for (const LiveItem& pinned : std::as_const(page->pinned)) {
        m_pinned_post = pinned.guid;
        if (!m_served.contains(pinned.guid))
            m_pin = {pinned};
    }
    if (!m_pin.isEmpty() && bluesky_place_pinned(&page->items, m_pin.first(), m_feed_done))
        m_pin.clear();
}

// The account's files, and the videos of any author, are offered as uploaded, from their author's
// own server, which the author's DID document names: asked once a walk for each author, when the
// first of their files comes. The items wait until each of their originals has its server.
LiveSource::Step BlueskySource::place_held(QList<LiveItem>* items)
{
    m_phase = Phase::Feed;
    for (QString did = bluesky_unplaced_did(m_held); !did.isEmpty(); did = bluesky_unplaced_did(m_held)) {
        const auto known = m_author_pds.constFind(did);
        if (did == m_did && (!m_pds.isEmpty() || m_pds_failed)) {
            bluesky_place_originals(&m_held, did, m_pds);
        } else if (did != m_did && known != m_author_pds.constEnd()) {
            bluesky_place_originals(&m_held, did, *known);
        } else {
            m_lookup = did;
            return find_pds(DidFor::Originals, items);
        }
    }
    *items += std::exchange(m_held, {});
    return m_feed_done ? feed_ended() : Step{};
}

LiveSource::Step BlueskySource::find_pds(DidFor why, QList<LiveItem>* items)
{
    m_did_for = why;
    if (why == DidFor::Repository)
        m_lookup = m_did;
    m_phase = Phase::DidDocument;
    // A did:web: names its own host, which the AppView told us: it is followed as any other.
    if (m_lookup.startsWith(QLatin1String("did:web:"))) {
        const Read<QUrl> followed = address_to_follow(next_call());
        if (!followed.ok())
            return pds_failed(QStringLiteral("The DID document of %1 would be read at %2, which is not followed: %3.")
                                  .arg(m_name, host_of(next_call()), followed.error()),
                              items);
    }
    return {};
}

// Without its server, the account's files keep only the copies shown; only its older posts need it.
LiveSource::Step BlueskySource::pds_failed(const QString& reason, QList<LiveItem>* items)
{
    if (m_did_for == DidFor::Repository)
        return {Step::Failed, 502, reason};
    if (m_lookup == m_did)
        m_pds_failed = true;
    else
        m_author_pds.insert(m_lookup, QString());
    bluesky_place_originals(&m_held, m_lookup, QString());
    return place_held(items);
}

LiveSource::Step BlueskySource::feed_ended()
{
    // The feed can end while older posts exist; the repository holds them all. An account whose
    // feed gave as many posts as its profile counts is whole already.
    if (m_posts_count >= 0 && m_own_count >= m_posts_count)
        return {Step::End, 0, QString()};
    m_cursor.clear();
    m_cursors.clear();
    m_empty_answers = 0;
    if (m_pds.isEmpty())
        return find_pds(DidFor::Repository, nullptr);
    m_phase = Phase::Records;
    return {};
}

LiveSource::Step BlueskySource::take_did_document(const LiveAnswer& answer, QList<LiveItem>* items)
{
    const QString where = host_of(next_call());
    const QString asked_for =
        m_did_for == DidFor::Repository ? QStringLiteral("the older posts") : QStringLiteral("the files");
    if (answer.status != 200)
        return pds_failed(
            upstream_failed(QStringLiteral("The DID directory %1, asked for %2 of %3,").arg(where, asked_for, m_name),
                            answer.status, answer.body),
            items);
    const QString pds = trimmed_base(pds_of(answer.body));
    const QUrl url(pds, QUrl::StrictMode);
    if (pds.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return pds_failed(QStringLiteral("The DID document of %1 names no server that holds its posts; %2 "
                                         "cannot be read there.")
                              .arg(m_name, asked_for),
                          items);
    const bool directory_given = !m_settings.plc_base.isEmpty() && m_lookup.startsWith(QLatin1String("did:plc:"));
    if (!directory_given) {
        const Read<QUrl> followed = address_to_follow(url);
        if (!followed.ok())
            return pds_failed(QStringLiteral("The DID document of %1 sends %2 to %3, which is not followed: %4.")
                                  .arg(m_name, asked_for, host_of(url), followed.error()),
                              items);
    }
    if (m_lookup != m_did) {
        m_author_pds.insert(m_lookup, pds);
        bluesky_place_originals(&m_held, m_lookup, pds);
        return place_held(items);
    }
    m_pds = pds;
    m_pds_discovered = !directory_given;
    bluesky_place_originals(&m_held, m_did, m_pds);
    if (m_did_for == DidFor::Originals)
        return place_held(items);
    *items += std::exchange(m_held, {});
    // The whole repository, from its newest record key: an imported or backdated post has an old date
    // under a new key, so no key of the feed's tells where the posts not served yet begin.
    m_cursor.clear();
    m_phase = Phase::Records;
    return {};
}

LiveSource::Step BlueskySource::take_records(const LiveAnswer& answer, QList<LiveItem>* items)
{
    if (answer.status != 200)
        return {Step::Failed, 502,
                upstream_failed(QStringLiteral("The Bluesky server %1 of %2").arg(host_of(QUrl(m_pds)), m_name),
                                answer.status, answer.body)};
    const Read<BlueskyRecords> read = read_bluesky_records(answer.body, m_pds);
    if (!read.ok())
        return {Step::Failed, 502,
                QStringLiteral("The Bluesky server %1 sent posts of %2 that cannot be read (%3).")
                    .arg(host_of(QUrl(m_pds)), m_name, read.error())};
    const QString& cursor = read.value().cursor;
    const int records = read.value().records;
    // Records served already (most of them, when the feed gave most) are not handed on at all, so
    // that a long run of them is not taken for a server going round in circles. A run longer than
    // all that was served is one, though.
    qsizetype fresh = 0;
    for (const LiveItem& item : read.value().items) {
        if (m_served.contains(item.guid) || (!item.author.isEmpty() && m_reposted.contains(item.link)))
            continue;
        m_served.insert(item.guid);
        if (item.guid.contains(QLatin1String("/app.bsky.feed.post/")))
            ++m_own_count;
        items->append(item);
        ++fresh;
    }
    m_served_again = fresh > 0 ? 0 : m_served_again + records;
    if (m_served_again > m_served.size() + 5 * posts_per_call())
        return {Step::Failed, 502,
                QStringLiteral("The Bluesky server %1 of %2 lists the same records again and again: it goes round "
                               "in circles, so the older posts cannot be read now; try again later.")
                    .arg(host_of(QUrl(m_pds)), m_name)};
    m_empty_answers = records == 0 ? m_empty_answers + 1 : 0;
    if (records > 0 && !cursor.isEmpty() && !m_cursors.contains(cursor) && m_empty_answers < empty_answers_limit) {
        m_cursors.insert(cursor);
        m_cursor = cursor;
        return {};
    }
    // The posts are listed; with reposts, the account's repost records follow.
    if (m_settings.reposts && m_collection == QLatin1String("app.bsky.feed.post")) {
        m_collection = QStringLiteral("app.bsky.feed.repost");
        m_cursor.clear();
        m_cursors.clear();
        m_empty_answers = 0;
        return {};
    }
    return {Step::End, 0, QString()};
}

RssChannel BlueskySource::channel() const
{
    // The account's posts may be in any language, each item says its own.
    return {QStringLiteral("Bluesky / ") + m_name, QStringLiteral("https://bsky.app/profile/") + m_name,
            QStringLiteral("Public posts of %1.").arg(m_name), QString()};
}

QByteArray BlueskySource::cursor() const
{
    // Only the feed's cursor: the repository's read depends on what the feed held, which another
    // walk does not know.
    if (m_phase != Phase::Feed || m_feed_done || m_cursor.isEmpty() || !m_held.isEmpty())
        return QByteArray();
    return m_cursor.toUtf8();
}

// The feed's cursors are opaque, but one of an hour ago still reads on (they look like times).
bool BlueskySource::resume_from(const QByteArray& cursor)
{
    if (m_phase != Phase::Feed || cursor.isEmpty() || !m_held.isEmpty())
        return false;
    m_cursor = QString::fromUtf8(cursor);
    m_feed_done = false;
    m_empty_answers = 0;
    return true;
}
