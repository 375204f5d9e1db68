#include "archive/archive_schema.h"
#include "support/program_output.h"
#include "support/raw_connection.h"
#include "support/rechecked_account.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// `twitts-archive --recheck`, the program itself, against the timeline service on loopback in
// front of a double of the live source that deletes and edits posts between runs: its exit status,
// its lines, and the marks it leaves in a real archive file.
class TestArchiveRecheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recheck_marks_and_a_second_changes_nothing_data();
    void recheck_marks_and_a_second_changes_nothing();
    void an_error_answer_fails_the_run_and_marks_nothing();
    void the_timers_form_rechecks_only_posts_not_checked_lately();
    void bad_recheck_options_data();
    void bad_recheck_options();

private:
    // The double, and the account's posts stored by a run of the program.
    void start(RecheckedAccount::Service service, int count);
    // Runs the program to its end; its exit status, and its log lines in `lines`.
    int run(const QStringList& arguments, QStringList* lines = nullptr);
    QString value(const QString& sql, const QVariantList& values = {}) const;
    // Every row with its version and marks.
    QList<QStringList> state() const
    {
        return archive_rows(archive(), QStringLiteral("SELECT t.*, p.*, c.deleted_at, c.pinned, c.parent_text, c.due "
                                                      "FROM twitt AS t LEFT JOIN twitt_post AS p ON p.twitt_id = "
                                                      "t.rowid LEFT JOIN post_check AS c ON c.post = p.post ORDER "
                                                      "BY t.rowid"));
    }
    QString archive() const { return m_dir->filePath(QStringLiteral("Twitts.mdb")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RecheckedAccount> m_source;
};

void TestArchiveRecheck::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    create_archive(archive());
}

void TestArchiveRecheck::cleanup()
{
    m_source.reset();
    m_dir.reset();
}

void TestArchiveRecheck::start(RecheckedAccount::Service service, int count)
{
    m_source = std::make_unique<RecheckedAccount>();
    QVERIFY(m_source->start(service, count));
    QStringList lines;
    QCOMPARE(run({m_source->user()}, &lines), 0);
    QVERIFY2(lines.contains(QStringLiteral("Compelete.")), qPrintable(lines.join('\n')));
    QCOMPARE(value("SELECT count(*) FROM twitt"), QString::number(count));
}

