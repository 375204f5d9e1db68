/*
 * Builds numbered test posts, each as the JSON a double serves together with the guid, date and
 * text expected from it. The number k alone fixes the content, the time and the special cases, so
 * the same k gives the same post and a higher k a later one. mastodon_post() and bluesky_post()
 * choose the kind of text by remainders of k, while mastodon_own_status() and pinned() alter a
 * copy of such a post's JSON. The JSON and the expected values are written separately, so a change
 * to one needs the matching change to the other.
 */
#include "support/live_posts.h"

QString c_rfc822(const QDateTime& time)
{
    // The C locale keeps day and month names English on any machine. Converting to UTC first makes
    // the fixed +0000 true.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" +0000");
}

LivePost mastodon_post(int k)
{
    // Ids grow with k and gain digits on the way: k = 24 gives 9624 and k = 25 gives 10025, which
    // sorts before it as text but after it as a number.
    const QString id = QString::number(k * 401);
    // Ten minutes apart, plus k milliseconds that the stored date drops: k = 3 is 10:30:00.003,
    // stored as "Sun, 01 Nov 2026 10:30:00 +0000".
    const QDateTime time = QDateTime(QDate(2026, 11, 1), QTime(10, 0), Qt::UTC).addSecs(k * 600).addMSecs(k % 1000);
    const QString url = QStringLiteral("https://%1/@alice/%2").arg(mastodon_host, id);
    QJsonObject status{{"id", id},
                       {"created_at", time.toString(Qt::ISODateWithMs)},
                       {"url", url},
                       {"uri", QStringLiteral("https://%1/users/alice/statuses/%2").arg(mastodon_host, id)},
                       {"spoiler_text", ""},
                       {"visibility", "public"},
                       {"reblog", QJsonValue()},
                       {"in_reply_to_account_id", QJsonValue()},
                       {"media_attachments", QJsonArray()}};
    LivePost post;
    post.guid = url;
    post.date = c_rfc822(time);
    // The first match wins: 20 is a boost although 4 divides it, 12 has a link although 3 divides
    // it, and 8 has a link although 8 % 7 is 1.
    if (k % 10 == 0) {
        // The outer status of a boost has no url and no content; the reblog object carries those
        // of the boosted post.
        status.insert("url", QJsonValue());
        status.insert("uri", status.value("uri").toString() + "/activity");
        status.insert("content", "");
        status.insert("reblog", QJsonObject{{"id", "77" + id},
                                            {"created_at", time.toString(Qt::ISODateWithMs)},
                                            {"url", "https://other.example/@bob/77" + id},
                                            {"content", "<p>someone else's post</p>"},
                                            {"spoiler_text", ""},
                                            {"account", QJsonObject{{"id", "77"},
                                                                    {"acct", "bob@other.example"},
                                                                    {"url", "https://other.example/@bob"}}}});
        post.kept = false; // kept only with --reposts, then as bob's words
        post.text = QStringLiteral("🔁 @bob@other.example:\nsomeone else's post");
    } else if (k % 4 == 0) {
        // The spans' classes hide parts of the address, but the expected text has it whole. arg()
        // fills every %1 in one call.
        status.insert(
            "content",
            QStringLiteral("<p>see <a href=\"https://example.org/a/very/long/path/%1\" rel=\"nofollow noopener\" "
                           "target=\"_blank\"><span class=\"invisible\">https://</span><span "
                           "class=\"ellipsis\">example.org/a/very/</span><span "
                           "class=\"invisible\">long/path/%1</span></a> now</p>")
                .arg(k));
        post.text = QStringLiteral("see https://example.org/a/very/long/path/%1 now").arg(k);
    } else if (k % 3 == 0) {
        // Two paragraphs are expected as two lines with one newline between them.
        status.insert("content", QStringLiteral("<p>مرحبا بالعالم رقم %1</p><p>سطر ثان</p>").arg(k));
        post.text = QStringLiteral("مرحبا بالعالم رقم %1\nسطر ثان").arg(k);
    } else if (k % 7 == 1) {
        status.insert("in_reply_to_account_id", "77");
        // The escaped <fine> has to come out as text and not be taken for a tag, and both
        // spellings of br give a newline.
        status.insert("content", QStringLiteral("<p><span class=\"h-card\"><a href=\"https://other.example/@bob\" "
                                                "class=\"u-url mention\">@<span>bob</span></a></span> it&#39;s "
                                                "&amp; &lt;fine&gt; %1<br>two<br />lines</p>")
                                     .arg(k));
        post.text = QStringLiteral("@bob it's & <fine> %1\ntwo\nlines").arg(k);
    } else {
        status.insert("content", QStringLiteral("<p>post %1</p>").arg(k));
        post.text = QStringLiteral("post %1").arg(k);
    }
    // 5 falls in the plain branch, so the expected text is the warning line followed by "post 5".
    if (k == 5) {
        status.insert("spoiler_text", "CW: food");
        post.text = QStringLiteral("⚠ CW: food\n") + post.text;
    }
    // Without a url the expected guid is the uri, here the one ending in /statuses/4411.
    if (k == 11) {
        status.insert("url", QJsonValue());
        post.guid = status.value("uri").toString();
    }
    post.upstream = status;
    return post;
}

QJsonObject mastodon_own_status(int k)
{
    QJsonObject status = mastodon_post(k).upstream;
    status.insert("reblog", QJsonValue());
    // Boosts and post 11 come with a null url and take their uri instead: for k = 10 the one
    // ending in 4010/activity. A former boost keeps its empty content.
    if (status.value("url").isNull())
        status.insert("url", status.value("uri"));
    return status;
}

