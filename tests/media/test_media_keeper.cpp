/*
 * Checks the download code by what it leaves behind: the files in the media folder and the rows of
 * media_file. Tables first try the type sniffing and the address rule alone; then fetch() runs
 * single MediaFetch objects against a local RawServer whose lambda plays the remote side. The
 * later tests work on an archive, either handing a page to MediaKeeper with add_batch() and
 * wait(), or letting keep_all() take the due rows, and the last one starts and kills the archiver
 * program itself. The lambdas share local variables with their test, which changes them between
 * runs to change the server's behaviour.
 */
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "common/public_address.h"
#include "media/media_fetch.h"
#include "media/media_keeper.h"
#include "media/media_policy.h"
#include "media/media_sniff.h"
#include "media/media_store.h"
#include "support/media_archive.h"
#include "support/raw_connection.h"
#include "support/raw_http_server.h"
#include "support/temp_current_folder.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>

// Keeping the files of posts: one file's download against a loopback server that sends good files
// and every kind of bad one, and the keeper that fetches a page's files into the media folder.
class TestMediaKeeper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sniffs_the_bytes_data();
    void sniffs_the_bytes();
    void public_addresses_data();
    void public_addresses();
    void one_file_data();
    void one_file();
    void loopback_spelled_otherwise_is_refused_data();
    void loopback_spelled_otherwise_is_refused();
    void redirect_to_a_private_address_is_not_followed_data();
    void redirect_to_a_private_address_is_not_followed();
    void odd_addresses_data();
    void odd_addresses();
    void keeper_keeps_a_page_of_files();
    void a_file_that_changes_between_runs();
    void failed_and_gone_files_wait();
    void links_planted_in_the_media_folder_are_not_followed_data();
    void links_planted_in_the_media_folder_are_not_followed();
    void a_long_pause_leaves_its_files_for_a_later_run_data();
    void a_long_pause_leaves_its_files_for_a_later_run();
    void cancel_keeps_nothing_half();
    void full_disk_stops_the_downloads();
    void read_only_folder_stops_the_downloads();
    void kill_during_downloads();

private:
    // The code under test is given only this archive path and has to find the media folder beside
    // it; media() must therefore spell the same name.
    QString archive_path() const { return m_dir->file_path(QStringLiteral("Twitts.mdb")); }
    QString media() const { return m_dir->file_path(QStringLiteral("Twitts.media")); }
    std::unique_ptr<TempCurrentFolder> m_dir;
};

