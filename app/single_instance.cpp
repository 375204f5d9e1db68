#include "app/single_instance.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The shared memory folder holds the system's named objects (a named semaphore lives there too), is
// never swept by the temporary-file cleaners, and is on every Linux system.
QString instance_lock_path()
{
    return QStringLiteral("/dev/shm/%1-%2").arg(QLatin1String(instance_lock_name)).arg(::getuid());
}

InstanceLock take_instance_lock()
{
    const QByteArray path = QFile::encodeName(instance_lock_path());
    // The folder is writable by every user: a symbolic link planted there is not followed, and a file
    // that some other user made is not ours to lock or to hold against us.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return InstanceLock::Unavailable;
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_nlink != 1) {
        ::close(fd);
        return InstanceLock::Unavailable;
    }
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
