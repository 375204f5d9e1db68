#pragma once

#include "common/page_ceiling.h"
#include "timeline/run_outcome.h"

#include <QtGlobal>

#include <atomic>

class PageFetcher;
class RunView;
class TwittArchive;
struct RunSettings;

// One archive run: walks the user's timeline page by page, from page 1 up to `page_number` and
// never past run_page_limit, and stores every item the archive does not hold yet. The pages come
// from settings.timeline_base through settings.page_path; `archive` is the one at
// settings.archive_path. Everything the run does is reported through `view`; it never raises. It
// returns how it ended, from which its last log lines were made (run_end_lines): callers decide
// from that value, never from the log's text.
// `cancel` belongs to whoever started the run: set, the run ends after the page in progress.
RunOutcome archive_run(const RunSettings& settings, RunView& view, TwittArchive& archive, PageFetcher& fetcher,
                       const std::atomic<bool>& cancel, qint32 page_number = worker_page_count);

// The same run with an archive and a fetcher of its own, as a program without a window starts it.
RunOutcome archive_run(const RunSettings& settings, RunView& view, const std::atomic<bool>& cancel);
