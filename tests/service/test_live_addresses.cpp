/*
 * Checks which addresses the service agrees to contact, from single rules up to whole requests.
 * address_to_follow() judges a URL and address_to_connect() the addresses a name resolved to; both
 * are called directly with tables. The Mastodon and Bluesky sources are then driven by hand, with
 * the test playing the network. The remaining slots start the service against upstream doubles,
 * ask it for a page over HTTP and look at the status, the message and the calls the doubles
 * recorded. The doubles, the service and the sample posts are fixture members, so a double's fault
 * or account must be set before the page is asked for.
 */
#include "support/live_gateway_fixture.h"
#include "timeline-service/bluesky/bluesky_source.h"
#include "timeline-service/live/address_policy.h"
#include "timeline-service/mastodon/mastodon_source.h"

#include <QSslSocket>
#include <QtTest>

// Where the service may connect: TLS to an upstream, addresses discovered through WebFinger, DID
// documents and redirects, checked on what their names resolve to.
class TestLiveAddresses : public QObject, private LiveGatewayFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each data row, not once per slot, so a fault or an
    // account set for one row is meant to end with it.
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void https_upstream_data();
    void https_upstream();
    void discovered_addresses_data();
    void discovered_addresses();
    void private_servers_are_not_followed();
    void resolved_addresses_data();
    void resolved_addresses();
    void discovered_names_that_resolve_inward_are_not_followed_data();
    void discovered_names_that_resolve_inward_are_not_followed();
    void redirects_data();
    void redirects();
};

void TestLiveAddresses::https_upstream_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("certificate trusted") << true;
    QTest::newRow("certificate not trusted") << false;
}

void TestLiveAddresses::https_upstream()
{
    QFETCH(bool, trusted);
    // A missing TLS backend fails the test instead of skipping it, so the certificate check cannot
    // go untested unnoticed.
    QVERIFY2(QSslSocket::supportsSsl(), "no TLS backend: install libssl3");

    QList<QSslCertificate> certs;
    QSslKey key;
    tls_identity(certs, key);
    // A failed check inside tls_identity() returns only from that helper, so the slot has to stop
    // itself before it uses certs.first().
    if (QTest::currentTestFailed())
        return;

    MastodonDouble tls_double;
    MastodonDouble::Account alice{QStringLiteral("109"), QStringLiteral("alice"), {}};
    for (const LivePost& post : m_posts)
        alice.statuses << post.upstream;
    tls_double.add_account(alice);
    // start_tls() gives the port, and 0 means that it did not start.
    QVERIFY(tls_double.start_tls(certs.first(), key) != 0);
    QVERIFY(tls_double.base_url().startsWith("https://"));

    LiveSettings live = fast();
    live.mastodon_base = tls_double.base_url();
    // Only this line differs between the two rows: the same server and certificate are used, with
    // or without the certificate among the accepted authorities.
    if (trusted)
        live.ca_certificates = certs;
    start_service(live);
    const Answer answer = http_get(page_url(QStringLiteral("alice@") + mastodon_host, 1));
    if (trusted) {
        QCOMPARE(answer.status, 200);
        QCOMPARE(guids(answer.body), kept_guids(m_posts).mid(0, 40));
    } else {
        QCOMPARE(answer.status, 502); // an unchecked peer is never read
        QVERIFY2(answer.first_line().contains("Could not reach"), qPrintable(answer.first_line()));
        // The handshake fails before any HTTP is sent, so the double must have recorded no request
        // at all.
        QCOMPARE(tls_double.requests().size(), 0);
    }
}

