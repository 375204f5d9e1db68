/*
 * Keeps the round of checks over one account's posts in the database, so that it can stop and go
 * on later. begin_recheck notes the account's rows and marks posts as due, posts_to_recheck hands
 * out due posts in batches, and apply_recheck stores the answers and clears the marks. Pins can
 * also be stored outside a round, through apply_pins. Each of the writing calls runs in one
 * transaction of its own, and the helpers they share rely on that transaction being open.
 * post_marks reads the result back for a single row.
 */
#include "archive/archive.h"
#include "archive/archive_connection.h"
#include "common/dorv_error.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QTimeZone>

// What a recheck learns, into the archive: which post each row is a version of (twitt_post), and
// what became of each post (post_check). Rows are only ever added.

using archive_detail::as_text;
using archive_detail::exec_sql;

namespace {

// A transaction that is rolled back unless committed: a recheck's answer is stored whole or not at all.
class WriteStep
{
public:
    // IMMEDIATE takes the write lock at once, so no other connection can change what the step
    // reads before it writes. If BEGIN fails, the constructor throws and the destructor does not
    // run, so nothing is rolled back that was not begun. SQLite refuses a BEGIN inside a
    // transaction, so these steps cannot be nested.
    WriteStep(const QSqlDatabase& db, const QString& what) : m_db(db), m_what(what)
    {
        exec_sql(m_db, QStringLiteral("BEGIN IMMEDIATE"), m_what);
    }
    ~WriteStep()
    {
        // Runs while an exception may be on its way out, hence the plain exec, which reports
        // failure by its return value: exec_sql would throw, and a throw from here would end the
        // program.
        if (!m_done)
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    }
    WriteStep(const WriteStep&) = delete;
    WriteStep& operator=(const WriteStep&) = delete;
    void commit()
    {
        exec_sql(m_db, QStringLiteral("COMMIT"), m_what);
        // Set only after COMMIT has succeeded; if it throws, the destructor still rolls back.
        m_done = true;
    }

private:
    QSqlDatabase m_db;
    QString m_what;
    bool m_done = false;
};

// Always UTC, so 0 gives "1970-01-01T00:00:00Z". Times in this one form sort as text in the order
// they happened, which the ordering in post_marks relies on.
QString iso_time(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(Qt::ISODate);
}

// The identifier of the version a source's mark names: the post's own for a Mastodon post never
// edited, "#edit-<time>" for a Mastodon edit (as a walk names the edits it serves), "#cid-<cid>" for
// a Bluesky record replaced.
QString version_guid(const CheckedPost& post)
{
    if (post.version.isEmpty())
        return post.post;
    // The edit time is tested first, since a post with one is named by it and not by its version:
    // post "p1" edited at "t2" gives "p1#edit-t2". note_posts splits identifiers at the same mark,
    // so the two must agree.
    if (!post.edited_at.isEmpty())
        return post.post + QStringLiteral("#edit-") + post.edited_at;
    return post.post + QStringLiteral("#cid-") + post.version;
}

// Which post each of `person`'s rows not noted yet is a version of, and a check row for each post.
// A walk serves a Mastodon post's later versions as "<post>#edit-<when it was made>".
void note_posts(const QSqlDatabase& db, const QString& person, const QString& what)
{
    // instr counts from 1 and gives 0 when the mark is absent. For "p1#edit-t2" e is 3, so the
    // post is the first 2 characters and the time starts at character 9, past the 6 of "#edit-".
    // Without the mark, version and edited_at stay NULL, which note_version takes to mean that no
    // version is known yet. Rows with an empty identifier cannot be checked and are left out.
    exec_sql(db,
             QStringLiteral(
                 "INSERT INTO twitt_post (twitt_id, post, version, edited_at) SELECT rowid, CASE WHEN e > 0 THEN "
                 "substr(dorv_guid, 1, e - 1) ELSE dorv_guid END, CASE WHEN e > 0 THEN substr(dorv_guid, e + 6) END, "
                 "CASE WHEN e > 0 THEN substr(dorv_guid, e + 6) END FROM (SELECT rowid, dorv_guid, instr(dorv_guid, "
                 "'#edit-') AS e FROM twitt WHERE dorv_person = ? AND dorv_guid <> '' AND rowid NOT IN (SELECT "
                 "twitt_id FROM twitt_post))"),
             what, {as_text(person)});
    // Several versions of one post give a single check row, and a post that has one already keeps
    // its marks.
    exec_sql(db,
             QStringLiteral("INSERT OR IGNORE INTO post_check (post, person) SELECT DISTINCT p.post, t.dorv_person "
                            "FROM twitt_post AS p JOIN twitt AS t ON t.rowid = p.twitt_id WHERE t.dorv_person = ?"),
             what, {as_text(person)});
}

} // namespace

