#pragma once

#include <QDir>
#include <QTemporaryDir>

// A fresh temporary folder that is the current folder for as long as this lives: the archive
// "Twitts.mdb" is looked for in the current folder. The previous current folder comes back after.
class TempCurrentFolder
{
public:
    TempCurrentFolder() : m_previous(QDir::currentPath())
    {
        m_entered = m_dir.isValid() && QDir::setCurrent(m_dir.path());
    }
    ~TempCurrentFolder() { QDir::setCurrent(m_previous); }
    TempCurrentFolder(const TempCurrentFolder&) = delete;
    TempCurrentFolder& operator=(const TempCurrentFolder&) = delete;

    bool is_valid() const { return m_entered; }
    QString path() const { return m_dir.path(); }
    QString file_path(const QString& name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
    bool m_entered = false;
};
