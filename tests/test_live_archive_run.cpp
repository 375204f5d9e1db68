/*
 * Runs archive_run from end to end and compares the rows in Twitts.mdb with those worked out from
 * the test posts. Posts are loaded into an upstream double, TimelineService is pointed at the
 * double, and the run settings are pointed at the service; run() then fetches and stores, and
 * rows() reads the result back. The order matters, since each base address is read only after its
 * server has started. RecordingView stands in for the window and keeps the log lines that the
 * tests count.
 */
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "support/raw_connection.h"
#include "support/recording_view.h"
#include "support/rich_posts.h"
#include "support/temp_current_folder.h"
#include "timeline-service/timeline_service.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "timeline/run_settings.h"

#include <QFile>
#include <QTest>

// The tool's own archive run, headless, against the timeline service in front of a loopback
// double of each live source: every post of a 250-post account must arrive, exactly once, as
// the row a reader expects.
class TestLiveArchiveRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void whole_account_then_only_the_new_posts_data();
    void whole_account_then_only_the_new_posts();
    void posts_are_stored_as_their_readers_saw_them_data();
    void posts_are_stored_as_their_readers_saw_them();

private:
    void run(RecordingView& view);
    // The column order matches the lists that expected_rows builds, so the two can be compared
    // directly.
    QList<QStringList> rows();

    std::unique_ptr<TempCurrentFolder> m_dir;
    // No test sets this, so each run has to come to its end by itself.
    std::atomic<bool> m_cancel{false};
    RunSettings m_settings;
};

void TestLiveArchiveRun::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    // The archive must exist before the run, and m_settings.archive_path has to lead to this same
    // file, because rows() reads it through m_dir.
    create_archive(m_dir->file_path("Twitts.mdb"));
    m_settings = RunSettings::at_start();
    // Clears a page file left from earlier, so that the check for it at the end of a test speaks
    // of this run alone. A missing file is no problem; the result is ignored.
    QFile::remove(m_settings.page_path);
}

void TestLiveArchiveRun::cleanup()
{
    m_dir.reset();
}

// Builds a new archive object and fetcher for each call, so a second run knows of the first only
// through what is stored on disk.
void TestLiveArchiveRun::run(RecordingView& view)
{
    TwittArchive archive(m_settings.archive_path);
    PageFetcher fetcher(view);
    // Must stay well above the 800 ms rate limit used below, or a request that the service is
    // holding would count as stalled.
    fetcher.set_stall_timeout(std::chrono::seconds(10));
    archive_run(m_settings, view, archive, fetcher, m_cancel);
}

QList<QStringList> TestLiveArchiveRun::rows()
{
    return archive_rows(m_dir->file_path("Twitts.mdb"),
                        QStringLiteral("SELECT dorv_person, dorv_date, dorv_twitt, dorv_guid FROM twitt ORDER BY id"));
}

namespace {

// The rows a run stores for `posts` (newest first), as the tool words them.
QList<QStringList> expected_rows(const QString& user, const QList<LivePost>& posts)
{
    // Posts not marked as kept give no row. Single quotes are taken out of the text, so "it's" is
    // expected as "its"; the other fields stay as they are.
    QList<QStringList> out;
    for (const LivePost& post : posts) {
        if (post.kept)
            out << QStringList{user, post.date, QString(post.text).remove(QLatin1Char('\'')), post.guid};
    }
    return out;
}

} // namespace

void TestLiveArchiveRun::whole_account_then_only_the_new_posts_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<bool>("rate_limit"); // one 429 in the middle of the first walk
    QTest::addColumn<int>("hold_ms");     // how long the service holds the tool's request for it
    // A hold of 20000 ms outlasts the 800 ms limit, so the service can wait it out and the tool
    // sees no error. With 150 ms the hold ends first.
    QTest::newRow("Mastodon") << true << false << 20000;
    QTest::newRow("Mastodon, 429 mid-walk") << true << true << 20000;
    // The service answers 503 before the limit resets, and the tool's own retries carry the run on.
    QTest::newRow("Mastodon, 429 outlasting the hold") << true << true << 150;
    QTest::newRow("Bluesky") << false << false << 20000;
    QTest::newRow("Bluesky, 429 mid-walk") << false << true << 20000;
}