namespace {

// A PNG of `size` bytes: the signature, then filler that differs with `seed`.
QByteArray png(qsizetype size, char seed = 'a')
{
    QByteArray bytes("\x89PNG\r\n\x1A\n", 8);
    // The max keeps the filler's length from going below zero; for sizes under 8 the last line
    // then cuts the signature itself.
    bytes += QByteArray(std::max<qsizetype>(0, size - 8), seed);
    return bytes.left(size);
}

QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Every file under `folder`, relative, sorted.
QStringList files_under(const QString& folder)
{
    QStringList out;
    // Hidden files are listed too, so a leftover with a leading dot shows up. Folders are not: an
    // empty tmp/, or a media folder that was never made, gives an empty list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A list of one, to be compared with files_under() or joined with others by +. The path comes from
// the same function the downloads use, so these tests fix which content is kept, not how its path
// is laid out.
QStringList kept_path(const QByteArray& bytes)
{
    return {media_relative_path(sha(bytes))};
}

// Kept files are named by their hash, so the order in which a test lists its contents says nothing
// about the order of their paths.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QByteArray chunked(const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Cuts the body into chunks of 1000 bytes, each with its size in hexadecimal, 3e8 for a full
    // one; 300,000 bytes make 300 chunks. A last piece may be shorter, and the chunk of size 0
    // after the loop ends the body.
    for (qsizetype at = 0; at < body.size(); at += 1000) {
        const QByteArray piece = body.mid(at, 1000);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The files of a page as the page reader hands them on: only their addresses matter here.
QList<MediaRef> refs(const QStringList& urls)
{
    QList<MediaRef> media;
    for (const QString& url : urls)
        media << MediaRef{url, QString(), QString(), QString()};
    return media;
}

// Fetches `url` into `folder` and waits for the result.
std::optional<MediaResult> fetch(const QString& url, const QString& folder, MediaLimits limits)
{
    // The callback holds a reference to this variable, so it must be declared before the fetch:
    // locals are destroyed in reverse order, and the fetch is then gone first, also when the wait
    // gives up.
    std::optional<MediaResult> result;
    MediaFetch fetch(url, folder, limits, [&](const MediaResult& r) { result = r; });
    fetch.start();
    // Waits with the event loop running. The 30 seconds are far above the half second of
    // loopback_limits(), so a stalled download reports its own failure before this gives up; an
    // empty result fails the caller's first check.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 30000))
        return std::nullopt;
    return result;
}

MediaLimits loopback_limits()
{
    // The server is on loopback, which the address rule would otherwise refuse. The half second
    // keeps the stalling row short, and that row's expected reason, "no data for 0.5 s", must
    // change with it.
    MediaLimits limits;
    limits.allow_private = true;
    limits.stall_ms = 500;
    return limits;
}

MediaSettings loopback_settings()
{
    MediaSettings settings;
    settings.keep = true;
    settings.limits = loopback_limits();
    // No keeper test stalls on purpose: on a busy machine a file may pause longer than the fetch
    // table's half second between two reads.
    settings.limits.stall_ms = 60000;
    // The addresses of a test share one host, so a pace kept per host would only draw the test
    // out.
    settings.host_pace_ms = 0;
    return settings;
}

QList<QStringList> states(const QString& path)
{
    // A file without a reason has NULL there; coalesce turns it into the empty text the expected
    // rows use. The rows come in the order of their addresses, not in that of the test's list.
    return archive_rows(path, QStringLiteral("SELECT url, state, coalesce(reason, '') FROM media_file ORDER BY url"));
}

// Runs the keeper over the due files of the archive until it is done; its lines.
QStringList keep_all(const QString& path, const MediaSettings& settings)
{
    QStringList lines;
    // Never set here, so the run goes on until no due file is left to fetch.
    const std::atomic<bool> cancel{false};
    keep_due_media(path, settings, QString(), cancel, [&](const QString& line) { lines << line; });
    return lines;
}

} // namespace

// Qt Test calls this before each test function and, for one with a table, before each row, so no
// row finds files or archive rows of another.
void TestMediaKeeper::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
}

void TestMediaKeeper::cleanup()
{
    // The read-only test takes the write permission away and may leave early at a failed check. It
    // is given back here, before the folder is dropped, because entries of a folder without it
    // cannot be deleted. Where no media folder exists the call fails and changes nothing.
    QFile::setPermissions(media(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_dir.reset();
}

void TestMediaKeeper::sniffs_the_bytes_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("type");
    // Without a length QByteArray ends a literal at its first NUL, so this head is the four bytes
    // FF D8 FF E0. Heads that need the bytes past a NUL, as WebP and MP4 do, name their length.
    QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF") << "image/jpeg";
    QTest::newRow("png") << png(16) << "image/png";
    QTest::newRow("gif") << QByteArray("GIF89a\x01\x00") << "image/gif";
    QTest::newRow("webp") << QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) << "image/webp";
    // The literal is in two parts because a hex escape takes every hex digit after it: "\x18ftyp"
    // would read the f as part of the number. The three rows of this shape differ only in the four
    // letters after "ftyp", and these alone decide between video, sound and image.
    QTest::newRow("mp4") << QByteArray("\x00\x00\x00\x18"
                                       "ftypisom",
                                       12)
                         << "video/mp4";
    QTest::newRow("m4a") << QByteArray("\x00\x00\x00\x18"
                                       "ftypM4A ",
                                       12)
                         << "audio/mp4";
    QTest::newRow("avif") << QByteArray("\x00\x00\x00\x18"
                                        "ftypavif",
                                        12)
                          << "image/avif";
    QTest::newRow("webm") << QByteArray("\x1A\x45\xDF\xA3\x01\x00") << "video/webm";
    QTest::newRow("ogg") << QByteArray("OggS\x00\x02") << "audio/ogg";
    QTest::newRow("mp3 with a tag") << QByteArray("ID3\x04\x00") << "audio/mpeg";
    // An empty type stands for bytes that are not recognised; a download with such a head is
    // refused.
    QTest::newRow("html") << QByteArray("<!DOCTYPE html><html>") << "";
    QTest::newRow("svg (may hold scripts)") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'>") << "";
    QTest::newRow("json") << QByteArray("{\"error\": \"not found\"}") << "";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("a zip") << QByteArray("PK\x03\x04") << "";
    QTest::newRow("WebVTT captions") << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000") << "text/vtt";
    QTest::newRow("WebVTT after a byte order mark") << QByteArray("\xEF\xBB\xBFWEBVTT - Fireworks\n") << "text/vtt";
    QTest::newRow("WebVTT and nothing else") << QByteArray("WEBVTT") << "text/vtt";
    // The word counts only when it ends there: the end of the bytes, a line end or a space may
    // follow it, as in the rows above, but not another letter.
    QTest::newRow("a word that starts as WebVTT") << QByteArray("WEBVTTX\n") << "";
    QTest::newRow("WebVTT not first") << QByteArray("\nWEBVTT\n") << "";
    QTest::newRow("SubRip captions") << QByteArray("1\n00:00:00,000 --> 00:00:01,000\nhi\n") << "";
}

void TestMediaKeeper::sniffs_the_bytes()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, type);
    QCOMPARE(sniff_media_type(head), type);
}

void TestMediaKeeper::public_addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("is_public");
    QTest::newRow("loopback") << "127.0.0.1" << false;
    QTest::newRow("loopback, elsewhere in 127/8") << "127.5.6.7" << false;
    QTest::newRow("IPv6 loopback") << "::1" << false;
    // An IPv4 address written inside an IPv6 one must be judged as the IPv4 address it holds, or
    // this form would pass for public.
    QTest::newRow("IPv4 loopback mapped into IPv6") << "::ffff:127.0.0.1" << false;
    QTest::newRow("private 10/8") << "10.1.2.3" << false;
    QTest::newRow("private 172.16/12") << "172.20.0.1" << false;
    QTest::newRow("private 192.168/16") << "192.168.1.1" << false;
    QTest::newRow("private, mapped") << "::ffff:192.168.1.1" << false;
    QTest::newRow("shared 100.64/10") << "100.64.0.1" << false;
    QTest::newRow("link-local") << "169.254.169.254" << false;
    QTest::newRow("IPv6 link-local") << "fe80::1" << false;
    QTest::newRow("IPv6 unique local") << "fd00::1" << false;
    QTest::newRow("unspecified") << "0.0.0.0" << false;
    QTest::newRow("this network") << "0.1.2.3" << false;
    QTest::newRow("multicast") << "224.0.0.1" << false;
    QTest::newRow("public IPv4") << "93.184.216.34" << true;
    QTest::newRow("public IPv6") << "2606:2800:220:1:248:1893:25c8:1946" << true;
    QTest::newRow("just outside 172.16/12") << "172.32.0.1" << true;
}

void TestMediaKeeper::public_addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, is_public);
    // The rule gives the reason an address is refused, and an empty text for a public one. Only
    // that difference is checked here; the wording for loopback is checked by the redirect test.
    QCOMPARE(non_public_reason(QHostAddress(address)).isEmpty(), is_public);
}

