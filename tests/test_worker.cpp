/*
 * Drives the real form with mouse clicks while its worker thread downloads pages from a local
 * timeline service and stores them in an archive in a temporary folder. The tests see the run
 * through the form: the log text, the enabled state of the controls and BMDThread1, polled with
 * the QTRY macros, which keep the event loop turning. Faults set on the service before a run make
 * a page slow, broken or stalled, so that a click or a close lands at a known point. The account
 * has 100 posts, served 20 to a page, which gives the row counts.
 */
#include "Unit1.h"
#include "archive_rows.h"
#include "archive_schema.h"
#include "timeline_base.h"
#include "timeline_service.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// "Get Twitts", "Cancel" and closing the window, with the run on its worker thread.
class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void two_quick_presses_start_one_run();
    void controls_during_a_run_then_cancel_then_a_new_run();
    void run_ended_by_an_error_leaves_no_worker();
    void close_during_a_stalled_download();

private:
    int rows();
    QString log() const { return m_form->Memo2->toPlainText(); }
    void start_run(const QString& user);

    std::unique_ptr<TimelineService> m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
    QString m_old_dir;
};

void TestWorker::init()
{
    m_service = std::make_unique<TimelineService>();
    QVERIFY(m_service->listen() != 0);
    set_timeline_base(m_service->base_url());
    QList<TimelinePost> posts;
    for (int i = 1; i <= 100; ++i)
        posts << TimelinePost{QString::number(i), QDateTime(QDate(2011, 1, 1), QTime(0, 0), Qt::UTC).addDays(i),
                              QString::fromUtf8("تغريدة رقم %1").arg(i)};
    m_service->add_account(QStringLiteral("abc"), posts);

    m_dir = std::make_unique<QTemporaryDir>();
    create_archive(m_dir->filePath("Twitts.mdb"));
    m_old_dir = QDir::currentPath();
    // The form gets no archive path, so the current folder must hold Twitts.mdb before the form is
    // made.
    QDir::setCurrent(m_dir->path());
    m_form = std::make_unique<TForm1>();
    m_form->set_stall_timeout(std::chrono::seconds(5));
    m_form->show();
}

void TestWorker::cleanup()
{
    // The form goes first, while the service and the folder it works with still exist; the current
    // folder is restored before the temporary one is deleted.
    m_form.reset();
    QDir::setCurrent(m_old_dir);
    m_service.reset();
    m_dir.reset();
}

int TestWorker::rows()
{
    const auto count = archive_rows(m_dir->filePath("Twitts.mdb"), QStringLiteral("SELECT count(*) FROM twitt"));
    // -1 for a query that returned nothing cannot be taken for an empty table, which gives 0.
    return count.isEmpty() ? -1 : count.first().first().toInt();
}

void TestWorker::start_run(const QString& user)
{
    m_form->Edit1->setText(user);
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
}

void TestWorker::two_quick_presses_start_one_run()
{
    m_service->set_fault({TimelineService::Fault::Slow, 1, 500, 1, 300});
    start_run(QStringLiteral("abc"));
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Compelete."), 20000);
    QCOMPARE(log().count("OK Lets go start ..."), 1);
    QCOMPARE(rows(), 100);
    QTRY_VERIFY(!m_form->BMDThread1->running());
}

void TestWorker::controls_during_a_run_then_cancel_then_a_new_run()
{
    TimelineService::FaultPlan slow;
    slow.kind = TimelineService::Fault::Slow;
    slow.page = 2;
    slow.count = 1;
    slow.delay_ms = 1500;
    m_service->set_fault(slow);
    start_run(QStringLiteral("abc"));

    QTRY_VERIFY(!m_form->Button1->isEnabled());
    QVERIFY(!m_form->Button2->isEnabled());
    QVERIFY(!m_form->Edit1->isEnabled());
    QVERIFY(m_form->Button3->isEnabled());
    QVERIFY(m_form->CheckBox1->isEnabled());
    // The second request shows that page 2 is on its way, held back 1500 ms, so the cancel arrives
    // in the middle of it.
    QTRY_COMPARE(m_service->request_count(), 2);
    QTest::mouseClick(m_form->Button3, Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Cancel By User."), 20000);
    QTRY_VERIFY(m_form->Button1->isEnabled());
    QVERIFY(m_form->Button2->isEnabled() && m_form->Edit1->isEnabled());
    QCOMPARE(rows(), 40); // the page in progress was finished
    QTRY_VERIFY(!m_form->BMDThread1->running());

    // The earlier cancel does not reach the next run.
    start_run(QStringLiteral("abc"));
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Compelete."), 20000);
    QCOMPARE(rows(), 100);
    // 40 rows came from the cancelled run, so the new one meets 40 duplicates and adds the other
    // 60.
    QCOMPARE(log().count("Data Duplicated."), 40);
}

void TestWorker::run_ended_by_an_error_leaves_no_worker()
{
    TimelineService::FaultPlan broken;
    broken.kind = TimelineService::Fault::NotXml;
    broken.count = 1;
    m_service->set_fault(broken);
    start_run(QStringLiteral("abc"));
    QTRY_VERIFY(!m_form->BMDThread1->running());
    QTRY_VERIFY(m_form->Button1->isEnabled());
    QCOMPARE(rows(), 0);

    start_run(QStringLiteral("abc"));
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Compelete."), 20000);
    // The log is kept from run to run, hence two start lines.
    QCOMPARE(log().count("OK Lets go start ..."), 2);
    QCOMPARE(rows(), 100);
}

void TestWorker::close_during_a_stalled_download()
{
    TimelineService::FaultPlan stall;
    stall.kind = TimelineService::Fault::Stall;
    stall.page = 2;
    m_service->set_fault(stall);
    start_run(QStringLiteral("abc"));
    QTRY_COMPARE(m_service->request_count(), 2);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_form->close());
    // The stall timeout set in init is 5 s, so closing in under 2 s means that the download was
    // aborted, not waited out.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!m_form->BMDThread1->running());
    QVERIFY(!m_form->ADOConnection1.archive_is_open());
    QCOMPARE(rows(), 20); // nothing already added is lost
}

QTEST_MAIN(TestWorker)
#include "test_worker.moc"
