#include "support/live_gateway_fixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// The walks' cache: a walk started again goes on from what earlier walks fetched, a stretch no walk
// read is walked, and a cache that cannot be used is said once and done without.
class TestLiveCache : public QObject, private LiveGatewayFixture
{
    Q_OBJECT

private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void a_walk_started_again_goes_on_from_the_cache();
    void a_gap_between_cached_ranges_is_walked();
    void a_cache_that_cannot_be_used_data();
    void a_cache_that_cannot_be_used();
};

// A run stopped after two pages and started again on a service started anew: the pages it had
// come from the cache, the source is asked only at the top (to join the two) and below them, a
// post deleted meanwhile is still served, and the pages are the same as ever, at the default pace
// on a faster clock.
void TestLiveCache::a_walk_started_again_goes_on_from_the_cache()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ScaledClock clock(100);
    LiveSettings live;
    live.clock = &clock;
    live.hold_ms = 10 * 60 * 1000;
    live.cache_path = dir.filePath(QStringLiteral("dorv-twitter/live-walks.sqlite"));
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    const QList<QByteArray> first = walk_pages(user, 1, 2);
    QCOMPARE(first.size(), 2);
    QCOMPARE(m_mastodon->requests().size(), 4); // WebFinger, lookup, two calls of 40
    QCOMPARE(QFileInfo(live.cache_path).permissions() & QFileDevice::Permissions(0x0077), QFileDevice::Permissions());
    QCOMPARE(QFileInfo(QFileInfo(live.cache_path).absolutePath()).permissions() & QFileDevice::Permissions(0x0077),
             QFileDevice::Permissions());

    m_mastodon->remove(QStringLiteral("alice"), QString::number(100 * 401));
    m_service.reset();
    start_service(live);
    const QList<QByteArray> again = walk_pages(user);
    QCOMPARE(all_guids(again), kept_guids(m_posts));
    QList<int> sizes;
    for (const QByteArray& page : again)
        sizes << int(guids(page).size());
    QCOMPARE(sizes, (QList<int>{40, 40, int(kept_guids(m_posts).size()) - 80, 0}));
    // Each cached item as it came: its files as uploaded, its author, the post it answers, its languages.
    for (int page = 0; page < 2; ++page) {
        const QList<PageItem> cached = page_items(again.at(page));
        const QList<PageItem> fetched = page_items(first.at(page));
        QCOMPARE(cached.size(), fetched.size());
        for (qsizetype i = 0; i < cached.size(); ++i) {
            QCOMPARE(cached.at(i).guid, fetched.at(i).guid);
            QCOMPARE(cached.at(i).author, fetched.at(i).author);
            QCOMPARE(cached.at(i).reply_to, fetched.at(i).reply_to);
            QCOMPARE(cached.at(i).languages, fetched.at(i).languages);
            QCOMPARE(cached.at(i).kept_files, fetched.at(i).kept_files);
        }
    }
    QVERIFY2(again.first().contains("<walk:fetchedResults>80</walk:fetchedResults>"),
             again.first().left(900).constData());
    QVERIFY(again.first().contains("<walk:resumePage>3</walk:resumePage>"));
    // The pages not walked before took one call; WebFinger, the lookup and the call that met the
    // cached posts are the three more.
    QCOMPARE(m_mastodon->requests().size() - 4, 1 + 3);
    // The last page asked again is the same bytes.
    QCOMPARE(http_get(page_url(user, 4)).body, again.last());
}

