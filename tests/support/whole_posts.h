#pragma once

// Posts that lose something a reader saw unless every part of them is read: a link card whose
// address is in the words, a video's poster, a post marked sensitive without words of warning,
// polls with their results, mentions of accounts on other servers, links from other software whose
// words are not their address, and a quoted post's pictures. Each with the text, files and languages
// the tool should store, written out by hand.
//
// The card and the first poll are the entity examples of Mastodon's API documentation
// (mastodon/documentation, content/en/entities/PreviewCard.md "Link" and Poll.md; CC BY 4.0), the
// card given the picture of the page's "Video" example on this fixture's file server.

#include "support/live_posts.h"
#include "support/rich_posts.h"

#include <QJsonArray>
#include <QJsonObject>

inline const QString whole_mastodon_user = QStringLiteral("gita");
inline const QString whole_mastodon_id = QStringLiteral("500");

inline QJsonObject whole_status(int k, const QString& content, const QString& language)
{
    QJsonObject status = rich_status(k, content);
    const QString id = QString::number(97000 + k);
    status.insert("id", id);
    status.insert("url", QStringLiteral("https://%1/@gita/%2").arg(mastodon_host, id));
    status.insert("uri", QStringLiteral("https://%1/users/gita/statuses/%2").arg(mastodon_host, id));
    status.insert("account", QJsonObject{{"id", whole_mastodon_id},
                                         {"acct", whole_mastodon_user},
                                         {"url", QStringLiteral("https://%1/@gita").arg(mastodon_host)}});
    status.insert("language", language.isEmpty() ? QJsonValue() : QJsonValue(language));
    status.insert("sensitive", false);
    status.insert("mentions", QJsonArray());
    status.insert("edited_at", QJsonValue());
    return status;
}

inline LivePost whole_post(const QJsonObject& status, const QString& text, const QStringList& files)
{
    LivePost post = rich_post(status, text);
    const QString language = status.value("language").toString();
    if (!language.isEmpty())
        post.languages = QStringList{language};
    post.files = files;
    return post;
}

// The captions of bob's video quoted below: a WebVTT file, and one that is not; where each is asked
// for, on bob's server (which the walk finds).
inline const QString whole_caption_cid = QStringLiteral("bafkcapen");
inline const QString whole_bad_caption_cid = QStringLiteral("bafkcapbad");
inline QString whole_caption_blob(const QString& cid)
{
    return QStringLiteral("/xrpc/com.atproto.sync.getBlob?did=did%3Aplc%3Abob&cid=") + cid;
}

