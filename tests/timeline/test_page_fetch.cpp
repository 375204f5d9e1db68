/*
 * Drives the page address builder and the page fetcher over real HTTP on the local machine and
 * checks the file, log lines, reason and request count that result. One TimelineService, started
 * once, serves a 25-post account to most tests; scripted RawServer handlers stand in where exact
 * bytes or timing matter. In these tests download_file makes a single attempt, while fetch_page
 * adds up to ten retries and logs a numbered line for each. The fault plan and the page file are
 * shared state, so both are reset before each test row.
 */
#include "support/fault_plan.h"
#include "support/raw_http_server.h"
#include "support/recording_view.h"
#include "support/test_posts.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/download_abort.h"
#include "timeline/page_address.h"
#include "timeline/page_fetch.h"
#include "timeline/run_settings.h"
#include "timeline/twitt_page.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>

namespace {

// Reads until next() returns false, so a page without items counts as 0. No charset is passed,
// which suits pages whose encoding needs no help from the HTTP header.
int count_items(const QString& path)
{
    TwittPage page(path);
    TTwittItem item;
    int n = 0;
    while (page.next(item))
        ++n;
    return n;
}

// One item is enough to tell a page that was fetched from an empty or missing one; retry_after()
// counts exactly 1 in it.
const QByteArray small_page = "<?xml version=\"1.0\"?><rss><channel><item><description>x</description>"
                              "<guid>1</guid></item></channel></rss>";

// A port on which nothing listens.
quint16 closed_port()
{
    // Port 0 lets the system pick a free port. The probe closes when it goes out of scope on
    // return, so a later connection to that number is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Builds the log expected after n retries, numbered from 1. The first attempt logs nothing, so n =
// 0 gives an empty list and n = 10 belongs to eleven requests.
QStringList retry_lines(int n)
{
    QStringList lines;
    for (int i = 1; i <= n; ++i)
        lines << QStringLiteral("Error Retry Download ...") + QString::number(i);
    return lines;
}

} // namespace

// Qt Test calls the private slots by name: initTestCase() once, init() before each test and again
// for each data row, and a slot ending in _data to fill the rows of its namesake.
class TestPageFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void address_data();
    void address();
    void temp_path();

    void download_replaces_file();
    void failures_data();
    void failures();
    void retries_data();
    void retries();
    void redirect_is_followed();
    void body_cut_short_fails();
    void stall_fails_the_attempt();
    void slow_trickle_is_no_stall();
    void abort_from_another_thread();
    void unwritable_target_data();
    void unwritable_target();

    void request_target_data();
    void request_target();
    void reasons_data();
    void reasons();
    void answers_data();
    void answers();
    void retry_after_data();
    void retry_after();
    void drip_past_the_deadline();
    void too_large_data();
    void too_large();
    void cancel_data();
    void cancel();
    void link_at_the_page_path_is_replaced();
    void charset_of_the_answer_reads_the_page();

private:
    QString page_path() const { return m_dir.filePath(QStringLiteral("temp.qelheadlines.xml")); }

    // Removed with its contents when the test object goes, so files a test leaves here last no
    // longer than the run.
    QTemporaryDir m_dir;
    TimelineService m_service;
    QString m_base; // the service's timeline address
};

void TestPageFetch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // With 20 posts to a page, 25 posts give a full page 1 and a page 2 of 5, so the item count
    // alone tells which page was fetched.
    m_service.add_account(QStringLiteral("abc"), test_posts(25));
    QVERIFY(m_service.listen() != 0);
    m_base = m_service.base_url();
}

void TestPageFetch::init()
{
    // A fault set for one row would otherwise hit the next. The page file goes too, or the checks
    // that a failed download leaves no file would trip over an earlier success.
    m_service.set_fault({});
    QFile::remove(page_path());
}