void TestLiveArchiveRun::whole_account_then_only_the_new_posts()
{
    QFETCH(bool, mastodon);
    QFETCH(bool, rate_limit);
    QFETCH(int, hold_ms);

    std::unique_ptr<UpstreamDouble> upstream;
    QList<LivePost> posts; // newest first
    // Counts down so that the newest post comes first: index 0 is number 250 and index 249 is
    // number 1.
    for (int k = 250; k >= 1; --k)
        posts << (mastodon ? mastodon_post(k) : bluesky_post(k));
    QString user;
    if (mastodon) {
        // The name ends in an underscore because `double` is a keyword. The double is filled
        // through its own type before it moves into the base-class pointer.
        auto double_ = std::make_unique<MastodonDouble>();
        MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
        for (const LivePost& post : posts)
            account.statuses << post.upstream;
        double_->add_account(account);
        upstream = std::move(double_);
        user = QStringLiteral("alice@") + mastodon_host;
    } else {
        auto double_ = std::make_unique<BlueskyDouble>();
        // Index 120 is post number 130. It stands at the head of the feed and again in its own
        // place, so the feed has 251 entries for 250 posts.
        QJsonArray feed{pinned(posts.at(120))};
        for (const LivePost& post : posts)
            feed << post.upstream;
        double_->add_account(bluesky_handle, bluesky_did, feed);
        // Answers of uneven length, one of them empty: neither a short nor an empty answer may be
        // taken for the end of the feed.
        double_->answer_lengths = {100, 37, 0, 100, 13, 64};
        double_->repeat_cursor_at_end = true;
        upstream = std::move(double_);
        user = bluesky_handle;
    }
    // Zero means that the server did not start.
    QVERIFY(upstream->start() != 0);
    if (rate_limit) {
        UpstreamFault fault;
        fault.kind = UpstreamFault::RateLimited;
        // The fourth call is refused, once, when part of the account has already been walked.
        fault.on_request = 4;
        fault.times = 1;
        fault.reset_ms = 800;
        upstream->set_fault(fault);
    }

    TimelineService service;
    LiveSettings live;
    // Both networks lead to the one double, so whichever the service asks, the request stays on
    // this machine.
    live.mastodon_base = upstream->base_url();
    live.bluesky_base = upstream->base_url();
    live.mastodon_pace_ms = live.bluesky_pace_ms = 0;
    live.hold_ms = hold_ms;
    service.set_live(live);
    QVERIFY(service.listen() != 0);
    m_settings.timeline_base = service.base_url();

    RecordingView first(user, true);
    run(first);
    QCOMPARE(first.logs().last(), QStringLiteral("Compelete."));
    // The retry line is expected only where the hold is shorter than the 800 ms limit, which is
    // the 150 ms row.
    QCOMPARE(first.logs().contains(QStringLiteral("Error Retry Download ...1")), hold_ms < 800);
    // Fewer than 250, because posts that are not kept are never added: 25 are left out for
    // Mastodon and 27 for Bluesky.
    QCOMPARE(first.logs().count(QStringLiteral("Add Twitt.")), mastodon ? 225 : 223);
    // No post may reach the archive twice, even though the Bluesky feed repeats one and a refused
    // call is made again.
    QCOMPARE(first.logs().count(QStringLiteral("Data Duplicated.")), 0);
    QList<QStringList> expected = expected_rows(user, posts);
    const QList<QStringList> stored = rows();
    // The sizes are compared first so that the loop cannot index past the end; going row by row
    // then names the first row that differs.
    QCOMPARE(stored.size(), expected.size());
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(stored.at(i), expected.at(i));
    if (rate_limit) {
        const QStringList asked = upstream->requests();
        // requests() is indexed from zero: the refused fourth call is at 3 and its repeat at 4.
        QVERIFY(asked.size() > 4);
        QCOMPARE(asked.at(4), asked.at(3)); // the refused call is made again, from the same place
    }

    // Three new posts; with "Get Duplicat data" unchecked the run stops at the first old one.
    QList<LivePost> fresh;
    // All three numbers must belong to kept posts, or the count of 3 below would not hold.
    for (int k = 256; k >= 254; --k)
        fresh << (mastodon ? mastodon_post(k) : bluesky_post(k));
    // Goes backwards through `fresh` so that the oldest, 254, is published first and 256 last. The
    // casts are valid because the same flag chose the type of the double.
    for (int i = fresh.size() - 1; i >= 0; --i) {
        if (mastodon)
            static_cast<MastodonDouble*>(upstream.get())->post(QStringLiteral("alice"), fresh.at(i).upstream);
        else
            static_cast<BlueskyDouble*>(upstream.get())->post(bluesky_did, fresh.at(i).upstream);
    }
    RecordingView second(user, false);
    run(second);
    QCOMPARE(second.logs().last(), QStringLiteral("Data Duplicated.Cancel Downloading..."));
    QCOMPARE(second.logs().count(QStringLiteral("Add Twitt.")), 3);
    // Rows are read in order of insertion, so the newer posts come after the 250-post walk, newest
    // first among themselves.
    expected += expected_rows(user, fresh);
    QCOMPARE(rows(), expected);
    // The run must clean up its downloaded page even when it stops early.
    QVERIFY(!QFile::exists(m_settings.page_path));
}

