#pragma once

#include <QtGlobal>

// The pages a run may read: pages 1 to 169 of a timeline at most. The timeline service sizes its
// pages by it, so that a whole account fits in the pages the tool reads.
constexpr qint32 run_page_limit = 169;
// The page count the worker hands a run: one past the limit, so that a run that reaches the limit
// ends by saying so ("Complete ...") instead of as though the timeline ended there.
constexpr qint32 worker_page_count = run_page_limit + 1;
