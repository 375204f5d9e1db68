#include "support/live_gateway_fixture.h"
#include "support/rich_posts.h"
#include "timeline-service/bluesky/bluesky_source.h"
#include "timeline-service/bluesky/bluesky_text.h"
#include "timeline-service/feed/rss_page.h"

#include <QtTest>

// The sources' posts as the pages serve them: Bluesky's links and dates, files offered as uploaded
// and the repository that ends a feed; Mastodon's edits.
class TestLiveSources : public QObject, private LiveGatewayFixture
{
    Q_OBJECT

private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void bluesky_text_data();
    void bluesky_text();
    void bluesky_dates_data();
    void bluesky_dates();
    void bluesky_files_are_offered_as_uploaded();
    void mastodon_edits_are_served_as_versions();
    void the_repository_serves_every_post_once_data();
    void the_repository_serves_every_post_once();
    void a_repository_going_round_in_circles_ends();
    void a_pinned_post_is_served_once_in_its_place_data();
    void a_pinned_post_is_served_once_in_its_place();
};

void TestLiveSources::bluesky_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonArray>("facets");
    QTest::addColumn<QString>("expanded");

    const QString before = QStringLiteral("مرحبا 🌙 ");
    const QString shown = QStringLiteral("example.org/a…");
    QTest::newRow("link after Arabic and emoji")
        << before + shown + QStringLiteral(" 👍🏽")
        << QJsonArray{bluesky_link_facet(before, shown, QStringLiteral("https://example.org/abc"))}
        << before + QStringLiteral("https://example.org/abc 👍🏽");
    QTest::newRow("two links, given out of order")
        << QStringLiteral("a x b y")
        << QJsonArray{bluesky_link_facet(QStringLiteral("a x b "), QStringLiteral("y"), QStringLiteral("Y")),
                      bluesky_link_facet(QStringLiteral("a "), QStringLiteral("x"), QStringLiteral("X"))}
        << QStringLiteral("a X b Y");
    QJsonObject overlapping = bluesky_link_facet(QStringLiteral("a "), QStringLiteral("x b"), QStringLiteral("Z"));
    QTest::newRow("an overlapping link is left out")
        << QStringLiteral("a x b")
        << QJsonArray{bluesky_link_facet(QStringLiteral("a "), QStringLiteral("x"), QStringLiteral("X")), overlapping}
        << QStringLiteral("a X b");
    QJsonObject past_end = bluesky_link_facet(QStringLiteral("ab"), QStringLiteral("cdef"), QStringLiteral("Z"));
    QTest::newRow("a range past the end is left out")
        << QStringLiteral("abc") << QJsonArray{past_end} << QStringLiteral("abc");
    // Byte 1 is inside the two bytes of "م".
    QJsonObject cut{{"index", QJsonObject{{"byteStart", 1}, {"byteEnd", 2}}},
                    {"features", QJsonArray{QJsonObject{{"$type", "app.bsky.richtext.facet#link"}, {"uri", "Z"}}}}};
    QTest::newRow("a range that cuts a character is left out")
        << QStringLiteral("مر") << QJsonArray{cut} << QStringLiteral("مر");
    QTest::newRow("no facets") << QStringLiteral("plain 🙂") << QJsonArray{} << QStringLiteral("plain 🙂");
}

void TestLiveSources::bluesky_text()
{
    QFETCH(QString, text);
    QFETCH(QJsonArray, facets);
    QFETCH(QString, expanded);
    QCOMPARE(::bluesky_text(text, facets), expanded);
}

