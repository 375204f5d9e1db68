#include "page_fetch.h"

#include "run_view.h"
#include "timeline_base.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <limits>
#include <unistd.h>

namespace {

constexpr int retry_limit = 10;

// The address comes from text the user typed, so its path is taken literally: a '%', '#', '?' or
// blank typed into a user name is sent as that character, never read as an escape, a fragment or
// the start of the query. The query is whatever follows the last '?'.
QUrl download_url(const QString& address)
{
    const qsizetype scheme_end = address.indexOf(QLatin1String("://"));
    if (scheme_end <= 0)
        return QUrl();
    const qsizetype path_start = address.indexOf(QLatin1Char('/'), scheme_end + 3);
    if (path_start < 0)
        return QUrl(address, QUrl::StrictMode);

    QUrl url(address.left(path_start), QUrl::StrictMode);
    const qsizetype query_start = address.lastIndexOf(QLatin1Char('?'));
    const bool has_query = query_start > path_start;
    url.setPath(address.mid(path_start, has_query ? query_start - path_start : -1), QUrl::DecodedMode);
    if (has_query)
        url.setQuery(address.mid(query_start + 1), QUrl::TolerantMode);
    return url;
}

bool is_http(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A manager belongs to the thread that made it; one left by another thread is deleted there, or
// here once that thread has ended and nothing can use it any more.
void dispose(std::unique_ptr<QNetworkAccessManager>& manager)
{
    if (!manager)
        return;
    QThread* owner = manager->thread();
    if (owner == QThread::currentThread() || owner == nullptr || owner->isFinished())
        manager.reset();
    else
        manager.release()->deleteLater();
}

int timeout_ms(std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0)
        return 0;
    if (timeout.count() > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(timeout.count());
}

// After a redirect the reply lists the length of every answer on the way ("0, 6480"): the last is
// the page's. A compressed body is checked by its decoder, and its length counts compressed bytes.
bool whole_body(const QNetworkReply& reply, qint64 received)
{
    if (!reply.rawHeader("Content-Encoding").isEmpty())
        return true;
    const QByteArray lengths = reply.rawHeader("Content-Length");
    if (lengths.isEmpty())
        return true;
    bool ok = false;
    const qint64 length = lengths.mid(lengths.lastIndexOf(',') + 1).trimmed().toLongLong(&ok);
    return ok && length == received;
}

// Disarms the abort hook before the reply it points at goes away.
class ArmedAbort
{
public:
    ArmedAbort(DownloadAbort* abort, QNetworkReply* reply) : m_abort(abort)
    {
        if (m_abort)
            m_abort->arm([reply] { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); });
    }
    ~ArmedAbort()
    {
        if (m_abort)
            m_abort->disarm();
    }
    ArmedAbort(const ArmedAbort&) = delete;
    ArmedAbort& operator=(const ArmedAbort&) = delete;

private:
    DownloadAbort* m_abort;
};

} // namespace

QString page_address(const QString& user, qint32 page)
{
    return timeline_base() + QStringLiteral("/statuses/user_timeline/") + user + QStringLiteral(".rss/?page=") +
           QString::number(page);
}

namespace {

// An installed program's folder is never writable for the user who runs it, and a page file there
// would fail every download: then the page file goes to the user's cache folder instead.
QString page_file_folder()
{
    const QString program_folder = QCoreApplication::applicationDirPath();
    if (::access(QFile::encodeName(program_folder).constData(), W_OK) == 0)
        return program_folder;
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) // a relative value is invalid and ignored
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = QDir::cleanPath(cache + QStringLiteral("/dorv-twitter"));
    QDir().mkpath(folder); // a folder that cannot be made fails the download, which says where
    return folder;
}

} // namespace

QString temp_page_path()
{
    QString folder = page_file_folder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("temp.qelheadlines.xml");
}

void DownloadAbort::abort()
{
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

PageFetcher::PageFetcher(RunView& log, DownloadAbort* abort) : m_log(log), m_abort(abort)
{}

PageFetcher::~PageFetcher()
{
    dispose(m_manager);
}

bool PageFetcher::download_file(const QString& address, const QString& path)
{
    if (m_abort && m_abort->aborted())
        return false;

    try {
        const QUrl url = download_url(address);
        if (!is_http(url))
            return false;

        // The page file is scratch space, deleted after its page: it is never synced to disk, and
        // a failed attempt removes what it wrote.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;

        if (m_manager && m_manager->thread() != QThread::currentThread())
            dispose(m_manager);
        if (!m_manager)
            m_manager = std::make_unique<QNetworkAccessManager>();

        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // Counts the time without any byte received, not the length of the whole download.
        request.setTransferTimeout(timeout_ms(m_stall_timeout));

        std::unique_ptr<QNetworkReply> reply(m_manager->get(request));
        bool write_failed = false;
        qint64 received = 0;
        const auto store = [&] {
            if (!reply->isOpen())
                return;
            const QByteArray chunk = reply->readAll();
            if (write_failed || chunk.isEmpty())
                return;
            if (file.write(chunk) != chunk.size()) {
                write_failed = true;
                reply->abort();
                return;
            }
            received += chunk.size();
        };

        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, store);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        {
            const ArmedAbort armed(m_abort, reply.get());
            if (m_abort && m_abort->aborted())
                reply->abort();
            if (!reply->isFinished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        store();

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = !write_failed && reply->error() == QNetworkReply::NoError && !(m_abort && m_abort->aborted()) &&
                        status >= 200 && status <= 299 && whole_body(*reply, received) && file.flush();
        if (!ok)
            file.remove();
        return ok;
    } catch (...) {
        return false;
    }
}

bool PageFetcher::fetch_page(const QString& address, const QString& path)
{
    bool ok = download_file(address, path);
    if (ok)
        return true;

    while (!(m_abort && m_abort->aborted())) {
        ok = download_file(address, path);
        if (m_abort && m_abort->aborted())
            break;
        ++m_retry;
        m_log.add_log(QStringLiteral("Error Retry Download ...") + QString::number(m_retry));
        if (ok || m_retry >= retry_limit)
            break;
    }
    m_retry = 0;
    return ok && !(m_abort && m_abort->aborted());
}
