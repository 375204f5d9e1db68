#pragma once

#include "media/media_settings.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

// Which downloads start when: no more than so many at once and so many to one host, a pause between
// two requests to one host, and a host left alone as long as it asked. Bookkeeping only, on a clock
// of milliseconds the caller gives: it starts nothing itself.
class MediaSchedule
{
public:
    struct Job
    {
        QString url;
        int batch = 0;
    };

    explicit MediaSchedule(const MediaSettings& settings) : m_settings(settings) {}

    // Queues a download; false when that address is queued or under way already.
    bool add(const Job& job);
    // Whether the address is queued or under way.
    bool knows(const QString& url) const { return m_known.contains(url); }
    // The jobs that may start at `now_ms`, taken off the queue and counted as under way; `wake_ms`
    // is set to the time at which more may start, or -1 when only the end of a download lets more.
    QList<Job> take_startable(qint64 now_ms, qint64& wake_ms);
    // A job under way ended.
    void ended(const Job& job);
    // Leaves the job's host alone until `until_ms` (it asked for a pause).
    void hold_host(const QString& url, qint64 until_ms);
    // Takes off the queue the jobs whose host is held past `after_ms`; `until_ms` gets the end of
    // the longest of those holds.
    QList<Job> take_held(qint64 after_ms, qint64& until_ms);
    // Empties the queue; returns the jobs that never started.
    QList<Job> drop_queue();

    // The host a job counts against.
    static QString host_of(const QString& url);

private:
    MediaSettings m_settings;
    QList<Job> m_queue;
    int m_active = 0;
    QHash<QString, int> m_per_host;
    QHash<QString, qint64> m_host_next; // the time before which a host is not asked
    QHash<QString, qint64> m_host_held; // ... because it asked for a pause
    QSet<QString> m_known;              // addresses queued or under way
};