void TestLiveSources::bluesky_dates_data()
{
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("indexed");
    QTest::addColumn<QString>("reposted"); // reason.indexedAt of a repost; empty: not one
    QTest::addColumn<QString>("date");

    QTest::newRow("created before indexed") << "2026-10-01T09:30:00.000Z"
                                            << "2026-10-01T09:30:02.500Z"
                                            << ""
                                            << "Thu, 01 Oct 2026 09:30:00 +0000";
    QTest::newRow("created in the future") << "2031-01-01T00:00:00.000Z"
                                           << "2026-10-01T09:30:02.500Z"
                                           << ""
                                           << "Thu, 01 Oct 2026 09:30:02 +0000";
    QTest::newRow("created with an offset, earlier") << "2026-10-01T11:29:00+02:00"
                                                     << "2026-10-01T09:30:00Z"
                                                     << ""
                                                     << "Thu, 01 Oct 2026 09:29:00 +0000";
    QTest::newRow("backdated import") << "2019-05-05T05:05:05Z"
                                      << "2026-10-01T09:30:00Z"
                                      << ""
                                      << "Sun, 05 May 2019 05:05:05 +0000";
    QTest::newRow("no createdAt") << ""
                                  << "2026-10-01T09:30:00Z"
                                  << ""
                                  << "Thu, 01 Oct 2026 09:30:00 +0000";
    QTest::newRow("a repost: when it was reposted") << "2026-10-01T09:30:00Z"
                                                    << "2026-10-01T09:30:00Z"
                                                    << "2026-11-11T11:11:11.000Z"
                                                    << "Wed, 11 Nov 2026 11:11:11 +0000";
}

void TestLiveSources::bluesky_dates()
{
    QFETCH(QString, created);
    QFETCH(QString, indexed);
    QFETCH(QString, reposted);
    QFETCH(QString, date);

    const QString uri = QStringLiteral("at://did:plc:bob/app.bsky.feed.post/3kabc");
    QJsonObject record{{"$type", "app.bsky.feed.post"}, {"text", "hi"}};
    if (!created.isEmpty())
        record.insert("createdAt", created);
    QJsonObject entry{{"post", QJsonObject{{"uri", uri},
                                           {"cid", "bafy"},
                                           {"author", QJsonObject{{"did", "did:plc:bob"}, {"handle", "bob.example"}}},
                                           {"record", record},
                                           {"indexedAt", indexed}}}};
    QJsonArray feed{entry};
    if (!reposted.isEmpty()) {
        // The same post reposted twice, and once in the feed as itself.
        QJsonObject second = entry;
        entry.insert("reason", QJsonObject{{"$type", "app.bsky.feed.defs#reasonRepost"},
                                           {"by", QJsonObject{{"did", bluesky_did}}},
                                           {"indexedAt", reposted}});
        second.insert("reason", QJsonObject{{"$type", "app.bsky.feed.defs#reasonRepost"},
                                            {"by", QJsonObject{{"did", bluesky_did}}},
                                            {"indexedAt", "2026-12-01T00:00:00.000Z"}});
        feed = QJsonArray{entry, second, feed.first()};
    }
    const Read<BlueskyFeedPage> page =
        read_bluesky_feed(QJsonDocument(QJsonObject{{"feed", feed}}).toJson(), bluesky_did, true);
    QVERIFY(page.ok());
    QCOMPARE(rfc822(page.value().items.first().time), date);
    QStringList ids;
    for (const LiveItem& item : page.value().items)
        ids << item.guid;
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    if (!reposted.isEmpty())
        QCOMPARE(ids.last(), uri);
}

// The account's own pictures and video are offered as uploaded, from its server, which its DID
// document names (asked once, when the first file comes); its items say whose words a repost
// carries, what a reply answers and their language.
void TestLiveSources::bluesky_files_are_offered_as_uploaded()
{
    const QList<LivePost> posts = context_bluesky_posts();
    QJsonArray feed;
    for (const LivePost& post : posts)
        feed << post.upstream;
    m_bluesky->add_account(context_bluesky_handle, context_bluesky_did, feed);
    LiveSettings live = fast();
    live.reposts = true;
    live.plc_base = m_bluesky->base_url();
    start_service(live);

    const Answer page = http_get(page_url(context_bluesky_handle, 1));
    QCOMPARE(page.status, 200);
    QVERIFY(!page.body.contains("<language>"));
    const QList<PageItem> items = page_items(page.body);
    compare_items(items, posts);
    if (QTest::currentTestFailed())
        return;
    QStringList files;
    for (const PageItem& item : items)
        files += item.kept_files;
    // The quoted post's pictures are the quoting post's too; bob's, they are the copies shown.
    const QStringList quoted = bluesky_gallery(QStringLiteral("did:plc:bob"), "bob", 6).addresses;
    QCOMPARE(files.mid(10, 6), quoted);
    files.remove(10, 6);
    QCOMPARE(files, context_bluesky_originals(m_bluesky->base_url()));
    QCOMPARE(m_bluesky->requests().filter(QStringLiteral("/did:plc:fay")).size(), 1);
}

