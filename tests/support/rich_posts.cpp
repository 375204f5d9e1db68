/*
 * Builds posts in the JSON of Mastodon and Bluesky, paired with the text, identifier, date and
 * other details expected in the archive. Small helpers make a plain post dated by its number k,
 * and the list functions then add one feature at a time, such as media, cards, quotes, polls,
 * edits or reposts. The upstream JSON and the expected text are written side by side, so a change
 * to one needs the matching change to the other. Some values are shared between functions: the
 * edit history has to agree with the edited status, and the list of original files with the
 * galleries and the video.
 */
#include "support/rich_posts.h"

// The result is 65536 UTF-16 units long with the marker counted in, not 65536 plus the marker. A
// shorter text would get the marker too, so this is only for texts known to be longer than the
// bound.
QString cut_to_bound(const QString& text)
{
    return text.left(65536 - cut_marker.size()) + cut_marker;
}

// Post k has id 90000 + k and is dated k minutes after 08:00 UTC, so k = 7 gives 90007 at 08:07.
// Card, poll and reblog start as null, and callers replace them with insert(), which overwrites a
// key that is already there.
QJsonObject rich_status(int k, const QString& content)
{
    const QString id = QString::number(90000 + k);
    const QDateTime time = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC).addSecs(k * 60);
    return QJsonObject{{"id", id},
                       {"created_at", time.toString(Qt::ISODateWithMs)},
                       {"url", QStringLiteral("https://%1/@carol/%2").arg(mastodon_host, id)},
                       {"uri", QStringLiteral("https://%1/users/carol/statuses/%2").arg(mastodon_host, id)},
                       {"spoiler_text", ""},
                       {"visibility", "public"},
                       {"reblog", QJsonValue()},
                       {"in_reply_to_account_id", QJsonValue()},
                       {"content", content},
                       {"media_attachments", QJsonArray()},
                       {"card", QJsonValue()},
                       {"poll", QJsonValue()}};
}

// A null `alt` stands for a file without a description. The preview address is made from `url`, so
// a caller that passes an empty url gets "?small" there and has to replace it.
QJsonObject mastodon_attachment(const QString& type, const QString& url, const QJsonValue& alt)
{
    return QJsonObject{{"id", "1"},
                       {"type", type},
                       {"url", url},
                       {"preview_url", url + "?small"},
                       {"remote_url", QJsonValue()},
                       {"description", alt}};
}

// The identifier is the status's url and the date its created_at, so a status with a null url
// leaves the identifier empty and the caller must set it. Author, languages and reply_to are not
// derived from the status here; callers that need them fill them in.
LivePost rich_post(const QJsonObject& status, const QString& text)
{
    LivePost post;
    post.upstream = status;
    post.guid = status.value("url").toString();
    post.date = c_rfc822(QDateTime::fromString(status.value("created_at").toString(), Qt::ISODateWithMs));
    post.text = text;
    return post;
}

