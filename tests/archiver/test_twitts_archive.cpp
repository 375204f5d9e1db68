#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "support/program_output.h"
#include "support/raw_connection.h"
#include "support/raw_http_server.h"
#include "support/recording_view.h"
#include "support/test_posts.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "timeline/run_settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QList<TimelinePost> posts(int n, int first_id = 1001)
{
    return test_posts(n, {QStringLiteral("post "), first_id, QDateTime(QDate(2010, 3, 1), QTime(8, 0), Qt::UTC)});
}

// The folders of the page files of twitts-archive processes under a cache folder.
QStringList page_folders(const QString& cache)
{
    return QDir(cache + QStringLiteral("/dorv-twitter/twitts-archive"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

int free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// twitts-archive, the program itself, against the stand-in timeline service on loopback and real
// archive files: what it prints, how it ends, and what it stores.
class TestTwittsArchive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void log_is_the_windows_data();
    void log_is_the_windows();
    void exit_status_data();
    void exit_status();
    void accounts_file_with_comments_and_blank_lines();
    void progress_line_on_a_terminal();
    void signal_cancels_the_run_data();
    void signal_cancels_the_run();
    void two_processes_store_each_post_once();
    void starts_and_stops_its_own_service();
    void a_line_names_each_account();
    void accounts_file_of_only_comments_is_nothing_to_do();
    void killed_run_leaves_nothing_that_grows();
    void links_left_among_page_folders_are_removed_as_links();
    void address_the_user_set_is_used_as_it_is();

private:
    QProcess* start(const QStringList& arguments, const QString& folder = QString());
    qint64 count_rows(const QString& sql = QStringLiteral("SELECT count(*) FROM twitt")) const;
    // An accounts file of the test's folder holding `content`; its path, or empty when it cannot be written.
    QString accounts_file(const QByteArray& content) const;

    std::unique_ptr<TimelineService> m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_archive_folder;
    QProcessEnvironment m_environment;
};

void TestTwittsArchive::init()
{
    m_service = std::make_unique<TimelineService>();
    QVERIFY(m_service->listen() != 0);
    m_service->add_account(QStringLiteral("alpha"), posts(45));
    m_service->add_account(QStringLiteral("beta"), posts(7, 5001));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_archive_folder = m_dir->filePath(QStringLiteral("archive"));
    QVERIFY(QDir().mkpath(m_archive_folder));
    create_archive(m_archive_folder + QStringLiteral("/Twitts.mdb"));
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("DORV_TIMELINE_BASE"), m_service->base_url());
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
}

void TestTwittsArchive::cleanup()
{
    m_service.reset();
    m_dir.reset();
}

QProcess* TestTwittsArchive::start(const QStringList& arguments, const QString& folder)
{
    auto* process = new QProcess(this);
    process->setProcessEnvironment(m_environment);
    process->start(QStringLiteral(TWITTS_ARCHIVE_EXE),
                   QStringList{QStringLiteral("--archive-folder"), folder.isEmpty() ? m_archive_folder : folder} +
                       arguments);
    return process;
}

qint64 TestTwittsArchive::count_rows(const QString& sql) const
{
    RawConnection db(m_archive_folder + QStringLiteral("/Twitts.mdb"));
    return db.value(sql).toLongLong();
}

QString TestTwittsArchive::accounts_file(const QByteArray& content) const
{
    const QString path = m_dir->filePath(QStringLiteral("accounts"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

void TestTwittsArchive::log_is_the_windows_data()
{
    QTest::addColumn<bool>("new_only");
    QTest::addColumn<bool>("texts");
    QTest::newRow("duplicates fetched, into an archive that holds some") << false << false;
    QTest::newRow("new only, into an archive that holds some") << true << false;
    QTest::newRow("with the texts") << false << true;
}

// The program and the window's run, for the same account from the same archive, say the same.
void TestTwittsArchive::log_is_the_windows()
{
    QFETCH(bool, new_only);
    QFETCH(bool, texts);

    // Both archives hold the account's oldest posts already, stored by an earlier run; newer ones
    // have come since.
    QTemporaryDir window_folder;
    QVERIFY(window_folder.isValid());
    create_archive(window_folder.filePath(QStringLiteral("Twitts.mdb")));
    m_service->add_account(QStringLiteral("delta"), posts(25, 7001));
    RunSettings settings = RunSettings::at_start();
    settings.timeline_base = m_service->base_url();
    for (const QString& folder : {window_folder.path(), m_archive_folder}) {
        settings.archive_path = QDir(folder).filePath(QStringLiteral("Twitts.mdb"));
        RecordingView earlier(QStringLiteral("delta"));
        const std::atomic<bool> never{false};
        archive_run(settings, earlier, never);
        QCOMPARE(earlier.logs().last(), QStringLiteral("Compelete."));
    }
    m_service->add_account(
        QStringLiteral("delta"),
        test_posts(30, {QStringLiteral("newer "), 8001, QDateTime(QDate(2011, 3, 1), QTime(8, 0), Qt::UTC)}));

    RecordingView window(QStringLiteral("delta"), !new_only);
    {
        settings.archive_path = window_folder.filePath(QStringLiteral("Twitts.mdb"));
        const std::atomic<bool> never{false};
        archive_run(settings, window, never);
    }

    QStringList arguments{QStringLiteral("delta")};
    if (new_only)
        arguments << QStringLiteral("--new-only");
    if (texts)
        arguments << QStringLiteral("--texts");
    QProcess* program = start(arguments);
    QVERIFY(finished(program, 60000));
    QCOMPARE(program->exitCode(), 0);
    QVERIFY2(program->readAllStandardError().isEmpty(), "without a terminal only the log is printed");

    QStringList expected;
    for (const QString& call : window.calls()) {
        if (call.startsWith(QLatin1String("log:")))
            expected << call.mid(4);
        else if (texts && call.startsWith(QLatin1String("text:")))
            expected << call.mid(5);
    }
    QCOMPARE(messages(program->readAllStandardOutput()), expected);
    QCOMPARE(expected.last(),
             new_only ? QStringLiteral("Data Duplicated.Cancel Downloading...") : QStringLiteral("Compelete."));
}

void TestTwittsArchive::exit_status_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("with_archive");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("last_log");  // the last run's ending on standard output, without its stamp
    QTest::addColumn<QString>("complaint"); // part of the one line on standard error

    QTest::newRow("every account complete") << QStringList{"alpha", "beta"} << true << 0 << "Compelete."
                                            << "";
    QTest::newRow("an unknown account among known ones")
        << QStringList{"alpha", "nobody", "beta"} << true << 1 << "Compelete."
        << "";
    QTest::newRow("no archive in the folder") << QStringList{"alpha"} << false << 1 << "Database File Not Found!"
                                              << "";
    QTest::newRow("no account") << QStringList{} << true << 2 << ""
                                << "no account to archive";
    QTest::newRow("unknown option") << QStringList{"--fast", "alpha"} << true << 2 << ""
                                    << "fast";
    QTest::newRow("accounts file missing") << QStringList{"--accounts-file", "/nonexistent/accounts"} << true << 2 << ""
                                           << "/nonexistent/accounts";
}

void TestTwittsArchive::exit_status()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, with_archive);
    QFETCH(int, status);
    QFETCH(QString, last_log);
    QFETCH(QString, complaint);

    if (!with_archive)
        QVERIFY(QFile::remove(m_archive_folder + QStringLiteral("/Twitts.mdb")));
    QProcess* program = start(arguments);
    QVERIFY(finished(program, 120000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), status);
    const QStringList log = messages(program->readAllStandardOutput());
    const QString errors = QString::fromUtf8(program->readAllStandardError());
    if (last_log.isEmpty()) {
        QVERIFY2(log.isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
    } else {
        QVERIFY2(!log.isEmpty(), qPrintable(errors));
        // A run that cannot open the archive says why after its ending line.
        QCOMPARE(log.last(), with_archive ? last_log : log.last());
        QVERIFY(log.contains(last_log));
    }
    if (complaint.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    } else {
        QCOMPARE(errors.count(QLatin1Char('\n')), 1);
        QVERIFY2(errors.startsWith(QLatin1String("twitts-archive: ")) && errors.contains(complaint),
                 qPrintable(errors));
    }
    if (arguments.contains(QLatin1String("nobody"))) {
        // The failed run keeps its failure line and reason, and the accounts after it are still archived.
        QVERIFY(log.contains(QStringLiteral("Error  : Internet / Username / Limit Request!")));
        QVERIFY(log.filter(QRegularExpression(QStringLiteral("^Reason: "))).size() == 1);
        QCOMPARE(count_rows(), 45 + 7);
    }
}

void TestTwittsArchive::accounts_file_with_comments_and_blank_lines()
{
    const QString path = accounts_file(
        "# the accounts kept current\n\n  beta  \n\t\n   # alpha is not archived\nalpha # not a comment\n");
    QVERIFY(!path.isEmpty());

    QProcess* program = start({QStringLiteral("--accounts-file"), path});
    QVERIFY(finished(program, 60000));
    // "alpha # not a comment" is a name like any other, and the service knows no such account.
    QCOMPARE(program->exitCode(), 1);
    const QStringList log = messages(program->readAllStandardOutput());
    QCOMPARE(log.count(QStringLiteral("OK Lets go start ...")), 2);
    QCOMPARE(count_rows(QStringLiteral("SELECT count(*) FROM twitt WHERE dorv_person = 'beta'")), 7);
    QCOMPARE(count_rows(), 7);
}

// On a terminal (script(1) gives the program one), standard error carries a progress line that each
// log line passes under.
void TestTwittsArchive::progress_line_on_a_terminal()
{
    auto* program = new QProcess(this);
    program->setProcessEnvironment(m_environment);
    program->start(QStringLiteral("script"),
                   {QStringLiteral("-qec"),
                    QStringLiteral("'%1' --archive-folder '%2' beta").arg(TWITTS_ARCHIVE_EXE, m_archive_folder),
                    QStringLiteral("/dev/null")});
    QVERIFY(finished(program, 60000));
    QCOMPARE(program->exitCode(), 0);
    const QString out = QString::fromUtf8(program->readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("\rbeta: page 1, 7 items stored, ")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("\rbeta: page 2, 7 items stored, ")), qPrintable(out));
    // The service counts the account: the line says how much of it was read, as the window does.
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\rbeta: page 1, 7 items stored, \\d+ s elapsed, 100% of 7 "
                                                            "posts"))),
             qPrintable(out));
    QVERIFY(out.contains(QStringLiteral(" : Compelete.")));
    QCOMPARE(count_rows(), 7);
}

