#include "single_instance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString instance_lock_path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("reravazivuz"));
    // The temporary folder is shared by every user: the user's id keeps the lock per user.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("reravazivuz-%1").arg(::getuid()));
}

InstanceLock take_instance_lock()
{
    const QByteArray path = QFile::encodeName(instance_lock_path());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return InstanceLock::Unavailable;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return InstanceLock::Taken; // the descriptor stays open, and the lock held, until the process ends
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? InstanceLock::HeldByOther : InstanceLock::Unavailable;
}