QJsonObject bluesky_link_facet(const QString& before, const QString& shown, const QString& uri)
{
    // Facets count UTF-8 bytes, not QString's UTF-16 units, so `before` must be all the text ahead
    // of the link. After "🎉 " a link starts at byte 5, where size() would say 3; "a.example/x"
    // then ends at 16.
    const qint64 start = before.toUtf8().size();
    return QJsonObject{{"index", QJsonObject{{"byteStart", start}, {"byteEnd", start + shown.toUtf8().size()}}},
                       {"features", QJsonArray{QJsonObject{{"$type", "app.bsky.richtext.facet#link"}, {"uri", uri}}}}};
}

LivePost bluesky_post(int k)
{
    const QDateTime time = QDateTime(QDate(2026, 10, 1), QTime(9, 30), Qt::UTC).addSecs(k * 900).addMSecs(k);
    // Padding to six digits keeps the keys in the order of k as text too: k = 7 gives 3kq000007.
    const QString rkey = QStringLiteral("3kq%1").arg(k, 6, 10, QLatin1Char('0'));
    LivePost post;
    post.date = c_rfc822(time);
    QString text;
    QJsonArray facets;
    if (k % 5 == 0) {
        const QString before = QStringLiteral("مرحبا 🌙 اقرأ ");
        const QString shown = QStringLiteral("example.org/long…");
        const QString after = QStringLiteral(" نهاية 👍🏽 %1").arg(k);
        const QString uri = QStringLiteral("https://example.org/long/path/%1?q=ع").arg(k);
        // The post shows a shortened address and only the facet holds the full one, so the
        // expected text has uri where this has shown.
        text = before + shown + after;
        facets << bluesky_link_facet(before, shown, uri);
        post.text = before + uri + after;
    } else if (k % 5 == 1) {
        const QString first = QStringLiteral("🎉 a.example/x");
        const QString second = QStringLiteral("b.example/y");
        const QString mention = QStringLiteral("@bob.bsky.social");
        text = first + " و " + second + " " + mention + QStringLiteral(" %1").arg(k);
        facets << bluesky_link_facet(QStringLiteral("🎉 "), QStringLiteral("a.example/x"), "https://a.example/x/full");
        // Offsets refer to the text as posted. Putting the first full address in lengthens the
        // text by 13 bytes, so a reader that replaces from the front has to allow for that before
        // this link.
        facets << bluesky_link_facet(first + " و ", second, "https://b.example/y/full");
        facets << QJsonObject{
            {"index", QJsonObject{{"byteStart", (first + " و " + second + " ").toUtf8().size()},
                                  {"byteEnd", (first + " و " + second + " " + mention).toUtf8().size()}}},
            {"features",
             QJsonArray{QJsonObject{{"$type", "app.bsky.richtext.facet#mention"}, {"did", "did:plc:bob"}}}}};
        post.text = QStringLiteral("🎉 https://a.example/x/full و https://b.example/y/full @bob.bsky.social %1").arg(k);
    } else {
        text = QStringLiteral("post %1 ✨ it's").arg(k);
        post.text = text;
    }
    // Even posts write the same instant two hours ahead with six decimals: k = 2 is
    // 2026-10-01T12:00:00.002123+02:00, expected as "Thu, 01 Oct 2026 10:00:00 +0000".
    const QString created = k % 2 ? time.toString(Qt::ISODateWithMs)
                                  : time.toOffsetFromUtc(7200).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
                                        QStringLiteral("123+02:00");
    QString did = bluesky_did;
    QString handle = bluesky_handle;
    // A repost's post, and so its guid, belongs to the other account; alice appears only in the
    // reason added below.
    if (k % 9 == 0) {
        did = QStringLiteral("did:plc:someoneelse");
        handle = QStringLiteral("bob.bsky.social");
        post.kept = false;
    }
    post.guid = QStringLiteral("at://%1/app.bsky.feed.post/%2").arg(did, rkey);
    QJsonObject entry{
        {"post", QJsonObject{{"uri", post.guid},
                             {"cid", "bafyrei" + rkey},
                             {"author", QJsonObject{{"did", did}, {"handle", handle}, {"labels", QJsonArray()}}},
                             {"record", QJsonObject{{"$type", "app.bsky.feed.post"},
                                                    {"text", text},
                                                    {"createdAt", created},
                                                    {"facets", facets},
                                                    {"langs", QJsonArray{"ar"}}}},
                             {"indexedAt", time.toString(Qt::ISODateWithMs)}}}};
    if (!post.kept) {
        entry.insert("reason",
                     QJsonObject{{"$type", "app.bsky.feed.defs#reasonRepost"},
                                 {"by", QJsonObject{{"did", bluesky_did}, {"handle", bluesky_handle}}},
                                 {"uri", QStringLiteral("at://%1/app.bsky.feed.repost/%2").arg(bluesky_did, rkey)},
                                 {"cid", "bafyrep" + rkey},
                                 {"indexedAt", time.toString(Qt::ISODateWithMs)}});
        post.text = QStringLiteral("🔁 @bob.bsky.social:\n") + post.text; // kept only with --reposts
    }
    post.upstream = entry;
    return post;
}

QJsonObject pinned(const LivePost& post)
{
    QJsonObject entry = post.upstream;
    // Replaces a reason already there, so a pinned repost would no longer say who reposted it. The
    // post's uri stays the same, so a feed holding both entries shows one guid twice.
    entry.insert("reason", QJsonObject{{"$type", "app.bsky.feed.defs#reasonPin"}});
    return entry;
}
