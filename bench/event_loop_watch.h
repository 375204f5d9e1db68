#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <ctime>

// CPU time of the calling thread: on a loaded machine a gap between ticks may be time the UI
// thread waited for a core, not time it was busy.
inline double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The UI thread's longest wait while it runs: a timer due every 2 ms, and the largest gap between
// its ticks beyond those 2 ms; with the thread's own CPU time within its longest gap.
class UiWatch
{
public:
    UiWatch()
    {
        m_watch.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_watch, &QTimer::timeout, [this] {
            m_worst = std::max(m_worst, m_since_tick.nsecsElapsed() / 1e6 - 2.0);
            const double cpu = thread_cpu_ms();
            m_worst_busy = std::max(m_worst_busy, cpu - m_cpu_at_tick);
            m_cpu_at_tick = cpu;
            m_since_tick.restart();
        });
    }
    void start()
    {
        m_worst = m_worst_busy = 0;
        m_cpu_at_tick = thread_cpu_ms();
        m_since_tick.start();
        m_watch.start(2);
    }
    void stop() { m_watch.stop(); }
    double blocked_ms() const { return m_worst; }
    double busy_ms() const { return m_worst_busy; }

private:
    QTimer m_watch;
    QElapsedTimer m_since_tick;
    double m_worst = 0;
    double m_worst_busy = 0;
    double m_cpu_at_tick = 0;
};
