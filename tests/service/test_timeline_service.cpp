/*
 * Runs the timeline service inside the test process, asks it over HTTP and reads the answers back
 * with the tool's own page reader. init() gives every test function and data row a fresh service,
 * so accounts, page size and faults set in one do not reach the next. A typical test adds
 * accounts, builds an address with url(), fetches it with http_get() and turns the body into items
 * and an error text with read_page(). The folder m_dir is shared by the whole run, and page.xml in
 * it is overwritten at each read.
 */
#include "common/dorv_error.h"
#include "support/account_folder.h"
#include "support/fault_plan.h"
#include "support/http_get.h"
#include "support/recording_view.h"
#include "support/test_posts.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/page_address.h"
#include "timeline/page_fetch.h"
#include "timeline/twitt_page.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Given newest first and out of order: the service sorts them.
QList<TimelinePost> posts(int n)
{
    QList<TimelinePost> list =
        test_posts(n, {QStringLiteral("post "), 1, QDateTime(QDate(2026, 12, 15), QTime(14, 3, 5), Qt::UTC), 3600});
    std::reverse(list.begin(), list.end());
    // The two ends trade places, so from four posts on the list is in neither order, and paging()
    // can pass only if the service sorts. n must be at least 1, because first() and last() need an
    // element.
    std::swap(list.first(), list.last());
    return list;
}

// What a page gave until reading stopped: items read before an error stay beside its message, and
// an empty error means the page was read to its end.
struct Page
{
    QList<TTwittItem> items;
    QString error;
};

Page read_page(const QByteArray& body, const QString& dir)
{
    // One name for every page, so a second call replaces the file of the first. The items are
    // copied out before that, so an earlier Page stays valid.
    const QString path = dir + QStringLiteral("/page.xml");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(body);
    // Closed before the reader opens the path, since bytes still in QFile's buffer would be
    // missing from the page.
    file.close();
    Page page;
    try {
        // A bad page makes the reader throw, either here or in a later next(). Items already
        // handed over are in the result by then, so a test can tell how far the reader came.
        TwittPage reader(path);
        TTwittItem item;
        while (reader.next(item))
            page.items << item;
    } catch (const DorvError& e) {
        page.error = e.message();
    }
    return page;
}

// Keeps what follows the last slash, so abc/statuses/16 becomes 16 and the order of a page can be
// compared with a short list of ids.
QStringList guids(const Page& page)
{
    QStringList list;
    for (const TTwittItem& item : page.items)
        list << item.guid.section(QLatin1Char('/'), -1);
    return list;
}

} // namespace

class TestTimelineService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void page_shape();
    void paging_data();
    void paging();
    void not_found_data();
    void not_found();
    void names_itself();
    void user_names_data();
    void user_names();
    void fault_plan_counts_and_pages();
    void fault_bodies_data();
    void fault_bodies();
    void sample_folder();
    void export_and_jsonl_folder();

private:
    // The user is percent-encoded before it goes into the path, so a slash or percent sign stays
    // part of the name: %61bc is sent as %2561bc. The query is added as it stands, and an empty
    // one asks for the address without a page number.
    QString url(const QString& user, const QString& query) const
    {
        return m_service->base_url() + QStringLiteral("/statuses/user_timeline/") +
               QString::fromLatin1(QUrl::toPercentEncoding(user)) + QStringLiteral(".rss/") + query;
    }

    std::unique_ptr<TimelineService> m_service;
    QTemporaryDir m_dir;
};

void TestTimelineService::init()
{
    QVERIFY(m_dir.isValid());
    m_service = std::make_unique<TimelineService>();
    // A 0 here means that the service does not listen. A failure in init() makes Qt Test skip the
    // test function, so no test waits for a server that is not there.
    QVERIFY(m_service->listen() != 0);
}

void TestTimelineService::cleanup()
{
    // Qt Test calls this after a failed test too, so the old service is gone before the next
    // init() makes one.
    m_service.reset();
}

