#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "export/export_rows.h"
#include "support/raw_connection.h"
#include "support/rechecked_account.h"
#include "support/recording_view.h"
#include "support/temp_current_folder.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "timeline/recheck_run.h"
#include "timeline/run_settings.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

// Asking the source again about stored posts, through the timeline service in front of a loopback
// double of each live source that deletes, edits and pins posts between runs and counts the calls.
class TestRecheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deleted_edited_pinned_and_parents_data();
    void deleted_edited_pinned_and_parents();
    void calls_within_the_budget_data();
    void calls_within_the_budget();
    void a_cancelled_recheck_goes_on_where_it_stopped();
    void an_error_answer_marks_nothing_data();
    void an_error_answer_marks_nothing();
    void an_archive_made_before_opens_and_rechecks();
    void mastodon_before_4_3_is_asked_one_post_at_a_time();
    void only_posts_not_checked_lately();
    void live_account_names_data();
    void live_account_names();

private:
    // The double of `service` with `count` posts of alice, walked into the archive by a run.
    void set_up(const QString& service, int count);
    void walk();
    RecheckOutcome recheck(const std::atomic<bool>& cancel, RunView* view = nullptr);
    QString user() const { return m_source->user(); }
    QString guid(int k) const { return m_source->guid(k); }
    // Post k of alice deleted, edited (new words) or pinned at the source.
    void remove(int k) { m_source->remove(k); }
    void edit(int k, const QString& words) { m_source->edit(k, words); }
    void pin(int k) { m_source->pin(k); }
    // The upstream calls since the walk.
    int recheck_calls() { return int(m_source->upstream().requests().size()) - m_walk_calls; }
    // The archive as an export and a reader see it: rows with their marks, and the JSON Lines export.
    QList<QStringList> state();
    QByteArray jsonl();
    QString value(const QString& sql, const QVariantList& values = {});

    std::unique_ptr<TempCurrentFolder> m_dir;
    RunSettings m_settings;
    std::unique_ptr<RecheckedAccount> m_source;
    int m_walk_calls = 0;
};

void TestRecheck::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    create_archive(m_dir->file_path("Twitts.mdb"));
    m_settings = RunSettings::at_start();
    QFile::remove(m_settings.page_path);
}

void TestRecheck::cleanup()
{
    m_source.reset();
    m_dir.reset();
}

void TestRecheck::set_up(const QString& service, int count)
{
    m_source = std::make_unique<RecheckedAccount>();
    QVERIFY(m_source->start(
        service == QLatin1String("mastodon") ? RecheckedAccount::mastodon : RecheckedAccount::bluesky, count));
    m_settings.timeline_base = m_source->timeline_base();
    walk();
    QCOMPARE(value("SELECT count(*) FROM twitt"), QString::number(count));
}

void TestRecheck::walk()
{
    RecordingView view(user());
    TwittArchive archive(m_settings.archive_path);
    PageFetcher fetcher(view);
    const std::atomic<bool> cancel{false};
    const RunOutcome outcome = archive_run(m_settings, view, archive, fetcher, cancel);
    QVERIFY2(outcome.whole_run(), qPrintable(view.logs().join('\n')));
    m_walk_calls = int(m_source->upstream().requests().size());
}

RecheckOutcome TestRecheck::recheck(const std::atomic<bool>& cancel, RunView* view)
{
    RecordingView own(user());
    TwittArchive archive(m_settings.archive_path);
    return recheck_run(m_settings, view ? *view : own, archive, user(), cancel);
}

QString TestRecheck::value(const QString& sql, const QVariantList& values)
{
    return RawConnection(m_dir->file_path("Twitts.mdb")).value(sql, values).toString();
}

QList<QStringList> TestRecheck::state()
{
    return archive_rows(m_dir->file_path("Twitts.mdb"),
                        QStringLiteral("SELECT t.dorv_guid, t.dorv_date, t.dorv_twitt, p.post, p.version, p.edited_at, "
                                       "c.deleted_at, c.pinned, c.parent_state, c.parent_author, c.parent_text FROM "
                                       "twitt AS t LEFT JOIN twitt_post AS p ON p.twitt_id = t.rowid LEFT JOIN "
                                       "post_check AS c ON c.post = p.post ORDER BY t.rowid"));
}

QByteArray TestRecheck::jsonl()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ExportRequest request;
    request.archive = m_dir->file_path("Twitts.mdb");
    request.format = ExportFormat::Jsonl;
    export_rows(request, out);
    return out.data();
}