void TestPageFetch::address_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("path");

    QTest::newRow("page 12 of abc") << "abc" << 12 << "/statuses/user_timeline/abc.rss/?page=12";
    // The blanks at both ends of the name must survive, so the expected path has one right after
    // the slash and one right before ".rss".
    QTest::newRow("blank and Arabic letters as typed")
        << QStringLiteral(" عمر al-Khayyam ") << 1
        << QStringLiteral("/statuses/user_timeline/ عمر al-Khayyam .rss/?page=1");
    // What would change the path, or be read as an escape, is encoded; the server decodes it back.
    QTest::newRow("case kept, percent sign encoded")
        << "AbC%41" << 169 << "/statuses/user_timeline/AbC%2541.rss/?page=169";
    // Only the slashes are encoded. With them gone the dots cannot climb, and the whole name stays
    // one path segment.
    QTest::newRow("dot segments stay in the name")
        << "../../../good" << 1 << "/statuses/user_timeline/..%2F..%2F..%2Fgood.rss/?page=1";
    QTest::newRow("slash, backslash, question mark, hash")
        << "a/b\\c?d#e" << 2 << "/statuses/user_timeline/a%2Fb%5Cc%3Fd%23e.rss/?page=2";
}

void TestPageFetch::address()
{
    QFETCH(QString, user);
    QFETCH(int, page);
    QFETCH(QString, path);

    const QString base = m_base;
    // The base must have no path and no trailing slash, because the expected address is made by
    // plain joining: a slash at its end would give "//statuses".
    QVERIFY2(QRegularExpression(QStringLiteral("^http://[^/]+$")).match(base).hasMatch(), qPrintable(base));
    QCOMPARE(page_address(m_base, user, page), base + path);
}

void TestPageFetch::temp_path()
{
    // Beside this test's own executable, which the build puts in a folder named after the test.
    const QFileInfo page(RunSettings::at_start().page_path);
    QCOMPARE(page.fileName(), QStringLiteral("temp.qelheadlines.xml"));
    QCOMPARE(page.dir().dirName(), QStringLiteral("test_page_fetch"));
    // Finding the executable in the same folder shows that the path follows the program's location
    // and not merely a folder with a matching name.
    QVERIFY(QFileInfo::exists(page.dir().filePath(QStringLiteral("test_page_fetch"))));
}

// The old file is filler without a single item, so the counts of 20 and then 5 can only come from
// pages that took its place. The inner block closes it before the first download starts.
void TestPageFetch::download_replaces_file()
{
    {
        QFile old(page_path());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    RecordingView view;
    PageFetcher fetcher(view);
    QVERIFY(fetcher.download_file(page_address(m_base, QStringLiteral("abc"), 1), page_path()));
    QCOMPARE(count_items(page_path()), 20);
    QVERIFY(fetcher.download_file(page_address(m_base, QStringLiteral("abc"), 2), page_path()));
    QCOMPARE(count_items(page_path()), 5);
    QVERIFY(view.logs().isEmpty());
}

// The fault travels as an int and failures() casts it back. The status column counts only for the
// Status rows. The 404 needs no fault, since "nobody" was never added as an account.
void TestPageFetch::failures_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("user");

    QTest::newRow("unknown user: 404") << int(TimelineService::Fault::None) << 0 << "nobody";
    QTest::newRow("500") << int(TimelineService::Fault::Status) << 500 << "abc";
    QTest::newRow("503") << int(TimelineService::Fault::Status) << 503 << "abc";
    QTest::newRow("connection reset") << int(TimelineService::Fault::Reset) << 0 << "abc";
    // "%61" is the escape for "a". If the name were sent unencoded, the server would read "abc"
    // and the download would succeed; encoded as "%2561bc" it names an account that does not
    // exist.
    QTest::newRow("a percent sign is no escape") << int(TimelineService::Fault::None) << 0 << "%61bc";
}

void TestPageFetch::failures()
{
    QFETCH(int, fault);
    QFETCH(int, status);
    QFETCH(QString, user);

    m_service.set_fault(::fault(TimelineService::Fault(fault)).status(status));

    RecordingView view;
    PageFetcher fetcher(view);
    const int before = m_service.request_count();
    QVERIFY(!fetcher.download_file(page_address(m_base, user, 1), page_path()));
    // Shows that the request reached the service, so the failure is the server's answer and not
    // something local. It is only a lower bound, as the exact number of requests is not the point
    // here.
    QVERIFY(m_service.request_count() > before);
    QVERIFY(!QFile::exists(page_path()));
}

