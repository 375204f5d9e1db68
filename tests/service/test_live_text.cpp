/*
 * Feeds JSON and HTML from the support headers to the text readers of both sources and compares
 * the text, files, dates, authors and languages that come out. Slots ending in _data fill a table
 * whose rows Qt Test hands to the slot of the same name through QFETCH. Tests of whole feeds parse
 * a document into items and compare them by index with the expected posts, so the order of the
 * helper lists matters. Page tests go one step further and parse the RSS with a stream reader; the
 * last of them runs a service over HTTP against a Mastodon double. The class has no fields, so a
 * test builds what it needs and the slots can run alone.
 */
#include "support/http_get.h"
#include "support/live_doubles.h"
#include "support/live_gateway_fixture.h"
#include "support/rich_posts.h"
#include "support/whole_posts.h"
#include "timeline-service/bluesky/bluesky_source.h"
#include "timeline-service/bluesky/bluesky_text.h"
#include "timeline-service/live/live_text.h"
#include "timeline-service/mastodon/mastodon_source.h"
#include "timeline-service/mastodon/mastodon_text.h"
#include "timeline-service/server/timeline_service.h"

#include <QElapsedTimer>
#include <QXmlStreamReader>
#include <QtTest>

// A live post as the text its reader saw: Mastodon's HTML read by an HTML parser, attached files,
// galleries, link cards, quoted posts and polls of both sources, whose words a repost carries,
// warnings, replies, languages and edits, the bound a text is cut to, and the files in the page's
// enclosures.
class TestLiveText : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds a slot's rows by its name with _data added, so the two names of a pair have to
    // change together; a slot without such a partner runs once.
    void mastodon_html_data();
    void mastodon_html();
    void mastodon_status_data();
    void mastodon_status();
    void bluesky_post_data();
    void bluesky_post();
    void bluesky_record_data();
    void bluesky_record();
    void items_say_whose_words_and_what_they_answer_data();
    void items_say_whose_words_and_what_they_answer();
    void mastodon_posts_whole();
    void bluesky_posts_whole();
    void bluesky_files_are_typed_from_their_blobs();
    void items_carry_their_context_in_the_page();
    void long_posts_are_cut_data();
    void long_posts_are_cut();
    void hostile_html_ends_data();
    void hostile_html_ends();
    void pages_carry_the_files();
};

// Rows pair HTML with the exact text expected. The flag quote_shown says that the quoted post gets
// lines elsewhere, which makes the fallback paragraph in the HTML redundant.
void TestLiveText::mastodon_html_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("quote_shown");
    QTest::addColumn<QString>("text");

    QTest::newRow("paragraphs") << "<p>one</p><p>two</p>" << false << "one\ntwo";
    QTest::newRow("line breaks") << "<p>a<br>b<br/>c<br />d</p>" << false << "a\nb\nc\nd";
    // The end of one paragraph, the br and the start of the next all ask for a new line, yet one
    // "\n" comes out: outside preformatted text, breaks mark that a line ends and do not add up.
    QTest::newRow("a run of breaks is one") << "<p>a</p><br><p>b</p>" << false << "a\nb";
    // References are decoded once: "&amp;amp;" becomes "&amp;" and must not go on to "&". The
    // no-break space is kept beside the ordinary one, so white space is not folded over U+00A0.
    QTest::newRow("entities") << "<p>&lt;b&gt; &amp;amp; &quot;q&quot; it&#39;s &#x1F319; &nbsp;x</p>" << false
                              << QStringLiteral("<b> &amp; \"q\" it's 🌙 \u00A0x");
    QTest::newRow("unknown entity stays") << "<p>&bogus; & alone</p>" << false << "&bogus; & alone";
    QTest::newRow("hidden parts of a link kept")
        << "<p><a href=\"https://example.org/x/y/z\"><span class=\"invisible\">https://</span><span "
           "class=\"ellipsis\">example.org/x/</span><span class=\"invisible\">y/z</span></a></p>"
        << false << "https://example.org/x/y/z";
    QTest::newRow("mention and hashtag") << "<p><span class=\"h-card\"><a href=\"u\">@<span>bob</span></a></span> "
                                            "<a href=\"t\" class=\"mention hashtag\">#<span>tag</span></a></p>"
                                         << false << "@bob #tag";
    QTest::newRow("Arabic") << QStringLiteral("<p>مرحبا<br>بالعالم</p>") << false << QStringLiteral("مرحبا\nبالعالم");
    QTest::newRow("a lone <") << "<p>1 < 2</p>" << false << "1 < 2";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("bulleted list") << "<p>Shopping:</p><ul><li>milk</li><li>bread and <b>jam</b></li></ul><p>done</p>"
                                   << false << QStringLiteral("Shopping:\n• milk\n• bread and jam\ndone");
    QTest::newRow("numbered list from 3")
        << "<ol start=\"3\"><li>three</li><li>four</li></ol>" << false << "3. three\n4. four";
    // Lines inside an item are indented by the width of its mark. "1. " is three characters, so
    // the inner bullets stand three spaces in, and the count of the outer list goes on to 2 after
    // the inner list.
    QTest::newRow("nested lists") << "<ol><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ol>" << false
                                  << QStringLiteral("1. a\n   • b\n   • c\n2. d");
    // The second paragraph is part of the same item: it gets no bullet of its own but two spaces,
    // the width of "• ".
    QTest::newRow("an item of two paragraphs")
        << "<ul><li><p>first</p><p>second</p></li></ul>" << false << QStringLiteral("• first\n  second");
    // A quote puts "> " before its lines, including the one made by the br, and the inner quote
    // adds a second one: "> > deeper". The text after both closing tags is back without a mark.
    QTest::newRow("block quote") << "<p>she said</p><blockquote><p>one<br>two</p><blockquote><p>deeper</p>"
                                    "</blockquote></blockquote><p>mine</p>"
                                 << false << "she said\n> one\n> two\n> > deeper\nmine";
    // Preformatted text is the exception to the folding of white space: the blank line, the four
    // spaces of indent and the two trailing spaces all survive, while the entity is still decoded.
    QTest::newRow("preformatted") << "<p>code:</p><pre><code>if (a &lt; b)\n\n    run();  </code></pre>" << false
                                  << "code:\nif (a < b)\n\n    run();  ";
    // Two br in a row leave an empty line here, where the same run outside pre would count as one
    // break.
    QTest::newRow("line breaks in preformatted text") << "<pre>a<br>b<br><br>c</pre>" << false << "a\nb\n\nc";
    QTest::newRow("headings") << "<h1>Title</h1><h3>Sub</h3><p>body <i>it</i> <del>gone</del> <code>x</code></p>"
                              << false << "Title\nSub\nbody it gone x";
    // A line break with the spaces after it folds to one space, and white space at the edge of a
    // paragraph or between two paragraphs leaves nothing behind.
    QTest::newRow("white space between tags") << "<p>a\n   b</p>\n\n<p> c\t</p>" << false << "a b\nc";
    QTest::newRow("custom emoji") << "<p>hi :blobcat: <img src=\"e.png\" alt=\":partyparrot:\"> there</p>" << false
                                  << "hi :blobcat: :partyparrot: there";
    QTest::newRow("Arabic with a hidden link part")
        << QStringLiteral("<p>اقرأ <a href=\"https://example.org/مقال/1\"><span class=\"invisible\">https://</span>"
                          "<span class=\"ellipsis\">example.org/مقا</span><span class=\"invisible\">ل/1</span></a>"
                          " الآن</p>")
        << false << QStringLiteral("اقرأ https://example.org/مقال/1 الآن");
    // The same HTML is used for two rows, so the flag alone decides: false keeps the "RE:" line
    // with its whole address, true drops that paragraph and leaves "mine".
    const QString re = "<p class=\"quote-inline\">RE: <a href=\"https://o.example/@b/1\"><span class=\"invisible\">"
                       "https://</span>o.example/@b/1</a></p><p>mine</p>";
    QTest::newRow("quote fallback kept") << re << false << "RE: https://o.example/@b/1\nmine";
    QTest::newRow("quote fallback left out") << re << true << "mine";
    QTest::newRow("script and style left out")
        << "<p>a<script>alert(1)</script><style>p{}</style>b</p>" << false << "ab";
    // The parser supplies the missing end tags: the ul ends the paragraph, and the second li ends
    // the first item rather than nesting in it.
    QTest::newRow("unclosed tags") << "<p>a<ul><li>b<li>c" << false << QStringLiteral("a\n• b\n• c");
    // The NUL is appended as a QChar so that it sits inside the string as a character. It is
    // dropped, and the letters on both sides join without a space.
    QTest::newRow("NUL in the text") << QStringLiteral("<p>a") + QChar(0) + QStringLiteral("b</p>") << false << "ab";
}