void TestTimelineService::page_shape()
{
    // Holds a literal &amp; beside a bare ampersand, tags, quotes, Arabic, an emoji and a line
    // break. It must come back unchanged, which fails if the service escapes too little or twice.
    const QString text = QStringLiteral("it's <b>&amp;</b> & 'مرحبا' 🌙\nline two");
    m_service->add_account(QStringLiteral("shape"),
                           {{QStringLiteral("42"), QDateTime(QDate(2026, 12, 15), QTime(14, 3, 5), Qt::UTC), text}});
    const Answer answer = http_get(url(QStringLiteral("shape"), QStringLiteral("?page=1")));
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.body.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    QStringList channel;
    QStringList item;
    QXmlStreamReader xml(answer.body);
    // Names of the open elements above the current one, because a start tag is compared before its
    // own name is pushed. The channel's title meets the path rss, channel; an item's title meets
    // rss, channel, item and so lands in the other list.
    QStringList path;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (path == QStringList{"rss", "channel"})
                channel << xml.name().toString();
            if (path == QStringList{"rss", "channel", "item"})
                item << xml.name().toString();
            path << xml.name().toString();
        } else if (xml.isEndElement()) {
            path.removeLast();
        }
    }
    // The loop also ends at a fault in the XML, so without this check a cut page would pass for a
    // whole one.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The OpenSearch elements say how far a page is into the account: 1 post, 20 a page, this from 1.
    QCOMPARE(channel, (QStringList{"title", "link", "description", "language", "totalResults", "itemsPerPage",
                                   "startIndex", "item"}));
    // name() drops the prefix, so the list above holds plain totalResults. The raw body is
    // searched to check the opensearch: prefix and the values.
    QVERIFY(answer.body.contains("<opensearch:totalResults>1</opensearch:totalResults>"));
    QVERIFY(answer.body.contains("<opensearch:itemsPerPage>20</opensearch:itemsPerPage>"));
    QVERIFY(answer.body.contains("<opensearch:startIndex>1</opensearch:startIndex>"));
    QCOMPARE(item, (QStringList{"title", "description", "pubDate", "guid", "link"}));

    const Page page = read_page(answer.body, m_dir.path());
    QCOMPARE(page.error, QString());
    QCOMPARE(page.items.size(), 1);
    QCOMPARE(page.items[0].description, QStringLiteral("shape: ") + text);
    QCOMPARE(page.items[0].pubDate, QStringLiteral("Tue, 15 Dec 2026 14:03:05 +0000"));
    QCOMPARE(page.items[0].guid, QStringLiteral("shape/statuses/42"));
}

void TestTimelineService::paging_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("ids");

    // Sixteen posts at 7 a page make pages of 7, 7 and 2. Page n starts at post 16 - 7 * (n - 1),
    // so page 2 starts at 9 and page 3 at 2.
    QTest::newRow("page 1, newest first") << "?page=1" << QStringList{"16", "15", "14", "13", "12", "11", "10"};
    QTest::newRow("page 2") << "?page=2" << QStringList{"9", "8", "7", "6", "5", "4", "3"};
    QTest::newRow("last page") << "?page=3" << QStringList{"2", "1"};
    QTest::newRow("past the last page") << "?page=4" << QStringList{};
    // The largest 32-bit page number: 2147483646 * 7 does not fit in 32 bits, so a start worked
    // out in int would overflow instead of landing past the end.
    QTest::newRow("far past it") << "?page=2147483647" << QStringList{};
    QTest::newRow("no page is page 1") << "" << QStringList{"16", "15", "14", "13", "12", "11", "10"};
    QTest::newRow("a page that is no number is page 1")
        << "?page=x2" << QStringList{"16", "15", "14", "13", "12", "11", "10"};
    QTest::newRow("page 0 is page 1") << "?page=0" << QStringList{"16", "15", "14", "13", "12", "11", "10"};
}

void TestTimelineService::paging()
{
    QFETCH(QString, query);
    QFETCH(QStringList, ids);

    m_service->set_page_size(7);
    m_service->add_account(QStringLiteral("abc"), posts(16));
    const Answer answer = http_get(url(QStringLiteral("abc"), query));
    QCOMPARE(answer.status, 200);
    const Page page = read_page(answer.body, m_dir.path());
    QCOMPARE(page.error, QString());
    QCOMPARE(guids(page), ids);
}

void TestTimelineService::not_found_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("unknown user") << "/statuses/user_timeline/nobody.rss/?page=1";
    // The account abc exists in this test, so the row fails if the service looks at the last
    // segment alone.
    QTest::newRow("user in two segments") << "/statuses/user_timeline/a/abc.rss/?page=1";
    QTest::newRow("another path") << "/abc";
}

