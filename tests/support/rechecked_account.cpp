/*
 * Builds the JSON of numbered posts in the shapes of Mastodon and Bluesky, and runs an account
 * made of them on a loopback double with the timeline service in front. Ids, addresses, times and
 * words are all computed from the post number k, so a later call can name or rebuild a post
 * without looking it up. start() has to succeed first: it fills one of two typed pointers, and the
 * calls that change posts choose their branch by whether the Mastodon one is set.
 */
#include "support/rechecked_account.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

// Post k is dated k hours after 08:00 UTC on 1 September 2026, so a higher k is a newer post: k =
// 3 gives 2026-09-01T11:00:00.000Z.
QString created(int k)
{
    return QDateTime(QDate(2026, 9, 1), QTime(8, 0), Qt::UTC).addSecs(k * 3600).toString(Qt::ISODateWithMs);
}

} // namespace

QJsonObject alice_status(int k)
{
    const QString id = QString::number(100000 + k);
    QJsonObject status{{"id", id},
                       {"created_at", created(k)},
                       {"edited_at", QJsonValue()},
                       {"url", QStringLiteral("https://%1/@alice/%2").arg(mastodon_host, id)},
                       {"uri", QStringLiteral("https://%1/users/alice/statuses/%2").arg(mastodon_host, id)},
                       {"content", QStringLiteral("<p>alice says %1</p>").arg(k)},
                       {"spoiler_text", ""},
                       {"visibility", "public"},
                       {"reblog", QJsonValue()},
                       {"in_reply_to_id", QJsonValue()},
                       {"in_reply_to_account_id", QJsonValue()},
                       {"media_attachments", QJsonArray()},
                       {"account", QJsonObject{{"id", "1"}, {"acct", "alice"}}}};
    // Holds for k = 1, 6, 11 and so on; post 6 answers status 900006 of account 77, which is what
    // bob_status(6) builds.
    if (k % 5 == 1) {
        status.insert("in_reply_to_id", QString::number(900000 + k));
        status.insert("in_reply_to_account_id", "77");
    }
    return status;
}

QJsonObject bob_status(int k)
{
    const QString id = QString::number(900000 + k);
    return QJsonObject{
        {"id", id},
        {"created_at", created(k)},
        {"url", QStringLiteral("https://other.example/@bob/%1").arg(id)},
        {"uri", QStringLiteral("https://other.example/users/bob/statuses/%1").arg(id)},
        {"content", QStringLiteral("<p>bob asks %1</p>").arg(k)},
        {"spoiler_text", ""},
        {"reblog", QJsonValue()},
        {"media_attachments", QJsonArray()},
        {"account", QJsonObject{{"id", "77"}, {"acct", "bob@other.example"}, {"url", "https://other.example/@bob"}}}};
}

// Padding to six digits makes the keys sort as text in the order of k: 7 gives 3lz000007, which
// comes before 3lz000010.
QString rkey(int k)
{
    return QStringLiteral("3lz%1").arg(k, 6, 10, QLatin1Char('0'));
}

QJsonObject bluesky_view(const QString& did, const QString& handle, int k, const QString& words)
{
    return QJsonObject{
        {"uri", QStringLiteral("at://%1/app.bsky.feed.post/%2").arg(did, rkey(k))},
        {"cid", "bafyrei" + rkey(k)},
        {"author", QJsonObject{{"did", did}, {"handle", handle}, {"labels", QJsonArray()}}},
        {"record", QJsonObject{{"$type", "app.bsky.feed.post"}, {"text", words}, {"createdAt", created(k)}}},
        {"indexedAt", created(k)}};
}

QJsonObject alice_entry(int k)
{
    QJsonObject view = bluesky_view(bluesky_did, bluesky_handle, k, QStringLiteral("alice says %1").arg(k));
    if (k % 5 == 1) {
        // toObject() returns a copy, so the changed record has to be inserted into the view again
        // below.
        QJsonObject record = view.value("record").toObject();
        const QJsonObject parent{{"uri", QStringLiteral("at://%1/app.bsky.feed.post/%2").arg(bob_did, rkey(k))},
                                 {"cid", "bafyreibob"}};
        record.insert("reply", QJsonObject{{"parent", parent}, {"root", parent}});
        view.insert("record", record);
    }
    return QJsonObject{{"post", view}};
}

