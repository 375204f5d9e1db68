#include "support/live_gateway_fixture.h"
#include "timeline/twitt_page.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What a failure case does to the doubles or the service before the page is asked for.
enum Setup
{
    Plain,
    RefuseAnonymous,
    MastodonServerError,
    MastodonBrokenJson,
    MastodonTooSlow,
    Unreachable,
    LiveOff,
    BlueskyBrokenJson,
    BlueskyServerError,
    MastodonHuge,
    MastodonGone,
    BlueskyTakenDown,
    BlueskyDeactivated,
    MastodonTrickles,
    BlueskyLabelInProfileOnly,
    MastodonBomb,
    BlueskyRedirectLoop,
};

} // namespace

// How each upstream failure reaches the tool: a status and the reason in words, answers bounded in
// size, addresses longer than the tool takes, and a standard error that carries no control characters.
class TestLiveFailures : public QObject, private LiveGatewayFixture
{
    Q_OBJECT

private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void failures_data();
    void failures();
    void an_endless_answer_is_read_no_further_than_the_bound();
    void an_address_longer_than_the_tool_takes_is_cut();
    void standard_error_carries_no_control_characters_data();
    void standard_error_carries_no_control_characters();
};

void TestLiveFailures::failures_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("words");

    const QString alice = QStringLiteral("alice@") + mastodon_host;
    QTest::newRow("Mastodon: unknown account")
        << "nobody@" + mastodon_host << int(Plain) << 404 << "has no account named nobody";
    QTest::newRow("Mastodon: suspended account") << "gone@" + mastodon_host << int(Plain) << 404 << "is suspended";
    QTest::newRow("Mastodon: suspended, 410 from an older server")
        << alice << int(MastodonGone) << 404 << "alice@social.example is suspended";
    QTest::newRow("Mastodon: no reading without a login") << alice << int(RefuseAnonymous) << 403 << "not logged in";
    QTest::newRow("Mastodon: server error") << alice << int(MastodonServerError) << 502 << "answered HTTP 500";
    QTest::newRow("Mastodon: broken JSON") << alice << int(MastodonBrokenJson) << 502 << "cannot be read";
    QTest::newRow("Mastodon: no answer in time") << alice << int(MastodonTooSlow) << 502 << "did not answer within";
    QTest::newRow("Mastodon: answer trickles after its headers")
        << alice << int(MastodonTrickles) << 502 << "did not answer within";
    QTest::newRow("Mastodon: answer too large") << alice << int(MastodonHuge) << 502 << "larger than 8 MiB";
    // Never unpacked, since none was asked for; the tool hears that, not that its posts were broken.
    QTest::newRow("Mastodon: a compressed answer unasked, unpacking past any bound")
        << alice << int(MastodonBomb) << 502 << "sent a compressed answer (deflate) though none was asked for";
    QTest::newRow("Bluesky: redirects in a loop")
        << bluesky_handle << int(BlueskyRedirectLoop) << 502 << "redirected more than 3 times";
    QTest::newRow("Mastodon: unreachable") << alice << int(Unreachable) << 502 << "Could not reach";
    QTest::newRow("Bluesky: unknown handle")
        << "nobody.bsky.social" << int(Plain) << 404 << "no account nobody.bsky.social";
    QTest::newRow("Bluesky: unknown DID") << "did:plc:nobody" << int(Plain) << 404 << "Profile not found";
    QTest::newRow("Bluesky: taken down") << bluesky_handle << int(BlueskyTakenDown) << 404 << "has taken down";
    QTest::newRow("Bluesky: deactivated") << bluesky_handle << int(BlueskyDeactivated) << 404 << "is deactivated";
    QTest::newRow("Bluesky: author refuses logged-out viewers")
        << "private.bsky.social" << int(Plain) << 403 << "not to show their posts";
    QTest::newRow("Bluesky: author refuses logged-out viewers, said in the profile only")
        << bluesky_handle << int(BlueskyLabelInProfileOnly) << 403 << "not to show their posts";
    QTest::newRow("Bluesky: broken JSON") << bluesky_handle << int(BlueskyBrokenJson) << 502 << "cannot be read";
    QTest::newRow("Bluesky: server error") << bluesky_handle << int(BlueskyServerError) << 502 << "HTTP 500";
    QTest::newRow("not a live name") << "abc" << int(Plain) << 404 << "neither a Mastodon address";
    QTest::newRow("live sources off") << alice << int(LiveOff) << 404 << "are off";
}

