/*
 * Feeds the account-data readers with text and files and checks what comes back, with no service
 * running. export_time() is given bare strings, while load_data_folder() reads a temporary folder
 * that each slot fills first. Qt Test runs a slot's _data() partner beforehand and then calls the
 * slot once per row, so each row gets a fresh folder. The folder tests share one rule: a load
 * either gives the posts of all accounts, or an error together with an empty value.
 */
#include "support/account_folder.h"
#include "timeline-service/accounts/account_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Keeps the order of the posts, so comparing the result with a list checks their order as well as
// their ids.
QStringList ids(const QList<TimelinePost>& posts)
{
    QStringList out;
    for (const TimelinePost& post : posts)
        out << post.id;
    return out;
}

} // namespace

// The readers of a data folder, called directly: which files make an account, what a post is read
// as, and what a broken file says.
class TestAccountData : public QObject
{
    Q_OBJECT

private slots:
    void export_dates_data();
    void export_dates();
    void folder_of_exports_and_jsonl();
    void bad_data_folder_data();
    void bad_data_folder();
    void files_left_unread_data();
    void files_left_unread();
};

void TestAccountData::export_dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("utc"); // invalid: not a date

    QTest::newRow("UTC") << "Wed Oct 10 20:19:24 +0000 2018"
                         << QDateTime(QDate(2018, 10, 10), QTime(20, 19, 24), Qt::UTC);
    // 02:00 at +05:30 is 20:30 UTC on the day before, so the day, the month and the year all
    // change.
    QTest::newRow("east of UTC, across midnight")
        << "Thu Jan 01 02:00:00 +0530 2015" << QDateTime(QDate(2014, 12, 31), QTime(20, 30), Qt::UTC);
    // 23:00 at -08:00 is 07:00 UTC on the next day, 3 March.
    QTest::newRow("west of UTC") << "Mon Mar 02 23:00:00 -0800 2020"
                                 << QDateTime(QDate(2020, 3, 3), QTime(7, 0), Qt::UTC);
    QTest::newRow("one-digit day") << "Fri Mar 6 07:05:09 +0000 2020"
                                   << QDateTime(QDate(2020, 3, 6), QTime(7, 5, 9), Qt::UTC);
    // From here on the rows expect an invalid time: a near miss of the export's format is refused
    // rather than read with a guessed zone.
    QTest::newRow("no zone") << "Wed Oct 10 20:19:24 2018" << QDateTime();
    QTest::newRow("zone with a colon") << "Wed Oct 10 20:19:24 +00:00 2018" << QDateTime();
    QTest::newRow("ISO form") << "2018-10-10T20:19:24Z" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestAccountData::export_dates()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, utc);
    const QDateTime read = export_time(text);
    // Validity is compared first, since a refused text has no time to compare.
    QCOMPARE(read.isValid(), utc.isValid());
    if (utc.isValid())
        QCOMPARE(read.toUTC(), utc);
}

void TestAccountData::folder_of_exports_and_jsonl()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    // The last two arguments are a UTF-8 byte order mark and one more JSON line. The line's post,
    // id 9, is looked for at the end of "other" below.
    write_account_folder(data.path(), "\xEF\xBB\xBF",
                         "{\"id\": \"9\", \"time\": \"2024-03-01T10:15:00\", \"text\": \"no zone is UTC\"}\n");

    const Read<AccountPosts> loaded = load_data_folder(data.path());
    QVERIFY2(loaded.ok(), qPrintable(loaded.error()));
    const AccountPosts& accounts = loaded.value();
    // Sorted so that the check does not rest on the order in which the container gives its keys.
    QStringList users = accounts.keys();
    users.sort();
    QCOMPARE(users, (QStringList{"myname", "other", "unpacked"}));

    const QList<TimelinePost> mine = accounts.value("myname");
    // The ids differ by 1 and lie far above 2^53. Doubles of this size are 128 apart, so a reader
    // that took the ids through a double would give both posts the same one. A mismatch also
    // leaves the slot here, before mine[1] could run past a short list.
    QCOMPARE(ids(mine), (QStringList{"1050118621198921728", "1050118621198921729"}));
    QCOMPARE(mine[0].text, QStringLiteral("Tom & Jerry <3")); // the export's escapes undone
    QCOMPARE(mine[1].text, QStringLiteral("مرحبا"));
    QCOMPARE(mine[1].time, QDateTime(QDate(2018, 10, 11), QTime(7, 0), Qt::UTC));

    QStringList parts = ids(accounts.value("unpacked")); // both parts, a numeric id too; the service sorts by time
    parts.sort();
    QCOMPARE(parts, (QStringList{"1", "2"}));

    const QList<TimelinePost> other = accounts.value("other");
    QCOMPARE(ids(other), (QStringList{"7", "8", "9"}));
    QCOMPARE(other[1].time.toUTC(), QDateTime(QDate(2024, 3, 1), QTime(8, 15), Qt::UTC));
    // Post 9 was written as 10:15 with no zone, and must come out as 10:15 UTC whatever zone the
    // machine is in.
    QCOMPARE(other[2].time.toUTC(), QDateTime(QDate(2024, 3, 1), QTime(10, 15), Qt::UTC));
}