void TestRecheck::deleted_edited_pinned_and_parents_data()
{
    QTest::addColumn<QString>("service");
    QTest::newRow("mastodon") << "mastodon";
    QTest::newRow("bluesky") << "bluesky";
}

// Each mark, as the source changes between rechecks; a second recheck with nothing changed changes
// nothing; a post back at its source is unmarked, an unpinned one loses its pin.
void TestRecheck::deleted_edited_pinned_and_parents()
{
    QFETCH(QString, service);
    set_up(service, 12);
    const std::atomic<bool> cancel{false};
    // The first look: every post there as stored (Bluesky's first cid of each is taken as the stored
    // version's), the parents' words kept.
    RecheckOutcome outcome = recheck(cancel);
    QCOMPARE(outcome.end, RecheckOutcome::complete);
    QCOMPARE(outcome.due, 12);
    QCOMPARE(outcome.counts.gone + outcome.counts.edited + outcome.counts.pins, 0);
    QCOMPARE(outcome.counts.parents, 3); // posts 1, 6, 11 answer bob

    remove(2);
    edit(3, QStringLiteral("alice says 3, corrected"));
    pin(4);
    outcome = recheck(cancel);
    QCOMPARE(outcome.end, RecheckOutcome::complete);
    QCOMPARE(outcome.counts.gone, 1);
    QCOMPARE(outcome.counts.edited, 1);
    QCOMPARE(outcome.counts.pins, 1);
    QCOMPARE(outcome.counts.parents, 0); // kept already

    // Gone: kept and marked, with the time it was first seen gone.
    QCOMPARE(value("SELECT count(*) FROM twitt"), QStringLiteral("13"));
    const QString deleted = value("SELECT deleted_at FROM post_check WHERE post = ?", {guid(2)});
    QVERIFY(QDateTime::fromString(deleted, Qt::ISODate).isValid());
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL"), QStringLiteral("1"));
    // Edited: the new version beside the old, both of the same post.
    QCOMPARE(value("SELECT dorv_twitt FROM twitt WHERE dorv_guid = ?", {guid(3)}), QStringLiteral("alice says 3"));
    QCOMPARE(value("SELECT t.dorv_twitt FROM twitt AS t JOIN twitt_post AS p ON p.twitt_id = t.rowid WHERE p.post = "
                   "? AND p.edited_at IS NOT NULL",
                   {guid(3)}),
             QStringLiteral("alice says 3, corrected"));
    // Pinned: that post only.
    QCOMPARE(value("SELECT group_concat(post) FROM post_check WHERE pinned = 1"), guid(4));
    // The parent's author and words kept with the reply.
    QCOMPARE(value("SELECT parent_text FROM post_check WHERE post = ?", {guid(6)}), QStringLiteral("bob asks 6"));
    QVERIFY(value("SELECT parent_author FROM post_check WHERE post = ?", {guid(6)}).contains("bob"));
    QCOMPARE(value("SELECT parent_state FROM post_check WHERE post = ?", {guid(7)}), QStringLiteral("none"));

    // The export carries each mark on its line.
    const QList<QByteArray> lines = jsonl().split('\n');
    int deleted_lines = 0, pinned_lines = 0, parent_lines = 0, edited_lines = 0;
    for (const QByteArray& line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        deleted_lines += object.contains("deleted_at");
        pinned_lines += object.value("pinned").toBool();
        parent_lines += object.value("parent").toObject().value("text").toString().startsWith("bob asks");
        edited_lines += object.contains("edited_at") && object.value("version_of").toString() == guid(3);
    }
    QCOMPARE(deleted_lines, 1);
    QCOMPARE(pinned_lines, 1);
    QCOMPARE(parent_lines, 3);
    QCOMPARE(edited_lines, 1);

    // Nothing changed upstream: nothing changes in the archive or its export.
    const QList<QStringList> before = state();
    const QByteArray export_before = jsonl();
    outcome = recheck(cancel);
    QCOMPARE(outcome.end, RecheckOutcome::complete);
    QCOMPARE(outcome.counts.gone + outcome.counts.edited + outcome.counts.back + outcome.counts.pins, 0);
    QCOMPARE(state(), before);
    QCOMPARE(jsonl(), export_before);

    // Back at its source (a server back from the dead): unmarked. Unpinned: the pin goes.
    m_source->put_back(2);
    m_source->unpin(4);
    outcome = recheck(cancel);
    QCOMPARE(outcome.counts.back, 1);
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL OR pinned = 1"), QStringLiteral("0"));
    QCOMPARE(value("SELECT count(*) FROM twitt"), QStringLiteral("13"));
}

