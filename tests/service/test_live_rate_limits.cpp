#include "support/live_gateway_fixture.h"
#include "timeline-service/live/rate_limit.h"
#include "timeline-service/mastodon/mastodon_source.h"

#include <QElapsedTimer>
#include <QtTest>

// Rate limits and pacing: a 429 held for or answered 503 with the true wait, budgets spent and
// announced in the headers, and the pace between two calls to one server.
class TestLiveRateLimits : public QObject, private LiveGatewayFixture
{
    Q_OBJECT

private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void rate_limit_data();
    void rate_limit();
    void a_spent_budget_tells_the_true_wait();
    void upstream_calls_are_paced();
    void mastodon_paces_paging_apart();
    void rate_limit_headers_data();
    void rate_limit_headers();
    void a_budget_in_the_headers_is_never_overrun_data();
    void a_budget_in_the_headers_is_never_overrun();
    void held_requests_are_answered_within_the_hold_data();
    void held_requests_are_answered_within_the_hold();
};

void TestLiveRateLimits::rate_limit_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<int>("reset_ms");
    QTest::addColumn<int>("hold_ms");
    QTest::addColumn<int>("status");

    QTest::newRow("Mastodon: reset within the hold") << true << 300 << 5000 << 200;
    QTest::newRow("Mastodon: reset after the hold") << true << 9000 << 300 << 503;
    QTest::newRow("Bluesky: reset within the hold") << false << 300 << 5000 << 200;
    QTest::newRow("Bluesky: reset after the hold") << false << 9000 << 300 << 503;
}

void TestLiveRateLimits::rate_limit()
{
    QFETCH(bool, mastodon);
    QFETCH(int, reset_ms);
    QFETCH(int, hold_ms);
    QFETCH(int, status);

    UpstreamFault fault;
    fault.kind = UpstreamFault::RateLimited;
    const int first_posts_call = mastodon ? 3 : 2; // after WebFinger and the lookup, or the profile
    fault.on_request = first_posts_call;
    fault.times = 1;
    fault.reset_ms = reset_ms;
    (mastodon ? static_cast<UpstreamDouble*>(m_mastodon.get()) : m_bluesky.get())->set_fault(fault);
    LiveSettings live = fast();
    live.hold_ms = hold_ms;
    start_service(live);

    const QString user = mastodon ? QStringLiteral("alice@") + mastodon_host : bluesky_handle;
    const Answer answer = http_get(page_url(user, 1));
    QCOMPARE(answer.status, status);
    if (status == 503) {
        QVERIFY2(answer.first_line().contains("rate limit"), qPrintable(answer.first_line()));
        const int seconds = answer.retry_after.toInt();
        QVERIFY2(seconds >= 7 && seconds <= 11, answer.retry_after.constData());
        // Nobody was asked while the limit held.
        const UpstreamDouble& upstream = mastodon ? static_cast<UpstreamDouble&>(*m_mastodon) : *m_bluesky;
        QCOMPARE(upstream.requests().size(), first_posts_call);
    } else {
        QCOMPARE(guids(answer.body).size(), mastodon ? 40 : 27);
    }
}

// The upstream's budget is spent on an answer that came through (no 429): the page waits for its
// reset, and the tool is told that, with the true wait, so that it does not spend its retries.
void TestLiveRateLimits::a_spent_budget_tells_the_true_wait()
{
    LiveSettings live = fast();
    live.hold_ms = 300;
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QCOMPARE(guids(http_get(page_url(user, 1)).body), kept_guids(m_posts).mid(0, 40));
    m_mastodon->set_budget(1, 10 * 60 * 1000); // the call of page 2 spends it
    QCOMPARE(guids(http_get(page_url(user, 2)).body), kept_guids(m_posts).mid(40, 40));
    const Answer second = http_get(page_url(user, 3));
    QCOMPARE(second.status, 503);
    QVERIFY2(second.first_line().contains(QLatin1String("rate limit")), qPrintable(second.first_line()));
    const int seconds = second.retry_after.toInt();
    QVERIFY2(seconds >= 590 && seconds <= 600, second.retry_after.constData());
    QVERIFY2(second.first_line().contains(QStringLiteral("about %1 s").arg(seconds)), qPrintable(second.first_line()));
    QCOMPARE(m_mastodon->refused_by_budget(), 0);
}