// The common entry of the calls that write: it raises an error before a transaction is begun if
// the recheck tables are not available.
QSqlDatabase TwittArchive::recheck_connection(const QString& what) const
{
    const QSqlDatabase db = open_connection(what);
    if (!m_recheck_tables)
        throw DorvError(archive_detail::failure(what, QStringLiteral("the archive is open only for reading")));
    return db;
}

// Returns how many posts are due. Marks left from an unfinished round are taken up again as they
// are, and older_than then has no effect: if 40 of 100 marked posts were answered, the next call
// returns 60. A new round is marked only when none are left.
int TwittArchive::begin_recheck(const QString& person, std::optional<qint64> older_than)
{
    const QString what = QStringLiteral("Cannot begin a recheck of %1").arg(person);
    const QSqlDatabase db = recheck_connection(what);
    WriteStep step(db, what);
    note_posts(db, person, what);
    QSqlQuery due =
        exec_sql(db, QStringLiteral("SELECT count(*) FROM post_check WHERE person = ? AND due = 1"), what, {person});
    if (!due.next() || due.value(0).toInt() == 0) {
        // Without older_than the whole account becomes due. With 1000, posts checked at 999 or
        // never are marked and one checked at 1000 is not. The value is bound twice, once for each
        // place that uses it.
        exec_sql(db,
                 QStringLiteral("UPDATE post_check SET due = 1 WHERE person = ? AND (? IS NULL OR checked_at IS NULL "
                                "OR checked_at < ?)"),
                 what,
                 {as_text(person), older_than ? QVariant(*older_than) : QVariant(),
                  older_than ? QVariant(*older_than) : QVariant()});
        due = exec_sql(db, QStringLiteral("SELECT count(*) FROM post_check WHERE person = ? AND due = 1"), what,
                       {person});
        due.next();
    }
    const int count = due.value(0).toInt();
    step.commit();
    return count;
}

// Posts never checked come first, then those checked longest ago. Reading leaves the due mark
// alone, so until apply_recheck has stored answers the same call returns the same posts. The
// second value is true while nothing has been noted about the post's parent.
QList<PostToCheck> TwittArchive::posts_to_recheck(const QString& person, int limit)
{
    const QString what = QStringLiteral("Cannot read the posts to check again");
    QSqlQuery query = exec_sql(open_connection(what),
                               QStringLiteral("SELECT post, parent_state = '' FROM post_check WHERE person = ? AND due "
                                              "= 1 ORDER BY checked_at IS NOT NULL, checked_at, post LIMIT ?"),
                               what, {as_text(person), limit});
    QList<PostToCheck> posts;
    while (query.next())
        posts.append({query.value(0).toString(), query.value(1).toBool()});
    return posts;
}

