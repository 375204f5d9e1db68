#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QNetworkAccessManager;
class RunView;

// The user name goes in as typed; only the characters that would lead elsewhere ('/', '\\', '?',
// '#' and '%') are percent-encoded, so that no name reaches another resource than its own timeline.
QString page_address(const QString& user, qint32 page);
QString temp_page_path();
// Puts the page file of this process's runs in `folder` (empty: beside the program, or in the user's
// cache folder). A program whose runs go on beside the window's, such as twitts-archive, keeps its
// page file apart from the window's.
void set_page_file_folder(const QString& folder);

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
// Every attempt is bounded: a stall, an overall deadline, a size cap, and the user's cancel request,
// which lets an attempt under way finish within a grace period and makes no further attempt.
class PageFetcher
{
public:
    explicit PageFetcher(RunView& log, DownloadAbort* abort = nullptr, const std::atomic<bool>* cancel = nullptr);
    ~PageFetcher();
    PageFetcher(const PageFetcher&) = delete;
    PageFetcher& operator=(const PageFetcher&) = delete;

    // A download that receives nothing for this long fails that attempt.
    void set_stall_timeout(std::chrono::milliseconds timeout) { m_stall_timeout = timeout; }
    // A download that has not ended this long after it began fails, however steadily bytes come.
    void set_deadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }
    // How long an attempt may go on after the cancel request before it is aborted.
    void set_cancel_grace(std::chrono::milliseconds grace) { m_cancel_grace = grace; }

    // One attempt. Its outcome beyond true or false is kept for failure_reason() and charset().
    bool download_file(const QString& address, const QString& path);
    bool fetch_page(const QString& address, const QString& path);

    // Why the last attempt failed, in words for the log; empty after a success.
    QString failure_reason() const { return m_reason; }
    // The charset the server named for the last page stored, if any.
    QString charset() const { return m_charset; }
    // Whether the last fetch ended because the user cancelled.
    bool cancelled() const { return m_cancelled; }

private:
    bool stop_requested() const;
    bool pause(std::chrono::milliseconds wait) const;

    RunView& m_log;
    DownloadAbort* m_abort;
    const std::atomic<bool>* m_cancel;
    std::chrono::milliseconds m_stall_timeout{30000};
    std::chrono::milliseconds m_deadline{120000};
    std::chrono::milliseconds m_cancel_grace{5000};
    int m_retry = 0;
    int m_status = 0;                           // of the last attempt's answer, 0 without one
    std::chrono::milliseconds m_retry_after{0}; // what the last answer asked us to wait
    QString m_reason;
    QString m_charset;
    bool m_cancelled = false;
    bool m_cut_by_user = false; // the last attempt was not made, or cut short, at the user's request
    std::unique_ptr<QNetworkAccessManager> m_manager; // made on the first download, on that thread
};
