#include "timeline/page_fetch.h"

#include "common/en_us_number.h"
#include "common/retry_after.h"
#include "timeline/download_abort.h"
#include "timeline/page_bounds.h"
#include "timeline/run_view.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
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

namespace {

constexpr int retry_limit = 10;
constexpr auto longest_retry_after = std::chrono::seconds(60);
constexpr auto cancel_poll = std::chrono::milliseconds(50);
constexpr qsizetype reason_body_chars = 200;
// What is kept of a failed answer's body to find its first line of words in (reason_body_chars of it).
constexpr qsizetype body_head_bytes = 4096;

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

// What the server asked us to wait before the next attempt, at most the longest wait; zero when it
// asked nothing.
std::chrono::milliseconds retry_after(const QNetworkReply& reply)
{
    const qint64 ms = retry_after_ms(reply.rawHeader("Retry-After"), QDateTime::currentMSecsSinceEpoch());
    return std::chrono::milliseconds(
        std::clamp<qint64>(ms, 0, std::chrono::duration_cast<std::chrono::milliseconds>(longest_retry_after).count()));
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

// What one attempt came to, gathered as it goes; its reason is put in words once, at its end.
struct DownloadAttempt
{
    enum class Cut
    {
        None,
        NotHttp,
        WriteFailed,
        TooLarge,
        Deadline,
        Cancelled,
    } cut = Cut::None; // the first thing that ended the attempt before its answer did
    bool aborted = false;
    QString address;
    QString target; // the page file, absolute
    std::chrono::milliseconds stall_timeout{0};
    std::chrono::milliseconds deadline{0};
    QString write_error;
    qint64 received = 0;
    QByteArray body_head; // enough of the answer to say why a server refused
    int status = 0;
    QString status_text;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString error_text;
    bool whole = true;
    std::chrono::milliseconds retry_after{0};
    QString charset;

    void stop(Cut why)
    {
        if (cut == Cut::None)
            cut = why;
    }
};

namespace {

using Cut = DownloadAttempt::Cut;

// Why an attempt failed, in words for the log: the first row that applies says it. The user's
// word comes first, then what cut the download short, then the server's answer, the network and
// the body. No row applies to a page that arrived whole.
struct ReasonRow
{
    bool (*applies)(const DownloadAttempt&);
    QString (*says)(const DownloadAttempt&);
};

const ReasonRow reason_table[] = {
    {[](const DownloadAttempt& a) { return a.aborted; },
     [](const DownloadAttempt&) { return QStringLiteral("the download was aborted"); }},
    {[](const DownloadAttempt& a) { return a.cut == Cut::Cancelled; },
     [](const DownloadAttempt&) { return QStringLiteral("cancelled by the user"); }},
    {[](const DownloadAttempt& a) { return a.cut == Cut::NotHttp; },
     [](const DownloadAttempt& a) { return QStringLiteral("not an http address: %1").arg(a.address); }},
    {[](const DownloadAttempt& a) { return a.cut == Cut::Deadline; },
     [](const DownloadAttempt& a) {
         return QStringLiteral("the page did not arrive within %1").arg(seconds_text(a.deadline));
     }},
    {[](const DownloadAttempt& a) { return a.cut == Cut::TooLarge; },
     [](const DownloadAttempt&) {
         return QStringLiteral("the page is larger than %1 bytes").arg(en_us_number(max_page_bytes));
     }},
    {[](const DownloadAttempt& a) { return a.cut == Cut::WriteFailed; },
     [](const DownloadAttempt& a) {
         return QStringLiteral("cannot write the page file %1: %2").arg(a.target, a.write_error);
     }},
    {[](const DownloadAttempt& a) { return a.status != 0 && (a.status < 200 || a.status > 299); },
     [](const DownloadAttempt& a) {
         const QString line = body_first_line(a.body_head);
         const QString reason = QStringLiteral("HTTP %1 %2").arg(QString::number(a.status), a.status_text).trimmed();
         return line.isEmpty() ? reason : reason + QStringLiteral(": ") + line;
     }},
    // The transfer time-out is the only one that cancels the reply without our asking.
    {[](const DownloadAttempt& a) { return a.error == QNetworkReply::OperationCanceledError; },
     [](const DownloadAttempt& a) {
         return QStringLiteral("no data from the server for %1").arg(seconds_text(a.stall_timeout));
     }},
    {[](const DownloadAttempt& a) { return a.error != QNetworkReply::NoError; },
     [](const DownloadAttempt& a) { return a.error_text; }},
    {[](const DownloadAttempt& a) { return !a.whole; },
     [](const DownloadAttempt& a) {
         return QStringLiteral("the answer ended after %1 bytes, short of its length").arg(en_us_number(a.received));
     }},
};

QString failure_text(const DownloadAttempt& attempt)
{
    for (const ReasonRow& row : reason_table) {
        if (row.applies(attempt))
            return row.says(attempt);
    }
    return QString();
}

// The whole page, written beside the page file, takes its place: whatever lay at the path, a
// symbolic link too, is replaced and never written through. The page file is scratch space,
// deleted after its page: it is never synced to disk.
void commit(QTemporaryFile& file, DownloadAttempt& attempt)
{
    if (!file.flush()) {
        attempt.write_error = file.errorString();
        attempt.stop(Cut::WriteFailed);
        return;
    }
    file.close();
    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray to = QFile::encodeName(attempt.target);
    if (std::rename(from.constData(), to.constData()) == 0) {
        file.setAutoRemove(false);
    } else {
        attempt.write_error = QString::fromLocal8Bit(std::strerror(errno));
        attempt.stop(Cut::WriteFailed);
    }
}

} // namespace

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

PageFetch PageFetcher::outcome(bool ok) const
{
    PageFetch fetch;
    fetch.end = ok ? PageFetch::End::fetched : m_cancelled ? PageFetch::End::cancelled : PageFetch::End::failed;
    if (!ok)
        fetch.reason = m_reason;
    fetch.charset = m_charset;
    return fetch;
}

PageFetch PageFetcher::download_file(const QString& address, const QString& path)
{
    m_cancelled = false;
    return outcome(attempt_file(address, path));
}

bool PageFetcher::attempt_file(const QString& address, const QString& path)
{
    m_status = 0;
    m_retry_after = std::chrono::milliseconds(0);
    DownloadAttempt attempt;
    attempt.address = address;
    attempt.stall_timeout = m_stall_timeout;
    attempt.deadline = m_deadline;
    attempt.aborted = m_abort && m_abort->aborted();
    if (!attempt.aborted && m_cancel && m_cancel->load())
        attempt.cut = Cut::Cancelled;
    m_cut_by_user = false;
    m_charset.clear();
    try {
        attempt.target = QFileInfo(path).absoluteFilePath();
        const QUrl url = download_url(address);
        if (attempt.cut == Cut::None && !attempt.aborted && !is_http(url))
            attempt.cut = Cut::NotHttp;
        // An attempt never made leaves the page file as it was.
        if (attempt.aborted || attempt.cut != Cut::None)
            return finish(attempt);

        QTemporaryFile file(attempt.target + QStringLiteral(".XXXXXX"));
        if (file.open()) {
            const std::unique_ptr<QNetworkReply> reply = request(url);
            wait(*reply, file, attempt);
            if (failure_text(attempt).isEmpty())
                commit(file, attempt);
        } else {
            attempt.write_error = file.errorString();
            attempt.stop(Cut::WriteFailed);
        }
        const bool ok = finish(attempt);
        if (!ok)
            QFile::remove(path);
        return ok;
    } catch (const std::exception& e) {
        // Nothing below plans to raise: whatever does still ends as this attempt's failure.
        m_reason = QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        m_reason = QStringLiteral("unknown failure");
        return false;
    }
}

std::unique_ptr<QNetworkReply> PageFetcher::request(const QUrl& url)
{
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
    return std::unique_ptr<QNetworkReply>(m_manager->get(request));
}

namespace {

// Takes what has come of the answer into `file`; the cut that calls for, or Cut::None.
Cut take_chunk(QNetworkReply& reply, QFileDevice& file, DownloadAttempt& attempt)
{
    if (!reply.isOpen())
        return Cut::None;
    const QByteArray chunk = reply.readAll();
    if (attempt.cut != Cut::None || chunk.isEmpty())
        return Cut::None;
    if (attempt.body_head.size() < body_head_bytes)
        attempt.body_head += chunk.left(body_head_bytes - attempt.body_head.size());
    attempt.received += chunk.size();
    if (attempt.received > max_page_bytes)
        return Cut::TooLarge;
    if (file.write(chunk) != chunk.size()) {
        attempt.write_error = file.errorString();
        return Cut::WriteFailed;
    }
    return Cut::None;
}

// What the ended answer says of itself: its status, its error, whether it came whole, its wish to
// be left alone and its charset.
void note_answer(const QNetworkReply& reply, DownloadAttempt& attempt)
{
    attempt.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    attempt.status_text = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    attempt.error = reply.error();
    attempt.error_text = reply.errorString();
    attempt.whole = whole_body(reply, attempt.received);
    attempt.retry_after = retry_after(reply);
    attempt.charset = content_charset(reply);
}

} // namespace

// Writes the answer to `file` as it comes, until it ends or something cuts it short: the deadline,
// the size cap, a failed write, the user's cancel after its grace period, or an abort.
void PageFetcher::wait(QNetworkReply& reply, QTemporaryFile& file, DownloadAttempt& attempt)
{
    const auto stop = [&](Cut why) {
        attempt.stop(why);
        reply.abort();
    };
    const auto store = [&] {
        if (const Cut why = take_chunk(reply, file, attempt); why != Cut::None)
            stop(why);
    };

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QTimer cancel_watch;
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&reply, &QNetworkReply::readyRead, &loop, store);
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        bool known = false;
        const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > max_page_bytes && reply.rawHeader("Content-Encoding").isEmpty())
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
        const ArmedAbort armed(m_abort, &reply);
        if (m_abort && m_abort->aborted())
            reply.abort();
        if (!reply.isFinished()) {
            if (m_deadline.count() > 0)
                deadline.start(m_deadline);
            if (m_cancel)
                cancel_watch.start(cancel_poll);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }
    store();

    attempt.aborted = m_abort && m_abort->aborted();
    note_answer(reply, attempt);
}

bool PageFetcher::finish(const DownloadAttempt& attempt)
{
    m_status = attempt.status;
    m_retry_after = attempt.retry_after;
    m_cut_by_user = attempt.aborted || attempt.cut == Cut::Cancelled;
    m_reason = failure_text(attempt);
    if (m_reason.isEmpty())
        m_charset = attempt.charset;
    return m_reason.isEmpty();
}

PageFetch PageFetcher::fetch_page(const QString& address, const QString& path)
{
    m_cancelled = false;
    bool ok = attempt_file(address, path);
    if (!ok) {
        // Asking again cannot change a refusal of the request itself, bar a time-out or a limit.
        const auto worth_retrying = [this] {
            return !(m_status >= 400 && m_status <= 499 && m_status != 408 && m_status != 429);
        };
        const auto asked_to_wait = [this] { return m_status == 429 || m_status == 503; };
        while (!stop_requested() && worth_retrying()) {
            if (asked_to_wait() && !pause(m_retry_after))
                break;
            ok = attempt_file(address, path);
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
    return outcome(ok);
}
