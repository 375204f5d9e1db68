/*
 * Checks a TwittArchive against real SQLite files. A test makes its file in the temporary folder
 * m_dir, drives the archive through its public calls, then reads the result back by another way: a
 * raw connection, or the file's bytes. That second way matters because an archive asked about
 * itself could hide a wrong write. The refusal tests take the file's bytes before the attempt and
 * compare them after it, so that a failed open or a refused init is shown to change nothing. m_dir
 * is remade around each test, so no test sees another's files.
 */
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "common/dorv_error.h"
#include "support/raw_connection.h"
#include "support/temp_current_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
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
    // Qt Test finds these slots by name: init() runs before and cleanup() after each test
    // function, and once more for each data row. A slot ending in _data fills the table that the
    // slot of the same name reads with QFETCH.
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
    void writable_archive_in_a_read_only_folder_names_the_folder();
    void folder_name_with_special_characters();
    void init_archive_keeps_rows();
    void init_archive_other_tables_data();
    void init_archive_other_tables();
    void create_archive_refuses_existing_file();

private:
    // The name has to be the one that a TwittArchive built without a path opens in the current
    // folder: many tests create the file here and then open the archive by default.
    QString archive_path() const { return m_dir->file_path(QStringLiteral("Twitts.mdb")); }

    // Held by pointer so that init() can make a new folder for each test; it is null outside
    // init() to cleanup().
    std::unique_ptr<TempCurrentFolder> m_dir;
};

namespace {

// A file that is missing or cannot be read gives an empty array, just as an empty file does. A
// test that must tell these apart has to check QFile::exists too, as bad_archive does.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper alone: on failure the test is marked as failed, but
// its caller runs on. The file is flushed and closed when `file` goes, so the caller can open it
// at once.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives one string a row, its four values joined as in "abc|d|first|tag:1". The query orders by
// id, so it fits tables that have such a column; init_archive_other_tables makes some without one
// and reads by rowid instead.
QStringList all_rows(const QString& path)
{
    QStringList rows;
    for (const QStringList& row : archive_rows(path, QStringLiteral("SELECT dorv_person, dorv_date, dorv_twitt, "
                                                                    "dorv_guid FROM twitt ORDER BY id")))
        rows << row.join(QLatin1Char('|'));
    return rows;
}

// Reads the whole result and sorts it, because the tests pin which texts are found and not the
// order in which the archive gives them.
QStringList search(TwittArchive& archive, const QString& text)
{
    // The query is local, so no statement is left reading the database when the test goes on to
    // write or close.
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
    // When init() fails, Qt Test does not run the test function, so no test works in a folder that
    // was not made.
    QVERIFY(m_dir->is_valid());
}

// Runs after the test function has returned, also after a failed one, so the archives and
// connections local to it are closed before the folder object goes.
void TestArchive::cleanup()
{
    m_dir.reset();
}

// Opening and closing must bear being repeated: close before the first open, open when open, close
// when closed. The row added in between must still be there after a reopen, by guid and by text.
void TestArchive::open_and_close()
{
    create_archive(archive_path());
    TwittArchive archive;
    QVERIFY(!archive.archive_is_open());
    archive.archive_close();
    archive.archive_open();
    QVERIFY(archive.archive_is_open());
    archive.archive_open();
    QVERIFY(archive.archive_is_open());
    archive.add_twitt(QStringLiteral("abc"), QStringLiteral("d"), QStringLiteral("first"), QStringLiteral("g1"));
    archive.archive_close();
    QVERIFY(!archive.archive_is_open());
    archive.archive_close();
    archive.archive_open();
    QVERIFY(archive.guid_exists(QStringLiteral("g1")));
    // "firs" is a part of the word "first", so this also pins that a search matches inside words.
    QCOMPARE(search(archive, QStringLiteral("firs")), QStringList{QStringLiteral("first")});
}

// These values would do harm if they were pasted into the SQL and not bound: quotes end a literal
// early, the semicolon row carries a second statement, and percent and underscore are the
// wildcards of LIKE.
void TestArchive::values_stored_unchanged_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("single quotes") << QStringLiteral("it's 'quoted' ' OR '1'='1");
    QTest::newRow("double quotes") << QStringLiteral("say \"hi\" \"\"");
    QTest::newRow("percent and underscore") << QStringLiteral("100% off_today %_");
    QTest::newRow("semicolons") << QStringLiteral("x'); DROP TABLE twitt; --");
    // Holds vowel marks, a stretched letter, Arabic-Indic digits and a character that takes two
    // UTF-16 units, so folding or normalising the text on its way into the table would show as a
    // difference.
    QTest::newRow("arabic") << QString::fromUtf8("مَرْحَبًا بِالعالـــم ١٢٣ 😀");
    QTest::newRow("empty") << QString::fromLatin1("");
}

