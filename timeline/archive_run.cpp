#include "timeline/archive_run.h"

#include "archive/archive.h"
#include "media/media_keeper.h"
#include "timeline/page_address.h"
#include "timeline/page_fetch.h"
#include "timeline/run_progress.h"
#include "timeline/run_settings.h"
#include "timeline/run_view.h"
#include "timeline/twitt_page.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <memory>
#include <optional>

namespace {

// A page in progress: the pointer is busy while it lasts, and however the page is left, its
// temporary file goes and the pointer is normal again.
class PageInProgress
{
public:
    PageInProgress(RunView& view, QString path) : m_view(view), m_path(std::move(path)) { m_view.set_busy(true); }
    ~PageInProgress()
    {
        QFile::remove(m_path);
        m_view.set_busy(false);
    }
    PageInProgress(const PageInProgress&) = delete;
    PageInProgress& operator=(const PageInProgress&) = delete;

private:
    RunView& m_view;
    QString m_path;
};

QString error_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The files of a run's posts: fetched beside the walk, a batch per page, a line per page when its
// files are done, shown between pages. At the end the run waits for what is still under way (a
// cancel ends that at once) and says how much the media folder holds. A run that meets no file, of
// its pages or left by earlier runs, starts no downloads, makes no media folder and says nothing.
class RunMedia
{
public:
    RunMedia(const RunSettings& settings, const QString& user, TwittArchive& archive, const std::atomic<bool>& cancel)
        : m_settings(settings), m_user(user), m_archive(archive), m_cancel(cancel),
          m_keeping(settings.media.keep && archive.has_media_tables())
    {}

    // The files of an item of page `page`, stored or held already.
    void note(qint32 page, const TTwittItem& item)
    {
        m_page = page;
        m_media << item.media;
    }
    // The page's files go to the keeper once the page is read, or the run ends inside it.
    void page_read()
    {
        if (m_keeping && !m_media.isEmpty())
            keeper().add_batch(QStringLiteral("page %1").arg(m_page), m_media);
        m_media.clear();
    }
    void report(RunView& view)
    {
        if (m_keeper) {
            for (const QString& line : m_keeper->take_lines())
                view.add_log(line);
        }
    }
    // False when a cancel ended the downloads.
    bool finish(RunView& view, RunEnd end)
    {
        page_read();
        if (end == RunEnd::cancelled || m_cancel.load()) {
            if (m_keeper) {
                m_keeper->cancel();
                report(view);
            }
            return false;
        }
        // Files of earlier runs that failed, once their pause is over, and those a killed run left.
        if (m_keeping && (m_keeper || has_due_files()))
            keeper().add_due(QStringLiteral("earlier pages"), m_user);
        if (!m_keeper)
            return true;
        if (!m_keeper->wait(m_cancel, [&view](const QString& line) { view.add_log(line); }))
            return false;
        try {
            view.add_log(media_folder_line(m_archive, m_settings.archive_path));
        } catch (const std::exception&) {
            // Only the folder's figures are missing; every post and file is stored as the lines said.
        }
        return true;
    }

private:
    MediaKeeper& keeper()
    {
        if (!m_keeper)
            m_keeper = std::make_unique<MediaKeeper>(m_settings.archive_path, m_settings.media);
        return *m_keeper;
    }
    bool has_due_files()
    {
        try {
            return !m_archive.due_media(QDateTime::currentSecsSinceEpoch(), 1, m_user).isEmpty();
        } catch (const std::exception&) {
            // Unreadable now: the next run asks again, and loses nothing meanwhile.
            return false;
        }
    }

    const RunSettings& m_settings;
    QString m_user;
    TwittArchive& m_archive;
    const std::atomic<bool>& m_cancel;
    const bool m_keeping;
    std::unique_ptr<MediaKeeper> m_keeper; // made by the first file met
    qint32 m_page = 0;
    QList<MediaRef> m_media;
};

// How every run ends once the controls were disabled: the pointer normal before the last lines,
// so that they are read as the end, then the controls back. A run that ends inside a page has the
// pointer made normal once more when the page is left, which the window takes as it is. The files
// still under way are waited for first.
RunOutcome end_run(RunView& view, RunMedia& media, ProgressTracker& progress, RunOutcome outcome)
{
    // A cancel while the run waits for its files ends it as a cancel; a failure stays the failure.
    if (!media.finish(view, outcome.end) && outcome.whole_run())
        outcome.end = RunEnd::cancelled;
    view.set_progress(progress.ended(outcome.end));
    view.set_busy(false);
    for (const QString& line : run_end_lines(outcome))
        view.add_log(line);
    view.dorv_enable();
    return outcome;
}

RunOutcome ended(RunEnd end, const RunCounts& counts)
{
    RunOutcome outcome;
    outcome.end = end;
    outcome.counts = counts;
    return outcome;
}

RunOutcome failed(RunFailure failure, QString reason, const RunCounts& counts)
{
    RunOutcome outcome;
    outcome.failure = failure;
    outcome.reason = std::move(reason);
    outcome.counts = counts;
    return outcome;
}

// An ending before the controls were disabled: only its lines.
RunOutcome refuse_run(RunView& view, RunOutcome outcome)
{
    for (const QString& line : run_end_lines(outcome))
        view.add_log(line);
    return outcome;
}

// One run's walk over its pages: what every page needs, and the counts so far.
struct RunWalk
{
    const RunSettings& settings;
    RunView& view;
    TwittArchive& archive;
    PageFetcher& fetcher;
    const std::atomic<bool>& cancel;
    const QString& user;
    RunMedia& media;
    ProgressTracker& progress;
    RunCounts counts;

