// twitts-archive: runs the window's archive run for each account given, in turn, into the archive of
// the archive folder, printing the activity log on standard output.
//
//   twitts-archive [--archive-folder DIR] [--new-only] [--accounts-file FILE] [--texts] [USER...]
//   twitts-archive ... [--no-media | --media-only] [--allow-private-media] [--media-max-bytes N]
//
// Exit status: 0 when every run ended as a whole run ends, 1 when one failed or could not start,
// 2 for a usage error, 128 plus the signal's number when SIGINT or SIGTERM cancelled the runs.

#include "archive/archive.h"
#include "archiver/accounts_file.h"
#include "archiver/console_view.h"
#include "archiver/timeline_start.h"
#include "common/page_ceiling.h"
#include "timeline/archive_run.h"
#include "timeline/media_keeper.h"
#include "timeline/page_fetch.h"
#include "timeline/run_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> user_cancel{false};
volatile std::sig_atomic_t cancel_signal = 0;

static_assert(std::atomic<bool>::is_always_lock_free, "the cancel flag is set from a signal handler");

extern "C" void cancel_runs(int signal_number)
{
    cancel_signal = signal_number;
    user_cancel.store(true);
}

void usage_error(const QString& message)
{
    std::fprintf(stderr, "twitts-archive: %s (see --help)\n", qPrintable(message));
}

void error(const QString& message)
{
    std::fprintf(stderr, "twitts-archive: %s\n", qPrintable(message));
}