namespace {

// A present post's version: known already, noted on the row that holds it, or stored as a row of its
// own beside the others. Returns whether a row was added.
bool note_version(const QSqlDatabase& db, const QString& person, const CheckedPost& post, qint64 now,
                  const QString& what)
{
    // Two questions in one query: is this very version noted already, and has no row of the post a
    // version yet. The second marks a first look.
    QSqlQuery known =
        exec_sql(db,
                 QStringLiteral("SELECT EXISTS (SELECT 1 FROM twitt_post WHERE post = ? AND version = ?), NOT EXISTS "
                                "(SELECT 1 FROM twitt_post WHERE post = ? AND version IS NOT NULL)"),
                 what, {post.post, post.version, post.post});
    known.next();
    if (known.value(0).toBool())
        return false;
    const bool first_look = known.value(1).toBool();
    const QString guid = version_guid(post);
    QSqlQuery held = exec_sql(db, QStringLiteral("SELECT rowid FROM twitt WHERE dorv_guid = ? LIMIT 1"), what, {guid});
    qint64 row = held.next() ? held.value(0).toLongLong() : 0;
    // Bluesky says no version of a post's first look: the row stored is taken to be the one there now.
    if (!row && first_look && post.edited_at.isEmpty()) {
        held = exec_sql(db, QStringLiteral("SELECT rowid FROM twitt WHERE dorv_guid = ? LIMIT 1"), what, {post.post});
        row = held.next() ? held.value(0).toLongLong() : 0;
    }
    // Only the version is filled in on a row noted before; the post and edit time note_posts gave
    // it stay as they were.
    if (row) {
        exec_sql(db,
                 QStringLiteral("INSERT INTO twitt_post (twitt_id, post, version) VALUES (?, ?, ?) ON CONFLICT "
                                "(twitt_id) DO UPDATE SET version = excluded.version"),
                 what, {row, post.post, post.version});
        return false;
    }
    const QSqlQuery added = exec_sql(
        db, QStringLiteral("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES (?, ?, ?, ?)"),
        what, {as_text(person), as_text(post.date), as_text(post.text), guid});
    // When the source gives no edit time, the time of this recheck stands in for it, so it then
    // says when the change was noticed.
    const QString made = post.edited_at.isEmpty() ? iso_time(now) : post.edited_at;
    exec_sql(db, QStringLiteral("INSERT INTO twitt_post (twitt_id, post, version, edited_at) VALUES (?, ?, ?, ?)"),
             what, {added.lastInsertId(), post.post, post.version, made});
    // An archive open for writing has the media tables, the post's link among them.
    if (!post.link.isEmpty())
        exec_sql(db, QStringLiteral("INSERT OR IGNORE INTO twitt_link (twitt_id, link) VALUES (?, ?)"), what,
                 {added.lastInsertId(), post.link});
    return true;
}

// Each case leaves a state that is not empty, so posts_to_recheck stops reporting the parent as
// unknown. 'kept' may replace any state, 'gone' any but 'kept', and 'none' only the empty one.
void note_parent(const QSqlDatabase& db, const CheckedPost& post, const QString& what)
{
    switch (post.parent_state) {
    case CheckedPost::ParentKept:
        exec_sql(db,
                 QStringLiteral("UPDATE post_check SET parent_state = 'kept', parent_guid = ?, parent_author = ?, "
                                "parent_date = ?, parent_text = ?, parent_link = ? WHERE post = ?"),
                 what,
                 {as_text(post.parent_guid), as_text(post.parent_author), as_text(post.parent_date),
                  as_text(post.parent_text), as_text(post.parent_link), post.post});
        break;
    case CheckedPost::ParentGone:
        // Words kept once stay: that is what they were kept for.
        exec_sql(db,
                 QStringLiteral("UPDATE post_check SET parent_state = 'gone' WHERE post = ? AND parent_state <> "
                                "'kept'"),
                 what, {post.post});
        break;
    case CheckedPost::NoParent:
        exec_sql(db, QStringLiteral("UPDATE post_check SET parent_state = 'none' WHERE post = ? AND parent_state = ''"),
                 what, {post.post});
        break;
    }
}

} // namespace

// The whole batch is one transaction: an error at any post undoes the posts before it as well, and
// their due marks come back with them.
RecheckCounts TwittArchive::apply_recheck(const QString& person, const QList<CheckedPost>& posts,
                                          const std::optional<QStringList>& pinned, qint64 now)
{
    const QString what = QStringLiteral("Cannot store what the recheck of %1 learned").arg(person);
    const QSqlDatabase db = recheck_connection(what);
    WriteStep step(db, what);
    RecheckCounts counts;
    for (const CheckedPost& post : posts) {
        QSqlQuery held = exec_sql(db, QStringLiteral("SELECT deleted_at FROM post_check WHERE post = ? AND person = ?"),
                                  what, {post.post, as_text(person)});
        if (!held.next())
            continue; // not a post of this account's that the recheck asked about
        // Read before the updates below, since counting a post as gone or back depends on how it
        // stood until now.
        const bool was_gone = !held.value(0).isNull();
        // Done even for a post the source gave no answer on, so that it is not handed out again in
        // this round; it is merely left out of the counts.
        exec_sql(db, QStringLiteral("UPDATE post_check SET checked_at = ?, due = 0 WHERE post = ?"), what,
                 {now, post.post});
        if (post.state == CheckedPost::Unchecked)
            continue;
        ++counts.checked;
        if (post.state == CheckedPost::Gone) {
            // The first time a post was found gone is kept: a later round that finds it gone again
            // neither moves the date nor counts it.
            if (!was_gone) {
                exec_sql(db, QStringLiteral("UPDATE post_check SET deleted_at = ? WHERE post = ?"), what,
                         {iso_time(now), post.post});
                ++counts.gone;
            }
            continue;
        }
        if (was_gone) {
            exec_sql(db, QStringLiteral("UPDATE post_check SET deleted_at = NULL WHERE post = ?"), what, {post.post});
            ++counts.back;
        }
        if (note_version(db, person, post, now, what))
            ++counts.edited;
        if (post.parent_state == CheckedPost::ParentKept)
            ++counts.parents;
        note_parent(db, post, what);
    }
    // No list means the pins were not learned and stay as they are, whereas an empty list takes
    // every pin of the account off.
    if (pinned)
        counts.pins = note_pins(db, person, *pinned, what);
    step.commit();
    return counts;
}

