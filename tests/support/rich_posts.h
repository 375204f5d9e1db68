#pragma once

// Posts whose readers see more than words: images with alt text, a link card, a quoted post, a
// poll, HTML with lists, quotes and preformatted text. Each with the text the tool should store,
// written out by hand.

#include "support/live_posts.h"

#include <QJsonArray>
#include <QJsonObject>

inline const QString rich_mastodon_user = QStringLiteral("carol");

// How the service ends a text it cut to the tool's bound of 65,536 characters.
inline const QString cut_marker = QStringLiteral("\n✂ … [cut: the whole post is at its address]");

inline QString cut_to_bound(const QString& text)
{
    return text.left(65536 - cut_marker.size()) + cut_marker;
}

inline QJsonObject rich_status(int k, const QString& content)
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

inline QJsonObject mastodon_attachment(const QString& type, const QString& url, const QJsonValue& alt)
{
    return QJsonObject{{"id", "1"},
                       {"type", type},
                       {"url", url},
                       {"preview_url", url + "?small"},
                       {"remote_url", QJsonValue()},
                       {"description", alt}};
}

inline LivePost rich_post(const QJsonObject& status, const QString& text)
{
    LivePost post;
    post.upstream = status;
    post.guid = status.value("url").toString();
    post.date = c_rfc822(QDateTime::fromString(status.value("created_at").toString(), Qt::ISODateWithMs));
    post.text = text;
    return post;
}

// carol@social.example, newest first.
inline QList<LivePost> rich_mastodon_posts()
{
    const QString files = QStringLiteral("https://files.social.example/media_attachments/files/");
    QList<LivePost> posts;

    QJsonObject image_only = rich_status(7, "");
    image_only.insert("media_attachments",
                      QJsonArray{mastodon_attachment("image", files + "7/original/cat.jpg",
                                                     QStringLiteral("قطة نائمة على لوحة المفاتيح"))});
    posts << rich_post(image_only, QStringLiteral("🖼 قطة نائمة على لوحة المفاتيح — ") +
                                       files + "7/original/cat.jpg");

    QJsonObject images = rich_status(6, "<p>Our trip</p>");
    images.insert("media_attachments",
                  QJsonArray{mastodon_attachment("image", files + "6/original/harbour.jpg", "The harbour at dawn"),
                             mastodon_attachment("image", files + "6/original/boat.png", QJsonValue()),
                             mastodon_attachment("gifv", files + "6/original/waves.mp4", "Waves, looping"),
                             mastodon_attachment("audio", files + "6/original/gulls.mp3", "Gulls")});
    posts << rich_post(images, "Our trip\n🖼 The harbour at dawn — " + files + "6/original/harbour.jpg\n🖼 " +
                                   files + "6/original/boat.png\n🎞 Waves, looping — " + files +
                                   "6/original/waves.mp4\n🔊 Gulls — " + files + "6/original/gulls.mp3");

    QJsonObject card = rich_status(5, "<p>Worth a read</p>");
    card.insert("card", QJsonObject{{"url", "https://news.example/story"},
                                    {"title", "A story about the sea"},
                                    {"description", "Long"},
                                    {"type", "link"}});
    posts << rich_post(card, "Worth a read\n🔗 A story about the sea — https://news.example/story");

    QJsonObject quote = rich_status(4, "<p class=\"quote-inline\">RE: <a href=\"https://other.example/@bob/42\">"
                                       "<span class=\"invisible\">https://</span>other.example/@bob/42</a></p>"
                                       "<p>So true</p>");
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

    QJsonObject poll = rich_status(2, "<p>Tea or coffee?</p>");
    poll.insert("poll", QJsonObject{{"id", "5"},
                                    {"multiple", false},
                                    {"options", QJsonArray{QJsonObject{{"title", "Tea"}, {"votes_count", 3}},
                                                           QJsonObject{{"title", "قهوة"}, {"votes_count", 4}}}}});
    posts << rich_post(poll, QStringLiteral("Tea or coffee?\n○ Tea\n○ قهوة"));

    QJsonObject html = rich_status(1, "<h2>Notes</h2>\n<p>Steps:</p>\n<ol><li>Boil</li><li><p>Pour</p></li></ol>"
                                      "<ul><li>milk<ul><li>warm</li></ul></li><li>sugar</li></ul>"
                                      "<blockquote><p>quoted <b>wisdom</b></p><p>twice</p></blockquote>"
                                      "<pre><code>a  &lt;b&gt;\n\n  c</code></pre><p>end :blobcat: &amp; more</p>");
    posts << rich_post(html, "Notes\nSteps:\n1. Boil\n2. Pour\n• milk\n  • warm\n• sugar\n> quoted wisdom\n> twice\n"
                             "a  <b>\n\n  c\nend :blobcat: & more");
    // Longer than the tool takes: cut, so that the rest of the account is not refused with it.
    QString words;
    for (int i = 0; i < 15000; ++i)
        words += QStringLiteral("word ");
    posts << rich_post(rich_status(0, "<p>" + words + "</p>"), cut_to_bound(words));
    return posts;
}