QString default_archive_folder()
{
    QString data_home = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(data_home)) // a relative value is invalid and ignored
        data_home = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data_home + QStringLiteral("/dorv-twitter"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("twitts-archive"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Archives the timelines of the accounts given, one after another, as the window's Download does,\n"
        "and prints the activity log."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("archive-folder"),
         QStringLiteral("Folder of the archive Twitts.mdb (default: $XDG_DATA_HOME/dorv-twitter)."),
         QStringLiteral("dir")},
        {QStringLiteral("new-only"),
         QStringLiteral("End each run at the first post the archive holds (\"Get Duplicat data\" off).")},
        {QStringLiteral("accounts-file"),
         QStringLiteral("Also archive the accounts of this file: one name a line, # comments."),
         QStringLiteral("file")},
        {QStringLiteral("texts"), QStringLiteral("Print each post's text too, as the window's text view shows them.")},
        {QStringLiteral("no-media"), QStringLiteral("Keep no media files (the posts' media are still noted).")},
        {QStringLiteral("media-only"),
         QStringLiteral("Walk no timeline: fetch the media files still to fetch, of the accounts given or all.")},
        {QStringLiteral("allow-private-media"),
         QStringLiteral("Also fetch media from loopback and private addresses (media hosted at home).")},
        {QStringLiteral("media-max-bytes"), QStringLiteral("Keep no media file larger than this (default 100 MiB)."),
         QStringLiteral("bytes")},
    });
    parser.addPositionalArgument(QStringLiteral("user"), QStringLiteral("User names, as typed in the window."),
                                 QStringLiteral("[USER...]"));
    if (!parser.parse(app.arguments())) {
        usage_error(parser.errorText());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    QStringList users = parser.positionalArguments();
    if (parser.isSet(QStringLiteral("accounts-file"))) {
        QString message;
        if (!read_accounts_file(parser.value(QStringLiteral("accounts-file")), &users, &message)) {
            usage_error(message);
            return 2;
        }
    }
    const bool media_only = parser.isSet(QStringLiteral("media-only"));
    if (media_only && parser.isSet(QStringLiteral("no-media"))) {
        usage_error(QStringLiteral("--media-only and --no-media exclude each other"));
        return 2;
    }
    MediaSettings media = media_settings_from_environment();
    if (parser.isSet(QStringLiteral("no-media")))
        media.keep = false;
    if (parser.isSet(QStringLiteral("allow-private-media")))
        media.limits.allow_private = true;
    if (parser.isSet(QStringLiteral("media-max-bytes"))) {
        bool ok = false;
        media.limits.max_bytes = parser.value(QStringLiteral("media-max-bytes")).toLongLong(&ok);
        if (!ok || media.limits.max_bytes <= 0) {
            usage_error(QStringLiteral("--media-max-bytes needs a number of bytes above 0"));
            return 2;
        }
    }
    if (users.isEmpty() && !media_only) {
        usage_error(QStringLiteral("no account to archive: give user names or --accounts-file"));
        return 2;
    }

    // As the window: DORV_TIMELINE_BASE points one session at another service.
    RunSettings settings;
    settings.media = media;
    try {
        const SessionTimelineBase base = session_timeline_base();
        if (!base.ignored.isEmpty())
            error(QStringLiteral("DORV_TIMELINE_BASE ignored: not an http(s) address: %1").arg(base.ignored));
        settings.timeline_base = base.address;
    } catch (const std::exception& e) {
        error(QString::fromUtf8(e.what()));
        return 2;
    }

    const QString folder = parser.isSet(QStringLiteral("archive-folder"))
                               ? parser.value(QStringLiteral("archive-folder"))
                               : default_archive_folder();
    if (!QDir::setCurrent(folder)) {
        error(QStringLiteral("cannot enter the archive folder %1").arg(folder));
        return 1;
    }
    // The page file of these runs is this process's own: the window, or another twitts-archive, may
    // be running into the same archive at the same time.
    QTemporaryDir page_folder(QDir::tempPath() + QStringLiteral("/twitts-archive-XXXXXX"));
    if (!page_folder.isValid()) {
        error(QStringLiteral("cannot make a folder for the page file: %1").arg(page_folder.errorString()));
        return 1;
    }
    settings.archive_path = QDir(folder).absoluteFilePath(QStringLiteral("Twitts.mdb"));
    settings.page_path = QDir(page_folder.path()).filePath(QStringLiteral("temp.qelheadlines.xml"));

    // The signals only ask the runs to end, as the window's Cancel does: the run under way keeps
    // every row it stored and ends "Cancel By User.", and no later account is started.
    struct sigaction action = {};
    action.sa_handler = cancel_runs;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A file over the process's size limit is then a write that fails, said in the log, not a kill.
    signal(SIGXFSZ, SIG_IGN);

    if (media_only) {
        bool ok = true;
        if (users.isEmpty())
            users << QString();
        for (const QString& user : std::as_const(users)) {
            ConsoleView view(user, true, false, nullptr);
            if (!user_cancel.load())
                ok = keep_due_media(settings.archive_path, settings.media, user, user_cancel,
                                    [&view](const QString& line) { view.add_log(line); }) &&
                     ok;
        }
        if (cancel_signal != 0)
            return 128 + cancel_signal;
        return ok ? 0 : 1;
    }

    TimelineStart service;
    if (!service.ensure(settings.timeline_base, user_cancel)) {
        if (cancel_signal != 0)
            return 128 + cancel_signal;
        error(QStringLiteral("no timeline service at %1").arg(settings.timeline_base));
        return 1;
    }

    std::FILE* progress = ::isatty(STDERR_FILENO) ? stderr : nullptr;
    bool failed = false;
    for (const QString& user : std::as_const(users)) {
        if (user_cancel.load())
            break;
        ConsoleView view(user, !parser.isSet(QStringLiteral("new-only")), parser.isSet(QStringLiteral("texts")),
                         progress);
        TwittArchive archive(settings.archive_path);
        PageFetcher fetcher(view, nullptr, &user_cancel);
        // What a download under way may still take after the signal, within the time the run is
        // given to end.
        fetcher.set_cancel_grace(std::chrono::seconds(2));
        const RunOutcome outcome = archive_run(settings, view, archive, fetcher, user_cancel);
        if (outcome.end == RunEnd::cancelled)
            break;
        if (!outcome.whole_run())
            failed = true;
    }
    service.stop();
    if (cancel_signal != 0)
        return 128 + cancel_signal;
    return failed ? 1 : 0;
}