void TestLiveArchiveRun::posts_are_stored_as_their_readers_saw_them_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::newRow("Mastodon") << true;
    QTest::newRow("Bluesky") << false;
}

// Images with alt text, a card, quotes, a poll, rich HTML and a post longer than the tool takes,
// through the service, the tool's page reader and the archive.
void TestLiveArchiveRun::posts_are_stored_as_their_readers_saw_them()
{
    // Here the upstream form of a post and its expected text differ widely; expected_rows uses the
    // `text` of each post, never its upstream JSON.
    QFETCH(bool, mastodon);
    std::unique_ptr<UpstreamDouble> upstream;
    QList<LivePost> posts;
    QString user;
    if (mastodon) {
        posts = rich_mastodon_posts();
        auto double_ = std::make_unique<MastodonDouble>();
        MastodonDouble::Account account{QStringLiteral("300"), rich_mastodon_user, {}};
        for (const LivePost& post : posts)
            account.statuses << post.upstream;
        double_->add_account(account);
        upstream = std::move(double_);
        // A Mastodon user is named with the host, while a Bluesky handle is complete as it is.
        user = rich_mastodon_user + QLatin1Char('@') + mastodon_host;
    } else {
        posts = rich_bluesky_posts();
        auto double_ = std::make_unique<BlueskyDouble>();
        QJsonArray feed;
        for (const LivePost& post : posts)
            feed << post.upstream;
        double_->add_account(rich_bluesky_handle, rich_bluesky_did, feed);
        upstream = std::move(double_);
        user = rich_bluesky_handle;
    }
    QVERIFY(upstream->start() != 0);
    TimelineService service;
    LiveSettings live;
    live.mastodon_base = upstream->base_url();
    live.bluesky_base = upstream->base_url();
    live.mastodon_pace_ms = live.bluesky_pace_ms = 0;
    service.set_live(live);
    QVERIFY(service.listen() != 0);
    m_settings.timeline_base = service.base_url();

    RecordingView view(user, true);
    run(view);
    QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    const QList<QStringList> expected = expected_rows(user, posts);
    const QList<QStringList> stored = rows();
    QCOMPARE(stored.size(), expected.size());
    // Reached only with equal sizes, so both lists can be indexed alike.
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(stored.at(i), expected.at(i));
}

QTEST_GUILESS_MAIN(TestLiveArchiveRun)
#include "test_live_archive_run.moc"