// A call that pages (max_id) is followed by the pace; WebFinger, the lookup and the newest posts by
// a third of it, as the server's budget for them is three times larger.
void TestLiveRateLimits::upstream_calls_are_paced()
{
    LiveSettings live = fast();
    live.mastodon_pace_ms = 300;
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    for (int page = 1; page <= 3; ++page)
        QCOMPARE(http_get(page_url(user, page)).status, 200);
    const QStringList calls = m_mastodon->requests();
    const QList<qint64> times = m_mastodon->request_times();
    // WebFinger, lookup and 3 pages of posts, the last two from a max_id.
    QCOMPARE(calls.size(), 5);
    QCOMPARE(calls.filter(QStringLiteral("max_id=")).size(), 2);
    qint64 least = 0;
    for (qsizetype i = 1; i < calls.size(); ++i) {
        const qint64 pace = calls.at(i - 1).contains(QLatin1String("max_id=")) ? 300 : 100;
        QVERIFY2(times.at(i) - times.at(i - 1) >= pace - 20,
                 qPrintable(QStringLiteral("%1 ms after %2").arg(times.at(i) - times.at(i - 1)).arg(calls.at(i - 1))));
        least += pace;
    }
    QVERIFY2(times.last() - times.first() >= least - 20, qPrintable(QString::number(times.last() - times.first())));
}

// The pace each of a Mastodon walk's calls asks for, as the server budgets them: its calls that page
// at the pace, the others (WebFinger, the lookup, the newest posts, an edit's history) at a third.
void TestLiveRateLimits::mastodon_paces_paging_apart()
{
    LiveSettings settings;
    MastodonSource source(QStringLiteral("alice@social.example"), settings);
    const int lookup_pace = (settings.mastodon_pace_ms + 2) / 3;
    QList<LiveItem> items;
    QCOMPARE(source.next_call_pace_ms(), lookup_pace); // WebFinger
    LiveAnswer answer;
    answer.status = 404;
    QCOMPARE(int(source.take(answer, &items).kind), int(LiveSource::Step::More));
    QVERIFY(source.next_call().path().endsWith(QLatin1String("/lookup")));
    QCOMPARE(source.next_call_pace_ms(), lookup_pace);
    answer.status = 200;
    answer.body = json({{"id", "109"}, {"url", "https://social.example/@alice"}, {"statuses_count", 110}});
    QCOMPARE(int(source.take(answer, &items).kind), int(LiveSource::Step::More));
    QVERIFY(!source.next_call().query().contains(QLatin1String("max_id")));
    QCOMPARE(source.next_call_pace_ms(), lookup_pace); // the newest posts

    // A full answer with one edited post: its history next, then the page below the answer.
    QJsonArray statuses;
    for (int k = 110; k >= 71; --k) {
        QJsonObject status = mastodon_post(k).upstream;
        if (k == 99)
            status.insert("edited_at", "2026-11-02T10:00:00.000Z");
        statuses << status;
    }
    answer.body = QJsonDocument(statuses).toJson(QJsonDocument::Compact);
    answer.headers = {{"Link", "<https://social.example/api/v1/accounts/109/statuses?limit=40&max_id=" +
                                   QByteArray::number(71 * 401) + ">; rel=\"next\""}};
    QCOMPARE(int(source.take(answer, &items).kind), int(LiveSource::Step::More));
    QVERIFY(source.next_call().path().endsWith(QLatin1String("/history")));
    QCOMPARE(source.next_call_pace_ms(), lookup_pace);
    answer.body = "[]";
    answer.headers.clear();
    QCOMPARE(int(source.take(answer, &items).kind), int(LiveSource::Step::More));
    QVERIFY(source.next_call().query().contains(QLatin1String("max_id=") + QString::number(71 * 401)));
    QCOMPARE(source.next_call_pace_ms(), settings.mastodon_pace_ms);

    // A walk started again goes on from its cursor: paging.
    MastodonSource again(QStringLiteral("alice@social.example"), settings);
    answer.status = 404;
    again.take(answer, &items);
    answer.status = 200;
    answer.body = json({{"id", "109"}, {"statuses_count", 110}});
    again.take(answer, &items);
    QVERIFY(again.resume_from(QByteArray::number(71 * 401)));
    QCOMPARE(again.next_call_pace_ms(), settings.mastodon_pace_ms);
}

