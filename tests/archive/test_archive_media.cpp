/*
 * Checks what an archive records about the files its posts show, from the tables alone up to whole
 * runs. In the run tests a local server answers page requests with RSS made by the helpers below,
 * archive_run stores the posts with their media addresses, and where loopback_media() is set it
 * fetches the files as well. The tests then read the tables with plain SQL and look into the media
 * folder. A file's state goes from pending to kept or failed, and several posts or addresses may
 * share one file.
 */
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "support/raw_connection.h"
#include "support/raw_http_server.h"
#include "support/recording_view.h"
#include "support/temp_current_folder.h"
#include "timeline/archive_run.h"
#include "timeline/run_settings.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

// Lets PostExtras be a column of a test data table. It has to stand at namespace scope, ahead of
// the addColumn and QFETCH that use the type.
Q_DECLARE_METATYPE(PostExtras)

// The archive's media tables: an archive made before them gains them, a row's media are noted
// once, and a run over posts held already fills in the media they lack.
class TestArchiveMedia : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void old_archive_gains_media_tables();
    void read_only_old_archive_reads_no_media();
    void media_noted_once_data();
    void media_noted_once();
    void file_states();
    void run_fills_media_of_held_posts();
    void run_keeps_files_beside_the_walk();
    void cancel_ends_the_downloads_of_a_run();
    void media_paths_are_named_by_content_only_data();
    void media_paths_are_named_by_content_only();

private:
    QString archive_path() const { return m_dir->file_path(QStringLiteral("Twitts.mdb")); }
    std::unique_ptr<TempCurrentFolder> m_dir;
};

namespace {

// An archive as the first versions of the tool found it: the table twitt and nothing else.
void make_old_archive(const QString& path, int rows)
{
    // The table has no key of its own and starts empty, so row i gets rowid i, and the tests can
    // name the first post as 1. With `rows` at 0 just the empty table is made.
    RawConnection raw(path);
    QVERIFY(raw.exec(
        QStringLiteral("CREATE TABLE twitt (dorv_person TEXT, dorv_date TEXT, dorv_twitt TEXT, dorv_guid TEXT)")));
    for (int i = 1; i <= rows; ++i)
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO twitt VALUES ('me', 'd', ?, ?)"),
                         {QStringLiteral("text %1").arg(i), QStringLiteral("g%1").arg(i)}));
}

// A file that cannot be opened reads as empty, so comparing with bytes taken earlier also fails if
// the file has vanished.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The address depends on n alone: image(1) with an alt text and image(1) without one name the same
// file.
MediaRef image(int n, const QString& alt = QString())
{
    return {QStringLiteral("https://files.example/%1.png").arg(n), QStringLiteral("image/png"), QStringLiteral("image"),
            alt};
}

// One page of three items, the first two with files; every later page is empty.
QByteArray media_page(const QByteArray& target)
{
    // Matches page=1 but not page=11 or page=2. Without it the same three items would come back on
    // each page.
    if (!target.endsWith("page=1"))
        return "<?xml version='1.0'?><rss version='2.0'><channel><title>t</title></channel></rss>";
    // The first item names 1.png twice, as an enclosure and as media:content, and must give one
    // row that takes its alt text from the second. The second item shows 1.png again, so two posts
    // share a file. The third has neither link nor media.
    return "<?xml version='1.0'?><rss version='2.0' xmlns:media='http://search.yahoo.com/mrss/'><channel>"
           "<title>t</title>"
           "<item><description>one</description><guid>g1</guid><link>https://x.example/1</link>"
           "<enclosure url='https://files.example/1.png' type='image/png' length='0'/>"
           "<media:content url='https://files.example/1.png' type='image/png' medium='image'>"
           "<media:description>first</media:description></media:content>"
           "<media:content url='https://files.example/2.mp4' type='video/mp4' medium='video'/></item>"
           "<item><description>two</description><guid>g2</guid>"
           "<enclosure url='https://files.example/1.png' type='image/png' length='0'/></item>"
           "<item><description>three</description><guid>g3</guid></item>"
           "</channel></rss>";
}

