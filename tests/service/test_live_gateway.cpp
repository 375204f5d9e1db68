#include "support/live_gateway_fixture.h"
#include "timeline-service/bluesky/bluesky_source.h"
#include "timeline-service/feed/rss_page.h"
#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/live/live_bounds.h"
#include "timeline-service/mastodon/mastodon_source.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtTest>

// The service's walks of live accounts against loopback doubles of Mastodon and Bluesky: which names
// go where, pages over cursors and posts added meanwhile, walks shared, kept, dropped and bounded,
// page sizes, and pages that stay awake while an upstream is slow.
class TestLiveGateway : public QObject, private LiveGatewayFixture
{
    Q_OBJECT

private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void account_kinds_data();
    void account_kinds();
    void pages_stay_gap_free_while_the_account_posts();
    void two_runs_of_one_account_share_its_walk();
    void a_page_without_its_walk_walks_forward();
    void a_slow_answer_in_time_is_served();
    void idle_walks_are_dropped_data();
    void idle_walks_are_dropped();
    void seen_addresses_are_kept_at_a_fixed_size();
    void a_walk_of_large_pages_keeps_the_last_of_them();
    void page_parts_make_the_page();
    void page_size_fits_the_account_data();
    void page_size_fits_the_account();
    void absurd_account_sizes_make_the_largest_pages_data();
    void absurd_account_sizes_make_the_largest_pages();
    void a_next_link_off_the_page_loses_none_data();
    void a_next_link_off_the_page_loses_none();
    void a_walk_going_round_in_circles_fails_with_the_reason_data();
    void a_walk_going_round_in_circles_fails_with_the_reason();
    void walks_kept_at_once_are_bounded();
    void a_slow_page_keeps_its_reader_awake();
    void held_pages_are_bounded_and_freed_when_idle();
};

void TestLiveGateway::account_kinds_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("kind");
    using Kind = LiveGateway::Kind;
    QTest::newRow("Mastodon") << "alice@mastodon.social" << int(Kind::Mastodon);
    QTest::newRow("Mastodon, leading @") << "@alice@mastodon.social" << int(Kind::Mastodon);
    QTest::newRow("Mastodon with a port") << "alice_2@host.example:8443" << int(Kind::Mastodon);
    QTest::newRow("Bluesky handle") << "alice.bsky.social" << int(Kind::Bluesky);
    QTest::newRow("Bluesky, own domain") << "@alice.example.com" << int(Kind::Bluesky);
    QTest::newRow("Bluesky DID") << "did:plc:ewvi7nxzyoun6zhxrhs64oiz" << int(Kind::Bluesky);
    QTest::newRow("plain name") << "abc" << int(Kind::None);
    QTest::newRow("two @") << "a@b@c.example" << int(Kind::None);
    QTest::newRow("a path in the host") << "alice@host.example/evil" << int(Kind::None);
    QTest::newRow("a blank") << "alice @host.example" << int(Kind::None);
    QTest::newRow("Arabic") << QStringLiteral("عمر.example") << int(Kind::None);
    QTest::newRow("trailing dot") << "alice." << int(Kind::None);
}

void TestLiveGateway::account_kinds()
{
    QFETCH(QString, user);
    QFETCH(int, kind);
    QCOMPARE(int(LiveGateway::kind_of(user)), kind);
}

