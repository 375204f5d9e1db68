#include "timeline/run_settings.h"

#include "archive/archive.h"
#include "common/dorv_error.h"
#include "common/timeline_address.h"
#include "common/user_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

RunSettings RunSettings::at_start()
{
    return {session_timeline_base().address, archive_file_name(),
            page_file_path(QCoreApplication::applicationDirPath()), media_settings_from_environment()};
}

SessionTimelineBase session_timeline_base()
{
    // Empty unless the build names an address of its own.
    const QString built = QStringLiteral(DORV_TIMELINE_BASE);
    const std::optional<QString> base = built.isEmpty() ? default_timeline_base() : http_base(built);
    if (!base)
        throw DorvError(QStringLiteral("The timeline address this tool was built with is not an http(s) address: ") +
                        built);
    const QString given = qEnvironmentVariable("DORV_TIMELINE_BASE");
    if (given.isEmpty())
        return {*base, QString()};
    if (const std::optional<QString> chosen = http_base(given))
        return {*chosen, QString()};
    return {*base, given};
}

// An installed program's folder is never writable for the user who runs it, and a page file there
// would fail every download: then the page file goes to the user's cache folder instead.
QString page_file_path(const QString& program_folder)
{
    QString folder = program_folder;
    if (::access(QFile::encodeName(program_folder).constData(), W_OK) != 0) {
        folder = dorv_cache_folder();
        QDir().mkpath(folder); // a folder that cannot be made fails the download, which says where
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("temp.qelheadlines.xml");
}
