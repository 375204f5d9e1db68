// The archive's media tables: what a post showed, and the state of each file kept of it.
#include "archive/archive.h"
#include "archive/archive_connection.h"
#include "archive/twitt_media.h"
#include "common/dorv_error.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

using archive_detail::as_text;
using archive_detail::exec_sql;

// The words stored in media_file.state. The queries in due_media and media_totals compare against
// these same literals, so a word changed here must change there too, and rows already stored would
// still hold the old one. A value outside the four named states also comes out as "pending".
QString media_state_name(MediaState state)
{
    switch (state) {
    case MediaState::Kept:
        return QStringLiteral("kept");
    case MediaState::Failed:
        return QStringLiteral("failed");
    case MediaState::Gone:
        return QStringLiteral("gone");
    case MediaState::Pending:
        break;
    }
    return QStringLiteral("pending");
}

// Reads back what media_state_name wrote. Any other word counts as Pending, and so does the empty
// text that twitt_media gets when an address has no media_file row.
MediaState media_state_from_name(const QString& name)
{
    if (name == QLatin1String("kept"))
        return MediaState::Kept;
    if (name == QLatin1String("failed"))
        return MediaState::Failed;
    if (name == QLatin1String("gone"))
        return MediaState::Gone;
    return MediaState::Pending;
}

// Only the last suffix is dropped, so "/data/my.posts.db" gives "/data/my.posts.media". A relative
// archive path is resolved against the current directory.
QString media_folder(const QString& archive_path)
{
    const QFileInfo info(archive_path);
    return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".media"));
}

// Spreads the files over two levels of folders by the first four digits: a hash starting "ab12"
// lies at "ab/12/ab12...". Whatever is not exactly 64 lowercase hexadecimal digits gives a null
// string, so no separator or dot from a stored value can reach the path.
QString media_relative_path(const QString& sha256)
{
    if (sha256.size() != 64)
        return QString();
    for (const QChar c : sha256) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return QString();
    }
    return sha256.left(2) + QLatin1Char('/') + sha256.mid(2, 2) + QLatin1Char('/') + sha256;
}

// The state is tested as well as the hash because set_media_state leaves an earlier hash in the
// row when the state later moves away from Kept.
QString StoredMedia::relative_path() const
{
    return state == MediaState::Kept ? media_relative_path(sha256) : QString();
}

// Takes the first that is not empty: the content type noted with the file, then the medium the
// post named, then the type it named. The result is empty when all three are.
QString StoredMedia::shown_type() const
{
    return !content_type.isEmpty() ? content_type : !ref.medium.isEmpty() ? ref.medium : ref.type;
}

// Expects an array of arrays, each with seven texts in this order: address, type, medium, alt
// text, state, hash, content type. Text that is not JSON gives an empty list, and a missing field
// reads as empty, which for the state means Pending. Size, reason and tries are not in the JSON
// and are not set here.
QList<StoredMedia> listed_media(QByteArrayView json)
{
    QList<StoredMedia> media;
    if (json.isEmpty())
        return media;
    const QJsonArray list = QJsonDocument::fromJson(json.toByteArray()).array();
    for (const QJsonValue& value : list) {
        const QJsonArray fields = value.toArray();
        StoredMedia m;
        // The index in this list, not the position column that twitt_media reads.
        m.position = int(media.size());
        m.ref = {fields.at(0).toString(), fields.at(1).toString(), fields.at(2).toString(), fields.at(3).toString()};
        m.state = media_state_from_name(fields.at(4).toString());
        m.sha256 = fields.at(5).toString();
        m.content_type = fields.at(6).toString();
        media << m;
    }
    return media;
}

// Matching the start accepts both a full type such as "image/png" and a bare medium such as
// "image", the two shapes shown_type can return. The comparison is case-sensitive, so "Image/png"
// is Other.
MediaKind media_kind(QStringView type)
{
    if (type.startsWith(QLatin1String("image")))
        return MediaKind::Image;
    if (type.startsWith(QLatin1String("video")))
        return MediaKind::Video;
    if (type.startsWith(QLatin1String("audio")))
        return MediaKind::Audio;
    return MediaKind::Other;
}

