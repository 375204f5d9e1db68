#include "support/http_get.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "support/rich_posts.h"
#include "timeline-service/bluesky/bluesky_source.h"
#include "timeline-service/bluesky/bluesky_text.h"
#include "timeline-service/feed/rss_page.h"
#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/live/address_policy.h"
#include "timeline-service/live/live_bounds.h"
#include "timeline-service/live/live_source.h"
#include "timeline-service/live/rate_limit.h"
#include "timeline-service/mastodon/mastodon_source.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/twitt_page.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <unistd.h>

namespace {

// The guids of an RSS page, in order.
QStringList guids(const QByteArray& page)
{
    QStringList out;
    QXmlStreamReader xml(page);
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

// What a page's item says besides its text: guid, pubDate, dc:creator, thr:in-reply-to's ref,
// dc:language, and the address of each file it offers to keep (a group's default, or a lone
// media:content).
struct PageItem
{
    QString guid;
    QString date;
    QString author;
    QString reply_to;
    QString language;
    QStringList kept_files;
};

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
            out.last().language = xml.readElementText();
        } else if (xml.name() == QLatin1String("in-reply-to")) {
            out.last().reply_to = xml.attributes().value("ref").toString();
        } else if (ns == media && xml.name() == QLatin1String("group")) {
            in_group = true;
        } else if (ns == media && xml.name() == QLatin1String("content") &&
                   (!in_group || xml.attributes().value("isDefault") == QLatin1String("true"))) {
            out.last().kept_files << xml.attributes().value("url").toString();
        }
    }
    return out;
}

// Each item of a page against the post it should be, in order.
void compare_items(const QList<PageItem>& items, const QList<LivePost>& posts)
{
    QCOMPARE(items.size(), posts.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QCOMPARE(items.at(i).guid, posts.at(i).guid);
        QCOMPARE(items.at(i).date, posts.at(i).date);
        QCOMPARE(items.at(i).author, posts.at(i).author);
        QCOMPARE(items.at(i).reply_to, posts.at(i).reply_to);
        QCOMPARE(items.at(i).language, posts.at(i).language);
    }
}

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

// "Name: value" lines as an answer's headers.
LiveAnswer answer_with(const QByteArrayList& lines, int status = 200)
{
    LiveAnswer answer;
    answer.status = status;
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        answer.headers << qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return answer;
}

// What the process writes to standard error while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        if (m_file.open()) {
            m_saved = ::dup(2);
            ::dup2(m_file.handle(), 2);
        }
    }
    ~StderrCapture() { restore(); }
    QString take()
    {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// A certificate for 127.0.0.1 and its key, made for the test.
void tls_identity(QList<QSslCertificate>& certs, QSslKey& key)
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess openssl;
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

} // namespace

// The service's live side against loopback doubles of Mastodon and Bluesky: which names go where,
// pages over cursors, how each upstream failure reaches the tool, rate limits, pacing and TLS.
class TestLiveGateway : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bluesky_text_data();
    void bluesky_text();
    void account_kinds_data();
    void account_kinds();
    void pages_stay_gap_free_while_the_account_posts();
    void two_runs_of_one_account_share_its_walk();
    void a_page_without_its_walk_walks_forward();
    void a_slow_answer_in_time_is_served();
    void idle_walks_are_dropped_data();
    void idle_walks_are_dropped();
    void failures_data();
    void failures();
    void rate_limit_data();
    void rate_limit();
    void a_spent_budget_tells_the_true_wait();
    void an_endless_answer_is_read_no_further_than_the_bound();
    void upstream_calls_are_paced();
    void mastodon_paces_paging_apart();
    void https_upstream_data();
    void https_upstream();
    void rate_limit_headers_data();
    void rate_limit_headers();
    void a_budget_in_the_headers_is_never_overrun_data();
    void a_budget_in_the_headers_is_never_overrun();
    void bluesky_dates_data();
    void bluesky_dates();
    void discovered_addresses_data();
    void discovered_addresses();
    void private_servers_are_not_followed();
    void resolved_addresses_data();
    void resolved_addresses();
    void discovered_names_that_resolve_inward_are_not_followed_data();
    void discovered_names_that_resolve_inward_are_not_followed();
    void seen_addresses_are_kept_at_a_fixed_size();
    void page_parts_make_the_page();
    void page_size_fits_the_account_data();
    void page_size_fits_the_account();
    void absurd_account_sizes_make_the_largest_pages_data();
    void absurd_account_sizes_make_the_largest_pages();
    void held_requests_are_answered_within_the_hold_data();
    void held_requests_are_answered_within_the_hold();
    void a_next_link_off_the_page_loses_none_data();
    void a_next_link_off_the_page_loses_none();
    void a_walk_going_round_in_circles_fails_with_the_reason_data();
    void a_walk_going_round_in_circles_fails_with_the_reason();
    void redirects_data();
    void redirects();
    void walks_kept_at_once_are_bounded();
    void a_slow_page_keeps_its_reader_awake();
    void held_pages_are_bounded_and_freed_when_idle();
    void an_address_longer_than_the_tool_takes_is_cut();
    void standard_error_carries_no_control_characters_data();
    void standard_error_carries_no_control_characters();
    void bluesky_files_are_offered_as_uploaded();
    void mastodon_edits_are_served_as_versions();
    void the_repository_serves_every_post_once_data();
    void the_repository_serves_every_post_once();
    void a_repository_going_round_in_circles_ends();
    void a_walk_started_again_goes_on_from_the_cache();
    void a_gap_between_cached_ranges_is_walked();
    void a_cache_that_cannot_be_used_data();
    void a_cache_that_cannot_be_used();

private:
    void start_service(LiveSettings live);
    QString page_url(const QString& user, int page) const
    {
        return m_service->base_url() + QStringLiteral("/statuses/user_timeline/") +
               QString::fromLatin1(QUrl::toPercentEncoding(user)) + QStringLiteral(".rss/?page=") +
               QString::number(page);
    }

    // The pages of a walk from `first` to the page past the end, and their guids.
    QList<QByteArray> walk_pages(const QString& user, int first = 1, int last = 1000);

    std::unique_ptr<MastodonDouble> m_mastodon;
    std::unique_ptr<BlueskyDouble> m_bluesky;
    std::unique_ptr<TimelineService> m_service;
    QList<LivePost> m_posts; // alice@social.example, newest first
};

void TestLiveGateway::init()
{
    m_mastodon = std::make_unique<MastodonDouble>();
    m_posts.clear();
    MastodonDouble::Account alice{QStringLiteral("109"), QStringLiteral("alice"), {}};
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

void TestLiveGateway::cleanup()
{
    m_service.reset();
    m_mastodon.reset();
    m_bluesky.reset();
}

void TestLiveGateway::start_service(LiveSettings live)
{
    m_service = std::make_unique<TimelineService>();
    if (live.mastodon_base.isEmpty())
        live.mastodon_base = m_mastodon->base_url();
    live.bluesky_base = m_bluesky->base_url();
    m_service->set_live(live);
    QVERIFY(m_service->listen() != 0);
}

QList<QByteArray> TestLiveGateway::walk_pages(const QString& user, int first, int last)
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

static QStringList all_guids(const QList<QByteArray>& pages)
{
    QStringList out;
    for (const QByteArray& page : pages)
        out += guids(page);
    return out;
}

static LiveSettings fast()
{
    LiveSettings live;
    live.mastodon_pace_ms = live.bluesky_pace_ms = 0;
    return live;
}

void TestLiveGateway::bluesky_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonArray>("facets");
    QTest::addColumn<QString>("expanded");

    const QString before = QStringLiteral("مرحبا 🌙 ");
    const QString shown = QStringLiteral("example.org/a…");
    QTest::newRow("link after Arabic and emoji")
        << before + shown + QStringLiteral(" 👍🏽")
        << QJsonArray{bluesky_link_facet(before, shown, QStringLiteral("https://example.org/abc"))}
        << before + QStringLiteral("https://example.org/abc 👍🏽");
    QTest::newRow("two links, given out of order")
        << QStringLiteral("a x b y")
        << QJsonArray{bluesky_link_facet(QStringLiteral("a x b "), QStringLiteral("y"), QStringLiteral("Y")),
                      bluesky_link_facet(QStringLiteral("a "), QStringLiteral("x"), QStringLiteral("X"))}
        << QStringLiteral("a X b Y");
    QJsonObject overlapping = bluesky_link_facet(QStringLiteral("a "), QStringLiteral("x b"), QStringLiteral("Z"));
    QTest::newRow("an overlapping link is left out")
        << QStringLiteral("a x b")
        << QJsonArray{bluesky_link_facet(QStringLiteral("a "), QStringLiteral("x"), QStringLiteral("X")), overlapping}
        << QStringLiteral("a X b");
    QJsonObject past_end = bluesky_link_facet(QStringLiteral("ab"), QStringLiteral("cdef"), QStringLiteral("Z"));
    QTest::newRow("a range past the end is left out")
        << QStringLiteral("abc") << QJsonArray{past_end} << QStringLiteral("abc");
    // Byte 1 is inside the two bytes of "م".
    QJsonObject cut{{"index", QJsonObject{{"byteStart", 1}, {"byteEnd", 2}}},
                    {"features", QJsonArray{QJsonObject{{"$type", "app.bsky.richtext.facet#link"}, {"uri", "Z"}}}}};
    QTest::newRow("a range that cuts a character is left out")
        << QStringLiteral("مر") << QJsonArray{cut} << QStringLiteral("مر");
    QTest::newRow("no facets") << QStringLiteral("plain 🙂") << QJsonArray{} << QStringLiteral("plain 🙂");
}