QList<LivePost> rich_mastodon_posts()
{
    const QString files = QStringLiteral("https://files.social.example/media_attachments/files/");
    QList<LivePost> posts;

    // Without any words the expected text starts directly with the image line, with no empty line
    // before it.
    QJsonObject image_only = rich_status(7, "");
    image_only.insert("media_attachments",
                      QJsonArray{mastodon_attachment("image", files + "7/original/cat.jpg",
                                                     QStringLiteral("قطة نائمة على لوحة المفاتيح"))});
    posts << rich_post(image_only, QStringLiteral("🖼 قطة نائمة على لوحة المفاتيح — ") +
                                       files + "7/original/cat.jpg");

    // Four files of one post, expected in the order they are attached. The second image has no
    // description, so its line is the mark and the address without a dash. The marks differ by
    // type: image, moving picture and sound.
    QJsonObject images = rich_status(6, "<p>Our trip</p>");
    QJsonObject waves = mastodon_attachment("gifv", files + "6/original/waves.mp4", "Waves, looping");
    waves.insert("preview_url", files + "6/small/waves.png"); // its poster
    images.insert("media_attachments",
                  QJsonArray{mastodon_attachment("image", files + "6/original/harbour.jpg", "The harbour at dawn"),
                             mastodon_attachment("image", files + "6/original/boat.png", QJsonValue()), waves,
                             mastodon_attachment("audio", files + "6/original/gulls.mp3", "Gulls")});
    // For the gifv the expected address is the mp4 in url, not the png set as its preview.
    posts << rich_post(images, "Our trip\n🖼 The harbour at dawn — " + files + "6/original/harbour.jpg\n🖼 " +
                                   files + "6/original/boat.png\n🎞 Waves, looping — " + files +
                                   "6/original/waves.mp4\n🔊 Gulls — " + files + "6/original/gulls.mp3");

    // The card is expected below the post's words as a line with title and address, followed by
    // its description on a line of its own.
    QJsonObject card = rich_status(5, "<p>Worth a read</p>");
    card.insert("card", QJsonObject{{"url", "https://news.example/story"},
                                    {"title", "A story about the sea"},
                                    {"description", "Long"},
                                    {"type", "link"}});
    posts << rich_post(card, "Worth a read\n🔗 A story about the sea — https://news.example/story\nLong");

    // The content opens with the "RE:" paragraph that links to the quoted post. As the quote
    // itself is there, the expected text leaves that paragraph out and ends with the quoted block
    // instead.
    QJsonObject quote = rich_status(4, "<p class=\"quote-inline\">RE: <a href=\"https://other.example/@bob/42\">"
                                       "<span class=\"invisible\">https://</span>other.example/@bob/42</a></p>"
                                       "<p>So true</p>");
    // Used only as a body for the quoted post: its url and account are replaced below, and its
    // line break has to come out as two lines, each with its own "> ".
    QJsonObject quoted = rich_status(0, "<p>Line one<br>line two</p>");
    quoted.insert("url", "https://other.example/@bob/42");
    quoted.insert("account",
                  QJsonObject{{"id", "77"}, {"acct", "bob@other.example"}, {"url", "https://other.example/@bob"}});
    quote.insert("quote", QJsonObject{{"state", "accepted"}, {"quoted_status", quoted}});
    posts << rich_post(quote, "So true\n> @bob@other.example\n> Line one\n> line two\n> https://other.example/@bob/42");

    QJsonObject gone = rich_status(3, "<p class=\"quote-inline\">RE: <a href=\"https://other.example/@bob/43\">"
                                      "<span class=\"invisible\">https://</span>other.example/@bob/43</a></p>"
                                      "<p>Still true</p>");
    gone.insert("quote", QJsonObject{{"state", "deleted"}, {"quoted_status", QJsonValue()}});
    posts << rich_post(gone, "RE: https://other.example/@bob/43\nStill true");

    // The total of 7 is the sum of the two options, 3 and 4, and voters_count is null, so the last
    // line counts votes. The closing time comes from expires_at, shown to the minute in UTC.
    QJsonObject poll = rich_status(2, "<p>Tea or coffee?</p>");
    poll.insert("poll", QJsonObject{{"id", "5"},
                                    {"expires_at", "2026-12-08T08:00:00.000Z"},
                                    {"expired", false},
                                    {"multiple", false},
                                    {"votes_count", 7},
                                    {"voters_count", QJsonValue()},
                                    {"options", QJsonArray{QJsonObject{{"title", "Tea"}, {"votes_count", 3}},
                                                           QJsonObject{{"title", "قهوة"}, {"votes_count", 4}}}}});
    posts << rich_post(poll, QStringLiteral("Tea or coffee?\n○ Tea — 3 votes\n○ قهوة — 4 votes\n"
                                            "📊 7 votes · closes 2026-12-08 08:00 UTC"));

    // Puts many block elements in one post. The list item with a paragraph inside must look like
    // the one without, the nested list is indented by two spaces, and each paragraph of the
    // blockquote gets its own "> ". Inside pre, the double space and the empty line stay as they
    // are, while the line break between the heading and the first paragraph adds no empty line.
    QJsonObject html = rich_status(1, "<h2>Notes</h2>\n<p>Steps:</p>\n<ol><li>Boil</li><li><p>Pour</p></li></ol>"
                                      "<ul><li>milk<ul><li>warm</li></ul></li><li>sugar</li></ul>"
                                      "<blockquote><p>quoted <b>wisdom</b></p><p>twice</p></blockquote>"
                                      "<pre><code>a  &lt;b&gt;\n\n  c</code></pre><p>end :blobcat: &amp; more</p>");
    posts << rich_post(html, "Notes\nSteps:\n1. Boil\n2. Pour\n• milk\n  • warm\n• sugar\n> quoted wisdom\n> twice\n"
                             "a  <b>\n\n  c\nend :blobcat: & more");
    // Longer than the tool takes: cut, so that the rest of the account is not refused with it.
    QString words;
    // 15000 times five characters make 75000, which is above the bound of 65536.
    for (int i = 0; i < 15000; ++i)
        words += QStringLiteral("word ");
    posts << rich_post(rich_status(0, "<p>" + words + "</p>"), cut_to_bound(words));
    return posts;
}

// Post k is dated k minutes after 08:00 UTC on 2 December, with k at the end of its record key: k
// = 4 gives 3kdana4. `text` is what the record says and `expected` what the archive should hold,
// with the lines for links and embeds added.
LivePost rich_skeet(int k, const QString& text, const QJsonArray& facets, const QJsonValue& embed,
                    const QString& expected)
{
    const QDateTime time = QDateTime(QDate(2026, 12, 2), QTime(8, 0), Qt::UTC).addSecs(k * 60);
    const QString rkey = QStringLiteral("3kdana%1").arg(k);
    LivePost post;
    post.guid = QStringLiteral("at://%1/app.bsky.feed.post/%2").arg(rich_bluesky_did, rkey);
    post.date = c_rfc822(time);
    post.text = expected;
    QJsonObject view{
        {"uri", post.guid},
        {"cid", "bafyrei" + rkey},
        {"author", QJsonObject{{"did", rich_bluesky_did}, {"handle", rich_bluesky_handle}, {"labels", QJsonArray()}}},
        {"record", QJsonObject{{"$type", "app.bsky.feed.post"},
                               {"text", text},
                               {"createdAt", time.toString(Qt::ISODateWithMs)},
                               {"facets", facets}}},
        {"indexedAt", time.toString(Qt::ISODateWithMs)}};
    // A null QJsonValue means no embed: the key is then left out of the view instead of being
    // written as null.
    if (embed.isObject())
        view.insert("embed", embed);
    post.upstream = QJsonObject{{"post", view}};
    return post;
}