// The row an item held already is stored as: the one add_twitt_if_new found it by.
qint64 TwittArchive::held_row(const QString& person, const QString& date, const QString& text, const QString& guid)
{
    // An item with an identifier is looked up by that alone; one without is matched on person,
    // date and text among the rows whose identifier is empty. The lowest rowid wins when several
    // match, and -1, which note_extras ignores, means none does.
    const QString what = QStringLiteral("Cannot add an item to the archive");
    const QSqlDatabase db = open_connection(what);
    QSqlQuery query =
        guid.isEmpty()
            ? exec_sql(db,
                       QStringLiteral("SELECT rowid FROM twitt WHERE dorv_guid = '' AND dorv_person = ? "
                                      "AND dorv_date = ? AND dorv_twitt = ? ORDER BY rowid LIMIT 1"),
                       what, {as_text(person), as_text(date), as_text(text)})
            : exec_sql(db, QStringLiteral("SELECT rowid FROM twitt WHERE dorv_guid = ? ORDER BY rowid LIMIT 1"), what,
                       {guid});
    return query.next() ? query.value(0).toLongLong() : -1;
}

// Inside the caller's transaction. A row's media are noted once, whole: a row that has some keeps
// them, so that running again over the same posts never adds a row twice.
void TwittArchive::note_extras(qint64 twitt_id, const PostExtras& extras)
{
    if (twitt_id < 0)
        return;
    const QString what = QStringLiteral("Cannot note an item's media in the archive");
    const QSqlDatabase db = open_connection(what);
    if (!extras.link.isEmpty())
        exec_sql(db, QStringLiteral("INSERT OR IGNORE INTO twitt_link (twitt_id, link) VALUES (?, ?)"), what,
                 {twitt_id, extras.link});
    // Languages are tested apart from media, so a row that already has one can still be given the
    // other. Both the link and the languages are handled before the early returns for media below.
    if (!extras.languages.isEmpty() &&
        !exec_sql(db, QStringLiteral("SELECT 1 FROM twitt_language WHERE twitt_id = ? LIMIT 1"), what, {twitt_id})
             .next()) {
        int position = 0;
        for (const QString& language : extras.languages)
            exec_sql(db, QStringLiteral("INSERT INTO twitt_language (twitt_id, position, language) VALUES (?, ?, ?)"),
                     what, {twitt_id, position++, language});
    }
    if (extras.media.isEmpty())
        return;
    QSqlQuery has =
        exec_sql(db, QStringLiteral("SELECT 1 FROM twitt_media WHERE twitt_id = ? LIMIT 1"), what, {twitt_id});
    if (has.next())
        return;
    // The order in the post becomes the position, counted from 0, and twitt_media sorts by it.
    int position = 0;
    for (const MediaRef& m : extras.media) {
        exec_sql(db,
                 QStringLiteral(
                     "INSERT INTO twitt_media (twitt_id, position, url, type, medium, alt) VALUES (?, ?, ?, ?, ?, ?)"),
                 what, {twitt_id, position++, m.url, as_text(m.type), as_text(m.medium), as_text(m.alt)});
        // A file's state belongs to its address, not to the post: when a second post shows the
        // same address, the existing row keeps its state and tries, and the file is not queued
        // anew.
        exec_sql(db, QStringLiteral("INSERT OR IGNORE INTO media_file (url) VALUES (?)"), what, {m.url});
    }
}

