#include "ui/change_queue.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

// The window's queue of changes asked by the worker: carried out on the queue's thread, in the
// order asked, in slices that let the thread's other events through.
class TestChangeQueue : public QObject
{
    Q_OBJECT

private slots:
    void on_its_own_thread_at_once();
    void from_a_worker_in_order_on_its_thread();
    void other_events_come_between_slices();
};

void TestChangeQueue::on_its_own_thread_at_once()
{
    ChangeQueue queue;
    int done = 0;
    queue.post([&] { ++done; });
    QCOMPARE(done, 1);
}

void TestChangeQueue::from_a_worker_in_order_on_its_thread()
{
    ChangeQueue queue;
    QList<int> done;
    bool all_on_this_thread = true;
    QThread* const here = QThread::currentThread();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (int i = 0; i < 1000; ++i)
            queue.post([&, i] {
                all_on_this_thread = all_on_this_thread && QThread::currentThread() == here;
                done << i;
            });
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QTRY_COMPARE(done.size(), 1000);
    for (int i = 0; i < done.size(); ++i)
        QCOMPARE(done.at(i), i);
    QVERIFY(all_on_this_thread);
}

// Ten changes of 4 ms each, asked at once: an event of the thread's own, queued after them, is
// handled after the first slice of 8 ms, not after all ten.
void TestChangeQueue::other_events_come_between_slices()
{
    ChangeQueue queue(nullptr, std::chrono::milliseconds(8));
    int done = 0;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (int i = 0; i < 10; ++i)
            queue.post([&] {
                QElapsedTimer busy;
                busy.start();
                while (busy.elapsed() < 4) {
                }
                ++done;
            });
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    int done_when_the_event_came = -1;
    QMetaObject::invokeMethod(
        this, [&] { done_when_the_event_came = done; }, Qt::QueuedConnection);
    QTRY_COMPARE(done, 10);
    QVERIFY2(done_when_the_event_came >= 1 && done_when_the_event_came < 10,
             qPrintable(QString::number(done_when_the_event_came)));
}

QTEST_GUILESS_MAIN(TestChangeQueue)
#include "test_change_queue.moc"
