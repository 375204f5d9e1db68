/*
 * Checks how the address of the timeline service is settled: parsed by http_base(), overridden for
 * one session by the DORV_TIMELINE_BASE environment variable, carried into RunSettings and printed
 * by the tool for its launcher. The tests that run in this process share its environment, so
 * cleanup() clears the variable between them. The last test starts the real executable as a child
 * with an environment of its own. Rows that fall back to the built-in address take it from
 * built_base(), so they follow the macro this test was compiled with.
 */
#include "common/timeline_address.h"
#include "timeline/run_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <unistd.h>

namespace {

// The address this build reads pages from unless told otherwise.
QString built_base()
{
    // The macro and the environment variable share a name; here the macro is expanded, while the
    // quoted name elsewhere in these tests is the variable.
    const QString built = QStringLiteral(DORV_TIMELINE_BASE);
    // An empty macro means the default. Anything else goes through http_base() first, so that a
    // trailing slash in the build setting does not make the comparisons fail.
    return built.isEmpty() ? default_timeline_base() : http_base(built).value_or(QString());
}

} // namespace

// The one reading of the timeline address, the settings a run starts with, and the tool's answers to
// the launcher, which must never judge an address otherwise than the tool does.
class TestRunSettings : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    // Qt Test runs a slot once for each row that the slot of the same name ending in _data adds.
    void reading_data();
    void reading();
    void session_address_data();
    void session_address();
    void settings_at_start();
    void tool_answers_the_launcher_data();
    void tool_answers_the_launcher();
};

// Qt Test calls this after each row too, and also after a failed one, so a variable set by one row
// cannot leak into the next.
void TestRunSettings::cleanup()
{
    qunsetenv("DORV_TIMELINE_BASE");
}

void TestRunSettings::reading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: no address

    QTest::newRow("the default") << default_timeline_base() << "http://127.0.0.1:47601";
    QTest::newRow("https, a trailing slash dropped") << "https://example.org/"
                                                     << "https://example.org";
    QTest::newRow("a path is kept") << "http://host.example:8080/timeline"
                                    << "http://host.example:8080/timeline";
    QTest::newRow("another scheme") << "ftp://example.org"
                                    << "";
    QTest::newRow("no host") << "http://"
                             << "";
    QTest::newRow("a query") << "http://example.org/?a=1"
                             << "";
    QTest::newRow("a fragment") << "http://example.org/#x"
                                << "";
    // Host and port without a scheme are refused, not completed with http.
    QTest::newRow("not an address") << "127.0.0.1:47601"
                                    << "";
}

void TestRunSettings::reading()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    // A refused address becomes an empty string, which is how the table writes "no address".
    QCOMPARE(http_base(text).value_or(QString()), address);
}

void TestRunSettings::session_address_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("ignored");

    QTest::newRow("unset") << QString() << built_base() << QString();
    QTest::newRow("another service") << QStringLiteral("http://127.0.0.1:8080/")
                                     << QStringLiteral("http://127.0.0.1:8080") << QString();
    QTest::newRow("not http: ignored") << QStringLiteral("file:///etc") << built_base()
                                       << QStringLiteral("file:///etc");
}

void TestRunSettings::session_address()
{
    QFETCH(QString, environment);
    QFETCH(QString, address);
    QFETCH(QString, ignored);
    // An empty column leaves the variable unset; setting it to empty text would be a different
    // case.
    if (!environment.isEmpty())
        qputenv("DORV_TIMELINE_BASE", environment.toUtf8());
    const SessionTimelineBase base = session_timeline_base();
    QCOMPARE(base.address, address);
    QCOMPARE(base.ignored, ignored);
}

void TestRunSettings::settings_at_start()
{
    // Must come before at_start(), whose result is expected to carry this address.
    qputenv("DORV_TIMELINE_BASE", "http://127.0.0.1:8080");
    const RunSettings settings = RunSettings::at_start();
    QCOMPARE(settings.timeline_base, QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(settings.archive_path, QStringLiteral("Twitts.mdb"));
    // Beside this test's own executable, which the build puts in a folder named after the test.
    QCOMPARE(QFileInfo(settings.page_path).fileName(), QStringLiteral("temp.qelheadlines.xml"));
    QCOMPARE(QFileInfo(settings.page_path).dir().dirName(), QStringLiteral("test_run_settings"));
}

void TestRunSettings::tool_answers_the_launcher_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("status");

    const QString print_base = QStringLiteral("--print-timeline-base");
    QTest::newRow("the built address") << print_base << QString() << built_base() << 0;
    QTest::newRow("the session's") << print_base << QStringLiteral("https://example.org/")
                                   << QStringLiteral("https://example.org") << 0;
    // The colon is missing after the scheme. The tool falls back to the built address and still
    // exits with 0, so the launcher gets a usable line.
    QTest::newRow("an address the tool ignores")
        << print_base << QStringLiteral("http//example.org") << built_base() << 0;
    QTest::newRow("the lock") << "--print-lock-path"
                              << "" << QStringLiteral("/dev/shm/reravazivuz-%1").arg(::getuid()) << 0;
    QTest::newRow("anything else") << "--print-something"
                                   << ""
                                   << "" << 2;
}

void TestRunSettings::tool_answers_the_launcher()
{
    QFETCH(QString, option);
    QFETCH(QString, environment);
    QFETCH(QString, line);
    QFETCH(int, status);

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY")); // it answers without a window
    // A variable inherited from the developer's shell would otherwise change the "built address"
    // row.
    env.remove(QStringLiteral("DORV_TIMELINE_BASE"));
    if (!environment.isEmpty())
        env.insert(QStringLiteral("DORV_TIMELINE_BASE"), environment);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(DORV_TWITTER_EXE), {option});
    QVERIFY(tool.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), status);
    // Trimming drops the line end; what the tool writes to standard error is not compared.
    QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()).trimmed(), line);
}

QTEST_GUILESS_MAIN(TestRunSettings)
#include "test_run_settings.moc"