void TestLiveFailures::failures()
{
    QFETCH(QString, user);
    QFETCH(int, setup);
    QFETCH(int, status);
    QFETCH(QString, words);

    LiveSettings live = fast();
    UpstreamFault fault;
    // The first page of posts, after the account was found: WebFinger and the lookup on Mastodon,
    // the profile on Bluesky.
    fault.on_request = user.contains(QLatin1Char('@')) ? 3 : 2;
    switch (setup) {
    case RefuseAnonymous:
        m_mastodon->refuse_anonymous = true;
        break;
    case MastodonServerError:
        fault.kind = UpstreamFault::Status;
        m_mastodon->set_fault(fault);
        break;
    case MastodonBrokenJson:
        fault.kind = UpstreamFault::BrokenJson;
        m_mastodon->set_fault(fault);
        break;
    case MastodonTooSlow:
        fault.kind = UpstreamFault::Slow;
        fault.delay_ms = 3000;
        m_mastodon->set_fault(fault);
        live.upstream_timeout_ms = 300;
        break;
    case Unreachable:
        live.mastodon_base = QStringLiteral("http://127.0.0.1:1");
        break;
    case LiveOff:
        live.enabled = false;
        break;
    case BlueskyBrokenJson:
        fault.kind = UpstreamFault::BrokenJson;
        m_bluesky->set_fault(fault);
        break;
    case BlueskyServerError:
        fault.kind = UpstreamFault::Status;
        m_bluesky->set_fault(fault);
        break;
    case MastodonHuge:
        fault.kind = UpstreamFault::Huge;
        m_mastodon->set_fault(fault);
        break;
    case MastodonGone: {
        MastodonDouble::Account gone{QStringLiteral("109"), QStringLiteral("alice"), {}};
        gone.lookup_status = 410;
        m_mastodon->add_account(gone);
        break;
    }
    case MastodonTrickles:
        fault.kind = UpstreamFault::Trickle;
        m_mastodon->set_fault(fault);
        live.upstream_timeout_ms = 400;
        break;
    case MastodonBomb:
        fault.kind = UpstreamFault::Bomb;
        m_mastodon->set_fault(fault);
        break;
    case BlueskyRedirectLoop:
        fault.kind = UpstreamFault::Redirect;
        fault.on_request = 0;
        fault.location =
            m_bluesky->base_url() + QStringLiteral("/xrpc/app.bsky.actor.getProfile?actor=") + bluesky_handle;
        m_bluesky->set_fault(fault);
        break;
    case BlueskyTakenDown:
        m_bluesky->set_profile_error(bluesky_did, QStringLiteral("AccountTakedown"));
        break;
    case BlueskyDeactivated:
        m_bluesky->set_profile_error(bluesky_did, QStringLiteral("AccountDeactivated"));
        break;
    case BlueskyLabelInProfileOnly:
        m_bluesky->set_profile_labels(bluesky_did,
                                      QJsonArray{QJsonObject{{"src", bluesky_did}, {"val", "!no-unauthenticated"}}});
        break;
    default:
        break;
    }
    start_service(live);

    const Answer answer = http_get(page_url(user, 1));
    QCOMPARE(answer.status, status);
    QVERIFY(answer.type.startsWith("text/plain"));
    // The tool shows the first line of the body to the user: it must say why, in words.
    QVERIFY2(answer.first_line().contains(words), qPrintable(answer.first_line()));
    QVERIFY(answer.first_line().size() < 300);
    // Known from the profile before any post is asked for.
    if (setup == BlueskyLabelInProfileOnly)
        QCOMPARE(m_bluesky->requests().filter(QStringLiteral("getAuthorFeed")), QStringList{});

    // An unknown or refused account is not asked about again at once, however often the tool retries.
    if ((status == 404 || status == 403) && setup != LiveOff && user != QLatin1String("abc")) {
        const int calls = m_mastodon->requests().size() + m_bluesky->requests().size();
        QCOMPARE(http_get(page_url(user, 1)).status, status);
        QCOMPARE(m_mastodon->requests().size() + m_bluesky->requests().size(), calls);
    }
}

