/*
 * Runs archive_run synchronously against a loopback HTTP server and a real archive file, then
 * checks what it leaves behind: the calls recorded by the view, the stored rows, the number of
 * requests and the returned outcome. run builds a new archive and fetcher for each call, while the
 * service, the folder, the settings and the cancel flag are shared within a test and set afresh by
 * init. Tests adjust those before calling run; cancel tests set the flag from the service's
 * page_requested signal, in the middle of a run. The expected row counts mostly follow from pages
 * of 20 posts.
 */
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "support/fault_plan.h"
#include "support/raw_connection.h"
#include "support/raw_http_server.h"
#include "support/recording_view.h"
#include "support/temp_current_folder.h"
#include "support/test_posts.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "timeline/run_settings.h"
#include "timeline/twitt_page.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// A loopback server for pages the stand-in service does not make: page N is pages[N - 1], and any
// later page is an empty channel.
std::unique_ptr<RawServer> page_server(const QList<QByteArray>& pages)
{
    // The list is captured by value, because the server outlives this call.
    return std::make_unique<RawServer>([pages](QTcpSocket* socket, const QByteArray& target) {
        // The number is read from everything after "page=", so it must be the last parameter of
        // the address: toInt gives 0 when other text follows. 0, like a number past the list,
        // yields the empty channel that ends a run. With two pages, "page=2" gives pages[1] and
        // "page=3" the empty channel.
        const qsizetype at = target.indexOf("page=");
        const int page = at < 0 ? 0 : target.mid(at + 5).toInt();
        const QByteArray body = page >= 1 && page <= pages.size()
                                    ? pages.at(page - 1)
                                    : QByteArray("<?xml version=\"1.0\"?><rss><channel/></rss>");
        socket->write(answer("200 OK", body, QByteArray(), "application/rss+xml"));
    });
}

// An RSS page of items without identifiers: each is {description, pubDate}.
QByteArray guidless_page(const QList<QStringList>& items)
{
    // Texts go into the XML unescaped, so callers must pass them without markup characters, and
    // each item needs both its strings.
    QByteArray page = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>t</title>\n";
    for (const QStringList& item : items)
        page += "<item><description>" + item.at(0).toUtf8() + "</description><pubDate>" + item.at(1).toUtf8() +
                "</pubDate></item>\n";
    // What follows the items in a real page is not an item.
    page += "<atom:link xmlns:atom=\"http://www.w3.org/2005/Atom\" href=\"http://example.invalid/\"/>"
            "<lastBuildDate>Tue, 15 Dec 2026 14:03:05 +0000</lastBuildDate><!-- end -->\n</channel></rss>\n";
    return page;
}

} // namespace

// The archive run end to end: the stand-in timeline service on loopback, a real archive file,
// and a window that records what the run asks of it.
class TestArchiveRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void empty_user_name();
    void missing_archive();
    void blank_user_name_is_used_unchanged();
    void twenty_new_items_then_an_empty_page();
    void duplicates_data();
    void duplicates();
    void apostrophes_are_removed_from_the_stored_text();
    void cancel_during_page_three();
    void page_count_limits();
    void ceiling_of_169_pages_data();
    void ceiling_of_169_pages();
    void every_download_failing();
    void broken_pages_data();
    void broken_pages();
    void items_without_guid_data();
    void items_without_guid();
    void cancel_during_download_data();
    void cancel_during_download();
    void refused_pages_data();
    void refused_pages();
    void outcome_per_ending_data();
    void outcome_per_ending();
    void media_lines_only_for_a_run_that_met_media_data();
    void media_lines_only_for_a_run_that_met_media();

