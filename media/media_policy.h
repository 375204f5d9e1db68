#pragma once

#include <QtGlobal>

// Seconds until an address that failed `tries` times is asked again: a minute, doubling, a day at most.
qint64 media_backoff_s(int tries);
// ... and one that is gone (404, 410): thirty days.
constexpr qint64 media_gone_pause_s = 30 * 24 * 3600;