QList<StoredMedia> TwittArchive::twitt_media(qint64 twitt_id)
{
    const QString what = QStringLiteral("Cannot read a post's media from the archive");
    QList<StoredMedia> media;
    if (!m_media_tables)
        return media;
    // The left join keeps an item whose address has no media_file row; its NULL columns then read
    // as Pending, size 0 and no tries. The value numbers below follow the order of this SELECT.
    QSqlQuery query = exec_sql(open_connection(what),
                               QStringLiteral("SELECT m.position, m.url, m.type, m.medium, m.alt, f.state, f.sha256, "
                                              "f.size, f.content_type, f.reason, f.tries FROM twitt_media m "
                                              "LEFT JOIN media_file f ON f.url = m.url WHERE m.twitt_id = ? "
                                              "ORDER BY m.position"),
                               what, {twitt_id});
    while (query.next()) {
        StoredMedia m;
        m.position = query.value(0).toInt();
        m.ref = {query.value(1).toString(), query.value(2).toString(), query.value(3).toString(),
                 query.value(4).toString()};
        m.state = media_state_from_name(query.value(5).toString());
        m.sha256 = query.value(6).toString();
        m.size = query.value(7).toLongLong();
        m.content_type = query.value(8).toString();
        m.reason = query.value(9).toString();
        m.tries = query.value(10).toInt();
        media << m;
    }
    // next() returns false at the end and on an error alike, so without this test a failed read
    // would pass for a shorter list.
    if (query.lastError().isValid())
        throw DorvError(archive_detail::failure(what, query.lastError()));
    return media;
}

QString TwittArchive::twitt_link(qint64 twitt_id)
{
    const QString what = QStringLiteral("Cannot read a post's link from the archive");
    if (!m_media_tables)
        return QString();
    QSqlQuery query = exec_sql(open_connection(what), QStringLiteral("SELECT link FROM twitt_link WHERE twitt_id = ?"),
                               what, {twitt_id});
    return query.next() ? query.value(0).toString() : QString();
}

QStringList TwittArchive::twitt_languages(qint64 twitt_id)
{
    const QString what = QStringLiteral("Cannot read a post's languages from the archive");
    QStringList languages;
    // The table of languages has a flag of its own, separate from the media tables, so an archive
    // can have the one without the other.
    if (!m_language_table)
        return languages;
    QSqlQuery query = exec_sql(
        open_connection(what),
        QStringLiteral("SELECT language FROM twitt_language WHERE twitt_id = ? ORDER BY position"), what, {twitt_id});
    while (query.next())
        languages << query.value(0).toString();
    return languages;
}

// A null person asks for every account, while an empty one that is not null asks for the rows
// whose person is ''. Addresses with fewer tries come first, so one tried 0 times in row 9 goes
// before one tried twice in row 3, and repeated failures do not hold up new files. State 'gone' is
// not excluded: only next_try keeps such an address back.
QStringList TwittArchive::due_media(qint64 now, int limit, const QString& person)
{
    const QString what = QStringLiteral("Cannot read the media still to fetch");
    QStringList urls;
    if (!m_media_tables)
        return urls;
    const QSqlDatabase db = open_connection(what);
    QSqlQuery query =
        person.isNull()
            ? exec_sql(db,
                       QStringLiteral("SELECT url FROM media_file WHERE state <> 'kept' AND next_try <= ? "
                                      "ORDER BY tries, rowid LIMIT ?"),
                       what, {now, limit})
            : exec_sql(db,
                       QStringLiteral("SELECT f.url FROM media_file f WHERE f.state <> 'kept' AND f.next_try <= ? "
                                      "AND EXISTS (SELECT 1 FROM twitt_media m JOIN twitt t ON t.rowid = m.twitt_id "
                                      "WHERE m.url = f.url AND t.dorv_person = ?) ORDER BY f.tries, f.rowid LIMIT ?"),
                       what, {now, person, limit});
    while (query.next())
        urls << query.value(0).toString();
    return urls;
}