void TestLiveGateway::bluesky_text()
{
    QFETCH(QString, text);
    QFETCH(QJsonArray, facets);
    QFETCH(QString, expanded);
    QCOMPARE(::bluesky_text(text, facets), expanded);
}

void TestLiveGateway::account_kinds_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("kind");
    using Kind = LiveGateway::Kind;
    QTest::newRow("Mastodon") << "alice@mastodon.social" << int(Kind::Mastodon);
    QTest::newRow("Mastodon, leading @") << "@alice@mastodon.social" << int(Kind::Mastodon);
    QTest::newRow("Mastodon with a port") << "alice_2@host.example:8443" << int(Kind::Mastodon);
    QTest::newRow("Bluesky handle") << "alice.bsky.social" << int(Kind::Bluesky);
    QTest::newRow("Bluesky, own domain") << "@alice.example.com" << int(Kind::Bluesky);
    QTest::newRow("Bluesky DID") << "did:plc:ewvi7nxzyoun6zhxrhs64oiz" << int(Kind::Bluesky);
    QTest::newRow("plain name") << "abc" << int(Kind::None);
    QTest::newRow("two @") << "a@b@c.example" << int(Kind::None);
    QTest::newRow("a path in the host") << "alice@host.example/evil" << int(Kind::None);
    QTest::newRow("a blank") << "alice @host.example" << int(Kind::None);
    QTest::newRow("Arabic") << QStringLiteral("عمر.example") << int(Kind::None);
    QTest::newRow("trailing dot") << "alice." << int(Kind::None);
}

void TestLiveGateway::account_kinds()
{
    QFETCH(QString, user);
    QFETCH(int, kind);
    QCOMPARE(int(LiveGateway::kind_of(user)), kind);
}

void TestLiveGateway::pages_stay_gap_free_while_the_account_posts()
{
    start_service(fast());
    const QString user = QStringLiteral("alice@") + mastodon_host;
    const Answer first = http_get(page_url(user, 1));
    QCOMPARE(first.status, 200);
    // Five new posts between page 1 and page 2 do not shift the walk.
    for (int k = 111; k <= 115; ++k)
        m_mastodon->post(QStringLiteral("alice"), mastodon_post(k).upstream);
    QStringList seen = guids(first.body);
    QList<QByteArray> bodies{first.body};
    for (int page = 2; page <= 4; ++page) {
        const Answer next = http_get(page_url(user, page));
        QCOMPARE(next.status, 200);
        seen += guids(next.body);
        bodies << next.body;
    }
    QCOMPARE(seen, kept_guids(m_posts));
    QCOMPARE(guids(bodies.at(0)).size(), 40);
    // Each page says the account's count as the lookup gave it, and where it lies in the walk.
    QVERIFY(bodies.at(0).contains("<opensearch:totalResults>110</opensearch:totalResults>"));
    QVERIFY(bodies.at(0).contains("<opensearch:itemsPerPage>40</opensearch:itemsPerPage>"));
    QVERIFY(bodies.at(0).contains("<opensearch:startIndex>1</opensearch:startIndex>"));
    QVERIFY(bodies.at(1).contains("<opensearch:startIndex>41</opensearch:startIndex>"));
    QCOMPARE(guids(bodies.at(3)).size(), 0); // past the end: a channel without items

    // The last page again, as the tool's retry asks it: the same bytes, no upstream call.
    const int calls = m_mastodon->requests().size();
    QCOMPARE(http_get(page_url(user, 3)).body, bodies.at(2));
    QCOMPARE(m_mastodon->requests().size(), calls);
    // An older page, as another run of the account a page behind asks it, is kept too: the same bytes.
    QCOMPARE(http_get(page_url(user, 2)).body, bodies.at(1));
    QCOMPARE(m_mastodon->requests().size(), calls);

    // Page 1 after the end starts a new walk, which sees the new posts.
    const QStringList again = guids(http_get(page_url(user, 1)).body);
    QCOMPARE(again.first(), mastodon_post(115).guid);
}

// A second run of the account starts while the first is on its third page: it joins the walk and
// gets the same pages, asking nothing upstream again, and both read the account to its end.
void TestLiveGateway::two_runs_of_one_account_share_its_walk()
{
    start_service(fast());
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QList<QByteArray> first;
    for (int page = 1; page <= 3; ++page)
        first << http_get(page_url(user, page)).body;
    const int calls = m_mastodon->requests().size();
    for (int page = 1; page <= 3; ++page) {
        const Answer answer = http_get(page_url(user, page));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, first.at(page - 1));
    }
    QCOMPARE(m_mastodon->requests().size(), calls);
    const Answer fourth = http_get(page_url(user, 4));
    QCOMPARE(guids(fourth.body), QStringList{});
    QCOMPARE(http_get(page_url(user, 4)).body, fourth.body);
    QStringList seen;
    for (const QByteArray& body : std::as_const(first))
        seen += guids(body);
    QCOMPARE(seen, kept_guids(m_posts));
}

void TestLiveGateway::a_page_without_its_walk_walks_forward()
{
    start_service(fast());
    const QString user = bluesky_handle;
    // Short answers, empty ones that still carry a cursor, and at the end the asked cursor again.
    m_bluesky->answer_lengths = {7, 0};
    m_bluesky->repeat_cursor_at_end = true;
    const Answer third = http_get(page_url(user, 3)); // the service was restarted mid-run
    QCOMPARE(third.status, 200);
    // Pages of 100: the account's 27 own posts are page 1, so page 3 is past the end.
    QCOMPARE(guids(third.body), QStringList{});
    // The profile, then 30 entries in answers of 7, 0, 7, 0, 7, 0, 7, 0, 2: the repeated cursor ends it.
    QCOMPARE(m_bluesky->requests().size(), 10);

    QStringList expected;
    for (int k = 30; k >= 1; --k)
        if (bluesky_post(k).kept)
            expected << bluesky_post(k).guid;
    QCOMPARE(guids(http_get(page_url(user, 1)).body), expected);
}

void TestLiveGateway::a_slow_answer_in_time_is_served()
{
    UpstreamFault fault;
    fault.kind = UpstreamFault::Slow;
    fault.delay_ms = 400;
    m_mastodon->set_fault(fault);
    start_service(fast());
    const Answer answer = http_get(page_url(QStringLiteral("alice@") + mastodon_host, 1));
    QCOMPARE(answer.status, 200);
    QCOMPARE(guids(answer.body), kept_guids(m_posts).mid(0, 40));
}

void TestLiveGateway::idle_walks_are_dropped_data()
{
    QTest::addColumn<int>("idle_ms");
    QTest::addColumn<int>("calls"); // upstream calls for pages 1 and 2
    QTest::newRow("kept while in use") << 30 * 60 * 1000 << 4;
    // Dropped at once: page 2 walks again from the start (WebFinger, lookup, page 1, page 2).
    QTest::newRow("dropped when idle") << -1 << 7;
}

void TestLiveGateway::idle_walks_are_dropped()
{
    QFETCH(int, idle_ms);
    QFETCH(int, calls);
    LiveSettings live = fast();
    live.walk_idle_ms = idle_ms;
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QCOMPARE(http_get(page_url(user, 1)).status, 200);
    QCOMPARE(guids(http_get(page_url(user, 2)).body), kept_guids(m_posts).mid(40, 40));
    QCOMPARE(m_mastodon->requests().size(), calls);
}

void TestLiveGateway::failures_data()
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

void TestLiveGateway::failures()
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

void TestLiveGateway::rate_limit_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<int>("reset_ms");
    QTest::addColumn<int>("hold_ms");
    QTest::addColumn<int>("status");

    QTest::newRow("Mastodon: reset within the hold") << true << 300 << 5000 << 200;
    QTest::newRow("Mastodon: reset after the hold") << true << 9000 << 300 << 503;
    QTest::newRow("Bluesky: reset within the hold") << false << 300 << 5000 << 200;
    QTest::newRow("Bluesky: reset after the hold") << false << 9000 << 300 << 503;
}

void TestLiveGateway::rate_limit()
{
    QFETCH(bool, mastodon);
    QFETCH(int, reset_ms);
    QFETCH(int, hold_ms);
    QFETCH(int, status);

    UpstreamFault fault;
    fault.kind = UpstreamFault::RateLimited;
    const int first_posts_call = mastodon ? 3 : 2; // after WebFinger and the lookup, or the profile
    fault.on_request = first_posts_call;
    fault.times = 1;
    fault.reset_ms = reset_ms;
    (mastodon ? static_cast<UpstreamDouble*>(m_mastodon.get()) : m_bluesky.get())->set_fault(fault);
    LiveSettings live = fast();
    live.hold_ms = hold_ms;
    start_service(live);

    const QString user = mastodon ? QStringLiteral("alice@") + mastodon_host : bluesky_handle;
    const Answer answer = http_get(page_url(user, 1));
    QCOMPARE(answer.status, status);
    if (status == 503) {
        QVERIFY2(answer.first_line().contains("rate limit"), qPrintable(answer.first_line()));
        const int seconds = answer.retry_after.toInt();
        QVERIFY2(seconds >= 7 && seconds <= 11, answer.retry_after.constData());
        // Nobody was asked while the limit held.
        const UpstreamDouble& upstream = mastodon ? static_cast<UpstreamDouble&>(*m_mastodon) : *m_bluesky;
        QCOMPARE(upstream.requests().size(), first_posts_call);
    } else {
        QCOMPARE(guids(answer.body).size(), mastodon ? 40 : 27);
    }
}