// One value goes into all four columns, so a single data row tries the binding of person, date,
// text and guid together.
void TestArchive::values_stored_unchanged()
{
    QFETCH(QString, value);
    create_archive(archive_path());
    TwittArchive archive;
    archive.archive_open();
    QVERIFY(!archive.guid_exists(value));
    archive.add_twitt(value, value, value, value);
    // A second row gives a search that matches too much something wrong to return, and shows that
    // the table still takes rows after the awkward value.
    archive.add_twitt(QStringLiteral("abc"), QStringLiteral("d"), QStringLiteral("other text"), QStringLiteral("g"));
    QVERIFY(archive.guid_exists(value));
    // The same guid with one more character must be unknown: the lookup compares whole
    // identifiers, not beginnings.
    QVERIFY(!archive.guid_exists(value + QLatin1Char('x')));
    if (!value.isEmpty())
        QCOMPARE(search(archive, value), QStringList{value});
    archive.archive_close();
    // Read after the close and through another connection, so this compares what reached the file.
    QCOMPARE(all_rows(archive_path()),
             (QStringList{QStringList{value, value, value, value}.join(QLatin1Char('|')), "abc|d|other text|g"}));
}

// The second item carries the guid of the first. On the second pass guid_exists is true and
// add_twitt is skipped, so the one row left holds "first" and "second" is dropped.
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
    QCOMPARE(all_rows(archive_path()), QStringList{"abc|d|first|tag:1"});
}

// A null QString bound as it is would reach SQLite as NULL, and NULL equals nothing, not even
// NULL. The guid lookup would then miss the row it had just stored, so null values have to arrive
// as empty text.
void TestArchive::null_values_stored_as_text()
{
    create_archive(archive_path());
    TwittArchive archive;
    archive.archive_open();
    archive.add_twitt(QString(), QString(), QString(), QString());
    // A lookup by a null guid and one by an empty guid must both meet the row stored above.
    QVERIFY(archive.guid_exists(QString()));
    QVERIFY(archive.guid_exists(QString::fromLatin1("")));
    archive.archive_close();
    RawConnection raw(archive_path());
    // Counts 1 if all four columns hold empty text; a NULL in one of them would make its
    // comparison not true and the count 0.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM twitt WHERE dorv_person = '' AND dorv_date = '' AND "
                                      "dorv_twitt = '' AND dorv_guid = ''"))
                 .toInt(),
             1);
}

// The file exists and is a good archive, so the exceptions come from the archive not being open
// and not from a missing file.
void TestArchive::closed_archive_raises()
{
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
    // With 300 rows, 299 are still unread after the one next() below, so the close meets a
    // statement in the middle of its result.
    for (int i = 0; i < 300; ++i)
        archive.add_twitt("abc", "d", QStringLiteral("row %1").arg(i), QString::number(i));
    QSqlQuery result = archive.search_twitts(QStringLiteral("row"));
    QVERIFY(result.next());
    // Closing finishes the result the grid still holds: it reads no further, and nothing breaks.
    archive.archive_close();
    QVERIFY(!result.next());
    // AfterLastRow means that the query stands as if it had been read to its end, which code
    // looping on next() already handles.
    QCOMPARE(result.at(), int(QSql::AfterLastRow));
    archive.archive_open();
    // "row 299" is the last row added, and no other text contains it: the rows survived a close
    // with a result still pending.
    QCOMPARE(search(archive, QStringLiteral("row 299")), QStringList{"row 299"});
}

