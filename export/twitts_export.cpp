// twitts-export: takes the rows of an archive out as CSV, JSON Lines or one offline web page.
#include "archive/archive.h"
#include "common/dorv_error.h"
#include "common/error_line.h"
#include "common/language_tag.h"
#include "common/user_folders.h"
#include "export/export_rows.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int usage_error = 2;

[[noreturn]] void fail(int status, const QString& message)
{
    write_error_line("twitts-export", message);
    std::exit(status);
}

// The launcher's archive: $XDG_DATA_HOME/dorv-twitter/Twitts.mdb.
QString default_archive()
{
    return dorv_data_folder() + QLatin1Char('/') + archive_file_name();
}

// A day (YYYY-MM-DD: the whole day, UTC) or a moment in ISO 8601 (without a zone: UTC), as the first
// second of --since or the last of --until (`end`).
std::optional<qint64> read_date(const QString& text, bool end)
{
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid() && text.size() == 10) {
        const QDateTime start(day, QTime(0, 0), Qt::UTC);
        return start.toSecsSinceEpoch() + (end ? 86399 : 0);
    }
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    // Stored dates are whole seconds: a moment within a second starts after that second's rows and
    // ends after them.
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 floor_seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return floor_seconds + (!end && floor_seconds * 1000 != ms ? 1 : 0);
}

// The descriptor a path names when it is one the program holds already: "-", /dev/stdout,
// /dev/fd/N, /proc/self/fd/N (links followed); -1 for any other path. Such a path is written through
// the descriptor, as the shell opened it: opened again, a file would be written from its start.
int open_descriptor(const QString& output)
{
    if (output == QLatin1String("-"))
        return STDOUT_FILENO;
    static const QRegularExpression descriptor(QStringLiteral("^/(?:proc/self|dev)/fd/(\\d+)$"));
    QString path = QFileInfo(output).absoluteFilePath();
    for (int links = 0; links < 40; ++links) {
        const QRegularExpressionMatch match = descriptor.match(QDir::cleanPath(path));
        if (match.hasMatch())
            return match.captured(1).toInt();
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = info.symLinkTarget();
    }
    return -1;
}

