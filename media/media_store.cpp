#include "media/media_store.h"

#include "archive/twitt_media.h"
#include "common/link_safe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// A temporary file's number, never given twice in a process: a file being synced on a pool thread
// still has its name after the fetch that wrote it is gone.
quint64 next_temp_number()
{
    static std::atomic<quint64> next{0};
    return ++next;
}

// Syncs the file's bytes to the disk before it is renamed, and the folder after, so that a power
// cut leaves either no file under its real name or the whole of it. 0, or the error's number.
int sync_path(const QString& path, bool folder)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Puts a whole download, written and flushed to `temp`, under its real name in the media folder.
// Runs on a pool thread: a sync waits for the disk for milliseconds, and several at once cost
// little more than one, so the next downloads go on meanwhile. Touches nothing but the files.
MediaResult seal_media_file(const QString& temp, const QString& folder, const QString& sha, qint64 size,
                            const QString& type)
{
    const auto write_failed = [&temp](const QString& why) {
        QFile::remove(temp);
        return MediaResult{MediaResult::WriteFailed, why};
    };
    if (const int error = sync_path(temp, false))
        return write_failed(QStringLiteral("cannot write in %1: %2")
                                .arg(QFileInfo(temp).path(), QString::fromLocal8Bit(std::strerror(error))));
    const QString final_path = QDir(folder).filePath(media_relative_path(sha));
    const QString final_dir = QFileInfo(final_path).path();
    if (is_real_file(final_path)) {
        // One copy per content: kept already, under this address or another.
        QFile::remove(temp);
    } else {
        const bool new_folders = !QFileInfo::exists(final_dir);
        // Only into real folders of the media folder: a link planted on the way would carry the file
        // elsewhere. A link in the file's own place is replaced by the rename, never written through.
        if (!make_real_folders(folder, final_dir))
            return write_failed(
                QStringLiteral("cannot make the folder %1: it, or a folder on its way, is a link or no folder")
                    .arg(final_dir));
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(final_path).constData()) != 0)
            return write_failed(QStringLiteral("cannot move the file into %1: %2")
                                    .arg(final_dir, QString::fromLocal8Bit(std::strerror(errno))));
        // The file is whole under its name; the folders' syncs make the name itself outlast a power
        // cut. Until they succeed the file is not noted as kept: it stays pending, and the next
        // download of the same content finds it in place.
        QStringList folders{final_dir};
        if (new_folders)
            folders << QFileInfo(final_dir).path() << folder;
        for (const QString& path : std::as_const(folders)) {
            if (const int error = sync_path(path, true))
                return write_failed(QStringLiteral("cannot sync the folder %1: %2")
                                        .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    MediaResult result{MediaResult::Kept};
    result.sha256 = sha;
    result.size = size;
    result.content_type = type;
    return result;
}

// The media folder, or the first folder above it that exists, when no one may write it by its
// permission bits or this user may not. The bits count even for root, whom the system would let
// write anyway, as they do for the archive.
QString read_only_reason(const QString& folder)
{
    QFileInfo info(folder);
    while (!info.exists() && !info.isRoot() && info.absolutePath() != info.absoluteFilePath())
        info = QFileInfo(info.absolutePath());
    const auto write_bits = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (info.exists() && (!info.isDir() || !(info.permissions() & write_bits) || !info.isWritable()))
        return QStringLiteral("cannot write in %1: the folder is read-only")
            .arg(QDir::toNativeSeparators(info.absoluteFilePath()));
    return QString();
}

// Temporary files that a process killed while it downloaded left behind ("<pid>-<n>.part"): no
// process of that number runs any more. Those of a process that runs (another program keeping
// files of the same archive) are left alone.
void remove_stale_parts(const QString& folder)
{
    QDir tmp(QDir(folder).filePath(QStringLiteral("tmp")));
    // A link in the place of the folder leads to someone else's files.
    if (QFileInfo(tmp.path()).isSymLink())
        return;
    const QStringList parts = tmp.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    for (const QString& name : parts) {
        bool ok = false;
        const qint64 pid = name.section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid())
            continue;
        if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH)
            tmp.remove(name);
    }
}

MediaTempFile::MediaTempFile(QString folder) : m_folder(std::move(folder))
{}

MediaTempFile::~MediaTempFile()
{
    if (!m_file)
        return;
    m_file->close();
    // By its path: a file opened from its descriptor has no name of its own.
    QFile::remove(m_path);
}

QString MediaTempFile::open()
{
    if (const QString why = read_only_reason(m_folder); !why.isEmpty())
        return why;
    const QString tmp = QDir(m_folder).filePath(QStringLiteral("tmp"));
    if (!QDir().mkpath(m_folder) || !make_real_folders(m_folder, tmp))
        return QStringLiteral("cannot make the folder %1: it is a link or no folder").arg(tmp);
    // Made anew, never opened where something is already (a link planted there is not written
    // through): a name that is taken gives way to the next number.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        m_path = QDir(tmp).filePath(
            QStringLiteral("%1-%2.part").arg(QCoreApplication::applicationPid()).arg(next_temp_number()));
        fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return QStringLiteral("cannot write in %1: %2").arg(tmp, QString::fromLocal8Bit(std::strerror(errno)));
    auto file = std::make_unique<QFile>(m_path);
    // Unbuffered: a write that does not fit on the disk fails at that write.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(QFile::encodeName(m_path).constData());
        return QStringLiteral("cannot write in %1: %2").arg(tmp, file->errorString());
    }
    m_file = std::move(file);
    return QString();
}

QString MediaTempFile::write(QByteArrayView bytes)
{
    if (m_file->write(bytes.data(), bytes.size()) != bytes.size())
        return write_error();
    m_hash.add(bytes);
    // The disk starts writing what has come while the rest arrives, so the sync at the end finds
    // little left to do. Only a hint: the sync is what counts.
    constexpr qint64 flush_step = 4 << 20;
    if ((m_written + bytes.size()) / flush_step != m_written / flush_step)
        ::sync_file_range(m_file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    m_written += bytes.size();
    return QString();
}

QString MediaTempFile::close()
{
    if (!m_file->flush())
        return write_error();
    m_file->close();
    m_file.reset();
    m_sha256 = QString::fromLatin1(m_hash.result().toHex());
    return QString();
}

QString MediaTempFile::write_error() const
{
    return QStringLiteral("cannot write in %1: %2").arg(QFileInfo(m_path).path(), m_file->errorString());
}