void TestLiveGateway::pages_stay_gap_free_while_the_account_posts()
{
    start_service(fast());
    const QString user = QStringLiteral("alice@") + mastodon_host;
    const Answer first = http_get(page_url(user, 1));
    QCOMPARE(first.status, 200);
    // Five new posts between page 1 and page 2 do not shift the walk.
    for (int k = 111; k <= 115; ++k)
        m_mastodon->post(QStringLiteral("alice"), mastodon_post(k).upstream);
    QStringList seen = guids(first.body);
    QList<QByteArray> bodies{first.body};
    for (int page = 2; page <= 4; ++page) {
        const Answer next = http_get(page_url(user, page));
        QCOMPARE(next.status, 200);
        seen += guids(next.body);
        bodies << next.body;
    }
    QCOMPARE(seen, kept_guids(m_posts));
    QCOMPARE(guids(bodies.at(0)).size(), 40);
    // Each page says the account's count as the lookup gave it, and where it lies in the walk.
    QVERIFY(bodies.at(0).contains("<opensearch:totalResults>110</opensearch:totalResults>"));
    QVERIFY(bodies.at(0).contains("<opensearch:itemsPerPage>40</opensearch:itemsPerPage>"));
    QVERIFY(bodies.at(0).contains("<opensearch:startIndex>1</opensearch:startIndex>"));
    QVERIFY(bodies.at(1).contains("<opensearch:startIndex>41</opensearch:startIndex>"));
    QCOMPARE(guids(bodies.at(3)).size(), 0); // past the end: a channel without items

    // The last page again, as the tool's retry asks it: the same bytes, no upstream call.
    const int calls = m_mastodon->requests().size();
    QCOMPARE(http_get(page_url(user, 3)).body, bodies.at(2));
    QCOMPARE(m_mastodon->requests().size(), calls);
    // An older page, as another run of the account a page behind asks it, is kept too: the same bytes.
    QCOMPARE(http_get(page_url(user, 2)).body, bodies.at(1));
    QCOMPARE(m_mastodon->requests().size(), calls);

    // Page 1 after the end starts a new walk, which sees the new posts.
    const QStringList again = guids(http_get(page_url(user, 1)).body);
    QCOMPARE(again.first(), mastodon_post(115).guid);
}

// A second run of the account starts while the first is on its third page: it joins the walk and
// gets the same pages, asking nothing upstream again, and both read the account to its end.
void TestLiveGateway::two_runs_of_one_account_share_its_walk()
{
    start_service(fast());
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QList<QByteArray> first;
    for (int page = 1; page <= 3; ++page)
        first << http_get(page_url(user, page)).body;
    const int calls = m_mastodon->requests().size();
    for (int page = 1; page <= 3; ++page) {
        const Answer answer = http_get(page_url(user, page));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, first.at(page - 1));
    }
    QCOMPARE(m_mastodon->requests().size(), calls);
    const Answer fourth = http_get(page_url(user, 4));
    QCOMPARE(guids(fourth.body), QStringList{});
    QCOMPARE(http_get(page_url(user, 4)).body, fourth.body);
    QStringList seen;
    for (const QByteArray& body : std::as_const(first))
        seen += guids(body);
    QCOMPARE(seen, kept_guids(m_posts));
}

void TestLiveGateway::a_page_without_its_walk_walks_forward()
{
    start_service(fast());
    const QString user = bluesky_handle;
    // Short answers, empty ones that still carry a cursor, and at the end the asked cursor again.
    m_bluesky->answer_lengths = {7, 0};
    m_bluesky->repeat_cursor_at_end = true;
    const Answer third = http_get(page_url(user, 3)); // the service was restarted mid-run
    QCOMPARE(third.status, 200);
    // Pages of 100: the account's 27 own posts are page 1, so page 3 is past the end.
    QCOMPARE(guids(third.body), QStringList{});
    // The profile, then 30 entries in answers of 7, 0, 7, 0, 7, 0, 7, 0, 2: the repeated cursor ends it.
    QCOMPARE(m_bluesky->requests().size(), 10);

    QStringList expected;
    for (int k = 30; k >= 1; --k)
        if (bluesky_post(k).kept)
            expected << bluesky_post(k).guid;
    QCOMPARE(guids(http_get(page_url(user, 1)).body), expected);
}

void TestLiveGateway::a_slow_answer_in_time_is_served()
{
    UpstreamFault fault;
    fault.kind = UpstreamFault::Slow;
    fault.delay_ms = 400;
    m_mastodon->set_fault(fault);
    start_service(fast());
    const Answer answer = http_get(page_url(QStringLiteral("alice@") + mastodon_host, 1));
    QCOMPARE(answer.status, 200);
    QCOMPARE(guids(answer.body), kept_guids(m_posts).mid(0, 40));
}

void TestLiveGateway::idle_walks_are_dropped_data()
{
    QTest::addColumn<int>("idle_ms");
    QTest::addColumn<int>("calls"); // upstream calls for pages 1 and 2
    QTest::newRow("kept while in use") << 30 * 60 * 1000 << 4;
    // Dropped at once: page 2 walks again from the start (WebFinger, lookup, page 1, page 2).
    QTest::newRow("dropped when idle") << -1 << 7;
}