inline const QString rich_bluesky_handle = QStringLiteral("dana.bsky.social");
inline const QString rich_bluesky_did = QStringLiteral("did:plc:dana");

inline LivePost rich_skeet(int k, const QString& text, const QJsonArray& facets, const QJsonValue& embed,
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
    if (embed.isObject())
        view.insert("embed", embed);
    post.upstream = QJsonObject{{"post", view}};
    return post;
}

inline QJsonObject bluesky_images_view(const QJsonArray& images)
{
    return QJsonObject{{"$type", "app.bsky.embed.images#view"}, {"images", images}};
}

inline QJsonObject bluesky_image(const QString& cid, const QString& alt)
{
    const QString base = QStringLiteral("https://cdn.bsky.app/img/feed_%1/plain/") + rich_bluesky_did + '/' + cid;
    return QJsonObject{
        {"thumb", base.arg("thumbnail") + "@jpeg"}, {"fullsize", base.arg("fullsize") + "@jpeg"}, {"alt", alt}};
}

// dana.bsky.social, newest first.
inline QList<LivePost> rich_bluesky_posts()
{
    const QString full = QStringLiteral("https://cdn.bsky.app/img/feed_fullsize/plain/") + rich_bluesky_did + '/';
    QList<LivePost> posts;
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
                        "Worth a read\n🔗 A story about the sea — https://news.example/story");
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
    const QJsonObject not_found{{"$type", "app.bsky.embed.record#viewNotFound"},
                                {"uri", "at://did:plc:gone/app.bsky.feed.post/3kgone"},
                                {"notFound", true}};
    posts << rich_skeet(3, "Look", {},
                        QJsonObject{{"$type", "app.bsky.embed.recordWithMedia#view"},
                                    {"record", QJsonObject{{"record", not_found}}},
                                    {"media", bluesky_images_view({bluesky_image("bafkimg3", "Sunset")})}},
                        "Look\n🖼 Sunset — " + full +
                            "bafkimg3@jpeg\n> https://bsky.app/profile/did:plc:gone/post/3kgone");
    const QString words = QStringLiteral("read this article today");
    posts << rich_skeet(2, words,
                        {bluesky_link_facet("read ", "this article", "https://news.example/a"),
                         bluesky_link_facet("read this article ", "today", "https://news.example/today")},
                        QJsonValue(), "read this article (https://news.example/a) today (https://news.example/today)");
    posts << rich_skeet(
        1, "clip", {},
        QJsonObject{{"$type", "app.bsky.embed.video#view"},
                    {"cid", "bafkvid"},
                    {"playlist", "https://video.bsky.app/watch/did%3Aplc%3Adana/bafkvid/playlist.m3u8"},
                    {"alt", "a cat jumps"}},
        "clip\n🎞 a cat jumps — https://video.bsky.app/watch/did%3Aplc%3Adana/bafkvid/playlist.m3u8");
    QString long_text;
    for (int i = 0; i < 14000; ++i)
        long_text += QStringLiteral("كلمة ");
    posts << rich_skeet(0, long_text, {}, QJsonValue(), cut_to_bound(long_text));
    return posts;
}
