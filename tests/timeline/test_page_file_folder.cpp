#include "archive/archive_schema.h"
#include "support/raw_connection.h"
#include "support/test_posts.h"
#include "timeline-service/server/timeline_service.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

// The temporary page file lies next to the program when the program's folder is writable, and in
// the user's cache folder when it is not, as for an installed program run by a normal user.
// Copies of small programs run from folders of their own; as root they run as "nobody", for whom
// a read-only folder is read-only indeed.
class TestPageFileFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void page_file_folder_data();
    void page_file_folder();
    void run_from_read_only_program_folder();

private:
    QString copy_program(const QString& program, bool writable_folder);
    void run(QProcess& process, const QString& program, const QStringList& args);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_cache;
    QString m_home;
    QProcessEnvironment m_env;
};

namespace {

void make_folder(const QString& path, QFile::Permissions permissions)
{
    QVERIFY(QDir().mkpath(path));
    QVERIFY(QFile::setPermissions(path, permissions));
}

constexpr QFile::Permissions open_to_all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                           QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup |
                                           QFile::ExeGroup;
constexpr QFile::Permissions read_only =
    QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup;

} // namespace

void TestPageFileFolder::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QFile::setPermissions(m_dir->path(), read_only | QFile::WriteOwner));
    m_cache = m_dir->filePath(QStringLiteral("cache"));
    m_home = m_dir->filePath(QStringLiteral("home"));
    make_folder(m_cache, open_to_all);
    make_folder(m_home, open_to_all);
    m_env = QProcessEnvironment();
    m_env.insert(QStringLiteral("HOME"), m_home);
    m_env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    // Copies of a sanitized build are not the subject here, nor may "nobody" read a suppression file.
    m_env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
}

void TestPageFileFolder::cleanup()
{
    QFile::setPermissions(m_dir->filePath(QStringLiteral("program")), open_to_all); // so that it can be removed
    m_dir.reset();
}

QString TestPageFileFolder::copy_program(const QString& program, bool writable_folder)
{
    const QString folder = m_dir->filePath(QStringLiteral("program"));
    if (!QDir().mkpath(folder))
        return QString();
    const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
    if (!QFile::copy(program, copy) || !QFile::setPermissions(folder, writable_folder ? open_to_all : read_only))
        return QString();
    return copy;
}

void TestPageFileFolder::run(QProcess& process, const QString& program, const QStringList& args)
{
    process.setProcessEnvironment(m_env);
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        const QString id = QString::number(nobody ? nobody->pw_uid : 65534);
        const QString group = QString::number(nobody ? nobody->pw_gid : 65534);
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + group,
                                  QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
                          args);
    } else {
        process.start(program, args);
    }
    // Events are served meanwhile: the timeline service may run in this process.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(process.readAllStandardError())));
}

void TestPageFileFolder::page_file_folder_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("xdg_cache_home"); // "<cache>": the test's cache folder; empty: unset
    QTest::addColumn<QString>("expected");       // "<program>", "<cache>" and "<home>" stand for the folders

    QTest::newRow("writable program folder")
        << true << QString("<cache>") << QString("<program>/temp.qelheadlines.xml");
    QTest::newRow("read-only program folder")
        << false << QString("<cache>") << QString("<cache>/dorv-twitter/temp.qelheadlines.xml");
    QTest::newRow("read-only, no XDG_CACHE_HOME")
        << false << QString() << QString("<home>/.cache/dorv-twitter/temp.qelheadlines.xml");
    QTest::newRow("read-only, relative XDG_CACHE_HOME ignored")
        << false << QString("relative/cache") << QString("<home>/.cache/dorv-twitter/temp.qelheadlines.xml");
}

void TestPageFileFolder::page_file_folder()
{
    QFETCH(bool, writable);
    QFETCH(QString, xdg_cache_home);
    QFETCH(QString, expected);

    const QString program = copy_program(QStringLiteral(TWITTS_PAGE_PATH_EXE), writable);
    QVERIFY(!program.isEmpty());
    const QString program_folder = QFileInfo(program).absolutePath();
    if (!xdg_cache_home.isEmpty())
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), xdg_cache_home.replace(QStringLiteral("<cache>"), m_cache));
    expected.replace(QStringLiteral("<program>"), program_folder)
        .replace(QStringLiteral("<cache>"), m_cache)
        .replace(QStringLiteral("<home>"), m_home);

    QProcess process;
    process.setWorkingDirectory(m_home);
    run(process, program, {});
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(), expected);
    // The fallback folder is made, so that the page file can be written there.
    QVERIFY(QFileInfo(QFileInfo(expected).absolutePath()).isDir());
    QCOMPARE(QDir(program_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(program).fileName()});
}

// The whole point: from a folder the user cannot write to, a run stores every page.
void TestPageFileFolder::run_from_read_only_program_folder()
{
    TimelineService service;
    service.add_account(QStringLiteral("reader"), test_posts(45)); // three pages
    QVERIFY(service.listen());

    const QString work = m_dir->filePath(QStringLiteral("work"));
    make_folder(work, open_to_all);
    const QString archive = QDir(work).filePath(QStringLiteral("Twitts.mdb"));
    create_archive(archive);
    QVERIFY(QFile::setPermissions(archive, open_to_all & ~(QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)));

    const QString program = copy_program(QStringLiteral(TWITTS_HEADLESS_RUN_EXE), false);
    QVERIFY(!program.isEmpty());
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_cache);

    QProcess process;
    process.setWorkingDirectory(work);
    run(process, program, {service.base_url(), QStringLiteral("reader")});
    if (QTest::currentTestFailed())
        return;
    const QString log = QString::fromLocal8Bit(process.readAllStandardOutput());
    QVERIFY2(!log.contains(QStringLiteral("Error  : Internet / Username / Limit Request!")), qPrintable(log));
    QCOMPARE(archive_rows(archive, QStringLiteral("SELECT count(*) FROM twitt")),
             QList<QStringList>{QStringList{QStringLiteral("45")}});
    QCOMPARE(QDir(QFileInfo(program).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(program).fileName()});
    // Each page file is removed after its page, from the cache as it would have been beside the program.
    QCOMPARE(QDir(m_cache + QStringLiteral("/dorv-twitter")).entryList(QDir::Files), QStringList{});
}

QTEST_GUILESS_MAIN(TestPageFileFolder)
#include "test_page_file_folder.moc"
