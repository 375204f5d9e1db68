/*
 * Exercises TwittArchive and the schema functions against a real SQLite file on disk. Each test
 * starts in a new temporary folder and puts Twitts.mdb there with create_archive, init_archive, a
 * raw connection or plain bytes. Rows then go in through TwittArchive, and all_rows or
 * RawConnection reads them back by path, so what was stored is checked without relying on the
 * archive's own search. Tests of refusal compare the file's bytes before and after the attempt.
 * The file has to exist before archive_open, which does not create one.
 */
#include "archive.h"
#include "archive_schema.h"
#include "dorv_error.h"
#include "raw_connection.h"
#include "temp_current_folder.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <optional>

// The archive file on disk: open and close, lookups and insertions with bound values, archives
// that must be refused and left as they are, and the schema functions that make archives.
class TestArchive : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function and, where there is a data
    // table, around each data row, so no row meets a file left by the row before.
    void init();
    void cleanup();

    void open_and_close();
    void values_stored_unchanged_data();
    void values_stored_unchanged();
    void one_guid_two_items();
    void null_values_stored_as_text();
    void closed_archive_raises();
    void search_result_outlives_close();
    void bad_archive_data();
    void bad_archive();
    void folder_name_with_special_characters();
    void init_archive_keeps_rows();
    void create_archive_refuses_existing_file();

private:
    // Usable only between init() and cleanup(), since it reads m_dir.
    QString archive_path() const { return m_dir->file_path(QStringLiteral("Twitts.mdb")); }

    std::unique_ptr<TempCurrentFolder> m_dir;
};

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so a caller that
// cares whether the file exists has to check that separately.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check here returns from this helper only: the test is marked as failed, but its caller
// runs on. The buffer is flushed and the file closed when `file` goes out of scope.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Each row becomes one string such as "abc|d|first|tag:1", in order of insertion because of ORDER
// BY id. Test values must not contain '|', or two different rows could look alike.
QStringList all_rows(const QString& path)
{
    QStringList rows;
    for (const QStringList& row : archive_rows(path, QStringLiteral("SELECT dorv_person, dorv_date, dorv_twitt, "
                                                                    "dorv_guid FROM twitt ORDER BY id")))
        rows << row.join(QLatin1Char('|'));
    return rows;
}

// Sorts the texts, so callers compare which rows were found and not the order the search gives
// them in. The query is local and is gone on return, so it holds no result open when the caller
// closes the archive.
QStringList search(TwittArchive& archive, const QString& text)
{
    QSqlQuery query = archive.search_twitts(text);
    QStringList found;
    while (query.next())
        found << query.value(0).toString();
    found.sort();
    return found;
}

} // namespace

void TestArchive::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
}

void TestArchive::cleanup()
{
    m_dir.reset();
}

void TestArchive::open_and_close()
{
    create_archive(archive_path());
    TwittArchive archive;
    QVERIFY(!archive.archive_is_open());
    // Closing an archive that was never opened must do nothing, and so must the second close
    // further down.
    archive.archive_close();
    archive.archive_open();
    QVERIFY(archive.archive_is_open());
    // Opening twice must neither raise nor close the archive.
    archive.archive_open();
    QVERIFY(archive.archive_is_open());
    archive.add_twitt(QStringLiteral("abc"), QStringLiteral("d"), QStringLiteral("first"), QStringLiteral("g1"));
    archive.archive_close();
    QVERIFY(!archive.archive_is_open());
    archive.archive_close();
    // The row was added before the close, so finding it now shows that it reached the file and
    // that one object can be opened again.
    archive.archive_open();
    QVERIFY(archive.guid_exists(QStringLiteral("g1")));
    // "firs" is only part of "first": the search matches inside a text, not whole values.
    QCOMPARE(search(archive, QStringLiteral("firs")), QStringList{QStringLiteral("first")});
}

void TestArchive::values_stored_unchanged_data()
{
    QTest::addColumn<QString>("value");
    // The quotes and the semicolon row would change the statement if values were pasted into the
    // SQL; bound values must come back as plain text.
    QTest::newRow("single quotes") << QStringLiteral("it's 'quoted' ' OR '1'='1");
    QTest::newRow("double quotes") << QStringLiteral("say \"hi\" \"\"");
    // Both characters are wildcards in LIKE, yet a text that contains them must still find itself.
    QTest::newRow("percent and underscore") << QStringLiteral("100% off_today %_");
    QTest::newRow("semicolons") << QStringLiteral("x'); DROP TABLE twitt; --");
    QTest::newRow("arabic") << QString::fromUtf8("مَرْحَبًا بِالعالـــم ١٢٣ 😀");
    QTest::newRow("empty") << QString::fromLatin1("");
}