void TestLiveRateLimits::rate_limit_headers_data()
{
    QTest::addColumn<QByteArrayList>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<qint64>("reset_ms"); // since `now`
    QTest::addColumn<qint64>("wait_ms");  // for a 429
    QTest::addColumn<qint64>("spacing_ms");

    QTest::newRow("Mastodon, plenty left")
        << QByteArrayList{"X-RateLimit-Limit: 300", "X-RateLimit-Remaining: 291",
                          "X-RateLimit-Reset: 2026-12-16T10:15:00.123456Z"}
        << 200 << qint64(291) << qint64(300123) << qint64(300123) << qint64(300123 / 290);
    QTest::newRow("Mastodon, two left") << QByteArrayList{"X-RateLimit-Remaining: 2",
                                                          "x-ratelimit-reset: 2026-12-16T10:15:00.000000Z"}
                                        << 200 << qint64(2) << qint64(300000) << qint64(300000) << qint64(300000);
    QTest::newRow("Mastodon 429") << QByteArrayList{"X-RateLimit-Remaining: 0",
                                                    "X-RateLimit-Reset: 2026-12-16T10:10:30.500000Z"}
                                  << 429 << qint64(0) << qint64(30500) << qint64(30500) << qint64(30500);
    QTest::newRow("Bluesky, epoch seconds")
        << QByteArrayList{"RateLimit-Limit: 3000", "RateLimit-Remaining: 1501", "RateLimit-Reset: 1797415860",
                          "RateLimit-Policy: 3000;w=300"}
        << 200 << qint64(1501) << qint64(60000) << qint64(60000) << qint64(40);
    QTest::newRow("Retry-After seconds first") << QByteArrayList{"Retry-After: 7", "RateLimit-Reset: 1797415860"} << 429
                                               << qint64(-1) << qint64(60000) << qint64(7000) << qint64(0);
    QTest::newRow("Retry-After as an HTTP date") << QByteArrayList{"Retry-After: Wed, 16 Dec 2026 10:10:12 GMT"} << 429
                                                 << qint64(-1) << qint64(-1) << qint64(12000) << qint64(0);
    QTest::newRow("Retry-After negative")
        << QByteArrayList{"Retry-After: -5"} << 429 << qint64(-1) << qint64(-1) << qint64(60000) << qint64(0);
    QTest::newRow("Retry-After garbage") << QByteArrayList{"Retry-After: soon"} << 429 << qint64(-1) << qint64(-1)
                                         << qint64(60000) << qint64(0);
    QTest::newRow("Retry-After far off") << QByteArrayList{"Retry-After: 99999999"} << 429 << qint64(-1) << qint64(-1)
                                         << qint64(15 * 60 * 1000) << qint64(0);
    QTest::newRow("a reset in the past") << QByteArrayList{"X-RateLimit-Remaining: 0",
                                                           "X-RateLimit-Reset: 2026-12-16T10:00:00.000000Z"}
                                         << 429 << qint64(0) << qint64(-600000) << qint64(250) << qint64(0);
    QTest::newRow("nothing said") << QByteArrayList{} << 429 << qint64(-1) << qint64(-1) << qint64(60000) << qint64(0);
    // A reset no server means holds the host no longer than the longest wait, for every account on it.
    QTest::newRow("Mastodon, a reset in the year 3000")
        << QByteArrayList{"X-RateLimit-Remaining: 0", "X-RateLimit-Reset: 3000-01-01T00:00:00.000000Z"} << 200
        << qint64(0) << qint64(32503680000000 - 1797415800000) << qint64(15 * 60 * 1000) << qint64(15 * 60 * 1000);
    QTest::newRow("Bluesky, a reset in the year 3000")
        << QByteArrayList{"RateLimit-Remaining: 0", "RateLimit-Reset: 32503680000"} << 429 << qint64(0)
        << qint64(32503680000000 - 1797415800000) << qint64(15 * 60 * 1000) << qint64(15 * 60 * 1000);
}

void TestLiveRateLimits::rate_limit_headers()
{
    QFETCH(QByteArrayList, headers);
    QFETCH(int, status);
    QFETCH(qint64, remaining);
    QFETCH(qint64, reset_ms);
    QFETCH(qint64, wait_ms);
    QFETCH(qint64, spacing_ms);
    const qint64 now = QDateTime(QDate(2026, 12, 16), QTime(10, 10), Qt::UTC).toMSecsSinceEpoch();
    const LiveAnswer answer = answer_with(headers, status);
    const RateBudget budget = read_rate_budget(answer);
    QCOMPARE(budget.remaining, remaining);
    QCOMPARE(budget.reset_ms < 0 ? qint64(-1) : budget.reset_ms - now, reset_ms);
    QCOMPARE(rate_limit_wait_ms(answer, now), wait_ms);
    QCOMPARE(budget_spacing_ms(budget, now), spacing_ms);
}

void TestLiveRateLimits::a_budget_in_the_headers_is_never_overrun_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::newRow("Mastodon") << true;
    QTest::newRow("Bluesky") << false;
}

