#include "timeline-service/mastodon/mastodon_source.h"

#include "timeline-service/feed/post_id.h"
#include "timeline-service/live/address_policy.h"
#include "timeline-service/live/live_bounds.h"
#include "timeline-service/live/live_text.h"
#include "timeline-service/mastodon/mastodon_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

LiveItem mastodon_item(const QJsonObject& status, const QString& guid, const QString& server)
{
    const QJsonObject reblog = status.value(QLatin1String("reblog")).toObject();
    const QJsonObject& shown = reblog.isEmpty() ? status : reblog;
    LiveItem item{guid, iso_utc(status.value(QLatin1String("created_at")).toString()), QString(), guid, {}};
    // A boost keeps its own date and identifier, and says whose words it carries.
    if (!reblog.isEmpty())
        item.author = mastodon_author(reblog.value(QLatin1String("account")).toObject());
    item.text =
        post_text({lead_lines(item.author, QString(), QString()), mastodon_status_text(shown, &item.media, server)});
    item.reply_to = mastodon_parent_address(shown, server);
    item.reply_to_link = item.reply_to;
    const QString language = shown.value(QLatin1String("language")).toString().left(64);
    if (!language.isEmpty())
        item.languages = QStringList{language};
    return item;
}

Read<MastodonStatuses> read_mastodon_statuses(const QByteArray& body, bool reposts, bool edited_apart)
{
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isArray())
        return ReadError{parse_error.error != QJsonParseError::NoError ? parse_error.errorString()
                                                                       : QStringLiteral("not a list of posts")};
    MastodonStatuses read;
    const QJsonArray statuses = doc.array();
    for (const QJsonValue& value : statuses) {
        const QJsonObject status = value.toObject();
        const QString id = id_text(status.value(QLatin1String("id")));
        QString guid = status.value(QLatin1String("url")).toString();
        if (guid.isEmpty())
            guid = status.value(QLatin1String("uri")).toString();
        if (id.isEmpty() || guid.isEmpty())
            return ReadError{QStringLiteral("a post without \"id\" or \"uri\"")};
        read.last_id = id;
        const QJsonObject reblog = status.value(QLatin1String("reblog")).toObject();
        if (!reblog.isEmpty() && !reposts)
            continue;
        if (edited_apart && reblog.isEmpty() && !status.value(QLatin1String("edited_at")).toString().isEmpty()) {
            read.edited.append({status});
            continue;
        }
        // The server that answered: a boost's own uri is on it, whatever server the boosted post is from.
        const LiveItem item = mastodon_item(status, guid, mastodon_server_of(status));
        if (read.edited.isEmpty())
            read.items.append(item);
        else
            read.edited.last().after.append(item);
    }
    return read;
}

QList<LiveItem> mastodon_versions(const QJsonObject& status, const QByteArray& history)
{
    QString guid = status.value(QLatin1String("url")).toString();
    if (guid.isEmpty())
        guid = status.value(QLatin1String("uri")).toString();
    const QString server = mastodon_server_of(status);
    const QJsonArray versions = QJsonDocument::fromJson(history).array();
    QList<LiveItem> items;
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const QJsonObject version = versions.at(i).toObject();
        const QString made = version.value(QLatin1String("created_at")).toString();
        if (i > 0 && made.isEmpty())
            continue;
        // Each version as the status it was: its own words, warning, files and poll; the card and the
        // quote are the status's as it is now, so only its latest version keeps them.
        QJsonObject as_it_was = status;
        as_it_was.insert(QLatin1String("content"), version.value(QLatin1String("content")));
        as_it_was.insert(QLatin1String("spoiler_text"), version.value(QLatin1String("spoiler_text")));
        as_it_was.insert(QLatin1String("sensitive"), version.value(QLatin1String("sensitive")));
        as_it_was.insert(QLatin1String("media_attachments"), version.value(QLatin1String("media_attachments")));
        as_it_was.insert(QLatin1String("poll"), version.value(QLatin1String("poll")));
        if (i + 1 < versions.size()) {
            as_it_was.remove(QLatin1String("card"));
            as_it_was.remove(QLatin1String("quote"));
        }
        if (i > 0)
            as_it_was.insert(QLatin1String("created_at"), made);
        LiveItem item = mastodon_item(as_it_was, i == 0 ? guid : guid + QStringLiteral("#edit-") + made, server);
        item.link = guid;
        items.prepend(item);
    }
    if (items.isEmpty()) // no history that reads: the status as it is now
        items << mastodon_item(status, guid, server);
    return items;
}

