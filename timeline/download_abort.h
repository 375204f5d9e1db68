#pragma once

#include <atomic>
#include <functional>
#include <mutex>

// Lets the UI thread abort the download a worker is waiting on, and every later one.
class DownloadAbort
{
public:
    void abort();
    void reset();
    bool aborted() const { return m_aborted.load(); }

    // Used by the fetcher: `on_abort` runs (on the aborting thread) if abort() comes while it is set.
    void arm(std::function<void()> on_abort);
    void disarm();

private:
    std::atomic<bool> m_aborted{false};
    std::mutex m_mutex;
    std::function<void()> m_on_abort;
};
