// What keeping the posts' media files costs.
//
//   1. Memory: files of 1 MiB and of 90 MiB kept from a loopback server that streams them; the
//      peak resident memory of this process after each (it must not grow with the file's size).
//   2. Throughput: the same files (`count` of `size` MiB) kept by the keeper from a loopback server,
//      against `curl` fetching them one after another into files; MB/s and the ratio.
//   3. A run: the 9,000-post Mastodon account of the live tests, an image on every third post, at
//      the default pace on a clock `factor` times faster than the wall clock (the media's pace
//      between two requests to a host scaled the same way), with media and without, taking turns;
//      wall time and the ratio.
//
//   bench_media [factor] [count] [size MiB]      (default 50, 40 and 5)
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "media/media_keeper.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "support/media_archive.h"
#include "support/recording_view.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "timeline/run_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

// Serves /<n>-<size>.png on its own thread: a PNG signature, the file's number, then filler, sent
// in pieces as the socket drains, so that neither side holds a whole file.
class FileServer
{
public:
    FileServer()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_server = new QTcpServer(&m_context);
                QObject::connect(m_server, &QTcpServer::newConnection, &m_context, [this] { serve(); });
                m_server->listen(QHostAddress::LocalHost);
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~FileServer()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString url(int n, qint64 size) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2-%3.png").arg(m_port).arg(n).arg(size);
    }

private:
    struct Context : QObject
    {};
    void serve()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto left = std::make_shared<qint64>(-1);
            auto request = std::make_shared<QByteArray>();
            auto pump = [socket, left] {
                static const QByteArray filler(256 * 1024, 'f');
                while (*left > 0 && socket->bytesToWrite() < 1024 * 1024) {
                    const qint64 n = std::min<qint64>(*left, filler.size());
                    socket->write(filler.constData(), n);
                    *left -= n;
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, left, request, pump] {
                *request += socket->readAll();
                if (!request->contains("\r\n\r\n") || *left >= 0)
                    return;
                const QByteArray target = request->split(' ').value(1);
                const QList<QByteArray> parts = target.mid(1).split('.').value(0).split('-');
                const qint64 size = parts.value(1).toLongLong();
                QByteArray head("\x89PNG\r\n\x1A\n", 8);
                head += parts.value(0).rightJustified(16, '0');
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(size) + "\r\n\r\n" + head);
                *left = size - head.size();
                pump();
            });
        }
    }

    QThread m_thread;
    Context m_context;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
};

qint64 peak_rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

MediaSettings loopback_media()
{
    MediaSettings media;
    media.keep = true;
    media.limits.allow_private = true;
    return media;
}

// An archive in `folder` with one post showing `urls`.
QString archive_with(const QString& folder, const QStringList& urls)
{
    const QString path = QDir(folder).filePath(archive_file_name());
    archive_with_media(path, urls);
    return path;
}

double keep_seconds(const QString& path, const MediaSettings& media)
{
    const std::atomic<bool> cancel{false};
    QElapsedTimer timer;
    timer.start();
    keep_due_media(path, media, QString(), cancel, [](const QString& line) {
        if (!line.startsWith(QLatin1String("Media of")) && !line.startsWith(QLatin1String("Media folder")))
            std::printf("  %s\n", qPrintable(line));
    });
    return timer.elapsed() / 1000.0;
}

void memory(FileServer& server, int& next)
{
    std::printf("Memory (peak resident, this process):\n");
    for (const qint64 mib : {1, 90}) {
        QTemporaryDir dir;
        QStringList urls;
        for (int i = 0; i < 2; ++i)
            urls << server.url(next++, mib << 20);
        const double seconds = keep_seconds(archive_with(dir.path(), urls), loopback_media());
        std::printf("  2 files of %3lld MiB kept in %6.2f s: peak %6.1f MiB\n", static_cast<long long>(mib), seconds,
                    peak_rss_kib() / 1024.0);
    }
}