// The upstream's budget is spent on an answer that came through (no 429): the page waits for its
// reset, and the tool is told that, with the true wait, so that it does not spend its retries.
void TestLiveGateway::a_spent_budget_tells_the_true_wait()
{
    LiveSettings live = fast();
    live.hold_ms = 300;
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QCOMPARE(guids(http_get(page_url(user, 1)).body), kept_guids(m_posts).mid(0, 40));
    m_mastodon->set_budget(1, 10 * 60 * 1000); // the call of page 2 spends it
    QCOMPARE(guids(http_get(page_url(user, 2)).body), kept_guids(m_posts).mid(40, 40));
    const Answer second = http_get(page_url(user, 3));
    QCOMPARE(second.status, 503);
    QVERIFY2(second.first_line().contains(QLatin1String("rate limit")), qPrintable(second.first_line()));
    const int seconds = second.retry_after.toInt();
    QVERIFY2(seconds >= 590 && seconds <= 600, second.retry_after.constData());
    QVERIFY2(second.first_line().contains(QStringLiteral("about %1 s").arg(seconds)), qPrintable(second.first_line()));
    QCOMPARE(m_mastodon->refused_by_budget(), 0);
}

// An answer that never ends is read only up to the bound, and no further: the upstream is hung up
// on, and what the service holds of it stays near the bound.
void TestLiveGateway::an_endless_answer_is_read_no_further_than_the_bound()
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

// A call that pages (max_id) is followed by the pace; WebFinger, the lookup and the newest posts by
// a third of it, as the server's budget for them is three times larger.
void TestLiveGateway::upstream_calls_are_paced()
{
    LiveSettings live = fast();
    live.mastodon_pace_ms = 300;
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    for (int page = 1; page <= 3; ++page)
        QCOMPARE(http_get(page_url(user, page)).status, 200);
    const QStringList calls = m_mastodon->requests();
    const QList<qint64> times = m_mastodon->request_times();
    // WebFinger, lookup and 3 pages of posts, the last two from a max_id.
    QCOMPARE(calls.size(), 5);
    QCOMPARE(calls.filter(QStringLiteral("max_id=")).size(), 2);
    qint64 least = 0;
    for (qsizetype i = 1; i < calls.size(); ++i) {
        const qint64 pace = calls.at(i - 1).contains(QLatin1String("max_id=")) ? 300 : 100;
        QVERIFY2(times.at(i) - times.at(i - 1) >= pace - 20,
                 qPrintable(QStringLiteral("%1 ms after %2").arg(times.at(i) - times.at(i - 1)).arg(calls.at(i - 1))));
        least += pace;
    }
    QVERIFY2(times.last() - times.first() >= least - 20, qPrintable(QString::number(times.last() - times.first())));
}

// The pace each of a Mastodon walk's calls asks for, as the server budgets them: its calls that page
// at the pace, the others (WebFinger, the lookup, the newest posts, an edit's history) at a third.
void TestLiveGateway::mastodon_paces_paging_apart()
{
    LiveSettings settings;
    MastodonSource source(QStringLiteral("alice@social.example"), settings);
    const int lookup_pace = (settings.mastodon_pace_ms + 2) / 3;
    QList<LiveItem> items;
    QCOMPARE(source.next_call_pace_ms(), lookup_pace); // WebFinger
    LiveAnswer answer;
    answer.status = 404;
    QCOMPARE(int(source.take(answer, &items).kind), int(LiveSource::Step::More));
    QVERIFY(source.next_call().path().endsWith(QLatin1String("/lookup")));
    QCOMPARE(source.next_call_pace_ms(), lookup_pace);
    answer.status = 200;
    answer.body = json({{"id", "109"}, {"url", "https://social.example/@alice"}, {"statuses_count", 110}});
    QCOMPARE(int(source.take(answer, &items).kind), int(LiveSource::Step::More));
    QVERIFY(!source.next_call().query().contains(QLatin1String("max_id")));
    QCOMPARE(source.next_call_pace_ms(), lookup_pace); // the newest posts

    // A full answer with one edited post: its history next, then the page below the answer.
    QJsonArray statuses;
    for (int k = 110; k >= 71; --k) {
        QJsonObject status = mastodon_post(k).upstream;
        if (k == 99)
            status.insert("edited_at", "2026-11-02T10:00:00.000Z");
        statuses << status;
    }
    answer.body = QJsonDocument(statuses).toJson(QJsonDocument::Compact);
    answer.headers = {{"Link", "<https://social.example/api/v1/accounts/109/statuses?limit=40&max_id=" +
                                   QByteArray::number(71 * 401) + ">; rel=\"next\""}};
    QCOMPARE(int(source.take(answer, &items).kind), int(LiveSource::Step::More));
    QVERIFY(source.next_call().path().endsWith(QLatin1String("/history")));
    QCOMPARE(source.next_call_pace_ms(), lookup_pace);
    answer.body = "[]";
    answer.headers.clear();
    QCOMPARE(int(source.take(answer, &items).kind), int(LiveSource::Step::More));
    QVERIFY(source.next_call().query().contains(QLatin1String("max_id=") + QString::number(71 * 401)));
    QCOMPARE(source.next_call_pace_ms(), settings.mastodon_pace_ms);

    // A walk started again goes on from its cursor: paging.
    MastodonSource again(QStringLiteral("alice@social.example"), settings);
    answer.status = 404;
    again.take(answer, &items);
    answer.status = 200;
    answer.body = json({{"id", "109"}, {"statuses_count", 110}});
    again.take(answer, &items);
    QVERIFY(again.resume_from(QByteArray::number(71 * 401)));
    QCOMPARE(again.next_call_pace_ms(), settings.mastodon_pace_ms);
}

void TestLiveGateway::https_upstream_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("certificate trusted") << true;
    QTest::newRow("certificate not trusted") << false;
}

void TestLiveGateway::https_upstream()
{
    QFETCH(bool, trusted);
    QVERIFY2(QSslSocket::supportsSsl(), "no TLS backend: install libssl3");

    QList<QSslCertificate> certs;
    QSslKey key;
    tls_identity(certs, key);
    if (QTest::currentTestFailed())
        return;

    MastodonDouble tls_double;
    MastodonDouble::Account alice{QStringLiteral("109"), QStringLiteral("alice"), {}};
    for (const LivePost& post : m_posts)
        alice.statuses << post.upstream;
    tls_double.add_account(alice);
    QVERIFY(tls_double.start_tls(certs.first(), key) != 0);
    QVERIFY(tls_double.base_url().startsWith("https://"));

    LiveSettings live = fast();
    live.mastodon_base = tls_double.base_url();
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
        QCOMPARE(tls_double.requests().size(), 0);
    }
}

void TestLiveGateway::rate_limit_headers_data()
{
    QTest::addColumn<QByteArrayList>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<qint64>("reset_ms"); // since `now`
    QTest::addColumn<qint64>("wait_ms");  // for a 429
    QTest::addColumn<qint64>("spacing_ms");

    QTest::newRow("Mastodon, plenty left")
        << QByteArrayList{"X-RateLimit-Limit: 300", "X-RateLimit-Remaining: 291",
                          "X-RateLimit-Reset: 2026-12-16T10:15:00.123456Z"}
        << 200 << qint64(291) << qint64(300123) << qint64(300123) << qint64(300123 / 290);
    QTest::newRow("Mastodon, two left") << QByteArrayList{"X-RateLimit-Remaining: 2",
                                                          "x-ratelimit-reset: 2026-12-16T10:15:00.000000Z"}
                                        << 200 << qint64(2) << qint64(300000) << qint64(300000) << qint64(300000);
    QTest::newRow("Mastodon 429") << QByteArrayList{"X-RateLimit-Remaining: 0",
                                                    "X-RateLimit-Reset: 2026-12-16T10:10:30.500000Z"}
                                  << 429 << qint64(0) << qint64(30500) << qint64(30500) << qint64(30500);
    QTest::newRow("Bluesky, epoch seconds")
        << QByteArrayList{"RateLimit-Limit: 3000", "RateLimit-Remaining: 1501", "RateLimit-Reset: 1797415860",
                          "RateLimit-Policy: 3000;w=300"}
        << 200 << qint64(1501) << qint64(60000) << qint64(60000) << qint64(40);
    QTest::newRow("Retry-After seconds first") << QByteArrayList{"Retry-After: 7", "RateLimit-Reset: 1797415860"} << 429
                                               << qint64(-1) << qint64(60000) << qint64(7000) << qint64(0);
    QTest::newRow("Retry-After as an HTTP date") << QByteArrayList{"Retry-After: Wed, 16 Dec 2026 10:10:12 GMT"} << 429
                                                 << qint64(-1) << qint64(-1) << qint64(12000) << qint64(0);
    QTest::newRow("Retry-After negative")
        << QByteArrayList{"Retry-After: -5"} << 429 << qint64(-1) << qint64(-1) << qint64(60000) << qint64(0);
    QTest::newRow("Retry-After garbage") << QByteArrayList{"Retry-After: soon"} << 429 << qint64(-1) << qint64(-1)
                                         << qint64(60000) << qint64(0);
    QTest::newRow("Retry-After far off") << QByteArrayList{"Retry-After: 99999999"} << 429 << qint64(-1) << qint64(-1)
                                         << qint64(15 * 60 * 1000) << qint64(0);
    QTest::newRow("a reset in the past") << QByteArrayList{"X-RateLimit-Remaining: 0",
                                                           "X-RateLimit-Reset: 2026-12-16T10:00:00.000000Z"}
                                         << 429 << qint64(0) << qint64(-600000) << qint64(250) << qint64(0);
    QTest::newRow("nothing said") << QByteArrayList{} << 429 << qint64(-1) << qint64(-1) << qint64(60000) << qint64(0);
    // A reset no server means holds the host no longer than the longest wait, for every account on it.
    QTest::newRow("Mastodon, a reset in the year 3000")
        << QByteArrayList{"X-RateLimit-Remaining: 0", "X-RateLimit-Reset: 3000-01-01T00:00:00.000000Z"} << 200
        << qint64(0) << qint64(32503680000000 - 1797415800000) << qint64(15 * 60 * 1000) << qint64(15 * 60 * 1000);
    QTest::newRow("Bluesky, a reset in the year 3000")
        << QByteArrayList{"RateLimit-Remaining: 0", "RateLimit-Reset: 32503680000"} << 429 << qint64(0)
        << qint64(32503680000000 - 1797415800000) << qint64(15 * 60 * 1000) << qint64(15 * 60 * 1000);
}

