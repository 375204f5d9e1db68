#pragma once

#include <QtGlobal>

#include <atomic>

class PageFetcher;
class RunView;
class TwittArchive;

// The page a run never fetches, and the page count the worker hands a run: it walks pages 1 to 169.
constexpr qint32 page_ceiling = 170;
constexpr qint32 worker_page_count = page_ceiling;

// One archive run: walks the user's timeline page by page and stores every item the archive does
// not hold yet. Everything it does is reported through `view`; it never raises.
void archive_run(qint32 page_number, RunView& view, TwittArchive& archive, PageFetcher& fetcher,
                 const std::atomic<bool>& cancel);
