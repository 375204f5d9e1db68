#include "timeline/run_progress.h"

#include "common/en_us_number.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Pages are read before the pace is trusted: the first pages also carry the source's look-ups.
constexpr qint64 pace_pages_needed = 2;

// The longest estimate said: a count far beyond any timeline must not make one past what a
// number holds.
constexpr double longest_estimate_ms = 100.0 * 365 * 24 * 3600 * 1000;

} // namespace

QString duration_words(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(0, (ms + 500) / 1000);
    if (seconds < 60)
        return QCoreApplication::translate("RunProgress", "%1 s").arg(seconds);
    if (seconds < 3600)
        return QCoreApplication::translate("RunProgress", "%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    const qint64 minutes = (seconds + 30) / 60;
    return QCoreApplication::translate("RunProgress", "%1 h %2 min")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// "Complete in 12 s", "Cancelled after 3 s".
QString end_words(RunEnd end, qint64 elapsed_ms)
{
    const QString took = duration_words(elapsed_ms);
    switch (end) {
    case RunEnd::complete:
        return QCoreApplication::translate("RunProgress", "Complete in %1").arg(took);
    case RunEnd::page_ceiling:
        return QCoreApplication::translate("RunProgress", "Stopped at the page ceiling in %1").arg(took);
    case RunEnd::stopped_at_stored:
        return QCoreApplication::translate("RunProgress", "Stopped at a stored post in %1").arg(took);
    case RunEnd::cancelled:
        return QCoreApplication::translate("RunProgress", "Cancelled after %1").arg(took);
    case RunEnd::failed:
        break;
    }
    return QCoreApplication::translate("RunProgress", "Failed after %1").arg(took);
}

} // namespace

// The window shows these words in its own language; the command line, which installs no
// translation, keeps them English.
QString RunProgress::line() const
{
    QString text = end ? QCoreApplication::translate("RunProgress", "page %1, %2 items stored")
                             .arg(QString::number(page), en_us_number(stored))
                       : QCoreApplication::translate("RunProgress", "page %1, %2 items stored, %3 elapsed")
                             .arg(QString::number(page), en_us_number(stored), duration_words(elapsed_ms));
    if (permille >= 0)
        text += QCoreApplication::translate("RunProgress", ", %1% of %2 posts")
                    .arg(QString::number(permille / 10), en_us_number(total));
    if (end)
        return end_words(*end, elapsed_ms) + QStringLiteral(": ") + text;
    const bool resuming = fetched > 0 && resume_page > 0 && page < resume_page;
    if (resuming)
        return QCoreApplication::translate("RunProgress", "%1 posts already fetched, going on from page %2: ")
                   .arg(en_us_number(fetched), QString::number(resume_page)) +
               text;
    if (left_ms >= 0)
        text += QCoreApplication::translate("RunProgress", ", about %1 left").arg(duration_words(left_ms));
    return text;
}

ProgressTracker::ProgressTracker(std::function<qint64()> clock_ms) : m_clock(std::move(clock_ms))
{
    m_start_ms = m_clock();
    m_pace_from_ms = m_start_ms;
}

RunProgress ProgressTracker::now()
{
    m_progress.elapsed_ms = std::max<qint64>(0, m_clock() - m_start_ms);
    return m_progress;
}

RunProgress ProgressTracker::page_started(qint32 page)
{
    m_progress.page = std::max(m_progress.page, page);
    return now();
}

RunProgress ProgressTracker::page_read(qint32 page, const TwittPageCounts& counts, qint64 items, qint64 stored)
{
    const qint64 at = m_clock();
    RunProgress& p = m_progress;
    p.page = std::max(p.page, page);
    p.stored = stored;
    // Where the page ends in the timeline: its first item's index when it says one, else the items
    // of this run's pages so far. Never back: a count that was wrong stays behind us.
    // A page without items is past the end, wherever it says it starts.
    const qint64 begin = counts.start_index > 0 ? counts.start_index - 1 : p.position;
    if (items > 0)
        p.position = std::max(p.position, begin + items);
    if (counts.total_results >= 0)
        p.total = std::max(p.total, counts.total_results);
    if (counts.fetched_results > 0 && counts.resume_page > 0 && p.fetched < 0) {
        p.fetched = counts.fetched_results;
        p.resume_page = qint32(std::min<qint64>(counts.resume_page, 1 << 30));
    }

    // The pace counts from the end of the last page an earlier walk had fetched.
    if (p.resume_page > 0 && page < p.resume_page) {
        m_pace_from_ms = at;
        m_pace_from_items = p.position;
        m_pace_pages = 0;
    } else {
        ++m_pace_pages;
    }

    if (p.total > 0) {
        const qint64 share = std::min<qint64>(1000, p.position * 1000 / p.total);
        p.permille = std::max(p.permille, int(share));
    } else if (p.total == 0) {
        p.permille = std::max(p.permille, 0);
    }

    p.left_ms = -1;
    const qint64 done = p.position - m_pace_from_items;
    if (p.total >= 0 && m_pace_pages >= pace_pages_needed && done > 0) {
        const qint64 left = std::max<qint64>(0, p.total - p.position);
        p.left_ms = qint64(std::min(double(at - m_pace_from_ms) / double(done) * double(left), longest_estimate_ms));
    }
    return now();
}

RunProgress ProgressTracker::finished()
{
    if (m_progress.total >= 0)
        m_progress.permille = 1000;
    m_progress.left_ms = m_progress.total >= 0 ? 0 : -1;
    return now();
}

RunProgress ProgressTracker::ended(RunEnd end)
{
    m_progress.end = end;
    m_progress.left_ms = -1;
    return now();
}
