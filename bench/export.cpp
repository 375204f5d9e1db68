// bench_export: twitts-export of a million-row archive in each format against sqlite3's own output
// (-csv, -json, -html) of the same columns of the same file in the same order, both writing to a
// file, taking turns; the export's peak memory for a tenth of the rows and for all of them, which
// stays the same when the export streams. Usage:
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

// The machine's load average over the last minute, as /proc/loadavg says it.
QString load_average()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readLine().split(' ').value(0));
}

// The order of the export (newest first, then as stored) in SQL that sqlite3 can run on the bench's
// dates, which all have the form "Wed, 16 Dec 2026 10:00:00 +0000": year, month, day, time.
const QString newest_first =
    QStringLiteral(" ORDER BY substr(dorv_date, 13, 4) || printf('%02d', instr('JanFebMarAprMayJunJulAugSepOctNovDec', "
                   "substr(dorv_date, 9, 3))) || substr(dorv_date, 6, 2) || substr(dorv_date, 18, 8) DESC, rowid");

// One format: sqlite3's own output of the same columns in the same order against the export, taking
// turns; their figures and ratios.
struct Comparison
{
    QString format;      // the export's --format
    QString sqlite_mode; // sqlite3's output mode
    QString columns;     // what sqlite3 selects
};

void compare(const Comparison& c, const QString& archive, const QString& output)
{
    const QString exporter = QStringLiteral(TWITTS_EXPORT_EXE);
    const QString load_before = load_average();
    const std::vector<Measured> measured =
        medians_of({{QStringLiteral("sqlite3"), c.sqlite_mode, archive,
                     QStringLiteral("SELECT ") + c.columns + QStringLiteral(" FROM twitt") + newest_first},
                    {exporter, QStringLiteral("--archive"), archive, QStringLiteral("--format"), c.format}},
                   output);
    const Measured& sqlite = measured[0];
    const Measured& exported = measured[1];
    out << "sqlite3 " << c.sqlite_mode << ", newest first:  " << figures(sqlite) << Qt::endl;
    out << "twitts-export --format " << c.format << ": " << figures(exported) << Qt::endl;
    out << QStringLiteral("  ratio of %1 to sqlite3 %2: %3 in time, %4 in CPU (target at most 1.5); load %5 before, "
                          "%6 after")
               .arg(c.format, c.sqlite_mode)
               .arg(exported.seconds / sqlite.seconds, 0, 'f', 2)
               .arg(exported.cpu_seconds / sqlite.cpu_seconds, 0, 'f', 2)
               .arg(load_before, load_average())
        << Qt::endl;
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
        const QString output = QDir(dir).filePath(QStringLiteral("export.out"));
        const QString exporter = QStringLiteral(TWITTS_EXPORT_EXE);

        out << row_total << " rows, medians of " << runs << " runs taking turns, to a file:" << Qt::endl;
        const QString columns = QStringLiteral("dorv_person, dorv_date, dorv_guid, dorv_guid, dorv_twitt");
        compare({QStringLiteral("csv"), QStringLiteral("-csv"), columns}, archive, output);
        compare({QStringLiteral("jsonl"), QStringLiteral("-json"), columns}, archive, output);
        compare({QStringLiteral("html"), QStringLiteral("-html"), columns}, archive, output);

        // Peak memory against the rows written: a tenth of the archive, then all.
        for (const char* format : {"csv", "jsonl", "html"}) {
            const QStringList command{exporter, QStringLiteral("--archive"), archive, QStringLiteral("--format"),
                                      QString::fromLatin1(format)};
            const Measured tenth =
                run(command + QStringList{QStringLiteral("--until"), QStringLiteral("2013-06-30")}, output);
            const Measured all = run(command, output);
            out << QStringLiteral("Peak memory of %1: %2 MB writing %3 MB; %4 MB writing %5 MB")
                       .arg(QString::fromLatin1(format))
                       .arg(tenth.peak_mb)
                       .arg(tenth.bytes >> 20)
                       .arg(all.peak_mb)
                       .arg(all.bytes >> 20)
                << Qt::endl;
        }
        // An empty search finds every row with a text: the rows as a search reads them, through QtSql.
        const Measured searched = run({exporter, QStringLiteral("--archive"), archive, QStringLiteral("--format"),
                                       QStringLiteral("csv"), QStringLiteral("--search"), QString()},
                                      output);
        out << "twitts-export --format csv --search \"\": " << figures(searched) << Qt::endl;
        QFile::remove(output);
    } catch (const DorvError& e) {
        out << "bench_export: " << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}
