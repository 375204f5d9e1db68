/*
 * Reads account files from disk into lists of posts grouped by user name. load_data_folder walks
 * the folder and hands its files to read_jsonl or read_export, which both open them through
 * open_account_file and check a post's fields before keeping it. A failure travels up as a
 * ReadError, and the first one ends the load, so the caller gets either every account or a single
 * reason. Posts keep the order of their files: nothing here sorts them or drops duplicates.
 */
#include "timeline-service/accounts/account_data.h"

#include "common/language_tag.h"
#include "timeline-service/feed/iso_time.h"
#include "timeline-service/feed/post_id.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The export escapes these three in its texts, as the service that made it did.
QString export_text(QString text)
{
    // "&amp;" has to come last. The text "&amp;lt;" then ends as "&lt;", which is what the author
    // typed; with "&amp;" first it would be unescaped a second time and end as "<".
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// Opens an account file for reading only if it is a regular file, whatever a link in the folder points
// at: a device or a FIFO would be read without end, or block the service's start. The descriptor is
// checked, not the name, so the file cannot be swapped between the check and the read.
Read<std::unique_ptr<QFile>> open_account_file(const QString& path, qint64 limit)
{
    const QByteArray name = QFile::encodeName(path);
    // fstat needs an open descriptor, so the open itself must not wait: without O_NONBLOCK, a FIFO
    // that has no writer would hold the call here before its type could be checked.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ReadError{QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ReadError{QStringLiteral("%1: not a regular file, left out").arg(path)};
    }
    if (info.st_size > limit) {
        ::close(fd);
        return ReadError{QStringLiteral("%1: larger than %2 bytes, left out").arg(path, QString::number(limit))};
    }
    auto file = std::make_unique<QFile>(path);
    // AutoCloseHandle passes the descriptor to the QFile, which closes it when it is destroyed.
    // Until this open succeeds the descriptor is still ours, so the failure path closes it by
    // hand, like the two checks above.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return ReadError{QStringLiteral("%1: %2").arg(path, file->errorString())};
    }
    return Read<std::unique_ptr<QFile>>(std::move(file));
}

} // namespace

QDateTime export_time(const QString& text)
{
    // For "Wed Oct 10 20:19:24 +0000 2018" the zone is parts[4] and the year parts[5]. The zone is
    // left out of the parsed string and applied by hand below.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 6)
        return QDateTime();
    // The C locale reads the English day and month names whatever language the system is set to.
    QDateTime time =
        QLocale::c().toDateTime(QStringList{parts[0], parts[1], parts[2], parts[3], parts[5]}.join(QLatin1Char(' ')),
                                QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
    const QString& zone = parts[4];
    static const QRegularExpression offset_form(QStringLiteral("^([+-])(\\d\\d)(\\d\\d)$"));
    const QRegularExpressionMatch offset = offset_form.match(zone);
    if (!time.isValid() || !offset.hasMatch())
        return QDateTime();
    // "+0530" gives (5 * 60 + 30) * 60 = 19800 seconds. The clock time is first relabelled as UTC
    // without being shifted, then moved against the sign of the zone: 20:19:24 +0530 becomes
    // 14:49:24 UTC.
    const int seconds = (offset.captured(2).toInt() * 60 + offset.captured(3).toInt()) * 60;
    time.setTimeSpec(Qt::UTC);
    return time.addSecs(offset.captured(1) == QLatin1String("+") ? -seconds : seconds);
}

namespace {

// A post's files as twitts-export writes them; false when they are not a list of objects with an
// address each.
bool read_media(const QJsonValue& value, QList<RssMedia>* media)
{
    // Undefined means that the key is absent, which is fine and leaves the list empty. An explicit
    // null is not undefined and is refused by the array check.
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return false;
    for (const QJsonValue& entry : value.toArray()) {
        // An entry that is not an object turns into an empty one, so the missing address refuses
        // it too. The other three fields may be absent and are then empty.
        const QJsonObject m = entry.toObject();
        const QString url = m.value(QLatin1String("url")).toString();
        if (url.isEmpty())
            return false;
        media->append({url, m.value(QLatin1String("type")).toString(), m.value(QLatin1String("medium")).toString(),
                       m.value(QLatin1String("alt")).toString()});
    }
    return true;
}

// A post's "languages": absent, or a list of language tags (of which more than any post names are
// left out).
bool read_languages(const QJsonValue& value, QStringList* languages)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return false;
    constexpr qsizetype most = 8;
    // Tags past the eighth are dropped but still checked, so a malformed ninth tag refuses the
    // whole list.
    for (const QJsonValue& tag : value.toArray()) {
        if (!tag.isString() || !is_language_tag(tag.toString()))
            return false;
        if (languages->size() < most)
            *languages << tag.toString();
    }
    return true;
}

} // namespace