// Posts fetched by two walks with a stretch no walk fetched between them: a third walk serves both
// and walks the stretch, with no post missing or twice.
void TestLiveCache::a_gap_between_cached_ranges_is_walked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LiveSettings live = fast();
    live.cache_path = dir.filePath(QStringLiteral("live-walks.sqlite"));
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QCOMPARE(walk_pages(user, 1, 2).size(), 2); // 110..71
    QList<LivePost> posts = m_posts;
    for (int k = 111; k <= 160; ++k) {
        m_mastodon->post(QStringLiteral("alice"), mastodon_post(k).upstream);
        posts.prepend(mastodon_post(k));
    }
    m_service.reset();
    start_service(live);
    QCOMPARE(walk_pages(user, 1, 1).size(), 1); // 160..121: 120..111 are fetched by no walk
    m_service.reset();
    start_service(live);
    const int before = int(m_mastodon->requests().size());
    QCOMPARE(all_guids(walk_pages(user)), kept_guids(posts));
    // WebFinger, lookup, the top, the gap (120..81), then what lies below 71.
    QVERIFY2(m_mastodon->requests().size() - before <= 6, qPrintable(m_mastodon->requests().join(' ')));
}

void TestLiveCache::a_cache_that_cannot_be_used_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("corrupt") << QStringLiteral("corrupt");
    QTest::newRow("from a newer version") << QStringLiteral("newer");
    QTest::newRow("locked") << QStringLiteral("locked");
    QTest::newRow("full") << QStringLiteral("full");
    QTest::newRow("not writable") << QStringLiteral("unwritable");
    QTest::newRow("two services on one cache") << QStringLiteral("two");
}

// Whatever is wrong with the cache, the walk goes on without it and says so once on standard
// error; two services on one cache both serve whole walks.
void TestLiveCache::a_cache_that_cannot_be_used()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LiveSettings live = fast();
    live.cache_path = dir.filePath(QStringLiteral("live-walks.sqlite"));
    const QString lock_connection = QStringLiteral("test-cache-lock");
    {
        QFile file(live.cache_path);
        if (kind == QLatin1String("corrupt")) {
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'x'));
        } else if (kind == QLatin1String("unwritable")) {
            QVERIFY(file.open(QIODevice::WriteOnly)); // a file where the cache's folder would be
            live.cache_path = live.cache_path + QStringLiteral("/live-walks.sqlite");
        } else if (kind == QLatin1String("full")) {
            live.cache_bytes = 0;
        }
    }
    if (kind == QLatin1String("newer") || kind == QLatin1String("locked")) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lock_connection);
        db.setDatabaseName(live.cache_path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(kind == QLatin1String("newer") ? QStringLiteral("PRAGMA user_version=99")
                                                      : QStringLiteral("CREATE TABLE t (x)")));
        if (kind == QLatin1String("locked")) {
            QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
        }
    }
    const QString user = QStringLiteral("alice@") + mastodon_host;
    StderrCapture errors;
    start_service(live);
    std::unique_ptr<TimelineService> other;
    if (kind == QLatin1String("two")) {
        other = std::make_unique<TimelineService>();
        LiveSettings second = live;
        second.mastodon_base = m_mastodon->base_url();
        second.bluesky_base = m_bluesky->base_url();
        other->set_live(second);
        QVERIFY(other->listen() != 0);
    }
    QStringList seen;
    QStringList seen_by_other;
    for (int page = 1; page <= 4; ++page) {
        const Answer answer = http_get(page_url(user, page));
        QCOMPARE(answer.status, 200);
        seen += guids(answer.body);
        if (other) {
            const Answer theirs = http_get(other->base_url() + page_url(user, page).mid(m_service->base_url().size()));
            QCOMPARE(theirs.status, 200);
            seen_by_other += guids(theirs.body);
        }
    }
    m_service.reset();
    other.reset();
    if (QSqlDatabase::contains(lock_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(lock_connection);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(lock_connection);
    }
    const QString said = errors.take();
    QCOMPARE(seen, kept_guids(m_posts));
    if (kind == QLatin1String("two")) {
        QCOMPARE(seen_by_other, kept_guids(m_posts));
        QVERIFY2(!said.contains(QStringLiteral("walk cache")), qPrintable(said));
    } else {
        QCOMPARE(said.count(QStringLiteral("walk cache")), 1);
        QVERIFY2(said.contains(QStringLiteral("walks go on without it")), qPrintable(said));
    }
}

QTEST_GUILESS_MAIN(TestLiveCache)
#include "test_live_cache.moc"