void TestLiveText::mastodon_html()
{
    QFETCH(QString, html);
    QFETCH(bool, quote_shown);
    QFETCH(QString, text);
    QCOMPARE(mastodon_text(html, quote_shown), text);
}

void TestLiveText::mastodon_status_data()
{
    QTest::addColumn<QJsonObject>("status");
    QTest::addColumn<QString>("text");
    // The number of LiveMedia entries the call should add, which can differ from the attachments
    // in the JSON, as a poster counts as a file of its own.
    QTest::addColumn<int>("files");

    const QList<LivePost> rich = rich_mastodon_posts();
    const char* const names[] = {"image only, Arabic alt text",
                                 "images, a video and a sound",
                                 "link card",
                                 "quote",
                                 "quote not available",
                                 "poll",
                                 "rich HTML"};
    // Names and counts are matched by index with the first seven posts of rich_mastodon_posts(),
    // so a post put in among them has to be added to both arrays. The 5 is two pictures, a looping
    // video, its poster and a sound.
    const int files[] = {1, 5, 0, 0, 0, 0, 0}; // a gifv's poster too
    for (int i = 0; i < 7; ++i)
        QTest::newRow(names[i]) << rich.at(i).upstream << rich.at(i).text << files[i];

    // The card's address has a slash at the end that the link in the text lacks. They still count
    // as the same address, which the next row shows: with a title there is a card line, without
    // one there is nothing left to add.
    QJsonObject card_in_text = rich_status(1, "<p>see <a href=\"https://news.example/story\">"
                                              "https://news.example/story</a></p>");
    card_in_text.insert("card", QJsonObject{{"url", "https://news.example/story/"}, {"title", "A story"}});
    QTest::newRow("card already in the text: its title still shows")
        << card_in_text << "see https://news.example/story\n🔗 A story — https://news.example/story/" << 0;
    // The row above holds its own copy of the object, so replacing the card here does not change
    // it. A title of one space counts as no title.
    card_in_text.insert("card", QJsonObject{{"url", "https://news.example/story/"}, {"title", " "}});
    QTest::newRow("card already in the text, without a title or description")
        << card_in_text << "see https://news.example/story" << 0;

    // The warning comes before the words and the file after them. The attachment has an empty
    // address of its own, so its line falls back to remote_url, and the unknown kind gets the
    // paper clip.
    QJsonObject warned = rich_status(1, "<p>spoiler</p>");
    warned.insert("spoiler_text", "CW: film");
    QJsonObject remote = mastodon_attachment("unknown", "", "a file");
    remote.insert("remote_url", "https://far.example/file.bin");
    warned.insert("media_attachments", QJsonArray{remote});
    QTest::newRow("content warning, a remote file of unknown kind")
        << warned << QStringLiteral("⚠ CW: film\nspoiler\n📎 a file — https://far.example/file.bin") << 1;

    const QList<LivePost> context = context_mastodon_posts();
    QTest::newRow("a reply in the author's own thread, Arabic") << context.at(1).upstream << context.at(1).text << 0;
    QTest::newRow("a reply to another server's account") << context.at(2).upstream << context.at(2).text << 0;
    QTest::newRow("content warning") << context.at(3).upstream << context.at(3).text << 0;
    QTest::newRow("files being processed: preview, remote copy, alt text only")
        << context.at(4).upstream << context.at(4).text << 2;
    // The mentions are what give a parent's account a name. With them removed the reply line has
    // only the status number left, and shows the address that ends in 88002 instead.
    QJsonObject unknown_parent = context.at(2).upstream;
    unknown_parent.remove("mentions");
    QTest::newRow("a reply to an account it does not mention")
        << unknown_parent << "↩ https://social.example/api/v1/statuses/88002\n@bob thanks" << 0;

    // Three posts deep: the outer one quotes "mine", which quotes "deep". The quoted post is shown
    // under "> ", but the one inside it is not, so "deep" is missing from the expected text and
    // the "RE:" line stays as the sole trace of it. The account's acct has no host; the text adds
    // social.example.
    QJsonObject local_quote = rich_status(2, "<p>yes</p>");
    QJsonObject quoted = rich_status(1, "<p>mine</p>");
    quoted.insert("account", QJsonObject{{"acct", "carol"}, {"url", "https://social.example/@carol"}});
    QJsonObject inner = rich_status(0, "<p>deep</p>");
    quoted.insert("content", "<p class=\"quote-inline\">RE: https://x.example/1</p><p>mine</p>");
    quoted.insert("quote", QJsonObject{{"state", "accepted"}, {"quoted_status", inner}});
    local_quote.insert("quote", QJsonObject{{"state", "accepted"}, {"quoted_status", quoted}});
    QTest::newRow("a quote of a local post that quotes again")
        << local_quote
        << "yes\n> @carol@social.example\n> RE: https://x.example/1\n> mine\n> " + quoted.value("url").toString() << 0;
}

