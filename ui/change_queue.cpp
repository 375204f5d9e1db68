/*
 * Carries changes from other threads to the object's own thread through a locked deque, which
 * drain() empties from the event loop. At most one drain is queued at a time: three posts before
 * it runs cause one call.
 */
#include "ui/change_queue.h"

#include <QElapsedTimer>
#include <QThread>

ChangeQueue::ChangeQueue(QObject* parent, std::chrono::milliseconds slice) : QObject(parent), m_slice(slice)
{}

void ChangeQueue::post(std::function<void()> change)
{
    if (QThread::currentThread() == thread()) {
        change();
        return;
    }
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(std::move(change));
        schedule = !m_drain_scheduled;
        m_drain_scheduled = true;
    }
    if (schedule)
        QMetaObject::invokeMethod(this, &ChangeQueue::drain, Qt::QueuedConnection);
}

void ChangeQueue::drain()
{
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        std::function<void()> change;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending.empty()) {
                // Cleared under the lock that saw the deque empty, so a later post schedules a new
                // drain.
                m_drain_scheduled = false;
                return;
            }
            change = std::move(m_pending.front());
            m_pending.pop_front();
        }
        change();
        // Checked after a change, so each slice carries out at least one.
        if (slice.elapsed() >= m_slice.count()) {
            QMetaObject::invokeMethod(this, &ChangeQueue::drain, Qt::QueuedConnection);
            return;
        }
    }
}