// `setup` picks the branch of bad_archive that makes the file, and `message` is the end of the
// error expected, after "Cannot open archive", the path and a colon. Words in brackets are
// SQLite's own.
void TestArchive::bad_archive_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "missing"
                                  << "the file does not exist";
    QTest::newRow("older archive in another format") << "jet"
                                                     << "the file is not a SQLite database (file is not a database)";
    QTest::newRow("text file") << "text"
                               << "the file is not a SQLite database (file is not a database)";
    QTest::newRow("empty file") << "empty"
                                << "the database has no table twitt";
    QTest::newRow("database without twitt") << "other table"
                                            << "the database has no table twitt";
    QTest::newRow("twitt without dorv_guid") << "no guid column"
                                             << "the table twitt lacks a column the tool uses (no such column: "
                                                "dorv_guid)";
    QTest::newRow("read-only file") << "read-only"
                                    << "the file is read-only";
    // The two lock rows meet different rules of SQLite. In log mode a writer does not keep readers
    // out, so the lock shows when the archive tries to write; in journal mode an exclusive lock
    // stops reading as well. Both must end in the same message.
    QTest::newRow("write lock held (log mode)") << "locked wal"
                                                << "the file is locked by another program (database is locked)";
    QTest::newRow("exclusive lock held (journal mode)") << "locked journal"
                                                        << "the file is locked by another program (database is locked)";
}

