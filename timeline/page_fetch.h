#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

class DownloadAbort;
struct DownloadAttempt;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class QUrl;
class RunView;

// How a page's fetch ended: the page stored in its file, or not, with the reason in words for the log.
struct PageFetch
{
    enum class End
    {
        fetched,
        failed,
        cancelled, // the user cancelled the run (or the run was aborted) before the page was whole
    };
    End end = End::failed;
    QString reason;  // empty when fetched
    QString charset; // the charset the server named for the page, if any

    explicit operator bool() const { return end == End::fetched; }
};

// Downloads timeline pages on the calling thread, which needs no running event loop of its own.
// Every attempt is bounded: a stall, an overall deadline, a size cap, and the user's cancel request,
// which lets an attempt under way finish within a grace period and makes no further attempt.
// A download returns how it ended (PageFetch), the reason inside; it never raises.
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

    // One attempt.
    PageFetch download_file(const QString& address, const QString& path);
    // Attempts with retries, as the run fetches a page.
    PageFetch fetch_page(const QString& address, const QString& path);

private:
    bool attempt_file(const QString& address, const QString& path);
    PageFetch outcome(bool ok) const;
    bool stop_requested() const;
    bool pause(std::chrono::milliseconds wait) const;
    std::unique_ptr<QNetworkReply> request(const QUrl& url);
    void wait(QNetworkReply& reply, QTemporaryFile& file, DownloadAttempt& attempt);
    bool finish(const DownloadAttempt& attempt);

    RunView& m_log;
    DownloadAbort* m_abort;
    const std::atomic<bool>* m_cancel;
    std::chrono::milliseconds m_stall_timeout{30000};
    std::chrono::milliseconds m_deadline{120000};
    std::chrono::milliseconds m_cancel_grace{5000};
    int m_retry = 0;
    int m_status = 0;                           // of the last attempt's answer, 0 without one
    std::chrono::milliseconds m_retry_after{0}; // what the last answer asked us to wait
    QString m_reason;                           // why the last attempt failed; empty after a success
    QString m_charset;                          // the charset the server named for the last page stored
    bool m_cancelled = false;
    bool m_cut_by_user = false; // the last attempt was not made, or cut short, at the user's request
    std::unique_ptr<QNetworkAccessManager> m_manager; // made on the first download, on that thread
};