// Adds the address if it is new, else updates its row. In the update a bare column name is the old
// value and excluded.* the new one. Hash, size and content type are bound as NULL unless the state
// is Kept, so coalesce preserves those of an earlier copy, whereas the reason is replaced even by
// NULL. Tries grow by 1 for Failed and Gone only: 2 tries and a failure make 3, and a later Kept
// leaves 3.
void TwittArchive::set_media_state(const QString& url, MediaState state, const QString& reason, qint64 next_try,
                                   const QString& sha256, qint64 size, const QString& content_type)
{
    const QString what = QStringLiteral("Cannot note a media file's state in the archive");
    const QSqlDatabase db = open_connection(what);
    const bool kept = state == MediaState::Kept;
    const bool tried = state == MediaState::Failed || state == MediaState::Gone;
    exec_sql(db,
             QStringLiteral("INSERT INTO media_file (url, state, sha256, size, content_type, reason, tries, next_try, "
                            "changed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, strftime('%s', 'now')) "
                            "ON CONFLICT (url) DO UPDATE SET state = excluded.state, "
                            "sha256 = coalesce(excluded.sha256, sha256), size = coalesce(excluded.size, size), "
                            "content_type = coalesce(excluded.content_type, content_type), reason = excluded.reason, "
                            "tries = tries + excluded.tries, next_try = excluded.next_try, changed = excluded.changed"),
             what,
             {url, media_state_name(state), kept ? QVariant(sha256) : QVariant(), kept ? QVariant(size) : QVariant(),
              kept ? QVariant(content_type) : QVariant(), reason.isEmpty() ? QVariant() : QVariant(reason),
              tried ? 1 : 0, next_try});
}

bool TwittArchive::media_is_due(const QString& url, qint64 now)
{
    const QString what = QStringLiteral("Cannot read a media file's state");
    if (!m_media_tables)
        return false;
    // The bound is inclusive: with next_try 1000 the file is not due at 999 and is due at 1000.
    QSqlQuery query = exec_sql(open_connection(what),
                               QStringLiteral("SELECT state <> 'kept' AND next_try <= ? FROM media_file WHERE url = ?"),
                               what, {now, url});
    // An address nothing noted (a caller's own list) is due.
    return query.next() ? query.value(0).toBool() : true;
}

// An address nothing has noted and an archive without media tables both answer 0, the same as a
// file not tried yet.
int TwittArchive::media_tries(const QString& url)
{
    const QString what = QStringLiteral("Cannot read a media file's state");
    if (!m_media_tables)
        return 0;
    QSqlQuery query =
        exec_sql(open_connection(what), QStringLiteral("SELECT tries FROM media_file WHERE url = ?"), what, {url});
    return query.next() ? query.value(0).toInt() : 0;
}

TwittArchive::MediaTotals TwittArchive::media_totals()
{
    const QString what = QStringLiteral("Cannot read the media totals");
    MediaTotals totals;
    if (!m_media_tables)
        return totals;
    const QSqlDatabase db = open_connection(what);
    // Grouping by hash counts a file once even if several addresses led to it: two addresses with
    // one hash of 500 bytes and a third of 300 bytes give 2 files and 800 bytes. The coalesce
    // turns the NULL that sum gives over no rows into 0.
    QSqlQuery kept = exec_sql(db,
                              QStringLiteral("SELECT count(*), coalesce(sum(size), 0) FROM (SELECT max(size) AS size "
                                             "FROM media_file WHERE state = 'kept' GROUP BY sha256)"),
                              what);
    if (kept.next()) {
        totals.files = kept.value(0).toLongLong();
        totals.bytes = kept.value(1).toLongLong();
    }
    // Failed files are counted in pending too, as they are still to be fetched: 3 pending and 2
    // failed rows give pending 5 and failed 2, so the two totals must not be added together.
    QSqlQuery states = exec_sql(db,
                                QStringLiteral("SELECT count(*) FILTER (WHERE state IN ('pending', 'failed')), "
                                               "count(*) FILTER (WHERE state = 'failed'), "
                                               "count(*) FILTER (WHERE state = 'gone') FROM media_file"),
                                what);
    if (states.next()) {
        totals.pending = states.value(0).toLongLong();
        totals.failed = states.value(1).toLongLong();
        totals.gone = states.value(2).toLongLong();
    }
    return totals;
}
