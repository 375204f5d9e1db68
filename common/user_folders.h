#pragma once

#include <QDir>
#include <QString>
#include <QtGlobal>

// The tool's folders under the user's XDG base folders. A relative value of an XDG variable is
// invalid and ignored, as the XDG base directory rules have it.
inline QString xdg_folder(const char* variable, const QString& fallback_under_home)
{
    QString base = qEnvironmentVariable(variable);
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1Char('/') + fallback_under_home;
    return QDir::cleanPath(base + QStringLiteral("/dorv-twitter"));
}

// $XDG_DATA_HOME/dorv-twitter (default ~/.local/share/dorv-twitter): the launcher's archive folder,
// which twitts-archive and twitts-export take when told no other.
inline QString dorv_data_folder()
{
    return xdg_folder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

// $XDG_CACHE_HOME/dorv-twitter (default ~/.cache/dorv-twitter): files that may be lost at any time.
inline QString dorv_cache_folder()
{
    return xdg_folder("XDG_CACHE_HOME", QStringLiteral(".cache"));
}