    // Stores the items of page `i`; how the run ends there, or nothing when it goes on.
    std::optional<RunOutcome> store_items(qint32 i, const QString& charset)
    {
        TwittPage page(settings.page_path, charset);
        TTwittItem item;
        qint64 items = 0;
        while (page.next(item)) {
            ++items;
            view.add_text_line(item.description);
            const QString stored_text = QString(item.description).remove(QLatin1Char('\''));
            // An item without an identifier is the same as one stored only if its user, date
            // and text are the same: an empty identifier would make every later one a duplicate.
            // The check and the insert are one step, so another run into the same archive at the
            // same time cannot store the item a second time.
            // A post held already gets the media it lacks (an archive made before they were kept).
            const bool known = !archive.add_twitt_if_new(user, item.pubDate, stored_text, item.guid,
                                                         {item.link, item.media, item.languages});
            media.note(i, item);
            if (known && !view.get_duplicates())
                return end_run(view, media, progress, ended(RunEnd::stopped_at_stored, counts));
            if (known) {
                view.add_log(QStringLiteral("Data Duplicated."));
            } else {
                ++counts.stored;
                view.add_log(QStringLiteral("Add Twitt."));
                view.counts_changed(counts);
            }
            // The window shows the counter in its language; the command line keeps it as it is.
            view.set_counter(QCoreApplication::translate("TForm1", "Twitts : ") + QString::number(counts.stored));
        }
        view.set_progress(progress.page_read(i, page.counts(), items, counts.stored));
        // A page without items lies past the end of the timeline: asking for the pages after
        // it would only fetch more empty pages.
        if (items == 0) {
            view.set_progress(progress.finished());
            return end_run(view, media, progress, ended(RunEnd::complete, counts));
        }
        media.page_read();
        return std::nullopt;
    }

    // Fetches page `i` and stores its items; how the run ends there, or nothing when it goes on.
    // The page reader and the archive raise DorvError: this is where the run catches it, and ends.
    std::optional<RunOutcome> read_page(qint32 i)
    {
        const QString& path = settings.page_path;
        const PageInProgress page_in_progress(view, path);
        try {
            const PageFetch fetched = fetcher.fetch_page(page_address(settings.timeline_base, user, i), path);
            if (!fetched) {
                // A cancel that stopped the download ends the run as a cancel seen between pages.
                if (fetched.end == PageFetch::End::cancelled || cancel.load())
                    return end_run(view, media, progress, ended(RunEnd::cancelled, counts));
                return end_run(view, media, progress, failed(RunFailure::download, fetched.reason, counts));
            }
            if (!QFile::exists(path))
                return end_run(view, media, progress, failed(RunFailure::no_page_file, QString(), counts));
            ++counts.pages;
            view.counts_changed(counts);
            return store_items(i, fetched.charset);
        } catch (const std::exception& e) {
            return end_run(view, media, progress, failed(RunFailure::page_or_archive, error_text(e), counts));
        }
    }
};

} // namespace

RunOutcome archive_run(const RunSettings& settings, RunView& view, TwittArchive& archive, PageFetcher& fetcher,
                       const std::atomic<bool>& cancel, qint32 page_number)
{
    const QString user = view.user_name();
    if (user.isEmpty())
        return refuse_run(view, failed(RunFailure::no_user, QString(), RunCounts()));

    QString open_error;
    try {
        archive.archive_open();
    } catch (const std::exception& e) {
        open_error = error_text(e);
    }
    if (!open_error.isEmpty() || !archive.archive_is_open())
        return refuse_run(view, failed(RunFailure::no_archive, open_error, RunCounts()));

    view.dorv_disable();
    view.add_log(QStringLiteral("OK Lets go start ..."));
    RunMedia media(settings, user, archive, cancel);

    QElapsedTimer run_clock;
    run_clock.start();
    ProgressTracker progress([&run_clock] { return run_clock.elapsed(); });
    RunWalk walk{settings, view, archive, fetcher, cancel, user, media, progress, RunCounts()};
    for (qint32 i = 1; i <= page_number; ++i) {
        if (i > run_page_limit)
            return end_run(view, media, progress, ended(RunEnd::page_ceiling, walk.counts));
        if (cancel.load())
            return end_run(view, media, progress, ended(RunEnd::cancelled, walk.counts));
        media.report(view);
        view.set_progress(progress.page_started(i));
        if (std::optional<RunOutcome> end = walk.read_page(i))
            return *end;
    }
    return end_run(view, media, progress, ended(RunEnd::complete, walk.counts));
}

RunOutcome archive_run(const RunSettings& settings, RunView& view, const std::atomic<bool>& cancel)
{
    TwittArchive archive(settings.archive_path);
    PageFetcher fetcher(view, nullptr, &cancel);
    return archive_run(settings, view, archive, fetcher, cancel);
}
