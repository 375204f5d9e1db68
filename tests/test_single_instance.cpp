/*
 * Starts the real executable as a child process and judges its lock from outside, by trying the
 * same flock itself. Processes expected to keep running go into m_started, which cleanup kills
 * even when a check failed halfway. Both temporary folders live as long as the test object, so a
 * lock file left by one test can still exist in the next; the flock on it is what counts, not the
 * file.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The tool started as a real process, one instance per user at a time.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void second_start_ends_at_once();
    void start_after_kill_takes_the_lock();
    void unusable_lock_folder_still_starts();

private:
    std::unique_ptr<QProcess> start(const QString& runtime_dir);
    bool lock_is_held() const;

    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

void TestSingleInstance::init()
{
    QVERIFY(m_runtime.isValid() && m_work.isValid());
}

void TestSingleInstance::cleanup()
{
    for (auto& p : m_started) {
        p->kill();
        p->waitForFinished(5000);
    }
    m_started.clear();
}

std::unique_ptr<QProcess> TestSingleInstance::start(const QString& runtime_dir)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime_dir);
    // The offscreen platform lets a Qt GUI program start on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(m_work.path());
    process->start(QStringLiteral(DORV_TWITTER_EXE), {QStringLiteral("--ignored-argument")});
    return process;
}

// Whether some process holds the lock: our own try fails while it does.
bool TestSingleInstance::lock_is_held() const
{
    const QByteArray path = QFile::encodeName(m_runtime.filePath("reravazivuz"));
    // Without O_CREAT the probe does not make the file itself: no file yet means no lock.
    const int fd = ::open(path.constData(), O_RDWR);
    if (fd < 0)
        return false;
    // LOCK_NB makes flock fail at once instead of waiting. If it succeeds, the probe owns the lock
    // for a moment and gives it up by closing fd.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

void TestSingleInstance::second_start_ends_at_once()
{
    m_started.push_back(start(m_runtime.path()));
    QProcess& first = *m_started.back();
    QVERIFY(first.waitForStarted());
    // waitForStarted only tells that the process exists; the lock comes later, so it is polled
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(lock_is_held(), 10000);

    QElapsedTimer clock;
    clock.start();
    auto second = start(m_runtime.path());
    QVERIFY(second->waitForFinished(5000));
    QVERIFY2(clock.elapsed() < 5000, "a second start must end at once");
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(second->readAllStandardOutput().isEmpty());

    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(lock_is_held());
}

void TestSingleInstance::start_after_kill_takes_the_lock()
{
    m_started.push_back(start(m_runtime.path()));
    QVERIFY(m_started.back()->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(lock_is_held(), 10000);
    m_started.back()->kill(); // SIGKILL: no chance to release anything
    QVERIFY(m_started.back()->waitForFinished(5000));
    // The kernel drops the flock when the process holding it dies, so the file may stay but the
    // lock is free.
    QVERIFY(!lock_is_held());

    m_started.push_back(start(m_runtime.path()));
    QProcess& next = *m_started.back();
    QVERIFY(next.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(lock_is_held(), 10000);
    // False after a full second means it is still running, unlike a start that finds the lock
    // taken.
    QVERIFY(!next.waitForFinished(1000));
    QCOMPARE(next.state(), QProcess::Running);
}

void TestSingleInstance::unusable_lock_folder_still_starts()
{
    // A runtime folder that cannot hold the lock file: a path below a regular file.
    QFile blocker(m_runtime.filePath("not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    m_started.push_back(start(blocker.fileName() + "/runtime"));
    QProcess& process = *m_started.back();
    QVERIFY(process.waitForStarted());
    QVERIFY(!process.waitForFinished(1500));
    QCOMPARE(process.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
