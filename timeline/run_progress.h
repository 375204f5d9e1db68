#pragma once

#include "timeline/run_outcome.h"
#include "timeline/twitt_page.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// How far a run is and how long it has left, as the window's progress bar and line and the
// command line's progress line show it.
struct RunProgress
{
    qint32 page = 0;           // the page being read, or read last
    qint64 stored = 0;         // rows this run added
    qint64 position = 0;       // items of the timeline behind this run, as far as the pages say
    qint64 total = -1;         // items the source says the timeline has; -1: it says nothing
    int permille = -1;         // of the timeline read; -1 without a count
    qint64 elapsed_ms = 0;     // since the run began
    qint64 left_ms = -1;       // the estimate; -1 while there is none
    qint64 fetched = -1;       // posts the service had fetched on an earlier walk, served again at once
    qint32 resume_page = -1;   // the page from which the walk goes on at the source's pace
    std::optional<RunEnd> end; // how the run ended, once it has

    // "page 12, 230 items stored, 5 min 12 s elapsed, 13% of 9,000 posts, about 31 min left"; while
    // the pages of an earlier walk fly by, "8,100 posts already fetched, going on from page 81: " first
    // and no estimate. Without a count, the page, the rows and the time alone. Once the run has ended,
    // how it ended and how long it took: "Complete in 5 min 12 s: page 26, 500 items stored, 100% of
    // 500 posts".
    QString line() const;
};

// "12 s", "5 min 12 s", "2 h 05 min".
QString duration_words(qint64 ms);

// Follows a run page by page. The share read never goes backwards and never passes 100%, whatever
// the counts say; the time left comes from this run's own pace since its pages came at the
// source's pace (after the pages an earlier walk had fetched).
class ProgressTracker
{
public:
    // `clock_ms` counts milliseconds from any start; the run's start is its first reading.
    explicit ProgressTracker(std::function<qint64()> clock_ms);

    // Page `page` is being fetched.
    RunProgress page_started(qint32 page);
    // Page `page` was read: what it said, how many items it held, rows stored by the run so far.
    RunProgress page_read(qint32 page, const TwittPageCounts& counts, qint64 items, qint64 stored);
    // The run reached the end of the timeline: the whole of it was read.
    RunProgress finished();
    // The run is over, as `end` says: no estimate any more, the time it took.
    RunProgress ended(RunEnd end);

private:
    RunProgress now();

    std::function<qint64()> m_clock;
    qint64 m_start_ms = 0;
    RunProgress m_progress;
    qint64 m_pace_from_ms = 0;    // where this run's own pace is measured from
    qint64 m_pace_from_items = 0; // the position then
    qint64 m_pace_pages = 0;      // pages read since then
};