void TestLiveText::mastodon_status()
{
    QFETCH(QJsonObject, status);
    QFETCH(QString, text);
    QFETCH(int, files);
    // The list starts empty for the row, so its size after the call is the number of files found
    // by that call. The text has to be read first, since reading it is what fills the list.
    QList<LiveMedia> media;
    QCOMPARE(mastodon_status_text(status, &media), text);
    QCOMPARE(media.size(), files);
}

void TestLiveText::bluesky_post_data()
{
    QTest::addColumn<QJsonObject>("post");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("files");

    const QList<LivePost> rich = rich_bluesky_posts();
    // Matched by index with the first six posts of rich_bluesky_posts(), like the counts below. An
    // entry of a feed wraps the post, so the loop takes the "post" object out of it.
    const char* const names[] = {"images, Arabic alt text",        "link card",        "quote with an image",
                                 "quote not found, with an image", "links over words", "video"};
    const int files[] = {2, 0, 1, 1, 0, 1}; // the quoted post's picture too
    for (int i = 0; i < 6; ++i)
        QTest::newRow(names[i]) << rich.at(i).upstream.value("post").toObject() << rich.at(i).text << files[i];

    // The app deletes a link from the text when it shows the card; a card whose link stays still shows
    // its title.
    const QString shown = QStringLiteral("news.example/sto...");
    QJsonObject card_in_text =
        rich_skeet(1, "read " + shown, {bluesky_link_facet("read ", shown, "https://news.example/story")},
                   QJsonObject{{"$type", "app.bsky.embed.external#view"},
                               {"external", QJsonObject{{"uri", "https://news.example/story"}, {"title", "A story"}}}},
                   "")
            .upstream.value("post")
            .toObject();
    QTest::newRow("card already in the text")
        << card_in_text << "read https://news.example/story\n🔗 A story — https://news.example/story" << 0;

    const QJsonObject feed{{"$type", "app.bsky.feed.defs#generatorView"},
                           {"uri", "at://did:plc:bob/app.bsky.feed.generator/cats"},
                           {"displayName", "Cats"}};
    const QList<LivePost> context = context_bluesky_posts();
    // The first name and count keep the arrays in step with the list, but the loop starts at 1 and
    // adds no row for them: the reader under test gets the post object alone, and what makes an
    // entry a repost lies outside it. The repost is checked where the whole feed is read. The 11
    // is five pictures of the post's own gallery and six of the quoted one.
    const char* const context_names[] = {"a repost",
                                         "gallery of five, Arabic alt text",
                                         "gallery beside a quote that shows a gallery",
                                         "video",
                                         "starter pack, Arabic",
                                         "list",
                                         "labeler",
                                         "reply",
                                         "self-labels"};
    const int context_files[] = {0, 5, 11, 1, 0, 0, 0, 0, 0}; // the quoted gallery too
    for (int i = 1; i < 9; ++i)
        QTest::newRow(context_names[i]) << context.at(i).upstream.value("post").toObject() << context.at(i).text
                                        << context_files[i];

    QTest::newRow("a feed shown in the post")
        << rich_skeet(1, "follow", {}, QJsonObject{{"$type", "app.bsky.embed.record#view"}, {"record", feed}}, "")
               .upstream.value("post")
               .toObject()
        << QStringLiteral("follow\n> 🔗 Cats — https://bsky.app/profile/did:plc:bob/feed/cats") << 0;
}

void TestLiveText::bluesky_post()
{
    QFETCH(QJsonObject, post);
    QFETCH(QString, text);
    QFETCH(int, files);
    QList<LiveMedia> media;
    QCOMPARE(bluesky_post_text(post, &media), text);
    QCOMPARE(media.size(), files);
}