void TestMediaKeeper::one_file_data()
{
    // What the server writes. A final "<close>" or "<reset>" is not sent: it tells one_file() how
    // to end the connection after the bytes before it.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("kind");
    // A part of the message is enough, and the empty text is found in any message, so a row with
    // no reason leaves the wording open.
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QByteArray>("kept"); // the content kept under its SHA-256; empty: none

    const QByteArray file = png(300000);
    QTest::newRow("a file with its length")
        << answer("200 OK", file, {}, "image/png") << int(MediaResult::Kept) << QString() << file;
    QTest::newRow("a file in chunks") << chunked(file) << int(MediaResult::Kept) << QString() << file;
    // Neither a length nor chunks: the server then closes after the last byte, and that close is
    // what makes the file whole.
    QTest::newRow("a file that ends with the connection")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n" + file) << int(MediaResult::Kept)
        << QString() << file;
    QTest::newRow("the type named by the server is not trusted")
        << answer("200 OK", file, {}, "text/html") << int(MediaResult::Kept) << QString() << file;
    // 2 << 20 is 2,097,152 bytes, twice the cap one_file() sets. Here the head already names the
    // size; in the chunked row below no size is told ahead, so the cap has to be kept while the
    // bytes come in.
    QTest::newRow("over the cap, by its length")
        << answer("200 OK", png(2 << 20), {}, "image/png") << int(MediaResult::Failed) << "too large" << QByteArray();
    QTest::newRow("over the cap, in chunks")
        << chunked(png(2 << 20)) << int(MediaResult::Failed) << "too large" << QByteArray();
    QTest::newRow("an HTML page with 200")
        << answer("200 OK", "<!DOCTYPE html><html><body>Not found</body></html>", {}, "image/jpeg")
        << int(MediaResult::Failed) << "not an image, a video, a sound or captions" << QByteArray();
    QTest::newRow("a short text") << answer("200 OK", "no", {}, "image/png") << int(MediaResult::Failed)
                                  << "not an image, a video, a sound or captions" << QByteArray();
    QTest::newRow("empty") << answer("200 OK", "", {}, "image/png") << int(MediaResult::Failed) << "empty"
                           << QByteArray();
    // Captions are text: kept whole only when all of it is UTF-8 without a NUL, under a cap of its own.
    const QByteArray cue = "WEBVTT\n\n00:00.000 --> 00:02.000\nالألعاب النارية فوق الخليج\n";
    QTest::newRow("captions") << answer("200 OK", cue, {}, "text/vtt") << int(MediaResult::Kept) << QString() << cue;
    // The cue is under 100 bytes, so 19,000 more stay below the 20,000 allowed for captions, while
    // the 20,000 added in the row over the cap go past it.
    QTest::newRow("captions in chunks") << chunked(cue + QByteArray(19000, 'x')) << int(MediaResult::Kept) << QString()
                                        << cue + QByteArray(19000, 'x');
    // C3 opens a sequence of two bytes and "(" cannot be its second. The start is good WebVTT, so
    // a check of the first bytes alone would let the file through.
    QTest::newRow("captions with a byte that is not UTF-8 past the head")
        << answer("200 OK", cue + QByteArray(100, 'a') + "\xC3(", {}, "text/vtt") << int(MediaResult::Failed)
        << "not WebVTT captions: text that is not valid UTF-8" << QByteArray();
    // The length is given because the literal holds a NUL. A NUL is valid UTF-8, so the check for
    // bad UTF-8 does not find it and it needs one of its own.
    QTest::newRow("captions with a NUL byte")
        << answer("200 OK", cue + QByteArray("a\0b", 3), {}, "text/vtt") << int(MediaResult::Failed)
        << "not WebVTT captions: text with a NUL byte" << QByteArray();
    QTest::newRow("captions over their cap, far under the files' cap")
        << answer("200 OK", cue + QByteArray(20000, 'x'), {}, "text/vtt") << int(MediaResult::Failed)
        << "too large for captions: more than 20,000 bytes" << QByteArray();
    QTest::newRow("404") << answer("404 Not Found", "gone") << int(MediaResult::Gone) << "HTTP 404" << QByteArray();
    QTest::newRow("410") << answer("410 Gone", "gone") << int(MediaResult::Gone) << "HTTP 410" << QByteArray();
    QTest::newRow("500") << answer("500 Oops", "x") << int(MediaResult::Failed) << "HTTP 500" << QByteArray();
    QTest::newRow("429 with Retry-After") << answer("429 Too Many", "x", "Retry-After: 120\r\n")
                                          << int(MediaResult::Failed) << "HTTP 429" << QByteArray();
    // The answer names a length, so the server leaves the connection open after 100,000 bytes and
    // sends nothing more; only the client's own stall bound can end this download.
    QTest::newRow("stalls mid-file") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" +
                                                   file.left(100000))
                                     << int(MediaResult::Failed) << "no data for 0.5 s" << QByteArray();
    QTest::newRow("cut mid-file") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" +
                                                file.left(100000) + "<close>")
                                  << int(MediaResult::Failed) << "closed after 100,000 bytes" << QByteArray();
    QTest::newRow("cut mid-chunk") << chunked(file).left(50000) + "<close>" << int(MediaResult::Failed) << "closed"
                                   << QByteArray();
    QTest::newRow("reset mid-file") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" +
                                                  file.left(100000) + "<reset>")
                                    << int(MediaResult::Failed) << QString() << QByteArray();
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << int(MediaResult::Failed)
                              << "does not speak HTTP" << QByteArray();
    // Every address gets this same answer, so each hop leads to another until the count of
    // redirects stops it.
    QTest::newRow("redirects without end") << answer("302 Found", "", "Location: /again\r\n")
                                           << int(MediaResult::Failed) << "more than 5 redirects" << QByteArray();
}

