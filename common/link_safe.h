#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Removing and writing by walking folders, where someone else may have put a symbolic link: a link
// is only ever removed as itself, never followed to what it points to.

namespace link_safe_detail {

// Empties the folder open at `dir_fd` (which it closes): folders inside are emptied and removed,
// everything else, links included, removed as itself.
inline bool empty_folder(int dir_fd)
{
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Opened without following a link, so a link (to a folder or not) is never gone into.
        const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            ok = empty_folder(child) && ::unlinkat(::dirfd(dir), entry->d_name, AT_REMOVEDIR) == 0 && ok;
        else
            ok = ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0 && ok;
    }
    ::closedir(dir);
    return ok;
}

} // namespace link_safe_detail

// Removes what is at `path`: a folder with everything in it, anything else (a file, a link to a
// folder or to a file) as itself. True when nothing is left there.
inline bool remove_tree(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return ::unlink(name.constData()) == 0 || errno == ENOENT;
    link_safe_detail::empty_folder(fd);
    return ::rmdir(name.constData()) == 0 || errno == ENOENT;
}

// Makes the folders from `root` down to `folder` that are missing (with `mode`); true when every
// folder below `root` on the way is a real folder, no link, so that a file put into `folder` lands
// inside `root`. `root` itself may be a link (a media folder kept on another disk).
inline bool make_real_folders(const QString& root, const QString& folder, mode_t mode = 0755)
{
    const QString relative = QDir(root).relativeFilePath(folder);
    if (relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
        return false;
    QString at = QDir::cleanPath(root);
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        at += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(at);
        if (::mkdir(name.constData(), mode) != 0 && errno != EEXIST)
            return false;
        struct stat st = {};
        if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

// Whether `path` is a regular file itself, not a link to one.
inline bool is_real_file(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