void TestArchive::values_stored_unchanged()
{
    QFETCH(QString, value);
    create_archive(archive_path());
    TwittArchive archive;
    archive.archive_open();
    // Looked up before the insertion, so the positive answer below can only come from the added
    // row.
    QVERIFY(!archive.guid_exists(value));
    // One value fills all four columns, so each column is tested with the same awkward text.
    archive.add_twitt(value, value, value, value);
    // A second row that must not turn up when the first one is searched for.
    archive.add_twitt(QStringLiteral("abc"), QStringLiteral("d"), QStringLiteral("other text"), QStringLiteral("g"));
    QVERIFY(archive.guid_exists(value));
    // One character more must not match: guids are compared whole, not by prefix.
    QVERIFY(!archive.guid_exists(value + QLatin1Char('x')));
    if (!value.isEmpty())
        QCOMPARE(search(archive, value), QStringList{value});
    archive.archive_close();
    QCOMPARE(all_rows(archive_path()),
             (QStringList{QStringList{value, value, value, value}.join(QLatin1Char('|')), "abc|d|other text|g"}));
}

void TestArchive::one_guid_two_items()
{
    create_archive(archive_path());
    TwittArchive archive;
    archive.archive_open();
    // What the run does for each item: add it unless its guid is stored.
    for (const QString& text : {QStringLiteral("first"), QStringLiteral("second")}) {
        if (!archive.guid_exists(QStringLiteral("tag:1")))
            archive.add_twitt(QStringLiteral("abc"), QStringLiteral("d"), text, QStringLiteral("tag:1"));
    }
    QVERIFY(!archive.guid_exists(QStringLiteral("TAG:1"))); // identifiers are compared exactly
    archive.archive_close();
    // Only "first" is stored: on the second pass the guid is already there, so "second" is never
    // added.
    QCOMPARE(all_rows(archive_path()), QStringList{"abc|d|first|tag:1"});
}

void TestArchive::null_values_stored_as_text()
{
    create_archive(archive_path());
    TwittArchive archive;
    archive.archive_open();
    archive.add_twitt(QString(), QString(), QString(), QString());
    QVERIFY(archive.guid_exists(QString()));
    QVERIFY(archive.guid_exists(QString::fromLatin1("")));
    archive.archive_close();
    RawConnection raw(archive_path());
    // In SQL a comparison with NULL is not true, so a count of 1 shows that all four columns hold
    // text rather than NULL.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM twitt WHERE dorv_person = '' AND dorv_date = '' AND "
                                      "dorv_twitt = '' AND dorv_guid = ''"))
                 .toInt(),
             1);
}

void TestArchive::closed_archive_raises()
{
    // The file exists, so the errors below come from the archive being closed and not from a
    // missing file.
    create_archive(archive_path());
    TwittArchive archive;
    QVERIFY_THROWS_EXCEPTION(DorvError, archive.guid_exists(QStringLiteral("g")));
    QVERIFY_THROWS_EXCEPTION(DorvError, archive.add_twitt("a", "b", "c", "d"));
    QVERIFY_THROWS_EXCEPTION(DorvError, archive.search_twitts(QStringLiteral("c")));
}

void TestArchive::search_result_outlives_close()
{
    create_archive(archive_path());
    TwittArchive archive;
    archive.archive_open();
    // All 300 rows match "row", so many are still unread when the archive is closed after the
    // first one.
    for (int i = 0; i < 300; ++i)
        archive.add_twitt("abc", "d", QStringLiteral("row %1").arg(i), QString::number(i));
    QSqlQuery result = archive.search_twitts(QStringLiteral("row"));
    QVERIFY(result.next());
    // Closing finishes the result the grid still holds: it reads no further, and nothing breaks.
    archive.archive_close();
    QVERIFY(!result.next());
    QCOMPARE(result.at(), int(QSql::AfterLastRow));
    // The old result is still in scope here and must not stop the archive from opening and
    // searching again.
    archive.archive_open();
    QCOMPARE(search(archive, QStringLiteral("row 299")), QStringList{"row 299"});
}

