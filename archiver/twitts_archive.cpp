// twitts-archive: runs the window's archive run for each account given, in turn, into the archive of
// the archive folder, printing the activity log on standard output.
//
//   twitts-archive [--archive-folder DIR] [--new-only] [--accounts-file FILE] [--texts] [USER...]
//   twitts-archive ... [--no-media | --media-only] [--allow-private-media] [--media-max-bytes N]
//   twitts-archive ... --recheck [--recheck-older-than DAYS] [USER...]
//   twitts-archive ... --recheck-older-than DAYS [USER...]   (the runs, then a recheck of those posts)
//
// Exit status: 0 when every run ended as a whole run ends (or an accounts file named no account), 1
// when one failed or could not start, 2 for a usage error, 128 plus the signal's number when SIGINT,
// SIGTERM or SIGHUP cancelled the runs.

#include "archive/archive.h"
#include "archiver/accounts_file.h"
#include "archiver/console_view.h"
#include "archiver/scratch_folder.h"
#include "archiver/timeline_start.h"
#include "common/dorv_error.h"
#include "common/error_line.h"
#include "common/user_folders.h"
#include "media/media_keeper.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "timeline/recheck_run.h"
#include "timeline/run_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

constexpr int run_failed = 1;
constexpr int usage_error = 2;

std::atomic<bool> user_cancel{false};
volatile std::sig_atomic_t cancel_signal = 0;

static_assert(std::atomic<bool>::is_always_lock_free, "the cancel flag is set from a signal handler");

extern "C" void cancel_runs(int signal_number)
{
    cancel_signal = signal_number;
    user_cancel.store(true);
}

void error(const QString& message)
{
    write_error_line("twitts-archive", message);
}

int usage(const QString& message)
{
    error(message + QStringLiteral(" (see --help)"));
    return usage_error;
}

// What the command line asks for.
struct Options
{
    QStringList users;
    QString archive_folder;
    bool new_only = false;
    bool texts = false;
    bool media_only = false;
    bool recheck = false;                   // only the recheck, no run
    std::optional<double> recheck_age_days; // a recheck of posts not checked for this long
    MediaSettings media;
};

// Reads the recheck options into `options`; returns the exit status when the program ends here.
std::optional<int> read_recheck_options(const QCommandLineParser& parser, Options* options)
{
    options->recheck = parser.isSet(QStringLiteral("recheck"));
    if (options->recheck && options->media_only)
        return usage(QStringLiteral("--recheck and --media-only exclude each other"));
    if (parser.isSet(QStringLiteral("recheck-older-than"))) {
        bool ok = false;
        const double days = parser.value(QStringLiteral("recheck-older-than")).toDouble(&ok);
        if (!ok || days < 0 || days > 36500)
            return usage(QStringLiteral("--recheck-older-than needs a number of days, 0 or more"));
        options->recheck_age_days = days;
    }
    return std::nullopt;
}

// Reads the media options into `options`; returns the exit status when the program ends here.
std::optional<int> read_media_options(const QCommandLineParser& parser, Options* options)
{
    options->media_only = parser.isSet(QStringLiteral("media-only"));
    if (options->media_only && parser.isSet(QStringLiteral("no-media")))
        return usage(QStringLiteral("--media-only and --no-media exclude each other"));
    options->media = media_settings_from_environment();
    if (parser.isSet(QStringLiteral("no-media")))
        options->media.keep = false;
    if (parser.isSet(QStringLiteral("allow-private-media")))
        options->media.limits.allow_private = true;
    if (parser.isSet(QStringLiteral("media-max-bytes"))) {
        bool ok = false;
        options->media.limits.max_bytes = parser.value(QStringLiteral("media-max-bytes")).toLongLong(&ok);
        if (!ok || options->media.limits.max_bytes <= 0)
            return usage(QStringLiteral("--media-max-bytes needs a number of bytes above 0"));
    }
    return std::nullopt;
}