void TestMediaKeeper::one_file()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    QFETCH(QByteArray, kept);

    RawServer server([&](QTcpSocket* socket) {
        // A copy, because the end mark is cut off it and the lambda may run again for the next
        // request, as it does for the redirects. Both marks are seven characters long.
        QByteArray bytes = answer;
        const bool close = bytes.endsWith("<close>");
        const bool reset = bytes.endsWith("<reset>");
        if (close || reset)
            bytes.chop(7);
        socket->write(bytes);
        if (close) {
            socket->disconnectFromHost();
        } else if (reset) {
            // An abort throws away what is not yet sent. The bytes are flushed first so that the
            // reset can come in the middle of the file and not before it.
            socket->waitForBytesWritten(1000);
            socket->abort();
        } else if (!answer.contains("Content-Length") && !answer.contains("chunked")) {
            // Without a length or chunks the client can learn the end only from the close. In the
            // other rows the connection is left open, so the client must find the end by itself.
            socket->disconnectFromHost();
        }
    });
    MediaLimits limits = loopback_limits();
    limits.max_bytes = 1 << 20;
    const std::optional<MediaResult> result = fetch(server.url(QStringLiteral("/a.png")), media(), limits);
    QVERIFY(result);
    QCOMPARE(int(result->kind), kind);
    QVERIFY2(result->reason.contains(reason), qPrintable(result->reason));
    // Rows have no column for the pause, so the one that sends it is picked by its name. QCOMPARE
    // leaves the test at a mismatch.
    if (QString(QTest::currentDataTag()) == QLatin1String("429 with Retry-After"))
        QCOMPARE(result->retry_after_s, 120);
    // Only a whole file, under its content's name; nothing under the temporary folder.
    QCOMPARE(files_under(media()), kept.isEmpty() ? QStringList() : kept_path(kept));
    if (!kept.isEmpty()) {
        QCOMPARE(result->sha256, sha(kept));
        // The type comes from the content, not from the header: the row served as text/html has to
        // give image/png here.
        QCOMPARE(result->content_type,
                 kept.startsWith("WEBVTT") ? QStringLiteral("text/vtt") : QStringLiteral("image/png"));
        QFile file(media() + "/" + media_relative_path(result->sha256));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kept);
    }
}

void TestMediaKeeper::loopback_spelled_otherwise_is_refused_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("localhost.") << "localhost.";
    QTest::newRow("127.1") << "127.1";
    QTest::newRow("decimal") << "2130706433";
    QTest::newRow("IPv6") << "[::1]";
    QTest::newRow("mapped") << "[::ffff:127.0.0.1]";
    QTest::newRow("127.0.0.1 itself") << "127.0.0.1";
}

void TestMediaKeeper::loopback_spelled_otherwise_is_refused()
{
    QFETCH(QString, host);
    int requests = 0;
    RawServer server([&](QTcpSocket* socket) {
        ++requests;
        socket->write(answer("200 OK", png(100), {}, "image/png"));
    });
    // The text after the last colon of the server's address is its port; the same server is then
    // addressed under the row's host name.
    const QString port = server.base().section(QLatin1Char(':'), -1);
    MediaLimits limits = loopback_limits();
    limits.allow_private = false;
    const std::optional<MediaResult> direct =
        fetch(QStringLiteral("http://%1:%2/a.png").arg(host, port), media(), limits);
    QVERIFY(direct);
    QCOMPARE(direct->kind, MediaResult::Failed);
    // Whether a name such as "127.1" resolves is up to the system's resolver. Both outcomes are a
    // refusal, and the count of requests below shows that neither reached the server.
    QVERIFY2(direct->reason.contains("loopback") || direct->reason.contains("cannot be found"),
             qPrintable(direct->reason));
    QCOMPARE(requests, 0);
    QCOMPARE(files_under(media()), QStringList());
}

void TestMediaKeeper::redirect_to_a_private_address_is_not_followed_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("loopback elsewhere in 127/8") << "127.0.0.2";
    QTest::newRow("IPv6 loopback") << "[::1]";
    QTest::newRow("mapped loopback") << "[::ffff:127.0.0.2]";
}

// The first hop plays a public server: the rule takes 127.0.0.1 alone for public. Its redirect
// to any other loopback address is checked again and refused before a connection is made.
void TestMediaKeeper::redirect_to_a_private_address_is_not_followed()
{
    QFETCH(QString, host);
    int requests = 0;
    QString port;
    RawServer server([&](QTcpSocket* socket) {
        ++requests;
        socket->write(
            answer("302 Found", "", QStringLiteral("Location: http://%1:%2/b.png\r\n").arg(host, port).toLatin1()));
    });
    // The port is known only once the server exists, while its lambda has to name it in the
    // redirect. The lambda holds `port` by reference and runs only when a request comes, after
    // this line.
    port = server.base().section(QLatin1Char(':'), -1);
    MediaLimits limits = loopback_limits();
    limits.allow_private = false;
    // Like non_public_reason(), an empty text lets the address through. The other addresses still
    // go to the real rule, so the second hop is judged as it would be outside the test.
    limits.address_rule = [](const QHostAddress& address) {
        return address == QHostAddress(QStringLiteral("127.0.0.1")) ? QString() : non_public_reason(address);
    };
    const std::optional<MediaResult> result = fetch(server.url(QStringLiteral("/a.png")), media(), limits);
    QVERIFY(result);
    QCOMPARE(result->kind, MediaResult::Failed);
    QVERIFY2(result->reason.contains(QStringLiteral("is a loopback address, not followed")),
             qPrintable(result->reason));
    // The one request is the first hop, which was answered with the redirect.
    QCOMPARE(requests, 1);
    QCOMPARE(files_under(media()), QStringList());
}