private:
    RunOutcome run(RecordingView& view, qint32 pages = worker_page_count);
    QList<QStringList> rows();
    // For n = 20 the newest post reads "post 20"; the service puts the user name in front, which
    // gives "abc: post 20" in the view and the archive.
    static QList<TimelinePost> posts(int n, const QString& prefix = QStringLiteral("post "))
    {
        return test_posts(n, {prefix, 1001, QDateTime(QDate(2010, 3, 1), QTime(8, 0), Qt::UTC)});
    }

    std::unique_ptr<TimelineService> m_service;
    std::unique_ptr<TempCurrentFolder> m_dir;
    // Given to the fetcher by address and to archive_run, and set by signal handlers during a run.
    // The test object serves all tests, so init has to clear it.
    std::atomic<bool> m_cancel{false};
    RunSettings m_settings; // the service's address, the archive in the test's folder
};

void TestArchiveRun::init()
{
    m_service = std::make_unique<TimelineService>();
    QVERIFY(m_service->listen() != 0);
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    create_archive(m_dir->file_path("Twitts.mdb"));
    m_cancel = false;
    // Made after the temporary folder is in place, so that the archive path is the one created
    // above; a new value also drops what an earlier test changed, such as the media settings.
    m_settings = RunSettings::at_start();
    m_settings.timeline_base = m_service->base_url();
    // A page file left from before would spoil the later checks that a run removes its own.
    QFile::remove(m_settings.page_path);
}

void TestArchiveRun::cleanup()
{
    m_service.reset();
    m_dir.reset();
}

RunOutcome TestArchiveRun::run(RecordingView& view, qint32 pages)
{
    // Archive and fetcher go out of scope with this call, before a test reads the rows or starts
    // another run on the same file.
    TwittArchive archive(m_settings.archive_path);
    PageFetcher fetcher(view, nullptr, &m_cancel);
    // Short limits keep the stall and cancel tests quick: 2 s for a stalled download, 500 ms of
    // grace after a cancel.
    fetcher.set_stall_timeout(std::chrono::seconds(2));
    fetcher.set_cancel_grace(std::chrono::milliseconds(500));
    return archive_run(m_settings, view, archive, fetcher, m_cancel, pages);
}

QList<QStringList> TestArchiveRun::rows()
{
    // Tests pick columns by position: 0 person, 1 date, 2 text, 3 identifier. Ordering by id keeps
    // the order of storing, so the newest post of a first run is row 0.
    return archive_rows(m_dir->file_path("Twitts.mdb"),
                        QStringLiteral("SELECT dorv_person, dorv_date, dorv_twitt, dorv_guid FROM twitt ORDER BY id"));
}

void TestArchiveRun::empty_user_name()
{
    // The braces matter: with QString() the line would declare a function.
    RecordingView view(QString{});
    run(view);
    // The whole list of calls is compared: an empty name touches neither the controls nor the
    // network.
    QCOMPARE(view.calls(), QStringList{"log:Twitter Username is Empty."});
    QCOMPARE(m_service->request_count(), 0);
}

void TestArchiveRun::missing_archive()
{
    QVERIFY(QFile::remove(m_dir->file_path("Twitts.mdb")));
    RecordingView view(QStringLiteral("abc"));
    run(view);
    QVERIFY(!view.logs().isEmpty());
    QCOMPARE(view.logs().first(), QStringLiteral("Database File Not Found!"));
    QVERIFY(!view.calls().contains("disable"));
    QVERIFY(!view.calls().contains("busy"));
    QCOMPARE(m_service->request_count(), 0);
    // Opening must not create an empty archive in place of the missing one.
    QVERIFY(!QFile::exists(m_dir->file_path("Twitts.mdb")));
}

void TestArchiveRun::blank_user_name_is_used_unchanged()
{
    // Two spaces are a name like any other: neither trimmed nor taken for the empty name.
    m_service->add_account(QStringLiteral("  "), posts(3));
    RecordingView view(QStringLiteral("  "));
    run(view);
    QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    const auto stored = rows();
    QCOMPARE(stored.size(), 3);
    for (const QStringList& row : stored)
        QCOMPARE(row.at(0), QStringLiteral("  "));
}

