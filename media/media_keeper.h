#pragma once

#include "archive/twitt_media.h"
#include "media/media_fetch.h"
#include "media/media_policy.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

// Keeps the files of posts beside the archive at `archive_path`, on a thread of its own with its own
// archive connection, so that the walk of pages never waits for them. Addresses come in batches (the
// files of one page); when a batch's files are all done, one line for it is ready for take_lines().
// Only what is due is fetched: not kept yet and not waiting out a pause after a failure.
class MediaKeeper
{
public:
    MediaKeeper(const QString& archive_path, const MediaSettings& settings);
    ~MediaKeeper(); // cancels what is still going on
    MediaKeeper(const MediaKeeper&) = delete;
    MediaKeeper& operator=(const MediaKeeper&) = delete;

    // The files of posts as the page reader found them; `label` names the batch in its line
    // ("page 3"), which says nothing when nothing was fetched. Each file's state is read again on
    // the keeper's own connection, as it stands when the batch comes up: another run into the same
    // archive may have kept it meanwhile.
    void add_batch(const QString& label, const QList<MediaRef>& media);
    // Every address of the archive that is due (of `person`'s rows when it is not null).
    void add_due(const QString& label, const QString& person = QString());

    // The lines of the batches done since the last call, in the order they were done.
    QStringList take_lines();
    // Whether every batch added is done.
    bool idle() const { return m_open_batches.load() == 0; }
    // The end of a run: waits until idle, handing each line to `line` as it comes. Files whose host
    // asked for a pause longer than media_hold_wait_max_s are not waited for: they stay pending, not
    // asked before that pause is over, and one line says so. Returns early, cancelling, when `cancel`
    // is set. False when cancelled.
    bool wait(const std::atomic<bool>& cancel, const std::function<void(const QString&)>& line);
    // Ends every download at once: nothing half kept, the files stay pending.
    void cancel();

    // The folder the files go into.
    QString folder() const { return m_folder; }
    // Whether the downloads stopped because the media folder could not be written.
    bool write_failed() const { return m_write_failed.load(); }

private:
    class Worker;
    void post(std::function<void(Worker&)> job);

    QString m_folder;
    QThread m_thread;
    Worker* m_worker = nullptr;
    std::atomic<int> m_open_batches{0};
    std::atomic<bool> m_write_failed{false};
    QMutex m_mutex;
    QStringList m_lines;
    friend class Worker;
};

// One line on how much the media folder of the archive holds: "Media folder <path>: 12 files,
// 3.4 MB; 2 still to fetch, 1 gone". Raises DorvError when the archive cannot be read.
class TwittArchive;
QString media_folder_line(TwittArchive& archive, const QString& archive_path);

// Fetches every file of the archive at `archive_path` that is due (of `person`'s rows when it is not
// null) without walking any timeline, handing each log line to `line`, the folder's figures last.
// False when the archive cannot be opened or the media folder written; a file that failed is no
// failure of the whole (its state says it, and a later run tries again).
bool keep_due_media(const QString& archive_path, const MediaSettings& settings, const QString& person,
                    const std::atomic<bool>& cancel, const std::function<void(const QString&)>& line);
