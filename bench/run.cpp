// A full archive run through the window against the network's floor.
//
// The stand-in timeline service runs as its own process with one account of 169 pages of 20 posts.
// The floor is the same 169 pages fetched one after the other by a plain HTTP client that neither
// parses nor stores them. The run is the real one: "Get Twitts" on the window, the worker thread,
// a fresh archive each time. While it runs, a timer on the UI thread measures how long the event
// loop was kept from it.
//
//   bench_run [repetitions]        (default 5)
#include "Unit1.h"
#include "archive_schema.h"
#include "timeline_base.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int pages = 169;
constexpr int page_size = 20;
const QString user = QStringLiteral("bench");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void write_account(const QString& folder)
{
    QFile f(QDir(folder).filePath(user + ".jsonl"));
    f.open(QIODevice::WriteOnly);
    const QDateTime start(QDate(2013, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 1; i <= pages * page_size + 5; ++i) {
        QJsonObject post{{"id", QString::number(100000 + i)},
                         {"time", start.addSecs(97 * i).toString(Qt::ISODate)},
                         {"text", QString::fromUtf8("تغريدة رقم %1 — a post of the benchmark with some words, "
                                                    "and a link http://example.org/%1")
                                      .arg(i)}};
        f.write(QJsonDocument(post).toJson(QJsonDocument::Compact) + '\n');
    }
}

bool get(QNetworkAccessManager& net, const QString& url, QByteArray* body = nullptr)
{
    QNetworkReply* reply = net.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError;
    if (body)
        *body = reply->readAll();
    else
        reply->readAll();
    reply->deleteLater();
    return ok;
}

double floor_run(QNetworkAccessManager& net, const QString& base)
{
    QElapsedTimer t;
    t.start();
    for (int page = 1; page <= pages; ++page)
        if (!get(net, base + "/statuses/user_timeline/" + user + ".rss/?page=" + QString::number(page)))
            std::fprintf(stderr, "floor: page %d failed\n", page);
    return t.nsecsElapsed() / 1e6;
}

struct RunFigures
{
    double ms;
    double ui_blocked_ms;
};

RunFigures window_run(const QString& folder)
{
    QFile::remove(QDir(folder).filePath("Twitts.mdb"));
    QFile::remove(QDir(folder).filePath("Twitts.mdb-wal"));
    QFile::remove(QDir(folder).filePath("Twitts.mdb-shm"));
    create_archive(QDir(folder).filePath("Twitts.mdb"));
    QDir::setCurrent(folder);

    TForm1 form;
    form.show();
    form.Edit1->setText(user);

    // The UI thread's longest wait: a timer due every 2 ms, and the largest gap between its ticks.
    QElapsedTimer since_tick;
    double worst = 0;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        worst = std::max(worst, since_tick.nsecsElapsed() / 1e6 - 2.0);
        since_tick.restart();
    });

    QEventLoop done;
    QObject::connect(form.BMDThread1, &TBMDThread::worker_finished, &done, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    since_tick.start();
    watch.start(2);
    form.Button1->click();
    done.exec();
    const double ms = t.nsecsElapsed() / 1e6;
    watch.stop();
    QCoreApplication::processEvents();
    if (!form.Memo2->toPlainText().endsWith("Complete ..."))
        std::fprintf(stderr, "run did not complete:\n%s\n", qPrintable(form.Memo2->toPlainText().right(400)));
    return {ms, worst};
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir data, work;
    write_account(data.path());
    const quint16 port = free_port();
    QProcess service;
    service.setProgram(QCoreApplication::applicationDirPath() + "/../timeline-service/twitts-timeline-service");
    service.setArguments({"--data", data.path(), "--port", QString::number(port)});
    service.start();
    if (!service.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(service.program()));
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    set_timeline_base(base);

    QNetworkAccessManager net;
    QByteArray first;
    for (int i = 0; i < 100 && !get(net, base + "/statuses/user_timeline/" + user + ".rss/?page=1", &first); ++i)
        QThread::msleep(50);

    floor_run(net, base); // warm-up
    std::vector<double> floors, runs, blocked;
    for (int i = 0; i < reps; ++i) {
        floors.push_back(floor_run(net, base));
        const RunFigures r = window_run(work.path());
        runs.push_back(r.ms);
        blocked.push_back(r.ui_blocked_ms);
        std::printf("rep %d: floor %.0f ms, run %.0f ms, UI blocked at most %.1f ms\n", i + 1, floors.back(),
                    runs.back(), blocked.back());
    }
    service.kill();
    service.waitForFinished();

    struct rusage usage
    {};
    getrusage(RUSAGE_SELF, &usage);
    const double floor_ms = median(floors), run_ms = median(runs);
    std::printf("\n%d pages of %d items (%d new rows), %d repetitions\n", pages, page_size, pages * page_size, reps);
    std::printf("floor (plain HTTP, no parse/store), median: %8.0f ms\n", floor_ms);
    std::printf("full run through the window, median:       %8.0f ms\n", run_ms);
    std::printf("ratio run / floor:                         %8.2f   (target <= 1.5)\n", run_ms / floor_ms);
    std::printf("UI thread blocked, worst of all runs:      %8.1f ms (target <= 50)\n",
                *std::max_element(blocked.begin(), blocked.end()));
    std::printf("peak memory (max RSS):                     %8.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