void TestMediaKeeper::odd_addresses_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("target"); // as the server receives it; empty: not asked
    QTest::addColumn<bool>("kept");
    // The dots reach the server as they were written: the client does not shorten the path, and
    // the path has no part in where the file is stored.
    QTest::newRow("dot segments") << "/a/../../../etc/passwd" << QByteArray("/a/../../../etc/passwd") << true;
    QTest::newRow("an encoded slash") << "/a%2F..%2F..%2Fb.png" << QByteArray("/a%2F..%2F..%2Fb.png") << true;
    // Only "<", ">" and "|" are newly encoded on the way. %00 and %0A stay as they are and are not
    // decoded into a NUL and a line feed.
    QTest::newRow("names unsafe as file names")
        << "/con:a*b?c=<d>|e%00f%0A.png" << QByteArray("/con:a*b?c=%3Cd%3E%7Ce%00f%0A.png") << true;
    const QString long_name = "/" + QString(5000, QLatin1Char('n')) + ".png";
    // 5,005 characters are asked for and kept; the 9,000 of the next row are refused without a
    // request, which is why its target is empty.
    QTest::newRow("a very long name") << long_name << long_name.toLatin1() << true;
    QTest::newRow("a name longer than an address may be")
        << "/" + QString(9000, QLatin1Char('n')) << QByteArray() << false;
}

void TestMediaKeeper::odd_addresses()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, target);
    QFETCH(bool, kept);
    RawServer server([](QTcpSocket* socket) { socket->write(answer("200 OK", png(1000), {}, "image/png")); });
    const std::optional<MediaResult> result = fetch(server.url(path), media(), loopback_limits());
    QVERIFY(result);
    QCOMPARE(result->kind == MediaResult::Kept, kept);
    QCOMPARE(server.last_target(), target);
    // Whatever the address, the file is named by its content only.
    QCOMPARE(files_under(media()), kept ? kept_path(png(1000)) : QStringList());
}

void TestMediaKeeper::keeper_keeps_a_page_of_files()
{
    // Both addresses under /same give the same 5,000 bytes, which is how the test comes to three
    // kept addresses but two files.
    RawServer server([](QTcpSocket* socket, const QByteArray& target) {
        if (target.startsWith("/same"))
            socket->write(answer("200 OK", png(5000, 's'), {}, "image/png"));
        else if (target == "/other.png")
            socket->write(answer("200 OK", png(7000, 'o'), {}, "image/png"));
        else if (target == "/broken.png")
            socket->write(answer("500 Oops", "x"));
        else
            socket->write(answer("404 Not Found", "x"));
    });
    const QStringList urls{server.url("/same-1.png"), server.url("/same-2.png"), server.url("/other.png"),
                           server.url("/broken.png"), server.url("/gone.png")};
    archive_with_media(archive_path(), urls);

    MediaKeeper keeper(archive_path(), loopback_settings());
    // The batch's name appears in its closing line, and the reason at that line's end is the one
    // of the failed file, not of the gone one.
    keeper.add_batch(QStringLiteral("page 1"), refs(urls));
    QStringList lines;
    const std::atomic<bool> cancel{false};
    QVERIFY(keeper.wait(cancel, [&](const QString& line) { lines << line; }));
    QCOMPARE(lines, QStringList{"Media of page 1: 3 kept, 1 failed, 1 gone: HTTP 500"});

    // The same content under two addresses is one file.
    QCOMPARE(files_under(media()), sorted(kept_path(png(5000, 's')) + kept_path(png(7000, 'o'))));
    // Sorted by address the paths run /broken, /gone, /other, /same-1, /same-2, hence the indices
    // 3, 4, 2, 0, 1.
    QCOMPARE(states(archive_path()), (QList<QStringList>{{urls[3], "failed", "HTTP 500"},
                                                         {urls[4], "gone", "HTTP 404: the file is gone"},
                                                         {urls[2], "kept", ""},
                                                         {urls[0], "kept", ""},
                                                         {urls[1], "kept", ""}}));
    TwittArchive archive(archive_path());
    archive.archive_open();
    // Totals count contents, not addresses: 5,000 + 7,000 bytes in two files. The failed file is
    // the one still to fetch; the gone one is counted apart.
    QCOMPARE(archive.media_totals().files, 2);
    QCOMPARE(archive.media_totals().bytes, 12000);
    QVERIFY(media_folder_line(archive, archive_path()).contains(": 2 files, 12.0 kB; 1 still to fetch; 1 gone"));

    // A page whose files are all kept says nothing and asks nothing.
    keeper.add_batch(QStringLiteral("page 2"), refs(urls.mid(0, 3)));
    QVERIFY(keeper.wait(cancel, [&](const QString& line) { lines << line; }));
    // Still the single line of page 1, so the second wait added none.
    QCOMPARE(lines.size(), 1);
}

void TestMediaKeeper::a_file_that_changes_between_runs()
{
    // The first run is cut in the middle of the old content; the second gets the new one whole.
    int run = 0;
    RawServer server([&](QTcpSocket* socket) {
        if (run == 0) {
            // 80,000 of the 200,000 promised bytes, then a close: the download must fail, and its
            // part must not stay in the media folder.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + png(200000, 'x').left(80000));
            socket->disconnectFromHost();
        } else {
            socket->write(answer("200 OK", png(150000, 'y'), {}, "image/png"));
        }
    });
    archive_with_media(archive_path(), {server.url("/f.png")});
    QVERIFY(keep_all(archive_path(), loopback_settings()).join('\n').contains("1 failed: the connection closed"));
    QCOMPARE(files_under(media()), QStringList());
    {
        // The block closes this connection before the keeper opens the archive again.
        RawConnection raw(archive_path());
        // The failure has put the next try into the future. Zero makes the file due now, so the
        // second run does not have to wait out the pause.
        raw.exec(QStringLiteral("UPDATE media_file SET next_try = 0"));
    }
    run = 1;
    QVERIFY(keep_all(archive_path(), loopback_settings()).join('\n').contains("1 kept"));
    QCOMPARE(files_under(media()), kept_path(png(150000, 'y')));
    // Kept, it is not asked again, and what was kept stays as it was.
    run = 0;
    // With `run` back at 0 the server would cut the old content once more; the folder must still
    // hold the new file and nothing else.
    keep_all(archive_path(), loopback_settings());
    QCOMPARE(files_under(media()), kept_path(png(150000, 'y')));
}

