#pragma once

#include <QtGlobal>

// The page a run never fetches, and the page count the worker hands a run: a run walks pages 1 to
// 169 of a timeline at most. The timeline service sizes its pages by it, so that a whole account
// fits in the pages the tool reads.
constexpr qint32 page_ceiling = 170;
constexpr qint32 worker_page_count = page_ceiling;
