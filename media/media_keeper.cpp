/*
 * Runs a queue of media downloads on a thread of its own. MediaKeeper is the caller's side: it
 * posts jobs to the Worker's event loop and reads back lines under a mutex and an atomic count of
 * open batches. The Worker filters urls against the schedule and the archive, pump() starts what
 * may run, and a fetch's result comes back through done(), which notes it, settles its batch and
 * pumps again. The Worker's archive and schedule are used on its own thread, so they need no lock.
 * keep_due_media() wraps this into one run over what is due.
 */
#include "media/media_keeper.h"

#include "archive/archive.h"
#include "archive/twitt_media.h"
#include "common/dorv_error.h"
#include "common/en_us_number.h"
#include "media/media_policy.h"
#include "media/media_schedule.h"
#include "media/media_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <memory>

namespace {

// Wall-clock seconds, for times that the archive keeps from one run to the next; waits within a
// run are measured on m_clock instead.
qint64 now_s()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// Lives on the keeper's thread: the queue, the downloads under way, and the archive connection
// that notes each file's state.
class MediaKeeper::Worker : public QObject
{
public:
    Worker(MediaKeeper& keeper, QString archive_path, MediaSettings settings)
        : m_keeper(keeper), m_archive(std::move(archive_path)), m_settings(settings), m_schedule(settings), m_pump(this)
    {
        m_pump.setSingleShot(true);
        connect(&m_pump, &QTimer::timeout, this, &Worker::pump);
    }

    // left counts the files still to end, and the batch is closed when it reaches 0. reason holds
    // the first failure's words; later ones do not replace it.
    struct Batch
    {
        QString label;
        int left = 0;
        int kept = 0, failed = 0, gone = 0;
        QString reason;
    };
    using Job = MediaSchedule::Job;

    void add(const QString& label, const QStringList& urls)
    {
        const int id = m_next_batch++;
        Batch& batch = m_batches[id];
        batch.label = label;
        if (!m_stopped && open_archive()) {
            const qint64 now = now_s();
            for (const QString& url : urls) {
                // Skipped urls are not counted in left, or the batch would wait for jobs that
                // never come; with none added it is closed at once, without a line.
                if (m_schedule.knows(url) || !due(url, now))
                    continue;
                m_schedule.add({url, id});
                ++batch.left;
            }
        }
        if (batch.left == 0)
            close_batch(id);
        pump();
    }

    void add_due(const QString& label, const QString& person)
    {
        QStringList urls;
        if (open_archive()) {
            try {
                urls = m_archive.due_media(now_s(), media_due_at_once, person);
            } catch (const DorvError& e) {
                say(QStringLiteral("Media: %1").arg(e.message()));
            }
        }
        // Called even when the archive could not be read, because the batch was already counted as
        // open by MediaKeeper::add_due() and has to be closed.
        add(label, urls);
    }

    // From now on, what waits out a host's long pause is left for a later run (leave_held).
    void end_soon()
    {
        m_ending = true;
        pump();
    }

    void cancel()
    {
        m_stopped = true;
        // Queued jobs will never report, so they leave their batches here. Jobs under way still
        // count: an aborted fetch ends through done() as Interrupted, and its batch is settled
        // there.
        for (const Job& job : m_schedule.drop_queue()) {
            if (m_batches.contains(job.batch))
                --m_batches[job.batch].left;
        }
        for (const int id : m_batches.keys()) {
            if (m_batches[id].left <= 0)
                close_batch(id);
        }
        for (MediaFetch* fetch : m_active.keys())
            fetch->abort();
    }

private:
    bool open_archive()
    {
        if (m_archive.archive_is_open())
            return true;
        try {
            m_archive.archive_open();
            return true;
        } catch (const DorvError& e) {
            if (!m_open_failed)
                say(QStringLiteral("Media: %1").arg(e.message()));
            m_open_failed = true;
            return false;
        }
    }

    bool due(const QString& url, qint64 now)
    {
        try {
            return m_archive.media_is_due(url, now);
        } catch (const DorvError&) {
            // Unreadable now (the archive busy): asked again by a later run, which loses nothing.
            return false;
        }
    }

    void say(const QString& line)
    {
        QMutexLocker lock(&m_keeper.m_mutex);
        m_keeper.m_lines << line;
    }

    void close_batch(int id)
    {
        const Batch batch = m_batches.take(id);
        if (batch.kept + batch.failed + batch.gone > 0) {
            QString line = QStringLiteral("Media of %1: %2 kept").arg(batch.label).arg(batch.kept);
            if (batch.failed > 0)
                line += QStringLiteral(", %1 failed").arg(batch.failed);
            if (batch.gone > 0)
                line += QStringLiteral(", %1 gone").arg(batch.gone);
            if (!batch.reason.isEmpty())
                line += QStringLiteral(": ") + batch.reason;
            say(line);
        }
        // Lowered after the line is stored, so a caller that sees the count fall finds the batch's
        // line waiting.
        m_keeper.m_open_batches.fetch_sub(1);
    }