void TestMediaKeeper::failed_and_gone_files_wait()
{
    int requests = 0;
    RawServer server([&](QTcpSocket* socket, const QByteArray& target) {
        ++requests;
        socket->write(target == "/gone.png" ? answer("410 Gone", "x")
                                            : answer("503 Busy", "x", "Retry-After: 7200\r\n"));
    });
    archive_with_media(archive_path(), {server.url("/gone.png"), server.url("/busy.png")});
    keep_all(archive_path(), loopback_settings());
    // One request for each file. The count is the same after the second run because both rows now
    // have a next try that lies ahead.
    QCOMPARE(requests, 2);
    keep_all(archive_path(), loopback_settings());
    QCOMPARE(requests, 2);

    // Taken after both runs, so a next try set during the first lies slightly less than its full
    // pause ahead. The checks allow for this: 7,000 of the 7,200 seconds asked for, and 100
    // seconds off the pause of a gone file.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QList<QStringList> waits =
        archive_rows(archive_path(), QStringLiteral("SELECT url, state, tries, next_try FROM media_file ORDER BY url"));
    // Sorted by address, /busy.png comes first though it was listed second.
    QCOMPARE(waits[0][1], QStringLiteral("failed"));
    QVERIFY(waits[0][3].toLongLong() >= now + 7000); // Retry-After, longer than the first pause
    QCOMPARE(waits[1][1], QStringLiteral("gone"));
    QVERIFY(waits[1][3].toLongLong() >= now + media_gone_pause_s - 100);
    // The pause is a minute after the first try and 240 seconds after the third, two doublings on.
    // After forty it is held at a day; doubling all the way would pass any useful time.
    QCOMPARE(media_backoff_s(1), 60);
    QCOMPARE(media_backoff_s(3), 240);
    QCOMPARE(media_backoff_s(40), 24 * 3600);
}

void TestMediaKeeper::links_planted_in_the_media_folder_are_not_followed_data()
{
    QTest::addColumn<QString>("where"); // the link's place
    QTest::addColumn<bool>("kept");
    QTest::newRow("at the next temporary files' names") << QStringLiteral("part") << true;
    QTest::newRow("in place of tmp/") << QStringLiteral("tmp") << false;
    QTest::newRow("in place of the file's first folder") << QStringLiteral("folder") << false;
    QTest::newRow("in place of the file itself") << QStringLiteral("file") << true;
}

// Someone who may write in the media folder plants links where a download will write: the download
// never writes through one. A temporary file is made anew under a name nobody took; a folder on a
// kept file's way must be a real folder of the media folder (else the download stops, nothing kept);
// a link in the kept file's own place is replaced by the file.
void TestMediaKeeper::links_planted_in_the_media_folder_are_not_followed()
{
    QFETCH(QString, where);
    QFETCH(bool, kept);
    const QByteArray body = png(5000, 'l');
    RawServer server([&](QTcpSocket* socket) { socket->write(answer("200 OK", body, {}, "image/png")); });
    // A folder outside the media folder with one file in it, the target of the planted links.
    // Whatever the row, it must end with that one file and its old content.
    const QString victim = m_dir->file_path(QStringLiteral("victim"));
    QVERIFY(QDir().mkpath(victim));
    {
        QFile file(victim + QStringLiteral("/mine"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("someone else's");
    }
    const QString rel = media_relative_path(sha(body));
    QVERIFY(QDir().mkpath(media() + QStringLiteral("/tmp")));
    if (where == QLatin1String("part")) {
        // Asking for a number uses it up, so the download, which runs in this same process, begins
        // with the one after: if 7 comes back here, the links stand at 8, 9 and 10. The process id
        // is part of the name too.
        const quint64 next = next_temp_number() + 1;
        for (quint64 n = next; n < next + 3; ++n)
            QVERIFY(QFile::link(victim + QStringLiteral("/mine"),
                                media() +
                                    QStringLiteral("/tmp/%1-%2.part").arg(QCoreApplication::applicationPid()).arg(n)));
    } else if (where == QLatin1String("tmp")) {
        // A link cannot be made where a folder stands, so the empty tmp/ made above has to go
        // first.
        QVERIFY(QDir(media()).rmdir(QStringLiteral("tmp")));
        QVERIFY(QFile::link(victim, media() + QStringLiteral("/tmp")));
    } else if (where == QLatin1String("folder")) {
        // The first two characters of the relative path are the folder the kept file goes into.
        QVERIFY(QFile::link(victim, media() + QLatin1Char('/') + rel.left(2)));
    } else {
        // Here the folders on the way are real ones and only the last step, the file itself, is a
        // link.
        QVERIFY(QDir().mkpath(QFileInfo(media() + QLatin1Char('/') + rel).path()));
        QVERIFY(QFile::link(victim + QStringLiteral("/mine"), media() + QLatin1Char('/') + rel));
    }
    const std::optional<MediaResult> result = fetch(server.url(QStringLiteral("/l.png")), media(), loopback_limits());
    QVERIFY(result);
    QCOMPARE(result->kind == MediaResult::Kept, kept);
    // A folder that cannot be used is told apart from Failed, which stands for a fault of the file
    // or its server.
    if (!kept)
        QCOMPARE(int(result->kind), int(MediaResult::WriteFailed));
    // Another entry here would be a file written through a link to the folder; the content check
    // after it finds a write through a link to `mine`.
    QCOMPARE(QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"mine"});
    QFile mine(victim + QStringLiteral("/mine"));
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("someone else's"));
    if (kept) {
        const QString file = media() + QLatin1Char('/') + rel;
        // Reading the file alone would not tell a link from a real copy, since opening follows the
        // link.
        QVERIFY(!QFileInfo(file).isSymLink());
        QFile copy(file);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), body);
    }
}

