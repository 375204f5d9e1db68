#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a run has done so far: the posts it stored and the pages it read (downloaded and read
// through, an empty last page included).
struct RunCounts
{
    qint32 stored = 0;
    qint32 pages = 0;
};

// How an archive run ended. The first three are a whole run: every page read, the page ceiling
// reached, or (when stored posts are not fetched again) the first stored post met.
enum class RunEnd
{
    complete,
    page_ceiling,
    stopped_at_stored,
    cancelled,
    failed,
};

// Why a failed run failed; the detail, when there is one, is in RunOutcome::reason.
enum class RunFailure
{
    none,
    no_user,         // the user name is empty
    no_archive,      // the archive could not be opened; reason: why, when known
    download,        // the page could not be downloaded; reason: the fetcher's
    no_page_file,    // a download that succeeded left no page file
    page_or_archive, // the page could not be read, or the archive not written; reason: the error
};

struct RunOutcome
{
    RunEnd end = RunEnd::failed;
    RunFailure failure = RunFailure::none;
    QString reason;
    RunCounts counts;

    bool whole_run() const
    {
        return end == RunEnd::complete || end == RunEnd::page_ceiling || end == RunEnd::stopped_at_stored;
    }
};

// The activity log's last lines for an ending, as the window has always written them.
QStringList run_end_lines(const RunOutcome& outcome);