// The options and arguments the program takes, with their help.
void declare_command_line(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Archives the timelines of the accounts given, one after another, as the window's Download does,\n"
        "and prints the activity log."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("archive-folder"),
         QStringLiteral("Folder of the archive %1 (default: $XDG_DATA_HOME/dorv-twitter).").arg(archive_file_name()),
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
        {QStringLiteral("media-max-bytes"),
         QStringLiteral("Keep no media file larger than this (default 300 MiB, which Bluesky's and Mastodon's largest "
                        "videos fit under)."),
         QStringLiteral("bytes")},
        {QStringLiteral("recheck"),
         QStringLiteral("Walk no timeline: ask the source again about the posts stored of the accounts given (all the\n"
                        "archive's Mastodon and Bluesky accounts when none is given): mark those deleted there, store\n"
                        "later versions, mark the pinned ones, keep the words of the posts replies answer.")},
        {QStringLiteral("recheck-older-than"),
         QStringLiteral("Recheck only posts not checked for this many days; without --recheck, after the runs.\n"
                        "The systemd timer gives 7."),
         QStringLiteral("days")},
    });
    parser.addPositionalArgument(QStringLiteral("user"), QStringLiteral("User names, as typed in the window."),
                                 QStringLiteral("[USER...]"));
}

// The accounts of the accounts file, after those given on the command line; returns the exit
// status when the program ends here.
std::optional<int> read_accounts(const QString& accounts_file, Options* options)
{
    QString message;
    if (!read_accounts_file(accounts_file, &options->users, &message))
        return usage(message);
    // A timer's accounts file that names no one yet (only comments) is a day with nothing to do.
    if (options->users.isEmpty() && !options->media_only && !options->recheck) {
        std::printf("Nothing to archive: the accounts file %s names no account.\n",
                    qUtf8Printable(printable(accounts_file)));
        return 0;
    }
    return std::nullopt;
}

// Reads the command line into `options`; returns the exit status when the program ends here.
std::optional<int> read_command_line(const QCoreApplication& app, Options* options)
{
    QCommandLineParser parser;
    declare_command_line(parser);
    if (!parser.parse(app.arguments()))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    options->users = parser.positionalArguments();
    options->new_only = parser.isSet(QStringLiteral("new-only"));
    options->texts = parser.isSet(QStringLiteral("texts"));
    options->archive_folder = parser.isSet(QStringLiteral("archive-folder"))
                                  ? parser.value(QStringLiteral("archive-folder"))
                                  : dorv_data_folder();
    if (const std::optional<int> status = read_media_options(parser, options))
        return status;
    if (const std::optional<int> status = read_recheck_options(parser, options))
        return status;
    if (!parser.isSet(QStringLiteral("accounts-file"))) {
        if (options->users.isEmpty() && !options->media_only && !options->recheck)
            return usage(QStringLiteral("no account to archive: give user names or --accounts-file"));
        return std::nullopt;
    }
    return read_accounts(parser.value(QStringLiteral("accounts-file")), options);
}

// The run settings of every account: the session's timeline address, the archive of the archive
// folder (made the working folder), this process's page file.
std::optional<int> make_settings(const Options& options, const ScratchFolder& scratch, RunSettings* settings)
{
    // As the window: DORV_TIMELINE_BASE points one session at another service.
    try {
        const SessionTimelineBase base = session_timeline_base();
        if (!base.ignored.isEmpty())
            error(QStringLiteral("DORV_TIMELINE_BASE ignored: not an http(s) address: %1").arg(base.ignored));
        settings->timeline_base = base.address;
    } catch (const std::exception& e) {
        error(QString::fromUtf8(e.what()));
        return usage_error;
    }
    if (!QDir::setCurrent(options.archive_folder)) {
        error(QStringLiteral("cannot enter the archive folder %1").arg(options.archive_folder));
        return run_failed;
    }
    settings->archive_path = QDir(options.archive_folder).absoluteFilePath(archive_file_name());
    settings->page_path = scratch.page_path();
    settings->media = options.media;
    return std::nullopt;
}

// The signals only ask the runs to end, as the window's Cancel does: the run under way keeps every
// row it stored and ends "Cancel By User.", and no later account is started. A closed terminal or SSH
// session (SIGHUP) is one of them: the runs of a person who went away end as cleanly as a Ctrl+C.
void cancel_on_signals()
{
    struct sigaction action = {};
    action.sa_handler = cancel_runs;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &action, nullptr);
    // A file over the process's size limit is then a write that fails, said in the log, not a kill.
    signal(SIGXFSZ, SIG_IGN);
}

// Fetches the media files still to fetch of the accounts given (or of all), walking no timeline;
// true when none failed.
bool keep_pending_media(const Options& options, const RunSettings& settings)
{
    QStringList users = options.users;
    if (users.isEmpty())
        users << QString();
    bool ok = true;
    for (const QString& user : std::as_const(users)) {
        if (user_cancel.load())
            break;
        ConsoleView view(user, true, false, nullptr);
        ok = keep_due_media(settings.archive_path, settings.media, user, user_cancel,
                            [&view](const QString& line) { view.add_log(line); }) &&
             ok;
    }
    return ok;
}