void TestMediaKeeper::a_long_pause_leaves_its_files_for_a_later_run_data()
{
    QTest::addColumn<QByteArray>("retry_after");
    QTest::addColumn<qint64>("pause_s"); // what the pause is read as
    QTest::newRow("an hour") << QByteArray("3600") << qint64(3600);
    QTest::newRow("2^63 - 1 seconds") << QByteArray("9223372036854775807") << media_retry_after_max_s;
    QTest::newRow("just under 2^63") << QByteArray("9223372036854775000") << media_retry_after_max_s;
    // Retry-After may also be a date. The pause is then the time left until it, here thousands of
    // years, cut to the same maximum as the large numbers.
    QTest::newRow("a date in the year 9999")
        << QByteArray("Fri, 31 Dec 9999 23:59:59 +0000") << media_retry_after_max_s;
}

// One file of a host answers 429 asking for a long pause: the run's end does not wait it out. The
// host's other files stay pending, not asked before the pause is over, and one line says how many
// and from when; the file that was refused waits as long as it was asked (a number of any size is
// read as at most media_retry_after_max_s, so no sum overflows).
void TestMediaKeeper::a_long_pause_leaves_its_files_for_a_later_run()
{
    QFETCH(QByteArray, retry_after);
    QFETCH(qint64, pause_s);
    int requests = 0;
    RawServer server([&](QTcpSocket* socket, const QByteArray& target) {
        ++requests;
        socket->write(target == "/busy.png"
                          ? answer("429 Too Many Requests", "x", "Retry-After: " + retry_after + "\r\n")
                          : answer("200 OK", png(1000, target.at(1)), {}, "image/png"));
    });
    const QStringList urls{server.url("/busy.png"), server.url("/a.png"), server.url("/b.png"), server.url("/c.png"),
                           server.url("/d.png")};
    archive_with_media(archive_path(), urls);
    MediaSettings settings = loopback_settings();
    // With one request at a time to the host, the first address of the batch, /busy.png, is
    // answered before another is asked. Were more allowed at once, others would be under way when
    // the pause is learned, and the count of 1 would not hold.
    settings.max_per_host = 1;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    MediaKeeper keeper(archive_path(), settings);
    keeper.add_batch(QStringLiteral("page 1"), refs(urls));
    QStringList lines;
    const std::atomic<bool> cancel{false};
    QVERIFY(keeper.wait(cancel, [&](const QString& line) { lines << line; }));

    QCOMPARE(requests, 1);
    // Two bounds are at work: the refused file waits the whole pause as read, while the host's
    // other files are held no longer than media_host_hold_max_s.
    const qint64 held = std::min(pause_s, media_host_hold_max_s);
    const QString from = QDateTime::fromSecsSinceEpoch(before + held).toString("yyyy-MM-dd HH:mm");
    // The line gives the time to the minute, and the run may pass into the next minute after
    // `before` was taken, so the text one minute later is accepted as well.
    const QString from_late = QDateTime::fromSecsSinceEpoch(before + held + 60).toString("yyyy-MM-dd HH:mm");
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("Media of page 1: 0 kept, 1 failed: HTTP 429"));
    QVERIFY2(lines.at(1).startsWith("Media: 4 files wait out their server's pause; they are fetched from ") &&
                 (lines.at(1).contains(from) || lines.at(1).contains(from_late)),
             qPrintable(lines.at(1)));
    // The LIKE is 1 for /busy.png and 0 for the others, so the descending order puts the refused
    // file in row 0 and the four pending ones after it.
    const QList<QStringList> rows = archive_rows(
        archive_path(),
        QStringLiteral("SELECT url, state, next_try FROM media_file ORDER BY url LIKE '%/busy.png' DESC, url"));
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.at(0).at(1), QStringLiteral("failed"));
    // The pause is counted from the moment the answer came, which lies between `before` and now;
    // the two checks close the value in from both sides.
    QVERIFY(rows.at(0).at(2).toLongLong() >= before + pause_s);
    QVERIFY(rows.at(0).at(2).toLongLong() <= QDateTime::currentSecsSinceEpoch() + pause_s);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).at(1), QStringLiteral("pending"));
        QVERIFY(rows.at(i).at(2).toLongLong() >= before + held);
    }
    QCOMPARE(files_under(media()), QStringList());
}

void TestMediaKeeper::cancel_keeps_nothing_half()
{
    QStringList urls;
    // Promises 1,000,000 bytes and sends 100,000, so no download can finish while the test runs.
    RawServer server(
        [](QTcpSocket* socket) { socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + png(100000)); });
    for (int i = 0; i < 6; ++i)
        urls << server.url(QStringLiteral("/%1.png").arg(i));
    archive_with_media(archive_path(), urls);
    MediaSettings settings = loopback_settings();
    settings.limits.stall_ms = 60000;
    auto keeper = std::make_unique<MediaKeeper>(archive_path(), settings);
    keeper->add_batch(QStringLiteral("page 1"), refs(urls));
    // Waits until a temporary file exists, so that the cancel meets a download that is already
    // writing.
    QTRY_VERIFY(!files_under(media() + "/tmp").isEmpty());
    QElapsedTimer timer;
    timer.start();
    std::atomic<bool> cancel{true};
    // The flag is set before the wait begins; false says that the batch was not finished.
    QVERIFY(!keeper->wait(cancel, [](const QString&) {}));
    keeper.reset();
    // The time includes the keeper's destruction. Five seconds are far below the stall bound of
    // 60, so the open downloads have to be broken off, not waited out.
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(files_under(media()), QStringList());
    // A cancelled file does not count as failed: it stays pending, as if it had not been tried.
    for (const QStringList& row : states(archive_path()))
        QCOMPARE(row[1], QStringLiteral("pending"));
}