void TestArchiveRun::twenty_new_items_then_an_empty_page()
{
    m_service->add_account(QStringLiteral("abc"), posts(20));
    RecordingView view(QStringLiteral("abc"));
    run(view);

    QStringList counters, adds;
    for (int i = 1; i <= 20; ++i) {
        counters << QStringLiteral("Twitts : ") + QString::number(i);
        adds << QStringLiteral("Add Twitt.");
    }
    // calls with a prefix returns the matching entries without it, in order; logs does the same
    // for "log:".
    QCOMPARE(view.calls("counter:"), counters);
    QCOMPARE(view.calls("text:").size(), 20);
    QCOMPARE(view.calls("text:").first(), QStringLiteral("abc: post 20")); // newest first
    QCOMPARE(view.logs(), QStringList{"OK Lets go start ..."} + adds + QStringList{"Compelete."});
    QCOMPARE(view.calls().first(), QStringLiteral("disable"));
    // The controls come back first; "normal" is the cleanup of the page that was being handled. A
    // run that ends between two pages has none, and its last call is "enable".
    QCOMPARE(view.calls().mid(view.calls().size() - 2), (QStringList{"enable", "normal"}));
    QCOMPARE(view.calls().count("busy"), 2);
    // One page with the 20 posts, then the empty one that ends the run; the view is set busy once
    // for each.
    QCOMPARE(m_service->request_count(), 2);
    QVERIFY(!QFile::exists(m_settings.page_path));

    const auto stored = rows();
    QCOMPARE(stored.size(), 20);
    QCOMPARE(stored.first().at(0), QStringLiteral("abc"));
    QCOMPARE(stored.first().at(2), QStringLiteral("abc: post 20"));
    QVERIFY(!stored.first().at(1).isEmpty());
    QVERIFY(!stored.first().at(3).isEmpty());
}

void TestArchiveRun::duplicates_data()
{
    QTest::addColumn<bool>("go_on");
    QTest::addColumn<int>("rows_after");
    QTest::addColumn<QString>("last_log");
    // Item 3 of page 1 is stored already; the page has 5 items.
    QTest::newRow("Get Duplicat data checked") << true << 5 << "Compelete.";
    // Unchecked, the two newer items are stored before the duplicate stops the run: 2 + the 1
    // stored earlier = 3.
    QTest::newRow("unchecked") << false << 3 << "Data Duplicated.Cancel Downloading...";
}

void TestArchiveRun::duplicates()
{
    QFETCH(bool, go_on);
    QFETCH(int, rows_after);
    QFETCH(QString, last_log);

    // The third newest item is stored by an earlier run; then the other four appear.
    const QList<TimelinePost> all = posts(5);
    // Five to a page puts the whole account on one page, with the stored item in the middle.
    m_service->set_page_size(5);
    m_service->add_account(QStringLiteral("abc"), {all.at(2)});
    RecordingView earlier(QStringLiteral("abc"));
    run(earlier);
    QCOMPARE(rows().size(), 1);
    m_service->add_account(QStringLiteral("abc"), {all.at(0), all.at(1), all.at(3), all.at(4)});

    RecordingView view(QStringLiteral("abc"), go_on);
    run(view);
    QCOMPARE(view.logs().last(), last_log);
    QCOMPARE(rows().size(), rows_after);
    QCOMPARE(view.calls("text:").size(), go_on ? 5 : 3); // the duplicate's text is shown too
    // The list counts whole lines, so the longer "Data Duplicated.Cancel Downloading..." is not
    // counted here.
    QCOMPARE(view.logs().count("Data Duplicated."), go_on ? 1 : 0);
    // A duplicate repeats the counter instead of raising it: 1, 2, then 2 again for the stored
    // item, then 3.
    QCOMPARE(view.calls("counter:").mid(0, go_on ? 4 : 2),
             (go_on ? QStringList{"Twitts : 1", "Twitts : 2", "Twitts : 2", "Twitts : 3"}
                    : QStringList{"Twitts : 1", "Twitts : 2"}));
    QCOMPARE(view.calls().last(), QStringLiteral("normal")); // the page's cleanup comes last
    QVERIFY(view.calls().contains("enable"));
    QVERIFY(!QFile::exists(m_settings.page_path));
}

