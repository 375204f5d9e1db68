/*
 * Serves 2,000 posts from a timeline service inside the test and archives them with a separate
 * headless process, which is killed after a random wait, twelve times over. The rounds share one
 * archive file, so each run starts from whatever the killed one left. After each round the file is
 * checked and its row count must not have fallen. A last run, left to end by itself, must bring
 * the count to exactly 2,000.
 */
#include "archive/archive_schema.h"
#include "support/raw_connection.h"
#include "support/test_posts.h"
#include "timeline-service/server/timeline_service.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Runs killed with SIGKILL at random moments leave an archive that is whole, holds no item twice,
// and that a later run completes.
class TestKillDrill : public QObject
{
    Q_OBJECT

private slots:
    void killed_runs_leave_a_sound_archive();

private:
    QProcess* start_run(const QString& folder, const QString& base);
    void check_archive(const QString& path, int* rows);
};

QProcess* TestKillDrill::start_run(const QString& folder, const QString& base)
{
    // Owned by the test object, so a failed check that returns early from the test does not leak
    // it.
    auto* process = new QProcess(this);
    process->setWorkingDirectory(folder);
    process->start(QStringLiteral(TWITTS_HEADLESS_RUN_EXE), {base, QStringLiteral("drill")});
    return process;
}

void TestKillDrill::check_archive(const QString& path, int* rows)
{
    {
        RawConnection raw(path);
        QVERIFY(raw.is_open());
        QSqlQuery q(raw.db());
        QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
        // Adds no row: this is the full-text index's own check command, and the statement fails if
        // the index is inconsistent.
        QVERIFY2(q.exec(QStringLiteral("INSERT INTO twitt_fts (twitt_fts) VALUES ('integrity-check')")),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM (SELECT dorv_guid FROM twitt GROUP BY dorv_guid "
                                      "HAVING count(*) > 1)")) &&
                q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM twitt")) && q.next());
        *rows = q.value(0).toInt();
    }
}

void TestKillDrill::killed_runs_leave_a_sound_archive()
{
    constexpr int posts = 100 * 20;
    TimelineService service;
    service.add_account(QStringLiteral("drill"),
                        test_posts(posts, {QStringLiteral("drill post with it's own text "), 1,
                                           QDateTime(QDate(2012, 5, 1), QTime(9, 0), Qt::UTC), 1}));
    QVERIFY(service.listen());

    QTemporaryDir dir;
    const QString archive = dir.filePath("Twitts.mdb");
    create_archive(archive);

    // The fixed seed repeats the same waits, 10 to 499 ms, though where each kill lands still
    // depends on the machine's speed.
    QRandomGenerator random(20261215);
    int rows = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess* run = start_run(dir.path(), service.base_url());
        QVERIFY(run->waitForStarted());
        QTest::qWait(random.bounded(10, 500)); // the service answers meanwhile
        // A run may end within the wait; waitForFinished would then return false and fail the
        // test.
        if (run->state() != QProcess::NotRunning) {
            run->kill();
            QVERIFY(run->waitForFinished(5000));
        }
        // Stays 0 if a check fails, since check_archive then returns before writing it.
        int now = 0;
        check_archive(archive, &now);
        QVERIFY(now >= rows);
        rows = now;
        delete run;
    }

    // A run that goes on past stored items brings the archive to the whole timeline.
    QProcess* last = start_run(dir.path(), service.base_url());
    // Polls with the event loop turning, where waitForFinished would block this thread.
    QTRY_VERIFY_WITH_TIMEOUT(last->state() == QProcess::NotRunning, 60000);
    QVERIFY(last->readAllStandardOutput().contains("log:Compelete."));
    check_archive(archive, &rows);
    QCOMPARE(rows, posts);
}

QTEST_GUILESS_MAIN(TestKillDrill)
#include "test_kill_drill.moc"