QJsonObject bluesky_images_view(const QJsonArray& images)
{
    return QJsonObject{{"$type", "app.bsky.embed.images#view"}, {"images", images}};
}

QJsonObject bluesky_image(const QString& cid, const QString& alt)
{
    // The %1 stays open in the base, so that one string serves for both the feed_thumbnail and the
    // feed_fullsize address.
    const QString base = QStringLiteral("https://cdn.bsky.app/img/feed_%1/plain/") + rich_bluesky_did + '/' + cid;
    return QJsonObject{
        {"thumb", base.arg("thumbnail") + "@jpeg"}, {"fullsize", base.arg("fullsize") + "@jpeg"}, {"alt", alt}};
}

QList<LivePost> rich_bluesky_posts()
{
    // The expected lines use the full size address, so this prefix and the "@jpeg" ending must
    // match what bluesky_image() builds.
    const QString full = QStringLiteral("https://cdn.bsky.app/img/feed_fullsize/plain/") + rich_bluesky_did + '/';
    QList<LivePost> posts;
    // The second image has an empty description, and its expected line is the mark and the address
    // alone.
    posts << rich_skeet(6, QStringLiteral("صور من الرحلة"), {},
                        bluesky_images_view({bluesky_image("bafkimg1", QStringLiteral("الميناء عند الفجر")),
                                             bluesky_image("bafkimg2", "")}),
                        QStringLiteral("صور من الرحلة\n🖼 الميناء عند الفجر — ") + full +
                            "bafkimg1@jpeg\n🖼 " + full + "bafkimg2@jpeg");
    posts << rich_skeet(5, "Worth a read", {},
                        QJsonObject{{"$type", "app.bsky.embed.external#view"},
                                    {"external", QJsonObject{{"uri", "https://news.example/story"},
                                                             {"title", "A story about the sea"},
                                                             {"description", "Long"}}}},
                        "Worth a read\n🔗 A story about the sea — https://news.example/story\nLong");
    // The quoted post brings an image of its own. It is expected inside the quoted block, after
    // the words and before the address, with the same "> " in front.
    const QJsonObject quoted{{"$type", "app.bsky.embed.record#viewRecord"},
                             {"uri", "at://did:plc:bob/app.bsky.feed.post/3kbob1"},
                             {"cid", "bafybob1"},
                             {"author", QJsonObject{{"did", "did:plc:bob"}, {"handle", "bob.bsky.social"}}},
                             {"value", QJsonObject{{"$type", "app.bsky.feed.post"},
                                                   {"text", "Original words\nand more"},
                                                   {"createdAt", "2026-11-30T10:00:00Z"}}},
                             {"embeds", QJsonArray{bluesky_images_view({bluesky_image("bafkbobimg", "A map")})}},
                             {"indexedAt", "2026-11-30T10:00:00Z"}};
    posts << rich_skeet(4, "So true", {}, QJsonObject{{"$type", "app.bsky.embed.record#view"}, {"record", quoted}},
                        "So true\n> @bob.bsky.social\n> Original words\n> and more\n> 🖼 A map — " + full +
                            "bafkbobimg@jpeg\n> https://bsky.app/profile/did:plc:bob/post/3kbob1");
    // Only the uri is known of this post, so the quoted block shrinks to its web address, with no
    // author and no words.
    const QJsonObject not_found{{"$type", "app.bsky.embed.record#viewNotFound"},
                                {"uri", "at://did:plc:gone/app.bsky.feed.post/3kgone"},
                                {"notFound", true}};
    // With media beside a quote, the record sits one level deeper, as record inside record. The
    // media line is expected before the quoted block.
    posts << rich_skeet(3, "Look", {},
                        QJsonObject{{"$type", "app.bsky.embed.recordWithMedia#view"},
                                    {"record", QJsonObject{{"record", not_found}}},
                                    {"media", bluesky_images_view({bluesky_image("bafkimg3", "Sunset")})}},
                        "Look\n🖼 Sunset — " + full +
                            "bafkimg3@jpeg\n> https://bsky.app/profile/did:plc:gone/post/3kgone");
    // Each facet is given the words before the link, the linked words and the address. The words
    // before "today" are those of the original text, without the address that the expected text
    // adds after "this article", so the first link must not shift the place of the second.
    const QString words = QStringLiteral("read this article today");
    posts << rich_skeet(2, words,
                        {bluesky_link_facet("read ", "this article", "https://news.example/a"),
                         bluesky_link_facet("read this article ", "today", "https://news.example/today")},
                        QJsonValue(), "read this article (https://news.example/a) today (https://news.example/today)");
    // The playlist address has its colons percent-encoded, and the expected line keeps it exactly
    // so.
    posts << rich_skeet(
        1, "clip", {},
        QJsonObject{{"$type", "app.bsky.embed.video#view"},
                    {"cid", "bafkvid"},
                    {"playlist", "https://video.bsky.app/watch/did%3Aplc%3Adana/bafkvid/playlist.m3u8"},
                    {"alt", "a cat jumps"}},
        "clip\n🎞 a cat jumps — https://video.bsky.app/watch/did%3Aplc%3Adana/bafkvid/playlist.m3u8");
    // Four letters and a space, 14000 times, make 70000 UTF-16 units. The expected cut counts
    // these units, not the bytes of the UTF-8 form, of which each of these letters takes two.
    QString long_text;
    for (int i = 0; i < 14000; ++i)
        long_text += QStringLiteral("كلمة ");
    posts << rich_skeet(0, long_text, {}, QJsonValue(), cut_to_bound(long_text));
    return posts;
}

