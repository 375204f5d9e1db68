#include "page_fetch.h"

#include "run_view.h"
#include "timeline_base.h"
#include "twitt_page.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace {

constexpr int retry_limit = 10;
constexpr auto longest_retry_after = std::chrono::seconds(60);
constexpr auto cancel_poll = std::chrono::milliseconds(50);
constexpr qsizetype reason_body_chars = 200;

// The address's path is taken as written, its escapes included (page_address made them); anything
// else outside the URL alphabet, a blank or an Arabic letter, is encoded on the way out. The query
// is whatever follows the last '?'.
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
    url.setPath(address.mid(path_start, has_query ? query_start - path_start : -1), QUrl::TolerantMode);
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

// The first line of an answer's body, as a server words why it refused: control characters left
// out, cut short.
QString body_first_line(const QByteArray& head)
{
    const qsizetype end = head.indexOf('\n');
    const QString text = QString::fromUtf8(end < 0 ? head : head.left(end));
    QString line;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        line += c;
        if (line.size() >= reason_body_chars)
            break;
    }
    return line.trimmed();
}

// Retry-After as seconds or as an HTTP date; zero when absent or past.
std::chrono::milliseconds retry_after(const QNetworkReply& reply)
{
    const QByteArray value = reply.rawHeader("Retry-After").trimmed();
    if (value.isEmpty())
        return std::chrono::milliseconds(0);
    bool ok = false;
    qint64 seconds = value.toLongLong(&ok);
    if (!ok) {
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
        seconds = when.isValid() ? QDateTime::currentDateTimeUtc().secsTo(when) : 0;
    }
    seconds = std::clamp<qint64>(seconds, 0, longest_retry_after.count());
    return std::chrono::seconds(seconds);
}

QString content_charset(const QNetworkReply& reply)
{
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return charset.match(QString::fromLatin1(reply.rawHeader("Content-Type"))).captured(1);
}

QString seconds_text(std::chrono::milliseconds ms)
{
    return QLocale::c().toString(ms.count() / 1000.0, 'g', 4) + QStringLiteral(" s");
}

} // namespace

QString page_address(const QString& user, qint32 page)
{
    QString name;
    for (const QChar c : user) {
        switch (c.unicode()) {
        case '%':
            name += QStringLiteral("%25");
            break;
        case '/':
            name += QStringLiteral("%2F");
            break;
        case '\\':
            name += QStringLiteral("%5C");
            break;
        case '?':
            name += QStringLiteral("%3F");
            break;
        case '#':
            name += QStringLiteral("%23");
            break;
        default:
            name += c;
        }
    }
    return timeline_base() + QStringLiteral("/statuses/user_timeline/") + name + QStringLiteral(".rss/?page=") +
           QString::number(page);
}

namespace {

QMutex chosen_folder_mutex;
QString chosen_folder;

// An installed program's folder is never writable for the user who runs it, and a page file there
// would fail every download: then the page file goes to the user's cache folder instead.
QString page_file_folder()
{
    {
        QMutexLocker lock(&chosen_folder_mutex);
        if (!chosen_folder.isEmpty())
            return chosen_folder;
    }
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

void set_page_file_folder(const QString& folder)
{
    QMutexLocker lock(&chosen_folder_mutex);
    chosen_folder = folder;
}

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

PageFetcher::PageFetcher(RunView& log, DownloadAbort* abort, const std::atomic<bool>* cancel)
    : m_log(log), m_abort(abort), m_cancel(cancel)
{}

PageFetcher::~PageFetcher()
{
    dispose(m_manager);
}

bool PageFetcher::stop_requested() const
{
    return (m_abort && m_abort->aborted()) || (m_cancel && m_cancel->load());
}

// Waits as a server asked, and gives up at once when the run is cancelled or aborted.
bool PageFetcher::pause(std::chrono::milliseconds wait) const
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < wait.count()) {
        if (stop_requested())
            return false;
        QThread::msleep(
            static_cast<unsigned long>(std::min<qint64>(cancel_poll.count(), wait.count() - waited.elapsed())));
    }
    return !stop_requested();
}