void TestLiveGateway::rate_limit_headers()
{
    QFETCH(QByteArrayList, headers);
    QFETCH(int, status);
    QFETCH(qint64, remaining);
    QFETCH(qint64, reset_ms);
    QFETCH(qint64, wait_ms);
    QFETCH(qint64, spacing_ms);
    const qint64 now = QDateTime(QDate(2026, 12, 16), QTime(10, 10), Qt::UTC).toMSecsSinceEpoch();
    const LiveAnswer answer = answer_with(headers, status);
    const RateBudget budget = read_rate_budget(answer);
    QCOMPARE(budget.remaining, remaining);
    QCOMPARE(budget.reset_ms < 0 ? qint64(-1) : budget.reset_ms - now, reset_ms);
    QCOMPARE(rate_limit_wait_ms(answer, now), wait_ms);
    QCOMPARE(budget_spacing_ms(budget, now), spacing_ms);
}

void TestLiveGateway::a_budget_in_the_headers_is_never_overrun_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::newRow("Mastodon") << true;
    QTest::newRow("Bluesky") << false;
}

// No pace of our own: only the budget the answers announce (20 calls a minute) keeps the walk from
// a 429, on a clock 1,000 times faster.
void TestLiveGateway::a_budget_in_the_headers_is_never_overrun()
{
    QFETCH(bool, mastodon);
    ScaledClock clock(1000);
    QStringList expected;
    QString user;
    if (mastodon) {
        MastodonDouble::Account big{QStringLiteral("200"), QStringLiteral("big"), {}};
        for (int k = 1600; k >= 1; --k) {
            const LivePost post = mastodon_post(k);
            big.statuses << post.upstream;
            if (post.kept)
                expected << post.guid;
        }
        m_mastodon->add_account(big);
        m_mastodon->set_budget(20, 60 * 1000, &clock);
        user = QStringLiteral("big@") + mastodon_host;
    } else {
        QJsonArray feed;
        for (int k = 3000; k >= 1; --k) {
            const LivePost post = bluesky_post(k);
            feed << post.upstream;
            if (post.kept)
                expected << post.guid;
        }
        m_bluesky->add_account(bluesky_handle, bluesky_did, feed);
        m_bluesky->set_budget(20, 60 * 1000, &clock);
        user = bluesky_handle;
    }
    LiveSettings live = fast();
    live.clock = &clock;
    live.hold_ms = 30 * 60 * 1000;
    live.page_budget_ms = 30 * 60 * 1000;
    start_service(live);
    const qint64 start = clock.now_ms();
    QStringList seen;
    for (int page = 1; page < 60; ++page) {
        const Answer answer = http_get(page_url(user, page));
        QCOMPARE(answer.status, 200);
        const QStringList items = guids(answer.body);
        if (items.isEmpty())
            break;
        seen += items;
    }
    QCOMPARE(seen, expected);
    const UpstreamDouble& upstream = mastodon ? static_cast<UpstreamDouble&>(*m_mastodon) : *m_bluesky;
    QCOMPARE(upstream.refused_by_budget(), 0);
    // About 42 calls at 20 a minute: the walk waited for the budget twice at least.
    QVERIFY2(clock.now_ms() - start >= 2 * 60 * 1000 - 2000, qPrintable(QString::number(clock.now_ms() - start)));
}

void TestLiveGateway::bluesky_dates_data()
{
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("indexed");
    QTest::addColumn<QString>("reposted"); // reason.indexedAt of a repost; empty: not one
    QTest::addColumn<QString>("date");

    QTest::newRow("created before indexed") << "2026-10-01T09:30:00.000Z"
                                            << "2026-10-01T09:30:02.500Z"
                                            << ""
                                            << "Thu, 01 Oct 2026 09:30:00 +0000";
    QTest::newRow("created in the future") << "2031-01-01T00:00:00.000Z"
                                           << "2026-10-01T09:30:02.500Z"
                                           << ""
                                           << "Thu, 01 Oct 2026 09:30:02 +0000";
    QTest::newRow("created with an offset, earlier") << "2026-10-01T11:29:00+02:00"
                                                     << "2026-10-01T09:30:00Z"
                                                     << ""
                                                     << "Thu, 01 Oct 2026 09:29:00 +0000";
    QTest::newRow("backdated import") << "2019-05-05T05:05:05Z"
                                      << "2026-10-01T09:30:00Z"
                                      << ""
                                      << "Sun, 05 May 2019 05:05:05 +0000";
    QTest::newRow("no createdAt") << ""
                                  << "2026-10-01T09:30:00Z"
                                  << ""
                                  << "Thu, 01 Oct 2026 09:30:00 +0000";
    QTest::newRow("a repost: when it was reposted") << "2026-10-01T09:30:00Z"
                                                    << "2026-10-01T09:30:00Z"
                                                    << "2026-11-11T11:11:11.000Z"
                                                    << "Wed, 11 Nov 2026 11:11:11 +0000";
}

void TestLiveGateway::bluesky_dates()
{
    QFETCH(QString, created);
    QFETCH(QString, indexed);
    QFETCH(QString, reposted);
    QFETCH(QString, date);

    const QString uri = QStringLiteral("at://did:plc:bob/app.bsky.feed.post/3kabc");
    QJsonObject record{{"$type", "app.bsky.feed.post"}, {"text", "hi"}};
    if (!created.isEmpty())
        record.insert("createdAt", created);
    QJsonObject entry{{"post", QJsonObject{{"uri", uri},
                                           {"cid", "bafy"},
                                           {"author", QJsonObject{{"did", "did:plc:bob"}, {"handle", "bob.example"}}},
                                           {"record", record},
                                           {"indexedAt", indexed}}}};
    QJsonArray feed{entry};
    if (!reposted.isEmpty()) {
        // The same post reposted twice, and once in the feed as itself.
        QJsonObject second = entry;
        entry.insert("reason", QJsonObject{{"$type", "app.bsky.feed.defs#reasonRepost"},
                                           {"by", QJsonObject{{"did", bluesky_did}}},
                                           {"indexedAt", reposted}});
        second.insert("reason", QJsonObject{{"$type", "app.bsky.feed.defs#reasonRepost"},
                                            {"by", QJsonObject{{"did", bluesky_did}}},
                                            {"indexedAt", "2026-12-01T00:00:00.000Z"}});
        feed = QJsonArray{entry, second, feed.first()};
    }
    const Read<BlueskyFeedPage> page =
        read_bluesky_feed(QJsonDocument(QJsonObject{{"feed", feed}}).toJson(), bluesky_did, true);
    QVERIFY(page.ok());
    QCOMPARE(rfc822(page.value().items.first().time), date);
    QStringList ids;
    for (const LiveItem& item : page.value().items)
        ids << item.guid;
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    if (!reposted.isEmpty())
        QCOMPARE(ids.last(), uri);
}

void TestLiveGateway::discovered_addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("followed");
    QTest::newRow("public https") << "https://mastodon.example.com/users/alice" << true;
    QTest::newRow("public address") << "https://93.184.216.34/users/alice" << true;
    QTest::newRow("http") << "http://mastodon.example.com/users/alice" << false;
    QTest::newRow("loopback") << "https://127.0.0.2:8443/x" << false;
    QTest::newRow("IPv6 loopback") << "https://[::1]/x" << false;
    QTest::newRow("link-local") << "https://169.254.169.254/latest" << false;
    QTest::newRow("private 10/8") << "https://10.1.2.3/x" << false;
    QTest::newRow("private 172.16/12") << "https://172.20.0.1/x" << false;
    QTest::newRow("private 192.168/16") << "https://192.168.1.1/x" << false;
    QTest::newRow("IPv6 unique local") << "https://[fd00::1]/x" << false;
    QTest::newRow("IPv6 link-local") << "https://[fe80::1]/x" << false;
    QTest::newRow("IPv4-mapped loopback") << "https://[::ffff:127.0.0.1]/x" << false;
    QTest::newRow("not an address") << "https:///x" << false;
}

void TestLiveGateway::discovered_addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, followed);
    const Read<QUrl> checked = address_to_follow(QUrl(address));
    QVERIFY2(checked.ok() == followed, qPrintable(checked.error()));
}