// Starts from rich_status(k), so the date is still k minutes after 08:00, and then moves the post
// to another account and to ids from 95000 on. Reply, language and edit time are added as null, to
// be replaced by the callers that need them.
QJsonObject context_status(int k, const QString& content)
{
    QJsonObject status = rich_status(k, content);
    const QString id = status.value("id").toString();
    status.insert("id", QString::number(95000 + k));
    status.insert("url", QStringLiteral("https://%1/@erin/%2").arg(mastodon_host, QString::number(95000 + k)));
    status.insert("uri",
                  QStringLiteral("https://%1/users/erin/statuses/%2").arg(mastodon_host, QString::number(95000 + k)));
    status.insert("account", QJsonObject{{"id", context_mastodon_id},
                                         {"acct", context_mastodon_user},
                                         {"url", QStringLiteral("https://%1/@erin").arg(mastodon_host)}});
    status.insert("in_reply_to_id", QJsonValue());
    status.insert("language", QJsonValue());
    status.insert("edited_at", QJsonValue());
    return status;
}

// The versions of context_status(1), oldest first. The first is dated 08:01:00, the moment that
// status was created, and the last must agree with the edited status in context_mastodon_posts()
// in words, warning and time.
QJsonArray context_mastodon_history()
{
    // A version counts as sensitive exactly when it has a warning, so only the third one does.
    const auto version = [](const QString& time, const QString& content, const QString& warning) {
        return QJsonObject{{"content", content},
                           {"spoiler_text", warning},
                           {"sensitive", !warning.isEmpty()},
                           {"created_at", time},
                           {"account", QJsonObject{{"id", context_mastodon_id}, {"acct", context_mastodon_user}}},
                           {"media_attachments", QJsonArray()},
                           {"emojis", QJsonArray()}};
    };
    // The later times carry milliseconds, .250 and .500, which reappear in the expected
    // identifiers but not in the expected dates.
    return QJsonArray{version("2026-12-01T08:01:00.000Z", QStringLiteral("<p>موعدنا يوم الخميس</p>"), ""),
                      version("2026-12-03T09:00:00.250Z", QStringLiteral("<p>موعدنا يوم الجمعة</p>"), ""),
                      version("2026-12-05T10:30:00.500Z", QStringLiteral("<p>موعدنا يوم السبت</p>"), "تغيير")};
}

