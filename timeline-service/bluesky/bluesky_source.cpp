#include "timeline-service/bluesky/bluesky_source.h"

#include "timeline-service/bluesky/bluesky_text.h"
#include "timeline-service/live/live_bounds.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

QDateTime earlier_time(const QDateTime& a, const QDateTime& b)
{
    if (!a.isValid())
        return b;
    if (!b.isValid())
        return a;
    return std::min(a, b);
}

} // namespace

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
        // Bluesky orders by the earlier of the two: a client may set createdAt in the future.
        QDateTime time = earlier_time(iso_utc(record.value(QLatin1String("createdAt")).toString()),
                                      iso_utc(post.value(QLatin1String("indexedAt")).toString()));
        QString guid = uri;
        if (reason.endsWith(QLatin1String("#reasonRepost"))) {
            // A repost is its own item: when it was reposted, under an identifier of its own, so
            // that a post reposted twice, or also in the archive as itself, is kept each time.
            const QJsonObject why = entry.value(QLatin1String("reason")).toObject();
            const QDateTime reposted = iso_utc(why.value(QLatin1String("indexedAt")).toString());
            if (reposted.isValid())
                time = reposted;
            guid = why.value(QLatin1String("uri")).toString();
            if (!guid.startsWith(QLatin1String("at://")))
                guid = uri + QStringLiteral("#repost/") +
                       why.value(QLatin1String("by")).toObject().value(QLatin1String("did")).toString() +
                       QLatin1Char('/') + why.value(QLatin1String("indexedAt")).toString();
        }
        const QString rkey = uri.section(QLatin1Char('/'), -1);
        const QString link = QStringLiteral("https://bsky.app/profile/%1/post/%2")
                                 .arg(author.value(QLatin1String("did")).toString(), rkey);
        LiveItem item{guid, time, QString(), link, {}};
        item.text = bluesky_post_text(post, &item.media);
        page->items.append(item);
    }
    return true;
}

namespace {

constexpr int empty_answers_limit = 50; // cursors that keep giving nothing end the walk

QString trimmed_base(QString base)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString post_link(const QString& uri)
{
    // at://<did>/app.bsky.feed.post/<rkey>
    return QStringLiteral("https://bsky.app/profile/%1/post/%2")
        .arg(uri.section(QLatin1Char('/'), 2, 2), uri.section(QLatin1Char('/'), -1));
}

} // namespace

bool read_bluesky_records(const QByteArray& body, QList<LiveItem>* items, QString* cursor, int* records, QString* error)
{
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    const QJsonValue list = doc.object().value(QLatin1String("records"));
    if (parse_error.error != QJsonParseError::NoError || !list.isArray()) {
        *error = parse_error.error != QJsonParseError::NoError ? parse_error.errorString()
                                                               : QStringLiteral("no \"records\" list");
        return false;
    }
    *cursor = doc.object().value(QLatin1String("cursor")).toString();
    const QJsonArray array = list.toArray();
    *records = int(array.size());
    for (const QJsonValue& value : array) {
        const QJsonObject entry = value.toObject();
        const QString uri = entry.value(QLatin1String("uri")).toString();
        if (!uri.startsWith(QLatin1String("at://"))) {
            *error = QStringLiteral("a record without an at:// \"uri\"");
            return false;
        }
        const QJsonObject record = entry.value(QLatin1String("value")).toObject();
        // The repository keeps no indexedAt: the record's own time is all there is.
        const QDateTime time = iso_utc(record.value(QLatin1String("createdAt")).toString());
        LiveItem item{uri, time, QString(), post_link(uri), {}};
        item.text = bluesky_record_text(record, uri.section(QLatin1Char('/'), 2, 2), &item.media);
        items->append(item);
    }
    return true;
}

QString pds_of(const QByteArray& did_document)
{
    const QJsonArray services =
        QJsonDocument::fromJson(did_document).object().value(QLatin1String("service")).toArray();
    for (const QJsonValue& value : services) {
        const QJsonObject service = value.toObject();
        if (service.value(QLatin1String("id")).toString().endsWith(QLatin1String("#atproto_pds")) &&
            service.value(QLatin1String("type")).toString() == QLatin1String("AtprotoPersonalDataServer"))
            return service.value(QLatin1String("serviceEndpoint")).toString();
    }
    return QString();
}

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
        if (!m_cursor.isEmpty())
            add(QStringLiteral("cursor"), m_cursor);
        break;
    case Phase::DidDocument:
        if (m_did.startsWith(QLatin1String("did:web:"))) {
            url = QUrl(QStringLiteral("https://") + QUrl::fromPercentEncoding(m_did.mid(8).toUtf8()) +
                       QStringLiteral("/.well-known/did.json"));
        } else {
            const QString plc = trimmed_base(m_settings.plc_base.isEmpty() ? QStringLiteral("https://plc.directory")
                                                                           : m_settings.plc_base);
            url = QUrl(plc + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(m_did, ":")));
        }
        break;
    case Phase::Records:
        url = QUrl(m_pds + QStringLiteral("/xrpc/com.atproto.repo.listRecords"));
        add(QStringLiteral("repo"), m_did);
        add(QStringLiteral("collection"), QStringLiteral("app.bsky.feed.post"));
        add(QStringLiteral("limit"), QStringLiteral("100"));
        if (!m_cursor.isEmpty())
            add(QStringLiteral("cursor"), m_cursor);
        break;
    }
    url.setQuery(query);
    return url;
}