void TestLiveAddresses::discovered_addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("followed");
    QTest::newRow("public https") << "https://mastodon.example.com/users/alice" << true;
    QTest::newRow("public address") << "https://93.184.216.34/users/alice" << true;
    QTest::newRow("http") << "http://mastodon.example.com/users/alice" << false;
    QTest::newRow("loopback") << "https://127.0.0.2:8443/x" << false;
    QTest::newRow("IPv6 loopback") << "https://[::1]/x" << false;
    // From here to the mapped loopback the scheme is https, so it is the address itself that has
    // to be refused.
    QTest::newRow("link-local") << "https://169.254.169.254/latest" << false;
    QTest::newRow("private 10/8") << "https://10.1.2.3/x" << false;
    QTest::newRow("private 172.16/12") << "https://172.20.0.1/x" << false;
    QTest::newRow("private 192.168/16") << "https://192.168.1.1/x" << false;
    QTest::newRow("IPv6 unique local") << "https://[fd00::1]/x" << false;
    QTest::newRow("IPv6 link-local") << "https://[fe80::1]/x" << false;
    // An IPv4 address in IPv6 form: it matches neither ::1 nor the IPv6 private ranges, so the
    // IPv4 part has to be looked at.
    QTest::newRow("IPv4-mapped loopback") << "https://[::ffff:127.0.0.1]/x" << false;
    // The URL has a scheme and a path but an empty host.
    QTest::newRow("not an address") << "https:///x" << false;
}

void TestLiveAddresses::discovered_addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, followed);
    const Read<QUrl> checked = address_to_follow(QUrl(address));
    QVERIFY2(checked.ok() == followed, qPrintable(checked.error()));
}

// With no base option given, a WebFinger self link or a DID document that points inward ends the
// walk with the reason, and nothing is asked there.
void TestLiveAddresses::private_servers_are_not_followed()
{
    const LiveSettings settings;
    // A source opens no connection here: next_call() tells the address it wants, and take() is
    // handed the answer and says whether to go on (More) or that the walk has ended (Failed).
    MastodonSource mastodon(QStringLiteral("alice@social.example"), settings);
    QCOMPARE(mastodon.next_call().toString(),
             QStringLiteral("https://social.example/.well-known/webfinger?resource=acct:alice%40social.example"));
    LiveAnswer webfinger;
    webfinger.status = 200;
    webfinger.body = json({{"subject", "acct:alice@social.example"},
                           {"links", QJsonArray{QJsonObject{{"rel", "self"},
                                                            {"type", "application/activity+json"},
                                                            {"href", "https://10.0.0.7/users/alice"}}}}});
    QList<LiveItem> items;
    LiveSource::Step step = mastodon.take(webfinger, &items);
    QCOMPARE(int(step.kind), int(LiveSource::Step::Failed));
    QVERIFY2(step.reason.contains("not followed") && step.reason.contains("private"), qPrintable(step.reason));

    // The same answer with only the host changed. It goes to a new source, since the first has
    // already failed, and shows that a self link may leave the handle's own domain as long as it
    // points to a public name.
    webfinger.body.replace("https://10.0.0.7", "https://mastodon.social.example");
    MastodonSource elsewhere(QStringLiteral("alice@social.example"), settings);
    QCOMPARE(int(elsewhere.take(webfinger, &items).kind), int(LiveSource::Step::More));
    QCOMPARE(elsewhere.next_call().host(), QStringLiteral("mastodon.social.example"));

    BlueskySource bluesky(bluesky_handle, settings);
    LiveAnswer profile;
    profile.status = 200;
    // The profile promises 500 posts while the feed below gives none, and the walk then turns to
    // the repository, whose server must be looked up through the DID.
    profile.body = json({{"did", bluesky_did}, {"handle", bluesky_handle}, {"postsCount", 500}});
    QCOMPARE(int(bluesky.take(profile, &items).kind), int(LiveSource::Step::More));
    LiveAnswer feed;
    feed.status = 200;
    feed.body = json({{"feed", QJsonArray{}}});
    QCOMPARE(int(bluesky.take(feed, &items).kind), int(LiveSource::Step::More)); // on to the repository
    QCOMPARE(bluesky.next_call().toString(), QStringLiteral("https://plc.directory/") + bluesky_did);
    LiveAnswer document;
    document.status = 200;
    // The endpoint's name looks public, so it is refused for its http scheme alone.
    document.body = json({{"id", bluesky_did},
                          {"service", QJsonArray{QJsonObject{{"id", "#atproto_pds"},
                                                             {"type", "AtprotoPersonalDataServer"},
                                                             {"serviceEndpoint", "http://pds.example"}}}}});
    step = bluesky.take(document, &items);
    QCOMPARE(int(step.kind), int(LiveSource::Step::Failed));
    QVERIFY2(step.reason.contains("not an https address"), qPrintable(step.reason));

    // A did:web: on a private address is not asked for its document either.
    BlueskySource web(QStringLiteral("web.example"), settings);
    // A did:web carries its host in the identifier, so the address is known without asking a
    // directory. The refusal therefore comes one step earlier than above, on taking the feed and
    // before any document is fetched.
    profile.body = json({{"did", "did:web:192.168.0.9"}, {"handle", "web.example"}, {"postsCount", 5}});
    QCOMPARE(int(web.take(profile, &items).kind), int(LiveSource::Step::More));
    step = web.take(feed, &items);
    QCOMPARE(int(step.kind), int(LiveSource::Step::Failed));
    QVERIFY2(step.reason.contains("not followed"), qPrintable(step.reason));
}