RecheckCounts TwittArchive::apply_pins(const QString& person, const QStringList& pinned)
{
    const QString what = QStringLiteral("Cannot store the pinned posts of %1").arg(person);
    const QSqlDatabase db = recheck_connection(what);
    WriteStep step(db, what);
    // A pinned post a run has just stored has no check row yet.
    note_posts(db, person, what);
    RecheckCounts counts;
    counts.pins = note_pins(db, person, pinned, what);
    step.commit();
    return counts;
}

// Flips only the rows whose mark differs from the list and returns their number. With A and B
// pinned and the list B, C, A loses its pin, C gains one, B is untouched and the result is 2.
// Posts without a check row are passed over.
int TwittArchive::note_pins(const QSqlDatabase& db, const QString& person, const QStringList& pinned,
                            const QString& what)
{
    // As a JSON array the list is one bound value whatever its length, so the statement needs no
    // placeholder per post.
    const QByteArray list = QJsonDocument(QJsonArray::fromStringList(pinned)).toJson(QJsonDocument::Compact);
    const QSqlQuery changed =
        exec_sql(db,
                 QStringLiteral("UPDATE post_check SET pinned = NOT pinned WHERE person = ? AND pinned <> (post IN "
                                "(SELECT value FROM json_each(?)))"),
                 what, {as_text(person), QString::fromUtf8(list)});
    return changed.numRowsAffected();
}

// Reads the marks for one row of twitt. The left join still gives the post and edit time when
// there is no check row, and the other marks then read as empty or false. An archive without the
// recheck tables, or a row not noted, gives default marks.
PostMarks TwittArchive::post_marks(qint64 id)
{
    PostMarks marks;
    if (!m_recheck_tables)
        return marks;
    const QString what = QStringLiteral("Cannot read what became of a post");
    const QSqlDatabase db = open_connection(what);
    QSqlQuery row = exec_sql(db,
                             QStringLiteral("SELECT p.post, p.edited_at, c.deleted_at, c.pinned, c.parent_state, "
                                            "c.parent_author, c.parent_text, c.parent_link, c.parent_date FROM "
                                            "twitt_post AS p LEFT JOIN post_check AS c ON c.post = p.post WHERE "
                                            "p.twitt_id = ?"),
                             what, {id});
    if (!row.next())
        return marks;
    marks.post = row.value(0).toString();
    marks.edited_at = row.value(1).toString();
    marks.deleted_at = row.value(2).toString();
    marks.pinned = row.value(3).toBool();
    marks.parent_gone = row.value(4).toString() == QLatin1String("gone");
    if (row.value(4).toString() == QLatin1String("kept")) {
        marks.parent_author = row.value(5).toString();
        marks.parent_text = row.value(6).toString();
        marks.parent_link = row.value(7).toString();
        marks.parent_date = row.value(8).toString();
    }
    // Versions without an edit time count as '' and so sort first, then the others by time, with
    // the rowid settling ties. The two lists filled below run in parallel, and the row asked about
    // is among them.
    QSqlQuery versions = exec_sql(db,
                                  QStringLiteral("SELECT twitt_id, coalesce(edited_at, '') FROM twitt_post WHERE post "
                                                 "= ? ORDER BY coalesce(edited_at, ''), twitt_id"),
                                  what, {marks.post});
    while (versions.next()) {
        marks.versions.append(versions.value(0).toLongLong());
        marks.version_times.append(versions.value(1).toString());
    }
    return marks;
}

// Asks the rows themselves and not post_check, so accounts that were never rechecked are listed
// too.
QStringList TwittArchive::stored_people()
{
    const QString what = QStringLiteral("Cannot read the archive's accounts");
    QSqlQuery query = exec_sql(open_connection(what),
                               QStringLiteral("SELECT DISTINCT dorv_person FROM twitt WHERE dorv_person IS NOT NULL "
                                              "ORDER BY dorv_person"),
                               what);
    QStringList people;
    while (query.next())
        people << query.value(0).toString();
    return people;
}