void TestPageFetch::retries_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("ok");

    QTest::newRow("first try") << 0 << QStringList{} << true;
    QTest::newRow("third try") << 2 << retry_lines(2) << true;
    // A count of -1 makes the fault last for every request, so all ten retries are used up.
    QTest::newRow("every try fails") << -1 << retry_lines(10) << false;
}

void TestPageFetch::retries()
{
    QFETCH(int, failures);
    QFETCH(QStringList, log);
    QFETCH(bool, ok);

    // No status is named, so the plan's default is sent. It has to be one that fetch_page asks
    // again, or the rows with retries would stop after one request.
    m_service.set_fault(::fault(TimelineService::Fault::Status).times(failures));
    RecordingView view;
    PageFetcher fetcher(view);
    const int before = m_service.request_count();
    QCOMPARE(bool(fetcher.fetch_page(page_address(m_base, QStringLiteral("abc"), 1), page_path())), ok);
    QCOMPARE(view.logs(), log);
    // One request for the first attempt and one for each logged retry: 1, 3 and 11 for the three
    // rows.
    QCOMPARE(m_service.request_count() - before, log.size() + 1);

    // The count starts again for the next page.
    m_service.set_fault(::fault(TimelineService::Fault::Status).times(1));
    QVERIFY(fetcher.fetch_page(page_address(m_base, QStringLiteral("abc"), 2), page_path()));
    // The view keeps the lines of both calls, so after the row that uses all retries the log runs
    // from 1 to 10 and then 1, not 11.
    QCOMPARE(view.logs(), log + retry_lines(1));
}

void TestPageFetch::redirect_is_followed()
{
    const QString target = page_address(m_base, QStringLiteral("abc"), 1);
    // The handler captures the target by value because it runs later, when the request arrives.
    // The raw server sends no page itself, so the 20 items counted below prove that the second
    // address was fetched.
    RawServer moved([target](QTcpSocket* socket) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + target.toUtf8() + "\r\nContent-Length: 0\r\n\r\n");
    });
    RecordingView view;
    PageFetcher fetcher(view);
    QVERIFY(fetcher.download_file(moved.url(QStringLiteral("/statuses/user_timeline/abc.rss/?page=1")), page_path()));
    QCOMPARE(count_items(page_path()), 20);
}

void TestPageFetch::body_cut_short_fails()
{
    RawServer cut([](QTcpSocket* socket) {
        // The header promises 5000 bytes and far fewer follow. disconnectFromHost() sends what is
        // still queued before closing, so the client sees a proper start of a page and then an
        // early end.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: 5000\r\n\r\n"
                      "<?xml version=\"1.0\"?><rss><channel><item><description>half");
        socket->disconnectFromHost();
    });
    RecordingView view;
    PageFetcher fetcher(view);
    QVERIFY(!fetcher.download_file(cut.url(QStringLiteral("/page")), page_path()));
    QVERIFY(!QFile::exists(page_path()));
}

void TestPageFetch::stall_fails_the_attempt()
{
    // Only the first request stalls. As download_file does not retry, the first call must fail,
    // and the second on the same fetcher shows that a stall leaves nothing behind.
    m_service.set_fault(::fault(TimelineService::Fault::Stall).times(1));
    RecordingView view;
    PageFetcher fetcher(view);
    fetcher.set_stall_timeout(std::chrono::milliseconds(300));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!fetcher.download_file(page_address(m_base, QStringLiteral("abc"), 1), page_path()));
    QVERIFY(timer.elapsed() < 60000); // a hang bound only
    // The next attempt is answered.
    QVERIFY(fetcher.download_file(page_address(m_base, QStringLiteral("abc"), 1), page_path()));
}

