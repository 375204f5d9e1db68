// bench_export: twitts-export --format csv of a million-row archive against sqlite3 -csv selecting
// the same columns of the same file, both writing to a file; and the export's peak memory for a
// tenth of the rows and for all of them, which stays the same when the export streams. Usage:
// bench_export [cache folder]; the folder may also come from DORV_BENCH_DIR and defaults to
// /tmp/dorv-bench. The archive is generated there once, with a fixed seed, and reused.
#include "archive/archive_schema.h"
#include "bench/bench_stats.h"
#include "common/dorv_error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int row_total = 1000000;
constexpr int runs = 3;

QTextStream out(stdout);

// Rows as the archive run stores them: "user: text", the feed's dates (shuffled, so that the
// newest-first order has work to do), the service's identifiers, texts of Latin and Arabic words
// with commas and quotes that CSV must quote.
void generate(const QString& path)
{
    out << "Generating " << row_total << " rows in " << path << " ..." << Qt::endl;
    const QString part = path + QStringLiteral(".part");
    QFile::remove(part);
    create_archive(part, false);
    std::mt19937_64 rng(20261216);
    const QStringList words =
        QStringLiteral("the and to of in is it you that for on with good morning day love people today "
                       "في من على إلى الله أن لا ما هذا اليوم الناس الحمد لله الخير صباح مساء قلب حب وطن "
                       "\"quoted\" comma, 😀 http://t.co/abc12345")
            .split(QLatin1Char(' '));
    const QDateTime start(QDate(2012, 1, 1), QTime(0, 0), Qt::UTC);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_generate"));
        db.setDatabaseName(part);
        if (!db.open())
            throw DorvError(db.lastError().text());
        QSqlQuery query(db);
        query.exec(QStringLiteral("BEGIN"));
        query.prepare(
            QStringLiteral("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES (?, ?, ?, ?)"));
        for (int i = 0; i < row_total; ++i) {
            const QString user = QStringLiteral("user%1").arg(rng() % 50);
            QString text = user + QStringLiteral(": ");
            const int length = 60 + int(rng() % 80);
            while (text.size() < length)
                text += words.at(int(rng() % words.size())) + QLatin1Char(' ');
            const QDateTime time = start.addSecs(qint64(rng() % (15ULL * 365 * 86400)));
            query.bindValue(0, user);
            query.bindValue(1, QLocale::c().toString(time, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
                                   QStringLiteral(" +0000"));
            query.bindValue(2, text.trimmed());
            query.bindValue(3, user + QStringLiteral("/statuses/%1").arg(1000000000000LL + i));
            if (!query.exec())
                throw DorvError(query.lastError().text());
        }
        query.exec(QStringLiteral("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_generate"));
    if (!QFile::rename(part, path))
        throw DorvError(QStringLiteral("cannot rename %1").arg(part));
}

struct Measured
{
    double seconds = 0;
    double cpu_seconds = 0; // user and system: what a machine busy with other work does not inflate
    long peak_mb = 0;
    qint64 bytes = 0;
};

// Runs `argv` with its standard output to `output`; its wall time and peak resident memory.
Measured run(const QStringList& arguments, const QString& output)
{
    std::vector<QByteArray> owned;
    for (const QString& a : arguments)
        owned.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray out_path = output.toLocal8Bit();

    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage
    {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw DorvError(QStringLiteral("%1 failed").arg(arguments.join(QLatin1Char(' '))));
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {timer.nsecsElapsed() / 1e9, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss / 1024,
            QFileInfo(output).size()};
}

// Runs each command `runs` times, taking turns, so that a machine busy with other work weighs on
// each alike; the median wall and CPU time of each.
std::vector<Measured> medians_of(const std::vector<QStringList>& commands, const QString& output)
{
    std::vector<std::vector<double>> seconds(commands.size()), cpu(commands.size());
    std::vector<Measured> last(commands.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t c = 0; c < commands.size(); ++c) {
            last[c] = run(commands[c], output);
            seconds[c].push_back(last[c].seconds);
            cpu[c].push_back(last[c].cpu_seconds);
        }
    }
    for (size_t c = 0; c < commands.size(); ++c) {
        last[c].seconds = median(seconds[c]);
        last[c].cpu_seconds = median(cpu[c]);
    }
    return last;
}

// "<time> s (CPU <cpu> s), <output> MB, peak <memory> MB" for one measured command.
QString figures(const Measured& m)
{
    return QStringLiteral("%1 s (CPU %2 s), %3 MB, peak %4 MB")
        .arg(m.seconds, 0, 'f', 2)
        .arg(m.cpu_seconds, 0, 'f', 2)
        .arg(m.bytes >> 20)
        .arg(m.peak_mb);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString dir = qEnvironmentVariable("DORV_BENCH_DIR", QStringLiteral("/tmp/dorv-bench"));
    if (argc > 1)
        dir = QString::fromLocal8Bit(argv[1]);
    try {
        QDir().mkpath(dir);
        const QString archive = QDir(dir).filePath(QStringLiteral("export-1m.mdb"));
        if (!QFile::exists(archive))
            generate(archive);
        const QString csv = QDir(dir).filePath(QStringLiteral("export.csv"));
        const QString exporter = QStringLiteral(TWITTS_EXPORT_EXE);

        out << "CSV of " << row_total << " rows, median of " << runs << " runs taking turns, to a file:" << Qt::endl;
        const std::vector<Measured> measured = medians_of(
            {{QStringLiteral("sqlite3"), QStringLiteral("-csv"), QStringLiteral("-header"), archive,
              QStringLiteral("SELECT dorv_person, dorv_date, dorv_guid, dorv_guid, dorv_twitt FROM twitt")},
             {QStringLiteral("sqlite3"), QStringLiteral("-csv"), QStringLiteral("-header"), archive,
              QStringLiteral("SELECT dorv_person, dorv_date, dorv_guid, dorv_guid, dorv_twitt FROM twitt ORDER BY "
                             "dorv_date DESC")},
             {exporter, QStringLiteral("--archive"), archive, QStringLiteral("--format"), QStringLiteral("csv")}},
            csv);
        const Measured& plain = measured[0];
        const Measured& ordered = measured[1];
        const Measured& exported = measured[2];
        out << "  sqlite3 -csv, stored order:        " << figures(plain) << Qt::endl;
        out << "  sqlite3 -csv, ORDER BY dorv_date:  " << figures(ordered) << Qt::endl;
        out << "  twitts-export --format csv:        " << figures(exported) << " (newest first, ISO dates)" << Qt::endl;
        out << QStringLiteral("  ratio to sqlite3 -csv: %1 in time, %2 in CPU (target at most 1.5); to its sorted "
                              "select: %3 in time, %4 in CPU")
                   .arg(exported.seconds / plain.seconds, 0, 'f', 2)
                   .arg(exported.cpu_seconds / plain.cpu_seconds, 0, 'f', 2)
                   .arg(exported.seconds / ordered.seconds, 0, 'f', 2)
                   .arg(exported.cpu_seconds / ordered.cpu_seconds, 0, 'f', 2)
            << Qt::endl;

        // Peak memory against the rows written: a tenth of the archive (one user in five), then all.
        const Measured tenth = run({exporter, QStringLiteral("--archive"), archive, QStringLiteral("--format"),
                                    QStringLiteral("csv"), QStringLiteral("--until"), QStringLiteral("2013-06-30")},
                                   csv);
        out << QStringLiteral("Peak memory: %1 MB writing %2 MB; %3 MB writing %4 MB")
                   .arg(tenth.peak_mb)
                   .arg(tenth.bytes >> 20)
                   .arg(exported.peak_mb)
                   .arg(exported.bytes >> 20)
            << Qt::endl;
        // An empty search finds every row with a text: the rows as a search reads them, through QtSql.
        const Measured searched = run({exporter, QStringLiteral("--archive"), archive, QStringLiteral("--format"),
                                       QStringLiteral("csv"), QStringLiteral("--search"), QString()},
                                      csv);
        out << "twitts-export --format csv --search \"\": " << figures(searched) << Qt::endl;
        for (const char* format : {"jsonl", "html"}) {
            const Measured other = run({exporter, QStringLiteral("--archive"), archive, QStringLiteral("--format"),
                                        QString::fromLatin1(format)},
                                       csv);
            out << "twitts-export --format " << format << ": " << figures(other) << Qt::endl;
        }
        QFile::remove(csv);
    } catch (const DorvError& e) {
        out << "bench_export: " << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}