void TestArchive::bad_archive_data()
{
    // `setup` picks the branch in bad_archive() that prepares the file; `message` is the part of
    // the error that follows the path.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "missing"
                                  << "the file does not exist";
    QTest::newRow("older archive in another format") << "jet"
                                                     << "the file is not a SQLite database (file is not a database)";
    QTest::newRow("text file") << "text"
                               << "the file is not a SQLite database (file is not a database)";
    // SQLite takes a file of zero bytes for a valid, empty database, so the refusal comes from the
    // check for the table and not from the file format.
    QTest::newRow("empty file") << "empty"
                                << "the database has no table twitt";
    QTest::newRow("database without twitt") << "other table"
                                            << "the database has no table twitt";
    QTest::newRow("twitt without dorv_guid") << "no guid column"
                                             << "the table twitt lacks a column the tool uses (no such column: "
                                                "dorv_guid)";
    QTest::newRow("read-only file") << "read-only"
                                    << "the file is read-only";
    // With a write-ahead log a writer does not block readers, so reading alone would not notice
    // this lock. The next row uses a rollback journal, where an exclusive lock shuts readers out
    // too.
    QTest::newRow("write lock held (log mode)") << "locked wal"
                                                << "the file is locked by another program (database is locked)";
    QTest::newRow("exclusive lock held (journal mode)") << "locked journal"
                                                        << "the file is locked by another program (database is locked)";
}