void TestArchiveRun::apostrophes_are_removed_from_the_stored_text()
{
    m_service->add_account(QStringLiteral("abc"), {{"1", QDateTime::currentDateTimeUtc(), "it's Ali's 'day'"}});
    RecordingView view(QStringLiteral("abc"));
    run(view);
    // Shown as received; the four apostrophes are gone from the stored text alone.
    QCOMPARE(view.calls("text:"), QStringList{"abc: it's Ali's 'day'"});
    QCOMPARE(rows().first().at(2), QStringLiteral("abc: its Alis day"));
}

void TestArchiveRun::cancel_during_page_three()
{
    m_service->add_account(QStringLiteral("abc"), posts(200));
    // The handler sets the flag while page 3 is being requested. That page is still finished, so 3
    // x 20 = 60 rows are stored, and the flag takes effect before a fourth request. The connection
    // ends with the service, in cleanup.
    connect(m_service.get(), &TimelineService::page_requested, this, [this](const QString&, int page) {
        if (page == 3)
            m_cancel = true;
    });
    RecordingView view(QStringLiteral("abc"));
    run(view);
    QCOMPARE(view.logs().last(), QStringLiteral("Cancel By User."));
    QCOMPARE(m_service->request_count(), 3);
    QCOMPARE(rows().size(), 60);
    QCOMPARE(view.calls().last(), QStringLiteral("enable"));
}

void TestArchiveRun::page_count_limits()
{
    m_service->add_account(QStringLiteral("abc"), posts(100));
    RecordingView none(QStringLiteral("abc"));
    run(none, 0);
    QCOMPARE(none.logs(), (QStringList{"OK Lets go start ...", "Compelete."}));
    QCOMPARE(none.calls().last(), QStringLiteral("enable"));

    RecordingView two(QStringLiteral("abc"));
    run(two, 2);
    // Reaching the caller's page count reads as complete too, although 100 posts would fill five
    // pages.
    QCOMPARE(two.logs().last(), QStringLiteral("Compelete."));
    QCOMPARE(rows().size(), 40);
    // The service counts over both runs, so the first, with a limit of 0, made no request.
    QCOMPARE(m_service->request_count(), 2);
}

void TestArchiveRun::ceiling_of_169_pages_data()
{
    QTest::addColumn<int>("page_size"); // 0: the service's own choice
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("last_log");
    // 3387 posts: 169 pages of 20 cannot hold them, so the service makes its pages 21 long.
    QTest::newRow("pages of 20 stop at the ceiling") << 20 << run_page_limit << run_page_limit * 20 << "Complete ...";
    // 161 pages of 21 hold 3381 posts, page 162 the last 6, and request 163 gets the empty page
    // that ends the run.
    QTest::newRow("longer pages read the whole account") << 0 << 163 << run_page_limit * 20 + 7 << "Compelete.";
}

void TestArchiveRun::ceiling_of_169_pages()
{
    QFETCH(int, page_size);
    QFETCH(int, requests);
    QFETCH(int, stored);
    QFETCH(QString, last_log);
    if (page_size > 0)
        m_service->set_page_size(page_size);
    // 169 x 20 + 7 = 3387: seven posts more than pages of 20 can bring before the ceiling, so that
    // row stores 3380 and logs the other closing line.
    m_service->add_account(QStringLiteral("abc"), posts(run_page_limit * 20 + 7));
    RecordingView view(QStringLiteral("abc"));
    run(view);
    QCOMPARE(view.logs().last(), last_log);
    QCOMPARE(m_service->request_count(), requests);
    QCOMPARE(rows().size(), stored);
    QCOMPARE(view.logs().count("Compelete.") + view.logs().count("Complete ..."), 1);
}

