/*
 * Asks a Mastodon server again about posts already known by their guid. Control moves through
 * stages kept by the base class: the account is resolved through a MastodonSource, then the pinned
 * posts are read, then statuses are asked for by id. next_call() builds the address for the
 * present stage and take() reads that call's answer, so the two must alternate. A server without
 * the batch call switches the object to one post a call for the rest of its life.
 */
#include "timeline-service/mastodon/mastodon_recheck.h"

#include "timeline-service/feed/post_id.h"
#include "timeline-service/mastodon/mastodon_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

// The same choice a walk makes, url before uri, so a guid made here equals the one the walk gave
// the post.
QString status_guid(const QJsonObject& status)
{
    const QString url = status.value(QLatin1String("url")).toString();
    return url.isEmpty() ? status.value(QLatin1String("uri")).toString() : url;
}

// Takes ASCII digits only, at most 30 and at least one, so what passes can go into a path or query
// without escaping.
bool all_digits(const QString& text)
{
    if (text.isEmpty() || text.size() > 30)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

// Starts with 20 ids a call. m_settings is a reference, so the settings must outlive this object.
MastodonRecheck::MastodonRecheck(const QString& name, const LiveSettings& settings)
    : BatchRecheck(20), m_settings(settings), m_lookup(name, settings)
{}

// A post's address ends in its id: https://host/@user/<id>, or https://host/users/user/statuses/<id>.
// A boost's own address ends in "/activity": it is not a post of the account's to ask about.
QString MastodonRecheck::key_of(const QString& guid) const
{
    const QUrl url(guid);
    if (!url.isValid() || url.hasFragment() || url.hasQuery())
        return QString();
    const QString id = url.path().section(QLatin1Char('/'), -1);
    return all_digits(id) ? id : QString();
}

QUrl MastodonRecheck::next_call() const
{
    if (stage() == Stage::Account)
        return m_lookup.next_call();
    const QString api = m_lookup.api_base();
    if (stage() == Stage::Pins) {
        QUrl url(api + QStringLiteral("/api/v1/accounts/%1/statuses").arg(m_lookup.account_id()));
        url.setQuery(QStringLiteral("pinned=true"));
        return url;
    }
    const QStringList ids = batch();
    // The batch size is 1 by now, so the first id is the whole batch.
    if (m_one_by_one)
        return QUrl(api + QStringLiteral("/api/v1/statuses/") + ids.value(0));
    QUrl url(api + QStringLiteral("/api/v1/statuses"));
    QUrlQuery query;
    for (const QString& id : ids)
        query.addQueryItem(QStringLiteral("id[]"), id);
    url.setQuery(query);
    return url;
}

// The later stages call the host the lookup settled on, so its answer holds for them too.
bool MastodonRecheck::next_call_discovered() const
{
    return m_lookup.next_call_discovered();
}

LiveSource::Step MastodonRecheck::take(const LiveAnswer& answer)
{
    if (stage() == Stage::Account) {
        QList<LiveItem> none;
        const LiveSource::Step step = m_lookup.take(answer, &none);
        if (step.kind == LiveSource::Step::Failed)
            return step;
        // Reached after the WebFinger answer as well, when the account id is still unknown;
        // account_known() tells the two cases apart.
        account_ready();
        return {};
    }
    // Stands before the stages part, so a refusal ends either one as 403 and not as the general
    // 502.
    if (answer.status == 401 || answer.status == 403)
        return {LiveSource::Step::Failed, 403,
                QStringLiteral("The Mastodon server %1 refuses anonymous reading, so the posts of %2 cannot be "
                               "checked again.")
                    .arg(server(), account())};
    return stage() == Stage::Pins ? take_pins(answer) : take_statuses(answer);
}

LiveSource::Step MastodonRecheck::take_pins(const LiveAnswer& answer)
{
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
    // An unreadable answer must fail, since an empty list would say that nothing is pinned.
    if (answer.status != 200 || !doc.isArray())
        return {LiveSource::Step::Failed, 502,
                answer.status != 200
                    ? upstream_failed(QStringLiteral("The Mastodon server ") + server(), answer.status, answer.body)
                    : QStringLiteral("The Mastodon server %1 sent pinned posts that cannot be read.").arg(server())};
    QStringList pinned;
    for (const QJsonValue& value : doc.array()) {
        const QString guid = status_guid(value.toObject());
        if (!guid.isEmpty())
            pinned << guid;
    }
    // Qualified because this class's own take_pins hides the base's.
    BatchRecheck::take_pins(pinned);
    return {};
}

// An unedited post has an empty version. An edited one is dated by its edit but keeps its plain
// guid, without the walk's "#edit-" ending.
FoundPost MastodonRecheck::found_post(const QJsonObject& status) const
{
    FoundPost found;
    found.edited_at = status.value(QLatin1String("edited_at")).toString();
    found.version = found.edited_at;
    QJsonObject as_now = status;
    // The version as it is now is dated when it was made, as a walk dates an edit.
    if (!found.edited_at.isEmpty())
        as_now.insert(QLatin1String("created_at"), found.edited_at);
    found.item = mastodon_item(as_now, status_guid(status), mastodon_server_of(status));
    // mastodon_item names an author only for a boost, so a parent's is filled in here.
    if (parents_stage())
        found.item.author = mastodon_author(status.value(QLatin1String("account")).toObject());
    const QString parent = id_text(status.value(QLatin1String("in_reply_to_id")));
    const QString parent_account = id_text(status.value(QLatin1String("in_reply_to_account_id")));
    // A reply to the account's own post, as in a thread, gets no parent key.
    if (!parent.isEmpty() && parent_account != m_lookup.account_id())
        found.parent_key = parent;
    return found;
}

LiveSource::Step MastodonRecheck::take_statuses(const LiveAnswer& answer)
{
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
    QHash<QString, FoundPost> found;
    if (m_one_by_one) {
        // One post asked alone: 404 and 410 are the server saying it has no such post.
        if (answer.status == 404 || answer.status == 410) {
            // The empty map is how the base learns that the post asked for was not found.
            take_batch(found);
            return {};
        }
        if (answer.status != 200 || !doc.isObject())
            return {LiveSource::Step::Failed, 502,
                    upstream_failed(QStringLiteral("The Mastodon server ") + server(), answer.status, answer.body)};
        const QJsonObject status = doc.object();
        found.insert(id_text(status.value(QLatin1String("id"))), found_post(status));
        take_batch(found);
        return {};
    }
    // A server before 4.3 has no batch call: its router answers 404 (or 405) with no list.
    if (!m_batch_call_worked && (answer.status == 404 || answer.status == 405) && !doc.isArray()) {
        // The batch is not taken, so its posts are asked for again singly. Once a batch call has
        // worked, a 404 is a failure instead of a reason to switch.
        m_one_by_one = true;
        set_batch_size(1);
        return {};
    }
    if (answer.status != 200 || !doc.isArray())
        return {LiveSource::Step::Failed, 502,
                answer.status != 200
                    ? upstream_failed(QStringLiteral("The Mastodon server ") + server(), answer.status, answer.body)
                    : QStringLiteral("The Mastodon server %1 sent posts that cannot be read.").arg(server())};
    m_batch_call_worked = true;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject status = value.toObject();
        const QString id = id_text(status.value(QLatin1String("id")));
        if (!id.isEmpty())
            found.insert(id, found_post(status));
    }
    // Ids the server left out of its list are simply absent from the map, which is why a failed
    // answer must return before this.
    take_batch(found);
    return {};
}