void TestLiveText::bluesky_record_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("text");

    // Builds a blob reference: the cid sits under ref.$link, and the type is given next to it. The
    // size is the same for all rows, as no expected text depends on it.
    const auto blob = [](const QString& cid, const QString& mime) {
        return QJsonObject{{"$type", "blob"}, {"ref", QJsonObject{{"$link", cid}}}, {"mimeType", mime}, {"size", 1234}};
    };
    // The start shared by the picture addresses; a cid and "@jpeg" complete it. The ending stays
    // the same for a PNG blob, so bafk1 gives ".../bafk1@jpeg" although its mimeType is image/png.
    const QString full = "https://cdn.bsky.app/img/feed_fullsize/plain/" + rich_bluesky_did + '/';
    QTest::newRow("images")
        << QJsonObject{{"$type", "app.bsky.feed.post"},
                       {"text", QStringLiteral("صورتان")},
                       {"embed", QJsonObject{{"$type", "app.bsky.embed.images"},
                                             {"images", QJsonArray{QJsonObject{{"image", blob("bafk1", "image/png")},
                                                                               {"alt", QStringLiteral("شجرة")}},
                                                                   QJsonObject{{"image", blob("bafk2", "image/jpeg")},
                                                                               {"alt", ""}}}}}}}
        << QStringLiteral("صورتان\n🖼 شجرة — ") + full + "bafk1@jpeg\n🖼 " + full + "bafk2@jpeg";
    // The video's line comes before the quote although the record names the quote first. Its
    // address has the DID percent-encoded (did%3Aplc%3Adana), while the picture addresses and the
    // quote's link keep the colons.
    QTest::newRow("quote with a video")
        << QJsonObject{{"text", "look"},
                       {"embed",
                        QJsonObject{
                            {"$type", "app.bsky.embed.recordWithMedia"},
                            {"record",
                             QJsonObject{{"record", QJsonObject{{"uri", "at://did:plc:bob/app.bsky.feed.post/3kb"},
                                                                {"cid", "bafyb"}}}}},
                            {"media", QJsonObject{{"$type", "app.bsky.embed.video"},
                                                  {"video", blob("bafkv", "video/mp4")},
                                                  {"alt", "jump"}}}}}}
        << "look\n🎞 jump — https://video.bsky.app/watch/did%3Aplc%3Adana/bafkv/playlist.m3u8\n"
           "> https://bsky.app/profile/did:plc:bob/post/3kb";
    // The lines are listed in the order they should appear: what is answered, the warning, the
    // words, then the pictures. Of the two labels "porn" becomes "Adult Content" and "spam" adds
    // no line.
    const BlueskyGallery gallery = bluesky_gallery(rich_bluesky_did, "rec", 5);
    QStringList gallery_text{QStringLiteral("↩ https://bsky.app/profile/did:plc:bob/post/3kp"),
                             QStringLiteral("⚠ Adult Content"), QStringLiteral("معرض")};
    // The alt texts come from the gallery helper and differ by place: the first is Arabic, and i =
    // 1 expects "picture 2", so a picture out of order shows up as a wrong text as well as a wrong
    // cid.
    for (qsizetype i = 0; i < gallery.cids.size(); ++i)
        gallery_text << QStringLiteral("🖼 ") +
                            (i == 0 ? QStringLiteral("صورة 1") : QStringLiteral("picture %1").arg(i + 1)) + " — " +
                            full + gallery.cids.at(i) + "@jpeg";
    QTest::newRow("gallery, a reply, self-labelled")
        << QJsonObject{{"text", QStringLiteral("معرض")},
                       {"embed", gallery.record},
                       {"reply",
                        QJsonObject{{"parent", QJsonObject{{"uri", "at://did:plc:bob/app.bsky.feed.post/3kp"}}}}},
                       {"labels", QJsonObject{{"values", QJsonArray{QJsonObject{{"val", "porn"}},
                                                                    QJsonObject{{"val", "spam"}}}}}}}
        << gallery_text.join('\n');
    QTest::newRow("a gallery beside a quote")
        << QJsonObject{{"text", "both"},
                       {"embed",
                        QJsonObject{
                            {"$type", "app.bsky.embed.recordWithMedia"},
                            {"record",
                             QJsonObject{{"record", QJsonObject{{"uri", "at://did:plc:bob/app.bsky.feed.post/3kb"}}}}},
                            {"media", bluesky_gallery(rich_bluesky_did, "x", 1).record}}}}
        << "both\n🖼 صورة 1 — " + full + "bafkx1@jpeg\n> https://bsky.app/profile/did:plc:bob/post/3kb";
    QTest::newRow("a starter pack, known by its address only")
        << QJsonObject{{"text", "join"},
                       {"embed",
                        QJsonObject{
                            {"$type", "app.bsky.embed.record"},
                            {"record", QJsonObject{{"uri", "at://did:plc:bob/app.bsky.graph.starterpack/3kp"}}}}}}
        << "join\n> https://bsky.app/starter-pack/did:plc:bob/3kp";
    // "example.org/a/b..." is a shortened form of its link's address, so the address takes its
    // place, www and all. "this" says nothing about where it leads, so it stays and the address
    // follows in brackets. The first argument of a facet is the text before the link and must
    // match the post's exactly, as the range is counted from it.
    QTest::newRow("card, a shortened link and words over a link")
        << QJsonObject{{"text", "see example.org/a/b... or this"},
                       {"facets",
                        QJsonArray{bluesky_link_facet("see ", "example.org/a/b...", "https://www.example.org/a/b/c/d"),
                                   bluesky_link_facet("see example.org/a/b... or ", "this", "https://t.example/")}},
                       {"embed", QJsonObject{{"$type", "app.bsky.embed.external"},
                                             {"external", QJsonObject{{"uri", "https://card.example/x"},
                                                                      {"title", "Card"},
                                                                      {"description", ""}}}}}}
        << "see https://www.example.org/a/b/c/d or this (https://t.example/)\n🔗 Card — https://card.example/x";
}

void TestLiveText::bluesky_record()
{
    QFETCH(QJsonObject, record);
    QFETCH(QString, text);
    // The DID goes in beside the record because a record does not name its owner, and the
    // addresses of its files cannot be built without it.
    QList<LiveMedia> media;
    QCOMPARE(bluesky_record_text(record, rich_bluesky_did, &media), text);
}

