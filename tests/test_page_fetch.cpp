/*
 * Tests the page download against loopback servers, so each answer is under the test's control. A
 * shared TimelineService holds 25 posts of user abc and is told through set_fault() how to
 * misbehave, while RawServer sends HTTP bytes composed by hand. A test runs a PageFetcher, then
 * judges by the returned bool, the page file, the request count or the lines RecordingView kept.
 * initTestCase() must set the timeline base before an address is built, and init() clears the
 * fault and the page file before each test and data row.
 */
#include "fault_plan.h"
#include "page_fetch.h"
#include "recording_view.h"
#include "test_posts.h"
#include "timeline_base.h"
#include "timeline_service.h"
#include "twitt_page.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>

namespace {

// A loopback server that answers every request with what `answer` writes to the socket.
class RawServer : public QObject
{
public:
    using Answer = std::function<void(QTcpSocket*)>;

    // The server works in the thread that creates it, here the one that calls download_file(). It
    // can answer because that call keeps events running while it waits.
    explicit RawServer(Answer answer) : m_answer(std::move(answer))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Accepted sockets belong to m_server; this frees each one when its connection
                // ends instead of when the server goes.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in pieces, so its bytes are gathered per socket up to
                    // the blank line that ends the headers.
                    QByteArray& request = m_requests[socket];
                    request += socket->readAll();
                    if (request.contains("\r\n\r\n")) {
                        // Emptied before answering, so that a second request on the same
                        // connection is not taken as complete because of the first one's blank
                        // line.
                        request.clear();
                        m_answer(socket);
                    }
                });
            }
        });
        // Without a port number the system picks a free one, which url() asks for later.
        m_server.listen(QHostAddress::LocalHost);
    }

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
    Answer m_answer;
    QHash<QTcpSocket*, QByteArray> m_requests;
};

// Reads the file through TwittPage, so a right count shows that the saved page can be parsed, not
// just that a file is there.
int count_items(const QString& path)
{
    TwittPage page(path);
    TTwittItem item;
    int n = 0;
    while (page.next(item))
        ++n;
    return n;
}

// The log expected after n failed attempts, numbered from 1: for n = 2 the lines end in "...1" and
// "...2".
QStringList retry_lines(int n)
{
    QStringList lines;
    for (int i = 1; i <= n; ++i)
        lines << QStringLiteral("Error Retry Download ...") + QString::number(i);
    return lines;
}

} // namespace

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

private:
    QString page_path() const { return m_dir.filePath(QStringLiteral("temp.qelheadlines.xml")); }

    QTemporaryDir m_dir;
    // Runs through the whole test class, and its request count is not set back, so tests compare
    // with a count taken beforehand.
    TimelineService m_service;
};

void TestPageFetch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_service.add_account(QStringLiteral("abc"), test_posts(25));
    QVERIFY(m_service.listen() != 0);
    // From here on page_address() leads to the local service.
    set_timeline_base(m_service.base_url());
}

void TestPageFetch::init()
{
    // A leftover fault would spoil the next test, and a leftover page file would defeat the checks
    // that a failed download leaves none.
    m_service.set_fault({});
    QFile::remove(page_path());
}

void TestPageFetch::address_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("path");

    QTest::newRow("page 12 of abc") << "abc" << 12 << "/statuses/user_timeline/abc.rss/?page=12";
    // Blanks and Arabic letters stay unencoded in the address string, and the %41 of the next row
    // does not become the letter A.
    QTest::newRow("blank and Arabic letters as typed")
        << QStringLiteral(" عمر al-Khayyam ") << 1
        << QStringLiteral("/statuses/user_timeline/ عمر al-Khayyam .rss/?page=1");
    QTest::newRow("case and percent sign kept") << "AbC%41" << 169 << "/statuses/user_timeline/AbC%41.rss/?page=169";
}

void TestPageFetch::address()
{
    QFETCH(QString, user);
    QFETCH(int, page);
    QFETCH(QString, path);

    const QString base = timeline_base();
    // The base ends after host and port, without a slash, because the expected paths begin with
    // one.
    QVERIFY2(QRegularExpression(QStringLiteral("^http://[^/]+$")).match(base).hasMatch(), qPrintable(base));
    QCOMPARE(page_address(user, page), base + path);
}

void TestPageFetch::temp_path()
{
    // Beside this test's own executable, which the build puts in a folder named after the test.
    const QFileInfo page(temp_page_path());
    QCOMPARE(page.fileName(), QStringLiteral("temp.qelheadlines.xml"));
    QCOMPARE(page.dir().dirName(), QStringLiteral("test_page_fetch"));
    QVERIFY(QFileInfo::exists(page.dir().filePath(QStringLiteral("test_page_fetch"))));
}

void TestPageFetch::download_replaces_file()
{
    {
        // The old content must go entirely; whatever remained of it would mix with the new page.
        QFile old(page_path());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    RecordingView view;
    PageFetcher fetcher(view);
    QVERIFY(fetcher.download_file(page_address(QStringLiteral("abc"), 1), page_path()));
    // The 25 posts split into 20 on page 1 and 5 on page 2, so the second download puts a page
    // with fewer posts over a fuller one.
    QCOMPARE(count_items(page_path()), 20);
    QVERIFY(fetcher.download_file(page_address(QStringLiteral("abc"), 2), page_path()));
    QCOMPARE(count_items(page_path()), 5);
    QVERIFY(view.logs().isEmpty());
}

void TestPageFetch::failures_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("user");

    QTest::newRow("unknown user: 404") << int(TimelineService::Fault::None) << 0 << "nobody";
    QTest::newRow("500") << int(TimelineService::Fault::Status) << 500 << "abc";
    QTest::newRow("503") << int(TimelineService::Fault::Status) << 503 << "abc";
    QTest::newRow("connection reset") << int(TimelineService::Fault::Reset) << 0 << "abc";
    // %61 is the escape for the letter a. Were it decoded on the way, the request would name the
    // known user abc and succeed.
    QTest::newRow("a percent sign is no escape") << int(TimelineService::Fault::None) << 0 << "%61bc";
}

