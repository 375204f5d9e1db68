#include "archiver/scratch_folder.h"

#include "common/link_safe.h"
#include "common/user_folders.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <csignal>

namespace {

bool still_runs(qint64 pid)
{
    // EPERM: it runs, as another user's; only a process that is gone gives ESRCH.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Removes the folders of processes that no longer run; any other name is left as it is. A link of
// such a name is removed as a link: what it points to is not ours.
void remove_left_behind(const QDir& parent)
{
    for (const QString& name : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (ok && pid > 0 && pid != QCoreApplication::applicationPid() && !still_runs(pid))
            remove_tree(parent.filePath(name));
    }
}

} // namespace

ScratchFolder::~ScratchFolder()
{
    if (!m_folder.isEmpty())
        remove_tree(m_folder);
}

bool ScratchFolder::make(QString* error)
{
    const QString parent = dorv_cache_folder() + QStringLiteral("/twitts-archive");
    const QString own = parent + QLatin1Char('/') + QString::number(QCoreApplication::applicationPid());
    // A folder of this number is an ended process's whose number came round again.
    remove_tree(own);
    if (!QDir().mkpath(own)) {
        *error = QStringLiteral("cannot make a folder for the page file: %1").arg(own);
        return false;
    }
    m_folder = own;
    remove_left_behind(QDir(parent));
    return true;
}

QString ScratchFolder::page_path() const
{
    return QDir(m_folder).filePath(QStringLiteral("temp.qelheadlines.xml"));
}