// An edited post: one call for its history, each version served once.
void TestLiveSources::mastodon_edits_are_served_as_versions()
{
    MastodonDouble::Account erin{context_mastodon_id, context_mastodon_user, {}};
    erin.statuses = context_mastodon_statuses();
    m_mastodon->add_account(erin);
    m_mastodon->histories.insert(QStringLiteral("95001"), context_mastodon_history());
    LiveSettings live = fast();
    live.reposts = true;
    start_service(live);

    const QString user = context_mastodon_user + QLatin1Char('@') + mastodon_host;
    const Answer page = http_get(page_url(user, 1));
    QCOMPARE(page.status, 200);
    const QList<LivePost> posts = context_mastodon_posts();
    compare_items(page_items(page.body), posts);
    QCOMPARE(m_mastodon->requests().filter(QStringLiteral("/history")),
             QStringList{QStringLiteral("/api/v1/statuses/95001/history?")});
    // WebFinger, lookup, the statuses (one answer: the account is small) and one history.
    QCOMPARE(m_mastodon->requests().size(), 4);
    QCOMPARE(guids(http_get(page_url(user, 2)).body), QStringList{});
}

void TestLiveSources::the_repository_serves_every_post_once_data()
{
    QTest::addColumn<bool>("reposts");
    QTest::newRow("posts") << false;
    QTest::newRow("posts and reposts") << true;
}