// Writes the rows into a descriptor that stays open (standard output, or one the shell gave).
ExportCount write_to_descriptor(const ExportRequest& request, int descriptor, const QString& name)
{
    QFile out;
    if (!out.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        throw ExportWriteError(QStringLiteral("cannot write to %1: %2").arg(name, out.errorString()));
    const ExportCount count = export_rows(request, out);
    if (!out.flush())
        throw ExportWriteError(QStringLiteral("cannot write to %1: %2").arg(name, out.errorString()));
    return count;
}

// Opens for writing, without creating or truncating, what is not a regular file (a FIFO, a device, a
// socket): such a target is written straight into and never replaced. -1 when `output` is a regular
// file, a folder or no file at all.
int open_special(const QString& output)
{
    const QByteArray path = QFile::encodeName(output);
    struct stat info;
    if (::stat(path.constData(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return -1;
    const int fd = ::open(path.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw ExportWriteError(
            QStringLiteral("cannot write %1: %2").arg(output, QString::fromLocal8Bit(strerror(errno))));
    // Swapped for a regular file meanwhile: that one is written whole or not at all, as any other.
    if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A regular file or a new path: written beside it and put in its place at the end, so a failed
// export leaves no half file.
ExportCount write_replacing(const ExportRequest& request, const QString& output)
{
    if (QFileInfo(output).isDir())
        throw ExportWriteError(QStringLiteral("cannot write %1: it is a folder").arg(output));
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly))
        throw ExportWriteError(QStringLiteral("cannot write %1: %2").arg(output, file.errorString()));
    const ExportCount count = export_rows(request, file);
    if (!file.commit())
        throw ExportWriteError(QStringLiteral("cannot write %1: %2").arg(output, file.errorString()));
    return count;
}

// Writes the export to `output` (empty or "-": standard output); 0, or the exit status and `error`.
int write_export(const ExportRequest& request, const QString& output, QString* error, ExportCount* count)
{
    try {
        if (output.isEmpty()) {
            *count = write_to_descriptor(request, STDOUT_FILENO, QStringLiteral("standard output"));
            return 0;
        }
        if (const int descriptor = open_descriptor(output); descriptor >= 0) {
            *count = write_to_descriptor(request, descriptor, output);
            return 0;
        }
        if (const int fd = open_special(output); fd >= 0) {
            const auto close_fd = qScopeGuard([fd] { ::close(fd); });
            *count = write_to_descriptor(request, fd, output);
            return 0;
        }
        *count = write_replacing(request, output);
        return 0;
    } catch (const ExportWriteError& failure) {
        *error = failure.message();
        return 1;
    } catch (const DorvError& failure) {
        // Refused as an archive, or unreadable in part.
        *error = failure.message();
        return usage_error;
    }
}

// The options, as --help shows them.
void add_options(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Writes the posts of an archive, newest first, as CSV, JSON Lines or one offline web page."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("archive"), QStringLiteral("The archive (default: the launcher's, %1).").arg(default_archive()),
         QStringLiteral("FILE")},
        {QStringLiteral("format"), QStringLiteral("csv, jsonl or html."), QStringLiteral("FORMAT")},
        {QStringLiteral("user"), QStringLiteral("Only this user's posts."), QStringLiteral("NAME")},
        {QStringLiteral("since"), QStringLiteral("Only posts from this day (YYYY-MM-DD, UTC) or moment (ISO 8601) on."),
         QStringLiteral("DATE")},
        {QStringLiteral("until"), QStringLiteral("Only posts up to this day (included) or moment."),
         QStringLiteral("DATE")},
        {QStringLiteral("search"), QStringLiteral("Only posts whose text contains TEXT, as the window searches."),
         QStringLiteral("TEXT")},
        {QStringLiteral("loose"), QStringLiteral("Search ignoring marks and letter forms, as the window's check box.")},
        {QStringLiteral("language"),
         QStringLiteral("Only posts in this language among theirs (a language tag such as th or en; en takes en-GB "
                        "too)."),
         QStringLiteral("CODE")},
        {QStringLiteral("bom"), QStringLiteral("CSV: start with the byte order mark spreadsheet programs need "
                                               "to read Arabic.")},
        {QStringLiteral("raw-cells"),
         QStringLiteral("CSV: write cells that start with = + - @, a tab or a carriage return as they are, "
                        "without the ' that keeps a spreadsheet program from running them as formulas.")},
        {QStringLiteral("media"),
         QStringLiteral("HTML: write the page as DIR/index.html and the kept media files it shows into DIR/media, "
                        "so that the folder opens offline with its pictures."),
         QStringLiteral("DIR")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Write to FILE instead of standard output."),
         QStringLiteral("FILE")},
    });
}

ExportFormat read_format(const QString& format)
{
    if (format == QLatin1String("csv"))
        return ExportFormat::Csv;
    if (format == QLatin1String("jsonl"))
        return ExportFormat::Jsonl;
    if (format == QLatin1String("html"))
        return ExportFormat::Html;
    if (format.isEmpty())
        fail(usage_error, QStringLiteral("--format csv, jsonl or html is needed"));
    fail(usage_error, QStringLiteral("unknown format \"%1\" (csv, jsonl or html)").arg(format));
}

// What the options ask for; a usage error ends the program with its line.
ExportRequest read_request(const QCommandLineParser& parser)
{
    ExportRequest request;
    request.format = read_format(parser.value(QStringLiteral("format")));
    request.archive =
        parser.isSet(QStringLiteral("archive")) ? parser.value(QStringLiteral("archive")) : default_archive();
    if (parser.isSet(QStringLiteral("user")))
        request.person = parser.value(QStringLiteral("user"));
    for (const bool until : {false, true}) {
        const QString name = until ? QStringLiteral("until") : QStringLiteral("since");
        if (!parser.isSet(name))
            continue;
        const std::optional<qint64> time = read_date(parser.value(name), until);
        if (!time)
            fail(usage_error, QStringLiteral("cannot read the date \"%1\" of --%2 (YYYY-MM-DD or ISO 8601)")
                                  .arg(parser.value(name), name));
        (until ? request.until : request.since) = time;
    }
    if (parser.isSet(QStringLiteral("search")))
        request.search = parser.value(QStringLiteral("search"));
    request.loose = parser.isSet(QStringLiteral("loose"));
    if (request.loose && request.search.isNull())
        fail(usage_error, QStringLiteral("--loose goes with --search"));
    if (parser.isSet(QStringLiteral("language"))) {
        request.language = parser.value(QStringLiteral("language"));
        if (!is_language_tag(request.language))
            fail(
                usage_error,
                QStringLiteral("\"%1\" of --language is not a language tag (th, en, pt-BR ...)").arg(request.language));
    }
    request.bom = parser.isSet(QStringLiteral("bom"));
    if (request.bom && request.format != ExportFormat::Csv)
        fail(usage_error, QStringLiteral("--bom is for --format csv"));
    if (parser.isSet(QStringLiteral("media"))) {
        request.media_dir = QFileInfo(parser.value(QStringLiteral("media"))).absoluteFilePath();
        if (request.format != ExportFormat::Html)
            fail(usage_error, QStringLiteral("--media is for --format html"));
        if (parser.isSet(QStringLiteral("output")))
            fail(usage_error, QStringLiteral("--media writes the page into its folder: leave out -o"));
    }
    request.raw_cells = parser.isSet(QStringLiteral("raw-cells"));
    if (request.raw_cells && request.format != ExportFormat::Csv)
        fail(usage_error, QStringLiteral("--raw-cells is for --format csv"));
    return request;
}

// The archive is checked before any output file is made: a bad archive leaves nothing behind.
void check_paths(const ExportRequest& request, const QString& output)
{
    if (!QFileInfo(request.archive).isFile())
        fail(usage_error, QStringLiteral("no archive at %1").arg(QDir::toNativeSeparators(request.archive)));
    if (!output.isEmpty() && QFileInfo(output).canonicalFilePath() == QFileInfo(request.archive).canonicalFilePath())
        fail(usage_error, QStringLiteral("the output %1 is the archive itself").arg(output));
}

// Every post is written; the service, though, reads no file with a post it cannot date.
void report_undated(const ExportRequest& request, const ExportCount& count)
{
    if (request.format != ExportFormat::Jsonl || count.undated == 0)
        return;
    write_error_line("twitts-export",
                     QStringLiteral("%1 %2 a date that cannot be read, written as stored: the timeline service does "
                                    "not read a file with such a post")
                         .arg(QString::number(count.undated),
                              count.undated == 1 ? QStringLiteral("post has") : QStringLiteral("posts have")));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("twitts-export"));

    QCommandLineParser parser;
    add_options(parser);
    if (!parser.parse(QCoreApplication::arguments()))
        fail(usage_error, parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        fail(usage_error, QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    const ExportRequest request = read_request(parser);
    const QString output = request.media_dir.isEmpty() ? parser.value(QStringLiteral("output"))
                                                       : request.media_dir + QStringLiteral("/index.html");
    check_paths(request, output);
    if (!request.media_dir.isEmpty() && !QDir().mkpath(request.media_dir))
        fail(1, QStringLiteral("cannot make the folder %1").arg(request.media_dir));

    QString error;
    ExportCount count;
    const int status = write_export(request, output, &error, &count);
    if (status != 0)
        fail(status, error);
    report_undated(request, count);
    return 0;
}