Read<QList<TimelinePost>> read_jsonl(const QString& path)
{
    // A JSON Lines file is read a line at a time, so its size costs no memory of its own.
    const Read<std::unique_ptr<QFile>> opened = open_account_file(path, std::numeric_limits<qint64>::max());
    if (!opened.ok())
        return opened.failure();
    QFile& file = *opened.value();
    QList<TimelinePost> posts;
    // Blank lines are counted as well, so the number in a message matches the one an editor shows.
    int line_number = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        ++line_number;
        // A UTF-8 byte order mark can only stand at the start of the file. It is removed before
        // the empty check, so a first line holding nothing else is skipped rather than parsed.
        if (line_number == 1 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        if (line.isEmpty())
            continue;
        QJsonParseError parse_error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse_error);
        const QString where = QStringLiteral("%1:%2").arg(path, QString::number(line_number));
        if (parse_error.error != QJsonParseError::NoError || !doc.isObject())
            return ReadError{QStringLiteral("%1: not a JSON object (%2)").arg(where, parse_error.errorString())};
        const QJsonObject object = doc.object();
        // The optional fields are kept as QJsonValue, since toString() and toBool() would turn
        // both an absent key and one of the wrong type into the same default. The checks below
        // need to tell them apart.
        const QJsonValue guid = object.value(QLatin1String("guid"));
        const QJsonValue link = object.value(QLatin1String("link"));
        const QJsonValue media = object.value(QLatin1String("media"));
        const QJsonValue as_stored = object.value(QLatin1String("as_stored"));
        const QJsonValue languages = object.value(QLatin1String("languages"));
        TimelinePost post{id_text(object.value(QLatin1String("id"))),
                          iso_utc(object.value(QLatin1String("time")).toString()),
                          object.value(QLatin1String("text")).toString(), guid.toString(), link.toString()};
        if (post.id.isEmpty() || !post.time.isValid() || !object.value(QLatin1String("text")).isString())
            return ReadError{QStringLiteral("%1: a post needs \"id\", an ISO 8601 \"time\" and \"text\"").arg(where)};
        // An empty "guid" is refused because an empty TimelinePost::guid already means that the
        // post has none.
        if (!guid.isUndefined() && (!guid.isString() || post.guid.isEmpty()))
            return ReadError{
                QStringLiteral("%1: a post's \"guid\", where it has one, is a text that is not empty").arg(where)};
        if (!as_stored.isUndefined() && !as_stored.isBool())
            return ReadError{
                QStringLiteral("%1: a post's \"as_stored\", where it has one, is true or false").arg(where)};
        post.as_stored = as_stored.toBool();
        // read_media fills post.media while it checks. On a failure the list may be half filled,
        // but the post is thrown away with the error.
        if ((!link.isUndefined() && !link.isString()) || !read_media(media, &post.media))
            return ReadError{QStringLiteral("%1: a post's \"link\" is a text and its \"media\" a list of {\"url\", "
                                            "\"type\", \"medium\", \"alt\"}")
                                 .arg(where)};
        if (!read_languages(languages, &post.languages))
            return ReadError{QStringLiteral("%1: a post's \"languages\" is a list of language tags").arg(where)};
        posts.append(post);
    }
    return posts;
}

