/*
 * Checks retry_after_ms against a table of header values, passing it a fixed current time so that
 * waits counted from dates come out the same on every run.
 */
#include "common/retry_after.h"

#include <QTest>

// One reading of Retry-After for every client of the tool; each caps the wait at its own bound.
class TestRetryAfter : public QObject
{
    Q_OBJECT

private slots:
    void reads_the_wait_data();
    void reads_the_wait();
};

void TestRetryAfter::reads_the_wait_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("ms");

    QTest::newRow("seconds") << QByteArray("120") << qint64(120000);
    QTest::newRow("seconds, blanks around") << QByteArray("  7 ") << qint64(7000);
    // -1 stands for no usable wait and differs from 0, which "0" and a date already past give.
    QTest::newRow("none") << QByteArray() << qint64(-1);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("words") << QByteArray("soon") << qint64(-1);
    QTest::newRow("an HTTP date") << QByteArray("Wed, 16 Dec 2026 10:10:12 GMT") << qint64(12000);
    QTest::newRow("a date with its offset") << QByteArray("Wed, 16 Dec 2026 10:10:30 +0000") << qint64(30000);
    QTest::newRow("an HTTP date past") << QByteArray("Wed, 16 Dec 2026 10:00:00 GMT") << qint64(0);
    // Both huge counts stop at 2^30 seconds, 1073741824000 ms: this one exceeds 64 bits, the next
    // fits qint64 until multiplied by 1000.
    QTest::newRow("more seconds than a number holds")
        << QByteArray("99999999999999999999999999") << (qint64(1) << 30) * 1000;
    QTest::newRow("seconds that would overflow as milliseconds")
        << QByteArray("9223372036854775807") << (qint64(1) << 30) * 1000;
}

void TestRetryAfter::reads_the_wait()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, ms);
    // The date rows depend on this moment: 10:10:12 less 10:10:00 gives 12000 ms.
    const qint64 now = QDateTime(QDate(2026, 12, 16), QTime(10, 10), Qt::UTC).toMSecsSinceEpoch();
    QCOMPARE(retry_after_ms(value, now), ms);
}

QTEST_GUILESS_MAIN(TestRetryAfter)
#include "test_retry_after.moc"