// The retries themselves are the page fetch's to test; here, how the run ends when they all fail.
void TestArchiveRun::every_download_failing()
{
    m_service->add_account(QStringLiteral("abc"), posts(5));
    m_service->set_fault(fault(TimelineService::Fault::Status).status(500));
    RecordingView view(QStringLiteral("abc"));
    run(view);
    const QStringList calls = view.calls();
    // Positions are counted from the error line: the last retry and "normal" stand before it, the
    // reason, "enable" and "normal" after it.
    const qsizetype error = calls.indexOf(QStringLiteral("log:Error  : Internet / Username / Limit Request!"));
    QVERIFY(error > 0);
    QCOMPARE(calls.at(error - 1), QStringLiteral("normal"));
    QCOMPARE(calls.at(error - 2), QStringLiteral("log:Error Retry Download ...10"));
    // Then why the last attempt failed, the controls back and the page's cleanup.
    QCOMPARE(calls.size(), error + 4);
    QVERIFY2(calls.at(error + 1).startsWith(QStringLiteral("log:Reason: HTTP 500 ")), qPrintable(calls.at(error + 1)));
    QCOMPARE(calls.mid(error + 2), (QStringList{"enable", "normal"}));
    QCOMPARE(view.calls("text:"), QStringList{});
    QVERIFY(!QFile::exists(m_settings.page_path));
    QCOMPARE(rows().size(), 0);
}

void TestArchiveRun::broken_pages_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("rows_kept");
    QTest::addColumn<QString>("error"); // how the run's last log line starts
    QTest::newRow("page 2 is not XML") << int(TimelineService::Fault::NotXml) << 2 << 20
                                       << "The page temp.qelheadlines.xml is not well-formed XML: ";
    // The two items before the broken one are stored, whereas a page that is not well-formed adds
    // none and leaves the 20 rows of page 1.
    QTest::newRow("markup in an item of page 1") << int(TimelineService::Fault::Markup) << 1 << 2
                                                 << "Item 3 of the page: \"description\" holds an element, not text";
    QTest::newRow("entity bomb on page 2")
        << int(TimelineService::Fault::Bomb) << 2 << 20 << "The page temp.qelheadlines.xml is not well-formed XML: ";
}

void TestArchiveRun::broken_pages()
{
    QFETCH(int, fault);
    QFETCH(int, page);
    QFETCH(int, rows_kept);
    QFETCH(QString, error);
    m_service->add_account(QStringLiteral("abc"), posts(60));
    // The local variable hides the helper of the same name, hence the leading ::.
    m_service->set_fault(::fault(TimelineService::Fault(fault)).on_page(page));

    RecordingView view(QStringLiteral("abc"));
    run(view);
    const QString last = view.logs().last();
    QVERIFY2(last.startsWith(error), qPrintable(last));
    QCOMPARE(view.calls().last(), QStringLiteral("normal"));
    QVERIFY(view.calls().contains("enable"));
    QVERIFY(!QFile::exists(m_settings.page_path));
    QCOMPARE(rows().size(), rows_kept);
}

void TestArchiveRun::items_without_guid_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("rows_after");
    QTest::addColumn<QString>("last_log");
    // The archive holds the four items of "abc" from a first run.
    QTest::newRow("same user: the first item is a duplicate") << "abc" << 4 << "Data Duplicated.Cancel Downloading...";
    // The user is part of what makes a duplicate, so the same four items are stored again: 4 + 4 =
    // 8.
    QTest::newRow("another user with the same texts and dates") << "xyz" << 8 << "Compelete.";
}