    // Starts what the schedule allows now, and wakes when it allows more.
    void pump()
    {
        const qint64 now = m_clock.elapsed();
        qint64 wake = -1;
        for (const Job& job : m_schedule.take_startable(now, wake))
            start(job);
        // A running download may still bring a new pause for its host, so held jobs are left once
        // none runs.
        if (m_ending && m_active.isEmpty())
            leave_held(now);
        // The schedule's times are milliseconds on m_clock. The delay is at least 1 ms, so a wake
        // that is already past still goes through the event loop.
        if (wake >= 0)
            m_pump.start(int(std::max<qint64>(1, wake - now)));
    }

    // The files whose host asked for a pause longer than a run's end waits stay pending, not to be
    // asked before the pause is over: one line says how many, and from when.
    void leave_held(qint64 now)
    {
        qint64 until = 0;
        const QList<Job> left = m_schedule.take_held(now + media_hold_wait_max_s * 1000, until);
        if (left.isEmpty())
            return;
        // until is on m_clock, while the archive wants wall-clock seconds: the distance between
        // until and now is rounded up and added to the present time. 90500 ms left gives 91 s.
        const qint64 from_s = now_s() + (until - now + 999) / 1000;
        for (const Job& job : left) {
            try {
                m_archive.set_media_state(job.url, MediaState::Pending, QStringLiteral("its server asked for a pause"),
                                          from_s);
            } catch (const DorvError&) {
                // Still pending as it was: the next run asks it, and its server may answer 429 again.
            }
            if (m_batches.contains(job.batch) && --m_batches[job.batch].left <= 0)
                close_batch(job.batch);
        }
        say(QStringLiteral("Media: %1 files wait out their server's pause; they are fetched from %2 on, by the next "
                           "run or twitts-archive --media-only")
                .arg(left.size())
                .arg(QDateTime::fromSecsSinceEpoch(from_s).toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    }

    void start(const Job& job)
    {
        auto* fetch = new MediaFetch(job.url, m_keeper.m_folder, m_settings.limits, {}, this);
        m_active.insert(fetch, job);
        // The result is taken after the fetch's own handler has returned.
        fetch->set_done([this, fetch](const MediaResult& result) {
            QMetaObject::invokeMethod(
                this, [this, fetch, result] { done(fetch, result); }, Qt::QueuedConnection);
        });
        // Started from the event loop, so that a fetch that fails at once does not end inside this loop.
        QMetaObject::invokeMethod(fetch, &MediaFetch::start, Qt::QueuedConnection);
    }

    void done(MediaFetch* fetch, const MediaResult& result)
    {
        const Job job = m_active.take(fetch);
        fetch->deleteLater();
        m_schedule.ended(job);
        Batch* batch = m_batches.contains(job.batch) ? &m_batches[job.batch] : nullptr;
        // The job still counts in left while note() runs, so a cancel() from there, on a failed
        // write, does not close this batch; its counts are in before its line is written.
        note(job.url, result, batch);
        if (batch && --batch->left <= 0)
            close_batch(job.batch);
        pump();
    }

    void note(const QString& url, const MediaResult& result, Batch* batch)
    {
        try {
            switch (result.kind) {
            case MediaResult::Kept:
                m_archive.set_media_state(url, MediaState::Kept, QString(), 0, result.sha256, result.size,
                                          result.content_type);
                if (batch)
                    ++batch->kept;
                return;
            case MediaResult::Gone:
                m_archive.set_media_state(url, MediaState::Gone, result.reason,
                                          now_s() + media_pause_after(result, 0).address_s);
                if (batch)
                    ++batch->gone;
                return;
            case MediaResult::Failed: {
                // The try that just failed is added to those the archive knows: with media_tries()
                // at 2, the pause is reckoned for 3.
                const MediaPause pause = media_pause_after(result, m_archive.media_tries(url) + 1);
                // The hold comes before the archive write, so it stands even if that write throws,
                // and before done() pumps, so the next start can respect it.
                if (pause.host_s > 0)
                    m_schedule.hold_host(url, m_clock.elapsed() + pause.host_s * 1000);
                m_archive.set_media_state(url, MediaState::Failed, result.reason, now_s() + pause.address_s);
                if (batch) {
                    ++batch->failed;
                    if (batch->reason.isEmpty())
                        batch->reason = result.reason;
                }
                return;
            }
            case MediaResult::WriteFailed:
                m_keeper.m_write_failed = true;
                if (!m_stopped)
                    say(QStringLiteral("Media: %1; downloads stopped, the posts are still stored and the files stay "
                                       "pending")
                            .arg(result.reason));
                cancel();
                return;
            // Nothing is noted: the archive keeps the state it had, while done() still settles the
            // batch.
            case MediaResult::Interrupted:
                return;
            }
        } catch (const DorvError& e) {
            // The file is kept or not; only its state could not be noted: a later run asks again.
            if (batch && batch->reason.isEmpty())
                batch->reason = e.message();
        }
    }

    MediaKeeper& m_keeper;
    TwittArchive m_archive;
    MediaSettings m_settings;
    MediaSchedule m_schedule;
    QHash<MediaFetch*, Job> m_active;
    QHash<int, Batch> m_batches;
    int m_next_batch = 0;
    bool m_stopped = false;
    bool m_ending = false;
    bool m_open_failed = false;
    QTimer m_pump;
    QElapsedTimer m_clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

MediaKeeper::MediaKeeper(const QString& archive_path, const MediaSettings& settings)
    : m_folder(media_folder(QDir::current().absoluteFilePath(archive_path)))
{
    // The path is made absolute here, so a later change of the working directory does not matter.
    // The Worker gets no parent, as an object with a parent cannot be moved to another thread.
    m_worker = new Worker(*this, QDir::current().absoluteFilePath(archive_path), settings);
    // Cleared before the thread starts, when this keeper has no temporary file of its own that
    // could be taken for a stale one.
    remove_stale_parts(m_folder);
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

MediaKeeper::~MediaKeeper()
{
    // cancel() needs the worker's event loop, so it comes before quit(). wait() then returns after
    // the Worker is deleted on its thread, so the Worker does not outlive the mutex and lines it
    // refers to.
    cancel();
    m_thread.quit();
    m_thread.wait();
}

void MediaKeeper::post(std::function<void(Worker&)> job)
{
    QMetaObject::invokeMethod(
        m_worker, [this, job = std::move(job)] { job(*m_worker); }, Qt::QueuedConnection);
}

void MediaKeeper::add_batch(const QString& label, const QList<MediaRef>& media)
{
    QStringList urls;
    for (const MediaRef& ref : media)
        urls << ref.url;
    // Counted here and not in the Worker, so the batch is open from this call on, even while its
    // job waits in the queue.
    m_open_batches.fetch_add(1);
    post([label, urls](Worker& w) { w.add(label, urls); });
}

void MediaKeeper::add_due(const QString& label, const QString& person)
{
    m_open_batches.fetch_add(1);
    post([label, person](Worker& w) { w.add_due(label, person); });
}

QStringList MediaKeeper::take_lines()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_lines, QStringList());
}

bool MediaKeeper::wait(const std::atomic<bool>& cancel, const std::function<void(const QString&)>& line)
{
    // Queued behind the batches already posted, so those are in the schedule before the end is
    // announced.
    post([](Worker& w) { w.end_soon(); });
    for (;;) {
        for (const QString& l : take_lines())
            line(l);
        if (cancel.load()) {
            this->cancel();
            return false;
        }
        if (idle())
            break;
        // The calling thread's own events go on meanwhile (a server of a test, a fetcher's timers).
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    // A batch can close between the last take_lines() and idle(), so the lines are fetched once
    // more.
    for (const QString& l : take_lines())
        line(l);
    return true;
}

void MediaKeeper::cancel()
{
    // Blocks until the Worker has run it, so it must not be called from the worker's thread, which
    // would wait for itself.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->cancel(); }, Qt::BlockingQueuedConnection);
}

QString media_folder_line(TwittArchive& archive, const QString& archive_path)
{
    const TwittArchive::MediaTotals totals = archive.media_totals();
    QString line = QStringLiteral("Media folder %1: %2 files, %3")
                       .arg(QDir::toNativeSeparators(media_folder(QDir::current().absoluteFilePath(archive_path))))
                       .arg(totals.files)
                       .arg(en_us_data_size(totals.bytes));
    if (totals.pending > 0)
        line += QStringLiteral("; %1 still to fetch").arg(totals.pending);
    if (totals.gone > 0)
        line += QStringLiteral("; %1 gone").arg(totals.gone);
    return line;
}

bool keep_due_media(const QString& archive_path, const MediaSettings& settings, const QString& person,
                    const std::atomic<bool>& cancel, const std::function<void(const QString&)>& line)
{
    TwittArchive archive(archive_path);
    try {
        archive.archive_open();
    } catch (const DorvError& e) {
        line(e.message());
        return false;
    }
    {
        // The inner scope ends the keeper and its thread before the totals below are read through
        // this function's own archive connection.
        MediaKeeper keeper(archive_path, settings);
        keeper.add_due(person.isNull() ? QStringLiteral("the archive") : person, person);
        // The return value is not used: a cancelled run still reports the folder and returns true,
        // unless a write failed or the totals cannot be read.
        keeper.wait(cancel, line);
        if (keeper.write_failed())
            return false;
    }
    try {
        line(media_folder_line(archive, archive_path));
    } catch (const DorvError& e) {
        line(e.message());
        return false;
    }
    return true;
}
