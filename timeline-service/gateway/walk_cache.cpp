/*
 * Keeps fetched posts in an SQLite file, so that a later walk of the same account can serve them
 * again instead of asking the source. Posts lie in ranges, runs ordered by position, each with the
 * cursor at which the source goes on below its last post. append() stores posts and trims other
 * accounts past the byte limit, find() tells where a guid lies, join() merges two ranges that met,
 * and read() goes through one from a position. The calls share one named connection and the flag
 * m_ok. After a failure fail() clears the flag, and the calls give empty answers from then on.
 */
#include "timeline-service/gateway/walk_cache.h"

#include "timeline-service/feed/read.h"
#include "timeline-service/feed/service_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stamped into the file's user_version. open() refuses a file with a higher number, while one with
// the same or a lower number is opened and stamped with this one.
constexpr int cache_version = 1;

// Compact JSON under short keys, which decoded() must read back under the same names. Empty
// optional fields are left out to keep entries small, and come back as empty strings or lists.
QByteArray encoded(const LiveItem& item)
{
    QJsonArray media;
    for (const LiveMedia& m : item.media) {
        QJsonObject one{{"k", int(m.kind)}, {"u", m.url}, {"a", m.alt}, {"m", m.mime}};
        if (!m.original.isEmpty())
            one.insert("o", m.original);
        if (!m.language.isEmpty())
            one.insert("n", m.language);
        media.append(one);
    }
    QJsonObject o{{"g", item.guid}, {"x", item.text}, {"l", item.link}, {"m", media}};
    // An invalid time is left out, so that it comes back invalid and not as 1970. A JSON number is
    // a double, which holds milliseconds since the epoch exactly up to 2^53.
    if (item.time.isValid())
        o.insert("t", double(item.time.toMSecsSinceEpoch()));
    // What a page says of the item besides its text; an entry cached before these were kept has none.
    const QList<QPair<const char*, QString>> extras{
        {"w", item.author}, {"r", item.reply_to}, {"rl", item.reply_to_link}};
    for (const auto& [key, value] : extras) {
        if (!value.isEmpty())
            o.insert(QLatin1String(key), value);
    }
    if (!item.languages.isEmpty())
        o.insert("lg", QJsonArray::fromStringList(item.languages));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The reverse of encoded(). A key that is absent gives an empty value and bytes that are not a
// JSON object give an empty item, so reading an entry never fails as such.
LiveItem decoded(const QByteArray& bytes)
{
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    LiveItem item;
    item.guid = o.value("g").toString();
    item.text = o.value("x").toString();
    item.link = o.value("l").toString();
    if (o.contains("t"))
        item.time = QDateTime::fromMSecsSinceEpoch(qint64(o.value("t").toDouble()), Qt::UTC);
    item.author = o.value("w").toString();
    item.reply_to = o.value("r").toString();
    item.reply_to_link = o.value("rl").toString();
    for (const QJsonValue& language : o.value("lg").toArray())
        item.languages << language.toString();
    for (const QJsonValue& v : o.value("m").toArray()) {
        const QJsonObject m = v.toObject();
        // The kind comes from disk, so it is held within the enum before the cast: -1 becomes 0,
        // and a number past Captions becomes Captions.
        item.media.append(LiveMedia{LiveMedia::Kind(std::clamp(m.value("k").toInt(), 0, int(LiveMedia::Captions))),
                                    m.value("u").toString(), m.value("a").toString(), m.value("m").toString(),
                                    m.value("o").toString(), m.value("n").toString()});
    }
    return item;
}

// Makes the folders on the way to `folder` that are missing, each readable by its owner alone. A
// folder that exists keeps its mode: a shared one (/tmp, a project's folder) is not the service's to
// change.
Read<> make_missing_folders(const QString& folder)
{
    QStringList missing;
    // Climbs from the folder to the nearest one that exists, putting each missing one in front, so
    // that parents are made first. With only /a there, /a/b/c gives /a/b, then /a/b/c. The root is
    // its own parent, which ends the climb.
    for (QString at = QDir::cleanPath(folder); !QFileInfo(at).isDir();) {
        missing.prepend(at);
        const QString up = QFileInfo(at).path();
        if (up == at)
            break;
        at = up;
    }
    for (const QString& dir : std::as_const(missing)) {
        // EEXIST is no failure, since another process may have made the folder meanwhile. If what
        // stands there is no folder, the check after the loop finds it.
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
            return ReadError{
                QStringLiteral("cannot make the folder %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    if (!QFileInfo(folder).isDir())
        return ReadError{QStringLiteral("%1 is not a folder").arg(folder)};
    return {};
}

// The file, made before SQLite opens it so that it is never readable by another user, not even for
// a moment; a link found there is not followed. A file that is there already is only looked at: it
// must be empty or an SQLite database, and nothing is written into it until open() has seen that it
// is a walk cache (a file given by mistake, an archive, stays as it was).
Read<> make_or_check_file(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes this fail if something has appeared under the name since the first open, so
        // the mode 0600 applies to a file made here and not to one found.
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return {};
        }
    }
    // Reached when the first open failed for another reason than a missing file, such as a link
    // refused by O_NOFOLLOW, or when making the file failed.
    if (fd < 0)
        return ReadError{QString::fromLocal8Bit(std::strerror(errno))};
    struct stat st = {};
    // Asked of the open descriptor and not of the path, so that the type checked and the bytes
    // read belong to the same file.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    static constexpr char sqlite_header[] = "SQLite format 3";
    // The array counts the closing zero byte, which is part of the header in the file too, so 16
    // bytes are compared.
    char head[sizeof sqlite_header] = {};
    const ssize_t got = regular ? ::read(fd, head, sizeof head) : 0;
    ::close(fd);
    if (!regular)
        return ReadError{QStringLiteral("it is not a regular file")};
    // An empty file gives 0 and passes, as SQLite makes a new database of it. A shorter file or a
    // failed read (-1) is refused before the bytes are compared.
    if (got != 0 && (got != ssize_t(sizeof head) || std::memcmp(head, sqlite_header, sizeof head) != 0))
        return ReadError{QStringLiteral("it is not an SQLite file; nothing was written into it")};
    return {};
}

// Prepares `sql` on `q`, binds `values` in their order and runs it.
bool run(QSqlQuery& q, const QString& sql, const QVariantList& values)
{
    q.prepare(sql);
    for (const QVariant& value : values)
        q.addBindValue(value);
    return q.exec();
}

// The tables a walk cache holds, and the indexes SQLite makes for their keys.
bool walk_cache_object(const QString& name)
{
    return name == QLatin1String("ranges") || name == QLatin1String("posts") || name == QLatin1String("accounts") ||
           name.startsWith(QLatin1String("sqlite_autoindex_posts_")) ||
           name.startsWith(QLatin1String("sqlite_autoindex_accounts_"));
}

} // namespace

// Qt keeps connections by name for the whole process, so the counter gives each cache a name of
// its own. Opening cannot throw the caller off: on failure the object exists with m_ok false.
WalkCache::WalkCache(QString path, qint64 byte_limit) : m_path(std::move(path)), m_byte_limit(byte_limit)
{
    static std::atomic<int> made{0};
    m_connection = QStringLiteral("dorv-walk-cache-%1").arg(++made);
    m_ok = open();
}

WalkCache::~WalkCache()
{
    // The connection is missing when open() stopped at the file checks. Qt wants no QSqlDatabase
    // copy alive when a connection is removed, so close() is called on a temporary that is gone by
    // the next statement.
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QString WalkCache::default_path()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/dorv-twitter/live-walks.sqlite");
}

// Turns the cache off for the rest of the object's life, since nothing sets m_ok again after the
// constructor. The connection is closed but stays registered until the destructor. The result is
// always false, so that open() can return it directly.
bool WalkCache::fail(const QString& what, const QString& why)
{
    if (m_ok || QSqlDatabase::contains(m_connection))
        service_error_line(QStringLiteral("The walk cache %1 cannot be used (%2: %3); walks go on without it.")
                               .arg(m_path, what, why));
    m_ok = false;
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::database(m_connection, false).close();
    return false;
}

// The order matters: the file is checked or made, then opened, then known by its tables and
// version, and only then written to.
bool WalkCache::open()
{
    Read<> made = make_missing_folders(QFileInfo(m_path).absolutePath());
    if (made.ok())
        made = make_or_check_file(m_path);
    // Reported here and not through fail(), because no connection is registered yet.
    if (!made.ok()) {
        service_error_line(
            QStringLiteral("The walk cache %1 cannot be used (%2); walks go on without it.").arg(m_path, made.error()));
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // A cache that another service holds locked is waited for this long, then left.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open())
        return fail(QStringLiteral("open"), db.lastError().text());
    QSqlQuery q(db);
    // Only reading until the file is known for a walk cache (or an empty database).
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master")))
        return fail(QStringLiteral("read"), q.lastError().text());
    while (q.next()) {
        const QString name = q.value(0).toString();
        if (!walk_cache_object(name))
            return fail(QStringLiteral("not a walk cache"),
                        QStringLiteral("it holds \"%1\"; nothing was written into it").arg(name.left(80)));
    }
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return fail(QStringLiteral("read"), q.lastError().text());
    // A new database has version 0 and goes on to the setup.
    const int version = q.value(0).toInt();
    if (version > cache_version)
        return fail(QStringLiteral("version"), QStringLiteral("made by a newer version (%1)").arg(version));
    // Ours: readable by its owner alone, whoever made it.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // What a killed service or a power cut loses is at most the last posts fetched, which the next
    // walk fetches again; the file itself stays whole.
    // The bound in pages is a guard well above the bound in bytes, which trimming keeps.
    const qint64 max_pages = 2 * m_byte_limit / 4096 + 8;
    // Run at each opening, because synchronous and max_page_count hold only for the connection,
    // while IF NOT EXISTS leaves existing tables alone. The version comes last, so a setup that
    // broke off leaves the old number. For a limit of 1 MiB the page guard is 2 * 1048576 / 4096 +
    // 8 = 520 pages; a write past it fails and turns the cache off. UNIQUE (account, guid) gives a
    // post one place per account, on which find() relies.
    const QStringList setup{
        QStringLiteral("PRAGMA journal_mode=WAL"),
        QStringLiteral("PRAGMA synchronous=NORMAL"),
        QStringLiteral("PRAGMA max_page_count=%1").arg(max_pages),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ranges (id INTEGER PRIMARY KEY, account TEXT NOT NULL, "
                       "cursor BLOB, at_end INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS posts (range INTEGER NOT NULL, pos INTEGER NOT NULL, "
                       "account TEXT NOT NULL, guid TEXT NOT NULL, item BLOB NOT NULL, PRIMARY KEY (range, pos), "
                       "UNIQUE (account, guid))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS accounts (account TEXT PRIMARY KEY, last_used INTEGER NOT NULL, "
                       "bytes INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("PRAGMA user_version=%1").arg(cache_version),
    };
    for (const QString& statement : setup) {
        if (!q.exec(statement))
            return fail(QStringLiteral("set up"), q.lastError().text());
    }
    return true;
}

// Where the account's post lies. No value means that it is not cached, but also that the cache is
// off or the look-up failed.
std::optional<WalkCache::Hit> WalkCache::find(const QString& account, const QString& guid)
{
    if (!m_ok)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT range, pos FROM posts WHERE account = ? AND guid = ?"));
    q.addBindValue(account);
    q.addBindValue(guid);
    if (!q.exec()) {
        fail(QStringLiteral("look up"), q.lastError().text());
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return Hit{q.value(0).toLongLong(), q.value(1).toLongLong()};
}

std::optional<WalkCache::Range> WalkCache::range(qint64 id)
{
    if (!m_ok)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // The LEFT JOIN keeps a range that has no posts, with count 0 and first position 0. GROUP BY
    // makes an unknown id give no row at all, where a bare count() would still give one.
    q.prepare(QStringLiteral("SELECT r.cursor, r.at_end, count(p.pos), min(p.pos) FROM ranges r LEFT JOIN posts p "
                             "ON p.range = r.id WHERE r.id = ? GROUP BY r.id"));
    q.addBindValue(id);
    if (!q.exec()) {
        fail(QStringLiteral("read"), q.lastError().text());
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return Range{id, q.value(2).toLongLong(), q.value(3).toLongLong(), q.value(0).toByteArray(), q.value(1).toBool()};
}

// Adds the items after the last post of `range`, or to a new range when it is 0, and returns the
// range's id, which the caller passes next time. Posts, cursor and account total change in one
// transaction, so a failure leaves none of them. 0 means that the cache is off. With `move_cursor`
// false, the stored cursor and end mark stay as they were.
qint64 WalkCache::append(const QString& account, qint64 range, const QList<LiveItem>& items, bool move_cursor,
                         const QByteArray& cursor, bool at_end)
{
    if (!m_ok)
        return 0;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    const auto failed = [&](const QString& what) {
        // The text is taken before the rollback, and fail() comes last because it closes the
        // connection.
        const QString why = q.lastError().text();
        db.rollback();
        fail(what, why);
        return qint64(0);
    };
    if (!db.transaction()) {
        fail(QStringLiteral("write"), db.lastError().text());
        return 0;
    }
    if (range == 0) {
        if (!run(q, QStringLiteral("INSERT INTO ranges (account) VALUES (?)"), {account}))
            return failed(QStringLiteral("write"));
        range = q.lastInsertId().toLongLong();
    }
    if (!run(q, QStringLiteral("SELECT coalesce(max(pos), -1) FROM posts WHERE range = ?"), {range}) || !q.next())
        return failed(QStringLiteral("read"));
    // An empty range gives -1 and starts at 0; one whose last post is at 4 goes on at 5.
    qint64 pos = q.value(0).toLongLong() + 1;
    qint64 bytes = 0;
    // A post another walk keeps already stays where that walk put it.
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO posts (range, pos, account, guid, item) VALUES (?, ?, ?, ?, ?)"));
    for (const LiveItem& item : items) {
        const QByteArray blob = encoded(item);
        q.addBindValue(range);
        // The position moves on even for a post that is ignored, so a range can have gaps. Readers
        // go by order and not by consecutive numbers.
        q.addBindValue(pos++);
        q.addBindValue(account);
        q.addBindValue(item.guid);
        q.addBindValue(blob);
        if (!q.exec())
            return failed(QStringLiteral("write"));
        bytes += blob.size() + item.guid.size();
    }
    if (move_cursor && !run(q, QStringLiteral("UPDATE ranges SET cursor = ?, at_end = ? WHERE id = ?"),
                            {cursor, at_end ? 1 : 0, range}))
        return failed(QStringLiteral("write"));
    // `excluded` is the row that could not be inserted because the account has one: a stored total
    // of 500 and 120 new bytes make 620. trim() goes by both columns.
    if (!run(q,
             QStringLiteral("INSERT INTO accounts (account, last_used, bytes) VALUES (?, ?, ?) ON CONFLICT (account) "
                            "DO UPDATE SET last_used = excluded.last_used, bytes = bytes + excluded.bytes"),
             {account, QDateTime::currentMSecsSinceEpoch(), bytes}))
        return failed(QStringLiteral("write"));
    if (!db.commit()) {
        fail(QStringLiteral("write"), db.lastError().text());
        return 0;
    }
    // After the commit, because trim() opens transactions of its own and SQLite does not nest
    // them. If trimming fails the cache is off, and the result is 0 although the posts were
    // written.
    trim(account);
    return m_ok ? range : 0;
}

// Makes one range of two that follow each other, `upper` with the posts met first and `lower` with
// those after them. The Hit names the surviving range and the position where the lower one's posts
// begin, from which the walk can read on. Either id may be the one that goes, so callers must go
// on with the id returned.
std::optional<WalkCache::Hit> WalkCache::join(const QString& account, qint64 upper, qint64 lower)
{
    const std::optional<Range> low = range(lower);
    if (!low)
        return std::nullopt;
    const std::optional<Range> up = upper != 0 ? range(upper) : std::nullopt;
    // With no upper range, or none with posts, there is nothing to move, and the lower one is read
    // from its first post.
    if (!up || up->count == 0)
        return Hit{lower, low->first_pos};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    if (!db.transaction()) {
        fail(QStringLiteral("write"), db.lastError().text());
        return std::nullopt;
    }
    // The smaller range moves: the upper one's posts go just above the lower one's first.
    qint64 survivor = lower;
    qint64 start = low->first_pos;
    bool ok = run(q, QStringLiteral("SELECT max(pos) FROM posts WHERE range = ?"), {upper}) && q.next();
    const qint64 up_last = ok ? q.value(0).toLongLong() : 0;
    if (ok && up->count <= low->count) {
        // With upper posts at 0 to 4 and the lower ones starting at 0, the shift is 5, and the
        // upper posts land at -5 to -1. Positions may thus be negative. The lower range keeps its
        // own cursor, which is the right one for the joined end.
        ok = run(q, QStringLiteral("UPDATE posts SET range = ?, pos = pos - ? WHERE range = ?"),
                 {lower, up_last + 1 - low->first_pos, upper}) &&
             run(q, QStringLiteral("DELETE FROM ranges WHERE id = ?"), {upper});
    } else if (ok) {
        // With upper posts at 0 to 9 and lower ones at 0 to 2, `start` is 10 and the lower posts
        // move to 10 to 12. The joined range now ends where the lower one did, so it takes over
        // that cursor and end mark before the lower row is deleted.
        survivor = upper;
        start = up_last + 1;
        ok = run(q, QStringLiteral("UPDATE posts SET range = ?, pos = pos - ? WHERE range = ?"),
                 {upper, low->first_pos - start, lower}) &&
             run(q, QStringLiteral("UPDATE ranges SET cursor = ?, at_end = ? WHERE id = ?"),
                 {low->cursor, low->at_end ? 1 : 0, upper}) &&
             run(q, QStringLiteral("DELETE FROM ranges WHERE id = ?"), {lower});
    }
    if (!ok || !db.commit()) {
        const QString why = ok ? db.lastError().text() : q.lastError().text();
        db.rollback();
        fail(QStringLiteral("write"), why);
        return std::nullopt;
    }
    Q_UNUSED(account)
    return Hit{survivor, start};
}

// Up to `count` posts from position `from` on. `next` must point to a value: it is set to `from`
// first, and stays there when nothing is read.
QList<LiveItem> WalkCache::read(qint64 range, qint64 from, int count, qint64* next)
{
    QList<LiveItem> items;
    *next = from;
    if (!m_ok)
        return items;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT pos, item FROM posts WHERE range = ? AND pos >= ? ORDER BY pos LIMIT ?"));
    q.addBindValue(range);
    q.addBindValue(from);
    q.addBindValue(count);
    if (!q.exec()) {
        fail(QStringLiteral("read"), q.lastError().text());
        return items;
    }
    // `next` ends one past the last post read: from 3 with posts at 3, 5 and 6 and a count of 2,
    // it becomes 6.
    while (q.next()) {
        items.append(decoded(q.value(1).toByteArray()));
        *next = q.value(0).toLongLong() + 1;
    }
    return items;
}

// Counts rows instead of subtracting positions, which may have gaps. 0 also stands for a cache
// that is off or a failed read.
qint64 WalkCache::count_from(qint64 range, qint64 from)
{
    if (!m_ok)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT count(*) FROM posts WHERE range = ? AND pos >= ?"));
    q.addBindValue(range);
    q.addBindValue(from);
    if (!q.exec() || !q.next()) {
        fail(QStringLiteral("read"), q.lastError().text());
        return 0;
    }
    return q.value(0).toLongLong();
}

// The accounts used longest ago go first, never the one being walked.
void WalkCache::trim(const QString& keep)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // Drops one whole account per round until the total fits. The rounds are capped, so that one
    // append() cannot go on trimming without end.
    for (int round = 0; round < 1000 && m_ok; ++round) {
        if (!q.exec(QStringLiteral("SELECT coalesce(sum(bytes), 0) FROM accounts")) || !q.next()) {
            fail(QStringLiteral("read"), q.lastError().text());
            return;
        }
        if (q.value(0).toLongLong() <= m_byte_limit)
            return;
        q.prepare(QStringLiteral("SELECT account FROM accounts WHERE account <> ? ORDER BY last_used LIMIT 1"));
        q.addBindValue(keep);
        if (!q.exec()) {
            fail(QStringLiteral("read"), q.lastError().text());
            return;
        }
        // Only the kept account is left, which may by itself be larger than the limit.
        if (!q.next())
            return;
        // Copied out before `q` is prepared anew for the deletes, which discards its result.
        const QString oldest = q.value(0).toString();
        const QStringList statements{QStringLiteral("DELETE FROM posts WHERE account = ?"),
                                     QStringLiteral("DELETE FROM ranges WHERE account = ?"),
                                     QStringLiteral("DELETE FROM accounts WHERE account = ?")};
        // The three deletes go together, so that an account's total never disappears while its
        // posts stay, or the reverse.
        if (!db.transaction()) {
            fail(QStringLiteral("write"), db.lastError().text());
            return;
        }
        for (const QString& statement : statements) {
            q.prepare(statement);
            q.addBindValue(oldest);
            if (!q.exec()) {
                const QString why = q.lastError().text();
                db.rollback();
                fail(QStringLiteral("write"), why);
                return;
            }
        }
        if (!db.commit()) {
            fail(QStringLiteral("write"), db.lastError().text());
            return;
        }
    }
}