// An answer that never ends is read only up to the bound, and no further: the upstream is hung up
// on, and what the service holds of it stays near the bound.
void TestLiveFailures::an_endless_answer_is_read_no_further_than_the_bound()
{
    UpstreamFault fault;
    fault.kind = UpstreamFault::Endless;
    fault.on_request = 3;
    m_mastodon->set_fault(fault);
    start_service(fast());
    const Answer answer = http_get(page_url(QStringLiteral("alice@") + mastodon_host, 1));
    QCOMPARE(answer.status, 502);
    QVERIFY2(answer.first_line().contains(QLatin1String("larger than 8 MiB")), qPrintable(answer.first_line()));
    QTRY_VERIFY(m_mastodon->endless_closed());
    // 8 MiB read, and what the sockets of both ends hold on loopback besides.
    QVERIFY2(m_mastodon->endless_sent() < 24 * 1024 * 1024, qPrintable(QString::number(m_mastodon->endless_sent())));
}

// A post whose address is longer than the tool takes in one field: the tool's own reader takes the
// page whole, the post keeps a guid of its own, and standard error says it was cut.
void TestLiveFailures::an_address_longer_than_the_tool_takes_is_cut()
{
    const QString long_url = QStringLiteral("https://%1/@bob/").arg(mastodon_host) + QString(70000, QLatin1Char('x'));
    QJsonArray statuses;
    QStringList expected;
    for (int k = 40; k >= 1; --k) {
        const LivePost post = mastodon_post(k);
        QJsonObject status = post.upstream;
        if (k == 21 || k == 23) {
            // Two addresses alike in their first 65,536 characters.
            status.insert("url", long_url + QString::number(k));
            status.insert("uri", long_url + QString::number(k));
        }
        statuses << status;
        if (post.kept)
            expected << post.guid;
    }
    m_mastodon->add_account({QStringLiteral("3000"), QStringLiteral("bob"), statuses});
    start_service(fast());

    StderrCapture capture;
    const Answer answer = http_get(page_url(QStringLiteral("bob@") + mastodon_host, 1));
    const QString err = capture.take();
    QCOMPARE(answer.status, 200);
    QVERIFY2(err.contains(QLatin1String("is longer than 65536 characters")), qPrintable(err));

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("page.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(answer.body);
    file.close();
    QStringList read;
    try {
        TwittPage page(file.fileName());
        TTwittItem item;
        while (page.next(item))
            read << item.guid;
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    QCOMPARE(read.size(), expected.size());
    QStringList cut;
    for (int i = 0; i < read.size(); ++i) {
        if (read.at(i).size() <= 1000) {
            QCOMPARE(read.at(i), expected.at(i));
            continue;
        }
        QVERIFY(read.at(i).size() <= 65536);
        QVERIFY(read.at(i).startsWith(long_url.left(1000)));
        cut << read.at(i);
    }
    QCOMPARE(cut.size(), 2);
    QVERIFY(cut.first() != cut.last());
}

void TestLiveFailures::standard_error_carries_no_control_characters_data()
{
    // ESC sequences that retitle and clear a terminal, BEL, CR that overwrites the line, backspace,
    // DEL, a C1 CSI, a line break that would forge a line of its own, and a right-to-left override.
    const QString hostile = QStringLiteral("Internal\x1b]0;owned\x07 error\r\x1b[2J cleared\x08\x7f") + QChar(0x9b) +
                            QStringLiteral("31m red\nforged") + QChar(0x202e) + QStringLiteral("end");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("hostile"); // the upstream's error field
    QTest::addColumn<QString>("line");    // what the line about it starts with
    QTest::newRow("Mastodon error field")
        << QStringLiteral("alice@") + mastodon_host << hostile << QStringLiteral("alice@social.example page 1:");
    QTest::newRow("Bluesky error field") << bluesky_handle << hostile << QString(bluesky_handle + " page 1:");
    QTest::newRow("user name") << QStringLiteral("ab\x1b]0;owned\x07 error\r\x1b[2J cleared") + QChar(0x9b) +
                                      QStringLiteral("31m red\nforged end")
                               << QString() << QStringLiteral("No account named");
}

// The real service program, as the launcher starts it: whatever an upstream or a request puts in
// the words, its standard error gets the words and none of the control characters.
void TestLiveFailures::standard_error_carries_no_control_characters()
{
    QFETCH(QString, user);
    QFETCH(QString, hostile);
    QFETCH(QString, line);
    if (!hostile.isEmpty()) {
        UpstreamFault fault;
        fault.kind = UpstreamFault::Status;
        fault.on_request = 3; // the first page of posts, after WebFinger and the lookup
        m_mastodon->error_text = hostile;
        m_mastodon->set_fault(fault);
        m_bluesky->set_profile_error(bluesky_did, hostile);
    }
    QProcess service;
    // The walks' cache goes where the program puts it by default, in a folder of this test's.
    QTemporaryDir cache_home;
    QVERIFY(cache_home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache_home.path());
    service.setProcessEnvironment(environment);
    service.start(QStringLiteral(TWITTS_TIMELINE_SERVICE_EXE),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--pace-ms"), QStringLiteral("0"),
                   QStringLiteral("--mastodon-base"), m_mastodon->base_url(), QStringLiteral("--bluesky-base"),
                   m_bluesky->base_url()});
    QVERIFY(service.waitForStarted());
    QByteArray out;
    static const QRegularExpression base(QStringLiteral(" at (http://127\\.0\\.0\\.1:\\d+)"));
    QTRY_VERIFY_WITH_TIMEOUT((out += service.readAllStandardOutput(), base.match(QString::fromUtf8(out)).hasMatch()),
                             20000);
    const QString url = base.match(QString::fromUtf8(out)).captured(1) + QStringLiteral("/statuses/user_timeline/") +
                        QString::fromLatin1(QUrl::toPercentEncoding(user)) + QStringLiteral(".rss/?page=1");
    const Answer answer = http_get(url);
    QVERIFY2(answer.status >= 400, qPrintable(QString::number(answer.status)));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += service.readAllStandardError(), err.contains("forged") && err.endsWith('\n')),
                             10000);
    service.terminate();
    service.waitForFinished();

    const QString text = QString::fromUtf8(err);
    QVERIFY2(text.contains(QLatin1String("twitts-timeline-service: ") + line), err.constData());
    for (const char* word : {"Internal", "owned", "error", "cleared", "31m red", "forged", "end"}) {
        if (hostile.isEmpty() && QByteArray(word) == "Internal")
            continue;
        QVERIFY2(text.contains(QLatin1String(word)), word);
    }
    for (const QChar c : text) {
        const bool control = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        QVERIFY2(!control || c == QLatin1Char('\n'), qPrintable(QString::number(c.unicode(), 16)));
    }
    // The hostile words are one line: the line break in them was not written as one.
    for (const QString& each : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(each.startsWith(QLatin1String("twitts-timeline-service: ")), qPrintable(each));
}

QTEST_GUILESS_MAIN(TestLiveFailures)
#include "test_live_failures.moc"
