#pragma once

#include "page_ceiling.h"

#include <QtGlobal>

#include <atomic>

class PageFetcher;
class RunView;
class TwittArchive;


// One archive run: walks the user's timeline page by page and stores every item the archive does
// not hold yet. Everything it does is reported through `view`; it never raises.
void archive_run(qint32 page_number, RunView& view, TwittArchive& archive, PageFetcher& fetcher,
                 const std::atomic<bool>& cancel);
