#pragma once

#include <QProcess>
#include <QString>

#include <atomic>

// The timeline service for a run from the command line, got the way the launcher gets it: through
// twitts-timeline-start, which leaves a service that answers alone, starts none off loopback, and
// otherwise becomes the service as a child of this process that ends when this process ends.
class TimelineStart
{
public:
    TimelineStart() = default;
    ~TimelineStart();
    TimelineStart(const TimelineStart&) = delete;
    TimelineStart& operator=(const TimelineStart&) = delete;

    // Returns once a service answers at `base` or none is to be started there; false when none
    // could be had, the starter having said why on standard error, or when `cancel` was set while
    // the service was starting.
    bool ensure(const QString& base, const std::atomic<bool>& cancel);
    // Stops the service ensure() started, if any.
    void stop();

    // Where the starter lies: beside the installed programs, else in the build folder.
    static QString starter_path();

private:
    QProcess m_starter;
    bool m_started = false;
};
