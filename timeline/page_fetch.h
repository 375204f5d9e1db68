#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QNetworkAccessManager;
class RunView;

QString page_address(const QString& user, qint32 page);
QString temp_page_path();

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

// Downloads timeline pages on the calling thread, which needs no running event loop of its own.
class PageFetcher
{
public:
    explicit PageFetcher(RunView& log, DownloadAbort* abort = nullptr);
    ~PageFetcher();
    PageFetcher(const PageFetcher&) = delete;
    PageFetcher& operator=(const PageFetcher&) = delete;

    // A download that receives nothing for this long fails that attempt.
    void set_stall_timeout(std::chrono::milliseconds timeout) { m_stall_timeout = timeout; }

    bool download_file(const QString& address, const QString& path);
    bool fetch_page(const QString& address, const QString& path);

private:
    RunView& m_log;
    DownloadAbort* m_abort;
    std::chrono::milliseconds m_stall_timeout{30000};
    int m_retry = 0;
    std::unique_ptr<QNetworkAccessManager> m_manager; // made on the first download, on that thread
};
