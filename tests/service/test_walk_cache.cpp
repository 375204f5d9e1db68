/*
 * Checks what the walk cache does to the file system around it: which modes it sets, which files
 * it refuses and what it leaves behind. Each test makes its own temporary folder, puts something
 * at the cache's path, opens a WalkCache there in an inner block and looks at modes, bytes and
 * file names after the block has closed it. The helpers read the disk directly, so the checks do
 * not rest on what the cache says of itself.
 */
#include "support/live_gateway_fixture.h"
#include "timeline-service/gateway/walk_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr qint64 cache_bytes = 1 << 20;

// lstat() looks at a link itself and not at its target. The mask 07777 keeps the sticky and set-ID
// bits, which 0777 would cut off, so 01777 and 02770 can be compared whole. The 0 of a failed call
// matches none of the modes expected here.
mode_t mode_of(const QString& path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// A file that cannot be read gives an empty array, while an empty file gives the 32 bytes of its
// hash, so the two stay apart. A folder gives the empty array too; for that case the test relies
// on the mode and the list of names.
QByteArray content_of(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

// Returns void because QVERIFY leaves the function with a plain return. A failure here is
// recorded, but the calling test goes on.
void make_database(const QString& path, const QStringList& statements)
{
    // The block ends before removeDatabase(), since Qt warns of a connection still in use while a
    // QSqlDatabase or QSqlQuery of it is alive.
    const QString connection = QStringLiteral("test-walk-cache-maker");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const QString& statement : statements)
            QVERIFY2(q.exec(statement), qPrintable(statement));
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

LiveItem item(const QString& guid)
{
    LiveItem made;
    made.guid = guid;
    made.text = QStringLiteral("text of ") + guid;
    return made;
}

} // namespace

class TestWalkCache : public QObject
{
    Q_OBJECT

private slots:
    void folders_that_exist_keep_their_mode_data();
    void folders_that_exist_keep_their_mode();
    void a_file_that_is_no_walk_cache_is_left_as_it_was_data();
    void a_file_that_is_no_walk_cache_is_left_as_it_was();
    void an_empty_file_or_an_earlier_cache_is_used();
};

void TestWalkCache::folders_that_exist_keep_their_mode_data()
{
    QTest::addColumn<QString>("below"); // folders the cache must make, under the one that exists
    QTest::addColumn<int>("mode");      // of the folder that exists
    // The leading 1 is the sticky bit and the leading 2 in the next row the set-group-ID bit. Both
    // are easily lost when a program sets plain permissions such as 0700.
    QTest::newRow("a shared folder, sticky") << QString() << 01777;
    QTest::newRow("a group's folder") << QString() << 02770;
    QTest::newRow("an open folder") << QString() << 0755;
    QTest::newRow("two folders made") << QStringLiteral("dorv/walks") << 0755;
}

// `--cache /tmp/walks.sqlite` leaves /tmp as it was; only the folders the service makes are its own.
void TestWalkCache::folders_that_exist_keep_their_mode()
{
    QFETCH(QString, below);
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shared = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    // mkdir() is subject to the umask and chmod() is not, so the starting mode is exact on
    // whatever machine runs this.
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), mode_t(mode)), 0);
    const QString folder = below.isEmpty() ? shared : shared + QLatin1Char('/') + below;
    const QString path = folder + QStringLiteral("/walks.sqlite");
    {
        WalkCache cache(path, cache_bytes);
        QVERIFY(cache.usable());
        // The append shows that the cache really stores something in this folder; 0 would mean
        // that it took nothing.
        QVERIFY(cache.append(QStringLiteral("alice"), 0, {item(QStringLiteral("1"))}, true, "c", false) != 0);
    }
    QCOMPARE(mode_of(shared), mode_t(mode));
    QCOMPARE(mode_of(path), mode_t(0600));
    if (!below.isEmpty()) {
        QCOMPARE(mode_of(shared + QStringLiteral("/dorv")), mode_t(0700));
        QCOMPARE(mode_of(folder), mode_t(0700));
    }
}

void TestWalkCache::a_file_that_is_no_walk_cache_is_left_as_it_was_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("an archive") << QStringLiteral("archive");
    QTest::newRow("an archive in WAL mode") << QStringLiteral("wal");
    QTest::newRow("a text file") << QStringLiteral("text");
    QTest::newRow("a link to a file") << QStringLiteral("link");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

