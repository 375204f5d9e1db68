#pragma once

#include "media/media_settings.h"

#include <QString>

// What a run needs to know of the world: made once when a program starts and passed to the run,
// which hands the address and the page file to the fetcher and the archive file to the archive.
struct RunSettings
{
    QString timeline_base; // scheme and host of the timeline service, no trailing slash
    QString archive_path;  // the archive file; a relative path is the working folder's
    QString page_path;     // the temporary page file, written once per page and deleted after it
    // How the files of the posts are kept. As made here, none is fetched (the posts' media are still
    // noted); at_start keeps them, as the window and twitts-archive do.
    MediaSettings media = {};

    // As the tool finds them when it starts: the session's timeline address (below), "Twitts.mdb"
    // in the working folder, and the page file beside the executable, or in the user's cache
    // folder where the executable's folder may not be written; media kept as the environment says
    // (media_settings_from_environment). Needs the application object.
    static RunSettings at_start();
};

// The timeline address of this session: DORV_TIMELINE_BASE from the environment when it is an http
// or https address, else the one the tool was built with (the stand-in service on loopback unless
// the build names another).
struct SessionTimelineBase
{
    QString address;
    QString ignored; // DORV_TIMELINE_BASE as given, when it is not such an address and was ignored
};
SessionTimelineBase session_timeline_base();

// Where the page file goes when the program runs from `program_folder`: there, when the user may
// write to it, else in the user's cache folder ($XDG_CACHE_HOME/dorv-twitter), made when missing.
QString page_file_path(const QString& program_folder);
