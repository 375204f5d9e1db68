#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>

// Where the live gateway reads the time from and how it waits: pacing, rate limits, holds, idle
// walks and page budgets all go by one clock, so a test or a bench can run hours of upstream pace
// in seconds by giving the gateway a faster one.
class LiveClock
{
public:
    virtual ~LiveClock() = default;
    // Milliseconds since the epoch, as this clock counts them.
    virtual qint64 now_ms() const = 0;
    // Calls `action` once `ms` of this clock's time have passed, unless `context` is gone by then.
    virtual void after(qint64 ms, QObject* context, std::function<void()> action) = 0;

    // The wall clock.
    static LiveClock& system();
};

// A clock that runs `factor` times faster than the wall clock, from the wall clock's time when it
// is made (or from `start_ms`).
class ScaledClock : public LiveClock
{
public:
    explicit ScaledClock(double factor, qint64 start_ms = -1);
    qint64 now_ms() const override;
    void after(qint64 ms, QObject* context, std::function<void()> action) override;

private:
    double m_factor;
    qint64 m_start_ms;
    qint64 m_wall_start_ms;
};
