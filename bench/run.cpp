// A full archive run through the window against the network's floor.
//
// The stand-in timeline service runs as its own process with one account of 169 pages of 20 posts.
// The floor is the same 169 pages fetched one after the other by a plain HTTP client that neither
// parses nor stores them. The run is the real one: "Get Twitts" on the window, the worker thread,
// a fresh archive each time. While it runs, a timer on the UI thread measures how long the event
// loop was kept from it.
//
//   bench_run [repetitions]        (default 5)
//
// It runs twice: once with the service answering as fast as loopback allows, once with a delay of
// 30 ms per page, a fast real network. Each repetition runs twice, into an archive as twitts-init makes
// it and into one without the index of the search that ignores marks and letter forms (as an earlier
// version made it), which shows what keeping that index in step costs a run. Then a run of one page
// of long texts (twenty posts just under the bound of an item's text) shows what laying out long
// lines costs the window.
#include "archive/archive_schema.h"
#include "bench/bench_stats.h"
#include "bench/event_loop_watch.h"
#include "common/page_ceiling.h"
#include "timeline/run_settings.h"
#include "ui/Unit1.h"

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
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int pages = run_page_limit;
constexpr int page_size = 20;
const QString user = QStringLiteral("bench");
const QString long_user = QStringLiteral("bench_long");
constexpr int long_text_chars = 60000;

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