void TestLiveText::items_say_whose_words_and_what_they_answer_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::newRow("Mastodon: a boost, replies, a warning, files being processed, an edited post") << true;
    QTest::newRow("Bluesky: a repost, galleries, a reply, self-labels, languages") << false;
}

// Each item as the page carries it: identifier, date, text, and whose words, what it answers and
// its language; an edited Mastodon post as each of its versions.
void TestLiveText::items_say_whose_words_and_what_they_answer()
{
    QFETCH(bool, mastodon);
    QList<LiveItem> items;
    QList<LivePost> posts;
    if (mastodon) {
        posts = context_mastodon_posts();
        // An edited status is not among the items read. It comes back in the edited list with the
        // items that follow it, because its versions need a second document, the history.
        const Read<MastodonStatuses> read =
            read_mastodon_statuses(QJsonDocument(context_mastodon_statuses()).toJson(), true, true);
        QVERIFY(read.ok());
        items = read.value().items;
        const QList<MastodonEdited>& edited = read.value().edited;
        QCOMPARE(edited.size(), 1);
        // The order matters: items before the edited post, then its versions, then those after it.
        // Only in that order can the result be compared with the expected posts by index.
        items += mastodon_versions(edited.first().status, QJsonDocument(context_mastodon_history()).toJson());
        items += edited.first().after;
        // A history that cannot be had loses nothing: the post as it is now, under its own address.
        const QList<LiveItem> as_now = mastodon_versions(edited.first().status, QByteArray("<html>"));
        QCOMPARE(as_now.size(), 1);
        QCOMPARE(as_now.first().guid, posts.last().guid);
        // The identifier checked is that of the last expected post and the words are those of the
        // third from the end, as the versions differ in text and identifier. A version added to
        // the history in the helper shifts this index.
        QCOMPARE(as_now.first().text, posts.at(posts.size() - 3).text);
    } else {
        posts = context_bluesky_posts();
        QJsonArray feed;
        for (const LivePost& post : posts)
            feed << post.upstream;
        const Read<BlueskyFeedPage> page =
            read_bluesky_feed(QJsonDocument(QJsonObject{{"feed", feed}}).toJson(), context_bluesky_did, true);
        QVERIFY(page.ok());
        items = page.value().items;
    }
    // Checked before the loop: QCOMPARE leaves the function when it fails, so posts.at(i) below
    // cannot run past the end, and a lost or doubled item fails here.
    QCOMPARE(items.size(), posts.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const LiveItem& item = items.at(i);
        const LivePost& post = posts.at(i);
        QCOMPARE(item.guid, post.guid);
        // Compared as the text the page carries, which goes down to whole seconds; a difference in
        // milliseconds would not be noticed.
        QCOMPARE(rfc822(item.time), post.date);
        QCOMPARE(item.text, post.text);
        QCOMPARE(item.author, post.author);
        QCOMPARE(item.reply_to, post.reply_to);
        QCOMPARE(item.languages, post.languages);
    }
}

// Cards whose address is in the words, posters, sensitive posts, poll results, mentions, links from
// other software and a quote's picture: the text, the files and the languages a reader saw.
void TestLiveText::mastodon_posts_whole()
{
    const QList<LivePost> posts = whole_mastodon_posts();
    QJsonArray statuses;
    for (const LivePost& post : posts)
        statuses << post.upstream;
    const Read<MastodonStatuses> read = read_mastodon_statuses(QJsonDocument(statuses).toJson(), false, true);
    QVERIFY(read.ok());
    const QList<LiveItem>& items = read.value().items;
    QCOMPARE(items.size(), posts.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QCOMPARE(items.at(i).text, posts.at(i).text);
        QStringList files;
        for (const LiveMedia& m : items.at(i).media)
            files << m.url;
        // Comparing the lists, not their sizes, also fixes the order of the files and catches an
        // address that appears twice.
        QCOMPARE(files, posts.at(i).files);
        QCOMPARE(items.at(i).languages, posts.at(i).languages);
    }
    // The poster and the card's picture are pictures; the poster says what its video shows.
    QCOMPARE(items.at(0).media.first().kind, LiveMedia::Image);
    QCOMPARE(items.at(1).media.at(1).kind, LiveMedia::Image);
    QCOMPARE(items.at(1).media.at(1).alt, QStringLiteral("Fireworks over the bay"));
}