void TestRecheck::calls_within_the_budget_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("posts");
    QTest::addColumn<int>("per_call");
    QTest::newRow("mastodon") << "mastodon" << 430 << 20;
    QTest::newRow("bluesky") << "bluesky" << 430 << 25;
}

// N stored posts cost at most N/20 + 10 calls on Mastodon, N/25 + 10 on Bluesky, besides the parents
// not kept yet, which a second recheck does not ask for again.
void TestRecheck::calls_within_the_budget()
{
    QFETCH(QString, service);
    QFETCH(int, posts);
    QFETCH(int, per_call);
    set_up(service, posts);
    const std::atomic<bool> cancel{false};
    QCOMPARE(recheck(cancel).end, RecheckOutcome::complete);
    const int parents = (posts + 4) / 5;
    const int first = recheck_calls();
    QVERIFY2(first <= posts / per_call + 10 + (parents + per_call - 1) / per_call, qPrintable(QString::number(first)));
    m_walk_calls = int(m_source->upstream().requests().size());
    QCOMPARE(recheck(cancel).end, RecheckOutcome::complete);
    QVERIFY2(recheck_calls() <= posts / per_call + 10, qPrintable(QString::number(recheck_calls())));
}

namespace {

// Cancels once the first request's posts are stored.
class CancellingView : public RecordingView
{
public:
    explicit CancellingView(std::atomic<bool>& cancel) : m_cancel(cancel) {}
    void set_counter(const QString& caption) override
    {
        RecordingView::set_counter(caption);
        m_cancel.store(true);
    }

private:
    std::atomic<bool>& m_cancel;
};

} // namespace

// Cancelled after its first request: what that request learned is stored whole, the rest is still
// due, and the next recheck asks only for those.
void TestRecheck::a_cancelled_recheck_goes_on_where_it_stopped()
{
    set_up("mastodon", 250);
    for (int k = 2; k <= 250; k += 50)
        remove(k);
    std::atomic<bool> cancel{false};
    CancellingView view(cancel);
    const RecheckOutcome stopped = recheck(cancel, &view);
    QCOMPARE(stopped.end, RecheckOutcome::cancelled);
    QCOMPARE(stopped.asked, 100);
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE due = 1"), QStringLiteral("150"));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE checked_at IS NOT NULL"), QStringLiteral("100"));

    m_walk_calls = int(m_source->upstream().requests().size());
    const std::atomic<bool> go_on{false};
    const RecheckOutcome resumed = recheck(go_on);
    QCOMPARE(resumed.end, RecheckOutcome::complete);
    QCOMPARE(resumed.due, 150);
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE due = 1"), QStringLiteral("0"));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL"), QStringLiteral("5"));
    int batches = 0;
    for (const QString& request : m_source->upstream().requests().mid(m_walk_calls))
        batches += request.startsWith("/api/v1/statuses?");
    QCOMPARE(batches, (150 + 19) / 20 + (30 + 19) / 20); // its posts, and the parents of its 30 replies
}

void TestRecheck::an_error_answer_marks_nothing_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("fault");
    QTest::newRow("mastodon 500") << "mastodon" << int(UpstreamFault::Status);
    QTest::newRow("mastodon not JSON") << "mastodon" << int(UpstreamFault::BrokenJson);
    QTest::newRow("bluesky 500") << "bluesky" << int(UpstreamFault::Status);
    QTest::newRow("bluesky not JSON") << "bluesky" << int(UpstreamFault::BrokenJson);
}

// A source that errors during a recheck: only an answer that says a post is gone marks it; the
// request that failed marks nothing, and the recheck says why.
void TestRecheck::an_error_answer_marks_nothing()
{
    QFETCH(QString, service);
    QFETCH(int, fault);
    set_up(service, 60);
    for (int k = 1; k <= 60; ++k)
        remove(k);
    UpstreamFault plan;
    plan.kind = UpstreamFault::Kind(fault);
    plan.status = 500;
    // The look-ups (and Mastodon's pins) go through; the first batch fails.
    plan.on_request = m_walk_calls + (m_source->is_mastodon() ? 4 : 2);
    m_source->upstream().set_fault(plan);
    const std::atomic<bool> cancel{false};
    const RecheckOutcome outcome = recheck(cancel);
    QCOMPARE(outcome.end, RecheckOutcome::failed);
    QVERIFY(!outcome.reason.isEmpty());
    QVERIFY(recheck_end_line(user(), outcome).contains(outcome.reason));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL"), QStringLiteral("0"));
    QCOMPARE(value("SELECT count(*) FROM twitt"), QStringLiteral("60"));

    m_source->upstream().set_fault({});
    QCOMPARE(recheck(cancel).end, RecheckOutcome::complete);
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL"), QStringLiteral("60"));
}