// gita@social.example, newest first.
inline QList<LivePost> whole_mastodon_posts()
{
    const QString files = QStringLiteral("https://files.social.example/");
    QList<LivePost> posts;

    // The address of a card is nearly always in the words: its title and description still show.
    const QString story = QStringLiteral("https://www.theguardian.com/money/2019/dec/07/"
                                         "i-lost-my-193000-inheritance-with-one-wrong-digit-on-my-sort-code");
    QJsonObject card = whole_status(6,
                                    "<p>Read this <a href=\"" + story +
                                        "\" rel=\"nofollow noopener\" target=\"_blank\"><span class=\"invisible\">"
                                        "https://www.</span><span class=\"ellipsis\">theguardian.com/money/2019/dec"
                                        "</span><span class=\"invisible\">/07/i-lost-my-193000-inheritance-with-one-"
                                        "wrong-digit-on-my-sort-code</span></a></p>",
                                    "en");
    const QString card_picture = files + "preview_cards/images/014/179/145/original/9cf4b7cf5567b569.jpeg";
    card.insert("card",
                QJsonObject{{"url", story},
                            {"title", QStringLiteral("‘I lost my £193,000 inheritance – with one wrong digit on my "
                                                     "sort code’")},
                            {"description", QStringLiteral("When Peter Teich’s money went to another Barclays "
                                                           "customer, the bank offered £25 as a token gesture")},
                            {"type", "link"},
                            {"author_name", ""},
                            {"provider_name", ""},
                            {"html", ""},
                            {"width", 0},
                            {"height", 0},
                            {"image", card_picture},
                            {"embed_url", ""},
                            {"blurhash", QJsonValue()}});
    posts << whole_post(card,
                        "Read this " + story +
                            QStringLiteral("\n🔗 ‘I lost my £193,000 inheritance – with one wrong "
                                           "digit on my sort code’ — ") +
                            story +
                            QStringLiteral("\nWhen Peter Teich’s money went to another Barclays customer, the bank "
                                           "offered £25 as a token gesture"),
                        {card_picture});

    // A video and its poster; sensitive, with no words of warning.
    QJsonObject video = whole_status(5, QStringLiteral("<p>ดอกไม้ไฟ</p>"), "th");
    QJsonObject clip = mastodon_attachment("video", files + "5/original/fireworks.mp4", "Fireworks over the bay");
    clip.insert("preview_url", files + "5/small/fireworks.png");
    QJsonObject loop = mastodon_attachment("gifv", files + "5/original/sparkler.mp4", QJsonValue());
    loop.insert("preview_url", files + "5/small/sparkler.png");
    video.insert("media_attachments", QJsonArray{clip, loop});
    video.insert("sensitive", true);
    posts << whole_post(
        video,
        QStringLiteral("⚠ Sensitive content\nดอกไม้ไฟ\n🎞 Fireworks over the bay — ") + files +
            "5/original/fireworks.mp4\n🎞 " + files + "5/original/sparkler.mp4",
        {files + "5/original/fireworks.mp4", files + "5/small/fireworks.png", files + "5/original/sparkler.mp4",
         files + "5/small/sparkler.png"});

    // A closed poll, as the documentation's example; a multiple-choice one still open.
    QJsonObject closed = whole_status(4, "<p>Merge it?</p>", "en");
    closed.insert("poll", QJsonObject{{"id", "34830"},
                                      {"expires_at", "2019-12-05T04:05:08.302Z"},
                                      {"expired", true},
                                      {"multiple", false},
                                      {"votes_count", 10},
                                      {"voters_count", QJsonValue()},
                                      {"options", QJsonArray{QJsonObject{{"title", "accept"}, {"votes_count", 6}},
                                                             QJsonObject{{"title", "deny"}, {"votes_count", 4}}}},
                                      {"emojis", QJsonArray()}});
    posts << whole_post(closed,
                        QStringLiteral("Merge it?\n○ accept — 6 votes\n○ deny — 4 votes\n"
                                       "📊 10 votes · closed 2019-12-05 04:05 UTC"),
                        {});
    QJsonObject open = whole_status(3, QStringLiteral("<p>أي الأيام؟</p>"), "ar");
    open.insert(
        "poll",
        QJsonObject{
            {"id", "34831"},
            {"expires_at", "2026-12-20T10:00:00.000Z"},
            {"expired", false},
            {"multiple", true},
            {"votes_count", 1234},
            {"voters_count", 1},
            {"options", QJsonArray{QJsonObject{{"title", QStringLiteral("الجمعة")}, {"votes_count", 1}},
                                   QJsonObject{{"title", QStringLiteral("السبت")}, {"votes_count", 1233}},
                                   QJsonObject{{"title", QStringLiteral("الأحد")}, {"votes_count", QJsonValue()}}}},
            {"emojis", QJsonArray()}});
    posts << whole_post(open,
                        QStringLiteral("أي الأيام؟\n○ الجمعة — 1 vote\n○ السبت — 1,233 votes\n○ الأحد\n"
                                       "📊 1,234 votes by 1 person · closes 2026-12-20 10:00 UTC"),
                        {});

    // Mentions as the server writes them (@bob, @gita), a hashtag, and a link from other software
    // whose words are not its address.
    QJsonObject mentions = whole_status(
        2,
        "<p><span class=\"h-card\" translate=\"no\"><a href=\"https://other.example/@bob\" class=\"u-url "
        "mention\">@<span>bob</span></a></span> <span class=\"h-card\"><a href=\"https://social.example/@gita\" "
        "class=\"u-url mention\">@<span>gita</span></a></span> see <a href=\"https://blog.example/post/1\">this "
        "article</a>, <a href=\"https://blog.example/post/2\">blog.example/post/2</a> <a "
        "href=\"https://social.example/tags/sea\" class=\"mention hashtag\" rel=\"tag\">#<span>sea</span></a></p>",
        "en");
    mentions.insert("mentions", QJsonArray{QJsonObject{{"id", "77"},
                                                       {"username", "bob"},
                                                       {"acct", "bob@other.example"},
                                                       {"url", "https://other.example/@bob"}},
                                           QJsonObject{{"id", whole_mastodon_id},
                                                       {"username", "gita"},
                                                       {"acct", "gita"},
                                                       {"url", "https://social.example/@gita"}}});
    posts << whole_post(mentions,
                        "@bob@other.example @gita@social.example see this article (https://blog.example/post/1), "
                        "blog.example/post/2 #sea",
                        {});

    // A quote: the quoted post's picture is the quoting post's too.
    QJsonObject quote = whole_status(1, "<p>Look at this</p>", "");
    QJsonObject quoted = rich_status(0, "<p>My garden</p>");
    quoted.insert("url", "https://other.example/@bob/44");
    quoted.insert("account",
                  QJsonObject{{"id", "77"}, {"acct", "bob@other.example"}, {"url", "https://other.example/@bob"}});
    quoted.insert("media_attachments",
                  QJsonArray{mastodon_attachment("image", "https://files.other.example/44/rose.jpg", "A red rose")});
    quote.insert("quote", QJsonObject{{"state", "accepted"}, {"quoted_status", quoted}});
    posts << whole_post(quote,
                        "Look at this\n> @bob@other.example\n> My garden\n> 🖼 A red rose — "
                        "https://files.other.example/44/rose.jpg\n> https://other.example/@bob/44",
                        {"https://files.other.example/44/rose.jpg"});
    return posts;
}

