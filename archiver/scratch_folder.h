#pragma once

#include <QString>

// Where the page file of this process's runs goes: $XDG_CACHE_HOME/dorv-twitter/twitts-archive/<pid>/,
// one folder per process, so that the runs of several processes (a timer's, a terminal's) never
// share a file, and the page file keeps the name the log lines give it. A process killed before it
// could remove its folder (kill -9, a power cut) leaves it to the next start, which removes the
// folders of every process that no longer runs: nothing left there grows.
class ScratchFolder
{
public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Makes this process's folder and removes what ended processes left; false with the reason.
    bool make(QString* error);
    // The page file in it.
    QString page_path() const;

private:
    QString m_folder; // this process's; empty until made
};