void TestArchive::bad_archive()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    const QString path = archive_path();
    // Declared outside the branches so that the lock lasts until the test ends, through both
    // archive_open and init_archive.
    std::optional<RawConnection> locker;
    if (setup == QLatin1String("jet")) {
        // The length is given because the bytes contain NULs, at which a plain C string would end:
        // 4 bytes, 15 letters and spaces, and 1 closing byte make 20. The filler brings the file
        // to 4116 bytes, well past the 100-byte header of a SQLite database.
        QByteArray jet("\x00\x01\x00\x00Standard Jet DB\x00", 20);
        jet += QByteArray(4096, '\x5a');
        write_file(path, jet);
    } else if (setup == QLatin1String("text")) {
        write_file(path, "dorv_twitt;dorv_guid\nhello;1\n");
    } else if (setup == QLatin1String("empty")) {
        write_file(path, QByteArray());
    } else if (setup == QLatin1String("other table")) {
        RawConnection(path).exec(QStringLiteral("CREATE TABLE notes (body TEXT)"));
    } else if (setup == QLatin1String("no guid column")) {
        RawConnection(path).exec(QStringLiteral("CREATE TABLE twitt (id INTEGER PRIMARY KEY, dorv_person TEXT, "
                                                "dorv_date TEXT, dorv_twitt TEXT)"));
    } else if (setup == QLatin1String("read-only")) {
        create_archive(path);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else if (setup.startsWith(QLatin1String("locked"))) {
        create_archive(path);
        // The journal mode has to change before the locker begins its transaction, as SQLite
        // cannot switch it while another connection holds the lock.
        if (setup == QLatin1String("locked journal"))
            RawConnection(path).exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
        locker.emplace(path);
        QVERIFY(locker->exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    // Taken after the setup, so the comparisons below cover only what opening does. For the
    // missing file the bytes are empty both times, and `existed` is what shows that no file was
    // created.
    const bool existed = QFile::exists(path);
    const QByteArray before = file_bytes(path);

    TwittArchive archive;
    // Stays empty if nothing is thrown, and then the comparison with the expected message fails.
    QString error;
    try {
        archive.archive_open();
    } catch (const DorvError& e) {
        error = e.message();
    }
    QCOMPARE(error, QStringLiteral("Cannot open archive %1: %2").arg(QDir::toNativeSeparators(path), message));
    QVERIFY(!archive.archive_is_open());
    QCOMPARE(QFile::exists(path), existed);
    QCOMPARE(file_bytes(path), before);

    // The tool that makes archives refuses them the same way and leaves them as they are.
    if (existed) {
        // Skipped for the missing file, because init_archive creates an archive there instead of
        // refusing.
        QVERIFY_THROWS_EXCEPTION(DorvError, init_archive(path));
        QCOMPARE(file_bytes(path), before);
    }
}

void TestArchive::folder_name_with_special_characters()
{
    // In a SQLite URI '#' starts a fragment, '?' starts the parameters and %41 means 'A', so a
    // path passed on without escaping would name another file or open it read-only.
    const QString name = QString::fromUtf8("a #1 %41 ?mode=ro مجلد");
    QVERIFY(QDir(m_dir->path()).mkdir(name));
    const QString folder = m_dir->file_path(name);
    QVERIFY(QDir::setCurrent(folder));

    TwittArchive archive;
    QVERIFY_THROWS_EXCEPTION(DorvError, archive.archive_open());
    // The failed open must leave nothing behind, hidden files included.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});

    // A relative name, resolved against the folder made current above.
    create_archive(QStringLiteral("Twitts.mdb"));
    archive.archive_open();
    archive.add_twitt("abc", "d", QString::fromUtf8("نص في مجلد"), "g1");
    QVERIFY(archive.guid_exists("g1"));
    archive.archive_close();

    // After the close only the archive itself remains, with no journal or log file beside it.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Twitts.mdb"});
    // A path cut short at a special character would have left a stray file in the parent folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{name});
    QCOMPARE(all_rows(QDir(folder).filePath("Twitts.mdb")), QStringList{QString::fromUtf8("abc|d|نص في مجلد|g1")});
}

void TestArchive::init_archive_keeps_rows()
{
    const QString path = archive_path();
    const ArchiveInitResult created = init_archive(path);
    QCOMPARE(created.action, ArchiveInit::Created);
    QCOMPARE(created.rows, 0);
    // The new archive is removed because create_archive, used next, refuses a file that exists.
    QVERIFY(QFile::remove(path));

    // An archive without the search index, with rows in it.
    create_archive(path, false);
    {
        // The inner scope ends the archive object before the file is read and changed by other
        // connections.
        TwittArchive archive;
        archive.archive_open();
        for (int i = 0; i < 300; ++i)
            archive.add_twitt("abc", "d", QStringLiteral("text number %1").arg(i), QString::number(i));
    }
    const QStringList rows = all_rows(path);
    // Confirms the starting point: without this, IndexAdded below would prove little.
    QCOMPARE(RawConnection(path).value("SELECT count(*) FROM sqlite_master WHERE name = 'twitt_fts'").toInt(), 0);

    const ArchiveInitResult added = init_archive(path);
    QCOMPARE(added.action, ArchiveInit::IndexAdded);
    QCOMPARE(added.rows, 300);
    QCOMPARE(all_rows(path), rows);
    {
        RawConnection raw(path);
        // The phrase "r 2" occurs where the number begins with 2: 2 itself, 20 to 29 and 200 to
        // 299, which is 1 + 10 + 100 = 111 rows.
        QCOMPARE(raw.value("SELECT count(*) FROM twitt_fts WHERE twitt_fts MATCH '\"r 2\"'").toInt(), 111);
        // The type test is needed because a full-text table also has helper tables whose names
        // start the same way.
        QCOMPARE(
            raw.value("SELECT count(*) FROM sqlite_master WHERE name LIKE 'twitt_fts_%' AND type = 'trigger'").toInt(),
            3);
    }

    // With the index already present the same call rebuilds it, and must neither lose nor repeat a
    // row.
    const ArchiveInitResult again = init_archive(path);
    QCOMPARE(again.action, ArchiveInit::IndexRebuilt);
    QCOMPARE(again.rows, 300);
    QCOMPARE(all_rows(path), rows);

    // The triggers keep the index in step with later rows.
    TwittArchive archive;
    archive.archive_open();
    archive.add_twitt("abc", "d", "text number 1000", "1000");
    // The older rows stop at 299, so only number 100 among them contains this text; the other
    // match is the row just added.
    QCOMPARE(search(archive, QStringLiteral("number 100")), (QStringList{"text number 100", "text number 1000"}));
}

void TestArchive::create_archive_refuses_existing_file()
{
    const QString path = archive_path();
    write_file(path, "an older archive");
    QVERIFY_THROWS_EXCEPTION(DorvError, create_archive(path));
    // The content is no database at all, and it must still be refused and kept byte for byte.
    QCOMPARE(file_bytes(path), QByteArray("an older archive"));
}

// Runs without a GUI, so no display is needed. The .moc file is included because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestArchive)
#include "test_archive.moc"