// The stall period counts the time without bytes, not the length of the whole download.
void TestPageFetch::slow_trickle_is_no_stall()
{
    // Twenty bytes at one per 100 ms take about 2 s, twice the stall period of 1 s set below,
    // while each gap is only a tenth of it. A timer that was not restarted by arriving bytes would
    // fail this download.
    const QByteArray body = QByteArray(20, 'y');
    RawServer trickle([body](QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n");
        // The timer is a child of the socket and so ends with it. The counter is shared because
        // the lambda goes on running after this handler has returned.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body] {
            socket->write(body.mid(*sent, 1));
            if (++*sent == body.size())
                timer->stop();
        });
        timer->start(100);
    });
    RecordingView view;
    PageFetcher fetcher(view);
    fetcher.set_stall_timeout(std::chrono::milliseconds(1000));
    QVERIFY(fetcher.download_file(trickle.url(QStringLiteral("/page")), page_path()));
    QFile file(page_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);
}

void TestPageFetch::abort_from_another_thread()
{
    m_service.set_fault(::fault(TimelineService::Fault::Stall));
    RecordingView view;
    DownloadAbort abort;
    PageFetcher fetcher(view, &abort);
    // Far longer than the 30 s this test waits, so only the abort can end the download in time.
    fetcher.set_stall_timeout(std::chrono::minutes(5));
    const QString address = page_address(m_base, QStringLiteral("abc"), 1);
    const QString path = page_path();

    // Both start with the value that would fail the test, so a worker that never finishes cannot
    // pass. The worker stores the result before done, so once done is seen the result is there.
    std::atomic<bool> done{false};
    std::atomic<bool> result{true};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = bool(fetcher.fetch_page(address, path));
        done = true;
    }));
    // Read before the worker starts, or its request might already be counted in.
    const int before = m_service.request_count();
    worker->start();
    // Waits with the event loop running until the request has arrived, so the abort strikes a
    // download that is under way and not one yet to begin.
    QTRY_COMPARE(m_service.request_count(), before + 1);

    abort.abort();
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
    QVERIFY(worker->wait(30000));
    QVERIFY(!result);
    // An abort is not a failure to retry: no line is logged and no second request is made.
    QVERIFY(view.logs().isEmpty());
    QCOMPARE(m_service.request_count(), before + 1);

    // Once aborted, nothing more is fetched until the next run resets it.
    m_service.set_fault({});
    QVERIFY(!fetcher.download_file(address, path));
    QVERIFY(!fetcher.fetch_page(address, path));
    QCOMPARE(m_service.request_count(), before + 1);
    QVERIFY(view.logs().isEmpty());
    abort.reset();
    QVERIFY(fetcher.fetch_page(address, path));
    QCOMPARE(count_items(path), 20);
}

void TestPageFetch::unwritable_target_data()
{
    QTest::addColumn<QString>("path");

    // The parent is missing in this row and is a plain file in the next; unwritable_target()
    // creates that file for both.
    QTest::newRow("folder does not exist") << m_dir.filePath(QStringLiteral("no/such/folder/temp.qelheadlines.xml"));
    QTest::newRow("folder is a file") << m_dir.filePath(QStringLiteral("plain_file/temp.qelheadlines.xml"));
}