// With no base option given, a WebFinger self link or a DID document that points inward ends the
// walk with the reason, and nothing is asked there.
void TestLiveGateway::private_servers_are_not_followed()
{
    const LiveSettings settings;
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

    webfinger.body.replace("https://10.0.0.7", "https://mastodon.social.example");
    MastodonSource elsewhere(QStringLiteral("alice@social.example"), settings);
    QCOMPARE(int(elsewhere.take(webfinger, &items).kind), int(LiveSource::Step::More));
    QCOMPARE(elsewhere.next_call().host(), QStringLiteral("mastodon.social.example"));

    BlueskySource bluesky(bluesky_handle, settings);
    LiveAnswer profile;
    profile.status = 200;
    profile.body = json({{"did", bluesky_did}, {"handle", bluesky_handle}, {"postsCount", 500}});
    QCOMPARE(int(bluesky.take(profile, &items).kind), int(LiveSource::Step::More));
    LiveAnswer feed;
    feed.status = 200;
    feed.body = json({{"feed", QJsonArray{}}});
    QCOMPARE(int(bluesky.take(feed, &items).kind), int(LiveSource::Step::More)); // on to the repository
    QCOMPARE(bluesky.next_call().toString(), QStringLiteral("https://plc.directory/") + bluesky_did);
    LiveAnswer document;
    document.status = 200;
    document.body = json({{"id", bluesky_did},
                          {"service", QJsonArray{QJsonObject{{"id", "#atproto_pds"},
                                                             {"type", "AtprotoPersonalDataServer"},
                                                             {"serviceEndpoint", "http://pds.example"}}}}});
    step = bluesky.take(document, &items);
    QCOMPARE(int(step.kind), int(LiveSource::Step::Failed));
    QVERIFY2(step.reason.contains("not an https address"), qPrintable(step.reason));

    // A did:web: on a private address is not asked for its document either.
    BlueskySource web(QStringLiteral("web.example"), settings);
    profile.body = json({{"did", "did:web:192.168.0.9"}, {"handle", "web.example"}, {"postsCount", 5}});
    QCOMPARE(int(web.take(profile, &items).kind), int(LiveSource::Step::More));
    step = web.take(feed, &items);
    QCOMPARE(int(step.kind), int(LiveSource::Step::Failed));
    QVERIFY2(step.reason.contains("not followed"), qPrintable(step.reason));
}

void TestLiveGateway::resolved_addresses_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("followed");
    QTest::newRow("public") << QStringList{"93.184.216.34", "2606:2800:220:1::1"} << true;
    QTest::newRow("loopback") << QStringList{"127.0.0.1"} << false;
    QTest::newRow("public and loopback") << QStringList{"93.184.216.34", "127.0.0.1"} << false;
    QTest::newRow("private") << QStringList{"10.0.0.5"} << false;
    QTest::newRow("IPv6 loopback") << QStringList{"::1"} << false;
    QTest::newRow("IPv4-mapped private") << QStringList{"::ffff:192.168.1.1"} << false;
    QTest::newRow("link-local") << QStringList{"169.254.169.254"} << false;
    QTest::newRow("multicast") << QStringList{"224.0.0.251"} << false;
    QTest::newRow("broadcast") << QStringList{"255.255.255.255"} << false;
    QTest::newRow("no address") << QStringList{} << false;
}

// What a discovered name resolves to decides, every address of it: the connection may go to any.
void TestLiveGateway::resolved_addresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, followed);
    QList<QHostAddress> resolved;
    for (const QString& address : addresses)
        resolved << QHostAddress(address);
    const Read<QHostAddress> checked = address_to_connect(QStringLiteral("name.example"), resolved);
    QVERIFY2(checked.ok() == followed, qPrintable(checked.error()));
    if (!followed)
        QVERIFY2(checked.error().contains(QLatin1String("name.example")), qPrintable(checked.error()));
}

void TestLiveGateway::discovered_names_that_resolve_inward_are_not_followed_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::newRow("a WebFinger self link to localhost") << true;
    QTest::newRow("a did:web on localhost") << false;
}

// With no base option to lift the rule, a discovered address spelled as a public name but resolving
// to loopback is not asked: the walk ends with the reason, and the upstream sees no call there.
void TestLiveGateway::discovered_names_that_resolve_inward_are_not_followed()
{
    QFETCH(bool, mastodon);
    LiveSettings live = fast();
    QString user;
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
        live.ca_certificates = certs;
        m_service = std::make_unique<TimelineService>();
        m_service->set_live(live); // no --mastodon-base
        QVERIFY(m_service->listen() != 0);
        user = QStringLiteral("alice@127.0.0.1:%1").arg(port);
    } else {
        const QString did = QStringLiteral("did:web:localhost%3A%1").arg(m_bluesky->base_url().section(':', -1));
        QJsonArray feed;
        for (int k = 10; k >= 1; --k)
            feed << QJsonDocument::fromJson(json(bluesky_post(k).upstream).replace(bluesky_did.toUtf8(), did.toUtf8()))
                        .object();
        m_bluesky->add_account(QStringLiteral("web.example"), did, feed);
        m_bluesky->stop_feed_after(did, 3); // on to the repository, named by the DID document
        start_service(live);
        user = QStringLiteral("web.example");
    }
    StderrCapture capture;
    const Answer answer = http_get(page_url(user, 1));
    const QString err = capture.take();
    if (answer.status == 200) // the posts the feed gave, then the failure on the next page
        QCOMPARE(http_get(page_url(user, 2)).status, 502);
    else
        QCOMPARE(answer.status, 502);
    QVERIFY2(err.contains(QLatin1String("which is not followed")) && err.contains(QLatin1String("127.0.0.1")),
             qPrintable(err));
    if (mastodon)
        QCOMPARE(tls_double->requests().size(), 1); // WebFinger only
    else
        QCOMPARE(m_bluesky->requests().filter(QStringLiteral("did.json")), QStringList{});
}

// Posts with 200,000-character addresses: what a walk remembers of each stays a few bytes, and two
// addresses that differ only at their end stay apart.
void TestLiveGateway::seen_addresses_are_kept_at_a_fixed_size()
{
    SeenSet seen;
    const QString stem = QStringLiteral("https://social.example/@alice/") + QString(200000, QLatin1Char('x'));
    for (int k = 0; k < 200; ++k)
        QVERIFY(seen.insert(stem + QString::number(k)));
    QVERIFY(!seen.insert(stem + QStringLiteral("7")));
    QVERIFY(seen.contains(stem + QStringLiteral("199")));
    QVERIFY(!seen.contains(stem + QStringLiteral("200")));
    QCOMPARE(seen.size(), 200);
    QVERIFY2(seen.bytes() < 200 * 64, qPrintable(QString::number(seen.bytes())));
}

void TestLiveGateway::page_parts_make_the_page()
{
    const RssChannel channel{QStringLiteral("Bluesky / a.example"), QStringLiteral("https://bsky.app/profile/a"),
                             QStringLiteral("Public posts of a.example.")};
    QList<RssItem> items;
    QByteArray parts = rss_head(channel);
    for (int k = 1; k <= 3; ++k) {
        items << RssItem{QStringLiteral("نص <%1> & \"x\"").arg(k), QDateTime::currentDateTimeUtc(),
                         QStringLiteral("at://x/%1").arg(k), false, QStringLiteral("https://l/%1").arg(k)};
        parts += rss_item(items.last());
    }
    QCOMPARE(parts + rss_tail(), rss_page(channel, items));
    QCOMPARE(rss_head(channel) + rss_tail(), rss_page(channel, {}));
}

void TestLiveGateway::page_size_fits_the_account_data()
{
    QTest::addColumn<qint64>("posts");
    QTest::addColumn<int>("per_call");
    QTest::addColumn<int>("pace_ms");
    QTest::addColumn<int>("size");
    QTest::newRow("unknown size") << qint64(-1) << 40 << 3100 << 40;
    QTest::newRow("a small account") << qint64(300) << 40 << 3100 << 40;
    QTest::newRow("Mastodon, 9,000") << qint64(9000) << 40 << 3100 << 60;
    QTest::newRow("Bluesky, 20,000") << qint64(20000) << 100 << 250 << 132;
    // No more than 35 calls of 40 fit a page at 3.1 s a call.
    QTest::newRow("Mastodon, a million") << qint64(1000000) << 40 << 3100 << 1400;
    QTest::newRow("Bluesky, ten million") << qint64(10000000) << 100 << 250 << 10000;
}

void TestLiveGateway::page_size_fits_the_account()
{
    QFETCH(qint64, posts);
    QFETCH(int, per_call);
    QFETCH(int, pace_ms);
    QFETCH(int, size);
    const int got = LiveGateway::page_size(posts, per_call, pace_ms, LiveSettings().page_budget_ms);
    QCOMPARE(got, size);
    if (posts > 0 && size < 1400)
        QVERIFY(qint64(got) * 169 >= posts + posts / 10);
}

void TestLiveGateway::absurd_account_sizes_make_the_largest_pages_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<QByteArray>("count"); // as the server writes it
    QTest::addColumn<qint64>("posts");     // what the walk believes
    QTest::addColumn<int>("size");
    QTest::newRow("Mastodon, just under 2^63") << true << QByteArray("9.2e18") << qint64(1e12) << 1400;
    QTest::newRow("Mastodon, 1e19") << true << QByteArray("1e19") << qint64(1e12) << 1400;
    QTest::newRow("Mastodon, 1e300") << true << QByteArray("1e300") << qint64(1e12) << 1400;
    QTest::newRow("Mastodon, negative") << true << QByteArray("-5") << qint64(-1) << 40;
    QTest::newRow("Bluesky, 1e19") << false << QByteArray("1e19") << qint64(1e12) << 10000;
    QTest::newRow("Bluesky, 1e300") << false << QByteArray("1e300") << qint64(1e12) << 10000;
    QTest::newRow("Bluesky, a text") << false << QByteArray("\"many\"") << qint64(-1) << 100;
}