void TestLiveGateway::idle_walks_are_dropped()
{
    QFETCH(int, idle_ms);
    QFETCH(int, calls);
    LiveSettings live = fast();
    live.walk_idle_ms = idle_ms;
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QCOMPARE(http_get(page_url(user, 1)).status, 200);
    QCOMPARE(guids(http_get(page_url(user, 2)).body), kept_guids(m_posts).mid(40, 40));
    QCOMPARE(m_mastodon->requests().size(), calls);
}

// Posts with 200,000-character addresses: what a walk remembers of each stays a few bytes, and two
// addresses that differ only at their end stay apart.
void TestLiveGateway::seen_addresses_are_kept_at_a_fixed_size()
{
    SeenSet seen;
    const QString stem = QStringLiteral("https://social.example/@alice/") + QString(200000, QLatin1Char('x'));
    for (int k = 0; k < 200; ++k)
        QVERIFY(seen.insert(stem + QString::number(k)));
    QVERIFY(!seen.insert(stem + QStringLiteral("7")));
    QVERIFY(seen.contains(stem + QStringLiteral("199")));
    QVERIFY(!seen.contains(stem + QStringLiteral("200")));
    QCOMPARE(seen.size(), 200);
    QVERIFY2(seen.bytes() < 200 * 64, qPrintable(QString::number(seen.bytes())));
}

// Posts whose addresses are 200,000 characters make pages of megabytes: over 20 of them what the walk
// holds stays at its last page (the tool's retry gets it again, byte for byte), not a page more each
// time; a page older than the walk keeps is refused with the reason, and page 1 starts again.
void TestLiveGateway::a_walk_of_large_pages_keeps_the_last_of_them()
{
    QJsonArray statuses;
    for (int k = 40 * 21; k >= 1; --k) {
        QJsonObject status = mastodon_own_status(k);
        status.insert("url", status.value("url").toString() + QStringLiteral("?") + QString(200000, QLatin1Char('x')) +
                                 QString::number(k));
        statuses << status;
    }
    m_mastodon->add_account({QStringLiteral("2000"), QStringLiteral("long"), statuses});
    const LiveSettings live = fast();
    start_service(live);
    const LiveGateway& gateway = *m_service->live();
    const QString user = QStringLiteral("long@") + mastodon_host;

    qint64 held_after_two = 0;
    QByteArray last;
    for (int page = 1; page <= 20; ++page) {
        const Answer answer = http_get(page_url(user, page));
        QCOMPARE(answer.status, 200);
        QCOMPARE(guids(answer.body).size(), 40);
        QVERIFY(answer.body.size() > 1024 * 1024);
        last = answer.body;
        const qint64 held = gateway.held_bytes();
        // The last page, and besides it no more than the fingerprints of the posts met.
        QVERIFY2(held >= answer.body.size() && held <= answer.body.size() + 64 * 1024,
                 qPrintable(QStringLiteral("page %1: %2 bytes held").arg(page).arg(held)));
        QVERIFY(held <= live.walk_kept_bytes_limit);
        if (page == 2)
            held_after_two = held;
        else if (page > 2)
            QVERIFY2(held <= held_after_two + 64 * 1024, qPrintable(QString::number(held - held_after_two)));
    }
    QCOMPARE(http_get(page_url(user, 20)).body, last);
    const Answer old = http_get(page_url(user, 5));
    QCOMPARE(old.status, 410);
    QVERIFY(old.body.startsWith("Page 5 of " + user.toUtf8() + " was sent long ago and is not kept"));
    const Answer again = http_get(page_url(user, 1));
    QCOMPARE(again.status, 200);
    QCOMPARE(guids(again.body).size(), 40);
}

void TestLiveGateway::page_parts_make_the_page()
{
    const RssChannel channel{QStringLiteral("Bluesky / a.example"), QStringLiteral("https://bsky.app/profile/a"),
                             QStringLiteral("Public posts of a.example.")};
    QList<RssItem> items;
    QByteArray parts = rss_head(channel);
    for (int k = 1; k <= 3; ++k) {
        items << RssItem{QStringLiteral("نص <%1> & \"x\"").arg(k), QDateTime::currentDateTimeUtc(),
                         QStringLiteral("at://x/%1").arg(k), false, QStringLiteral("https://l/%1").arg(k)};
        parts += rss_item(items.last());
    }
    QCOMPARE(parts + rss_tail(), rss_page(channel, items));
    QCOMPARE(rss_head(channel) + rss_tail(), rss_page(channel, {}));
}