// No pace of our own: only the budget the answers announce (20 calls a minute) keeps the walk from
// a 429, on a clock 1,000 times faster.
void TestLiveRateLimits::a_budget_in_the_headers_is_never_overrun()
{
    QFETCH(bool, mastodon);
    ScaledClock clock(1000);
    QStringList expected;
    QString user;
    if (mastodon) {
        MastodonDouble::Account big{QStringLiteral("200"), QStringLiteral("big"), {}};
        for (int k = 1600; k >= 1; --k) {
            const LivePost post = mastodon_post(k);
            big.statuses << post.upstream;
            if (post.kept)
                expected << post.guid;
        }
        m_mastodon->add_account(big);
        m_mastodon->set_budget(20, 60 * 1000, &clock);
        user = QStringLiteral("big@") + mastodon_host;
    } else {
        QJsonArray feed;
        for (int k = 3000; k >= 1; --k) {
            const LivePost post = bluesky_post(k);
            feed << post.upstream;
            if (post.kept)
                expected << post.guid;
        }
        m_bluesky->add_account(bluesky_handle, bluesky_did, feed);
        m_bluesky->set_budget(20, 60 * 1000, &clock);
        user = bluesky_handle;
    }
    LiveSettings live = fast();
    live.clock = &clock;
    live.hold_ms = 30 * 60 * 1000;
    live.page_budget_ms = 30 * 60 * 1000;
    start_service(live);
    const qint64 start = clock.now_ms();
    QStringList seen;
    for (int page = 1; page < 60; ++page) {
        const Answer answer = http_get(page_url(user, page));
        QCOMPARE(answer.status, 200);
        const QStringList items = guids(answer.body);
        if (items.isEmpty())
            break;
        seen += items;
    }
    QCOMPARE(seen, expected);
    const UpstreamDouble& upstream = mastodon ? static_cast<UpstreamDouble&>(*m_mastodon) : *m_bluesky;
    QCOMPARE(upstream.refused_by_budget(), 0);
    // About 42 calls at 20 a minute: the walk waited for the budget twice at least.
    QVERIFY2(clock.now_ms() - start >= 2 * 60 * 1000 - 2000, qPrintable(QString::number(clock.now_ms() - start)));
}

namespace {

// A clock whose timers fire at a third of their time, as a coarse or early timer may.
class EarlyClock : public LiveClock
{
public:
    qint64 now_ms() const override { return LiveClock::system().now_ms(); }
    void after(qint64 ms, QObject* context, std::function<void()> action) override
    {
        LiveClock::system().after(ms / 3, context, std::move(action));
    }
};

} // namespace

void TestLiveRateLimits::held_requests_are_answered_within_the_hold_data()
{
    QTest::addColumn<QByteArray>("retry_after");
    QTest::addColumn<int>("low"); // the Retry-After the tool gets, in seconds
    QTest::addColumn<int>("high");
    // Without a Retry-After that reads, the rate-limit reset a minute on says how long.
    QTest::newRow("none") << QByteArray() << 55 << 61;
    QTest::newRow("negative") << QByteArray("-30") << 55 << 61;
    QTest::newRow("garbage") << QByteArray("tomorrow-ish") << 55 << 61;
    QTest::newRow("an HTTP date") << QDateTime::currentDateTimeUtc()
                                         .addSecs(40)
                                         .toString(QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                         .toLatin1()
                                  << 35 << 41;
    QTest::newRow("far future") << QByteArray("999999999") << 15 * 60 - 5 << 15 * 60;
}

// A 429 that asks for any wait, with timers that fire early: the tool's request gets its 503 with
// a Retry-After at the end of the hold, neither sooner nor never.
void TestLiveRateLimits::held_requests_are_answered_within_the_hold()
{
    QFETCH(QByteArray, retry_after);
    UpstreamFault fault;
    fault.kind = UpstreamFault::RateLimited;
    fault.on_request = 3;
    fault.times = 1;
    fault.reset_ms = 60 * 1000;
    m_mastodon->set_fault(fault);
    if (!retry_after.isEmpty())
        m_mastodon->extra_429_headers = {{"Retry-After", retry_after}};
    EarlyClock clock;
    LiveSettings live = fast();
    live.clock = &clock;
    live.hold_ms = 600;
    start_service(live);
    QElapsedTimer timer;
    timer.start();
    const Answer answer = http_get(page_url(QStringLiteral("alice@") + mastodon_host, 1));
    QCOMPARE(answer.status, 503);
    QVERIFY2(timer.elapsed() >= 590, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    const int seconds = answer.retry_after.toInt();
    QFETCH(int, low);
    QFETCH(int, high);
    QVERIFY2(seconds >= low && seconds <= high, answer.retry_after.constData());
}

QTEST_GUILESS_MAIN(TestLiveRateLimits)
#include "test_live_rate_limits.moc"