int TestArchiveRecheck::run(const QStringList& arguments, QStringList* lines)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DORV_TIMELINE_BASE"), m_source ? m_source->timeline_base() : QString());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TWITTS_ARCHIVE_EXE),
                  QStringList{QStringLiteral("--archive-folder"), m_dir->path()} + arguments);
    if (!finished(&process, 120000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (lines)
        *lines = messages(process.readAllStandardOutput()) + messages(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString TestArchiveRecheck::value(const QString& sql, const QVariantList& values) const
{
    return RawConnection(archive()).value(sql, values).toString();
}

void TestArchiveRecheck::recheck_marks_and_a_second_changes_nothing_data()
{
    QTest::addColumn<int>("service");
    QTest::newRow("mastodon") << int(RecheckedAccount::mastodon);
    QTest::newRow("bluesky") << int(RecheckedAccount::bluesky);
}

// `--recheck USER` marks the post gone and stores the edit's version (Bluesky after a first look,
// which takes the version seen as the stored one); `--recheck` alone rechecks every live account
// the archive holds, and with nothing changed upstream changes nothing.
void TestArchiveRecheck::recheck_marks_and_a_second_changes_nothing()
{
    QFETCH(int, service);
    start(RecheckedAccount::Service(service), 12);
    const QString user = m_source->user();
    QStringList lines;
    if (!m_source->is_mastodon())
        QCOMPARE(run({"--recheck", user}), 0);
    m_source->remove(2);
    m_source->edit(3, QStringLiteral("alice says 3, corrected"));

    QCOMPARE(run({"--recheck", user}, &lines), 0);
    QVERIFY2(lines.contains(QStringLiteral("Checking 12 stored posts of %1 again.").arg(user)),
             qPrintable(lines.join('\n')));
    const QString end = QStringLiteral("Recheck of %1 done; 12 of 12 posts checked: 1 newly gone at the source, 0 "
                                       "back, 1 new versions, %2 parents kept, 0 pins changed.")
                            .arg(user, m_source->is_mastodon() ? "3" : "0");
    QVERIFY2(lines.contains(end), qPrintable(lines.join('\n')));
    QCOMPARE(value("SELECT count(*) FROM twitt"), QStringLiteral("13"));
    QCOMPARE(value("SELECT post FROM post_check WHERE deleted_at IS NOT NULL"), m_source->guid(2));
    QVERIFY(value("SELECT t.dorv_twitt FROM twitt AS t JOIN twitt_post AS p ON p.twitt_id = t.rowid WHERE p.post = ? "
                  "AND p.edited_at IS NOT NULL",
                  {m_source->guid(3)})
                .contains("alice says 3, corrected"));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE parent_text LIKE 'bob asks %'"), QStringLiteral("3"));

    const QList<QStringList> before = state();
    QCOMPARE(run({"--recheck"}, &lines), 0);
    QVERIFY2(lines.contains(QStringLiteral("Recheck of %1 done; 12 of 12 posts checked: 0 newly gone at the source, 0 "
                                           "back, 0 new versions, 0 parents kept, 0 pins changed.")
                                .arg(user)),
             qPrintable(lines.join('\n')));
    QCOMPARE(state(), before);
}

// A source that answers errors: the program says why and ends with the failure status; no post is
// marked gone, and the next recheck, the source well again, marks them.
void TestArchiveRecheck::an_error_answer_fails_the_run_and_marks_nothing()
{
    start(RecheckedAccount::mastodon, 30);
    for (int k = 1; k <= 30; ++k)
        m_source->remove(k);
    UpstreamFault broken;
    broken.kind = UpstreamFault::Status;
    broken.status = 500;
    m_source->upstream().set_fault(broken);
    QStringList lines;
    QCOMPARE(run({"--recheck", m_source->user()}, &lines), 1);
    const QString stopped = QStringLiteral("Recheck of %1 stopped: ").arg(m_source->user());
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                         [&](const QString& line) {
                             return line.startsWith(stopped) &&
                                    line.endsWith(QLatin1String("Nothing of the failed request was marked."));
                         }),
             qPrintable(lines.join('\n')));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL"), QStringLiteral("0"));

    m_source->upstream().set_fault({});
    QCOMPARE(run({"--recheck", m_source->user()}), 0);
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL"), QStringLiteral("30"));
    QCOMPARE(value("SELECT count(*) FROM twitt"), QStringLiteral("30"));
}

// The timer's form: the runs, then a recheck of the posts not checked within the days given.
void TestArchiveRecheck::the_timers_form_rechecks_only_posts_not_checked_lately()
{
    start(RecheckedAccount::bluesky, 30);
    QCOMPARE(run({"--recheck", m_source->user()}), 0);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(RawConnection(archive()).exec(
        "UPDATE post_check SET checked_at = ? WHERE post IN (?, ?, ?, ?)",
        {now - 8 * 86400, m_source->guid(1), m_source->guid(2), m_source->guid(3), m_source->guid(4)}));
    m_source->remove(2);
    m_source->remove(20); // checked within the week: not asked about, not marked

    QStringList lines;
    QCOMPARE(run({"--recheck-older-than", "7", m_source->user()}, &lines), 0);
    QVERIFY2(lines.contains(QStringLiteral("Compelete.")), qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains(QStringLiteral("Checking 4 stored posts of %1 again.").arg(m_source->user())),
             qPrintable(lines.join('\n')));
    QCOMPARE(value("SELECT group_concat(post) FROM post_check WHERE deleted_at IS NOT NULL"), m_source->guid(2));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE checked_at < ?", {now - 86400}), QStringLiteral("0"));
}

void TestArchiveRecheck::bad_recheck_options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("days not a number") << QStringList{"--recheck-older-than", "week", "alice@social.example"};
    QTest::newRow("days below 0") << QStringList{"--recheck-older-than", "-1", "alice@social.example"};
    QTest::newRow("with --media-only") << QStringList{"--recheck", "--media-only"};
}

// Refused before anything is asked or stored, with the usage status.
void TestArchiveRecheck::bad_recheck_options()
{
    QFETCH(QStringList, arguments);
    const QString before = value("SELECT count(*) FROM sqlite_master");
    QStringList lines;
    QCOMPARE(run(arguments, &lines), 2);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(value("SELECT count(*) FROM sqlite_master"), before);
}

QTEST_GUILESS_MAIN(TestArchiveRecheck)
#include "test_archive_recheck.moc"
