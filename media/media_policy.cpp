/*
 * Turns the way a download ended into two waits, one for its address and one for its host.
 */
#include "media/media_policy.h"

#include <algorithm>

qint64 media_backoff_s(int tries)
{
    // The first failure gives 60 s, the third 240 s; from the twelfth on the day's cap wins, and
    // the clamp keeps the shift in range.
    return std::min<qint64>(qint64(60) << std::clamp(tries - 1, 0, 20), 24 * 3600);
}

MediaPause media_pause_after(const MediaResult& result, int tries)
{
    switch (result.kind) {
    case MediaResult::Gone:
        return {media_gone_pause_s, 0};
    case MediaResult::Failed:
        if (result.retry_after_s > 0)
            return {std::max(media_backoff_s(tries), result.retry_after_s),
                    std::min(result.retry_after_s, media_host_hold_max_s)};
        return {media_backoff_s(tries), 0};
    case MediaResult::Kept:
    case MediaResult::Interrupted:
    case MediaResult::WriteFailed:
        break;
    }
    return {};
}