// Items without identifiers, two pages of them, with "Get Duplicat data" unchecked: each is stored
// once, and nothing else of the page is taken for an item.
void TestArchiveRun::items_without_guid()
{
    QFETCH(QString, user);
    QFETCH(int, rows_after);
    QFETCH(QString, last_log);

    const QString date = QStringLiteral("Tue, 15 Dec 2026 14:03:05 +0000");
    // "first" comes twice with different dates, and "first" and "second" share a date: neither
    // text nor date alone makes an item a duplicate.
    const auto server = page_server({guidless_page({{"first", date}, {"second", date}}),
                                     guidless_page({{"third", date}, {"first", "Mon, 14 Dec 2026 09:00:00 +0000"}})});
    m_settings.timeline_base = server->base();

    RecordingView first(QStringLiteral("abc"), false);
    run(first);
    QCOMPARE(first.logs().last(), QStringLiteral("Compelete."));
    QCOMPARE(first.logs().count(QStringLiteral("Add Twitt.")), 4);
    // No user name in front here: these pages do not come from the service, and the text is shown
    // as it stands.
    QCOMPARE(first.calls("text:"), (QStringList{"first", "second", "third", "first"}));
    QCOMPARE(rows().size(), 4);
    for (const QStringList& row : rows()) {
        QVERIFY(!row.at(2).isEmpty());
        // Null and empty strings compare equal here.
        QCOMPARE(row.at(3), QString());
    }

    RecordingView again(user, false);
    run(again);
    QCOMPARE(again.logs().last(), last_log);
    QCOMPARE(rows().size(), rows_after);
    QVERIFY(!QFile::exists(m_settings.page_path));
}

void TestArchiveRun::cancel_during_download_data()
{
    QTest::addColumn<int>("fault");
    // A positive number is the exact request count and cancels at the first request for page 2; -1
    // cancels at the third.
    QTest::addColumn<int>("requests");
    // Page 2 never comes: the attempt is aborted after the grace period, and no other is made.
    QTest::newRow("a stalled download") << int(TimelineService::Fault::Stall) << 2;
    // Page 2 fails again and again: the retries stop at the cancel.
    QTest::newRow("retries") << int(TimelineService::Fault::Status) << -1;
}

void TestArchiveRun::cancel_during_download()
{
    QFETCH(int, fault);
    QFETCH(int, requests);
    m_service->add_account(QStringLiteral("abc"), posts(60));
    m_service->set_fault(::fault(TimelineService::Fault(fault)).on_page(2).status(500));
    int page_two_requests = 0;
    connect(m_service.get(), &TimelineService::page_requested, this, [&](const QString&, int page) {
        // The third request for page 2 is the second retry, so with page 1 the service sees 1 + 3
        // = 4.
        if (page == 2 && ++page_two_requests == 3)
            m_cancel = true;
        if (page == 2 && requests > 0)
            m_cancel = true;
    });
    RecordingView view(QStringLiteral("abc"));
    QElapsedTimer clock;
    clock.start();
    run(view);
    QVERIFY(clock.elapsed() < 30000); // a hang bound only
    QCOMPARE(view.logs().last(), QStringLiteral("Cancel By User."));
    // A cancel during the download must not be reported as a failed download.
    QVERIFY(!view.logs().contains(QStringLiteral("Error  : Internet / Username / Limit Request!")));
    QCOMPARE(m_service->request_count(), requests > 0 ? requests : 1 + 3);
    QCOMPARE(view.logs().count(QStringLiteral("Error Retry Download ...1")), requests > 0 ? 0 : 1);
    QCOMPARE(rows().size(), 20);
    QCOMPARE(view.calls().last(), QStringLiteral("normal"));
    QVERIFY(view.calls().contains("enable"));
    QVERIFY(!QFile::exists(m_settings.page_path));
}

void TestArchiveRun::refused_pages_data()
{
    QTest::addColumn<QByteArray>("page_two");
    QTest::addColumn<QString>("error"); // how the run's last log line starts

    QTest::newRow("an Atom feed")
        << QByteArray("<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>x</title>"
                      "</entry></feed>")
        << "The page temp.qelheadlines.xml is not an RSS page: it is an Atom feed";
    QTest::newRow("an XML error page")
        << QByteArray("<?xml version=\"1.0\"?><hash><error>Rate limit exceeded</error></hash>")
        << "The page temp.qelheadlines.xml is not an RSS page: it is an XML document (document element \"hash\")";
    // One character over the bound of 65,536 refuses the whole page, so the fine item before it is
    // not stored either; markup in an item, by contrast, leaves the items before it stored.
    QTest::newRow("an item over the bound after a fine one")
        << guidless_page({{"fine", "d"}, {QString(max_field_chars + 1, QLatin1Char('x')), "d"}})
        << "Item 2 of the page: \"description\" is longer than 65,536 characters; the page is refused";
}