// Page 1 of two items, each showing a file of `server` ("/1.png", "/2.png"); later pages are empty.
QByteArray page_of_files(const QByteArray& target, const QString& base)
{
    // `base` is passed in because the server's address is not known until it runs.
    if (!target.endsWith("page=1"))
        return "<?xml version='1.0'?><rss version='2.0'><channel><title>t</title></channel></rss>";
    return QStringLiteral("<?xml version='1.0'?><rss version='2.0'><channel><title>t</title>"
                          "<item><description>one</description><guid>g1</guid>"
                          "<enclosure url='%1/1.png' type='image/png' length='0'/></item>"
                          "<item><description>two</description><guid>g2</guid>"
                          "<enclosure url='%1/2.png' type='image/png' length='0'/></item></channel></rss>")
        .arg(base)
        .toUtf8();
}

// Just the eight signature bytes are those of a PNG and the rest is filler, so `size` must be at
// least 8. Another `fill` gives other content, hence another SHA-256 and another name in the media
// folder.
QByteArray png(int size, char fill)
{
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(size - 8, fill);
}

MediaSettings loopback_media()
{
    MediaSettings media;
    media.keep = true;
    // The test server is on this machine, at an address that counts as private, so fetching from
    // it has to be allowed.
    media.limits.allow_private = true;
    // Both files come from one host, and a pause between requests to it would just slow the test.
    media.host_pace_ms = 0;
    return media;
}

} // namespace

void TestArchiveMedia::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
}

void TestArchiveMedia::cleanup()
{
    // The archives and servers of a test are local to it and gone by now, so nothing still uses
    // the folder.
    m_dir.reset();
}

// Opening for writing is what adds the tables. The block closes the archive before the file is
// read, and the checks after it show that twitt itself has kept its columns and rows.
void TestArchiveMedia::old_archive_gains_media_tables()
{
    make_old_archive(archive_path(), 3);
    {
        TwittArchive archive(archive_path());
        archive.archive_open();
        QVERIFY(archive.has_media_tables());
        // The posts that were there before have no media noted, which reads as an empty list and
        // not as an error.
        QVERIFY(archive.twitt_media(1).isEmpty());
    }
    // twitt keeps its columns, and its rows, for every program that reads it.
    QCOMPARE(archive_rows(archive_path(), QStringLiteral("SELECT name FROM pragma_table_info('twitt')")),
             (QList<QStringList>{{"dorv_person"}, {"dorv_date"}, {"dorv_twitt"}, {"dorv_guid"}}));
    QCOMPARE(archive_rows(archive_path(), QStringLiteral("SELECT dorv_twitt FROM twitt ORDER BY rowid")),
             (QList<QStringList>{{"text 1"}, {"text 2"}, {"text 3"}}));
    QCOMPARE(
        archive_rows(archive_path(), QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN ('twitt_media', "
                                                    "'twitt_link', 'media_file')")),
        (QList<QStringList>{{"3"}}));

    // twitts-init finds the archive whole as far as media go, and a new archive has the tables too.
    QCOMPARE(init_archive(archive_path()).rows, 3);
    create_archive(m_dir->file_path(QStringLiteral("new.mdb")));
    // Opened read-only, so the tables seen here were made by create_archive and not by the
    // opening.
    TwittArchive fresh(QStringLiteral("new.mdb"), ArchiveAccess::ReadOnly);
    fresh.archive_open();
    QVERIFY(fresh.has_media_tables());
}