// Makes the bad file, notes whether it exists and what it holds, tries to open it, and checks the
// message, the closed state and the untouched file. "missing" has no branch: nothing is made, and
// the check of existence then shows that the failed open did not create a file, as SQLite does by
// default.
void TestArchive::bad_archive()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    const QString path = archive_path();
    // Declared out here so that the lock taken below lasts through both the open and the
    // init_archive call; it ends when the test returns.
    std::optional<RawConnection> locker;
    if (setup == QLatin1String("jet")) {
        // The length is given because the text starts with a zero byte, where a plain C string
        // would end: 4 bytes, the 15 of "Standard Jet DB" and a last zero make 20.
        QByteArray jet("\x00\x01\x00\x00Standard Jet DB\x00", 20);
        jet += QByteArray(4096, '\x5a');
        write_file(path, jet);
    } else if (setup == QLatin1String("text")) {
        write_file(path, "dorv_twitt;dorv_guid\nhello;1\n");
    } else if (setup == QLatin1String("empty")) {
        write_file(path, QByteArray());
    } else if (setup == QLatin1String("other table")) {
        // The temporary connection closes at the end of the statement, so it holds nothing when
        // the archive opens the file.
        RawConnection(path).exec(QStringLiteral("CREATE TABLE notes (body TEXT)"));
    } else if (setup == QLatin1String("no guid column")) {
        RawConnection(path).exec(QStringLiteral("CREATE TABLE twitt (id INTEGER PRIMARY KEY, dorv_person TEXT, "
                                                "dorv_date TEXT, dorv_twitt TEXT)"));
    } else if (setup == QLatin1String("read-only")) {
        create_archive(path);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else if (setup.startsWith(QLatin1String("locked"))) {
        create_archive(path);
        // The change of mode is kept in the file, so a short-lived connection can make it. It has
        // to come before the locker opens, since leaving log mode needs the database to itself.
        if (setup == QLatin1String("locked journal"))
            RawConnection(path).exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
        locker.emplace(path);
        QVERIFY(locker->exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    const bool existed = QFile::exists(path);
    const QByteArray before = file_bytes(path);

    TwittArchive archive;
    QString error;
    // The exception is caught by hand, not with QVERIFY_THROWS_EXCEPTION, because its message is
    // compared. If nothing is thrown, `error` stays empty and the comparison fails.
    try {
        archive.archive_open();
    } catch (const DorvError& e) {
        error = e.message();
    }
    QCOMPARE(error, QStringLiteral("Cannot open archive %1: %2").arg(QDir::toNativeSeparators(path), message));
    QVERIFY(!archive.archive_is_open());
    QCOMPARE(QFile::exists(path), existed);
    QCOMPARE(file_bytes(path), before);

    // The tool that makes archives refuses them the same way and leaves them as they are; an empty
    // file, which SQLite reads as an empty database, it makes an archive.
    if (setup == QLatin1String("empty")) {
        QCOMPARE(init_archive(path).action, ArchiveInit::Created);
        // This is the object whose open failed above, so it also shows that a refused archive can
        // be opened later, once its file is good.
        archive.archive_open();
        QVERIFY(archive.has_loose_index());
    } else if (existed) {
        // A missing file takes neither branch, because init_archive makes an archive there;
        // init_archive_keeps_rows covers that.
        QVERIFY_THROWS_EXCEPTION(DorvError, init_archive(path));
        QCOMPARE(file_bytes(path), before);
    }
}

// A writable archive in a folder that may not be written is refused naming the folder, which is
// what the user must change; the search may still read it.
void TestArchive::writable_archive_in_a_read_only_folder_names_the_folder()
{
    const QString folder = m_dir->file_path(QStringLiteral("kept"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/Twitts.mdb");
    create_archive(path);
    const QByteArray before = file_bytes(path);
    // Only the folder loses its write permission and the file keeps its own, so the folder is the
    // one cause the message can name.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    // Gives the permission back however the test ends, also when a check returns early; without it
    // the file in the folder could not be deleted afterwards. It is declared before the archives,
    // so it runs once they are gone.
    const auto restore =
        qScopeGuard([&] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    TwittArchive archive(path);
    QString error;
    try {
        archive.archive_open();
    } catch (const DorvError& e) {
        error = e.message();
    }
    QCOMPARE(error,
             QStringLiteral("Cannot open archive %1: the folder %2 is read-only, and SQLite must write its journal "
                            "there")
                 .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(folder)));
    QVERIFY(!archive.archive_is_open());
    QCOMPARE(file_bytes(path), before);

    TwittArchive reader(path, ArchiveAccess::ReadOnly);
    reader.archive_open();
    QVERIFY(reader.archive_is_open());
}

void TestArchive::folder_name_with_special_characters()
{
    // These characters mean something in an SQLite file URI: # starts a fragment, ? starts
    // parameters such as mode=ro, and %41 stands for A. A path passed on unescaped would open
    // another file or open it in another mode.
    const QString name = QString::fromUtf8("a #1 %41 ?mode=ro مجلد");
    QVERIFY(QDir(m_dir->path()).mkdir(name));
    const QString folder = m_dir->file_path(name);
    QVERIFY(QDir::setCurrent(folder));

    TwittArchive archive;
    QVERIFY_THROWS_EXCEPTION(DorvError, archive.archive_open());
    // The refused open must leave no new file behind, hidden ones included.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});

    create_archive(QStringLiteral("Twitts.mdb"));
    archive.archive_open();
    archive.add_twitt("abc", "d", QString::fromUtf8("نص في مجلد"), "g1");
    QVERIFY(archive.guid_exists("g1"));
    archive.archive_close();

    // Once the last connection closes, SQLite removes the log files, so the database stands alone
    // in its folder.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Twitts.mdb"});
    // A name cut at the # would have put a file called "a " here, beside the folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{name});
    QCOMPARE(all_rows(QDir(folder).filePath("Twitts.mdb")), QStringList{QString::fromUtf8("abc|d|نص في مجلد|g1")});
}

// Takes init_archive through its three answers: Created where there is no file, IndexAdded where
// the rows lack a search index, Complete when nothing is left to do. The row count it returns is
// checked each time.
void TestArchive::init_archive_keeps_rows()
{
    const QString path = archive_path();
    const ArchiveInitResult created = init_archive(path);
    QCOMPARE(created.action, ArchiveInit::Created);
    QCOMPARE(created.rows, 0);
    QVERIFY(QFile::remove(path));

    // An archive without the search index, with rows in it.
    create_archive(path, false);
    {
        TwittArchive archive;
        archive.archive_open();
        for (int i = 0; i < 300; ++i)
            archive.add_twitt("abc", "d", QStringLiteral("text number %1").arg(i), QString::number(i));
    }
    const QStringList rows = all_rows(path);
    // Makes sure that the archive really starts without the index; otherwise IndexAdded below
    // would prove nothing.
    QCOMPARE(RawConnection(path).value("SELECT count(*) FROM sqlite_master WHERE name = 'twitt_fts'").toInt(), 0);

    const ArchiveInitResult added = init_archive(path);
    QCOMPARE(added.action, ArchiveInit::IndexAdded);
    QCOMPARE(added.rows, 300);
    QCOMPARE(all_rows(path), rows);
    {
        RawConnection raw(path);
        // The texts end in the numbers 0 to 299, and "r 2" fits those that begin with 2: the
        // number 2 itself, 20 to 29 and 200 to 299, so 1 + 10 + 100 = 111. Three characters are
        // the shortest text a trigram index can look up.
        QCOMPARE(raw.value("SELECT count(*) FROM twitt_fts WHERE twitt_fts MATCH '\"r 2\"'").toInt(), 111);
        QCOMPARE(
            raw.value("SELECT count(*) FROM sqlite_master WHERE name LIKE 'twitt_fts_%' AND type = 'trigger'").toInt(),
            3);
    }

    {
        // A complete archive is left as it is: not a page is written, so the log stays empty while
        // another connection keeps it from being folded back and removed.
        RawConnection watcher(path);
        // Moves the log into the database and cuts it to no bytes, so whatever is in it afterwards
        // was written by init_archive.
        QVERIFY(watcher.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        const ArchiveInitResult again = init_archive(path);
        QCOMPARE(again.action, ArchiveInit::Complete);
        QCOMPARE(again.rows, 300);
        QCOMPARE(QFileInfo(path + "-wal").size(), 0);
    }
    QCOMPARE(all_rows(path), rows);

    // The triggers keep the index in step with later rows.
    TwittArchive archive;
    archive.archive_open();
    archive.add_twitt("abc", "d", "text number 1000", "1000");
    // "number 100" is also part of "number 1000", so the row added after the index was filled must
    // come up beside the older one.
    QCOMPARE(search(archive, QStringLiteral("number 100")), (QStringList{"text number 100", "text number 1000"}));
}

void TestArchive::init_archive_other_tables_data()
{
    // The statements that make the table, run in order. The earlier archive is written as one
    // string split at "|", a character its SQL does not use; its trigger bodies contain
    // semicolons, so these could not part the statements.
    QTest::addColumn<QStringList>("table");
    QTest::newRow("four columns, no key column")
        << QStringList{"CREATE TABLE twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid)"};
    // A table with a text key still has SQLite's own rowid, and that is what the rows are ordered
    // by below.
    QTest::newRow("more columns, text key")
        << QStringList{"CREATE TABLE twitt (guid_key TEXT PRIMARY KEY, dorv_person TEXT, "
                       "dorv_date TEXT, dorv_twitt TEXT, dorv_guid TEXT, extra INTEGER)"};
    // An archive from before the loose index: the exact index keyed on id, its triggers without
    // the fill state.
    QTest::newRow("earlier archive")
        << QString("CREATE TABLE twitt (id INTEGER PRIMARY KEY, dorv_person TEXT, dorv_date TEXT, "
                   "dorv_twitt TEXT, dorv_guid TEXT)|CREATE VIRTUAL TABLE twitt_fts USING fts5 "
                   "(dorv_twitt, content = 'twitt', content_rowid = 'id', tokenize = 'trigram', "
                   "detail = 'none', columnsize = 0)|CREATE TRIGGER twitt_fts_insert AFTER "
                   "INSERT ON twitt BEGIN INSERT INTO twitt_fts (rowid, dorv_twitt) VALUES "
                   "(new.id, new.dorv_twitt); END;|CREATE TRIGGER twitt_fts_delete AFTER DELETE "
                   "ON twitt BEGIN INSERT INTO twitt_fts (twitt_fts, rowid, dorv_twitt) VALUES "
                   "('delete', old.id, old.dorv_twitt); END;|CREATE TRIGGER twitt_fts_update "
                   "AFTER UPDATE ON twitt BEGIN INSERT INTO twitt_fts (twitt_fts, rowid, "
                   "dorv_twitt) VALUES ('delete', old.id, old.dorv_twitt); INSERT INTO twitt_fts "
                   "(rowid, dorv_twitt) VALUES (new.id, new.dorv_twitt); END;")
               .split("|");
}

// twitts-init indexes a table made by hand or by an earlier version, in batches, and its searches
// then find what a scan finds.
void TestArchive::init_archive_other_tables()
{
    QFETCH(QStringList, table);
    const QString path = archive_path();
    // Opens a connection of its own at each call, so it sees what has been committed. It orders by
    // rowid because not all of these tables have an id.
    const auto every_row = [&path] {
        return RawConnection(path).rows(
            "SELECT dorv_person, dorv_date, dorv_twitt, dorv_guid FROM twitt ORDER BY rowid");
    };
    {
        RawConnection raw(path);
        for (const QString& statement : table)
            QVERIFY2(raw.exec(statement), qPrintable(raw.last_error()));
        // More rows than one fill batch, so that the fill goes in several transactions.
        QVERIFY(raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4500) INSERT INTO "
                         "twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) SELECT 'abc', 'd', 'row ' || i || "
                         "CASE WHEN i % 1000 = 0 THEN ' أهلاً' ELSE '' END, 'g' || i FROM n"));
        QVERIFY(raw.exec("PRAGMA journal_mode = WAL"));
    }
    const QList<QStringList> rows = every_row();
    QCOMPARE(rows.size(), 4500);
    // The earlier archive already has a table twitt_fts, yet it must answer IndexAdded too. The
    // second call, further down, must then recognise the finished work and answer Complete.
    QCOMPARE(init_archive(path).action, ArchiveInit::IndexAdded);
    QCOMPARE(every_row(), rows);
    QCOMPARE(init_archive(path).action, ArchiveInit::Complete);

    TwittArchive archive;
    archive.archive_open();
    // One row is added and one deleted after the fill, and the searches below must reflect both.
    // The delete goes through a raw connection, so it is the triggers in the file that have to
    // carry it into the index.
    archive.add_twitt("abc", "d", QStringLiteral("row 9999 أهلا"), "g9999");
    archive.archive_close();
    RawConnection(path).exec("DELETE FROM twitt WHERE dorv_guid = 'g2000'");

    TwittArchive reader(archive_file_name(), ArchiveAccess::ReadOnly);
    reader.archive_open();
    QCOMPARE(search(reader, QStringLiteral("row 4321")), QStringList{"row 4321"});
    // The plan is pinned beside the result, since the same texts could also be found in another
    // way.
    QCOMPARE(reader.last_search_plan(), QStringLiteral("listed"));
    // The search text has a bare alef and no vowel mark, while the filled rows have a hamza and a
    // tanwin. Rows 1000, 2000, 3000 and 4000 were given the word; 2000 has been deleted and 9999
    // added, which leaves the four expected here.
    QSqlQuery loose = reader.search_twitts(QStringLiteral("اهلا"), {SearchMatch::Loose, 0});
    QStringList found;
    while (loose.next())
        found << loose.value(0).toString();
    found.sort();
    QCOMPARE(found, (QStringList{QStringLiteral("row 1000 أهلاً"), QStringLiteral("row 3000 أهلاً"),
                                 QStringLiteral("row 4000 أهلاً"), QStringLiteral("row 9999 أهلا")}));
    QCOMPARE(reader.last_search_plan(), QStringLiteral("listed"));
}

// What stands at the path is not even a database, and still create_archive must throw and not
// overwrite it.
void TestArchive::create_archive_refuses_existing_file()
{
    const QString path = archive_path();
    write_file(path, "an older archive");
    QVERIFY_THROWS_EXCEPTION(DorvError, create_archive(path));
    QCOMPARE(file_bytes(path), QByteArray("an older archive"));
}

// A QCoreApplication is enough, so the tests run without a display. The moc file is included at
// the end because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestArchive)
#include "test_archive.moc"
