#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The tool started as real processes: one instance per user at a time, the lock named by the
// user's id. Run by private_shm.sh, which gives the test a /dev/shm of its own where it can.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void second_start_ends_at_once_data();
    void second_start_ends_at_once();
    void start_after_kill_takes_the_lock();
    void untrusted_lock_file_still_starts_data();
    void untrusted_lock_file_still_starts();

private:
    enum class Runtime
    {
        Own,   // XDG_RUNTIME_DIR set to a folder of this test
        Other, // set to another folder
        None,  // not set
    };
    QProcess& start(Runtime runtime = Runtime::Own);
    bool lock_is_held() const;

    const QString m_lock = QStringLiteral("/dev/shm/reravazivuz-%1").arg(::getuid());
    QTemporaryDir m_runtime;
    QTemporaryDir m_other_runtime;
    QTemporaryDir m_work;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

void TestSingleInstance::initTestCase()
{
    QVERIFY(m_runtime.isValid() && m_other_runtime.isValid() && m_work.isValid());
    if (!qEnvironmentVariableIsSet("DORV_PRIVATE_SHM") && lock_is_held())
        QSKIP("an instance of the tool runs for this user; its lock is not this test's to take");
}

void TestSingleInstance::init()
{
    if (qEnvironmentVariableIsSet("DORV_PRIVATE_SHM"))
        QFile::remove(m_lock);
}

void TestSingleInstance::cleanup()
{
    for (auto& p : m_started) {
        p->kill();
        p->waitForFinished(5000);
    }
    m_started.clear();
}

QProcess& TestSingleInstance::start(Runtime runtime)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    if (runtime != Runtime::None)
        env.insert("XDG_RUNTIME_DIR", (runtime == Runtime::Own ? m_runtime : m_other_runtime).path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(m_work.path());
    process->start(QStringLiteral(DORV_TWITTER_EXE), {QStringLiteral("--ignored-argument")});
    m_started.push_back(std::move(process));
    return *m_started.back();
}

// Whether some process holds the lock: our own try fails while it does.
bool TestSingleInstance::lock_is_held() const
{
    const int fd = ::open(QFile::encodeName(m_lock).constData(), O_RDWR | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

void TestSingleInstance::second_start_ends_at_once_data()
{
    QTest::addColumn<int>("second");
    // The environment does not choose the lock: a session with another runtime folder, or none,
    // is still the same user.
    QTest::newRow("same environment") << int(Runtime::Own);
    QTest::newRow("another runtime folder") << int(Runtime::Other);
    QTest::newRow("no runtime folder") << int(Runtime::None);
}

void TestSingleInstance::second_start_ends_at_once()
{
    QFETCH(int, second);
    QProcess& first = start();
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(lock_is_held(), 10000);

    QElapsedTimer clock;
    clock.start();
    QProcess& again = start(Runtime(second));
    QVERIFY(again.waitForFinished(5000));
    QVERIFY2(clock.elapsed() < 5000, "a second start must end at once");
    QCOMPARE(again.exitStatus(), QProcess::NormalExit);
    QCOMPARE(again.exitCode(), 0);
    QVERIFY(again.readAllStandardOutput().isEmpty());

    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(lock_is_held());
}

void TestSingleInstance::start_after_kill_takes_the_lock()
{
    QProcess& killed = start();
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(lock_is_held(), 10000);
    killed.kill(); // SIGKILL: no chance to release anything
    QVERIFY(killed.waitForFinished(5000));
    QVERIFY(!lock_is_held());

    QProcess& next = start(Runtime::None);
    QVERIFY(next.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(lock_is_held(), 10000);
    QVERIFY(!next.waitForFinished(1000));
    QCOMPARE(next.state(), QProcess::Running);
}

void TestSingleInstance::untrusted_lock_file_still_starts_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("a symbolic link") << "link";
    QTest::newRow("a file of another user") << "foreign";
    QTest::newRow("a folder") << "folder";
}

// Another user may put anything at the lock's path, /dev/shm being everyone's: the tool then
// starts without the lock, and neither follows nor changes what was put there.
void TestSingleInstance::untrusted_lock_file_still_starts()
{
    QFETCH(QString, planted);
    if (!qEnvironmentVariableIsSet("DORV_PRIVATE_SHM"))
        QSKIP("needs a /dev/shm of its own (run by private_shm.sh as root) not to touch the user's real lock");

    const QString target = m_work.filePath(QStringLiteral("target"));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("untouched");
    }
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(target, m_lock));
    } else if (planted == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(m_lock));
    } else {
        QFile f(m_lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        if (::chown(QFile::encodeName(m_lock).constData(), ::getuid() + 1, ::getgid()) != 0)
            QSKIP("cannot give the file to another user here");
    }

    QProcess& process = start();
    QVERIFY(process.waitForStarted());
    QVERIFY(!process.waitForFinished(1500));
    QCOMPARE(process.state(), QProcess::Running);
    // It holds no lock, so a second start starts too.
    QProcess& second = start(Runtime::None);
    QVERIFY(second.waitForStarted());
    QVERIFY(!second.waitForFinished(1500));

    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("untouched"));
    const QFileInfo lock(m_lock);
    QCOMPARE(lock.isSymLink(), planted == QLatin1String("link"));
    QCOMPARE(lock.isDir(), planted == QLatin1String("folder"));
    QFile::remove(m_lock);
    QDir().rmdir(m_lock);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
