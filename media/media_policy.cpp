#include "media/media_policy.h"

#include <algorithm>

qint64 media_backoff_s(int tries)
{
    return std::min<qint64>(qint64(60) << std::clamp(tries - 1, 0, 20), 24 * 3600);
}