// An archive opened for reading may not add the tables, so the media calls must do without them:
// an empty list, an empty link and totals of zero.
void TestArchiveMedia::read_only_old_archive_reads_no_media()
{
    make_old_archive(archive_path(), 1);
    const QByteArray before = file_bytes(archive_path());
    {
        TwittArchive archive(archive_path(), ArchiveAccess::ReadOnly);
        archive.archive_open();
        QVERIFY(!archive.has_media_tables());
        QVERIFY(archive.twitt_media(1).isEmpty());
        QCOMPARE(archive.twitt_link(1), QString());
        QCOMPARE(archive.media_totals().files, 0);
    }
    // Compared byte by byte, because added tables would change the file even with the posts left
    // alone.
    QCOMPARE(file_bytes(archive_path()), before);
}

void TestArchiveMedia::media_noted_once_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<PostExtras>("first");
    QTest::addColumn<PostExtras>("second");
    QTest::addColumn<QList<QStringList>>("media"); // position, url, alt
    QTest::addColumn<QString>("link");

    // `none` is a post with neither link nor media, as an archive holds it when its media were not
    // noted.
    const PostExtras none;
    const PostExtras two{QStringLiteral("https://x.example/1"), {image(1, QStringLiteral("a")), image(2)}};
    const PostExtras other{QStringLiteral("https://x.example/other"), {image(3)}};
    const QList<QStringList> two_rows{{"0", "https://files.example/1.png", "a"},
                                      {"1", "https://files.example/2.png", ""}};
    QTest::newRow("stored with its media") << "g" << two << none << two_rows << "https://x.example/1";
    // The second call finds the post held and returns false, yet it must still write the link and
    // both media.
    QTest::newRow("held without media: filled in") << "g" << none << two << two_rows << "https://x.example/1";
    // The first call that brings media settles them: neither the link of `other` nor image(3) may
    // appear, not even as a third row.
    QTest::newRow("held with media: kept as noted first") << "g" << two << other << two_rows << "https://x.example/1";
    QTest::newRow("the same media again: no second row") << "g" << two << two << two_rows << "https://x.example/1";
    // With an empty guid the post has to be recognised by its other three values, which are the
    // same in both calls.
    QTest::newRow("no identifier: found by user, date and text")
        << "" << none << two << two_rows << "https://x.example/1";
}

void TestArchiveMedia::media_noted_once()
{
    QFETCH(QString, guid);
    QFETCH(PostExtras, first);
    QFETCH(PostExtras, second);
    QFETCH(QList<QStringList>, media);
    QFETCH(QString, link);

    create_archive(archive_path());
    TwittArchive archive(archive_path());
    archive.archive_open();
    // True says that a row was added. The second call must return false whatever extras it brings,
    // as the post is already held.
    QVERIFY(archive.add_twitt_if_new(QStringLiteral("me"), QStringLiteral("d"), QStringLiteral("t"), guid, first));
    QVERIFY(!archive.add_twitt_if_new(QStringLiteral("me"), QStringLiteral("d"), QStringLiteral("t"), guid, second));

    QCOMPARE(archive_rows(archive_path(), QStringLiteral("SELECT count(*) FROM twitt")), (QList<QStringList>{{"1"}}));
    QCOMPARE(archive_rows(archive_path(),
                          QStringLiteral("SELECT position, url, alt FROM twitt_media WHERE twitt_id = 1 ORDER BY 1")),
             media);
    QCOMPARE(archive.twitt_link(1), link);
    const QList<StoredMedia> stored = archive.twitt_media(1);
    QCOMPARE(stored.size(), media.size());
    for (const StoredMedia& m : stored) {
        // Nothing has been downloaded, so the files are pending and have no path: a path is made
        // from the hash of the content.
        QCOMPARE(m.state, MediaState::Pending);
        QCOMPARE(m.relative_path(), QString());
    }
    // Pending files are due even at time 0, and the limit of 100 is far above the two noted here.
    QCOMPARE(archive.due_media(0, 100).size(), media.size());
}