QString mastodon_next_max_id(const QByteArray& link_header)
{
    // <https://host/api/v1/accounts/1/statuses?limit=40&max_id=X>; rel="next", <...>; rel="prev"
    static const QRegularExpression link(QStringLiteral("<([^>]*)>\\s*;([^,<]*)"));
    auto it = link.globalMatch(QString::fromLatin1(link_header));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        static const QRegularExpression next_rel(QStringLiteral("rel\\s*=\\s*\"?next\"?"));
        if (m.captured(2).contains(next_rel))
            return QUrlQuery(QUrl(m.captured(1)).query()).queryItemValue(QStringLiteral("max_id"), QUrl::FullyDecoded);
    }
    return QString();
}

namespace {

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

MastodonSource::MastodonSource(const QString& name, const LiveSettings& settings) : m_settings(settings)
{
    m_user = name.section(QLatin1Char('@'), 0, 0);
    m_host = name.section(QLatin1Char('@'), 1);
    m_base =
        trimmed_base(settings.mastodon_base.isEmpty() ? QStringLiteral("https://") + m_host : settings.mastodon_base);
    m_api = m_base;
}

QUrl MastodonSource::next_call() const
{
    QUrlQuery query;
    QUrl url;
    switch (m_phase) {
    case Phase::WebFinger:
        url = QUrl(m_base + QStringLiteral("/.well-known/webfinger"));
        query.addQueryItem(QStringLiteral("resource"), QStringLiteral("acct:") + encoded(account()));
        break;
    case Phase::Lookup:
        url = QUrl(m_api + QStringLiteral("/api/v1/accounts/lookup"));
        query.addQueryItem(QStringLiteral("acct"), encoded(m_user));
        break;
    case Phase::Statuses:
        if (!m_edited.isEmpty()) {
            url = QUrl(m_api + QStringLiteral("/api/v1/statuses/%1/history")
                                   .arg(encoded(id_text(m_edited.first().status.value(QLatin1String("id"))))));
            break;
        }
        url = QUrl(m_api + QStringLiteral("/api/v1/accounts/%1/statuses").arg(encoded(m_id)));
        query.addQueryItem(QStringLiteral("limit"), QStringLiteral("40"));
        if (!m_max_id.isEmpty())
            query.addQueryItem(QStringLiteral("max_id"), encoded(m_max_id));
        if (!m_settings.reposts)
            query.addQueryItem(QStringLiteral("exclude_reblogs"), QStringLiteral("true"));
        break;
    }
    url.setQuery(query);
    return url;
}

LiveSource::Step MastodonSource::take_webfinger(const LiveAnswer& answer)
{
    // A domain without WebFinger, or one that does not know the name, is asked as the server
    // itself: its lookup says best whether the account is there.
    m_phase = Phase::Lookup;
    if (answer.status != 200)
        return {};
    QString self;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(answer.body).object().value(QLatin1String("links")).toArray()) {
        const QJsonObject link = value.toObject();
        const QString type = link.value(QLatin1String("type")).toString();
        if (link.value(QLatin1String("rel")).toString() == QLatin1String("self") &&
            (type == QLatin1String("application/activity+json") ||
             type.startsWith(QLatin1String("application/ld+json")))) {
            self = link.value(QLatin1String("href")).toString();
            break;
        }
    }
    const QUrl url(self, QUrl::StrictMode);
    if (self.isEmpty() || !url.isValid() || url.host().isEmpty())
        return {};
    if (m_settings.mastodon_base.isEmpty()) {
        const Read<QUrl> followed = address_to_follow(url);
        if (!followed.ok())
            return {Step::Failed, 502,
                    QStringLiteral("WebFinger on %1 sends %2 to %3, which is not followed: %4.")
                        .arg(m_host, account(), host_of(url), followed.error())};
    }
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return {};
    m_api = url.scheme() + QStringLiteral("://") +
            (url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host());
    if (url.port() > 0)
        m_api += QLatin1Char(':') + QString::number(url.port());
    m_api_discovered = m_settings.mastodon_base.isEmpty();
    return {};
}

LiveSource::Step MastodonSource::take_lookup(const LiveAnswer& answer)
{
    const QString server = host_of(QUrl(m_api));
    if (answer.status == 404)
        return {Step::Failed, 404,
                QStringLiteral("The Mastodon server %1 has no account named %2.").arg(server, m_user)};
    if (answer.status == 410)
        return {Step::Failed, 404,
                QStringLiteral("The Mastodon account %1 is suspended; its posts cannot be read.").arg(account())};
    if (answer.status != 200)
        return {Step::Failed, 502,
                upstream_failed(QStringLiteral("The Mastodon server ") + server, answer.status, answer.body)};
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(answer.body, &error).object();
    const QString id = id_text(object.value(QLatin1String("id")));
    if (id.isEmpty())
        return {
            Step::Failed, 502,
            QStringLiteral("The Mastodon server %1 sent an account that cannot be read (%2).")
                .arg(server, error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("no id"))};
    if (object.value(QLatin1String("suspended")).toBool())
        return {Step::Failed, 404,
                QStringLiteral("The Mastodon account %1 is suspended; its posts cannot be read.").arg(account())};
    m_id = id;
    m_url = object.value(QLatin1String("url")).toString();
    m_statuses_count = posts_count(object.value(QLatin1String("statuses_count")));
    m_phase = Phase::Statuses;
    return {};
}

