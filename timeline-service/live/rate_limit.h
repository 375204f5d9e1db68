#pragma once

#include "timeline-service/live/live_source.h"

#include <QtGlobal>

// What an upstream's rate-limit headers say: Mastodon's X-RateLimit-* (reset as ISO 8601) or
// Bluesky's RateLimit-* (reset in epoch seconds).
struct RateBudget
{
    qint64 remaining = -1; // calls left in the window; -1: not said
    qint64 reset_ms = -1;  // when the window starts again, ms since the epoch; -1: not said
};
RateBudget read_rate_budget(const LiveAnswer& answer);

// How long a 429 asks us to wait, from `now_ms`: Retry-After (seconds or an HTTP date), else the
// budget's reset; a minute when none reads, and never less than 250 ms nor more than 15 minutes.
qint64 rate_limit_wait_ms(const LiveAnswer& answer, qint64 now_ms);

// The least time before the next call so that what is left of the budget lasts until its reset.
qint64 budget_spacing_ms(const RateBudget& budget, qint64 now_ms);