// A count no account has is taken as a bound, not converted out of range: pages stay the largest.
void TestLiveGateway::absurd_account_sizes_make_the_largest_pages()
{
    QFETCH(bool, mastodon);
    QFETCH(QByteArray, count);
    QFETCH(qint64, posts);
    QFETCH(int, size);
    LiveSettings settings = LiveSettings();
    std::unique_ptr<LiveSource> source;
    LiveAnswer answer;
    answer.status = 200;
    QList<LiveItem> items;
    if (mastodon) {
        source = std::make_unique<MastodonSource>(QStringLiteral("alice@social.example"), settings);
        LiveAnswer no_webfinger;
        no_webfinger.status = 404;
        QCOMPARE(int(source->take(no_webfinger, &items).kind), int(LiveSource::Step::More));
        answer.body =
            "{\"id\": \"109\", \"url\": \"https://social.example/@alice\", \"statuses_count\": " + count + "}";
    } else {
        source = std::make_unique<BlueskySource>(bluesky_handle, settings);
        answer.body = "{\"did\": \"" + bluesky_did.toLatin1() + "\", \"postsCount\": " + count + "}";
    }
    QCOMPARE(int(source->take(answer, &items).kind), int(LiveSource::Step::More));
    QCOMPARE(source->expected_posts(), posts);
    QCOMPARE(LiveGateway::page_size(source->expected_posts(), source->posts_per_call(), source->pace_ms(),
                                    settings.page_budget_ms),
             size);
}

namespace {

// A clock whose timers fire at a third of their time, as a coarse or early timer may.
class EarlyClock : public LiveClock
{
public:
    qint64 now_ms() const override { return LiveClock::system().now_ms(); }
    void after(qint64 ms, QObject* context, std::function<void()> action) override
    {
        LiveClock::system().after(ms / 3, context, std::move(action));
    }
};

} // namespace

// A clock that moves only when told, firing what has come due.
class ManualClock : public LiveClock
{
public:
    qint64 now_ms() const override { return m_now; }
    void after(qint64 ms, QObject* context, std::function<void()> action) override
    {
        m_due.append({m_now + std::max<qint64>(0, ms), context, std::move(action)});
    }
    void advance(qint64 ms)
    {
        const qint64 until = m_now + ms;
        for (;;) {
            auto next =
                std::min_element(m_due.begin(), m_due.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
            if (next == m_due.end() || next->at > until)
                break;
            const Due due = *next;
            m_due.erase(next);
            m_now = std::max(m_now, due.at);
            if (due.context)
                due.action();
        }
        m_now = until;
    }

private:
    struct Due
    {
        qint64 at;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    qint64 m_now = QDateTime::currentMSecsSinceEpoch();
    QList<Due> m_due;
};

void TestLiveGateway::held_requests_are_answered_within_the_hold_data()
{
    QTest::addColumn<QByteArray>("retry_after");
    QTest::addColumn<int>("low"); // the Retry-After the tool gets, in seconds
    QTest::addColumn<int>("high");
    // Without a Retry-After that reads, the rate-limit reset a minute on says how long.
    QTest::newRow("none") << QByteArray() << 55 << 61;
    QTest::newRow("negative") << QByteArray("-30") << 55 << 61;
    QTest::newRow("garbage") << QByteArray("tomorrow-ish") << 55 << 61;
    QTest::newRow("an HTTP date") << QDateTime::currentDateTimeUtc()
                                         .addSecs(40)
                                         .toString(QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                         .toLatin1()
                                  << 35 << 41;
    QTest::newRow("far future") << QByteArray("999999999") << 15 * 60 - 5 << 15 * 60;
}

// A 429 that asks for any wait, with timers that fire early: the tool's request gets its 503 with
// a Retry-After at the end of the hold, neither sooner nor never.
void TestLiveGateway::held_requests_are_answered_within_the_hold()
{
    QFETCH(QByteArray, retry_after);
    UpstreamFault fault;
    fault.kind = UpstreamFault::RateLimited;
    fault.on_request = 3;
    fault.times = 1;
    fault.reset_ms = 60 * 1000;
    m_mastodon->set_fault(fault);
    if (!retry_after.isEmpty())
        m_mastodon->extra_429_headers = {{"Retry-After", retry_after}};
    EarlyClock clock;
    LiveSettings live = fast();
    live.clock = &clock;
    live.hold_ms = 600;
    start_service(live);
    QElapsedTimer timer;
    timer.start();
    const Answer answer = http_get(page_url(QStringLiteral("alice@") + mastodon_host, 1));
    QCOMPARE(answer.status, 503);
    QVERIFY2(timer.elapsed() >= 590, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    const int seconds = answer.retry_after.toInt();
    QFETCH(int, low);
    QFETCH(int, high);
    QVERIFY2(seconds >= low && seconds <= high, answer.retry_after.constData());
}

void TestLiveGateway::a_next_link_off_the_page_loses_none_data()
{
    QTest::addColumn<int>("skips");
    QTest::addColumn<bool>("repeats");
    QTest::newRow("below the answer's oldest post") << 5 << false;
    QTest::newRow("at the page just sent") << 0 << true;
}

void TestLiveGateway::a_next_link_off_the_page_loses_none()
{
    QFETCH(int, skips);
    QFETCH(bool, repeats);
    m_mastodon->next_skips = skips;
    m_mastodon->next_repeats = repeats;
    start_service(fast());
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QStringList seen;
    for (int page = 1; page <= 5; ++page) {
        const Answer answer = http_get(page_url(user, page));
        QCOMPARE(answer.status, 200);
        seen += guids(answer.body);
    }
    QCOMPARE(seen, kept_guids(m_posts));
}

void TestLiveGateway::a_walk_going_round_in_circles_fails_with_the_reason_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<int>("first_page"); // posts on page 1
    QTest::addColumn<int>("calls");      // upstream calls in all
    // WebFinger, lookup, the newest posts, then five answers of the same posts.
    QTest::newRow("Mastodon, max_id not heeded") << true << 40 << 8;
    // The profile, the newest posts, then five answers of the same posts under new cursors.
    QTest::newRow("Bluesky, new cursors for the same posts") << false << 10 << 7;
}

// An upstream that keeps sending the posts served already: the posts it did send are served, and
// then the tool is told, as a failure with the reason, that the account is not whole; it is not
// told the account ended there. Asked again at once, the upstream is not asked round again.
void TestLiveGateway::a_walk_going_round_in_circles_fails_with_the_reason()
{
    QFETCH(bool, mastodon);
    QFETCH(int, first_page);
    QFETCH(int, calls);
    m_mastodon->ignore_max_id = true;
    m_bluesky->ignore_cursor = true;
    m_bluesky->answer_lengths = {10};
    start_service(fast());
    const QString user = mastodon ? QStringLiteral("alice@") + mastodon_host : bluesky_handle;
    QStringList expected;
    if (mastodon) {
        expected = kept_guids(m_posts).mid(0, first_page);
    } else {
        for (int k = 30; k > 20; --k)
            if (bluesky_post(k).kept)
                expected << bluesky_post(k).guid;
    }
    const UpstreamDouble& upstream = mastodon ? static_cast<UpstreamDouble&>(*m_mastodon) : *m_bluesky;
    StderrCapture capture;
    const Answer first = http_get(page_url(user, 1));
    QCOMPARE(first.status, 200);
    QCOMPARE(guids(first.body), expected);
    const Answer second = http_get(page_url(user, 2));
    const QString err = capture.take();
    QCOMPARE(second.status, 502);
    QVERIFY2(second.first_line().contains(QLatin1String("round in circles")), qPrintable(second.first_line()));
    QVERIFY2(err.contains(QLatin1String("round in circles")), qPrintable(err));
    QCOMPARE(upstream.requests().size(), calls);
    QCOMPARE(http_get(page_url(user, 2)).status, 502);
    QCOMPARE(upstream.requests().size(), calls);
}

void TestLiveGateway::redirects_data()
{
    QTest::addColumn<QString>("location"); // "here": the same path on the same double
    QTest::addColumn<int>("status");
    QTest::newRow("within the server asked") << "here" << 200;
    QTest::newRow("to a link-local address") << "http://169.254.169.254/latest/meta-data" << 502;
    QTest::newRow("to a private https address") << "https://10.0.0.1/api/v1/accounts/109/statuses" << 502;
    QTest::newRow("to loopback, another port") << "http://127.0.0.1:1/api/v1/accounts/109/statuses" << 502;
    QTest::newRow("to loopback over https") << "https://127.0.0.1:1/api/v1/accounts/109/statuses" << 502;
    QTest::newRow("to IPv6 loopback") << "https://[::1]/api/v1/accounts/109/statuses" << 502;
    QTest::newRow("to 127.1 over https") << "https://127.1:1/api/v1/accounts/109/statuses" << 502;
    // Spelled as no loopback address, resolving to one.
    QTest::newRow("to localhost over https") << "https://localhost:1/api/v1/accounts/109/statuses" << 502;
}

void TestLiveGateway::redirects()
{
    QFETCH(QString, location);
    QFETCH(int, status);
    UpstreamFault fault;
    fault.kind = UpstreamFault::Redirect;
    fault.on_request = 3;
    fault.times = 1;
    fault.location = location == QLatin1String("here")
                         ? m_mastodon->base_url() + QStringLiteral("/api/v1/accounts/109/statuses?limit=40")
                         : location;
    m_mastodon->set_fault(fault);
    start_service(fast());
    const Answer answer = http_get(page_url(QStringLiteral("alice@") + mastodon_host, 1));
    QCOMPARE(answer.status, status);
    if (status == 200)
        QCOMPARE(guids(answer.body), kept_guids(m_posts).mid(0, 40));
    else
        QVERIFY2(answer.first_line().contains("which is not followed"), qPrintable(answer.first_line()));
}

// However many accounts are asked for, only the 32 walks used last are kept; a dropped walk's next
// page walks forward again and is still right.
void TestLiveGateway::walks_kept_at_once_are_bounded()
{
    start_service(fast());
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QCOMPARE(http_get(page_url(user, 1)).status, 200);
    for (int i = 0; i < 32; ++i)
        QCOMPARE(http_get(page_url(QStringLiteral("nobody%1@").arg(i) + mastodon_host, 1)).status, 404);
    const auto asked_for_alice = [this] {
        return m_mastodon->requests().filter(QStringLiteral("alice")).size() +
               m_mastodon->requests().filter(QStringLiteral("/109/")).size();
    };
    QCOMPARE(asked_for_alice(), 3);
    QCOMPARE(guids(http_get(page_url(user, 2)).body), kept_guids(m_posts).mid(40, 40));
    // WebFinger, lookup and two calls of posts again.
    QCOMPARE(asked_for_alice(), 7);
}

// A page of several upstream calls, one of them slow: bytes keep coming while it waits, so that the
// tool's stall time-out does not take the page for a dead one, and the page is still whole.
void TestLiveGateway::a_slow_page_keeps_its_reader_awake()
{
    MastodonDouble::Account alice{QStringLiteral("109"), QStringLiteral("alice"), {}};
    for (const LivePost& post : std::as_const(m_posts))
        alice.statuses << post.upstream;
    alice.reported_count = 20000; // pages of 131 posts: several calls for page 1
    m_mastodon->add_account(alice);
    UpstreamFault fault;
    fault.kind = UpstreamFault::Slow;
    fault.on_request = 4; // the second call of posts
    fault.times = 1;
    fault.delay_ms = 3000;
    m_mastodon->set_fault(fault);
    LiveSettings live = fast();
    live.keep_alive_ms = 200;
    start_service(live);

    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.get(QNetworkRequest(QUrl(page_url(QStringLiteral("alice@") + mastodon_host, 1)))));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest_silence = 0;
    QByteArray body;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        body += reply->readAll();
        longest_silence = std::max(longest_silence, clock.elapsed() - last);
        last = clock.elapsed();
    });
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    body += reply->readAll();
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(clock.elapsed() >= 2500); // the slow call was waited for (a coarse timer may fire a little early)
    // Silence as long as the slow call would be a stall; a keep-alive every 200 ms is far from it.
    QVERIFY2(longest_silence < 2000, qPrintable(QString::number(longest_silence)));
    QCOMPARE(guids(body), kept_guids(m_posts));
}