// A page that is no RSS page, or is over the bounds, ends the run as an error, not as "Compelete.";
// the rows of the pages before stay, and nothing of the refused page is stored.
void TestArchiveRun::refused_pages()
{
    QFETCH(QByteArray, page_two);
    QFETCH(QString, error);
    // The date "d" is not a date, yet both items of page 1 are stored.
    const auto server = page_server({guidless_page({{"one", "d"}, {"two", "d"}}), page_two});
    m_settings.timeline_base = server->base();

    RecordingView view(QStringLiteral("abc"));
    run(view);
    const QString last = view.logs().last();
    QVERIFY2(last.startsWith(error), qPrintable(last));
    QCOMPARE(rows().size(), 2);
    QCOMPARE(view.calls("text:"), (QStringList{"one", "two"}));
    QCOMPARE(view.calls().last(), QStringLiteral("normal"));
    QVERIFY(view.calls().contains("enable"));
    QVERIFY(!QFile::exists(m_settings.page_path));
}

void TestArchiveRun::outcome_per_ending_data()
{
    // The test compares this text with its own literals; a row that matches none, such as "50
    // posts", runs with the plain account of 50 posts.
    QTest::addColumn<QString>("world"); // what the run meets, set up below
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("reason"); // how the outcome's reason starts
    // 50 posts fill three pages, 20 + 20 + 10, and the empty fourth is counted too.
    QTest::newRow("complete") << "50 posts" << int(RunEnd::complete) << int(RunFailure::none) << 50 << 4 << "";
    QTest::newRow("page ceiling") << "one post a page" << int(RunEnd::page_ceiling) << int(RunFailure::none)
                                  << run_page_limit << run_page_limit << "";
    QTest::newRow("stopped at a stored post")
        << "stored already" << int(RunEnd::stopped_at_stored) << int(RunFailure::none) << 0 << 1 << "";
    QTest::newRow("cancelled") << "cancel at page 2" << int(RunEnd::cancelled) << int(RunFailure::none) << 40 << 2
                               << "";
    QTest::newRow("no user name") << "no user" << int(RunEnd::failed) << int(RunFailure::no_user) << 0 << 0 << "";
    QTest::newRow("no archive") << "no archive" << int(RunEnd::failed) << int(RunFailure::no_archive) << 0 << 0
                                << "Cannot open archive ";
    // A page that never arrived is not counted, so pages is 1 here; in the next row page 2 arrived
    // and was then refused, which gives 2.
    QTest::newRow("download refused") << "404 on page 2" << int(RunEnd::failed) << int(RunFailure::download) << 20 << 1
                                      << "HTTP 404 ";
    QTest::newRow("page not XML") << "not XML on page 2" << int(RunEnd::failed) << int(RunFailure::page_or_archive)
                                  << 20 << 2 << "The page temp.qelheadlines.xml is not well-formed XML: ";
}