// Newest status first, from k = 9 down to 5 and then 1. The last status yields three expected
// posts, one for each version, so this list is longer than the list of statuses behind it.
QList<LivePost> context_mastodon_posts()
{
    const QString host = QStringLiteral("https://") + mastodon_host;
    QList<LivePost> posts;

    // The boost has no url and no words of its own; its uri ends in "/activity".
    QJsonObject boost = context_status(9, "");
    boost.insert("url", QJsonValue());
    boost.insert("uri", boost.value("uri").toString() + "/activity");
    // The boosted post has its own id, author and language. The boost's language stays null, so
    // the expected "en" can come only from here.
    QJsonObject boosted = rich_status(0, "<p>Whose words are these?</p>");
    boosted.insert("id", "88001");
    boosted.insert("url", "https://other.example/@bob/88001");
    boosted.insert("uri", "https://other.example/users/bob/statuses/88001");
    boosted.insert("language", "en");
    boosted.insert("account",
                   QJsonObject{{"id", "77"}, {"acct", "bob@other.example"}, {"url", "https://other.example/@bob"}});
    boost.insert("reblog", boosted);
    LivePost boost_post = rich_post(boost, "🔁 @bob@other.example:\nWhose words are these?");
    // rich_post() took the identifier from the null url, which gave an empty string, so the uri is
    // put in its place.
    boost_post.guid = boost.value("uri").toString();
    boost_post.author = QStringLiteral("@bob@other.example");
    boost_post.languages = QStringList{QStringLiteral("en")};
    posts << boost_post;

    // A reply to the same account: id 95007 is that of the k = 7 post below. Its address can be
    // built from the account's own name, without a domain in it.
    QJsonObject thread = context_status(8, QStringLiteral("<p>وهذا هو الجزء الثاني</p>"));
    thread.insert("in_reply_to_id", "95007");
    thread.insert("in_reply_to_account_id", context_mastodon_id);
    thread.insert("language", "ar");
    LivePost thread_post =
        rich_post(thread, QStringLiteral("↩ ") + host + "/@erin/95007\n" + QStringLiteral("وهذا هو الجزء الثاني"));
    thread_post.reply_to = host + "/@erin/95007";
    thread_post.languages = QStringList{QStringLiteral("ar")};
    posts << thread_post;

    // The parent belongs to account 77, and the status names that account only by its id. The
    // matching entry in "mentions" supplies the full name for the parent's address, which is on
    // the reader's own server and not on the other one.
    QJsonObject reply = context_status(7, "<p><span class=\"h-card\"><a href=\"https://other.example/@bob\" "
                                          "class=\"u-url mention\">@<span>bob</span></a></span> thanks</p>");
    reply.insert("in_reply_to_id", "88002");
    reply.insert("in_reply_to_account_id", "77");
    reply.insert(
        "mentions",
        QJsonArray{QJsonObject{
            {"id", "77"}, {"username", "bob"}, {"acct", "bob@other.example"}, {"url", "https://other.example/@bob"}}});
    reply.insert("language", "en");
    // The content shows only "@bob", while the expected text has the full name with its server,
    // taken from the same mention.
    LivePost reply_post = rich_post(reply, "↩ " + host + "/@bob@other.example/88002\n@bob@other.example thanks");
    reply_post.reply_to = host + "/@bob@other.example/88002";
    reply_post.languages = QStringList{QStringLiteral("en")};
    posts << reply_post;

    // The warning is expected as a line of its own above the words, and the words are kept in
    // full.
    QJsonObject warned = context_status(6, "<p>The ending, told</p>");
    warned.insert("spoiler_text", "Film spoilers");
    warned.insert("sensitive", true);
    posts << rich_post(warned, QStringLiteral("⚠ Film spoilers\nThe ending, told"));

    // Files still being processed: no url yet.
    const QString files = QStringLiteral("https://files.social.example/media_attachments/files/");
    // Three files without a url, one for each fallback: the preview address, then the remote
    // address, and last the description alone when there is no address at all.
    QJsonObject processing = context_status(5, QStringLiteral("<p>صور جديدة</p>"));
    QJsonObject preview = mastodon_attachment("image", "", QStringLiteral("الشاطئ عند الغروب"));
    preview.insert("url", QJsonValue());
    preview.insert("preview_url", files + "5/small/beach.jpg");
    QJsonObject remote = mastodon_attachment("video", "", "A wave");
    remote.insert("url", QJsonValue());
    // Given an empty url, the helper made "?small" of the preview, which would pass for an
    // address; it has to be null for the remote address to be the one chosen.
    remote.insert("preview_url", QJsonValue());
    remote.insert("remote_url", "https://far.example/media/wave.mp4");
    QJsonObject nothing_yet = mastodon_attachment("image", "", "A gull, not yet there");
    nothing_yet.insert("url", QJsonValue());
    nothing_yet.insert("preview_url", QJsonValue());
    processing.insert("media_attachments", QJsonArray{preview, remote, nothing_yet});
    posts << rich_post(processing, QStringLiteral("صور جديدة\n🖼 الشاطئ عند الغروب — ") +
                                       files +
                                       "5/small/beach.jpg\n🎞 A wave — https://far.example/media/wave.mp4\n"
                                       "🖼 A gull, not yet there");

    // Edited twice: its status says what it says now.
    QJsonObject edited = context_status(1, QStringLiteral("<p>موعدنا يوم السبت</p>"));
    // Words, warning and edit time are those of the last entry in context_mastodon_history().
    edited.insert("spoiler_text", QStringLiteral("تغيير"));
    edited.insert("edited_at", "2026-12-05T10:30:00.500Z");
    const QString guid = edited.value("url").toString();
    LivePost latest = rich_post(edited, QStringLiteral("⚠ تغيير\nموعدنا يوم السبت"));
    // A later version is identified by the post's address with "#edit-" and the time of that
    // version as served, milliseconds included. Its date is the time of the edit, not of the post.
    latest.guid = guid + "#edit-2026-12-05T10:30:00.500Z";
    latest.date = QStringLiteral("Sat, 05 Dec 2026 10:30:00 +0000");
    // The upstream is again the current status, which speaks of another day and has a warning;
    // this older text can come only from the history.
    LivePost second = rich_post(edited, QStringLiteral("موعدنا يوم الجمعة"));
    second.guid = guid + "#edit-2026-12-03T09:00:00.250Z";
    second.date = QStringLiteral("Thu, 03 Dec 2026 09:00:00 +0000");
    // The first version keeps the plain address and the post's own date, 08:01 on 1 December, so
    // nothing is overridden here.
    LivePost first = rich_post(edited, QStringLiteral("موعدنا يوم الخميس"));
    posts << latest << second << first;
    return posts;
}

// Turns the expected posts back into what the server lists: the three versions of the edited post
// share one status, so eight posts give six statuses. Only neighbours with the same id are merged,
// so the versions must stay next to each other in that list.
QJsonArray context_mastodon_statuses()
{
    QJsonArray statuses;
    QString last;
    for (const LivePost& post : context_mastodon_posts()) {
        const QString id = post.upstream.value("id").toString();
        if (id != last)
            statuses << post.upstream;
        last = id;
    }
    return statuses;
}