void TestPageFetch::unwritable_target()
{
    QFETCH(QString, path);
    QFile plain(m_dir.filePath(QStringLiteral("plain_file")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    RecordingView view;
    PageFetcher fetcher(view);
    QVERIFY(!fetcher.fetch_page(page_address(m_base, QStringLiteral("abc"), 1), path));
    // A page that cannot be written is treated like a failed download: fetch_page goes through all
    // ten retries before it gives up.
    QCOMPARE(view.logs(), retry_lines(10));
    QVERIFY(!QFile::exists(path));
}

// What goes over the wire for a user name: it never leaves its own timeline.
void TestPageFetch::request_target_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("dot segments") << "../../../good"
                                  << QByteArray("/statuses/user_timeline/..%2F..%2F..%2Fgood.rss/?page=1");
    QTest::newRow("two segments") << "a/b" << QByteArray("/statuses/user_timeline/a%2Fb.rss/?page=1");
    // The encoded "?" and "#" keep the typed "page=9" inside the name, so the only query is the
    // real "?page=1". The equals sign needs no encoding there.
    QTest::newRow("query and fragment") << "a?page=9#x"
                                        << QByteArray("/statuses/user_timeline/a%3Fpage=9%23x.rss/?page=1");
    // The typed "%D8" becomes "%25D8", while the Arabic letters go out as their UTF-8 bytes, the
    // first as "%D8%B9", so the two cannot be confused. The blank, left as typed by page_address,
    // becomes "%20" on the wire.
    QTest::newRow("percent, blank, Arabic")
        << QStringLiteral("%2e %D8 عمر")
        << QByteArray("/statuses/user_timeline/%252e%20%25D8%20%D8%B9%D9%85%D8%B1.rss/?page=1");
}

void TestPageFetch::request_target()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, target);
    // Answers any request with a valid page, so the download succeeds whatever was asked and only
    // the recorded target decides the test.
    RawServer server([](QTcpSocket* socket) { socket->write(answer("200 OK", small_page)); });
    const QString address = page_address(server.base(), user, 1);

    RecordingView view;
    PageFetcher fetcher(view);
    QVERIFY(fetcher.download_file(address, page_path()));
    QCOMPARE(server.last_target(), target);
}

void TestPageFetch::reasons_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason"); // how the reason starts; %1 is the page file's path
    QTest::addColumn<int>("retries");

    // The only row without retries: a 404 is final, while the other three causes might pass and
    // are tried ten more times.
    QTest::newRow("unknown user: 404") << "404"
                                       << "HTTP 404 " << 0;
    QTest::newRow("refused connection") << "refused"
                                        << "Connection refused" << 10;
    QTest::newRow("stall") << "stall"
                           << "no data from the server for 0.2 s" << 10;
    QTest::newRow("unwritable folder") << "unwritable"
                                       << "cannot write the page file %1: " << 10;
}

// The reason of the last attempt, for the line after "Error  : Internet / Username / Limit Request!".
void TestPageFetch::reasons()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    QFETCH(int, retries);

    QString user = QStringLiteral("abc");
    QString path = page_path();
    QString address;
    if (setup == QLatin1String("404"))
        user = QStringLiteral("nobody");
    else if (setup == QLatin1String("stall"))
        m_service.set_fault(::fault(TimelineService::Fault::Stall));
    else if (setup == QLatin1String("unwritable"))
        path = m_dir.filePath(QStringLiteral("no/such/folder/temp.qelheadlines.xml"));
    address = page_address(m_base, user, 1);
    if (setup == QLatin1String("refused"))
        address = QStringLiteral("http://127.0.0.1:%1/statuses/user_timeline/abc.rss/?page=1").arg(closed_port());

    RecordingView view;
    PageFetcher fetcher(view);
    // Keeps the stall row short, as all eleven attempts have to time out: 11 times 0.2 s is about
    // 2.2 s. The same value appears in the expected reason.
    fetcher.set_stall_timeout(std::chrono::milliseconds(200));
    const PageFetch fetched = fetcher.fetch_page(address, path);
    QVERIFY(!fetched);
    QCOMPARE(view.logs(), retry_lines(retries));
    // Only the unwritable row has a place for the path. Calling arg() on text without a marker
    // makes Qt print a warning.
    const QString expected = reason.contains(QLatin1String("%1")) ? reason.arg(path) : reason;
    // Only the start is compared, since the rest may be the system's own wording.
    QVERIFY2(fetched.reason.startsWith(expected), qPrintable(fetched.reason));
    QVERIFY(!QFile::exists(path));

    // A success clears it.
    m_service.set_fault({});
    const PageFetch again = fetcher.download_file(page_address(m_base, QStringLiteral("abc"), 1), page_path());
    QVERIFY(again);
    QCOMPARE(again.reason, QString());
}