void TestLiveGateway::page_size_fits_the_account_data()
{
    QTest::addColumn<qint64>("posts");
    QTest::addColumn<int>("per_call");
    QTest::addColumn<int>("pace_ms");
    QTest::addColumn<int>("size");
    QTest::newRow("unknown size") << qint64(-1) << 40 << 3100 << 40;
    QTest::newRow("a small account") << qint64(300) << 40 << 3100 << 40;
    QTest::newRow("Mastodon, 9,000") << qint64(9000) << 40 << 3100 << 60;
    QTest::newRow("Bluesky, 20,000") << qint64(20000) << 100 << 250 << 132;
    // No more than 35 calls of 40 fit a page at 3.1 s a call.
    QTest::newRow("Mastodon, a million") << qint64(1000000) << 40 << 3100 << 1400;
    QTest::newRow("Bluesky, ten million") << qint64(10000000) << 100 << 250 << 10000;
}

void TestLiveGateway::page_size_fits_the_account()
{
    QFETCH(qint64, posts);
    QFETCH(int, per_call);
    QFETCH(int, pace_ms);
    QFETCH(int, size);
    const int got = LiveGateway::page_size(posts, per_call, pace_ms, LiveSettings().page_budget_ms);
    QCOMPARE(got, size);
    if (posts > 0 && size < 1400)
        QVERIFY(qint64(got) * 169 >= posts + posts / 10);
}

void TestLiveGateway::absurd_account_sizes_make_the_largest_pages_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<QByteArray>("count"); // as the server writes it
    QTest::addColumn<qint64>("posts");     // what the walk believes
    QTest::addColumn<int>("size");
    QTest::newRow("Mastodon, just under 2^63") << true << QByteArray("9.2e18") << qint64(1e12) << 1400;
    QTest::newRow("Mastodon, 1e19") << true << QByteArray("1e19") << qint64(1e12) << 1400;
    QTest::newRow("Mastodon, 1e300") << true << QByteArray("1e300") << qint64(1e12) << 1400;
    QTest::newRow("Mastodon, negative") << true << QByteArray("-5") << qint64(-1) << 40;
    QTest::newRow("Bluesky, 1e19") << false << QByteArray("1e19") << qint64(1e12) << 10000;
    QTest::newRow("Bluesky, 1e300") << false << QByteArray("1e300") << qint64(1e12) << 10000;
    QTest::newRow("Bluesky, a text") << false << QByteArray("\"many\"") << qint64(-1) << 100;
}

// A count no account has is taken as a bound, not converted out of range: pages stay the largest.
void TestLiveGateway::absurd_account_sizes_make_the_largest_pages()
{
    QFETCH(bool, mastodon);
    QFETCH(QByteArray, count);
    QFETCH(qint64, posts);
    QFETCH(int, size);
    LiveSettings settings = LiveSettings();
    std::unique_ptr<LiveSource> source;
    LiveAnswer answer;
    answer.status = 200;
    QList<LiveItem> items;
    if (mastodon) {
        source = std::make_unique<MastodonSource>(QStringLiteral("alice@social.example"), settings);
        LiveAnswer no_webfinger;
        no_webfinger.status = 404;
        QCOMPARE(int(source->take(no_webfinger, &items).kind), int(LiveSource::Step::More));
        answer.body =
            "{\"id\": \"109\", \"url\": \"https://social.example/@alice\", \"statuses_count\": " + count + "}";
    } else {
        source = std::make_unique<BlueskySource>(bluesky_handle, settings);
        answer.body = "{\"did\": \"" + bluesky_did.toLatin1() + "\", \"postsCount\": " + count + "}";
    }
    QCOMPARE(int(source->take(answer, &items).kind), int(LiveSource::Step::More));
    QCOMPARE(source->expected_posts(), posts);
    QCOMPARE(LiveGateway::page_size(source->expected_posts(), source->posts_per_call(), source->pace_ms(),
                                    settings.page_budget_ms),
             size);
}