void TestPageFetch::failures()
{
    QFETCH(int, fault);
    QFETCH(int, status);
    QFETCH(QString, user);

    // The leading colons are needed because the local variable hides the function of the same
    // name.
    m_service.set_fault(::fault(TimelineService::Fault(fault)).status(status));

    RecordingView view;
    PageFetcher fetcher(view);
    const int before = m_service.request_count();
    QVERIFY(!fetcher.download_file(page_address(user, 1), page_path()));
    // Shows that the attempt reached the service and did not fail earlier, over the address for
    // instance.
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
    // With -1 the fault outlasts the first try and the ten retries.
    QTest::newRow("every try fails") << -1 << retry_lines(10) << false;
}

void TestPageFetch::retries()
{
    QFETCH(int, failures);
    QFETCH(QStringList, log);
    QFETCH(bool, ok);

    m_service.set_fault(::fault(TimelineService::Fault::Status).times(failures));
    RecordingView view;
    PageFetcher fetcher(view);
    const int before = m_service.request_count();
    QCOMPARE(fetcher.fetch_page(page_address(QStringLiteral("abc"), 1), page_path()), ok);
    QCOMPARE(view.logs(), log);
    // One log line per retry, plus the first try: 1 request without a failure, 3 after two
    // failures, 11 when every try fails.
    QCOMPARE(m_service.request_count() - before, log.size() + 1);

    // The count starts again for the next page.
    m_service.set_fault(::fault(TimelineService::Fault::Status).times(1));
    QVERIFY(fetcher.fetch_page(page_address(QStringLiteral("abc"), 2), page_path()));
    QCOMPARE(view.logs(), log + retry_lines(1));
}

void TestPageFetch::redirect_is_followed()
{
    const QString target = page_address(QStringLiteral("abc"), 1);
    RawServer moved([target](QTcpSocket* socket) {
        // Content-Length: 0 ends the answer without closing the connection. The 20 posts counted
        // below can then come from the redirect's target alone.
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
        // Promises 5000 bytes and closes after fewer than a hundred. The status is 200, so the
        // missing bytes are the only sign of failure.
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
    // The fault covers one request, so the second download shows that the same fetcher still works
    // after a stall.
    m_service.set_fault(::fault(TimelineService::Fault::Stall).times(1));
    RecordingView view;
    PageFetcher fetcher(view);
    fetcher.set_stall_timeout(std::chrono::milliseconds(300));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!fetcher.download_file(page_address(QStringLiteral("abc"), 1), page_path()));
    QVERIFY(timer.elapsed() < 60000); // a hang bound only
    // The next attempt is answered.
    QVERIFY(fetcher.download_file(page_address(QStringLiteral("abc"), 1), page_path()));
}

// The stall period counts the time without bytes, not the length of the whole download.
void TestPageFetch::slow_trickle_is_no_stall()
{
    // Twenty bytes, one every 100 ms, take about two seconds: twice the stall period of 1000 ms,
    // though each gap is far below it.
    const QByteArray body = QByteArray(20, 'y');
    RawServer trickle([body](QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n");
        // Owned by the socket, so the timer ends with the connection and does not write to a
        // deleted socket.
        auto* timer = new QTimer(socket);
        // Shared, because the lambda outlives this call and could not change a counter captured by
        // value.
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
    // Far longer than the 30 seconds waited below, so it must be abort() that ends the download in
    // time.
    fetcher.set_stall_timeout(std::chrono::minutes(5));
    const QString address = page_address(QStringLiteral("abc"), 1);
    const QString path = page_path();

    std::atomic<bool> done{false};
    // Starts as true, so a false at the end was written by the worker.
    std::atomic<bool> result{true};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = fetcher.fetch_page(address, path);
        done = true;
    }));
    const int before = m_service.request_count();
    worker->start();
    // Waits until the request has arrived, so that the abort hits a download in progress and not
    // one yet to start.
    QTRY_COMPARE(m_service.request_count(), before + 1);

    abort.abort();
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
    QVERIFY(worker->wait(30000));
    QVERIFY(!result);
    QVERIFY(view.logs().isEmpty());
    // An abort is no failed attempt: neither a retry nor a log line follows it.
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

    QTest::newRow("folder does not exist") << m_dir.filePath(QStringLiteral("no/such/folder/temp.qelheadlines.xml"));
    QTest::newRow("folder is a file") << m_dir.filePath(QStringLiteral("plain_file/temp.qelheadlines.xml"));
}

void TestPageFetch::unwritable_target()
{
    QFETCH(QString, path);
    QFile plain(m_dir.filePath(QStringLiteral("plain_file")));
    // Makes plain_file a regular file, so that a path leading through it cannot be created.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    RecordingView view;
    PageFetcher fetcher(view);
    QVERIFY(!fetcher.fetch_page(page_address(QStringLiteral("abc"), 1), path));
    // A target that cannot be written is treated like a failed download: ten retries, then false.
    QCOMPARE(view.logs(), retry_lines(10));
    QVERIFY(!QFile::exists(path));
}

// The tests need an event loop but no windows, so they run without a display.
QTEST_GUILESS_MAIN(TestPageFetch)
#include "test_page_fetch.moc"