// Runs each account in turn until one is cancelled; true when every run was a whole run.
bool archive_accounts(const Options& options, const RunSettings& settings)
{
    std::FILE* progress = ::isatty(STDERR_FILENO) ? stderr : nullptr;
    bool all_whole = true;
    for (const QString& user : std::as_const(options.users)) {
        if (user_cancel.load())
            break;
        ConsoleView view(user, !options.new_only, options.texts, progress);
        view.name_account();
        TwittArchive archive(settings.archive_path);
        PageFetcher fetcher(view, nullptr, &user_cancel);
        // What a download under way may still take after the signal, within the time the run is
        // given to end.
        fetcher.set_cancel_grace(std::chrono::seconds(2));
        const RunOutcome outcome = archive_run(settings, view, archive, fetcher, user_cancel);
        if (outcome.end == RunEnd::cancelled)
            break;
        if (!outcome.whole_run())
            all_whole = false;
        // A run serves the pinned posts where they were posted: which they are is asked apart.
        if (!outcome.whole_run() || !is_live_account(user))
            continue;
        const RecheckOutcome pins = mark_pins(settings, archive, user);
        if (pins.end != RecheckOutcome::complete)
            view.add_log(QStringLiteral("The pinned posts of %1 could not be marked: %2").arg(user, pins.reason));
    }
    return all_whole;
}

// Asks the source again about the posts of the accounts given, or of every live account the archive
// holds; true when every recheck ended complete.
bool recheck_accounts(const Options& options, const RunSettings& settings)
{
    QStringList users = options.users;
    TwittArchive archive(settings.archive_path);
    if (users.isEmpty()) {
        try {
            archive.archive_open();
            for (const QString& person : archive.stored_people()) {
                if (is_live_account(person))
                    users << person;
            }
        } catch (const DorvError& e) {
            error(e.message());
            return false;
        }
        if (users.isEmpty())
            std::printf("Nothing to recheck: the archive holds no Mastodon or Bluesky account.\n");
    }
    RecheckOptions recheck;
    if (options.recheck_age_days)
        recheck.older_than = QDateTime::currentSecsSinceEpoch() - qint64(*options.recheck_age_days * 86400);
    bool all_complete = true;
    for (const QString& user : std::as_const(users)) {
        if (user_cancel.load())
            break;
        ConsoleView view(user, true, false, nullptr);
        if (!is_live_account(user)) {
            view.add_log(QStringLiteral("%1 is not a Mastodon or Bluesky account: its posts cannot be checked again.")
                             .arg(user));
            continue;
        }
        const RecheckOutcome outcome = recheck_run(settings, view, archive, user, user_cancel, recheck);
        view.add_log(recheck_end_line(user, outcome));
        if (outcome.end != RecheckOutcome::complete)
            all_complete = false;
    }
    return all_complete;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("twitts-archive"));

    Options options;
    if (const std::optional<int> status = read_command_line(app, &options))
        return *status;
    // Before anything that takes time, so that a signal from then on cancels rather than kills.
    cancel_on_signals();

    ScratchFolder scratch;
    QString scratch_error;
    if (!scratch.make(&scratch_error)) {
        error(scratch_error);
        return run_failed;
    }
    RunSettings settings;
    if (const std::optional<int> status = make_settings(options, scratch, &settings))
        return *status;

    if (options.media_only) {
        const bool ok = keep_pending_media(options, settings);
        if (cancel_signal != 0)
            return 128 + cancel_signal;
        return ok ? 0 : run_failed;
    }

    // The starter, or the service it could not start, has said why on standard error.
    TimelineStart service;
    if (!service.ensure(settings.timeline_base, user_cancel))
        return cancel_signal != 0 ? 128 + cancel_signal : run_failed;

    bool all_whole = true;
    if (!options.recheck)
        all_whole = archive_accounts(options, settings);
    if ((options.recheck || options.recheck_age_days) && !user_cancel.load())
        all_whole = recheck_accounts(options, settings) && all_whole;
    service.stop();
    if (cancel_signal != 0)
        return 128 + cancel_signal;
    return all_whole ? 0 : run_failed;
}
