/*
 * Runs a timeline service against Mastodon and Bluesky doubles and turns the RSS it serves back
 * into values a test can compare. set_up() fills and starts the doubles, start_service() then
 * points a new service at their addresses, and walk_pages() fetches its pages over HTTP for the
 * readers to parse. The posts given to the Mastodon double stay in m_posts as the expected items.
 * With QtTest's default macros a failed check returns only from the helper it stands in, so the
 * caller goes on.
 */
#include "support/live_gateway_fixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

QStringList guids(const QByteArray& page)
{
    QStringList out;
    QXmlStreamReader xml(page);
    // readNextStartElement() gives false at a closing tag as well as at the end, so atEnd()
    // decides when to stop. That also turns true on malformed XML, which leaves the guids read so
    // far.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == QLatin1String("guid"))
            out << xml.readElementText();
        else if (!xml.isStartElement())
            xml.readNext();
    }
    return out;
}

QStringList kept_guids(const QList<LivePost>& posts)
{
    QStringList out;
    for (const LivePost& post : posts)
        if (post.kept)
            out << post.guid;
    return out;
}

QStringList all_guids(const QList<QByteArray>& pages)
{
    QStringList out;
    for (const QByteArray& page : pages)
        out += guids(page);
    return out;
}

// Walks the tokens once: an item tag appends an entry and later tags fill the last one, so a
// channel's own tags before the first item are passed over.
QList<PageItem> page_items(const QByteArray& page)
{
    const QString dc = QStringLiteral("http://purl.org/dc/elements/1.1/");
    const QString media = QStringLiteral("http://search.yahoo.com/mrss/");
    QList<PageItem> out;
    QXmlStreamReader xml(page);
    bool in_group = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("group"))
            in_group = false;
        if (!xml.isStartElement())
            continue;
        // Compared by URI, so the prefixes a page picks for these namespaces don't matter.
        const QString ns = xml.namespaceUri().toString();
        if (xml.name() == QLatin1String("item")) {
            out.append(PageItem{});
        } else if (out.isEmpty()) {
            continue;
        } else if (xml.name() == QLatin1String("guid")) {
            out.last().guid = xml.readElementText();
        } else if (xml.name() == QLatin1String("pubDate")) {
            out.last().date = xml.readElementText();
        } else if (ns == dc && xml.name() == QLatin1String("creator")) {
            out.last().author = xml.readElementText();
        } else if (ns == dc && xml.name() == QLatin1String("language")) {
            out.last().languages << xml.readElementText();
        } else if (xml.name() == QLatin1String("in-reply-to")) {
            out.last().reply_to = xml.attributes().value("ref").toString();
        } else if (ns == media && xml.name() == QLatin1String("group")) {
            in_group = true;
        } else if (ns == media && xml.name() == QLatin1String("content") &&
                   (!in_group || xml.attributes().value("isDefault") == QLatin1String("true"))) {
            // Three renditions in a group with one marked isDefault add one address; a content
            // outside a group needs no mark.
            out.last().kept_files << xml.attributes().value("url").toString();
        }
    }
    return out;
}

void compare_items(const QList<PageItem>& items, const QList<LivePost>& posts)
{
    // Checked first because the loop indexes both lists with the same i.
    QCOMPARE(items.size(), posts.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QCOMPARE(items.at(i).guid, posts.at(i).guid);
        QCOMPARE(items.at(i).date, posts.at(i).date);
        QCOMPARE(items.at(i).author, posts.at(i).author);
        QCOMPARE(items.at(i).reply_to, posts.at(i).reply_to);
        QCOMPARE(items.at(i).languages, posts.at(i).languages);
    }
}

