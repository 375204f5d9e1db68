/*
 * Pairs a sticky flag with a mutex-guarded hook, which disarm() cannot clear mid-call.
 */
#include "timeline/download_abort.h"

void DownloadAbort::abort()
{
    // Set before locking, so a hook armed too late still finds it.
    m_aborted.store(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_on_abort)
        m_on_abort();
}

void DownloadAbort::reset()
{
    m_aborted.store(false);
}

void DownloadAbort::arm(std::function<void()> on_abort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_on_abort = std::move(on_abort);
}

void DownloadAbort::disarm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_on_abort = nullptr;
}
