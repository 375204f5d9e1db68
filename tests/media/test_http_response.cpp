/*
 * Feeds written-out answers to HttpResponseReader with no socket between, and checks what it makes
 * of them. A table row holds the bytes, whether the connection closes after them, and the outcome;
 * feed() cuts the bytes, drives a reader until it ends, breaks or runs out of bytes, and
 * reads_an_answer compares the result for four piece sizes. Two further tests drive the reader by
 * hand, for its stop at the head and its bound on the head's size. A reader holds the state of one
 * answer, so a new one is made for each run.
 */
#include "media/http_response.h"

#include <QTest>

// The reader of an HTTP/1.1 answer, fed its bytes whole, one by one and in odd pieces: each way of
// cutting them must read the same head and body, and end or break the same way.
class TestHttpResponse : public QObject
{
    Q_OBJECT

private slots:
    void reads_an_answer_data();
    void reads_an_answer();
    void stops_at_the_head();
    void refuses_an_endless_head();
};

namespace {

// What a run left in the reader, copied out because the reader is gone when feed() returns.
struct Outcome
{
    int status = 0;
    QByteArray body;
    HttpResponseReader::Step last = HttpResponseReader::More;
    QString error;
    qint64 body_bytes = 0;
};

// Feeds `bytes` in pieces of `piece` bytes (0: whole), then closes when `closes`.
Outcome feed(const QByteArray& bytes, qsizetype piece, bool closes)
{
    HttpResponseReader reader;
    Outcome out;
    qsizetype at = 0;
    do {
        // The last piece is what is left: 45 bytes in pieces of 7 are six of 7 and one of 3.
        const qsizetype size = piece > 0 ? std::min(piece, bytes.size() - at) : bytes.size();
        HttpResponseReader::Step step = reader.read(QByteArrayView(bytes).sliced(at, size), out.body);
        at += size;
        // The reader stops once at the head and holds the bytes that came after it; an empty read
        // lets it go on with them. Without this, an answer fed whole would leave the loop at Head
        // with no body.
        if (step == HttpResponseReader::Head)
            step = reader.read({}, out.body);
        out.last = step;
    } while (at < bytes.size() && out.last != HttpResponseReader::End && out.last != HttpResponseReader::Broken);
    // A close decides only what is still open: it ends a body of unknown length and breaks one
    // that is short of its length. After End or Broken it is not told to the reader.
    if (closes && out.last != HttpResponseReader::End && out.last != HttpResponseReader::Broken)
        out.last = reader.close();
    out.status = reader.head().status;
    out.error = reader.error();
    out.body_bytes = reader.body_bytes();
    return out;
}

} // namespace

