#pragma once

#include <QString>
#include <QtGlobal>

// How one file's download ended.
struct MediaResult
{
    enum Kind
    {
        Kept,        // in the folder under its SHA-256 (maybe kept already under another address)
        Failed,      // this address gave no file this time: reason says why
        Gone,        // 404 or 410
        Interrupted, // cancelled: nothing kept, the file stays pending
        WriteFailed, // the media folder cannot be written (full disk, read-only): reason says why
    } kind = Failed;
    QString reason = {};
    QString sha256 = {};
    qint64 size = 0;
    QString content_type = {};
    qint64 retry_after_s = -1; // the server asked to be left alone this long (429, 503)
    QString host = {};         // the host asked last (after redirects)
};