// Many walks of long pages: what the gateway holds stays under its bound while they go on, a page
// whose walk was dropped for it is still right when asked again, and it all goes once they are idle.
void TestLiveGateway::held_pages_are_bounded_and_freed_when_idle()
{
    const QString long_text =
        QStringLiteral("<p>%1</p>").arg(QStringLiteral("a long post of many words ").repeated(300));
    QJsonArray statuses;
    for (int k = 80; k >= 1; --k) {
        QJsonObject status = mastodon_post(k).upstream;
        status.insert("content", long_text);
        status.insert("reblog", QJsonValue());
        statuses << status;
    }
    const int accounts = 40;
    for (int i = 0; i < accounts; ++i)
        m_mastodon->add_account({QString::number(2000 + i), QStringLiteral("u%1").arg(i), statuses});
    ManualClock clock;
    LiveSettings live = fast();
    live.clock = &clock;
    live.kept_bytes_limit = 2 * 1024 * 1024;
    start_service(live);
    const LiveGateway& gateway = *m_service->live();

    QList<QByteArray> second_pages;
    for (int i = 0; i < accounts; ++i) {
        const QString user = QStringLiteral("u%1@").arg(i) + mastodon_host;
        for (int page = 1; page <= 2; ++page) {
            const Answer answer = http_get(page_url(user, page));
            QCOMPARE(answer.status, 200);
            QCOMPARE(guids(answer.body).size(), 40);
            QVERIFY(answer.body.size() > 300 * 1000);
            if (page == 2)
                second_pages << answer.body;
            QVERIFY2(gateway.held_bytes() <= live.kept_bytes_limit, qPrintable(QString::number(gateway.held_bytes())));
            clock.advance(1000);
        }
    }
    QVERIFY(gateway.held_bytes() > 0);
    // The walk used last still has its page for a retry; the first one's walk was dropped, and its
    // page 2 walks forward again to the same posts.
    const QString last = QStringLiteral("u%1@").arg(accounts - 1) + mastodon_host;
    QCOMPARE(http_get(page_url(last, 2)).body, second_pages.last());
    const Answer again = http_get(page_url(QStringLiteral("u0@") + mastodon_host, 2));
    QCOMPARE(again.status, 200);
    QCOMPARE(guids(again.body), guids(second_pages.first()));

    // Nobody asks any more: the walks go when their idle time is up, with all they held.
    clock.advance(live.walk_idle_ms + 2000);
    QCOMPARE(gateway.walk_count(), 0);
    QCOMPARE(gateway.held_bytes(), 0);
}

// A post whose address is longer than the tool takes in one field: the tool's own reader takes the
// page whole, the post keeps a guid of its own, and standard error says it was cut.
void TestLiveGateway::an_address_longer_than_the_tool_takes_is_cut()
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

void TestLiveGateway::standard_error_carries_no_control_characters_data()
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
void TestLiveGateway::standard_error_carries_no_control_characters()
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

// The account's own pictures and video are offered as uploaded, from its server, which its DID
// document names (asked once, when the first file comes); its items say whose words a repost
// carries, what a reply answers and their language.
void TestLiveGateway::bluesky_files_are_offered_as_uploaded()
{
    const QList<LivePost> posts = context_bluesky_posts();
    QJsonArray feed;
    for (const LivePost& post : posts)
        feed << post.upstream;
    m_bluesky->add_account(context_bluesky_handle, context_bluesky_did, feed);
    LiveSettings live = fast();
    live.reposts = true;
    live.plc_base = m_bluesky->base_url();
    start_service(live);

    const Answer page = http_get(page_url(context_bluesky_handle, 1));
    QCOMPARE(page.status, 200);
    QVERIFY(!page.body.contains("<language>"));
    const QList<PageItem> items = page_items(page.body);
    compare_items(items, posts);
    if (QTest::currentTestFailed())
        return;
    QStringList files;
    for (const PageItem& item : items)
        files += item.kept_files;
    QCOMPARE(files, context_bluesky_originals(m_bluesky->base_url()));
    QCOMPARE(m_bluesky->requests().filter(QStringLiteral("/did:plc:fay")).size(), 1);
}

// An edited post: one call for its history, each version served once.
void TestLiveGateway::mastodon_edits_are_served_as_versions()
{
    MastodonDouble::Account erin{context_mastodon_id, context_mastodon_user, {}};
    erin.statuses = context_mastodon_statuses();
    m_mastodon->add_account(erin);
    m_mastodon->histories.insert(QStringLiteral("95001"), context_mastodon_history());
    LiveSettings live = fast();
    live.reposts = true;
    start_service(live);

    const QString user = context_mastodon_user + QLatin1Char('@') + mastodon_host;
    const Answer page = http_get(page_url(user, 1));
    QCOMPARE(page.status, 200);
    const QList<LivePost> posts = context_mastodon_posts();
    compare_items(page_items(page.body), posts);
    QCOMPARE(m_mastodon->requests().filter(QStringLiteral("/history")),
             QStringList{QStringLiteral("/api/v1/statuses/95001/history?")});
    // WebFinger, lookup, the statuses (one answer: the account is small) and one history.
    QCOMPARE(m_mastodon->requests().size(), 4);
    QCOMPARE(guids(http_get(page_url(user, 2)).body), QStringList{});
}

void TestLiveGateway::the_repository_serves_every_post_once_data()
{
    QTest::addColumn<bool>("reposts");
    QTest::newRow("posts") << false;
    QTest::newRow("posts and reposts") << true;
}