// A file given as the cache by mistake (the archive Twitts.mdb, a note) is looked at, never written
// into: its bytes and mode stay, and one line says why the walks go on without a cache.
void TestWalkCache::a_file_that_is_no_walk_cache_is_left_as_it_was()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Twitts.mdb"));
    QString watched = path; // the file whose bytes must stay
    if (kind == QLatin1String("archive") || kind == QLatin1String("wal")) {
        QStringList statements{QStringLiteral("CREATE TABLE twitt (id INTEGER PRIMARY KEY, dorv_twitt TEXT)"),
                               QStringLiteral("INSERT INTO twitt (dorv_twitt) VALUES ('kept')")};
        // WAL mode is recorded in the database file and outlasts the connection. Merely opening
        // such a file can put -wal and -shm files beside it, which the comparison of names below
        // would find.
        if (kind == QLatin1String("wal"))
            statements.prepend(QStringLiteral("PRAGMA journal_mode=WAL"));
        make_database(path, statements);
    } else if (kind == QLatin1String("text")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("notes, not a cache\n");
    } else if (kind == QLatin1String("link")) {
        watched = dir.filePath(QStringLiteral("victim"));
        QFile file(watched);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("someone else's file\n");
        file.close();
        QVERIFY(QFile::link(watched, path));
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    // An accepted cache file ends up as 0600, so starting from 0644 makes a wrongly adopted file
    // visible by its mode.
    QCOMPARE(::chmod(QFile::encodeName(watched).constData(), kind == QLatin1String("folder") ? 0755 : 0644), 0);
    const QByteArray before = content_of(watched);
    // System adds entries such as broken links to the list, so stray files of other kinds are
    // noticed too.
    const QStringList files_before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    // Set up before the cache is opened, because the constructor may already write its message.
    StderrCapture errors;
    {
        WalkCache cache(path, cache_bytes);
        QVERIFY(!cache.usable());
        QCOMPARE(cache.append(QStringLiteral("alice"), 0, {item(QStringLiteral("1"))}, true, "c", false), qint64(0));
    }
    const QString said = errors.take();
    QCOMPARE(content_of(watched), before);
    QCOMPARE(mode_of(watched), mode_t(kind == QLatin1String("folder") ? 0755 : 0644));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), files_before);
    // One line for both steps: the refused append must not add a second message to the one about
    // the file.
    QCOMPARE(said.count(QLatin1Char('\n')), 1);
    QVERIFY2(said.contains(QStringLiteral("The walk cache ") + path) && said.contains(QStringLiteral("walks go on")),
             qPrintable(said));
}

// An empty file (made for the cache beforehand) becomes the cache, readable by its owner alone; a
// cache of an earlier start is used as it is, its posts found again.
void TestWalkCache::an_empty_file_or_an_earlier_cache_is_used()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("walks.sqlite"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Open to others at first, so the 0600 found later must have been set by the cache.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    StderrCapture errors;
    {
        WalkCache cache(path, cache_bytes);
        QVERIFY(cache.usable());
        QVERIFY(cache.append(QStringLiteral("alice"), 0, {item(QStringLiteral("1")), item(QStringLiteral("2"))}, true,
                             "c", false) != 0);
    }
    QCOMPARE(mode_of(path), mode_t(0600));
    {
        // A second object on the same path, made after the first is gone, so the posts can come
        // only from the file.
        WalkCache cache(path, cache_bytes);
        QVERIFY(cache.usable());
        const std::optional<WalkCache::Hit> hit = cache.find(QStringLiteral("alice"), QStringLiteral("2"));
        QVERIFY(hit.has_value());
        qint64 next = 0;
        // Reading starts at the post that was found, not after it: of the two stored posts the hit
        // for 2 is the last, so a limit of 10 still gives one item.
        const QList<LiveItem> items = cache.read(hit->range, hit->pos, 10, &next);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().text, QStringLiteral("text of 2"));
    }
    QCOMPARE(errors.take(), QString());
}

QTEST_GUILESS_MAIN(TestWalkCache)
#include "test_walk_cache.moc"