// The run's value says how it ended and what it did, and its last log lines are the ones made
// from that value: a program that decides from the value decides as the log reads.
void TestArchiveRun::outcome_per_ending()
{
    QFETCH(QString, world);
    QFETCH(int, end);
    QFETCH(int, failure);
    QFETCH(int, stored);
    QFETCH(int, pages);
    QFETCH(QString, reason);

    QString user = QStringLiteral("abc");
    bool duplicates = true;
    // One post more than the ceiling allows at one a page, so that run stops at the ceiling and
    // not at an empty page.
    m_service->add_account(user, posts(world == "one post a page" ? run_page_limit + 1 : 50));
    if (world == "one post a page")
        m_service->set_page_size(1);
    if (world == "stored already") {
        RecordingView earlier(user);
        QCOMPARE(run(earlier).end, RunEnd::complete);
        // With duplicates refused, the first post met is a stored one: nothing is added and one
        // page is read.
        duplicates = false;
    }
    if (world == "cancel at page 2")
        connect(m_service.get(), &TimelineService::page_requested, this, [this](const QString&, int page) {
            if (page == 2)
                m_cancel = true;
        });
    if (world == "no user")
        user.clear();
    if (world == "no archive")
        QVERIFY(QFile::remove(m_dir->file_path("Twitts.mdb")));
    if (world == "404 on page 2")
        m_service->set_fault(fault(TimelineService::Fault::Status).status(404).on_page(2));
    if (world == "not XML on page 2")
        m_service->set_fault(fault(TimelineService::Fault::NotXml).on_page(2));

    RecordingView view(user, duplicates);
    const RunOutcome outcome = run(view);
    QCOMPARE(int(outcome.end), end);
    QCOMPARE(int(outcome.failure), failure);
    QCOMPARE(outcome.counts.stored, stored);
    QCOMPARE(outcome.counts.pages, pages);
    // Any text starts with the empty string, so an empty expectation is checked as an empty
    // reason.
    QVERIFY2(reason.isEmpty() ? outcome.reason.isEmpty() : outcome.reason.startsWith(reason),
             qPrintable(outcome.reason));
    // The page ceiling and the stop at a stored post count as whole runs; a failure or a cancel
    // does not.
    QCOMPARE(outcome.whole_run(), end != int(RunEnd::failed) && end != int(RunEnd::cancelled));
    const QStringList lines = run_end_lines(outcome);
    // An empty list would make the next comparison pass for nothing.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(view.logs().mid(view.logs().size() - lines.size()), lines);
    QCOMPARE(view.logs().count(QStringLiteral("Add Twitt.")), stored);
}

void TestArchiveRun::media_lines_only_for_a_run_that_met_media_data()
{
    QTest::addColumn<bool>("pictures");
    QTest::newRow("no media") << false;
    QTest::newRow("a picture") << true;
}

// A run whose posts name no file writes no media line and makes no media folder; one that met a
// file says what it kept and what the folder holds before its own last line, which stays the last.
void TestArchiveRun::media_lines_only_for_a_run_that_met_media()
{
    QFETCH(bool, pictures);
    // The length is given by hand: 8 bytes of PNG signature and 10 of filler.
    const QByteArray png("\x89PNG\r\n\x1A\n0123456789", 18);
    // png is captured by reference and declared before the server, so it outlives it.
    RawServer files([&png](QTcpSocket* socket) { socket->write(answer("200 OK", png, {}, "image/png")); });
    QList<TimelinePost> shown = posts(3);
    if (pictures)
        shown[1].media << RssMedia{files.url("/a.png"), QStringLiteral("image/png"), QStringLiteral("image"), {}};
    m_service->add_account(QStringLiteral("abc"), shown);
    // Keeping is switched on in both rows, so the missing folder in the first comes from the posts
    // alone.
    m_settings.media.keep = true;
    // The file server is on loopback, so private addresses have to be allowed.
    m_settings.media.limits.allow_private = true;
    RecordingView view(QStringLiteral("abc"));
    QCOMPARE(run(view).end, RunEnd::complete);

    const QStringList logs = view.logs();
    QCOMPARE(logs.last(), QStringLiteral("Compelete."));
    const QStringList media_lines = logs.filter(QRegularExpression(QStringLiteral("^Media")));
    const QString folder = m_dir->file_path("Twitts.media");
    if (!pictures) {
        QCOMPARE(media_lines, QStringList());
        QVERIFY(!QFileInfo::exists(folder));
        return;
    }
    QCOMPARE(media_lines.size(), 2);
    QCOMPARE(media_lines.at(0), QStringLiteral("Media of page 1: 1 kept"));
    QVERIFY2(media_lines.at(1).startsWith(QStringLiteral("Media folder ")) &&
                 media_lines.at(1).contains(QStringLiteral(": 1 files, ")),
             qPrintable(media_lines.at(1)));
    QCOMPARE(logs.at(logs.size() - 2), media_lines.at(1));
    QVERIFY(QFileInfo(folder).isDir());
}

// The recording view replaces the window, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestArchiveRun)
#include "test_archive_run.moc"