void TestLiveAddresses::resolved_addresses_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("followed");
    QTest::newRow("public") << QStringList{"93.184.216.34", "2606:2800:220:1::1"} << true;
    QTest::newRow("loopback") << QStringList{"127.0.0.1"} << false;
    // One inward address among public ones is enough to refuse the name.
    QTest::newRow("public and loopback") << QStringList{"93.184.216.34", "127.0.0.1"} << false;
    QTest::newRow("private") << QStringList{"10.0.0.5"} << false;
    QTest::newRow("IPv6 loopback") << QStringList{"::1"} << false;
    QTest::newRow("IPv4-mapped private") << QStringList{"::ffff:192.168.1.1"} << false;
    QTest::newRow("link-local") << QStringList{"169.254.169.254"} << false;
    QTest::newRow("multicast") << QStringList{"224.0.0.251"} << false;
    QTest::newRow("broadcast") << QStringList{"255.255.255.255"} << false;
    // An empty list must be refused too; a loop that only looks for bad addresses would find none
    // and accept it.
    QTest::newRow("no address") << QStringList{} << false;
}

// What a discovered name resolves to decides, every address of it: the connection may go to any.
void TestLiveAddresses::resolved_addresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, followed);
    QList<QHostAddress> resolved;
    // The texts are literal addresses, so QHostAddress parses them and no name is looked up.
    for (const QString& address : addresses)
        resolved << QHostAddress(address);
    const Read<QHostAddress> checked = address_to_connect(QStringLiteral("name.example"), resolved);
    QVERIFY2(checked.ok() == followed, qPrintable(checked.error()));
    // The message has to give the name that was asked for, not just the address it led to.
    if (!followed)
        QVERIFY2(checked.error().contains(QLatin1String("name.example")), qPrintable(checked.error()));
}

void TestLiveAddresses::discovered_names_that_resolve_inward_are_not_followed_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::newRow("a WebFinger self link to localhost") << true;
    QTest::newRow("a did:web on localhost") << false;
}

// With no base option to lift the rule, a discovered address spelled as a public name but resolving
// to loopback is not asked: the walk ends with the reason, and the upstream sees no call there.
void TestLiveAddresses::discovered_names_that_resolve_inward_are_not_followed()
{
    QFETCH(bool, mastodon);
    LiveSettings live = fast();
    QString user;
    // Declared outside the branch because the double must still be running during the request and
    // is asked for its calls at the end.
    std::unique_ptr<MastodonDouble> tls_double;
    if (mastodon) {
        // The handle's own domain is asked for WebFinger as typed; the server it names is checked.
        QList<QSslCertificate> certs;
        QSslKey key;
        tls_identity(certs, key);
        if (QTest::currentTestFailed())
            return;
        tls_double = std::make_unique<MastodonDouble>();
        MastodonDouble::Account alice{QStringLiteral("109"), QStringLiteral("alice"), {}};
        tls_double->add_account(alice);
        const quint16 port = tls_double->start_tls(certs.first(), key);
        QVERIFY(port != 0);
        tls_double->api_base = QStringLiteral("https://localhost:%1").arg(port);
        // With the certificate accepted, a TLS failure cannot stand in for the refusal that is
        // tested.
        live.ca_certificates = certs;
        m_service = std::make_unique<TimelineService>();
        m_service->set_live(live); // no --mastodon-base
        QVERIFY(m_service->listen() != 0);
        user = QStringLiteral("alice@127.0.0.1:%1").arg(port);
    } else {
        // The DID writes the colon before the port as %3A: port 40123 gives
        // did:web:localhost%3A40123. One arg() call fills only the lowest marker, %1, and leaves
        // %3 as it is; a second arg() would overwrite it.
        const QString did = QStringLiteral("did:web:localhost%3A%1").arg(m_bluesky->base_url().section(':', -1));
        QJsonArray feed;
        // Each post goes through its JSON text so that one replace changes the DID wherever it
        // occurs, nested fields included.
        for (int k = 10; k >= 1; --k)
            feed << QJsonDocument::fromJson(json(bluesky_post(k).upstream).replace(bluesky_did.toUtf8(), did.toUtf8()))
                        .object();
        m_bluesky->add_account(QStringLiteral("web.example"), did, feed);
        m_bluesky->stop_feed_after(did, 3); // on to the repository, named by the DID document
        start_service(live);
        user = QStringLiteral("web.example");
    }
    // Started just before the page is asked for and read before page 2, so the reason has to be
    // logged during the first request, even if that one is answered with 200.
    StderrCapture capture;
    const Answer answer = http_get(page_url(user, 1));
    const QString err = capture.take();
    if (answer.status == 200) // the posts the feed gave, then the failure on the next page
        QCOMPARE(http_get(page_url(user, 2)).status, 502);
    else
        QCOMPARE(answer.status, 502);
    QVERIFY2(err.contains(QLatin1String("which is not followed")) && err.contains(QLatin1String("127.0.0.1")),
             qPrintable(err));
    // The Bluesky double does answer the profile and the feed, so its calls are filtered for the
    // DID document instead of being counted.
    if (mastodon)
        QCOMPARE(tls_double->requests().size(), 1); // WebFinger only
    else
        QCOMPARE(m_bluesky->requests().filter(QStringLiteral("did.json")), QStringList{});
}