bool PageFetcher::download_file(const QString& address, const QString& path)
{
    m_status = 0;
    m_retry_after = std::chrono::milliseconds(0);
    m_charset.clear();
    m_cut_by_user = true;
    if (m_abort && m_abort->aborted()) {
        m_reason = QStringLiteral("the download was aborted");
        return false;
    }
    if (m_cancel && m_cancel->load()) {
        m_reason = QStringLiteral("cancelled by the user");
        return false;
    }
    m_cut_by_user = false;

    try {
        const QUrl url = download_url(address);
        if (!is_http(url)) {
            m_reason = QStringLiteral("not an http address: %1").arg(address);
            return false;
        }

        // The page is written to a new file beside its path and moved over it when whole, so that
        // whatever lies at the path, a symbolic link too, is replaced and never written through.
        // The page file is scratch space, deleted after its page: it is never synced to disk.
        const QFileInfo target(path);
        QTemporaryFile file(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
        const auto file_error = [&](const QString& error) {
            return QStringLiteral("cannot write the page file %1: %2").arg(target.absoluteFilePath(), error);
        };
        if (!file.open()) {
            m_reason = file_error(file.errorString());
            QFile::remove(path);
            return false;
        }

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
        enum class Cut
        {
            None,
            WriteFailed,
            TooLarge,
            Deadline,
            Cancelled,
        } cut = Cut::None;
        QString write_error;
        qint64 received = 0;
        QByteArray body_head; // enough of the answer to say why a server refused
        const auto stop = [&](Cut why) {
            if (cut == Cut::None)
                cut = why;
            reply->abort();
        };
        const auto store = [&] {
            if (!reply->isOpen())
                return;
            const QByteArray chunk = reply->readAll();
            if (cut != Cut::None || chunk.isEmpty())
                return;
            if (body_head.size() < 4096)
                body_head += chunk.left(4096 - body_head.size());
            received += chunk.size();
            if (received > max_page_bytes)
                return stop(Cut::TooLarge);
            if (file.write(chunk) != chunk.size()) {
                write_error = file.errorString();
                stop(Cut::WriteFailed);
            }
        };

        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QTimer cancel_watch;
        QTimer grace;
        grace.setSingleShot(true);
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, store);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && length > max_page_bytes && reply->rawHeader("Content-Encoding").isEmpty())
                stop(Cut::TooLarge);
        });
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { stop(Cut::Deadline); });
        QObject::connect(&grace, &QTimer::timeout, &loop, [&] { stop(Cut::Cancelled); });
        QObject::connect(&cancel_watch, &QTimer::timeout, &loop, [&] {
            if (m_cancel && m_cancel->load() && !grace.isActive()) {
                cancel_watch.stop();
                grace.start(m_cancel_grace);
            }
        });
        {
            const ArmedAbort armed(m_abort, reply.get());
            if (m_abort && m_abort->aborted())
                reply->abort();
            if (!reply->isFinished()) {
                if (m_deadline.count() > 0)
                    deadline.start(m_deadline);
                if (m_cancel)
                    cancel_watch.start(cancel_poll);
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            }
        }
        store();

        const bool aborted = m_abort && m_abort->aborted();
        m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        m_retry_after = retry_after(*reply);
        const QString status_text = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const QNetworkReply::NetworkError error = reply->error();

        bool ok = false;
        m_cut_by_user = aborted || cut == Cut::Cancelled;
        if (aborted) {
            m_reason = QStringLiteral("the download was aborted");
        } else if (cut == Cut::Cancelled) {
            m_reason = QStringLiteral("cancelled by the user");
        } else if (cut == Cut::Deadline) {
            m_reason = QStringLiteral("the page did not arrive within %1").arg(seconds_text(m_deadline));
        } else if (cut == Cut::TooLarge) {
            m_reason = QStringLiteral("the page is larger than %1 bytes")
                           .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(max_page_bytes));
        } else if (cut == Cut::WriteFailed) {
            m_reason = file_error(write_error);
        } else if (m_status != 0 && (m_status < 200 || m_status > 299)) {
            const QString line = body_first_line(body_head);
            m_reason = QStringLiteral("HTTP %1 %2").arg(QString::number(m_status), status_text).trimmed();
            if (!line.isEmpty())
                m_reason += QStringLiteral(": ") + line;
        } else if (error == QNetworkReply::OperationCanceledError) {
            m_reason = QStringLiteral("no data from the server for %1").arg(seconds_text(m_stall_timeout));
        } else if (error != QNetworkReply::NoError) {
            m_reason = reply->errorString();
        } else if (!whole_body(*reply, received)) {
            m_reason = QStringLiteral("the answer ended after %1 bytes, short of its length")
                           .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(received));
        } else if (!file.flush()) {
            m_reason = file_error(file.errorString());
        } else {
            file.close();
            const QByteArray from = QFile::encodeName(file.fileName());
            const QByteArray to = QFile::encodeName(target.absoluteFilePath());
            if (std::rename(from.constData(), to.constData()) == 0) {
                file.setAutoRemove(false);
                ok = true;
            } else {
                m_reason = file_error(QString::fromLocal8Bit(std::strerror(errno)));
            }
        }
        if (ok) {
            m_reason.clear();
            m_charset = content_charset(*reply);
        } else {
            QFile::remove(path);
        }
        return ok;
    } catch (const std::exception& e) {
        m_reason = QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        m_reason = QStringLiteral("unknown failure");
        return false;
    }
}

bool PageFetcher::fetch_page(const QString& address, const QString& path)
{
    m_cancelled = false;
    bool ok = download_file(address, path);
    if (!ok) {
        // Asking again cannot change a refusal of the request itself, bar a time-out or a limit.
        const auto worth_retrying = [this] {
            return !(m_status >= 400 && m_status <= 499 && m_status != 408 && m_status != 429);
        };
        const auto asked_to_wait = [this] { return m_status == 429 || m_status == 503; };
        while (!stop_requested() && worth_retrying()) {
            if (asked_to_wait() && !pause(m_retry_after))
                break;
            ok = download_file(address, path);
            if (m_cut_by_user)
                break;
            ++m_retry;
            m_log.add_log(QStringLiteral("Error Retry Download ...") + QString::number(m_retry));
            if (ok || m_retry >= retry_limit)
                break;
        }
    }
    m_retry = 0;
    if (m_abort && m_abort->aborted())
        ok = false;
    m_cancelled = !ok && m_cancel && m_cancel->load();
    if (m_cancelled)
        m_reason = QStringLiteral("cancelled by the user");
    return ok;
}