LiveSource::Step MastodonSource::take(const LiveAnswer& answer, QList<LiveItem>* items)
{
    if (m_phase == Phase::WebFinger)
        return take_webfinger(answer);
    if (m_phase == Phase::Statuses && !m_edited.isEmpty())
        return take_history(answer, items);
    const QString server = host_of(QUrl(m_api));
    if (answer.status == 401 || answer.status == 403)
        return {Step::Failed, 403,
                QStringLiteral("The Mastodon server %1 refuses anonymous reading: it does not let visitors who are "
                               "not logged in read its accounts, so %2 cannot be archived.")
                    .arg(server, account())};
    if (m_phase == Phase::Lookup)
        return take_lookup(answer);
    if (answer.status == 404 || answer.status == 410)
        return {
            Step::Failed, 404,
            QStringLiteral("The Mastodon account %1 is gone or suspended; its posts cannot be read.").arg(account())};
    if (answer.status != 200)
        return {Step::Failed, 502,
                upstream_failed(QStringLiteral("The Mastodon server ") + server, answer.status, answer.body)};

    const Read<MastodonStatuses> read = read_mastodon_statuses(answer.body, m_settings.reposts, true);
    if (!read.ok())
        return {
            Step::Failed, 502,
            QStringLiteral("The Mastodon server %1 sent posts that cannot be read (%2).").arg(server, read.error())};
    *items += read.value().items;
    m_edited += read.value().edited;
    const QString& last_id = read.value().last_id;
    if (last_id.isEmpty())
        return {Step::End, 0, QString()};
    m_statuses_ended = false;
    // `next` comes only with a full page; without any Link header, go on from the last post.
    const QByteArray link = answer.header("Link");
    m_max_id = link.isEmpty() ? last_id : mastodon_next_max_id(link);
    // A `next` anywhere but at the oldest post of this answer would skip posts for good (below it)
    // or ask for this page again or an earlier one (above it), round in circles; the walk goes on
    // from the oldest post it got instead.
    if (!m_max_id.isEmpty())
        m_max_id = last_id;
    m_statuses_ended = m_max_id.isEmpty();
    return {m_statuses_ended && m_edited.isEmpty() ? Step::End : Step::More, 0, QString()};
}

LiveSource::Step MastodonSource::take_history(const LiveAnswer& answer, QList<LiveItem>* items)
{
    const MastodonEdited edited = m_edited.takeFirst();
    // A history that cannot be had (the post deleted since, a server error) loses no post: it is
    // served as it is now, under its own address.
    const bool read = answer.status == 200 && QJsonDocument::fromJson(answer.body).isArray();
    *items += mastodon_versions(edited.status, read ? answer.body : QByteArray());
    *items += edited.after;
    return {m_statuses_ended && m_edited.isEmpty() ? Step::End : Step::More, 0, QString()};
}

// A server allows an anonymous visitor 300 API calls per 5 minutes, and 300 per 15 minutes of those
// that page (max_id): the paging pace is three times the other calls' (WebFinger, the lookup, the
// newest posts, an edit's history). So a walk started again reaches its cached posts in a few
// seconds, not three paging paces.
int MastodonSource::next_call_pace_ms() const
{
    const bool paging = m_phase == Phase::Statuses && m_edited.isEmpty() && !m_max_id.isEmpty();
    const int pace = std::max(0, pace_ms());
    return paging ? pace : (pace + 2) / 3;
}

RssChannel MastodonSource::channel() const
{
    // The account's posts may be in any language, each item says its own.
    return {QStringLiteral("Mastodon / ") + account(),
            m_url.isEmpty() ? QStringLiteral("https://%1/@%2").arg(m_host, m_user) : m_url,
            QStringLiteral("Public posts of %1.").arg(account()), QString()};
}

QByteArray MastodonSource::cursor() const
{
    return m_phase == Phase::Statuses ? m_max_id.toUtf8() : QByteArray();
}

// max_id is compared as "older than": a deleted post's id still works, and it never expires.
bool MastodonSource::resume_from(const QByteArray& cursor)
{
    if (m_phase != Phase::Statuses || cursor.isEmpty())
        return false;
    m_max_id = QString::fromUtf8(cursor);
    return true;
}