// Sets states by hand and checks what the archive derives from them: totals, number of tries,
// paths and which files are due. No file is written to disk. The first post has images 1 to 3, the
// second has image 4.
void TestArchiveMedia::file_states()
{
    create_archive(archive_path());
    TwittArchive archive(archive_path());
    archive.archive_open();
    archive.add_twitt_if_new(QStringLiteral("me"), QStringLiteral("d"), QStringLiteral("one"), QStringLiteral("g1"),
                             {QString(), {image(1), image(2), image(3)}});
    archive.add_twitt_if_new(QStringLiteral("you"), QStringLiteral("d"), QStringLiteral("two"), QStringLiteral("g2"),
                             {QString(), {image(4)}});
    const QString sha = QString::fromLatin1(QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex());

    // Two addresses of one content are one kept file.
    archive.set_media_state(image(1).url, MediaState::Kept, QString(), 0, sha, 10, QStringLiteral("image/png"));
    archive.set_media_state(image(2).url, MediaState::Kept, QString(), 0, sha, 10, QStringLiteral("image/png"));
    // The last number is the time from which the file may be tried again. The second failure
    // replaces 1000 with 2000 and brings the tries to 2.
    archive.set_media_state(image(3).url, MediaState::Failed, QStringLiteral("too large"), 1000);
    archive.set_media_state(image(3).url, MediaState::Failed, QStringLiteral("too large"), 2000);

    const TwittArchive::MediaTotals totals = archive.media_totals();
    // Two addresses are kept, but they share one hash, so they count as 1 file of 10 bytes and not
    // as 2 files of 20.
    QCOMPARE(totals.files, 1);
    QCOMPARE(totals.bytes, 10);
    // Two of the four addresses are kept, so a count of 2 takes in the failed image(3), which will
    // be tried again, beside the untried image(4).
    QCOMPARE(totals.pending, 2);
    QCOMPARE(totals.failed, 1);
    QCOMPARE(archive.media_tries(image(3).url), 2);

    const QList<StoredMedia> media = archive.twitt_media(1);
    QCOMPARE(media.size(), 3);
    // The folders are the first two and the next two digits of the hash, and the file name is the
    // whole of it.
    QCOMPARE(media[0].relative_path(), sha.left(2) + "/" + sha.mid(2, 2) + "/" + sha);
    QCOMPARE(media[0].content_type, QStringLiteral("image/png"));
    QCOMPARE(media[2].state, MediaState::Failed);
    QCOMPARE(media[2].reason, QStringLiteral("too large"));
    QCOMPARE(media[2].tries, 2);

    // A failed file waits out its pause; a pending one is due at once; a user's own only when asked.
    QCOMPARE(archive.due_media(1999, 10), QStringList{image(4).url});
    QCOMPARE(archive.due_media(2000, 10), (QStringList{image(4).url, image(3).url}));
    // image(4) belongs to the post of "you", so asking for "me" leaves it out although it is due.
    QCOMPARE(archive.due_media(2000, 10, QStringLiteral("me")), QStringList{image(3).url});
    // Two files are due, and the limit of 1 holds the list to one.
    QCOMPARE(archive.due_media(2000, 1).size(), 1);
}

