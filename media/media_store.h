#pragma once

#include "media/content_hash.h"
#include "media/media_result.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <memory>

// The media folder on disk: temporary files in folder/tmp, synced, then renamed to their content's name.

// A temporary file's number, never given twice in a process.
quint64 next_temp_number();
// Syncs a file (or a folder) to the disk: 0, or the error's number.
int sync_path(const QString& path, bool folder);
// Puts a whole download, written and flushed to `temp`, under its real name in the media folder:
// the file synced, renamed, and the folders it went into synced, so that after a power cut it is
// there whole or not at all. WriteFailed when any step fails: the file is then not kept.
MediaResult seal_media_file(const QString& temp, const QString& folder, const QString& sha, qint64 size,
                            const QString& type);
// Why the media folder cannot be written, or empty when it can.
QString read_only_reason(const QString& folder);
// Removes the temporary files that killed processes left behind.
void remove_stale_parts(const QString& folder);

// A download's file on its way into the media folder `folder`: written unbuffered into folder/tmp
// under a name no other download of this process has, hashed as it is written. A file not let go
// (close) is removed when this goes.
class MediaTempFile
{
public:
    explicit MediaTempFile(QString folder);
    ~MediaTempFile();
    MediaTempFile(const MediaTempFile&) = delete;
    MediaTempFile& operator=(const MediaTempFile&) = delete;

    // Makes the file: empty, or why the media folder cannot be written.
    QString open();
    // Appends bytes: empty, or why they cannot be written (a full disk fails at that write).
    QString write(QByteArrayView bytes);
    // Flushes and closes the file and lets go of it, for seal_media_file: empty, or why not (then
    // the file is removed).
    QString close();

    QString path() const { return m_path; }
    // The SHA-256 of what was written, in hex, after close().
    QString sha256() const { return m_sha256; }
    qint64 size() const { return m_written; }

private:
    QString write_error() const;

    QString m_folder;
    QString m_path;
    std::unique_ptr<QFile> m_file;
    ContentHash m_hash;
    QString m_sha256;
    qint64 m_written = 0;
};