// A card whose link is in the words, with its picture; a hosted GIF; labels from labelers; three
// languages.
void TestLiveText::bluesky_posts_whole()
{
    const QList<LivePost> posts = whole_bluesky_posts();
    QJsonArray feed;
    for (const LivePost& post : posts)
        feed << post.upstream;
    const Read<BlueskyFeedPage> page =
        read_bluesky_feed(QJsonDocument(QJsonObject{{"feed", feed}}).toJson(), rich_bluesky_did, false);
    QVERIFY(page.ok());
    const QList<LiveItem>& items = page.value().items;
    QCOMPARE(items.size(), posts.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QCOMPARE(items.at(i).text, posts.at(i).text);
        QStringList files;
        // Captions have no address of a copy to show, so they are listed by their original, which
        // at this stage is a path without a server.
        for (const LiveMedia& m : items.at(i).media)
            files << (m.url.isEmpty() ? m.original : m.url);
        QCOMPARE(files, posts.at(i).files);
        QCOMPARE(items.at(i).languages, posts.at(i).languages);
    }
    QCOMPARE(items.at(1).media.first().mime, QStringLiteral("image/gif"));
    QCOMPARE(items.at(1).media.first().alt, QStringLiteral("A cat dancing"));
    // Another author's video waits for the server its author's DID document names.
    const LiveMedia& video = items.at(3).media.first();
    // A path without a host is how a file is marked as waiting: the DID in it tells whose server
    // to ask for, and placing the file puts the server's address in front.
    QCOMPARE(video.original, QStringLiteral("/xrpc/com.atproto.sync.getBlob?did=did%3Aplc%3Abob&cid=bafkbobvid"));
    QCOMPARE(video.mime, QStringLiteral("video/mp4"));
    // A copy, so that items keeps its bare paths. The check on video.original below relies on
    // that, and so does the second copy, which is placed without a server.
    QList<LiveItem> placed = items;
    QCOMPARE(bluesky_unplaced_did(placed), QStringLiteral("did:plc:bob"));
    bluesky_place_originals(&placed, QStringLiteral("did:plc:bob"), QStringLiteral("https://pds.bob.example"));
    QCOMPARE(placed.at(3).media.first().original, "https://pds.bob.example" + video.original);
    // An empty answer means that no file is waiting any more. One call has placed all files of
    // did:plc:bob, the captions along with the video.
    QCOMPARE(bluesky_unplaced_did(placed), QString());

    // The video's captions: WebVTT files of the video's author, each with its language, and no line
    // of their own in the text (the video's line stands for them).
    const LiveMedia& captions = placed.at(3).media.at(1);
    QCOMPARE(captions.kind, LiveMedia::Captions);
    QCOMPARE(captions.mime, QStringLiteral("text/vtt"));
    QCOMPARE(captions.language, QStringLiteral("en"));
    QCOMPARE(captions.alt, QStringLiteral("Captions (en)"));
    QCOMPARE(captions.original, "https://pds.bob.example" + whole_caption_blob(whole_caption_cid));
    QCOMPARE(placed.at(3).media.at(2).language, QStringLiteral("pt-BR"));
    const QByteArray rss = rss_page({}, {live_rss_item(placed.at(3), false)});
    // Searched for as bytes, so the order of the attributes counts too. The "&" between did and
    // cid has to be escaped as "&amp;" inside an attribute.
    const QByteArray element = "<media:content url=\"https://pds.bob.example/xrpc/com.atproto.sync.getBlob?"
                               "did=did%3Aplc%3Abob&amp;cid=bafkcapen\" type=\"text/vtt\" medium=\"document\" "
                               "lang=\"en\">";
    QVERIFY2(rss.contains(element), rss.constData());
    QCOMPARE(page_items(rss).first().kept_files.size(), 3);
    // Without the author's server, captions have no copy to offer: they are left out.
    QList<LiveItem> unplaced = items;
    // An empty server address means that none could be found. The video keeps the copy it is shown
    // by, so one file of the three remains.
    bluesky_place_originals(&unplaced, QStringLiteral("did:plc:bob"), QString());
    QCOMPARE(unplaced.at(3).media.size(), 1);
}

// A picture's type is its blob's, not its address's; the account's own files are offered as
// uploaded, on its server, once that is known; others' pictures are not.
void TestLiveText::bluesky_files_are_typed_from_their_blobs()
{
    QList<LiveItem> items;
    for (const LivePost& post : context_bluesky_posts()) {
        LiveItem item;
        // Passing the account's DID is what gives its own files an original to offer. The posts
        // are read straight from the feed's entries, without the feed reader.
        item.text = bluesky_post_text(post.upstream.value("post").toObject(), &item.media, context_bluesky_did);
        items << item;
    }
    QCOMPARE(bluesky_unplaced_did(items), context_bluesky_did);
    // Copied while the originals are still paths without a host. Taken after the next line, the
    // copy would already hold the server's address and the case without a server would not be
    // tested.
    QList<LiveItem> without = items;
    bluesky_place_originals(&items, context_bluesky_did, QStringLiteral("https://pds.example"));
    bluesky_place_originals(&without, context_bluesky_did, QString());
    QCOMPARE(bluesky_unplaced_did(items), QString());

    QStringList types;
    QStringList originals;
    QStringList kept_without;
    for (const LiveItem& item : std::as_const(items)) {
        for (const LiveMedia& file : item.media) {
            types << file.mime;
            originals << file.original;
        }
    }
    for (const LiveItem& item : std::as_const(without))
        for (const LiveMedia& file : item.media)
            kept_without << file.original + QLatin1Char('|') + file.mime;
    // Her own gallery, the one beside a quote, the quoted post's (bob's: no originals) and her video.
    QCOMPARE(types, (QStringList{"image/png", "image/webp", "image/png", "image/webp", "image/png", "image/png",
                                 "image/webp", "image/png", "image/webp", "image/png", "image/png", "image/webp",
                                 "image/png", "image/webp", "image/png", "image/webp", "video/mp4"}));
    // Places 10 to 15 are the quoted post's six pictures. They are taken out before the next
    // comparison because the expected list holds the account's own files, 17 - 6 = 11 of them.
    QCOMPARE(originals.mid(10, 6), QStringList(6, QString()));
    originals.remove(10, 6);
    QCOMPARE(originals, context_bluesky_originals(QStringLiteral("https://pds.example")));
    // Text before the bar is the original, so a leading bar means there is none. The video then
    // takes the type of the playlist it is shown by instead of video/mp4, while a picture keeps
    // the type of its blob.
    QCOMPARE(kept_without.last(), QStringLiteral("|application/vnd.apple.mpegurl"));
    QCOMPARE(kept_without.first(), QStringLiteral("|image/png"));

    // In the page: the original first and the default, the copy a browser shows beside it.
    const QList<RssMedia> media = rss_media(items.at(1).media);
    QCOMPARE(media.first().url, originals.first());
    QCOMPARE(media.first().type, QStringLiteral("image/png"));
    QCOMPARE(media.first().shown, bluesky_gallery(context_bluesky_did, "own", 5).addresses.first());
}