void TestHttpResponse::reads_an_answer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closes"); // the connection closes after the bytes
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ends");     // the body is whole
    QTest::addColumn<QString>("error"); // when it breaks, the reason (empty: it does not)

    const QByteArray file = QByteArray("0123456789abcdef").repeated(100);
    QTest::newRow("a body of its length")
        << "HTTP/1.1 200 OK\r\nContent-Length: 1600\r\n\r\n" + file << false << 200 << file << true << "";
    QTest::newRow("bytes past the length are not the body")
        << "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + file << false << 200 << file.left(10) << true << "";
    QTest::newRow("a body of no length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false << 200
                                         << QByteArray() << true << "";
    QTest::newRow("a body that ends with the connection")
        << "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n" + file << true << 200 << file << true << "";
    // Chunk sizes are hexadecimal: 5 takes "hello", A takes the ten bytes of ", world!!!", so the
    // body has 15 bytes.
    QTest::newRow("chunks, with extensions and trailers")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5;name=x\r\nhello\r\nA\r\n, world!!!\r\n0\r\nTrailer: 1\r\n\r\n")
        << false << 200 << QByteArray("hello, world!!!") << true << "";
    // If the length won, the reader would still wait for 99 bytes and stay at More, since this
    // connection does not close.
    QTest::newRow("chunks win over a length")
        << QByteArray(
               "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
        << false << 200 << QByteArray("abc") << true << "";
    QTest::newRow("headers in any case, lines ended by LF alone")
        << QByteArray("HTTP/1.1 200 OK\nCONTENT-length:  3 \r\n\r\nabc") << false << 200 << QByteArray("abc") << true
        << "";
    QTest::newRow("cut before the length")
        << "HTTP/1.1 200 OK\r\nContent-Length: 1600\r\n\r\n" + file.left(1000) << true << 200 << file.left(1000)
        << false << "the connection closed after 1,000 bytes";
    // The size 10 is hexadecimal, so 16 bytes are due and 3 have come.
    QTest::newRow("cut inside a chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc")
                                        << true << 200 << QByteArray("abc") << false
                                        << "the connection closed after 3 bytes";
    QTest::newRow("closed before a head") << QByteArray("HTTP/1.1 200 OK\r\nContent-") << true << 0 << QByteArray()
                                          << false << "the connection closed before an answer";
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << 0 << QByteArray() << false
                              << "the server does not speak HTTP/1";
    QTest::newRow("a status that is no number") << QByteArray("HTTP/1.1 OK\r\n\r\n") << false << 0 << QByteArray()
                                                << false << "the server does not speak HTTP/1";
    // The status line was read before the length was refused, so the status is 200 and not the 0
    // of an unread head.
    QTest::newRow("a negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc") << false << 200
                                       << QByteArray() << false << "the answer's length cannot be read";
    QTest::newRow("a length that is no number")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabc") << false << 200 << QByteArray() << false
        << "the answer's length cannot be read";
    QTest::newRow("a chunk size that is no number")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n") << false << 200
        << QByteArray() << false << "a chunk's size cannot be read";
    // No line end comes and the connection stays open, so the reader has to give up by itself;
    // waiting for the line would leave it at More.
    QTest::newRow("a chunk size line without end")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(2000, '1') << false << 200
        << QByteArray() << false << "a chunk's size cannot be read";
    QTest::newRow("a 404 with its page") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")
                                         << false << 404 << QByteArray("gone") << true << "";
}

void TestHttpResponse::reads_an_answer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closes);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ends);
    QFETCH(QString, error);

    // 0 feeds the whole answer at once; 1 splits every line end and chunk size between reads; 7
    // cuts at shifting places; 4096 is longer than any row, so it must act as 0 does.
    for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(4096)}) {
        const Outcome out = feed(bytes, piece, closes);
        const QByteArray where = "in pieces of " + QByteArray::number(piece);
        QVERIFY2(out.status == status, where);
        QVERIFY2(out.body == body, where + ": " + out.body.left(80));
        QVERIFY2(out.body_bytes == body.size(), where);
        // Each row expects either an end or a reason, so a reader left at More fails this check or
        // the last one.
        QVERIFY2((out.last == HttpResponseReader::End) == ends, where);
        QVERIFY2(out.error == error, where + ": " + out.error.toUtf8());
        QVERIFY2((out.last == HttpResponseReader::Broken) == !error.isEmpty(), where);
    }
}

// The head is told before any of the body is taken, so that a redirect or a refusal reads nothing
// more; the headers a download needs are kept as sent.
void TestHttpResponse::stops_at_the_head()
{
    HttpResponseReader reader;
    QByteArray body;
    const QByteArray bytes = "HTTP/1.1 302 Found\r\nLocation: /b.png?x=1\r\nRetry-After: 120\r\n"
                             "Content-Length: 5\r\n\r\nhello";
    // Ten bytes end after the first digit of the status, "HTTP/1.1 3".
    QCOMPARE(reader.read(bytes.left(10), body), HttpResponseReader::More);
    QCOMPARE(reader.read(QByteArrayView(bytes).sliced(10), body), HttpResponseReader::Head);
    // This read also brought "hello"; the reader keeps it back until it is asked to go on.
    QVERIFY(body.isEmpty());
    QCOMPARE(reader.head().status, 302);
    QCOMPARE(reader.head().location, "/b.png?x=1");
    QCOMPARE(reader.head().retry_after, "120");
    QCOMPARE(reader.head().length, 5);
    QCOMPARE(reader.read({}, body), HttpResponseReader::End);
    QCOMPARE(body, "hello");
    QCOMPARE(reader.read("more", body), HttpResponseReader::End);
    QCOMPARE(body, "hello");
}

void TestHttpResponse::refuses_an_endless_head()
{
    HttpResponseReader reader;
    QByteArray body;
    // A header is 10 + 1000 + 2 = 1012 bytes. With the 17 of the status line, 64 of them make
    // 64,785 bytes and the 65th makes 65,797, past the bound; the loop's limit of 100 lets a
    // reader without a bound fail instead of running on.
    const QByteArray header = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
    HttpResponseReader::Step step = reader.read("HTTP/1.1 200 OK\r\n", body);
    for (int i = 0; i < 100 && step == HttpResponseReader::More; ++i)
        step = reader.read(header, body);
    QCOMPARE(step, HttpResponseReader::Broken);
    QCOMPARE(reader.error(), "the answer's head is larger than 65,536 bytes");
}

QTEST_GUILESS_MAIN(TestHttpResponse)
#include "test_http_response.moc"
