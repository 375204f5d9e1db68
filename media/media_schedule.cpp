/*
 * Decides which queued downloads may start, from the number under way and two times per host, its
 * pace and its hold. Jobs come in through add, leave the queue through take_startable and must be
 * given back through ended, which frees their slot and lets the address be added again. Nothing
 * here locks, so calls must not overlap.
 */
#include "media/media_schedule.h"

#include <QUrl>

#include <algorithm>

QString MediaSchedule::host_of(const QString& url)
{
    return QUrl(url).host().toLower();
}

bool MediaSchedule::add(const Job& job)
{
    if (m_known.contains(job.url))
        return false;
    m_known.insert(job.url);
    m_queue.append(job);
    return true;
}

QList<MediaSchedule::Job> MediaSchedule::take_startable(qint64 now_ms, qint64& wake_ms)
{
    QList<Job> started;
    wake_ms = -1;
    const auto wake_at = [&wake_ms](qint64 at) { wake_ms = wake_ms < 0 ? at : std::min(wake_ms, at); };
    // i moves on only past a job that has to wait, since takeAt shifts the next one into its
    // place; a busy host thus does not block the hosts queued behind it.
    for (qsizetype i = 0; i < m_queue.size() && m_active < m_settings.max_at_once;) {
        const QString host = host_of(m_queue[i].url);
        const qint64 at = std::max(m_host_next.value(host, 0), m_host_held.value(host, 0));
        // With a pace of 100 ms, the second of two jobs for an idle host, looked at when now_ms is
        // 1000, stays queued and wake_ms becomes 1100.
        if (m_per_host.value(host) >= m_settings.max_per_host || at > now_ms) {
            if (at > now_ms)
                wake_at(at);
            ++i;
            continue;
        }
        started.append(m_queue.takeAt(i));
        m_host_next[host] = now_ms + m_settings.host_pace_ms;
        ++m_per_host[host];
        ++m_active;
    }
    for (const Job& job : std::as_const(m_queue)) {
        const QString host = host_of(job.url);
        if (m_per_host.value(host) < m_settings.max_per_host && m_active < m_settings.max_at_once)
            wake_at(std::max({m_host_next.value(host, 0), m_host_held.value(host, 0), now_ms + 1}));
    }
    return started;
}

void MediaSchedule::ended(const Job& job)
{
    const QString host = host_of(job.url);
    // Only the count goes; the host's pace and hold times stay and still bind its next job.
    if (--m_per_host[host] <= 0)
        m_per_host.remove(host);
    --m_active;
    m_known.remove(job.url);
}

void MediaSchedule::hold_host(const QString& url, qint64 until_ms)
{
    qint64& held = m_host_held[host_of(url)];
    // A later, shorter request never cuts a longer hold.
    held = std::max(held, until_ms);
}

QList<MediaSchedule::Job> MediaSchedule::take_held(qint64 after_ms, qint64& until_ms)
{
    QList<Job> taken;
    until_ms = 0;
    for (qsizetype i = 0; i < m_queue.size();) {
        const qint64 held = m_host_held.value(host_of(m_queue[i].url), 0);
        if (held <= after_ms) {
            ++i;
            continue;
        }
        until_ms = std::max(until_ms, held);
        // Forgotten here, as ended is not called for a job that never started; otherwise add would
        // refuse the address from now on.
        m_known.remove(m_queue[i].url);
        taken.append(m_queue.takeAt(i));
    }
    return taken;
}

QList<MediaSchedule::Job> MediaSchedule::drop_queue()
{
    for (const Job& job : std::as_const(m_queue))
        m_known.remove(job.url);
    return std::exchange(m_queue, {});
}