// getAuthorFeed stops after 600 of 700 entries. The repository also holds posts imported from
// elsewhere (a new key, a createdAt years ago) and one backdated among the old keys: every record
// is served once, and the six calls that bring only records the feed gave do not end the walk.
void TestLiveSources::the_repository_serves_every_post_once()
{
    QFETCH(bool, reposts);
    QJsonArray feed;
    QStringList expected;
    for (int k = 700; k >= 1; --k) {
        const LivePost post = bluesky_post(k);
        feed << post.upstream;
        if (post.kept)
            expected << post.guid;
        else if (reposts)
            expected << post.upstream.value("reason").toObject().value("uri").toString();
    }
    const auto record = [](const QString& rkey, const QString& created, const QString& text) {
        return QJsonObject{
            {"uri", QStringLiteral("at://%1/app.bsky.feed.post/%2").arg(bluesky_did, rkey)},
            {"cid", "bafy" + rkey},
            {"value", QJsonObject{{"$type", "app.bsky.feed.post"}, {"text", text}, {"createdAt", created}}}};
    };
    const QJsonArray extra{record("3kz000001", "2015-03-01T10:00:00Z", QStringLiteral("مستورد من مدونة قديمة")),
                           record("3kz000002", "2016-07-04T12:00:00Z", "imported too"),
                           record("3kq000650x", "2010-01-01T00:00:00Z", "backdated")};
    for (const QJsonValue& value : extra)
        expected << value.toObject().value("uri").toString();
    m_bluesky->add_account(bluesky_handle, bluesky_did, feed);
    m_bluesky->add_records(bluesky_did, extra);
    m_bluesky->stop_feed_after(bluesky_did, 600);
    LiveSettings live = fast();
    live.reposts = reposts;
    live.plc_base = m_bluesky->base_url();
    start_service(live);

    QStringList served;
    QString backdated;
    for (int page = 1; page <= 40; ++page) {
        const Answer answer = http_get(page_url(bluesky_handle, page));
        QCOMPARE(answer.status, 200);
        const QList<PageItem> items = page_items(answer.body);
        if (items.isEmpty())
            break;
        for (const PageItem& item : items) {
            served << item.guid;
            if (item.guid.endsWith(QLatin1String("3kq000650x")))
                backdated = item.date;
        }
    }
    QCOMPARE(QSet<QString>(served.begin(), served.end()).size(), served.size());
    std::sort(served.begin(), served.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(served, expected);
    QCOMPARE(backdated, QStringLiteral("Fri, 01 Jan 2010 00:00:00 +0000"));
}

// A repository that lists the same records under new cursors: the records it brings again are not
// served, and when more of them come in a row than were ever served, the walk ends with the reason.
void TestLiveSources::a_repository_going_round_in_circles_ends()
{
    m_bluesky->stop_feed_after(bluesky_did, 10);
    m_bluesky->records_ignore_cursor = true;
    LiveSettings live = fast();
    live.plc_base = m_bluesky->base_url();
    start_service(live);

    QStringList expected;
    for (int k = 30; k >= 1; --k)
        if (bluesky_post(k).kept)
            expected << bluesky_post(k).guid;
    QCOMPARE(guids(http_get(page_url(bluesky_handle, 1)).body), expected);
    const Answer second = http_get(page_url(bluesky_handle, 2));
    QCOMPARE(second.status, 502);
    QVERIFY2(second.first_line().contains("goes round in circles"), qPrintable(second.first_line()));
    QVERIFY(m_bluesky->requests().filter(QStringLiteral("listRecords")).size() < 40);
}

QTEST_GUILESS_MAIN(TestLiveSources)
#include "test_live_sources.moc"

void TestLiveSources::a_pinned_post_is_served_once_in_its_place_data()
{
    QTest::addColumn<int>("posts");
    QTest::addColumn<int>("pinned");         // k of the pinned post
    QTest::addColumn<bool>("left_in_place"); // a server that also keeps it in its place
    QTest::newRow("pinned on the first page, taken out of its place there") << 250 << 240 << false;
    QTest::newRow("pinned last of the first page: no later page has it") << 250 << 151 << false;
    QTest::newRow("pinned on a later page") << 250 << 130 << false;
    QTest::newRow("the oldest post of a one-page feed pinned") << 40 << 1 << false;
    QTest::newRow("a server that names it first and leaves it in its place") << 250 << 240 << true;
}

// The first page of the feed names the pinned post first (#reasonPin) and, as the AppView does, not
// in its place: the walk marks it pinned and serves it once, where it was posted, in date order.
void TestLiveSources::a_pinned_post_is_served_once_in_its_place()
{
    QFETCH(int, posts);
    QFETCH(int, pinned);
    QFETCH(bool, left_in_place);
    QList<LivePost> all;
    QJsonArray feed;
    for (int k = posts; k >= 1; --k) {
        all << bluesky_post(k);
        feed << all.last().upstream;
    }
    const QString pin = bluesky_post(pinned).guid;
    if (left_in_place)
        feed.prepend(::pinned(bluesky_post(pinned)));
    m_bluesky->add_account(bluesky_handle, bluesky_did, feed);
    if (!left_in_place)
        m_bluesky->pin(bluesky_did, pin);
    start_service(fast());

    const QList<QByteArray> pages = walk_pages(bluesky_handle);
    QCOMPARE(all_guids(pages), kept_guids(all));
    QCOMPARE(all_guids(pages).count(pin), 1);
    // Only the first call asks for the pins; the first answer named the pinned post first.
    const QStringList feeds = m_bluesky->requests().filter(QStringLiteral("getAuthorFeed"));
    QVERIFY(!feeds.isEmpty());
    QVERIFY(feeds.first().contains(QLatin1String("includePins=true")));
    QCOMPARE(feeds.filter(QStringLiteral("includePins")).size(), 1);

    // The walk's source reads the pin as the profile names it.
    LiveSettings live = fast();
    live.bluesky_base = m_bluesky->base_url();
    BlueskySource source(bluesky_handle, live);
    QList<LiveItem> items;
    for (int call = 0; call < 2; ++call) {
        const Answer answer = http_get(source.next_call().toString());
        QVERIFY(source.take({answer.status, answer.body, {}}, &items).kind != LiveSource::Step::Failed);
    }
    QCOMPARE(source.pinned_post(), pin);
}