void TestTimelineService::not_found()
{
    QFETCH(QString, path);
    m_service->add_account(QStringLiteral("abc"), posts(3));
    QCOMPARE(http_get(m_service->base_url() + path).status, 404);
    // A known account must still be served after the 404, which also shows that the 404 was not
    // the answer to everything.
    QCOMPARE(http_get(url(QStringLiteral("abc"), QStringLiteral("?page=1"))).status, 200);
}

// The launcher and twitts-archive tell the service from anything else on its port by this answer.
void TestTimelineService::names_itself()
{
    const Answer answer = http_get(m_service->base_url() + QStringLiteral("/"));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("twitts-timeline-service\n"));
}

// A user name reaches the service as typed, through the page address the tool builds.
void TestTimelineService::user_names_data()
{
    QTest::addColumn<QString>("user");

    QTest::newRow("blank and Arabic") << QStringLiteral("عمر al khayyam");
    // Decoded once too often, this name turns into abc. user_names() adds an account abc as well,
    // so the mix-up would show as the wrong name in the item's text.
    QTest::newRow("percent sign") << QStringLiteral("%61bc");
    QTest::newRow("quotes") << QStringLiteral("o'neil \"the\" 100%");
    QTest::newRow("only blanks") << QStringLiteral("  ");
}

void TestTimelineService::user_names()
{
    QFETCH(QString, user);
    m_service->add_account(QStringLiteral("abc"), posts(2));
    m_service->add_account(user, posts(1));
    // Made before the fetch, since a spy records only the signals sent after it was connected.
    QSignalSpy requested(m_service.get(), &TimelineService::page_requested);

    RecordingView view;
    PageFetcher fetcher(view);
    const QString path = m_dir.filePath(QStringLiteral("temp.qelheadlines.xml"));
    QVERIFY(fetcher.download_file(page_address(m_service->base_url(), user, 1), path));
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested[0][0].toString(), user);
    QCOMPARE(requested[0][1].toInt(), 1);

    TwittPage page(path);
    TTwittItem item;
    QVERIFY(page.next(item));
    QCOMPARE(item.description, user + QStringLiteral(": post 1"));
    // The account has one post, so a second item would mean that the two posts of abc were served.
    QVERIFY(!page.next(item));
}

void TestTimelineService::fault_plan_counts_and_pages()
{
    m_service->add_account(QStringLiteral("abc"), posts(50));
    // Only requests for page 2 use up the plan. Of the pages 1, 2, 3, 2, 2, 2 the second and
    // fourth requests get 503, and the last two are served because the count of two is spent.
    m_service->set_fault(::fault(TimelineService::Fault::Status).status(503).times(2).on_page(2));

    QList<int> statuses;
    for (const int page : {1, 2, 3, 2, 2, 2})
        statuses << http_get(url(QStringLiteral("abc"), QStringLiteral("?page=%1").arg(page))).status;
    QCOMPARE(statuses, (QList<int>{200, 503, 200, 503, 200, 200}));
    // Requests answered with a fault count as well: four pages and two 503s make six.
    QCOMPARE(m_service->request_count(), 6);

    // A slow answer still comes, after the page request was announced.
    m_service->set_fault(::fault(TimelineService::Fault::Slow).delay_ms(200));
    QSignalSpy requested(m_service.get(), &TimelineService::page_requested);
    const Answer slow = http_get(url(QStringLiteral("abc"), QStringLiteral("?page=3")));
    QCOMPARE(slow.status, 200);
    QCOMPARE(requested.size(), 1);
    // Fifty posts at 20 a page leave 10 for page 3, so the delayed answer is also a complete one.
    QCOMPARE(guids(read_page(slow.body, m_dir.path())).size(), 10);
}

void TestTimelineService::fault_bodies_data()
{
    // The enum travels through the table as its number and is cast back in fault_bodies().
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("items");     // read before the page raises
    QTest::addColumn<QString>("error"); // part of the message

    QTest::newRow("not XML") << int(TimelineService::Fault::NotXml) << 0 << "line 1, column 1";
    QTest::newRow("entity bomb") << int(TimelineService::Fault::Bomb) << 0 << "not well-formed";
    QTest::newRow("markup in the third item") << int(TimelineService::Fault::Markup) << 2 << "\"description\"";
}