void TestTwittsArchive::signal_cancels_the_run_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    // A closed terminal or SSH session.
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A signal while a page is being fetched ends the run as the window's Cancel does: the rows stored
// stay, the run ends "Cancel By User." soon, and the next account is not started.
void TestTwittsArchive::signal_cancels_the_run()
{
    QFETCH(int, signal_number);
    TimelineService::FaultPlan stall;
    stall.kind = TimelineService::Fault::Stall;
    stall.page = 2;
    m_service->set_fault(stall);

    QProcess* program = start({QStringLiteral("alpha"), QStringLiteral("beta")});
    int requests = 0;
    connect(m_service.get(), &TimelineService::page_requested, this,
            [&requests](const QString&, int page) { requests = std::max(requests, page); });
    QTRY_VERIFY_WITH_TIMEOUT(requests == 2, 30000);
    QElapsedTimer since;
    since.start();
    ::kill(static_cast<pid_t>(program->processId()), signal_number);
    QVERIFY(finished(program, 30000));
    QVERIFY2(since.elapsed() < 5000, qPrintable(QString::number(since.elapsed())));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 128 + signal_number);
    const QStringList log = messages(program->readAllStandardOutput());
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.last(), QStringLiteral("Cancel By User."));
    QCOMPARE(log.count(QStringLiteral("OK Lets go start ...")), 1);
    QCOMPARE(count_rows(), 20); // page 1, whole
    QCOMPARE(page_folders(m_dir->filePath(QStringLiteral("cache"))), QStringList{});
}