LiveSource::Step BlueskySource::take(const LiveAnswer& answer, QList<LiveItem>* items)
{
    switch (m_phase) {
    case Phase::Profile:
        return take_profile(answer);
    case Phase::Feed:
        return take_feed(answer, items);
    case Phase::DidDocument:
        return take_did_document(answer);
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
    m_posts_count = posts_count(profile.value(QLatin1String("postsCount")));
    m_phase = Phase::Feed;
    return {};
}

void BlueskySource::note_own(const QList<LiveItem>& items)
{
    const QString own = QStringLiteral("at://%1/app.bsky.feed.post/").arg(m_did);
    for (const LiveItem& item : items) {
        if (item.guid.startsWith(own) && !item.guid.contains(QLatin1Char('#'))) {
            m_own.insert(item.guid);
            m_oldest_key = item.guid.mid(own.size());
        }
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

    BlueskyFeedPage page;
    QString error;
    if (!read_bluesky_feed(answer.body, m_did, m_settings.reposts, &page, &error))
        return {Step::Failed, 502, QStringLiteral("Bluesky sent posts that cannot be read (%1).").arg(error)};
    if (page.refused)
        return {Step::Failed, 403,
                QStringLiteral("%1 has asked Bluesky not to show their posts to people who are not logged in, "
                               "so they are not archived.")
                    .arg(m_name)};
    note_own(page.items);
    *items += page.items;
    m_empty_answers = page.entries == 0 ? m_empty_answers + 1 : 0;
    // The end is a missing cursor; a cursor met before, or one that keeps giving nothing, ends it too.
    if (page.cursor.isEmpty() || m_cursors.contains(page.cursor) || m_empty_answers >= empty_answers_limit)
        return feed_ended();
    m_cursors.insert(page.cursor);
    m_cursor = page.cursor;
    return {};
}

LiveSource::Step BlueskySource::feed_ended()
{
    // The feed can end while older posts exist; the repository holds them all. An account whose
    // feed gave as many posts as its profile counts is whole already.
    if (m_posts_count >= 0 && m_own.size() >= m_posts_count)
        return {Step::End, 0, QString()};
    m_phase = Phase::DidDocument;
    m_cursor.clear();
    m_cursors.clear();
    m_empty_answers = 0;
    // A did:web: names its own host, which the AppView told us: it is followed as any other.
    if (m_did.startsWith(QLatin1String("did:web:"))) {
        const QString refusal = address_refusal(next_call());
        if (!refusal.isEmpty())
            return {Step::Failed, 502,
                    QStringLiteral("The DID document of %1 would be read at %2, which is not followed: %3.")
                        .arg(m_name, host_of(next_call()), refusal)};
    }
    return {};
}

LiveSource::Step BlueskySource::take_did_document(const LiveAnswer& answer)
{
    const QString where = host_of(next_call());
    if (answer.status != 200)
        return {
            Step::Failed, 502,
            upstream_failed(QStringLiteral("The DID directory %1, asked for the older posts of %2,").arg(where, m_name),
                            answer.status, answer.body)};
    const QString pds = trimmed_base(pds_of(answer.body));
    const QUrl url(pds, QUrl::StrictMode);
    if (pds.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return {Step::Failed, 502,
                QStringLiteral("The DID document of %1 names no server that holds its posts; its older posts "
                               "cannot be read.")
                    .arg(m_name)};
    const bool directory_given = !m_settings.plc_base.isEmpty() && m_did.startsWith(QLatin1String("did:plc:"));
    if (!directory_given) {
        const QString refusal = address_refusal(url);
        if (!refusal.isEmpty())
            return {Step::Failed, 502,
                    QStringLiteral("The DID document of %1 sends its older posts to %2, which is not followed: %3.")
                        .arg(m_name, host_of(url), refusal)};
    }
    m_pds = pds;
    // The repository goes on from the oldest post the feed gave.
    m_cursor = m_oldest_key;
    m_phase = Phase::Records;
    return {};
}

LiveSource::Step BlueskySource::take_records(const LiveAnswer& answer, QList<LiveItem>* items)
{
    if (answer.status != 200)
        return {Step::Failed, 502,
                upstream_failed(QStringLiteral("The Bluesky server %1 of %2").arg(host_of(QUrl(m_pds)), m_name),
                                answer.status, answer.body)};
    QString cursor;
    QString error;
    int records = 0;
    QList<LiveItem> read;
    if (!read_bluesky_records(answer.body, &read, &cursor, &records, &error))
        return {Step::Failed, 502,
                QStringLiteral("The Bluesky server %1 sent posts of %2 that cannot be read (%3).")
                    .arg(host_of(QUrl(m_pds)), m_name, error)};
    note_own(read);
    *items += read;
    m_empty_answers = records == 0 ? m_empty_answers + 1 : 0;
    if (records == 0 || cursor.isEmpty() || m_cursors.contains(cursor) || m_empty_answers >= empty_answers_limit)
        return {Step::End, 0, QString()};
    m_cursors.insert(cursor);
    m_cursor = cursor;
    return {};
}

RssChannel BlueskySource::channel() const
{
    return {QStringLiteral("Bluesky / ") + m_name, QStringLiteral("https://bsky.app/profile/") + m_name,
            QStringLiteral("Public posts of %1.").arg(m_name)};
}
