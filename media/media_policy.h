#pragma once

#include "media/media_result.h"

#include <QtGlobal>

// Seconds until an address that failed `tries` times is asked again: a minute, doubling, a day at most.
qint64 media_backoff_s(int tries);
// ... and one that is gone (404, 410): thirty days.
constexpr qint64 media_gone_pause_s = 30 * 24 * 3600;
// The longest a host that asked to be left alone (Retry-After) holds back the other downloads from it
// in this run; its address itself waits as long as it asked.
constexpr qint64 media_host_hold_max_s = 3600;
// At the end of a run, a host's pause that ends within this is waited for; the files of a host that
// asked for a longer one stay pending, for the next run.
constexpr qint64 media_hold_wait_max_s = 10;
// The longest pause a Retry-After is read as asking for: any larger number (up to 2^63) is this.
constexpr qint64 media_retry_after_max_s = media_gone_pause_s;

// The most due files one look into the archive queues: more than an archive holds, as a bound on the
// queue's memory rather than a page size; what is left waits for the next run.
constexpr int media_due_at_once = 1000000;

// How long an address, and its host, are left alone after a download ended with `result`, the
// `tries`-th failure of that address when it failed: 0 when not at all.
struct MediaPause
{
    qint64 address_s = 0;
    qint64 host_s = 0;
};
MediaPause media_pause_after(const MediaResult& result, int tries);