// The run meets g1 and g2, which are held without media, and g3, which is new. It must fill in the
// first two without storing them again.
void TestArchiveMedia::run_fills_media_of_held_posts()
{
    // An archive made before media were kept already holds the first two posts.
    make_old_archive(archive_path(), 0);
    {
        RawConnection raw(archive_path());
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO twitt VALUES ('me', '', 'one', 'g1'), ('me', '', 'two', 'g2')")));
    }
    RawServer server([](QTcpSocket* socket, const QByteArray& target) {
        socket->write(answer("200 OK", media_page(target), QByteArray(), "application/rss+xml"));
    });
    // No media settings are given, so the addresses are noted and the files stay pending, as the
    // last check shows.
    RunSettings settings{server.base(), archive_path(), m_dir->file_path(QStringLiteral("page.xml"))};
    const std::atomic<bool> cancel{false};
    // The second run finds the posts and their media in place and must add nothing; the tables are
    // compared after both.
    for (int run = 0; run < 2; ++run) {
        RecordingView view(QStringLiteral("me"), true);
        archive_run(settings, view, cancel);
        // Compared letter for letter with the line the run logs last, so the two have to be
        // changed together.
        QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    }
    QCOMPARE(archive_rows(archive_path(), QStringLiteral("SELECT dorv_twitt FROM twitt ORDER BY rowid")),
             (QList<QStringList>{{"one"}, {"two"}, {"three"}}));
    // Three rows in twitt_media for two files: 1.png is noted under both posts, with the alt text
    // "first" where the page gave one. media_file, checked last, has one row for each address.
    QCOMPARE(archive_rows(archive_path(),
                          QStringLiteral("SELECT twitt_id, position, url, type, medium, alt FROM twitt_media "
                                         "ORDER BY twitt_id, position")),
             (QList<QStringList>{{"1", "0", "https://files.example/1.png", "image/png", "image", "first"},
                                 {"1", "1", "https://files.example/2.mp4", "video/mp4", "video", ""},
                                 {"2", "0", "https://files.example/1.png", "image/png", "image", ""}}));
    // Of the three items just the first has a link, so there is no empty row for the others.
    QCOMPARE(archive_rows(archive_path(), QStringLiteral("SELECT twitt_id, link FROM twitt_link")),
             (QList<QStringList>{{"1", "https://x.example/1"}}));
    QCOMPARE(
        archive_rows(archive_path(), QStringLiteral("SELECT url, state FROM media_file ORDER BY url")),
        (QList<QStringList>{{"https://files.example/1.png", "pending"}, {"https://files.example/2.mp4", "pending"}}));
}