void TestAccountData::bad_data_folder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    // A piece of the message that must be present, not the whole message: it names the place of
    // the fault.
    QTest::addColumn<QString>("error");

    // The first line is good and the second breaks off, so the expected ":2" also shows that lines
    // are counted from 1.
    QTest::newRow("broken JSON line") << "bad.jsonl"
                                      << QByteArray(
                                             "{\"id\": \"1\", \"time\": \"2024-03-01T09:15:00Z\", \"text\": \"ok\"}\n"
                                             "{\"id\": \"2\", \"time\": \n")
                                      << "bad.jsonl:2";
    QTest::newRow("post without time") << "bad.jsonl" << QByteArray("{\"id\": \"1\", \"text\": \"ok\"}\n")
                                       << "bad.jsonl:1";
    // A post may leave out its guid, as the good lines here do, but a guid that is given must be
    // text and not empty.
    QTest::newRow("post with an empty guid")
        << "bad.jsonl"
        << QByteArray("{\"id\": \"1\", \"time\": \"2024-03-01T09:15:00Z\", \"text\": \"ok\", \"guid\": \"\"}\n")
        << "bad.jsonl:1";
    QTest::newRow("post with a guid that is no text")
        << "bad.jsonl"
        << QByteArray("{\"id\": \"1\", \"time\": \"2024-03-01T09:15:00Z\", \"text\": \"ok\", \"guid\": 7}\n")
        << "bad.jsonl:1";
    QTest::newRow("export that is no assignment") << "someone/tweets.js" << QByteArray("[1, 2") << "tweets.js";
    // The assignment and its JSON are well formed, so only the date can fail. Entries are counted
    // from 0, unlike lines.
    QTest::newRow("export with a bad date")
        << "someone/tweets.js"
        << QByteArray(
               R"(window.YTD.tweets.part0 = [ { "tweet" : { "id_str" : "1", "created_at" : "yesterday", "full_text" : "x" } } ])")
        << "entry 0";
}

void TestAccountData::bad_data_folder()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);

    QTemporaryDir data;
    QVERIFY(data.isValid());
    // A readable account beside the broken one: without it, the empty value checked below would
    // prove nothing.
    write_file(data.filePath(QStringLiteral("good.jsonl")),
               "{\"id\": \"1\", \"time\": \"2024-03-01T09:15:00Z\", \"text\": \"fine\"}\n");
    write_file(data.filePath(file), content);

    const Read<AccountPosts> loaded = load_data_folder(data.path());
    QVERIFY(!loaded.ok());
    QVERIFY2(loaded.error().contains(error), qPrintable(loaded.error()));
    QVERIFY(loaded.value().isEmpty()); // nothing of the broken folder is given, not even its good file
    const Read<AccountPosts> missing = load_data_folder(data.filePath(QStringLiteral("no_such_folder")));
    QVERIFY(!missing.ok());
    QVERIFY2(missing.error().contains(QStringLiteral("no such folder")), qPrintable(missing.error()));
}

void TestAccountData::files_left_unread_data()
{
    QTest::addColumn<QString>("file");
    // "fifo" and "sparse" choose a kind of file to make; any other text is taken as the target of
    // a link.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");

    // /dev/zero never reaches an end, so reading it whole would never finish. The file has to be
    // refused by its type, before its content is read.
    QTest::newRow("export linked to an endless device") << "someone/tweets.js"
                                                        << "/dev/zero"
                                                        << "not a regular file";
    QTest::newRow("export part linked to an endless device") << "someone/data/tweets-part1.js"
                                                             << "/dev/zero"
                                                             << "not a regular file";
    QTest::newRow("JSON Lines linked to an endless device") << "someone.jsonl"
                                                            << "/dev/zero"
                                                            << "not a regular file";
    // Opening a FIFO to read normally blocks until someone opens it to write, which nobody does
    // here.
    QTest::newRow("export that is a FIFO") << "someone/tweets.js"
                                           << "fifo"
                                           << "not a regular file";
    QTest::newRow("export past the size bound") << "someone/tweets.js"
                                                << "sparse"
                                                << "larger than";
}

// Whatever an account file turns out to be, the folder is read at once, in bounded memory, and the
// message names the file that was left out.
void TestAccountData::files_left_unread()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, error);

    QTemporaryDir data;
    QVERIFY(data.isValid());
    write_file(data.filePath(QStringLiteral("good.jsonl")),
               "{\"id\": \"1\", \"time\": \"2024-03-01T09:15:00Z\", \"text\": \"fine\"}\n");
    const QString path = data.filePath(file);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (kind == QLatin1String("fifo")) {
        // mkfifo() takes a path in the file system's encoding, hence encodeName().
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("sparse")) {
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that must be refused.
        QVERIFY(big.resize(export_file_limit + 1)); // a hole: it takes no room on the disk
    } else {
        // The target comes first, then the name of the link.
        QVERIFY(QFile::link(kind, path));
    }

    const Read<AccountPosts> loaded = load_data_folder(data.path());
    QVERIFY(!loaded.ok());
    QVERIFY2(loaded.error().contains(file) && loaded.error().contains(error), qPrintable(loaded.error()));
    QVERIFY(loaded.value().isEmpty());
}

// The .moc include has to come after the class, because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestAccountData)
#include "test_account_data.moc"
