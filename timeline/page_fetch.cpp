#include "page_fetch.h"

#include "run_view.h"

// Placeholder until the fetch lands.
QString page_address(const QString& user, qint32 page)
{
    return QStringLiteral(DORV_TIMELINE_BASE "/statuses/user_timeline/") + user + QStringLiteral(".rss/?page=") +
           QString::number(page);
}
QString temp_page_path() { return QString(); }
void DownloadAbort::abort() {}
void DownloadAbort::reset() {}
void DownloadAbort::arm(std::function<void()>) {}
void DownloadAbort::disarm() {}
PageFetcher::PageFetcher(RunView& log, DownloadAbort* abort) : m_log(log), m_abort(abort) {}
bool PageFetcher::download_file(const QString&, const QString&) { return false; }
bool PageFetcher::fetch_page(const QString&, const QString&) { return false; }