// The page's item says whose words (dc:creator), what it answers (thr:in-reply-to) and its
// language (dc:language); a live channel names no language of its own.
void TestLiveText::items_carry_their_context_in_the_page()
{
    LiveItem item{QStringLiteral("at://did:plc:fay/app.bsky.feed.repost/3k"), QDateTime(),
                  QStringLiteral("🔁 @bob:\nhi"), QStringLiteral("https://bsky.app/profile/did:plc:bob/post/3kb")};
    item.author = QStringLiteral("@bob.bsky.social");
    item.reply_to = QStringLiteral("at://did:plc:bob/app.bsky.feed.post/3kp");
    item.reply_to_link = QStringLiteral("https://bsky.app/profile/did:plc:bob/post/3kp");
    item.languages = QStringList{QStringLiteral("ar"), QStringLiteral("en")};
    // The type video/mp4 belongs to the last field, the uploaded original, not to the playlist
    // address in front. The page has to give the two addresses different types.
    item.media << LiveMedia{LiveMedia::Video, QStringLiteral("https://video.example/p.m3u8"), QStringLiteral("a wave"),
                            QStringLiteral("video/mp4"), QStringLiteral("https://pds.example/blob")};
    RssChannel channel{QStringLiteral("Bluesky / fay"), QStringLiteral("https://bsky.app/profile/fay"), QString(),
                       QString()};
    const QByteArray page = rss_page(channel, {live_rss_item(item, false)});
    QXmlStreamReader xml(page);
    QStringList seen;
    // atEnd() is also true once the XML turns out to be broken, so the loop ends either way and
    // hasError() has to be asked afterwards.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // Kept as a string of its own, as is the copy of the attributes: reading an element's text
        // moves the reader on, and what it handed out as views is tied to the current element.
        const QString ns = xml.namespaceUri().toString();
        const QXmlStreamAttributes a = xml.attributes();
        // The namespace tells the channel's own language element from the item's dc:language; both
        // have the local name "language". A channel one would add an entry that the expected list
        // does not have.
        if (xml.name() == QLatin1String("language") && ns.isEmpty())
            seen << QStringLiteral("channel language");
        else if (ns == QLatin1String("http://purl.org/dc/elements/1.1/"))
            seen << xml.name().toString() + '=' + xml.readElementText();
        else if (ns == QLatin1String("http://purl.org/syndication/thread/1.0"))
            seen << xml.name().toString() + '=' + a.value("ref").toString() + ' ' + a.value("href").toString();
        else if (xml.name() == QLatin1String("group"))
            seen << QStringLiteral("group");
        else if (xml.name() == QLatin1String("content"))
            seen << a.value("url").toString() + ' ' + a.value("type").toString() + ' ' +
                        a.value("isDefault").toString();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The original comes first with isDefault "true". The playlist has no such attribute, which
    // reads as empty and leaves the space at the end of its entry.
    QCOMPARE(seen, (QStringList{"creator=@bob.bsky.social", "language=ar", "language=en",
                                "in-reply-to=at://did:plc:bob/app.bsky.feed.post/3kp "
                                "https://bsky.app/profile/did:plc:bob/post/3kp",
                                "group", "https://pds.example/blob video/mp4 true",
                                "https://video.example/p.m3u8 application/vnd.apple.mpegurl "}));
    // The data folder's pages keep the old feed's language.
    QVERIFY(rss_page(RssChannel{}, {}).contains("<language>en-us</language>"));
}

void TestLiveText::long_posts_are_cut_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<QString>("input");  // HTML, or a Bluesky post's text
    QTest::addColumn<QString>("starts"); // what the kept part starts with
    // The size must be above this with the cut marker counted in. 65400 is 136 below the bound of
    // 65536, room for the marker and little else. The row of tiny paragraphs spends eight
    // characters of HTML on two of text, so reading stops before the text is full, and 32000
    // stands for about 128,000 characters of HTML read.
    QTest::addColumn<int>("least");      // characters kept at least

    QString words;
    // The word is four letters and a space, so 20000 of them make 100,000 characters.
    for (int i = 0; i < 20000; ++i)
        words += QStringLiteral("كلمة ");
    QTest::newRow("Mastodon, 100,000 characters") << true << "<p>" + words + "</p>" << words.left(1000) << 65400;
    QTest::newRow("Mastodon, more HTML than is read")
        << true << "<p>" + QString(200 * 1024, 'x') + "</p>" << QString(1000, 'x') << 65400;
    // Only the HTML that is read becomes text, however short that is.
    QTest::newRow("Mastodon, a paragraph of markup each")
        << true << QStringLiteral("<p>a</p>").repeated(90000) << QStringLiteral("a\na\na\n") << 32000;
    // The bound falls between the two halves of an emoji.
    QTest::newRow("Bluesky, emoji across the bound")
        << false << "x" + QStringLiteral("🙂").repeated(40000) << QStringLiteral("x🙂🙂") << 65400;
}

void TestLiveText::long_posts_are_cut()
{
    QFETCH(bool, mastodon);
    QFETCH(QString, input);
    QFETCH(QString, starts);
    QFETCH(int, least);
    // Only the record has to be built here; the HTML is wrapped in a status below. Both readers
    // are given a null list, which asks for the text alone.
    const QJsonObject post{{"text", input}};
    const QString text = mastodon ? mastodon_status_text(rich_status(1, input), nullptr)
                                  : bluesky_record_text(post, rich_bluesky_did, nullptr);
    // The bound holds for the finished text, marker included, so the words have to be cut short
    // enough to leave room for it.
    QVERIFY2(text.size() <= 65536, qPrintable(QString::number(text.size())));
    QVERIFY2(text.size() > least, qPrintable(QString::number(text.size())));
    QVERIFY(text.startsWith(starts));
    QVERIFY(text.endsWith(QStringLiteral("\n✂ … [cut: the whole post is at its address]")));
    const QString kept = text.chopped(live_cut_marker.size());
    // An emoji takes two UTF-16 units. The "x" in front puts the first half of each at an odd
    // index, so a cut after an even number of units would leave half an emoji at the end; that
    // unit has to go as well.
    QVERIFY(!kept.back().isHighSurrogate());
}