// An archive made before the recheck existed, with a Mastodon edit a walk stored as a post of its
// own: it opens, gains the tables, and its rows are rechecked, the walk's edit known as a version.
void TestRecheck::an_archive_made_before_opens_and_rechecks()
{
    set_up("mastodon", 5);
    {
        RawConnection raw(m_dir->file_path("Twitts.mdb"));
        QVERIFY(raw.exec("DROP TRIGGER twitt_post_rows_delete"));
        QVERIFY(raw.exec("DROP TABLE twitt_post"));
        QVERIFY(raw.exec("DROP TABLE post_check"));
        QVERIFY(raw.exec("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES (?, '', 'alice "
                         "says 5, edited', ?)",
                         {user(), guid(5) + "#edit-2026-11-05T00:00:00.000Z"}));
    }
    m_source->mastodon_double()->edit("alice", "100005", "<p>alice says 5, edited</p>", "2026-11-05T00:00:00.000Z");
    remove(1);
    const std::atomic<bool> cancel{false};
    const RecheckOutcome outcome = recheck(cancel);
    QCOMPARE(outcome.end, RecheckOutcome::complete);
    QCOMPARE(outcome.counts.gone, 1);
    QCOMPARE(outcome.counts.edited, 0); // the walk's row is that version
    QCOMPARE(value("SELECT count(*) FROM twitt"), QStringLiteral("6"));
    QCOMPARE(value("SELECT version FROM twitt_post AS p JOIN twitt AS t ON t.rowid = p.twitt_id WHERE t.dorv_guid = ?",
                   {guid(5) + "#edit-2026-11-05T00:00:00.000Z"}),
             QStringLiteral("2026-11-05T00:00:00.000Z"));
}

// A server before 4.3 answers the batch call 404: each post is asked alone, and a 404 for one post
// is that post gone.
void TestRecheck::mastodon_before_4_3_is_asked_one_post_at_a_time()
{
    set_up("mastodon", 6);
    m_source->mastodon_double()->no_batch_call = true;
    remove(3);
    const std::atomic<bool> cancel{false};
    const RecheckOutcome outcome = recheck(cancel);
    QCOMPARE(outcome.end, RecheckOutcome::complete);
    QCOMPARE(outcome.counts.gone, 1);
    QCOMPARE(value("SELECT post FROM post_check WHERE deleted_at IS NOT NULL"), guid(3));
}

// With a time, only the posts not checked since then are asked about (the timer's weekly recheck).
void TestRecheck::only_posts_not_checked_lately()
{
    set_up("bluesky", 30);
    const std::atomic<bool> cancel{false};
    QCOMPARE(recheck(cancel).end, RecheckOutcome::complete);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    {
        RawConnection raw(m_dir->file_path("Twitts.mdb"));
        QVERIFY(raw.exec("UPDATE post_check SET checked_at = ? WHERE rowid <= 10", {now - 8 * 86400}));
    }
    RecheckOptions options;
    options.older_than = now - 7 * 86400;
    RecordingView view(user());
    TwittArchive archive(m_settings.archive_path);
    const RecheckOutcome outcome = recheck_run(m_settings, view, archive, user(), cancel, options);
    QCOMPARE(outcome.end, RecheckOutcome::complete);
    QCOMPARE(outcome.due, 10);
    QCOMPARE(outcome.asked, 10);
}

void TestRecheck::live_account_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("live");
    QTest::newRow("mastodon") << "alice@social.example" << true;
    QTest::newRow("mastodon with @") << "@alice@social.example" << true;
    QTest::newRow("bluesky handle") << "alice.bsky.social" << true;
    QTest::newRow("did") << "did:plc:abc" << true;
    QTest::newRow("data folder") << "sample_ar" << false;
    QTest::newRow("two @") << "a@b@c" << false;
    QTest::newRow("only @") << "@" << false;
    QTest::newRow("trailing dot") << "alice." << false;
}

void TestRecheck::live_account_names()
{
    QFETCH(QString, name);
    QFETCH(bool, live);
    QCOMPARE(is_live_account(name), live);
}

QTEST_GUILESS_MAIN(TestRecheck)
#include "test_recheck.moc"