// A clock that moves only when told, firing what has come due.
class ManualClock : public LiveClock
{
public:
    qint64 now_ms() const override { return m_now; }
    void after(qint64 ms, QObject* context, std::function<void()> action) override
    {
        m_due.append({m_now + std::max<qint64>(0, ms), context, std::move(action)});
    }
    void advance(qint64 ms)
    {
        const qint64 until = m_now + ms;
        for (;;) {
            auto next =
                std::min_element(m_due.begin(), m_due.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
            if (next == m_due.end() || next->at > until)
                break;
            const Due due = *next;
            m_due.erase(next);
            m_now = std::max(m_now, due.at);
            if (due.context)
                due.action();
        }
        m_now = until;
    }

private:
    struct Due
    {
        qint64 at;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    qint64 m_now = QDateTime::currentMSecsSinceEpoch();
    QList<Due> m_due;
};

void TestLiveGateway::a_next_link_off_the_page_loses_none_data()
{
    QTest::addColumn<int>("skips");
    QTest::addColumn<bool>("repeats");
    QTest::newRow("below the answer's oldest post") << 5 << false;
    QTest::newRow("at the page just sent") << 0 << true;
}

void TestLiveGateway::a_next_link_off_the_page_loses_none()
{
    QFETCH(int, skips);
    QFETCH(bool, repeats);
    m_mastodon->next_skips = skips;
    m_mastodon->next_repeats = repeats;
    start_service(fast());
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QStringList seen;
    for (int page = 1; page <= 5; ++page) {
        const Answer answer = http_get(page_url(user, page));
        QCOMPARE(answer.status, 200);
        seen += guids(answer.body);
    }
    QCOMPARE(seen, kept_guids(m_posts));
}

void TestLiveGateway::a_walk_going_round_in_circles_fails_with_the_reason_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<int>("first_page"); // posts on page 1
    QTest::addColumn<int>("calls");      // upstream calls in all
    // WebFinger, lookup, the newest posts, then five answers of the same posts.
    QTest::newRow("Mastodon, max_id not heeded") << true << 40 << 8;
    // The profile, the newest posts, then five answers of the same posts under new cursors.
    QTest::newRow("Bluesky, new cursors for the same posts") << false << 10 << 7;
}

// An upstream that keeps sending the posts served already: the posts it did send are served, and
// then the tool is told, as a failure with the reason, that the account is not whole; it is not
// told the account ended there. Asked again at once, the upstream is not asked round again.
void TestLiveGateway::a_walk_going_round_in_circles_fails_with_the_reason()
{
    QFETCH(bool, mastodon);
    QFETCH(int, first_page);
    QFETCH(int, calls);
    m_mastodon->ignore_max_id = true;
    m_bluesky->ignore_cursor = true;
    m_bluesky->answer_lengths = {10};
    start_service(fast());
    const QString user = mastodon ? QStringLiteral("alice@") + mastodon_host : bluesky_handle;
    QStringList expected;
    if (mastodon) {
        expected = kept_guids(m_posts).mid(0, first_page);
    } else {
        for (int k = 30; k > 20; --k)
            if (bluesky_post(k).kept)
                expected << bluesky_post(k).guid;
    }
    const UpstreamDouble& upstream = mastodon ? static_cast<UpstreamDouble&>(*m_mastodon) : *m_bluesky;
    StderrCapture capture;
    const Answer first = http_get(page_url(user, 1));
    QCOMPARE(first.status, 200);
    QCOMPARE(guids(first.body), expected);
    const Answer second = http_get(page_url(user, 2));
    const QString err = capture.take();
    QCOMPARE(second.status, 502);
    QVERIFY2(second.first_line().contains(QLatin1String("round in circles")), qPrintable(second.first_line()));
    QVERIFY2(err.contains(QLatin1String("round in circles")), qPrintable(err));
    QCOMPARE(upstream.requests().size(), calls);
    QCOMPARE(http_get(page_url(user, 2)).status, 502);
    QCOMPARE(upstream.requests().size(), calls);
}

// However many accounts are asked for, only the 32 walks used last are kept; a dropped walk's next
// page walks forward again and is still right.
void TestLiveGateway::walks_kept_at_once_are_bounded()
{
    start_service(fast());
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QCOMPARE(http_get(page_url(user, 1)).status, 200);
    for (int i = 0; i < 32; ++i)
        QCOMPARE(http_get(page_url(QStringLiteral("nobody%1@").arg(i) + mastodon_host, 1)).status, 404);
    const auto asked_for_alice = [this] {
        return m_mastodon->requests().filter(QStringLiteral("alice")).size() +
               m_mastodon->requests().filter(QStringLiteral("/109/")).size();
    };
    QCOMPARE(asked_for_alice(), 3);
    QCOMPARE(guids(http_get(page_url(user, 2)).body), kept_guids(m_posts).mid(40, 40));
    // WebFinger, lookup and two calls of posts again.
    QCOMPARE(asked_for_alice(), 7);
}

// A page of several upstream calls, one of them slow: bytes keep coming while it waits, so that the
// tool's stall time-out does not take the page for a dead one, and the page is still whole.
void TestLiveGateway::a_slow_page_keeps_its_reader_awake()
{
    MastodonDouble::Account alice{QStringLiteral("109"), QStringLiteral("alice"), {}};
    for (const LivePost& post : std::as_const(m_posts))
        alice.statuses << post.upstream;
    alice.reported_count = 20000; // pages of 131 posts: several calls for page 1
    m_mastodon->add_account(alice);
    UpstreamFault fault;
    fault.kind = UpstreamFault::Slow;
    fault.on_request = 4; // the second call of posts
    fault.times = 1;
    fault.delay_ms = 3000;
    m_mastodon->set_fault(fault);
    LiveSettings live = fast();
    live.keep_alive_ms = 200;
    start_service(live);

    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.get(QNetworkRequest(QUrl(page_url(QStringLiteral("alice@") + mastodon_host, 1)))));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest_silence = 0;
    QByteArray body;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        body += reply->readAll();
        longest_silence = std::max(longest_silence, clock.elapsed() - last);
        last = clock.elapsed();
    });
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    body += reply->readAll();
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(clock.elapsed() >= 2500); // the slow call was waited for (a coarse timer may fire a little early)
    // Silence as long as the slow call would be a stall; a keep-alive every 200 ms is far from it.
    QVERIFY2(longest_silence < 2000, qPrintable(QString::number(longest_silence)));
    QCOMPARE(guids(body), kept_guids(m_posts));
}