Read<QList<TimelinePost>> read_export(const QString& path)
{
    const Read<std::unique_ptr<QFile>> opened = open_account_file(path, export_file_limit);
    if (!opened.ok())
        return opened.failure();
    // The file is read whole to parse it; one byte past the bound shows a file that grew past it.
    QByteArray data = opened.value()->read(export_file_limit + 1);
    if (data.size() > export_file_limit)
        return ReadError{
            QStringLiteral("%1: larger than %2 bytes, left out").arg(path, QString::number(export_file_limit))};
    // In "window.YTD.tweets.part0 = [" the '=' is at 24 and the '[' at 26. With no '[' at all,
    // array_start is -1 and falls below the assignment, so the same test covers it. A bare JSON
    // array without an assignment is refused.
    const qsizetype assignment = data.indexOf('=');
    const qsizetype array_start = data.indexOf('[');
    if (assignment < 0 || array_start < assignment)
        return ReadError{QStringLiteral("%1: not an account export (no \"window.YTD... = [\")").arg(path)};
    // Trimming comes first, as a newline at the end of the file would otherwise hide the ';' that
    // the JSON parser does not accept.
    data = data.mid(array_start).trimmed();
    if (data.endsWith(';'))
        data.chop(1);
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isArray())
        return ReadError{QStringLiteral("%1: not a JSON array (%2)").arg(path, parse_error.errorString())};
    const QJsonArray entries = doc.array();
    QList<TimelinePost> posts;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        // Entries are taken both wrapped in a "tweet" object and bare.
        const QJsonObject tweet =
            entry.contains(QLatin1String("tweet")) ? entry.value(QLatin1String("tweet")).toObject() : entry;
        QString id = id_text(tweet.value(QLatin1String("id_str")));
        if (id.isEmpty())
            id = id_text(tweet.value(QLatin1String("id")));
        // "text" is looked at only when "full_text" is absent; a "full_text" that is not a string
        // fails the entry.
        const QJsonValue text = tweet.contains(QLatin1String("full_text")) ? tweet.value(QLatin1String("full_text"))
                                                                           : tweet.value(QLatin1String("text"));
        const QDateTime time = export_time(tweet.value(QLatin1String("created_at")).toString());
        // The entry number in the message counts from 0.
        if (id.isEmpty() || !time.isValid() || !text.isString())
            return ReadError{QStringLiteral("%1: entry %2 needs \"id_str\", \"created_at\" and \"full_text\"")
                                 .arg(path, QString::number(i))};
        // Only id, time and text come from an export. The remaining fields keep their defaults, so
        // the service's own identifier and address are used, and the text is served after "<user>:
        // ".
        posts.append(TimelinePost{id, time, export_text(text.toString())});
    }
    return posts;
}

Read<AccountPosts> load_data_folder(const QString& dir)
{
    const QDir folder(dir);
    if (!folder.exists())
        return ReadError{QStringLiteral("%1: no such folder").arg(dir)};

    AccountPosts found;
    // Devices, FIFOs and broken links are listed too, so that the message names them instead of the
    // account going missing without a word.
    const QDir::Filters account_files = QDir::Files | QDir::System;
    const QFileInfoList files = folder.entryInfoList({QStringLiteral("*.jsonl")}, account_files, QDir::Name);
    for (const QFileInfo& file : files) {
        const Read<QList<TimelinePost>> posts = read_jsonl(file.filePath());
        if (!posts.ok())
            return posts.failure();
        // completeBaseName cuts at the last dot only, so "a.b.jsonl" belongs to user "a.b".
        // Appending matters: a folder of the same name adds its posts to this account further
        // down.
        found[file.completeBaseName()] += posts.value();
    }
    const QFileInfoList folders = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& account : folders) {
        // Both places are read, not the first that matches, so an export present in both gives its
        // posts twice. A place that does not exist lists no files and is no error.
        for (const QString& where : {QString(), QStringLiteral("data")}) {
            const QDir export_dir(QDir(account.filePath()).filePath(where));
            // By name, "tweets-part10.js" comes before "tweets-part2.js", so the joined list need
            // not be in time order; AccountPages::add_account sorts it.
            const QFileInfoList parts = export_dir.entryInfoList(
                {QStringLiteral("tweets.js"), QStringLiteral("tweets-part*.js")}, account_files, QDir::Name);
            for (const QFileInfo& part : parts) {
                const Read<QList<TimelinePost>> posts = read_export(part.filePath());
                if (!posts.ok())
                    return posts.failure();
                found[account.fileName()] += posts.value();
            }
        }
    }
    return found;
}