void TestPageFetch::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("reason");

    // The reason is the status line, a colon and the first line of the body; the second line must
    // not show up.
    QTest::newRow("404: asking again cannot help") << answer("404 Not Found", "No such account: abc\nsecond line") << 1
                                                   << "HTTP 404 Not Found: No such account: abc";
    // The escape and tab characters are dropped, not replaced by blanks, and the body text is cut
    // at 200 characters. "[1mSuspended" is 12 of them, which leaves 188 of the 300 x's. The status
    // part before the colon does not count towards the limit.
    QTest::newRow("403 with control characters and a long line")
        << answer("403 Forbidden", "\x1b[1mSuspended\t" + QByteArray(300, 'x') + "\r\nmore") << 1
        << "HTTP 403 Forbidden: [1mSuspended" + QString(200 - 12, QLatin1Char('x'));
    // Without any body text the colon is left out as well.
    QTest::newRow("an empty body") << answer("410 Gone", "") << 1 << "HTTP 410 Gone";
    // Eleven requests are the first attempt and the ten retries; a row with 1 is given up at once.
    QTest::newRow("408 is asked again") << answer("408 Request Timeout", "slow") << 11
                                        << "HTTP 408 Request Timeout: slow";
    QTest::newRow("429 without Retry-After is asked again at once")
        << answer("429 Too Many Requests", "limit") << 11 << "HTTP 429 Too Many Requests: limit";
    QTest::newRow("502 of a gateway") << answer("502 Bad Gateway", "upstream: Mastodon answered 503") << 11
                                      << "HTTP 502 Bad Gateway: upstream: Mastodon answered 503";
}

// Which answers are asked again, and what the log's reason line says of each.
void TestPageFetch::answers()
{
    // Within this function the name now means the row's bytes and hides the answer() helper, so
    // the handler sends the prepared answer as it is.
    QFETCH(QByteArray, answer);
    QFETCH(int, requests);
    QFETCH(QString, reason);
    // Declared before the server, so it is still there for as long as the handler, which holds a
    // reference to it, can be called.
    int seen = 0;
    RawServer server([&](QTcpSocket* socket) {
        ++seen;
        socket->write(answer);
    });
    RecordingView view;
    PageFetcher fetcher(view);
    const PageFetch fetched =
        fetcher.fetch_page(server.url(QStringLiteral("/statuses/user_timeline/abc.rss/?page=1")), page_path());
    QVERIFY(!fetched);
    QCOMPARE(seen, requests);
    QCOMPARE(view.logs(), retry_lines(requests - 1));
    QCOMPARE(fetched.reason, reason);
    QVERIFY(!QFile::exists(page_path()));
}

void TestPageFetch::retry_after_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("429") << QByteArray("429 Too Many Requests");
    QTest::newRow("503") << QByteArray("503 Service Unavailable");
}

// The server's wish is honoured before the next attempt; the attempt then counts as a retry.
void TestPageFetch::retry_after()
{
    QFETCH(QByteArray, status);
    QElapsedTimer since_refusal;
    qint64 waited = -1;
    int seen = 0;
    RawServer server([&](QTcpSocket* socket) {
        if (++seen == 1) {
            // Retry-After is in seconds. The extra header is passed with its own line end, and the
            // clock starts only once the refusal has been written.
            socket->write(answer(status, "slow down", "Retry-After: 1\r\n"));
            since_refusal.start();
        } else {
            waited = since_refusal.elapsed();
            socket->write(answer("200 OK", small_page));
        }
    });
    RecordingView view;
    PageFetcher fetcher(view);
    QVERIFY(fetcher.fetch_page(server.url(QStringLiteral("/page")), page_path()));
    QCOMPARE(seen, 2);
    QCOMPARE(view.logs(), retry_lines(1));
    // The full wait is 1000 ms; 900 leaves room for timer tolerance while still ruling out a retry
    // made at once.
    QVERIFY2(waited >= 900, qPrintable(QString::number(waited)));
    QCOMPARE(count_items(page_path()), 1);
}