// getAuthorFeed stops after 600 of 700 entries. The repository also holds posts imported from
// elsewhere (a new key, a createdAt years ago) and one backdated among the old keys: every record
// is served once, and the six calls that bring only records the feed gave do not end the walk.
void TestLiveGateway::the_repository_serves_every_post_once()
{
    QFETCH(bool, reposts);
    QJsonArray feed;
    QStringList expected;
    for (int k = 700; k >= 1; --k) {
        const LivePost post = bluesky_post(k);
        feed << post.upstream;
        if (post.kept)
            expected << post.guid;
        else if (reposts)
            expected << post.upstream.value("reason").toObject().value("uri").toString();
    }
    const auto record = [](const QString& rkey, const QString& created, const QString& text) {
        return QJsonObject{
            {"uri", QStringLiteral("at://%1/app.bsky.feed.post/%2").arg(bluesky_did, rkey)},
            {"cid", "bafy" + rkey},
            {"value", QJsonObject{{"$type", "app.bsky.feed.post"}, {"text", text}, {"createdAt", created}}}};
    };
    const QJsonArray extra{record("3kz000001", "2015-03-01T10:00:00Z", QStringLiteral("مستورد من مدونة قديمة")),
                           record("3kz000002", "2016-07-04T12:00:00Z", "imported too"),
                           record("3kq000650x", "2010-01-01T00:00:00Z", "backdated")};
    for (const QJsonValue& value : extra)
        expected << value.toObject().value("uri").toString();
    m_bluesky->add_account(bluesky_handle, bluesky_did, feed);
    m_bluesky->add_records(bluesky_did, extra);
    m_bluesky->stop_feed_after(bluesky_did, 600);
    LiveSettings live = fast();
    live.reposts = reposts;
    live.plc_base = m_bluesky->base_url();
    start_service(live);

    QStringList served;
    QString backdated;
    for (int page = 1; page <= 40; ++page) {
        const Answer answer = http_get(page_url(bluesky_handle, page));
        QCOMPARE(answer.status, 200);
        const QList<PageItem> items = page_items(answer.body);
        if (items.isEmpty())
            break;
        for (const PageItem& item : items) {
            served << item.guid;
            if (item.guid.endsWith(QLatin1String("3kq000650x")))
                backdated = item.date;
        }
    }
    QCOMPARE(QSet<QString>(served.begin(), served.end()).size(), served.size());
    std::sort(served.begin(), served.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(served, expected);
    QCOMPARE(backdated, QStringLiteral("Fri, 01 Jan 2010 00:00:00 +0000"));
}

// A repository that lists the same records under new cursors: the records it brings again are not
// served, and when more of them come in a row than were ever served, the walk ends with the reason.
void TestLiveGateway::a_repository_going_round_in_circles_ends()
{
    m_bluesky->stop_feed_after(bluesky_did, 10);
    m_bluesky->records_ignore_cursor = true;
    LiveSettings live = fast();
    live.plc_base = m_bluesky->base_url();
    start_service(live);

    QStringList expected;
    for (int k = 30; k >= 1; --k)
        if (bluesky_post(k).kept)
            expected << bluesky_post(k).guid;
    QCOMPARE(guids(http_get(page_url(bluesky_handle, 1)).body), expected);
    const Answer second = http_get(page_url(bluesky_handle, 2));
    QCOMPARE(second.status, 502);
    QVERIFY2(second.first_line().contains("goes round in circles"), qPrintable(second.first_line()));
    QVERIFY(m_bluesky->requests().filter(QStringLiteral("listRecords")).size() < 40);
}

// A run stopped after two pages and started again on a service started anew: the pages it had
// come from the cache, the source is asked only at the top (to join the two) and below them, a
// post deleted meanwhile is still served, and the pages are the same as ever, at the default pace
// on a faster clock.
void TestLiveGateway::a_walk_started_again_goes_on_from_the_cache()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ScaledClock clock(100);
    LiveSettings live;
    live.clock = &clock;
    live.hold_ms = 10 * 60 * 1000;
    live.cache_path = dir.filePath(QStringLiteral("dorv-twitter/live-walks.sqlite"));
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    const QList<QByteArray> first = walk_pages(user, 1, 2);
    QCOMPARE(first.size(), 2);
    QCOMPARE(m_mastodon->requests().size(), 4); // WebFinger, lookup, two calls of 40
    QCOMPARE(QFileInfo(live.cache_path).permissions() & QFileDevice::Permissions(0x0077), QFileDevice::Permissions());
    QCOMPARE(QFileInfo(QFileInfo(live.cache_path).absolutePath()).permissions() & QFileDevice::Permissions(0x0077),
             QFileDevice::Permissions());

    m_mastodon->remove(QStringLiteral("alice"), QString::number(100 * 401));
    m_service.reset();
    start_service(live);
    const QList<QByteArray> again = walk_pages(user);
    QCOMPARE(all_guids(again), kept_guids(m_posts));
    QList<int> sizes;
    for (const QByteArray& page : again)
        sizes << int(guids(page).size());
    QCOMPARE(sizes, (QList<int>{40, 40, int(kept_guids(m_posts).size()) - 80, 0}));
    QCOMPARE(guids(again.at(0)), guids(first.at(0)));
    QCOMPARE(guids(again.at(1)), guids(first.at(1)));
    QVERIFY2(again.first().contains("<walk:fetchedResults>80</walk:fetchedResults>"),
             again.first().left(900).constData());
    QVERIFY(again.first().contains("<walk:resumePage>3</walk:resumePage>"));
    // The pages not walked before took one call; WebFinger, the lookup and the call that met the
    // cached posts are the three more.
    QCOMPARE(m_mastodon->requests().size() - 4, 1 + 3);
    // The last page asked again is the same bytes.
    QCOMPARE(http_get(page_url(user, 4)).body, again.last());
}

// Posts fetched by two walks with a stretch no walk fetched between them: a third walk serves both
// and walks the stretch, with no post missing or twice.
void TestLiveGateway::a_gap_between_cached_ranges_is_walked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LiveSettings live = fast();
    live.cache_path = dir.filePath(QStringLiteral("live-walks.sqlite"));
    start_service(live);
    const QString user = QStringLiteral("alice@") + mastodon_host;
    QCOMPARE(walk_pages(user, 1, 2).size(), 2); // 110..71
    QList<LivePost> posts = m_posts;
    for (int k = 111; k <= 160; ++k) {
        m_mastodon->post(QStringLiteral("alice"), mastodon_post(k).upstream);
        posts.prepend(mastodon_post(k));
    }
    m_service.reset();
    start_service(live);
    QCOMPARE(walk_pages(user, 1, 1).size(), 1); // 160..121: 120..111 are fetched by no walk
    m_service.reset();
    start_service(live);
    const int before = int(m_mastodon->requests().size());
    QCOMPARE(all_guids(walk_pages(user)), kept_guids(posts));
    // WebFinger, lookup, the top, the gap (120..81), then what lies below 71.
    QVERIFY2(m_mastodon->requests().size() - before <= 6, qPrintable(m_mastodon->requests().join(' ')));
}

void TestLiveGateway::a_cache_that_cannot_be_used_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("corrupt") << QStringLiteral("corrupt");
    QTest::newRow("from a newer version") << QStringLiteral("newer");
    QTest::newRow("locked") << QStringLiteral("locked");
    QTest::newRow("full") << QStringLiteral("full");
    QTest::newRow("not writable") << QStringLiteral("unwritable");
    QTest::newRow("two services on one cache") << QStringLiteral("two");
}

// Whatever is wrong with the cache, the walk goes on without it and says so once on standard
// error; two services on one cache both serve whole walks.
void TestLiveGateway::a_cache_that_cannot_be_used()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LiveSettings live = fast();
    live.cache_path = dir.filePath(QStringLiteral("live-walks.sqlite"));
    const QString lock_connection = QStringLiteral("test-cache-lock");
    {
        QFile file(live.cache_path);
        if (kind == QLatin1String("corrupt")) {
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'x'));
        } else if (kind == QLatin1String("unwritable")) {
            QVERIFY(file.open(QIODevice::WriteOnly)); // a file where the cache's folder would be
            live.cache_path = live.cache_path + QStringLiteral("/live-walks.sqlite");
        } else if (kind == QLatin1String("full")) {
            live.cache_bytes = 0;
        }
    }
    if (kind == QLatin1String("newer") || kind == QLatin1String("locked")) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lock_connection);
        db.setDatabaseName(live.cache_path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(kind == QLatin1String("newer") ? QStringLiteral("PRAGMA user_version=99")
                                                      : QStringLiteral("CREATE TABLE t (x)")));
        if (kind == QLatin1String("locked")) {
            QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
        }
    }
    const QString user = QStringLiteral("alice@") + mastodon_host;
    StderrCapture errors;
    start_service(live);
    std::unique_ptr<TimelineService> other;
    if (kind == QLatin1String("two")) {
        other = std::make_unique<TimelineService>();
        LiveSettings second = live;
        second.mastodon_base = m_mastodon->base_url();
        second.bluesky_base = m_bluesky->base_url();
        other->set_live(second);
        QVERIFY(other->listen() != 0);
    }
    QStringList seen;
    QStringList seen_by_other;
    for (int page = 1; page <= 4; ++page) {
        const Answer answer = http_get(page_url(user, page));
        QCOMPARE(answer.status, 200);
        seen += guids(answer.body);
        if (other) {
            const Answer theirs = http_get(other->base_url() + page_url(user, page).mid(m_service->base_url().size()));
            QCOMPARE(theirs.status, 200);
            seen_by_other += guids(theirs.body);
        }
    }
    m_service.reset();
    other.reset();
    if (QSqlDatabase::contains(lock_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(lock_connection);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(lock_connection);
    }
    const QString said = errors.take();
    QCOMPARE(seen, kept_guids(m_posts));
    if (kind == QLatin1String("two")) {
        QCOMPARE(seen_by_other, kept_guids(m_posts));
        QVERIFY2(!said.contains(QStringLiteral("walk cache")), qPrintable(said));
    } else {
        QCOMPARE(said.count(QStringLiteral("walk cache")), 1);
        QVERIFY2(said.contains(QStringLiteral("walks go on without it")), qPrintable(said));
    }
}

QTEST_GUILESS_MAIN(TestLiveGateway)
#include "test_live_gateway.moc"
