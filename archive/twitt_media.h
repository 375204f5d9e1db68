#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

// One file a post showed, as its page named it (an <enclosure> or a media:content).
struct MediaRef
{
    QString url;
    QString type;   // the MIME type the page named, as named (may be empty)
    QString medium; // "image", "video", "audio", ... as the page named it (may be empty)
    QString alt;    // media:description, else media:title

    bool operator==(const MediaRef& other) const
    {
        return url == other.url && type == other.type && medium == other.medium && alt == other.alt;
    }
};

// What a row keeps beside the four columns of twitt: the post's own address, its files and its
// languages (language tags in the source's order).
struct PostExtras
{
    QString link;
    QList<MediaRef> media;
    QStringList languages = {};

    bool isEmpty() const { return link.isEmpty() && media.isEmpty() && languages.isEmpty(); }
};

// Where the file of an address stands. Stored as the words of media_state_name.
enum class MediaState
{
    Pending, // not fetched yet, or to be tried again
    Kept,    // in the media folder, under media_relative_path(sha256)
    Failed,  // the last try failed: reason says why; tried again later, with a growing pause
    Gone,    // the server said 404 or 410: asked again only rarely
};

QString media_state_name(MediaState state);
MediaState media_state_from_name(const QString& name);

// What a file shows as: a picture, a video, a sound, or another file (shown as its address).
enum class MediaKind
{
    Image,
    Video,
    Audio,
    Other,
};
// The kind a type names: "image", "video" and "audio" as a medium or as a MIME type's first part.
MediaKind media_kind(QStringView type);

// One file of a row, with the state of its address.
struct StoredMedia
{
    int position = 0;
    MediaRef ref;
    MediaState state = MediaState::Pending;
    QString sha256;       // kept: the SHA-256 of the content, 64 lower-case hex digits
    qint64 size = 0;      // kept: bytes
    QString content_type; // kept: what the bytes were sniffed as ("image/png" ...)
    QString reason;       // failed or gone: why, fit for a log line or a placeholder
    int tries = 0;

    // Kept: the file's path under the media folder ("ab/cd/abcd..."), else empty.
    QString relative_path() const;
    // The one rule for the type a file shows as, in the window and in an export: what its bytes
    // were sniffed as once kept, else the medium the page named ("image"), else the type it named.
    QString shown_type() const;
    MediaKind kind() const { return media_kind(shown_type()); }
};

// The media of a row as the archive's listing and search hand them over (the column `media`, a JSON
// array of [url, type, medium, alt, state, sha256, content_type] per file), read as twitt_media()
// reads them: the one shape stored media leave the archive in.
QList<StoredMedia> listed_media(QByteArrayView json);

// The folder the files of the archive at `archive_path` are kept in: beside it, named after it
// ("Twitts.mdb" -> "Twitts.media").
QString media_folder(const QString& archive_path);

// A kept file's path under the media folder: two levels of fan-out by the first four hex digits.
// Empty when `sha256` is not 64 hex digits, so that nothing from outside can name another path.
QString media_relative_path(const QString& sha256);
