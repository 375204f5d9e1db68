#pragma once

#include <QtGlobal>

#include <atomic>

class PageFetcher;
class RunView;
class TwittArchive;

// The page a run never fetches: with the worker's page count the run walks pages 1 to 169.
constexpr qint32 page_ceiling = 170;

// One archive run: walks the user's timeline page by page and stores every item the archive does
// not hold yet. Everything it does is reported through `view`; it never raises.
void archive_run(qint32 page_number, RunView& view, TwittArchive& archive, PageFetcher& fetcher,
                 const std::atomic<bool>& cancel);
