#include "archive/archive_schema.h"
#include "support/fault_plan.h"
#include "support/raw_connection.h"
#include "support/temp_current_folder.h"
#include "support/test_posts.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/run_settings.h"
#include "ui/Unit1.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>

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
    void cancel_during_a_stalled_download();
    void long_text_is_shown_cut_and_stored_whole();
    void progress_bar_moves_and_time_left_is_shown();

private:
    int rows();
    QString log() const { return m_form->Memo2->toPlainText(); }
    void start_run(const QString& user);

    std::unique_ptr<TimelineService> m_service;
    std::unique_ptr<TempCurrentFolder> m_dir;
    std::unique_ptr<TForm1> m_form;
};

void TestWorker::init()
{
    m_service = std::make_unique<TimelineService>();
    QVERIFY(m_service->listen() != 0);
    m_service->add_account(QStringLiteral("abc"),
                           test_posts(100, {QString::fromUtf8("تغريدة رقم "), 1,
                                            QDateTime(QDate(2011, 1, 1), QTime(0, 0), Qt::UTC), 24 * 3600}));

    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    create_archive(m_dir->file_path("Twitts.mdb"));
    RunSettings settings = RunSettings::at_start();
    settings.timeline_base = m_service->base_url();
    m_form = std::make_unique<TForm1>(settings);
    m_form->set_stall_timeout(std::chrono::seconds(5));
    m_form->show();
}

void TestWorker::cleanup()
{
    m_form.reset();
    m_service.reset();
    m_dir.reset();
}

int TestWorker::rows()
{
    const auto count = archive_rows(m_dir->file_path("Twitts.mdb"), QStringLiteral("SELECT count(*) FROM twitt"));
    return count.isEmpty() ? -1 : count.first().first().toInt();
}

void TestWorker::start_run(const QString& user)
{
    m_form->Edit1->setText(user);
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
}

void TestWorker::two_quick_presses_start_one_run()
{
    m_service->set_fault(fault(TimelineService::Fault::Slow).times(1).on_page(1).delay_ms(300));
    start_run(QStringLiteral("abc"));
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Compelete."), 20000);
    QCOMPARE(log().count("OK Lets go start ..."), 1);
    QCOMPARE(rows(), 100);
    QTRY_VERIFY(!m_form->BMDThread1->running());
}

void TestWorker::controls_during_a_run_then_cancel_then_a_new_run()
{
    m_service->set_fault(fault(TimelineService::Fault::Slow).on_page(2).times(1).delay_ms(1500));
    start_run(QStringLiteral("abc"));

    QTRY_VERIFY(!m_form->Button1->isEnabled());
    QVERIFY(!m_form->Button2->isEnabled());
    QVERIFY(!m_form->Edit1->isEnabled());
    QVERIFY(m_form->Button3->isEnabled());
    QVERIFY(m_form->CheckBox1->isEnabled());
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
    QCOMPARE(log().count("Data Duplicated."), 40);
}

void TestWorker::run_ended_by_an_error_leaves_no_worker()
{
    m_service->set_fault(fault(TimelineService::Fault::NotXml).times(1));
    start_run(QStringLiteral("abc"));
    QTRY_VERIFY(!m_form->BMDThread1->running());
    QTRY_VERIFY(m_form->Button1->isEnabled());
    QCOMPARE(rows(), 0);

    start_run(QStringLiteral("abc"));
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Compelete."), 20000);
    QCOMPARE(log().count("OK Lets go start ..."), 2);
    QCOMPARE(rows(), 100);
}

void TestWorker::close_during_a_stalled_download()
{
    m_service->set_fault(fault(TimelineService::Fault::Stall).on_page(2));
    start_run(QStringLiteral("abc"));
    QTRY_COMPARE(m_service->request_count(), 2);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_form->close());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!m_form->BMDThread1->running());
    QVERIFY(!m_form->ADOConnection1.archive_is_open());
    QCOMPARE(rows(), 20); // nothing already added is lost
}