void TestMediaKeeper::full_disk_stops_the_downloads()
{
    // 3 << 20 is 3 MiB, three times what the limit set below lets a file hold, and under the
    // keeper no file can be written whole.
    RawServer server([](QTcpSocket* socket) { socket->write(answer("200 OK", png(3 << 20), {}, "image/png")); });
    QStringList urls;
    for (int i = 0; i < 3; ++i)
        urls << server.url(QStringLiteral("/%1.png").arg(i));
    archive_with_media(archive_path(), urls);

    // A file may grow to 1 MiB in this process; past it a write fails (EFBIG) as on a full disk.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ kills the process that goes past the limit. Ignored, it leaves the write
    // to return its error, which is what the download has to handle.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. A process may raise it again up to the hard one, so the old
    // value can be put back without special rights.
    small.rlim_cur = 1 << 20;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // A stall bound a busy machine cannot trip: what is tested is the write that fails.
    MediaSettings settings = loopback_settings();
    settings.limits.stall_ms = 30000;
    const QStringList lines = keep_all(archive_path(), settings);
    // Put back before the checks: a failed check leaves the function at once, and the tests after
    // it would then run under the small limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    // Three files were due, yet there is one line: the first failed write stops the run, and the
    // others are not reported one by one.
    QVERIFY2(lines.filter("downloads stopped").size() == 1, qPrintable(lines.join('\n')));
    QVERIFY2(lines.filter("downloads stopped").first().startsWith("Media: cannot write in "),
             qPrintable(lines.join('\n')));
    QCOMPARE(files_under(media()), QStringList());
    // The fault is the disk's, so no file is marked failed or given a pause; a later run finds
    // them still due.
    for (const QStringList& row : states(archive_path()))
        QCOMPARE(row[1], QStringLiteral("pending"));
    QCOMPARE(archive_rows(archive_path(), QStringLiteral("SELECT count(*) FROM twitt")), (QList<QStringList>{{"1"}}));
}

void TestMediaKeeper::read_only_folder_stops_the_downloads()
{
    RawServer server([](QTcpSocket* socket) { socket->write(answer("200 OK", png(1000), {}, "image/png")); });
    archive_with_media(archive_path(), {server.url("/a.png"), server.url("/b.png")});
    // The folder must exist before its permissions can be changed. Reading and entering it stay
    // allowed, so only making something inside it fails; cleanup() gives the permission back.
    QVERIFY(QDir().mkpath(media()));
    QVERIFY(QFile::setPermissions(media(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    const QStringList lines = keep_all(archive_path(), loopback_settings());
    QCOMPARE(lines.filter("downloads stopped").size(), 1);
    QVERIFY2(lines.join('\n').contains("the folder is read-only"), qPrintable(lines.join('\n')));
    for (const QStringList& row : states(archive_path()))
        QCOMPARE(row[1], QStringLiteral("pending"));
}

void TestMediaKeeper::kill_during_downloads()
{
    bool whole = false;
    RawServer server([&](QTcpSocket* socket, const QByteArray& target) {
        // The path's letter is the filler, so /a.png, /b.png and /c.png have different hashes and
        // end as three files.
        const QByteArray file = png(400000, target.at(1));
        if (whole)
            socket->write(answer("200 OK", file, {}, "image/png"));
        else
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 400000\r\n\r\n" + file.left(200000));
    });
    const QStringList urls{server.url("/a.png"), server.url("/b.png"), server.url("/c.png")};
    archive_with_media(archive_path(), urls);

    QProcess archiver;
    // Errors go straight to the test's own output; standard output stays with QProcess, to be read
    // after the second run.
    archiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    archiver.start(QStringLiteral(TWITTS_ARCHIVE_EXE),
                   {"--archive-folder", m_dir->path(), "--media-only", "--allow-private-media"});
    // Two at a time to one host: the third waits.
    QTRY_COMPARE_WITH_TIMEOUT(files_under(media() + "/tmp").size(), 2, 20000);
    // The program cannot catch this kill, so nothing of its own tidying runs: what is on the disk
    // and in the archive at this moment is what the next run finds.
    archiver.kill();
    QVERIFY(archiver.waitForFinished(5000));
    // Only temporary files, under their temporary names; every file still pending.
    for (const QString& file : files_under(media()))
        QVERIFY2(file.startsWith("tmp/") && file.endsWith(".part"), qPrintable(file));
    for (const QStringList& row : states(archive_path()))
        QCOMPARE(row[1], QStringLiteral("pending"));

    // From here the server sends whole files. The same command is started again with nothing
    // repaired between, so the second run has to cope with the leftovers.
    whole = true;
    archiver.start(QStringLiteral(TWITTS_ARCHIVE_EXE),
                   {"--archive-folder", m_dir->path(), "--media-only", "--allow-private-media"});
    // QTRY keeps this process's event loop turning while it waits, where waitForFinished() would
    // block it and with it the work of the server in this process.
    QTRY_COMPARE_WITH_TIMEOUT(archiver.state(), QProcess::NotRunning, 20000);
    QCOMPARE(archiver.exitCode(), 0);
    const QString out = QString::fromUtf8(archiver.readAllStandardOutput());
    QVERIFY2(out.contains("Media of the archive: 3 kept"), qPrintable(out));
    // 3 * 400,000 bytes are 1,200,000, shown as 1.2 MB, so the units are decimal.
    QVERIFY2(out.contains(": 3 files, 1.2 MB"), qPrintable(out));
    for (const QStringList& row : states(archive_path()))
        QCOMPARE(row[1], QStringLiteral("kept"));
    // The killed run's temporary files are gone too, now that no process writes them.
    QCOMPARE(files_under(media()),
             sorted(kept_path(png(400000, 'a')) + kept_path(png(400000, 'b')) + kept_path(png(400000, 'c'))));
}

QTEST_GUILESS_MAIN(TestMediaKeeper)
#include "test_media_keeper.moc"
