/*
 * Checks how a log line is built from a time and a message, first in the plain function
 * activity_log_line and then through the window's log. The format cases pass in their time and
 * locale, while the window cases replace the clock with set_clock and read the result back from
 * Memo2. The window takes its date format from the system locale, so main() must set LC_ALL before
 * the application exists.
 */
#include "common/activity_log_line.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QThread>

#include <atomic>

class TestActivityLogLine : public QObject
{
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void lines_in_the_log();
    void worker_lines_keep_the_time_they_were_logged();
};

void TestActivityLogLine::format_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("line");

    const QDate day(2026, 12, 15);
    QTest::newRow("afternoon") << QDateTime(day, QTime(15, 4, 5)) << "Add Twitt."
                               << "12/15/26 3:04:05 PM : Add Twitt.";
    QTest::newRow("morning") << QDateTime(day, QTime(9, 0, 0)) << "x"
                             << "12/15/26 9:00:00 AM : x";
    // At exactly 0:00:00 the line has the date alone, with no "12:00:00 AM".
    QTest::newRow("midnight") << QDateTime(day, QTime(0, 0, 0)) << "Compelete."
                              << "12/15/26 : Compelete.";
    // Fractions of a second do not count: 700 ms past midnight still leaves the time out, while
    // the next row, one second past, shows it.
    QTest::newRow("midnight, fraction") << QDateTime(day, QTime(0, 0, 0, 700)) << "m"
                                        << "12/15/26 : m";
    QTest::newRow("one second past") << QDateTime(day, QTime(0, 0, 1)) << "m"
                                     << "12/15/26 12:00:01 AM : m";
    QTest::newRow("arabic") << QDateTime(day, QTime(23, 59, 59)) << QString::fromUtf8("مرحبا بالعالم")
                            << QString::fromUtf8("12/15/26 11:59:59 PM : مرحبا بالعالم");
    // An empty message keeps the separator and its trailing blank.
    QTest::newRow("empty") << QDateTime(day, QTime(12, 0, 0)) << QString() << "12/15/26 12:00:00 PM : ";
}

void TestActivityLogLine::format()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, msg);
    QFETCH(QString, line);
    QCOMPARE(activity_log_line(now, msg, QLocale(QLocale::English, QLocale::UnitedStates)), line);
}

void TestActivityLogLine::lines_in_the_log()
{
    // The window stamps its lines in the system's regional format: United States, set up in main().
    TForm1 form(RunSettings::at_start());
    const QDateTime fixed(QDate(2026, 12, 15), QTime(15, 4, 5));
    form.set_clock([fixed] { return fixed; });
    const QString stamp = QStringLiteral("12/15/26 3:04:05 PM");

    form.add_log(QStringLiteral("first"));
    form.add_log(QStringLiteral("two\nlines"));
    form.add_log(QString());
    QCOMPARE(form.Memo2->toPlainText(), stamp + " : first\n" + stamp + " : two\nlines\n" + stamp + " : ");
    // Three calls give four blocks, because the line break inside "two\nlines" starts a block of
    // its own, without a stamp.
    QCOMPARE(form.Memo2->document()->blockCount(), 4);
}

// A line from the worker carries the time it was logged at, not the time the window shows it.
void TestActivityLogLine::worker_lines_keep_the_time_they_were_logged()
{
    TForm1 form(RunSettings::at_start());
    // Atomic because the clock may read it on the worker thread while this thread owns and later
    // changes it.
    std::atomic<int> hour{3};
    form.set_clock([&hour] { return QDateTime(QDate(2026, 1, 2), QTime(hour.load(), 4, 5)); });
    std::unique_ptr<QThread> worker(QThread::create([&form] {
        for (int i = 0; i < 200; ++i)
            form.add_log(QString::number(i));
    }));
    worker->start();
    // Waiting blocks this thread without running its event loop, so none of the worker's queued
    // lines can be shown before the hour changes.
    QVERIFY(worker->wait(10000));
    hour = 4; // the lines are still queued: the window shows them from here on
    // An empty document already has one block, which the first line fills, so 200 lines make 200
    // blocks and not 201.
    QTRY_COMPARE(form.Memo2->document()->blockCount(), 200);
    const QStringList lines = form.Memo2->toPlainText().split('\n');
    for (int i = 0; i < 200; ++i)
        QCOMPARE(lines.at(i), QStringLiteral("1/2/26 3:04:05 AM : ") + QString::number(i));
}

int main(int argc, char** argv)
{
    // The system's regional settings, as a user in the United States has them.
    qputenv("LC_ALL", "en_US.UTF-8");
    QApplication app(argc, argv);
    TestActivityLogLine test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_activity_log_line.moc"