// "Cancel" while a page hangs: the attempt is let run a grace period, then aborted, and the run ends
// as a cancel with every row of the earlier page kept.
void TestWorker::cancel_during_a_stalled_download()
{
    m_form->set_stall_timeout(std::chrono::minutes(2));
    m_service->set_fault(fault(TimelineService::Fault::Stall).on_page(2));
    start_run(QStringLiteral("abc"));
    QTRY_COMPARE(m_service->request_count(), 2);
    QTest::mouseClick(m_form->Button3, Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Cancel By User."), 30000);
    QVERIFY(!log().contains("Error  : Internet / Username / Limit Request!"));
    QVERIFY(!log().contains("Error Retry Download"));
    QCOMPARE(m_service->request_count(), 2);
    QCOMPARE(rows(), 20);
    QTRY_VERIFY(!m_form->BMDThread1->running());
    QVERIFY(m_form->Button1->isEnabled());
}

// The texts view is never handed more than it can lay out; the archive keeps the whole text.
void TestWorker::long_text_is_shown_cut_and_stored_whole()
{
    QString text;
    while (text.size() < 50000)
        text += QString::fromUtf8("نص طويل جدا long text ");
    m_service->add_account(QStringLiteral("long"), {{"1", QDateTime::currentDateTimeUtc(), text}});
    start_run(QStringLiteral("long"));
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Compelete."), 20000);

    const QString shown = m_form->Memo1->toPlainText();
    QVERIFY2(shown.size() <= memo_text_limit + 1, qPrintable(QString::number(shown.size())));
    QVERIFY(shown.endsWith(QChar(0x2026)));
    const auto stored = archive_rows(m_dir->file_path("Twitts.mdb"), QStringLiteral("SELECT dorv_twitt FROM twitt"));
    QCOMPARE(stored.size(), 1);
    const QString whole = stored.first().first();
    QVERIFY(whole.endsWith(text));
    QVERIFY(whole.startsWith(shown.chopped(1)));
}

// The bar and the line follow the run page by page through the window's queue: the bar only goes
// forward, the line says the time left once the run has a pace, and the end of the timeline is 100%;
// once the run is over, the line says how it ended and how long it took.
// DORV_SCREENSHOT_DIR set, the tab is kept as a picture half way.
void TestWorker::progress_bar_moves_and_time_left_is_shown()
{
    QVERIFY(!m_form->ProgressBar1->isVisible());
    QList<int> values;
    connect(m_form->ProgressBar1, &QProgressBar::valueChanged, this, [&values](int v) { values << v; });
    m_service->set_fault(fault(TimelineService::Fault::Slow).delay_ms(400));
    start_run(QStringLiteral("abc"));

    QTRY_VERIFY_WITH_TIMEOUT(m_form->Label6->text().contains(QStringLiteral("s left")), 20000);
    QVERIFY2(m_form->Label6->text().contains(QStringLiteral("% of 100 posts")), qPrintable(m_form->Label6->text()));
    QVERIFY(m_form->ProgressBar1->isVisible());
    QVERIFY(m_form->ProgressBar1->value() > 0 && m_form->ProgressBar1->value() < 1000);
    if (const QString dir = qEnvironmentVariable("DORV_SCREENSHOT_DIR"); !dir.isEmpty())
        QVERIFY(m_form->grab().save(QDir(dir).filePath(QStringLiteral("download-progress.png"))));

    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Compelete."), 20000);
    QCOMPARE(m_form->ProgressBar1->value(), 1000);
    QVERIFY2(values.size() >= 4, qPrintable(QString::number(values.size())));
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    // At the end the line says how the run ended and how long it took, no time left.
    const QString end = m_form->Label6->text();
    QVERIFY2(end.startsWith(QStringLiteral("Complete in ")) &&
                 end.contains(QStringLiteral(": page 6, 100 items stored, 100% of 100 posts")) &&
                 !end.contains(QStringLiteral("left")),
             qPrintable(end));
    // The design's controls are where they were.
    QCOMPARE(m_form->Label4->geometry(), QRect(377, 27, 88, 13));
    QCOMPARE(m_form->Button3->geometry(), QRect(279, 24, 92, 21));
}

QTEST_MAIN(TestWorker)
#include "test_worker.moc"