// Twenty posts of long Arabic and Latin text, one page.
void write_long_account(const QString& folder)
{
    QFile f(QDir(folder).filePath(long_user + ".jsonl"));
    f.open(QIODevice::WriteOnly);
    const QDateTime start(QDate(2013, 1, 1), QTime(0, 0), Qt::UTC);
    const QString words = QString::fromUtf8("تغريدة طويلة جدا long words ");
    for (int i = 1; i <= page_size; ++i) {
        QString text = QString::number(i) + QLatin1Char(' ');
        while (text.size() < long_text_chars)
            text += words;
        text.truncate(long_text_chars);
        QJsonObject post{
            {"id", QString::number(900000 + i)}, {"time", start.addSecs(97 * i).toString(Qt::ISODate)}, {"text", text}};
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
    double ui_busy_ms; // the UI thread's CPU time within its longest gap between ticks
};

// Takes the loose search's tables and triggers out of a new archive, leaving the exact search's.
void drop_loose_index(const QString& path)
{
    const QString name = QStringLiteral("bench-drop-loose");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
        for (const char* statement :
             {"DROP TRIGGER twitt_loose_insert", "DROP TRIGGER twitt_loose_delete", "DROP TRIGGER twitt_loose_update",
              "DROP TABLE twitt_loose_fts", "DROP TABLE twitt_loose", "DROP TABLE twitt_loose_pending"}) {
            QSqlQuery query(db);
            if (!query.exec(QLatin1String(statement)))
                qFatal("%s: %s", statement, qPrintable(query.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

RunFigures window_run(const QString& base, const QString& folder, const QString& who = user,
                      const QString& ending = "Complete ...", bool loose_index = true)
{
    QFile::remove(QDir(folder).filePath(archive_file_name()));
    QFile::remove(QDir(folder).filePath(archive_file_name() + "-wal"));
    QFile::remove(QDir(folder).filePath(archive_file_name() + "-shm"));
    create_archive(QDir(folder).filePath(archive_file_name()));
    if (!loose_index)
        drop_loose_index(QDir(folder).filePath(archive_file_name()));
    QDir::setCurrent(folder);

    RunSettings settings = RunSettings::at_start();
    settings.timeline_base = base;
    TForm1 form(settings);
    form.show();
    form.Edit1->setText(who);

    // The UI thread's longest wait.
    UiWatch watch;

    QEventLoop done;
    QObject::connect(form.BMDThread1, &TBMDThread::worker_finished, &done, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    watch.start();
    form.Button1->click();
    done.exec();
    const double ms = t.nsecsElapsed() / 1e6;
    watch.stop();
    QCoreApplication::processEvents();
    if (!form.Memo2->toPlainText().endsWith(ending))
        std::fprintf(stderr, "run did not complete:\n%s\n", qPrintable(form.Memo2->toPlainText().right(400)));
    return {ms, watch.blocked_ms(), watch.busy_ms()};
}

struct Figures
{
    double floor_ms;
    double run_ms;
    double run_without_loose_ms; // the same run into an archive without the loose search's index
    double loose_cost;           // median over the repetitions of the one run against the other
    double ui_blocked_ms;
    double ui_busy_ms;
};

// Medians over `reps` of the floor and the run, with the service answering each page after
// `latency_ms` (0: as fast as loopback allows).
Figures measure(const QString& data, const QString& work, int reps, int latency_ms)
{
    const quint16 port = free_port();
    QProcess service;
    service.setProgram(QCoreApplication::applicationDirPath() + "/../timeline-service/twitts-timeline-service");
    QStringList args{"--data", data, "--port", QString::number(port), "--page-size", QString::number(page_size)};
    if (latency_ms > 0)
        args << "--fault"
             << "slow"
             << "--fault-delay" << QString::number(latency_ms);
    service.setArguments(args);
    service.start();
    if (!service.waitForStarted())
        qFatal("cannot start %s", qPrintable(service.program()));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QNetworkAccessManager net;
    for (int i = 0; i < 100 && !get(net, base + "/statuses/user_timeline/" + user + ".rss/?page=1"); ++i)
        QThread::msleep(50);

    floor_run(net, base); // warm-up
    std::vector<double> floors, runs, runs_without_loose, loose_costs, blocked, busy;
    for (int i = 0; i < reps; ++i) {
        floors.push_back(floor_run(net, base));
        const auto run_without_loose = [&] {
            runs_without_loose.push_back(window_run(base, work, user, QStringLiteral("Complete ..."), false).ms);
        };
        // The two runs take turns going first, so neither gains from the other's warm caches.
        if (i % 2)
            run_without_loose();
        const RunFigures r = window_run(base, work);
        runs.push_back(r.ms);
        blocked.push_back(r.ui_blocked_ms);
        busy.push_back(r.ui_busy_ms);
        if (!(i % 2))
            run_without_loose();
        loose_costs.push_back(runs.back() / runs_without_loose.back());
        std::printf("  latency %d ms, rep %d: floor %.0f ms, run %.0f ms (without the loose index %.0f ms), UI "
                    "blocked at most %.1f ms (busy %.1f ms)\n",
                    latency_ms, i + 1, floors.back(), runs.back(), runs_without_loose.back(), blocked.back(),
                    busy.back());
    }
    if (latency_ms == 0) {
        double worst_long = 0;
        double busy_long = 0;
        for (int i = 0; i < reps; ++i) {
            const RunFigures r = window_run(base, work, long_user, QStringLiteral("Compelete."));
            worst_long = std::max(worst_long, r.ui_blocked_ms);
            busy_long = std::max(busy_long, r.ui_busy_ms);
            std::printf("  long texts (%d items of %d characters), rep %d: run %.0f ms, UI blocked at most %.1f ms "
                        "(busy %.1f ms)\n",
                        page_size, long_text_chars, i + 1, r.ms, r.ui_blocked_ms, r.ui_busy_ms);
        }
        std::printf("  long texts: UI blocked at most %.1f ms, busy at most %.1f ms\n", worst_long, busy_long);
    }
    service.kill();
    service.waitForFinished();
    return {median(floors),
            median(runs),
            median(runs_without_loose),
            median(loose_costs),
            *std::max_element(blocked.begin(), blocked.end()),
            *std::max_element(busy.begin(), busy.end())};
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir data, work;
    write_account(data.path());
    write_long_account(data.path());

    std::printf("%d pages of %d items (%d new rows into a fresh archive), %d repetitions\n", pages, page_size,
                pages * page_size, reps);
    std::printf("%-34s %10s %10s %7s %14s %11s %16s %11s\n", "service", "floor ms", "run ms", "ratio", "UI blocked ms",
                "UI busy ms", "no loose idx ms", "loose cost");
    for (const int latency : {0, 30}) {
        const Figures f = measure(data.path(), work.path(), reps, latency);
        const QString label =
            latency ? QStringLiteral("loopback + %1 ms per page").arg(latency) : QStringLiteral("loopback, no delay");
        std::printf("%-34s %10.0f %10.0f %7.2f %14.1f %11.1f %16.0f %11.2f\n", qPrintable(label), f.floor_ms, f.run_ms,
                    f.run_ms / f.floor_ms, f.ui_blocked_ms, f.ui_busy_ms, f.run_without_loose_ms, f.loose_cost);
    }
    struct rusage usage
    {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "targets: ratio <= 1.5, UI blocked <= 50 ms (busy: the UI thread's own CPU time in its longest "
        "stretch between two ticks, which a loaded machine does not inflate), loose cost (each repetition's run "
        "against its run without the loose index, median) <= 1.20\n");
    std::printf("peak memory (max RSS): %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