bool RecheckedAccount::start(Service service, int count)
{
    if (service == mastodon) {
        auto upstream = std::make_unique<MastodonDouble>();
        MastodonDouble::Account account{"1", "alice", {}};
        // Counts down so that the newest post comes first in the list, as the Bluesky feed below
        // does.
        for (int k = count; k >= 1; --k)
            account.statuses.append(alice_status(k));
        upstream->add_account(account);
        // Steps through the same k as the k % 5 == 1 test in alice_status, so each reply finds its
        // parent here; with a count of 12 these are 1, 6 and 11.
        for (int k = 1; k <= count; k += 5)
            upstream->others.insert(QString::number(900000 + k), bob_status(k));
        // The typed pointer is taken before the move; it stays valid because moving a unique_ptr
        // leaves the object where it is.
        m_masto = upstream.get();
        m_upstream = std::move(upstream);
    } else {
        auto upstream = std::make_unique<BlueskyDouble>();
        QJsonArray feed;
        for (int k = count; k >= 1; --k)
            feed.append(alice_entry(k));
        upstream->add_account(bluesky_handle, bluesky_did, feed);
        for (int k = 1; k <= count; k += 5) {
            const QJsonObject bob = bluesky_view(bob_did, "bob.bsky.social", k, QStringLiteral("bob asks %1").arg(k));
            upstream->others.insert(bob.value("uri").toString(), bob);
        }
        m_bsky = upstream.get();
        m_upstream = std::move(upstream);
    }
    // The double is started before the settings are filled, as its base address goes into all
    // three of them.
    if (m_upstream->start() == 0)
        return false;
    LiveSettings live;
    live.mastodon_base = m_upstream->base_url();
    live.bluesky_base = m_upstream->base_url();
    live.plc_base = m_upstream->base_url();
    live.mastodon_pace_ms = live.bluesky_pace_ms = 0;
    m_service = std::make_unique<TimelineService>();
    m_service->set_live(live);
    return m_service->listen() != 0;
}

// Computed from k alone, so it also works for a post that has been removed at the source.
QString RecheckedAccount::guid(int k) const
{
    return is_mastodon() ? alice_status(k).value("url").toString()
                         : QStringLiteral("at://%1/app.bsky.feed.post/%2").arg(bluesky_did, rkey(k));
}

void RecheckedAccount::remove(int k)
{
    if (m_masto)
        m_masto->remove("alice", QString::number(100000 + k));
    else
        m_bsky->remove(bluesky_did, guid(k));
}

void RecheckedAccount::edit(int k, const QString& words)
{
    // The edit time here and the cid below do not depend on the words, so a second edit of the
    // same post carries the same time or cid as the first.
    if (m_masto)
        m_masto->edit("alice", QString::number(100000 + k), "<p>" + words + "</p>", "2026-12-01T10:00:00.000Z");
    else
        m_bsky->edit(bluesky_did, guid(k), words, "bafyreiedited" + QString::number(k));
}

void RecheckedAccount::put_back(int k)
{
    if (m_masto)
        m_masto->post("alice", alice_status(k));
    else
        m_bsky->post(bluesky_did, alice_entry(k));
}

void RecheckedAccount::pin(int k)
{
    if (m_masto)
        m_masto->pin(QString::number(100000 + k));
    else
        m_bsky->pin(bluesky_did, guid(k));
}

void RecheckedAccount::unpin(int k)
{
    // The Bluesky branch passes an empty address to pin() and does not use k, while the Mastodon
    // branch unpins by the post's id.
    if (m_masto)
        m_masto->unpin(QString::number(100000 + k));
    else
        m_bsky->pin(bluesky_did, QString());
}