LiveAnswer answer_with(const QByteArrayList& lines, int status)
{
    LiveAnswer answer;
    answer.status = status;
    for (const QByteArray& line : lines) {
        // Splits at the first colon only, so "Date: 10:20:30" gives "Date" and "10:20:30".
        const qsizetype colon = line.indexOf(':');
        answer.headers << qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return answer;
}

// Redirects descriptor 2 itself, so writes that bypass stdio are caught too. The flush first sends
// text already buffered to the old target. If the file can't be opened, m_saved stays -1 and
// nothing is redirected.
StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    if (m_file.open()) {
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
}

StderrCapture::~StderrCapture()
{
    restore();
}

QString StderrCapture::take()
{
    // Ends the capture: later output goes to the old target again.
    restore();
    // Descriptor 2 shared this file's offset, which the writes have moved to their end.
    m_file.seek(0);
    return QString::fromUtf8(m_file.readAll());
}

void StderrCapture::restore()
{
    // Lets the destructor call this again after take() without closing a descriptor twice.
    if (m_saved < 0)
        return;
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
}

void tls_identity(QList<QSslCertificate>& certs, QSslKey& key)
{
    // Deleted with its files on return, so the certificate and key are read into memory below.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess openssl;
    // Needs the openssl program on the PATH. -nodes leaves the key unencrypted, so QSslKey can
    // read it without a passphrase.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0, openssl.readAllStandardError().constData());
    certs = QSslCertificate::fromPath(dir.filePath("cert.pem"));
    QFile key_file(dir.filePath("key.pem"));
    QVERIFY(key_file.open(QIODevice::ReadOnly));
    key = QSslKey(key_file.readAll(), QSsl::Ec);
    QCOMPARE(certs.size(), 1);
    QVERIFY(!key.isNull());
}

LiveSettings fast()
{
    LiveSettings live;
    live.mastodon_pace_ms = live.bluesky_pace_ms = 0;
    return live;
}

void LiveGatewayFixture::set_up()
{
    m_mastodon = std::make_unique<MastodonDouble>();
    m_posts.clear();
    MastodonDouble::Account alice{QStringLiteral("109"), QStringLiteral("alice"), {}};
    // Counts down so that the statuses and m_posts both run newest first, from id 44110 to 401.
    for (int k = 110; k >= 1; --k) {
        m_posts << mastodon_post(k);
        alice.statuses << m_posts.last().upstream;
    }
    m_mastodon->add_account(alice);
    m_mastodon->add_account({QStringLiteral("110"), QStringLiteral("gone"), {}, true});
    QVERIFY(m_mastodon->start() != 0);

    m_bluesky = std::make_unique<BlueskyDouble>();
    QJsonArray feed;
    QJsonArray refused_feed;
    for (int k = 30; k >= 1; --k) {
        feed << bluesky_post(k).upstream;
        // QJsonObject values are copies, so the changed post has to be put back into the entry.
        QJsonObject entry = bluesky_post(k).upstream;
        QJsonObject post = entry.value("post").toObject();
        post.insert("author", QJsonObject{{"did", "did:plc:private"},
                                          {"handle", "private.bsky.social"},
                                          {"labels", QJsonArray{QJsonObject{{"src", "did:plc:private"},
                                                                            {"val", "!no-unauthenticated"}}}}});
        entry.insert("post", post);
        refused_feed << entry;
    }
    m_bluesky->add_account(bluesky_handle, bluesky_did, feed);
    m_bluesky->add_account(QStringLiteral("private.bsky.social"), QStringLiteral("did:plc:private"), refused_feed);
    QVERIFY(m_bluesky->start() != 0);
}

void LiveGatewayFixture::tear_down()
{
    // The service goes first, while the doubles whose addresses it was given still exist.
    m_service.reset();
    m_mastodon.reset();
    m_bluesky.reset();
}

void LiveGatewayFixture::start_service(LiveSettings live)
{
    m_service = std::make_unique<TimelineService>();
    // A Mastodon base set by the test is kept; the Bluesky one is replaced regardless. set_up()
    // must have run, since the doubles are asked for their addresses here.
    if (live.mastodon_base.isEmpty())
        live.mastodon_base = m_mastodon->base_url();
    live.bluesky_base = m_bluesky->base_url();
    m_service->set_live(live);
    QVERIFY(m_service->listen() != 0);
}

// Stops after the first page without guids, which is still returned: posts on pages 1 to 3 give
// four pages. A status other than 200 ends the walk with the pages so far and only a warning, so a
// test has to check what it got.
QList<QByteArray> LiveGatewayFixture::walk_pages(const QString& user, int first, int last)
{
    QList<QByteArray> pages;
    for (int page = first; page <= last; ++page) {
        const Answer answer = http_get(page_url(user, page));
        if (answer.status != 200) {
            qWarning("page %d: %d %s", page, answer.status, answer.body.constData());
            break;
        }
        pages << answer.body;
        if (guids(answer.body).isEmpty())
            break;
    }
    return pages;
}