QJsonObject bluesky_blob(const QString& cid, const QString& mime)
{
    return QJsonObject{{"$type", "blob"}, {"ref", QJsonObject{{"$link", cid}}}, {"mimeType", mime}, {"size", 2048}};
}

// Describes the same images twice, as the post's record holds them (blobs with a type) and as the
// feed shows them (addresses), with cid and description in common. Names are built from `name` and
// a number from 1: "own" gives bafkown1, bafkown2 and so on. The same arguments give the same
// gallery, which context_bluesky_originals() relies on.
BlueskyGallery bluesky_gallery(const QString& did, const QString& name, int count)
{
    BlueskyGallery gallery;
    QJsonArray items;
    QJsonArray views;
    for (int i = 1; i <= count; ++i) {
        const QString cid = QStringLiteral("bafk%1%2").arg(name).arg(i);
        // Only the first description is Arabic, so that both scripts occur in one gallery;
        // gallery_lines() repeats this choice and has to change with it.
        const QString alt = i == 1 ? QStringLiteral("صورة %1").arg(i) : QStringLiteral("picture %1").arg(i);
        // Odd images are PNG and even ones WebP.
        items << QJsonObject{{"$type", "app.bsky.embed.gallery#image"},
                             {"image", bluesky_blob(cid, i % 2 ? "image/png" : "image/webp")},
                             {"alt", alt},
                             {"aspectRatio", QJsonObject{{"width", 4}, {"height", 3}}}};
        // Unlike in bluesky_image(), no "@jpeg" ending is added, and the expected addresses are
        // the same full size ones that the view carries.
        const QString base = "https://cdn.bsky.app/img/feed_%1/plain/" + did + '/' + cid;
        views << QJsonObject{{"$type", "app.bsky.embed.gallery#viewImage"},
                             {"thumb", base.arg("thumbnail")},
                             {"fullsize", base.arg("fullsize")},
                             {"alt", alt},
                             {"aspectRatio", QJsonObject{{"width", 4}, {"height", 3}}}};
        gallery.addresses << base.arg("fullsize");
        gallery.cids << cid;
    }
    gallery.record = QJsonObject{{"$type", "app.bsky.embed.gallery"}, {"items", items}};
    gallery.view = QJsonObject{{"$type", "app.bsky.embed.gallery#view"}, {"items", views}};
    return gallery;
}

// One expected line for each image, each with `mark` in front, such as "> " inside a quote. The
// index runs from 0 and the descriptions from 1, hence the i + 1. There is no line break at the
// end, so callers add the one before the next part.
QString gallery_lines(const BlueskyGallery& gallery, const QString& mark)
{
    QStringList lines;
    for (qsizetype i = 0; i < gallery.addresses.size(); ++i)
        lines << mark + QStringLiteral("🖼 ") +
                     (i == 0 ? QStringLiteral("صورة 1") : QStringLiteral("picture %1").arg(i + 1)) +
                     QStringLiteral(" — ") + gallery.addresses.at(i);
    return lines.join('\n');
}

// The caller gives the record with its text and any embed, langs, reply or labels; type and
// creation time are added here. `record` is taken by value because it is changed.
LivePost context_skeet(int k, QJsonObject record, const QJsonValue& embed, const QString& expected)
{
    const QDateTime time = QDateTime(QDate(2026, 12, 3), QTime(8, 0), Qt::UTC).addSecs(k * 60);
    // Two digits keep the keys in the order of k as text: 9 gives 3kfay09, which sorts before
    // 3kfay12.
    const QString rkey = QStringLiteral("3kfay%1").arg(k, 2, 10, QLatin1Char('0'));
    LivePost post;
    post.guid = QStringLiteral("at://%1/app.bsky.feed.post/%2").arg(context_bluesky_did, rkey);
    post.date = c_rfc822(time);
    post.text = expected;
    record.insert("$type", "app.bsky.feed.post");
    record.insert("createdAt", time.toString(Qt::ISODateWithMs));
    QJsonObject view{
        {"uri", post.guid},
        {"cid", "bafyrei" + rkey},
        {"author",
         QJsonObject{{"did", context_bluesky_did}, {"handle", context_bluesky_handle}, {"labels", QJsonArray()}}},
        {"record", record},
        {"indexedAt", time.toString(Qt::ISODateWithMs)}};
    if (embed.isObject())
        view.insert("embed", embed);
    post.upstream = QJsonObject{{"post", view}};
    return post;
}