void TestLiveAddresses::redirects_data()
{
    // The double's address is known only at run time, so the table holds a word for it that the
    // slot replaces.
    QTest::addColumn<QString>("location"); // "here": the same path on the same double
    QTest::addColumn<int>("status");
    QTest::newRow("within the server asked") << "here" << 200;
    // Link-local and private targets are refused by the same rule, shown in the address tables
    // above without a connection; a redirect here only ever points at loopback.
    QTest::newRow("to loopback, another port") << "http://127.0.0.1:1/api/v1/accounts/109/statuses" << 502;
    // https satisfies the scheme rule, so this row and those after it can be refused only for
    // where they point.
    QTest::newRow("to loopback over https") << "https://127.0.0.1:1/api/v1/accounts/109/statuses" << 502;
    QTest::newRow("to IPv6 loopback") << "https://[::1]/api/v1/accounts/109/statuses" << 502;
    QTest::newRow("to 127.1 over https") << "https://127.1:1/api/v1/accounts/109/statuses" << 502;
    // Spelled as no loopback address, resolving to one.
    QTest::newRow("to localhost over https") << "https://localhost:1/api/v1/accounts/109/statuses" << 502;
}

void TestLiveAddresses::redirects()
{
    QFETCH(QString, location);
    QFETCH(int, status);
    UpstreamFault fault;
    fault.kind = UpstreamFault::Redirect;
    fault.on_request = 3;
    // The redirect is given once. In the "here" row the address followed is on the same double,
    // and a fault that stayed on would redirect it again instead of giving the posts.
    fault.times = 1;
    fault.location = location == QLatin1String("here")
                         ? m_mastodon->base_url() + QStringLiteral("/api/v1/accounts/109/statuses?limit=40")
                         : location;
    m_mastodon->set_fault(fault);
    start_service(fast());
    const Answer answer = http_get(page_url(QStringLiteral("alice@") + mastodon_host, 1));
    // A 502 alone does not prove the rule, since a failed connection to port 1 would give one as
    // well. The text checked below tells a refusal from a failed attempt.
    QCOMPARE(answer.status, status);
    // After a redirect that was followed, the page must be the same as without one: the first 40
    // kept posts, with none lost or repeated.
    if (status == 200)
        QCOMPARE(guids(answer.body), kept_guids(m_posts).mid(0, 40));
    else
        QVERIFY2(answer.first_line().contains("which is not followed"), qPrintable(answer.first_line()));
}

// Runs the slots under a QCoreApplication, which gives the sockets an event loop and needs no
// display.
QTEST_GUILESS_MAIN(TestLiveAddresses)
#include "test_live_addresses.moc"