// dana.bsky.social again: a card whose link is in the words, with its picture, in three
// languages; a GIF of a GIF host with its alt text; labels from labelers (one taken back, and the
// author's own, which its record says if it means it).
inline QList<LivePost> whole_bluesky_posts()
{
    QList<LivePost> posts;
    const QString story = QStringLiteral("https://news.example/story");
    const QString shown = QStringLiteral("news.example/sto...");
    const QString thumb = QStringLiteral("https://cdn.bsky.app/img/feed_thumbnail/plain/") + rich_bluesky_did +
                          QStringLiteral("/bafkthumb");
    LivePost card = rich_skeet(
        3, "Read this " + shown, {bluesky_link_facet("Read this ", shown, story)},
        QJsonObject{{"$type", "app.bsky.embed.external#view"},
                    {"external", QJsonObject{{"uri", story},
                                             {"title", "A story about the sea"},
                                             {"description", "Waves, boats and the people who sail them"},
                                             {"thumb", thumb}}}},
        "Read this " + story + "\n🔗 A story about the sea — " + story + "\nWaves, boats and the people who sail them");
    QJsonObject view = card.upstream.value("post").toObject();
    QJsonObject record = view.value("record").toObject();
    record.insert("langs", QJsonArray{"th", "en", "ja"});
    view.insert("record", record);
    card.upstream.insert("post", view);
    card.languages = QStringList{"th", "en", "ja"};
    card.files = QStringList{thumb};
    posts << card;

    // As the app posts a GIF it found on Tenor (social-app src/lib/gif-alt-text.ts).
    const QString gif = QStringLiteral("https://media.tenor.com/x4bBAAAAC/cat-dance.gif?hh=280&ww=498");
    LivePost hosted = rich_skeet(2, "", {},
                                 QJsonObject{{"$type", "app.bsky.embed.external#view"},
                                             {"external", QJsonObject{{"uri", gif},
                                                                      {"title", "Cat Dance GIF"},
                                                                      {"description", "ALT: A cat dancing"},
                                                                      {"thumb", thumb + "gif"}}}},
                                 QStringLiteral("🖼 A cat dancing — ") + gif);
    hosted.files = QStringList{gif};
    posts << hosted;

    const QString moderation = QStringLiteral("did:plc:ar7c4by46qjdydhdevvrndac");
    LivePost labelled = rich_skeet(1, "after the storm", {}, QJsonValue(),
                                   QStringLiteral("⚠ Graphic Media, Content Warning\nafter the storm"));
    view = labelled.upstream.value("post").toObject();
    const auto label = [&](const QString& source, const QString& value, bool taken_back) {
        QJsonObject out{{"src", source}, {"uri", labelled.guid}, {"val", value}, {"cts", "2026-12-02T09:00:00.000Z"}};
        if (taken_back)
            out.insert("neg", true);
        return out;
    };
    view.insert("labels", QJsonArray{label(moderation, "graphic-media", false), label(moderation, "porn", true),
                                     label(rich_bluesky_did, "nudity", false), label(moderation, "!warn", false)});
    labelled.upstream.insert("post", view);
    posts << labelled;

    // A quote of another author's video: its original, on that author's server, is the post's file,
    // and so are its captions (app.bsky.embed.video#caption: a language and a text/vtt blob), which
    // only the record names. The second is not WebVTT at all, which the keeper finds out.
    const auto caption = [](const QString& language, const QString& cid) {
        return QJsonObject{{"lang", language},
                           {"file", QJsonObject{{"$type", "blob"},
                                                {"ref", QJsonObject{{"$link", cid}}},
                                                {"mimeType", "text/vtt"},
                                                {"size", 120}}}};
    };
    const QString bob = QStringLiteral("did:plc:bob");
    const QString playlist = QStringLiteral("https://video.bsky.app/watch/did%3Aplc%3Abob/bafkbobvid/playlist.m3u8");
    const QJsonObject quoted_video{
        {"$type", "app.bsky.embed.record#viewRecord"},
        {"uri", "at://did:plc:bob/app.bsky.feed.post/3kbobvid"},
        {"cid", "bafybobvidpost"},
        {"author", QJsonObject{{"did", bob}, {"handle", "bob.bsky.social"}}},
        {"value", QJsonObject{{"$type", "app.bsky.feed.post"},
                              {"text", "the waves"},
                              {"createdAt", "2026-11-30T10:00:00Z"},
                              {"embed", QJsonObject{{"$type", "app.bsky.embed.video"},
                                                    {"video", QJsonObject{{"$type", "blob"},
                                                                          {"ref", QJsonObject{{"$link", "bafkbobvid"}}},
                                                                          {"mimeType", "video/mp4"},
                                                                          {"size", 4000000}}},
                                                    {"captions", QJsonArray{caption("en", whole_caption_cid),
                                                                            caption("pt-BR", whole_bad_caption_cid)}},
                                                    {"alt", "waves at night"}}}}},
        {"embeds", QJsonArray{QJsonObject{{"$type", "app.bsky.embed.video#view"},
                                          {"cid", "bafkbobvid"},
                                          {"playlist", playlist},
                                          {"alt", "waves at night"}}}},
        {"indexedAt", "2026-11-30T10:00:00Z"}};
    LivePost quote =
        rich_skeet(0, "Watch this", {}, QJsonObject{{"$type", "app.bsky.embed.record#view"}, {"record", quoted_video}},
                   "Watch this\n> @bob.bsky.social\n> the waves\n> 🎞 waves at night — " + playlist +
                       "\n> https://bsky.app/profile/did:plc:bob/post/3kbobvid");
    quote.files =
        QStringList{playlist, whole_caption_blob(whole_caption_cid), whole_caption_blob(whole_bad_caption_cid)};
    posts << quote;
    // Quoted again: the author's server is asked once a walk.
    LivePost again =
        rich_skeet(-1, "Watch this", {}, QJsonObject{{"$type", "app.bsky.embed.record#view"}, {"record", quoted_video}},
                   quote.text);
    again.files = quote.files;
    posts << again;
    return posts;
}