// Bytes that keep coming, too slowly to ever make a page, end at the deadline, not never.
void TestPageFetch::drip_past_the_deadline()
{
    // At one byte per 50 ms the promised 100000 bytes would take well over an hour, yet no gap
    // comes near the stall period of 2 s. Only the deadline can end this download, after about ten
    // bytes.
    RawServer drip([](QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: 100000\r\n\r\n");
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(50);
    });
    RecordingView view;
    PageFetcher fetcher(view);
    fetcher.set_stall_timeout(std::chrono::seconds(2));
    fetcher.set_deadline(std::chrono::milliseconds(500));
    QElapsedTimer timer;
    timer.start();
    const PageFetch fetched = fetcher.download_file(drip.url(QStringLiteral("/page")), page_path());
    QVERIFY(!fetched);
    QVERIFY(timer.elapsed() < 30000); // a hang bound only
    QCOMPARE(fetched.reason, QStringLiteral("the page did not arrive within 0.5 s"));
    QVERIFY(!QFile::exists(page_path()));
}

void TestPageFetch::too_large_data()
{
    QTest::addColumn<bool>("announced");
    QTest::newRow("an endless body") << false;
    QTest::newRow("a length over the cap") << true;
}

void TestPageFetch::too_large()
{
    QFETCH(bool, announced);
    qint64 sent = 0;
    RawServer endless([&](QTcpSocket* socket) {
        // Either the length is announced, so the header alone shows the page is too big, or the
        // body has no length and ends only when the connection closes, so the bytes must be
        // counted as they come.
        socket->write(announced ? "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n"
                                : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const QByteArray chunk(256 * 1024, 'x');
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, chunk, &sent] {
            // Adds a chunk only while less than 1 MiB is queued. Without this the zero timer would
            // fill memory, and the count would tell how fast the server writes and not how much
            // the client took.
            if (socket->bytesToWrite() < 4 * chunk.size()) {
                socket->write(chunk);
                sent += chunk.size();
            }
        });
        timer->start(0);
    });
    RecordingView view;
    PageFetcher fetcher(view);
    const PageFetch fetched = fetcher.download_file(endless.url(QStringLiteral("/page")), page_path());
    QVERIFY(!fetched);
    QCOMPARE(fetched.reason, QStringLiteral("the page is larger than 33,554,432 bytes"));
    QVERIFY(!QFile::exists(page_path()));
    // The margin above the cap covers bytes already queued or in transit when the fetcher gives
    // up.
    QVERIFY(sent < 4 * max_page_bytes);
    // The trailing star also matches a leftover whose name begins with the page file's name, so a
    // partial file must not remain either.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("temp.qelheadlines.xml*")}, QDir::Files), QStringList{});
}

void TestPageFetch::cancel_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("retries");

    // The press comes while the first request is under way.
    QTest::newRow("a stalled download is aborted after the grace") << "stall" << false << 1 << 0;
    QTest::newRow("a page that comes within the grace is kept") << "slow" << true << 1 << 0;
    // The press comes with the third request: it is let finish, and no fourth is made.
    QTest::newRow("retries stop") << "retries" << false << 3 << 2;
    // The press comes while waiting as a 503 asked: the wait ends, and no request follows.
    QTest::newRow("waiting for Retry-After") << "retry-after" << false << 1 << 0;
}