void TestTimelineService::fault_bodies()
{
    QFETCH(int, fault);
    QFETCH(int, items);
    QFETCH(QString, error);

    m_service->add_account(QStringLiteral("abc"), posts(30));
    // The leading :: is needed: QFETCH has just made a local int named fault, which hides the
    // class of that name.
    m_service->set_fault(::fault(TimelineService::Fault(fault)).times(1));

    const Answer answer = http_get(url(QStringLiteral("abc"), QStringLiteral("?page=1")));
    QCOMPARE(answer.status, 200);
    const Page page = read_page(answer.body, m_dir.path());
    QCOMPARE(page.items.size(), items);
    QVERIFY2(page.error.contains(error), qPrintable(page.error));

    // The fault was for one request only.
    const Page next = read_page(http_get(url(QStringLiteral("abc"), QStringLiteral("?page=1"))).body, m_dir.path());
    QCOMPARE(next.error, QString());
    QCOMPARE(next.items.size(), 20);
}

void TestTimelineService::sample_folder()
{
    const Read<> loaded = m_service->load_data_folder(QStringLiteral(DORV_SOURCE_DIR "/timeline-service/sample"));
    QVERIFY2(loaded.ok(), qPrintable(loaded.error()));
    QCOMPARE(m_service->accounts(), (QStringList{"sample_ar", "sample_short"}));

    const Page short_page =
        read_page(http_get(url(QStringLiteral("sample_short"), QStringLiteral("?page=1"))).body, m_dir.path());
    QCOMPARE(short_page.error, QString());
    QCOMPARE(short_page.items.size(), 15);

    // Counts posts that hold both Arabic words. One is enough, so the sample may change as long as
    // such a post remains.
    int found_greeting = 0;
    QString last_date;
    // One page more than the sample fills: pages 1 to 25 hold 20 posts each, 500 in all, and page
    // 26 must come back empty and without an error.
    for (int page = 1; page <= 26; ++page) {
        const Page read = read_page(
            http_get(url(QStringLiteral("sample_ar"), QStringLiteral("?page=%1").arg(page))).body, m_dir.path());
        QCOMPARE(read.error, QString());
        QCOMPARE(read.items.size(), page <= 25 ? 20 : 0);
        for (const TTwittItem& item : read.items) {
            if (item.description.contains(QStringLiteral("مرحبا")) &&
                item.description.contains(QStringLiteral("السلام")))
                ++found_greeting;
        }
    }
    QVERIFY(found_greeting > 0);
}

void TestTimelineService::export_and_jsonl_folder()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    write_account_folder(data.path());

    const Read<> loaded = m_service->load_data_folder(data.path());
    QVERIFY2(loaded.ok(), qPrintable(loaded.error()));
    // README.txt and the folder named empty lie in the same data folder, so the exact list also
    // shows that neither became an account.
    QCOMPARE(m_service->accounts(), (QStringList{"myname", "other", "unpacked"}));

    Page page = read_page(http_get(url(QStringLiteral("myname"), QString())).body, m_dir.path());
    QCOMPARE(page.items.size(), 2);
    // The export file lists the post of October 10 first, but the page leads with the one of
    // October 11. Entities in the export, as in Tom &amp; Jerry, come out as plain characters.
    QCOMPARE(page.items[0].description, QStringLiteral("myname: مرحبا"));
    QCOMPARE(page.items[0].pubDate, QStringLiteral("Thu, 11 Oct 2018 07:00:00 +0000"));
    QCOMPARE(page.items[1].description, QStringLiteral("myname: Tom & Jerry <3"));
    QCOMPARE(page.items[1].guid, QStringLiteral("myname/statuses/1050118621198921728"));

    page = read_page(http_get(url(QStringLiteral("unpacked"), QString())).body, m_dir.path());
    // The two files of the unpacked export are one account. The post of the second file is a day
    // younger, so it leads.
    QCOMPARE(guids(page), (QStringList{"2", "1"}));
    page = read_page(http_get(url(QStringLiteral("other"), QString())).body, m_dir.path());
    // Sorted by time, not by id: post 8 is at 10:15 with an offset of +02:00, which is 08:15 UTC,
    // an hour before post 7 at 09:15 UTC.
    QCOMPARE(guids(page), (QStringList{"7", "8"}));
    QCOMPARE(page.items[1].pubDate, QStringLiteral("Fri, 01 Mar 2024 08:15:00 +0000"));
}

// Starts a QCoreApplication without a GUI, which gives the server and the network classes the
// event loop they need.
QTEST_GUILESS_MAIN(TestTimelineService)
#include "test_timeline_service.moc"