// The feed runs from k = 12 down to 5, newest first, with the repost put in front at the end. In
// each post the record says what was written and the view what the server shows of it; where both
// hold an embed, they have to describe the same thing.
QList<LivePost> context_bluesky_posts()
{
    QList<LivePost> posts;
    const QString bob = QStringLiteral("did:plc:bob");

    const BlueskyGallery own = bluesky_gallery(context_bluesky_did, "own", 5);
    LivePost gallery =
        context_skeet(12, {{"text", QStringLiteral("رحلة الصيف")}, {"embed", own.record}, {"langs", QJsonArray{"ar"}}},
                      own.view, QStringLiteral("رحلة الصيف\n") + gallery_lines(own));
    gallery.languages = QStringList{QStringLiteral("ar")};
    posts << gallery;

    // A gallery beside a quote, and the quoted post's own gallery.
    const BlueskyGallery beside = bluesky_gallery(context_bluesky_did, "side", 5);
    const BlueskyGallery quoted = bluesky_gallery(bob, "bob", 6);
    const QJsonObject quoted_view{{"$type", "app.bsky.embed.record#viewRecord"},
                                  {"uri", "at://did:plc:bob/app.bsky.feed.post/3kbobgal"},
                                  {"cid", "bafybobgal"},
                                  {"author", QJsonObject{{"did", bob}, {"handle", "bob.bsky.social"}}},
                                  {"value", QJsonObject{{"$type", "app.bsky.feed.post"},
                                                        {"text", "My trip"},
                                                        {"embed", quoted.record},
                                                        {"createdAt", "2026-11-30T10:00:00Z"}}},
                                  {"embeds", QJsonArray{quoted.view}},
                                  {"indexedAt", "2026-11-30T10:00:00Z"}};
    // The record names the quoted post only by uri and cid; its words, author and gallery are
    // found in the view alone.
    const QJsonObject with_media_record{
        {"$type", "app.bsky.embed.recordWithMedia"},
        {"record", QJsonObject{{"$type", "app.bsky.embed.record"},
                               {"record", QJsonObject{{"uri", "at://did:plc:bob/app.bsky.feed.post/3kbobgal"},
                                                      {"cid", "bafybobgal"}}}}},
        {"media", beside.record}};
    // The post's own five images are expected first and without a mark. The quoted block follows,
    // with "> " before each of its six image lines as well as before the name, the words and the
    // address.
    posts << context_skeet(11, {{"text", "Mine and his"}, {"embed", with_media_record}},
                           QJsonObject{{"$type", "app.bsky.embed.recordWithMedia#view"},
                                       {"record", QJsonObject{{"record", quoted_view}}},
                                       {"media", beside.view}},
                           "Mine and his\n" + gallery_lines(beside) + "\n> @bob.bsky.social\n> My trip\n" +
                               gallery_lines(quoted, "> ") + "\n> https://bsky.app/profile/did:plc:bob/post/3kbobgal");

    // The cid of the blob is the one the view gives, and context_bluesky_originals() names it
    // again for the original file.
    const QJsonObject video_record{{"$type", "app.bsky.embed.video"},
                                   {"video", bluesky_blob("bafkfayvid", "video/mp4")},
                                   {"alt", QStringLiteral("موج")}};
    posts << context_skeet(
        10, {{"text", "clip"}, {"embed", video_record}},
        QJsonObject{{"$type", "app.bsky.embed.video#view"},
                    {"cid", "bafkfayvid"},
                    {"playlist", "https://video.bsky.app/watch/did%3Aplc%3Afay/bafkfayvid/playlist.m3u8"},
                    {"alt", QStringLiteral("موج")}},
        QStringLiteral("clip\n🎞 موج — https://video.bsky.app/watch/did%3Aplc%3Afay/bafkfayvid/playlist.m3u8"));

    // Builds a post that embeds something other than a post. The record takes its uri from the
    // view, so the two cannot differ, and `line` is the single line expected below the words.
    const auto shown = [&](int k, const QString& text, const QJsonObject& record_view, const QString& line) {
        return context_skeet(
            k,
            {{"text", text},
             {"embed", QJsonObject{{"$type", "app.bsky.embed.record"},
                                   {"record", QJsonObject{{"uri", record_view.value("uri")}, {"cid", "bafyx"}}}}}},
            QJsonObject{{"$type", "app.bsky.embed.record#view"}, {"record", record_view}}, text + "\n" + line);
    };
    // A starter pack keeps its name inside its record. Its web address is made of the creator's
    // did and the record key, under a path of its own.
    posts << shown(9, QStringLiteral("انضموا"),
                   QJsonObject{{"$type", "app.bsky.graph.defs#starterPackViewBasic"},
                               {"uri", "at://did:plc:bob/app.bsky.graph.starterpack/3kpack"},
                               {"cid", "bafypack"},
                               {"record", QJsonObject{{"$type", "app.bsky.graph.starterpack"},
                                                      {"name", QStringLiteral("كتّاب عرب")},
                                                      {"list", "at://did:plc:bob/app.bsky.graph.list/3klist"},
                                                      {"createdAt", "2026-11-01T00:00:00Z"}}},
                               {"creator", QJsonObject{{"did", bob}, {"handle", "bob.bsky.social"}}},
                               {"indexedAt", "2026-11-01T00:00:00Z"}},
                   QStringLiteral("> 🔗 كتّاب عرب — https://bsky.app/starter-pack/did:plc:bob/3kpack"));
    // A list has its name at the top level of the view, and its address lies under the creator's
    // profile.
    posts << shown(8, "A list",
                   QJsonObject{{"$type", "app.bsky.graph.defs#listView"},
                               {"uri", "at://did:plc:bob/app.bsky.graph.list/3klist"},
                               {"cid", "bafylist"},
                               {"name", "Birders"},
                               {"purpose", "app.bsky.graph.defs#curatelist"},
                               {"creator", QJsonObject{{"did", bob}, {"handle", "bob.bsky.social"}}},
                               {"indexedAt", "2026-11-01T00:00:00Z"}},
                   "> 🔗 Birders — https://bsky.app/profile/did:plc:bob/lists/3klist");
    // A labeler has no name of its own, so the display name of its creator is expected. Its record
    // key is "self", and the address is simply that of the profile.
    posts << shown(7, "A labeler",
                   QJsonObject{{"$type", "app.bsky.labeler.defs#labelerView"},
                               {"uri", "at://did:plc:mod/app.bsky.labeler.service/self"},
                               {"cid", "bafylab"},
                               {"creator", QJsonObject{{"did", "did:plc:mod"},
                                                       {"handle", "mod.example"},
                                                       {"displayName", "Kind Moderation"}}},
                               {"indexedAt", "2026-11-01T00:00:00Z"}},
                   "> 🔗 Kind Moderation — https://bsky.app/profile/did:plc:mod");

    const QString parent = QStringLiteral("at://did:plc:bob/app.bsky.feed.post/3kbobq");
    LivePost reply = context_skeet(6,
                                   {{"text", "I agree"},
                                    {"reply", QJsonObject{{"root", QJsonObject{{"uri", parent}, {"cid", "bafyq"}}},
                                                          {"parent", QJsonObject{{"uri", parent}, {"cid", "bafyq"}}}}},
                                    {"langs", QJsonArray{"en", "ar"}}},
                                   QJsonValue(), "↩ https://bsky.app/profile/did:plc:bob/post/3kbobq\nI agree");
    reply.reply_to = parent;
    // Both languages are expected, in the order the record lists them.
    reply.languages = QStringList{QStringLiteral("en"), QStringLiteral("ar")};
    posts << reply;

    // The labels the author put on the post are expected as one warning line above the words, with
    // readable names in place of the raw values and in the same order.
    posts << context_skeet(5,
                           {{"text", QStringLiteral("صورة من المستشفى")},
                            {"labels", QJsonObject{{"$type", "com.atproto.label.defs#selfLabels"},
                                                   {"values", QJsonArray{QJsonObject{{"val", "graphic-media"}},
                                                                         QJsonObject{{"val", "nudity"}}}}}}},
                           QJsonValue(), QStringLiteral("⚠ Graphic Media, Non-sexual Nudity\nصورة من المستشفى"));

    // Reposted by fay: bob's words, under the repost's own identifier and date.
    LivePost repost = context_skeet(4, {{"text", "Bob's words"}}, QJsonValue(), "🔁 @bob.bsky.social:\nBob's words");
    // A copy of the view, whose author and uri are changed to those of the reposted post; it goes
    // back in with the new upstream object below.
    QJsonObject view = repost.upstream.value("post").toObject();
    const QString bobs = QStringLiteral("at://did:plc:bob/app.bsky.feed.post/3kbobw");
    view.insert("uri", bobs);
    view.insert("author", QJsonObject{{"did", bob}, {"handle", "bob.bsky.social"}, {"labels", QJsonArray()}});
    repost.guid = "at://" + context_bluesky_did + "/app.bsky.feed.repost/3kfayrp4";
    // The date comes from indexedAt in the repost's reason, 6 December, and not from the post's
    // own time, which is still 08:04 on 3 December. The identifier is likewise the uri in the
    // reason.
    repost.date = QStringLiteral("Sun, 06 Dec 2026 06:06:06 +0000");
    repost.author = QStringLiteral("@bob.bsky.social");
    repost.upstream = QJsonObject{
        {"post", view},
        {"reason", QJsonObject{{"$type", "app.bsky.feed.defs#reasonRepost"},
                               {"by", QJsonObject{{"did", context_bluesky_did}, {"handle", context_bluesky_handle}}},
                               {"uri", repost.guid},
                               {"cid", "bafyrp4"},
                               {"indexedAt", "2026-12-06T06:06:06.000Z"}}}};
    posts.prepend(repost); // reposted last, so first in the feed
    return posts;
}

// Addresses of the original files behind the account's own posts, in feed order: five of the first
// gallery, five of the one beside the quote, and the video, eleven in all. The six images of the
// quoted post are left out, as they belong to another account.
QStringList context_bluesky_originals(const QString& pds)
{
    QStringList out;
    const auto blob = [&](const QString& cid) {
        // The did is written out percent-encoded here, not taken from context_bluesky_did, so the
        // two have to be kept alike.
        return pds + "/xrpc/com.atproto.sync.getBlob?did=did%3Aplc%3Afay&cid=" + cid;
    };
    // Builds the gallery anew to get its cids, so name and count must be those used in
    // context_bluesky_posts().
    for (const QString& cid : bluesky_gallery(context_bluesky_did, "own", 5).cids)
        out << blob(cid);
    for (const QString& cid : bluesky_gallery(context_bluesky_did, "side", 5).cids)
        out << blob(cid);
    out << blob("bafkfayvid");
    return out;
}