// Two programs over the same account into one archive at the same time: each post once.
void TestTwittsArchive::two_processes_store_each_post_once()
{
    m_service->add_account(QStringLiteral("gamma"), posts(400, 9001));
    m_service->set_page_size(5); // many small pages: the two runs meet often
    QProcess* first = start({QStringLiteral("gamma")});
    QProcess* second = start({QStringLiteral("gamma")});
    QVERIFY(finished(first, 120000));
    QVERIFY(finished(second, 120000));
    QCOMPARE(first->exitCode(), 0);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(count_rows(), 400);
    QCOMPARE(count_rows(QStringLiteral("SELECT count(DISTINCT dorv_guid) FROM twitt")), 400);
    // Between them they added each post once, and met the other's rows as duplicates.
    const QStringList both = messages(first->readAllStandardOutput()) + messages(second->readAllStandardOutput());
    QCOMPARE(both.count(QStringLiteral("Add Twitt.")), 400);
    QCOMPARE(both.count(QStringLiteral("Data Duplicated.")), 400);
}

// With nothing at the timeline address, the program starts the service the launcher would, with the
// user's accounts folder, and stops it when it ends.
void TestTwittsArchive::starts_and_stops_its_own_service()
{
    const QString accounts = m_dir->filePath(QStringLiteral("data/dorv-twitter/accounts"));
    QVERIFY(QDir().mkpath(accounts));
    QFile own(accounts + QStringLiteral("/own_user.jsonl"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write("{\"id\": \"own-1\", \"time\": \"2026-12-15T10:00:00Z\", \"text\": \"my own first post\"}\n");
    own.close();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(free_port());
    m_environment.insert(QStringLiteral("DORV_TIMELINE_BASE"), base);

    QProcess* program = start({QStringLiteral("own_user")});
    QVERIFY(finished(program, 60000));
    const QByteArray out = program->readAllStandardOutput() + program->readAllStandardError();
    QVERIFY2(program->exitCode() == 0, out.constData());
    QVERIFY2(messages(out).contains(QStringLiteral("Add Twitt.")), out.constData());
    QCOMPARE(count_rows(QStringLiteral("SELECT count(*) FROM twitt WHERE dorv_guid = 'own_user/statuses/own-1'")), 1);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(QUrl(base).port()));
    QVERIFY2(!probe.waitForConnected(2000), "the service the program started still answers");
}

// In a terminal or a journal, each run's lines follow a line that names its account, the failed one's
// too; the window's lines between them are as they were.
void TestTwittsArchive::a_line_names_each_account()
{
    QProcess* program = start({QStringLiteral("alpha"), QStringLiteral("nobody"), QStringLiteral("beta\x1b]2;x\x07")});
    QVERIFY(finished(program, 60000));
    QCOMPARE(program->exitCode(), 1);
    const QStringList lines = QString::fromUtf8(program->readAllStandardOutput()).split(QLatin1Char('\n'));
    QStringList named; // each account line, and the first line after it without its stamp
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (account_line.match(lines.at(i)).hasMatch())
            named << lines.at(i) << lines.at(i + 1).section(QStringLiteral(" : "), 1);
    QCOMPARE(named, (QStringList{"== alpha ==", "OK Lets go start ...", "== nobody ==", "OK Lets go start ...",
                                 "== beta?]2;x? ==", "OK Lets go start ..."}));
    const qsizetype nobody = lines.indexOf(QStringLiteral("== nobody =="));
    const qsizetype beta = lines.indexOf(QStringLiteral("== beta?]2;x? =="));
    QVERIFY(nobody < beta);
    QVERIFY(lines.mid(nobody, beta - nobody).join('\n').contains(QStringLiteral(" : Reason: HTTP 404 ")));
}

// A timer's accounts file that names no one yet is a day with nothing to do, not a usage error.
void TestTwittsArchive::accounts_file_of_only_comments_is_nothing_to_do()
{
    const QString path = accounts_file("# the accounts kept current, one a line\n\n   # none yet\n");
    QVERIFY(!path.isEmpty());
    QProcess* program = start({QStringLiteral("--accounts-file"), path});
    QVERIFY(finished(program, 60000));
    QCOMPARE(program->exitCode(), 0);
    QCOMPARE(QString::fromUtf8(program->readAllStandardOutput()),
             QStringLiteral("Nothing to archive: the accounts file %1 names no account.\n").arg(path));
    QCOMPARE(program->readAllStandardError(), QByteArray());
    QCOMPARE(count_rows(), 0);
}

// A run killed with SIGKILL leaves its page folder; the next start removes it, and its own when it
// ends: what kills leave behind does not add up.
void TestTwittsArchive::killed_run_leaves_nothing_that_grows()
{
    const QString cache = m_dir->filePath(QStringLiteral("cache"));
    TimelineService::FaultPlan stall;
    stall.kind = TimelineService::Fault::Stall;
    stall.page = 2;
    m_service->set_fault(stall);
    int requests = 0;
    connect(m_service.get(), &TimelineService::page_requested, this,
            [&requests](const QString&, int page) { requests = std::max(requests, page); });
    QString last_killed;
    for (int kill = 0; kill < 2; ++kill) {
        requests = 0;
        QProcess* killed = start({QStringLiteral("alpha")});
        QTRY_VERIFY_WITH_TIMEOUT(requests == 2, 30000);
        last_killed = QString::number(killed->processId());
        // The second start has removed what the first killed one left.
        QCOMPARE(page_folders(cache), QStringList{last_killed});
        ::kill(static_cast<pid_t>(killed->processId()), SIGKILL);
        QVERIFY(finished(killed, 30000));
    }
    QCOMPARE(page_folders(cache), QStringList{last_killed});

    m_service->set_fault(TimelineService::FaultPlan{});
    QProcess* next = start({QStringLiteral("beta")});
    QVERIFY(finished(next, 60000));
    QCOMPARE(next->exitCode(), 0);
    QCOMPARE(page_folders(cache), QStringList{});
}

// What an ended process left in the page files' folder is removed, but a link there, to a folder or
// inside such a folder, is removed as a link: what it points to is someone else's.
void TestTwittsArchive::links_left_among_page_folders_are_removed_as_links()
{
    const QString parent = m_dir->filePath(QStringLiteral("cache/dorv-twitter/twitts-archive"));
    const QString victim = m_dir->filePath(QStringLiteral("victim"));
    QVERIFY(QDir().mkpath(victim + QStringLiteral("/inner")));
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/99999998")));
    for (const QString& name : {QStringLiteral("keep.txt"), QStringLiteral("inner/keep.txt")}) {
        QFile file(victim + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not the tool's\n");
    }
    // Numbers no process has (above the kernel's largest process number).
    QVERIFY(QFile::link(victim, parent + QStringLiteral("/99999999")));
    QVERIFY(QFile::link(victim, parent + QStringLiteral("/99999998/temp.qelheadlines.xml")));
    QVERIFY(QFile::link(victim + QStringLiteral("/inner"), parent + QStringLiteral("/99999998/inner")));

    QProcess* run = start({QStringLiteral("beta")});
    QVERIFY(finished(run, 60000));
    QCOMPARE(run->exitCode(), 0);
    QCOMPARE(page_folders(m_dir->filePath(QStringLiteral("cache"))), QStringList{});
    QVERIFY(QFileInfo(victim + QStringLiteral("/keep.txt")).isFile());
    QVERIFY(QFileInfo(victim + QStringLiteral("/inner/keep.txt")).isFile());
}

// A page server of the user's own on loopback, at the address they set, is used as it is, though
// it is not the stand-in service (it does not answer "/" as the service does).
void TestTwittsArchive::address_the_user_set_is_used_as_it_is()
{
    const QByteArray page = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>bridge</title>"
                            "<item><guid>bridge-1</guid><pubDate>Tue, 15 Dec 2026 14:03:05 +0000</pubDate>"
                            "<description>from my own bridge</description></item></channel></rss>";
    RawServer bridge([page](QTcpSocket* socket, const QByteArray& target) {
        if (target.contains("page=1"))
            socket->write(answer("200 OK", page, QByteArray(), "application/rss+xml"));
        else if (target.contains("page="))
            socket->write(
                answer("200 OK", "<?xml version=\"1.0\"?><rss><channel/></rss>", QByteArray(), "application/rss+xml"));
        else
            socket->write(answer("404 Not Found", "no such page"));
    });
    m_environment.insert(QStringLiteral("DORV_TIMELINE_BASE"), bridge.base());
    QProcess* program = start({QStringLiteral("me")});
    QVERIFY(finished(program, 60000));
    const QByteArray errors = program->readAllStandardError();
    QVERIFY2(program->exitCode() == 0, errors.constData());
    QCOMPARE(errors, QByteArray());
    QCOMPARE(messages(program->readAllStandardOutput()).last(), QStringLiteral("Compelete."));
    QCOMPARE(count_rows(QStringLiteral("SELECT count(*) FROM twitt WHERE dorv_guid = 'bridge-1'")), 1);
}

QTEST_GUILESS_MAIN(TestTwittsArchive)
#include "test_twitts_archive.moc"