void throughput(FileServer& server, int& next, int count, qint64 mib)
{
    const qint64 size = mib << 20;
    const double total_mb = double(count * size) / 1e6;
    const auto urls = [&server, &next, count, size] {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << server.url(next++, size);
        return list;
    };
    std::printf("Throughput, %d files of %lld MiB from loopback:\n", count, static_cast<long long>(mib));

    // As shipped, then with the pause between two requests to one host lifted: on loopback a file
    // takes a few milliseconds, so the pause, not the download, sets the pace of the first.
    QTemporaryDir keeper_dir;
    const double keeper = keep_seconds(archive_with(keeper_dir.path(), urls()), loopback_media());
    MediaSettings unpaced = loopback_media();
    unpaced.host_pace_ms = 0;
    QTemporaryDir unpaced_dir;
    const double engine = keep_seconds(archive_with(unpaced_dir.path(), urls()), unpaced);

    // curl writes into the page cache and leaves; the keeper syncs every file before it counts it
    // as kept, so curl is timed alone and with a sync of its files afterwards.
    QStringList curl_args{QStringLiteral("-s"), QStringLiteral("--fail")};
    QStringList files;
    QTemporaryDir curl_dir;
    for (const QString& url : urls()) {
        files << QDir(curl_dir.path()).filePath(QString::number(files.size()));
        curl_args << url << QStringLiteral("-o") << files.last();
    }
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), curl_args);
    curl.waitForFinished(-1);
    const double by_curl = timer.elapsed() / 1000.0;
    QProcess sync;
    sync.start(QStringLiteral("sync"), files);
    sync.waitForFinished(-1);
    const double by_curl_synced = timer.elapsed() / 1000.0;

    std::printf("  keeper, as shipped           %6.2f s  %7.1f MB/s (%d ms between two requests to a host)\n", keeper,
                total_mb / keeper, loopback_media().host_pace_ms);
    std::printf("  keeper, no pause             %6.2f s  %7.1f MB/s\n", engine, total_mb / engine);
    std::printf("  curl, one after another      %6.2f s  %7.1f MB/s (exit %d)\n", by_curl, total_mb / by_curl,
                curl.exitCode());
    std::printf("  curl, then sync of its files %6.2f s  %7.1f MB/s\n", by_curl_synced, total_mb / by_curl_synced);
    std::printf("  keeper / curl throughput     %6.2f as shipped, %.2f without the pause; against curl with sync "
                "%.2f and %.2f (target at least 0.8)\n",
                by_curl / keeper, by_curl / engine, by_curl_synced / keeper, by_curl_synced / engine);
}

double run_seconds(double factor, bool with_media, FileServer& files, int& next, int* kept)
{
    ScaledClock clock(factor);
    MastodonDouble upstream;
    MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
    for (int k = 9000; k >= 1; --k) {
        QJsonObject status = mastodon_own_status(k);
        if (k % 3 == 0) {
            status.insert("media_attachments",
                          QJsonArray{QJsonObject{{"type", "image"},
                                                 {"url", files.url(next++, 60000 + k)},
                                                 {"description", QStringLiteral("picture %1").arg(k)}}});
        }
        account.statuses << status;
    }
    upstream.add_account(account);
    upstream.set_budget(300, 15 * 60 * 1000, &clock);
    upstream.start();

    TimelineService service;
    LiveSettings live;
    live.mastodon_base = upstream.base_url();
    live.clock = &clock;
    live.hold_ms = int(std::min<double>(20000 * factor, 1e9));
    service.set_live(live);
    service.listen();

    QTemporaryDir dir;
    RunSettings settings = RunSettings::at_start();
    settings.timeline_base = service.base_url();
    settings.archive_path = QDir(dir.path()).filePath(archive_file_name());
    settings.page_path = QDir(dir.path()).filePath(QStringLiteral("page.xml"));
    settings.media = loopback_media();
    settings.media.keep = with_media;
    settings.media.host_pace_ms = int(settings.media.host_pace_ms / factor);
    create_archive(settings.archive_path);

    RecordingView view(QStringLiteral("alice@") + mastodon_host, true);
    TwittArchive archive(settings.archive_path);
    PageFetcher fetcher(view);
    const std::atomic<bool> cancel{false};
    QElapsedTimer timer;
    timer.start();
    archive_run(settings, view, archive, fetcher, cancel);
    const double seconds = timer.elapsed() / 1000.0;
    archive.archive_close();
    TwittArchive check(settings.archive_path, ArchiveAccess::ReadOnly);
    check.archive_open();
    *kept = int(check.media_totals().files);
    if (view.logs().last() != QLatin1String("Compelete."))
        std::printf("  the run ended: %s\n", qPrintable(view.logs().last()));
    return seconds;
}

void run(double factor, FileServer& files, int& next)
{
    std::printf("A run of 9,000 Mastodon posts, an image on every third, pace x%.0f:\n", factor);
    double with_total = 0, without_total = 0;
    for (int round = 0; round < 2; ++round) {
        int kept = 0;
        const bool media_first = round == 1;
        const double a = run_seconds(factor, media_first, files, next, &kept);
        const int kept_a = kept;
        const double b = run_seconds(factor, !media_first, files, next, &kept);
        const double with = media_first ? a : b;
        const double without = media_first ? b : a;
        with_total += with;
        without_total += without;
        std::printf("  round %d: with media %6.2f s (%d files kept), without %6.2f s, ratio %.3f\n", round + 1, with,
                    media_first ? kept_a : kept, without, with / without);
    }
    std::printf("  with / without, both rounds  %.3f (target at most 1.1)\n", with_total / without_total);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double factor = argc > 1 ? std::max(1.0, QByteArray(argv[1]).toDouble()) : 50;
    const int count = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 40;
    const qint64 mib = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 5;
    FileServer files;
    int next = 0;
    memory(files, next);
    throughput(files, next, count, mib);
    run(factor, files, next);
    return 0;
}