void TestArchiveMedia::run_keeps_files_beside_the_walk()
{
    create_archive(archive_path());
    // The lambda needs the server's address, but it is written before the server exists. The
    // pointer is captured by reference and set right after the construction, before archive_run
    // sends the first request.
    RawServer* self = nullptr;
    RawServer server([&](QTcpSocket* socket, const QByteArray& target) {
        // The character after the slash is the file's number, so /1.png is filled with '1' and
        // /2.png with '2'. The two contents differ, and the check at the end can tell whose file
        // it reads.
        if (target.endsWith(".png"))
            socket->write(answer("200 OK", png(20000, target.at(1)), QByteArray(), "image/png"));
        else
            socket->write(answer("200 OK", page_of_files(target, self->base()), QByteArray(), "application/rss+xml"));
    });
    self = &server;
    RunSettings settings{server.base(), archive_path(), m_dir->file_path(QStringLiteral("page.xml")), loopback_media()};
    const std::atomic<bool> cancel{false};
    RecordingView view(QStringLiteral("me"), true);
    archive_run(settings, view, cancel);

    const QStringList logs = view.logs();
    QCOMPARE(logs.last(), QStringLiteral("Compelete."));
    QCOMPARE(logs.filter(QStringLiteral("Media of page 1: 2 kept")).size(), 1);
    // Two files of 20000 bytes are 40000, shown as 40.0 kB, so a kB is 1000 bytes here. The line
    // stands just before the closing one.
    QVERIFY2(logs.at(logs.size() - 2).contains(QStringLiteral("Twitts.media: 2 files, 40.0 kB")),
             qPrintable(logs.join('\n')));
    TwittArchive archive(archive_path(), ArchiveAccess::ReadOnly);
    archive.archive_open();
    // The archive was new, so the posts have the ids 1 and 2 in page order, and the fill expected
    // is the digit of the id.
    for (qint64 id : {1, 2}) {
        const QList<StoredMedia> media = archive.twitt_media(id);
        QCOMPARE(media.size(), 1);
        QCOMPARE(media[0].state, MediaState::Kept);
        QFile file(media_folder(archive_path()) + "/" + media[0].relative_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compares the whole content, so a file cut short or stored under the other post would
        // show.
        QCOMPARE(file.readAll(), png(20000, char('0' + id)));
    }
}

// A cancelled run must end soon, keep the posts it has stored, and leave the files pending and the
// media folder without a trace of them.
void TestArchiveMedia::cancel_ends_the_downloads_of_a_run()
{
    create_archive(archive_path());
    RawServer* self = nullptr;
    RawServer server([&](QTcpSocket* socket, const QByteArray& target) {
        // The file's answer announces 100000 bytes and sends 50000, then leaves the connection
        // open. The download neither completes nor fails, so the run is still waiting when the
        // cancel comes.
        if (target.endsWith(".png"))
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + png(50000, 'x'));
        else
            socket->write(answer("200 OK", page_of_files(target, self->base()), QByteArray(), "application/rss+xml"));
    });
    self = &server;
    RunSettings settings{server.base(), archive_path(), m_dir->file_path(QStringLiteral("page.xml")), loopback_media()};
    std::atomic<bool> cancel{false};
    RecordingView view(QStringLiteral("me"), true);
    // Pressed while the run waits for its files, which never come whole.
    QTimer::singleShot(500, [&] { cancel = true; });
    QElapsedTimer timer;
    timer.start();
    // Blocks this thread until the run is over, so the timer set above can fire only from an event
    // loop that runs while archive_run waits.
    archive_run(settings, view, cancel);
    // The cancel comes after 500 ms, which leaves the run five seconds to notice it and stop its
    // downloads.
    QVERIFY(timer.elapsed() < 500 + 5000);
    QCOMPARE(view.logs().last(), QStringLiteral("Cancel By User."));
    QCOMPARE(archive_rows(archive_path(), QStringLiteral("SELECT count(*) FROM twitt")), (QList<QStringList>{{"2"}}));
    // One distinct value, pending, means that neither file was marked as failed: stopping by hand
    // does not count against a file.
    QCOMPARE(archive_rows(archive_path(), QStringLiteral("SELECT DISTINCT state FROM media_file")),
             (QList<QStringList>{{"pending"}}));
    // Looks through the subfolders too, so a half-written temporary file would also be found.
    QDirIterator files(media_folder(archive_path()), QDir::Files, QDirIterator::Subdirectories);
    QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
}

void TestArchiveMedia::media_paths_are_named_by_content_only_data()
{
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<QString>("path");
    // 4 + 60 = 64 characters, the length of a SHA-256 in hex. Its path is expected to begin with
    // ab/12/.
    const QString good = QStringLiteral("ab12") + QString(60, QLatin1Char('0'));
    QTest::newRow("hex digits") << good << "ab/12/" + good;
    // With both cases accepted, one content could have two names on a disk that tells them apart.
    QTest::newRow("upper case") << good.toUpper() << QString();
    QTest::newRow("too short") << good.left(63) << QString();
    // Three characters are replaced by three, so the length is still 64 and it is the characters
    // that must be refused. Joined to the media folder, such a name would lead out of it. The next
    // row does the same with a slash in the middle.
    QTest::newRow("a path") << QStringLiteral("../") + good.mid(3) << QString();
    QTest::newRow("a slash") << good.left(10) + "/" + good.mid(11) << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestArchiveMedia::media_paths_are_named_by_content_only()
{
    QFETCH(QString, sha256);
    QFETCH(QString, path);
    // A refused hash gives an empty path, so a caller can tell it from a usable one.
    QCOMPARE(media_relative_path(sha256), path);
    // The folder lies beside the archive and has its name, with the extension changed to media.
    QCOMPARE(media_folder(QStringLiteral("/a/b/Twitts.mdb")), QStringLiteral("/a/b/Twitts.media"));
}

// The sockets and the timer of the run tests need the application object that this main creates; a
// display is not needed.
QTEST_GUILESS_MAIN(TestArchiveMedia)
#include "test_archive_media.moc"
