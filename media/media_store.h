#pragma once

#include "media/media_result.h"

#include <QString>
#include <QtGlobal>

// The media folder on disk: temporary files in folder/tmp, synced, then renamed to their content's name.

// A temporary file's number, never given twice in a process.
quint64 next_temp_number();
// Syncs a file (or a folder) to the disk: 0, or the error's number.
int sync_path(const QString& path, bool folder);
// Puts a whole download, written and flushed to `temp`, under its real name in the media folder.
MediaResult seal_media_file(const QString& temp, const QString& folder, const QString& sha, qint64 size,
                            const QString& type);
// Why the media folder cannot be written, or empty when it can.
QString read_only_reason(const QString& folder);
// Removes the temporary files that killed processes left behind.
void remove_stale_parts(const QString& folder);