void TestPageFetch::cancel()
{
    QFETCH(QString, setup);
    QFETCH(bool, ok);
    QFETCH(int, requests);
    QFETCH(int, retries);

    // Atomic because the presser thread may set it while fetch_page reads it in this one.
    std::atomic<bool> cancel{false};
    int seen = 0;
    RawServer server([&](QTcpSocket* socket) {
        ++seen;
        if (setup == QLatin1String("retry-after")) {
            socket->write(answer("503 Service Unavailable", "busy", "Retry-After: 30\r\n"));
        } else if (setup == QLatin1String("retries")) {
            socket->write(answer("500 Internal Server Error", "down"));
            // The third request has its answer, so it ends as a plain failure; the flag then stops
            // the fourth. Two retry lines are logged, for the second and third requests.
            if (seen == 3)
                cancel = true;
        } else if (setup == QLatin1String("slow")) {
            cancel = true;
            QTimer::singleShot(300, socket, [socket] { socket->write(answer("200 OK", small_page)); });
        } else {
            cancel = true; // and no answer
        }
    });
    std::unique_ptr<QThread> presser;
    if (setup == QLatin1String("retry-after")) {
        // fetch_page blocks this thread while it waits, so the press has to come from another.
        // Half a second leaves time for the 503 to arrive first, and the wait it asks for is 30 s.
        presser.reset(QThread::create([&] {
            QThread::msleep(500);
            cancel = true;
        }));
        presser->start();
    }

    RecordingView view;
    PageFetcher fetcher(view, nullptr, &cancel);
    fetcher.set_stall_timeout(std::chrono::minutes(5));
    // The slow answer comes after 300 ms, well within 10 s of grace, and is kept. The stalled
    // request gets only 300 ms of grace and never has an answer.
    fetcher.set_cancel_grace(setup == QLatin1String("slow") ? std::chrono::seconds(10)
                                                            : std::chrono::milliseconds(300));
    QElapsedTimer timer;
    timer.start();
    const PageFetch fetched = fetcher.fetch_page(server.url(QStringLiteral("/page")), page_path());
    QCOMPARE(bool(fetched), ok);
    // The bound lies below both the 30 s of Retry-After and the 5 minutes of the stall period, so
    // a run that sat out either one would fail here.
    QVERIFY(timer.elapsed() < 25000); // a hang bound only: well under the wait or the stall
    QCOMPARE(seen, requests);
    QCOMPARE(view.logs(), retry_lines(retries));
    // The end tells a cancelled fetch from a failed one. A page that still came within the grace
    // counts as a success, although the flag was set.
    QCOMPARE(fetched.end == PageFetch::End::cancelled, !ok);
    QCOMPARE(QFile::exists(page_path()), ok);
    // The thread writes to the local flag, so it must have ended before this function returns.
    if (presser)
        QVERIFY(presser->wait(5000));

    // Once cancelled, no attempt is made at all.
    if (!ok) {
        QVERIFY(!fetcher.download_file(server.url(QStringLiteral("/page")), page_path()));
        QCOMPARE(seen, requests);
    }
}

// A link planted at the page file's path is replaced by the page; what it pointed at is untouched.
void TestPageFetch::link_at_the_page_path_is_replaced()
{
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // If the fetcher opened this path and wrote to it, the page would go through the link into the
    // victim. The checks below need both: a plain file at the path and the old bytes in the
    // victim.
    QVERIFY(QFile::link(victim, page_path()));
    RecordingView view;
    PageFetcher fetcher(view);
    QVERIFY(fetcher.download_file(page_address(m_base, QStringLiteral("abc"), 1), page_path()));
    QVERIFY(!QFileInfo(page_path()).isSymLink());
    QCOMPARE(count_items(page_path()), 20);
    QFile f(victim);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me"));
    // init() removes only the page file, so the victim has to be cleared away here.
    QFile::remove(victim);
}

// A page in a legacy Arabic encoding that only the answer's Content-Type names.
void TestPageFetch::charset_of_the_answer_reads_the_page()
{
    const QString text = QStringLiteral("مرحبا");
    QStringEncoder encoder("windows-1256");
    // The body has no XML declaration, so nothing inside it names the encoding and the reader
    // depends on the header alone.
    const QByteArray body = encoder.encode(QStringLiteral("<rss><channel><item><description>%1</description>"
                                                          "<guid>1</guid></item></channel></rss>")
                                               .arg(text));
    RawServer server([body](QTcpSocket* socket) {
        // The charset is sent in quotes, which HTTP allows; the fetched value is expected without
        // them. The length is taken from the encoded bytes, not from the text.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml; charset=\"windows-1256\"\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    });
    RecordingView view;
    PageFetcher fetcher(view);
    const PageFetch fetched = fetcher.fetch_page(server.url(QStringLiteral("/page")), page_path());
    QVERIFY(fetched);
    QCOMPARE(fetched.charset, QStringLiteral("windows-1256"));
    // The charset is not stored in the page file, so it has to be handed from the fetch result to
    // the reader, or the description would not decode to the original text.
    TwittPage page(page_path(), fetched.charset);
    TTwittItem item;
    QVERIFY(page.next(item));
    QCOMPARE(item.description, text);
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPageFetch)
#include "test_page_fetch.moc"