// Many walks of long pages: what the gateway holds stays under its bound while they go on, a page
// whose walk was dropped for it is still right when asked again, and it all goes once they are idle.
void TestLiveGateway::held_pages_are_bounded_and_freed_when_idle()
{
    const QString long_text =
        QStringLiteral("<p>%1</p>").arg(QStringLiteral("a long post of many words ").repeated(300));
    QJsonArray statuses;
    for (int k = 80; k >= 1; --k) {
        QJsonObject status = mastodon_post(k).upstream;
        status.insert("content", long_text);
        status.insert("reblog", QJsonValue());
        statuses << status;
    }
    const int accounts = 40;
    for (int i = 0; i < accounts; ++i)
        m_mastodon->add_account({QString::number(2000 + i), QStringLiteral("u%1").arg(i), statuses});
    ManualClock clock;
    LiveSettings live = fast();
    live.clock = &clock;
    live.kept_bytes_limit = 2 * 1024 * 1024;
    start_service(live);
    const LiveGateway& gateway = *m_service->live();

    QList<QByteArray> second_pages;
    for (int i = 0; i < accounts; ++i) {
        const QString user = QStringLiteral("u%1@").arg(i) + mastodon_host;
        for (int page = 1; page <= 2; ++page) {
            const Answer answer = http_get(page_url(user, page));
            QCOMPARE(answer.status, 200);
            QCOMPARE(guids(answer.body).size(), 40);
            QVERIFY(answer.body.size() > 300 * 1000);
            if (page == 2)
                second_pages << answer.body;
            QVERIFY2(gateway.held_bytes() <= live.kept_bytes_limit, qPrintable(QString::number(gateway.held_bytes())));
            clock.advance(1000);
        }
    }
    QVERIFY(gateway.held_bytes() > 0);
    // The walk used last still has its page for a retry; the first one's walk was dropped, and its
    // page 2 walks forward again to the same posts.
    const QString last = QStringLiteral("u%1@").arg(accounts - 1) + mastodon_host;
    QCOMPARE(http_get(page_url(last, 2)).body, second_pages.last());
    const Answer again = http_get(page_url(QStringLiteral("u0@") + mastodon_host, 2));
    QCOMPARE(again.status, 200);
    QCOMPARE(guids(again.body), guids(second_pages.first()));

    // Nobody asks any more: the walks go when their idle time is up, with all they held.
    clock.advance(live.walk_idle_ms + 2000);
    QCOMPARE(gateway.walk_count(), 0);
    QCOMPARE(gateway.held_bytes(), 0);
}

QTEST_GUILESS_MAIN(TestLiveGateway)
#include "test_live_gateway.moc"
