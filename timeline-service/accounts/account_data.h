#pragma once

#include "timeline-service/feed/read.h"
#include "timeline-service/feed/rss_page.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

struct TimelinePost
{
    QString id;
    QDateTime time;
    QString text;
    // Empty: the service names the post "<user>/statuses/<id>". Else the identifier another feed gave
    // the post, served as it stands, so that an archive restored from its export knows its posts again.
    QString guid = QString();
    // Empty: the service's own address of the post. Else the post's own address, served as its link.
    QString link = QString();
    QList<RssMedia> media = {}; // the files the post showed, served as enclosures and Media RSS
    // The text is served as it stands, without "<user>: " before it: an archive's own text (of a live
    // account, or a row another program wrote), exported so that it comes back the same.
    bool as_stored = false;
    QStringList languages = {}; // its languages, served as dc:language each
};

using AccountPosts = QHash<QString, QList<TimelinePost>>;

// "Wed Oct 10 20:19:24 +0000 2018", the date form of an account's data export; invalid when it is not.
QDateTime export_time(const QString& text);

// One post a line: {"id": "...", "time": "ISO 8601", "text": "..."}, and "guid" where the post keeps
// an identifier of another feed, "link" its own address, "media" its files ([{"url", "type",
// "medium", "alt"}, ...]), "languages" its languages (["th", "en"]), "as_stored": true where the text
// is served as it stands (else after "<user>: "), as twitts-export writes them. Its posts, or the
// reason that names the file and line.
Read<QList<TimelinePost>> read_jsonl(const QString& path);

// The largest tweets file read: the export of a very active account is a few hundred MB, and the
// whole file and its parsed form are held at once.
constexpr qint64 export_file_limit = qint64(768) * 1024 * 1024;

// The tweets file of an account's own data export:
//   window.YTD.tweets.part0 = [ { "tweet": { "id_str", "created_at", "full_text" } }, ... ]
Read<QList<TimelinePost>> read_export(const QString& path);

// Every account of a data folder, by user name. A data folder holds one account per entry:
//   <user>.jsonl                 JSON Lines, read by read_jsonl
//   <user>/tweets.js             the tweets file of an account's own data export, in a folder named
//   <user>/data/tweets.js        after the account (the export unpacked there as it comes also works);
//                                its further parts tweets-part1.js, tweets-part2.js ... are read too.
// The user name is the file's or folder's name as it stands. Anything else in the folder is ignored.
// Only regular files are read (a link to one is followed). On an error, a file that is not a regular
// file or is larger than export_file_limit among them, no account is given, and the reason says
// which file and line.
Read<AccountPosts> load_data_folder(const QString& dir);
