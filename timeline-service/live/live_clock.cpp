#include "timeline-service/live/live_clock.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

class SystemClock : public LiveClock
{
public:
    qint64 now_ms() const override { return QDateTime::currentMSecsSinceEpoch(); }
    void after(qint64 ms, QObject* context, std::function<void()> action) override
    {
        // QTimer counts in int milliseconds; a longer wait is cut to what it can count, and the
        // callers check the time again when they wake.
        const qint64 wait = std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max());
        QTimer::singleShot(std::chrono::milliseconds(wait), context, std::move(action));
    }
};

} // namespace

LiveClock& LiveClock::system()
{
    static SystemClock clock;
    return clock;
}

ScaledClock::ScaledClock(double factor, qint64 start_ms)
    : m_factor(factor > 0 ? factor : 1.0), m_wall_start_ms(QDateTime::currentMSecsSinceEpoch())
{
    m_start_ms = start_ms >= 0 ? start_ms : m_wall_start_ms;
}

qint64 ScaledClock::now_ms() const
{
    const qint64 wall = QDateTime::currentMSecsSinceEpoch() - m_wall_start_ms;
    return m_start_ms + qint64(std::llround(double(wall) * m_factor));
}

void ScaledClock::after(qint64 ms, QObject* context, std::function<void()> action)
{
    // Rounded up, so that the action never runs before its time on this clock.
    const qint64 wall = qint64(std::ceil(double(std::max<qint64>(0, ms)) / m_factor));
    LiveClock::system().after(wall, context, std::move(action));
}