void TestLiveText::hostile_html_ends_data()
{
    QTest::addColumn<QString>("html");
    // An empty start matches whatever text is kept, so the row that uses it checks the time and
    // the size alone.
    QTest::addColumn<QString>("starts");
    QTest::newRow("1.6 million &") << "<p>" + QString(1600000, '&') + "</p>" << QString(100, '&');
    QTest::newRow("entity references") << "<p>" + QStringLiteral("&amp;&#x41;&bogus").repeated(100000) + "</p>"
                                       << QStringLiteral("&A&bogus&A");
    // The parser stops at a depth of its own; what is deeper is left out.
    QTest::newRow("deep nesting") << QStringLiteral("<blockquote><ul><li>").repeated(20000) + "x<br>y" << QString();
    // Fifty quotes with a list in each would call for a hundred marks. Four of each are written,
    // eight in all, and the words follow them directly: marks have a limit of their own, so a
    // short text is not buried under its nesting.
    QTest::newRow("nesting deeper than its marks")
        << QStringLiteral("<blockquote><ul><li>").repeated(50) + "x<br>y" << QStringLiteral("> • > • > • > • x\n");
    QTest::newRow("numbered list of 100,000 items")
        << "<ol>" + QStringLiteral("<li>i").repeated(100000) + "</ol>" << QStringLiteral("1. i\n2. i\n");
}

// Only a guard against a hang: the bound is far above what any of these needs.
void TestLiveText::hostile_html_ends()
{
    QFETCH(QString, html);
    QFETCH(QString, starts);
    QElapsedTimer clock;
    clock.start();
    const QString text = mastodon_text(html);
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(text.startsWith(starts));
    QVERIFY(text.size() <= 65536);
}

void TestLiveText::pages_carry_the_files()
{
    MastodonDouble mastodon;
    MastodonDouble::Account carol{QStringLiteral("300"), rich_mastodon_user, {}};
    const QList<LivePost> posts = rich_mastodon_posts();
    for (const LivePost& post : posts)
        carol.statuses << post.upstream;
    mastodon.add_account(carol);
    // The double has to run before its address is put into the settings, and the settings are
    // given to the service before it listens. Zero from either call means that no port was opened.
    QVERIFY(mastodon.start() != 0);
    TimelineService service;
    LiveSettings live;
    live.mastodon_base = mastodon.base_url();
    live.mastodon_pace_ms = 0;
    service.set_live(live);
    QVERIFY(service.listen() != 0);

    // The user name carries its server, with the "@" written as %40 inside the path.
    const Answer page =
        http_get(service.base_url() + "/statuses/user_timeline/carol%40" + mastodon_host + ".rss/?page=1");
    QCOMPARE(page.status, 200);
    const QString media_rss = QStringLiteral("http://search.yahoo.com/mrss/");
    QList<QStringList> items; // per item: link, enclosure, then each media:content as url|type|medium|alt
    QXmlStreamReader xml(page.body);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("item")) {
            // Two empty places are made at once, so that the link stays at index 0, the enclosure
            // at 1 and the media from 2 on, even for an item that lacks one of them.
            items.append(QStringList{QString(), QString()});
        } else if (xml.name() == QLatin1String("link") && xml.namespaceUri().isEmpty() && !items.isEmpty()) {
            // The channel has a link of its own before the first item, which is why the list must
            // not be empty; links in a namespace are other elements with the same name.
            items.last()[0] = xml.readElementText();
        } else if (xml.name() == QLatin1String("enclosure")) {
            const QXmlStreamAttributes a = xml.attributes();
            items.last()[1] =
                QStringList{a.value("url").toString(), a.value("length").toString(), a.value("type").toString()}.join(
                    '|');
        } else if (xml.name() == QLatin1String("content") && xml.namespaceUri() == media_rss) {
            const QXmlStreamAttributes a = xml.attributes();
            QString alt;
            // Read before the loop below, which moves on to the children; attributes() would then
            // give theirs.
            QStringList fields{a.value("url").toString(), a.value("type").toString(), a.value("medium").toString()};
            // Stops at the end tag of this media:content. Children that are not the description
            // are skipped whole, or their inner elements would be taken for children of it.
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("description") && xml.namespaceUri() == media_rss)
                    alt = xml.readElementText();
                else
                    xml.skipCurrentElement();
            }
            items.last() << (fields << alt).join('|');
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(items.size(), posts.size());
    // The double's posts have their own address as identifier, so the link is compared with the
    // guid.
    for (qsizetype i = 0; i < items.size(); ++i)
        QCOMPARE(items.at(i).at(0), posts.at(i).guid);
    const QString files = QStringLiteral("https://files.social.example/media_attachments/files/");
    QCOMPARE(items.at(0).mid(1),
             (QStringList{files + "7/original/cat.jpg|0|image/jpeg",
                          files + QStringLiteral("7/original/cat.jpg|image/jpeg|image|قطة نائمة على لوحة المفاتيح")}));
    // Five files but one enclosure, the first of them, with a length of 0. The boat has no alt
    // text and ends in an empty field, while the looping video and its poster carry the same one.
    QCOMPARE(items.at(1).mid(1), (QStringList{files + "6/original/harbour.jpg|0|image/jpeg",
                                              files + "6/original/harbour.jpg|image/jpeg|image|The harbour at dawn",
                                              files + "6/original/boat.png|image/png|image|",
                                              files + "6/original/waves.mp4|video/mp4|video|Waves, looping",
                                              files + "6/small/waves.png|image/png|image|Waves, looping",
                                              files + "6/original/gulls.mp3|audio/mpeg|audio|Gulls"}));
    QCOMPARE(items.at(2).mid(1), QStringList{QString()}); // a post without files has no enclosure
}

QTEST_GUILESS_MAIN(TestLiveText)
#include "test_live_text.moc"
