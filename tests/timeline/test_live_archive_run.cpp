#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "support/http_get.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "support/raw_connection.h"
#include "support/recording_view.h"
#include "support/rich_posts.h"
#include "support/temp_current_folder.h"
#include "support/whole_posts.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "timeline/run_settings.h"

#include <QFile>
#include <QTest>
#include <QThread>

// The tool's own archive run, headless, against the timeline service in front of a loopback
// double of each live source: every post of an account must arrive, exactly once, as the row a
// reader expects, whatever the account's size, wherever its server is, and when its feed ends early.
class TestLiveArchiveRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void whole_account_then_only_the_new_posts_data();
    void whole_account_then_only_the_new_posts();
    void posts_are_stored_as_their_readers_saw_them_data();
    void posts_are_stored_as_their_readers_saw_them();
    void large_account_in_one_run_data();
    void large_account_in_one_run();
    void an_edit_of_the_newest_post_is_kept_by_a_run_of_new_posts_only();
    void posts_keep_every_file_and_language_data();
    void posts_keep_every_file_and_language();
    void a_video_keeps_those_of_its_captions_that_are_webvtt();
    void bluesky_feed_that_ends_early_goes_on_in_the_repository();
    void mastodon_account_on_another_host();
    void a_page_cut_by_the_deadline_is_not_half_stored();
    void two_runs_of_one_account_at_once_both_complete();

private:
    void run(RecordingView& view, std::chrono::milliseconds deadline = std::chrono::milliseconds(120000));
    void compare_rows(const QList<QStringList>& expected);
    // Starts `service` on loopback with `live` and points the run at it.
    bool serve(TimelineService& service, const LiveSettings& live);
    QList<QStringList> rows();

    std::unique_ptr<TempCurrentFolder> m_dir;
    std::atomic<bool> m_cancel{false};
    RunSettings m_settings;
};

void TestLiveArchiveRun::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    create_archive(m_dir->file_path("Twitts.mdb"));
    m_settings = RunSettings::at_start();
    QFile::remove(m_settings.page_path);
}

void TestLiveArchiveRun::cleanup()
{
    m_dir.reset();
}

void TestLiveArchiveRun::run(RecordingView& view, std::chrono::milliseconds deadline)
{
    TwittArchive archive(m_settings.archive_path);
    PageFetcher fetcher(view);
    fetcher.set_stall_timeout(std::chrono::seconds(10));
    fetcher.set_deadline(deadline);
    archive_run(m_settings, view, archive, fetcher, m_cancel);
}

bool TestLiveArchiveRun::serve(TimelineService& service, const LiveSettings& live)
{
    service.set_live(live);
    if (service.listen() == 0)
        return false;
    m_settings.timeline_base = service.base_url();
    return true;
}

QList<QStringList> TestLiveArchiveRun::rows()
{
    return archive_rows(m_dir->file_path("Twitts.mdb"),
                        QStringLiteral("SELECT dorv_person, dorv_date, dorv_twitt, dorv_guid FROM twitt ORDER BY id"));
}

void TestLiveArchiveRun::compare_rows(const QList<QStringList>& expected)
{
    const QList<QStringList> stored = rows();
    QCOMPARE(stored.size(), expected.size());
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(stored.at(i), expected.at(i));
}

namespace {

// The rows a run stores for `posts` (newest first), as the tool words them.
QList<QStringList> expected_rows(const QString& user, const QList<LivePost>& posts)
{
    QList<QStringList> out;
    for (const LivePost& post : posts) {
        if (post.kept)
            out << QStringList{user, post.date, QString(post.text).remove(QLatin1Char('\'')), post.guid};
    }
    return out;
}

// The posts, each kept (served with --reposts, boosts and reposts too).
QList<LivePost> posts_kept(QList<LivePost> posts)
{
    for (LivePost& post : posts)
        post.kept = true;
    return posts;
}

// Two posts imported into fay's repository from elsewhere: new keys, old dates; the feed does not
// show them. The rows they become.
QList<LivePost> imported_posts(BlueskyDouble& upstream)
{
    const auto imported = [](const QString& rkey, const QString& created, QJsonObject value) {
        value.insert("$type", "app.bsky.feed.post");
        value.insert("createdAt", created);
        return QJsonObject{{"uri", "at://" + context_bluesky_did + "/app.bsky.feed.post/" + rkey},
                           {"cid", "bafy" + rkey},
                           {"value", value}};
    };
    const QString parent = QStringLiteral("at://did:plc:bob/app.bsky.feed.post/3kold");
    upstream.add_records(
        context_bluesky_did,
        QJsonArray{
            imported("3kzimp2", "2014-02-02T02:02:02Z",
                     {{"text", QStringLiteral("من الأرشيف القديم")}, {"langs", QJsonArray{"ar"}}}),
            imported("3kzimp1", "2013-01-01T01:01:01Z",
                     {{"text", "old reply"}, {"reply", QJsonObject{{"parent", QJsonObject{{"uri", parent}}}}}})});
    LivePost newer;
    newer.guid = "at://" + context_bluesky_did + "/app.bsky.feed.post/3kzimp2";
    newer.date = QStringLiteral("Sun, 02 Feb 2014 02:02:02 +0000");
    newer.text = QStringLiteral("من الأرشيف القديم");
    LivePost older;
    older.guid = "at://" + context_bluesky_did + "/app.bsky.feed.post/3kzimp1";
    older.date = QStringLiteral("Tue, 01 Jan 2013 01:01:01 +0000");
    older.text = QStringLiteral("↩ https://bsky.app/profile/did:plc:bob/post/3kold\nold reply");
    return {newer, older};
}

} // namespace

void TestLiveArchiveRun::whole_account_then_only_the_new_posts_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<bool>("rate_limit"); // one 429 in the middle of the first walk
    QTest::addColumn<int>("hold_ms");     // how long the service holds the tool's request for it
    QTest::newRow("Mastodon") << true << false << 20000;
    QTest::newRow("Mastodon, 429 mid-walk") << true << true << 20000;
    // The service answers 503 before the limit resets, and the tool's own retries carry the run on.
    QTest::newRow("Mastodon, 429 outlasting the hold") << true << true << 150;
    QTest::newRow("Bluesky") << false << false << 20000;
    QTest::newRow("Bluesky, 429 mid-walk") << false << true << 20000;
}

void TestLiveArchiveRun::whole_account_then_only_the_new_posts()
{
    QFETCH(bool, mastodon);
    QFETCH(bool, rate_limit);
    QFETCH(int, hold_ms);

    std::unique_ptr<UpstreamDouble> upstream;
    QList<LivePost> posts; // newest first
    for (int k = 250; k >= 1; --k)
        posts << (mastodon ? mastodon_post(k) : bluesky_post(k));
    QString user;
    if (mastodon) {
        auto double_ = std::make_unique<MastodonDouble>();
        MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
        for (const LivePost& post : posts)
            account.statuses << post.upstream;
        double_->add_account(account);
        upstream = std::move(double_);
        user = QStringLiteral("alice@") + mastodon_host;
    } else {
        auto double_ = std::make_unique<BlueskyDouble>();
        QJsonArray feed;
        for (const LivePost& post : posts)
            feed << post.upstream;
        double_->add_account(bluesky_handle, bluesky_did, feed);
        double_->pin(bluesky_did, posts.at(120).guid);
        double_->answer_lengths = {100, 37, 0, 100, 13, 64};
        double_->repeat_cursor_at_end = true;
        upstream = std::move(double_);
        user = bluesky_handle;
    }
    QVERIFY(upstream->start() != 0);
    if (rate_limit) {
        UpstreamFault fault;
        fault.kind = UpstreamFault::RateLimited;
        fault.on_request = 4;
        fault.times = 1;
        fault.reset_ms = 800;
        upstream->set_fault(fault);
    }

    TimelineService service;
    LiveSettings live;
    live.mastodon_base = upstream->base_url();
    live.bluesky_base = upstream->base_url();
    live.mastodon_pace_ms = live.bluesky_pace_ms = 0;
    live.hold_ms = hold_ms;
    QVERIFY(serve(service, live));

    RecordingView first(user, true);
    run(first);
    QCOMPARE(first.logs().last(), QStringLiteral("Compelete."));
    QCOMPARE(first.logs().contains(QStringLiteral("Error Retry Download ...1")), hold_ms < 800);
    QCOMPARE(first.logs().count(QStringLiteral("Add Twitt.")), mastodon ? 225 : 223);
    QCOMPARE(first.logs().count(QStringLiteral("Data Duplicated.")), 0);
    QList<QStringList> expected = expected_rows(user, posts);
    const QList<QStringList> stored = rows();
    QCOMPARE(stored.size(), expected.size());
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(stored.at(i), expected.at(i));
    if (rate_limit) {
        const QStringList asked = upstream->requests();
        QVERIFY(asked.size() > 4);
        QCOMPARE(asked.at(4), asked.at(3)); // the refused call is made again, from the same place
    }

    // Three new posts; with "Get Duplicat data" unchecked the run stops at the first old one.
    QList<LivePost> fresh;
    for (int k = 256; k >= 254; --k)
        fresh << (mastodon ? mastodon_post(k) : bluesky_post(k));
    for (int i = fresh.size() - 1; i >= 0; --i) {
        if (mastodon)
            static_cast<MastodonDouble*>(upstream.get())->post(QStringLiteral("alice"), fresh.at(i).upstream);
        else
            static_cast<BlueskyDouble*>(upstream.get())->post(bluesky_did, fresh.at(i).upstream);
    }
    RecordingView second(user, false);
    run(second);
    QCOMPARE(second.logs().last(), QStringLiteral("Data Duplicated.Cancel Downloading..."));
    QCOMPARE(second.logs().count(QStringLiteral("Add Twitt.")), 3);
    expected += expected_rows(user, fresh);
    QCOMPARE(rows(), expected);
    QVERIFY(!QFile::exists(m_settings.page_path));
}

void TestLiveArchiveRun::posts_are_stored_as_their_readers_saw_them_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<bool>("context"); // the accounts of what a reader needs besides the words, with --reposts
    QTest::newRow("Mastodon") << true << false;
    QTest::newRow("Bluesky") << false << false;
    QTest::newRow("Mastodon: a boost, replies, a warning, files being processed, an edited post") << true << true;
    QTest::newRow("Bluesky: a repost, galleries, starter packs, a reply, self-labels, imported posts") << false << true;
}

// Images with alt text, a card, quotes, a poll, rich HTML and a post longer than the tool takes;
// and, with --reposts, a boost or repost stored as the words of whoever wrote them, warnings,
// replies, files being processed, galleries in each place, starter packs, lists and labelers, an
// edited post's versions, and (Bluesky) posts imported into the repository that the feed never
// shows; through the service, the tool's page reader and the archive.
void TestLiveArchiveRun::posts_are_stored_as_their_readers_saw_them()
{
    QFETCH(bool, mastodon);
    QFETCH(bool, context);
    std::unique_ptr<UpstreamDouble> upstream;
    QList<LivePost> posts;
    QString user;
    if (mastodon) {
        posts = context ? context_mastodon_posts() : rich_mastodon_posts();
        auto double_ = std::make_unique<MastodonDouble>();
        MastodonDouble::Account account{context ? context_mastodon_id : QStringLiteral("300"),
                                        context ? context_mastodon_user : rich_mastodon_user,
                                        {}};
        for (const LivePost& post : posts)
            account.statuses << post.upstream;
        if (context)
            account.statuses = context_mastodon_statuses();
        double_->add_account(account);
        double_->histories.insert(QStringLiteral("95001"), context_mastodon_history());
        upstream = std::move(double_);
        user = account.username + QLatin1Char('@') + mastodon_host;
    } else {
        posts = context ? context_bluesky_posts() : rich_bluesky_posts();
        auto double_ = std::make_unique<BlueskyDouble>();
        QJsonArray feed;
        for (const LivePost& post : posts)
            feed << post.upstream;
        user = context ? context_bluesky_handle : rich_bluesky_handle;
        double_->add_account(user, context ? context_bluesky_did : rich_bluesky_did, feed);
        if (context)
            posts += imported_posts(*double_);
        upstream = std::move(double_);
    }
    QVERIFY(upstream->start() != 0);
    TimelineService service;
    LiveSettings live;
    live.mastodon_base = upstream->base_url();
    live.bluesky_base = upstream->base_url();
    live.plc_base = upstream->base_url(); // the server of the account's originals and repository
    live.mastodon_pace_ms = live.bluesky_pace_ms = 0;
    live.reposts = context;
    QVERIFY(serve(service, live));

    RecordingView view(user, true);
    run(view);
    QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    compare_rows(expected_rows(user, context ? posts_kept(posts) : posts));
}

void TestLiveArchiveRun::large_account_in_one_run_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::addColumn<int>("posts");
    // More than 169 pages of 40 (Mastodon) or 100 (Bluesky) posts would hold.
    QTest::newRow("Mastodon, 9,000 posts") << true << 9000;
    QTest::newRow("Bluesky, 20,000 posts") << false << 20000;
}

// At the sources' own pace and under their documented budgets (Mastodon: 300 paging calls per
// 15 minutes; Bluesky: 3,000 per 5 minutes), on a clock that runs 200 times faster.
void TestLiveArchiveRun::large_account_in_one_run()
{
    QFETCH(bool, mastodon);
    QFETCH(int, posts);

    ScaledClock clock(200);
    std::unique_ptr<UpstreamDouble> upstream;
    QList<LivePost> all; // newest first
    for (int k = posts; k >= 1; --k)
        all << (mastodon ? mastodon_post(k) : bluesky_post(k));
    QString user;
    if (mastodon) {
        auto double_ = std::make_unique<MastodonDouble>();
        MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
        for (const LivePost& post : all)
            account.statuses << post.upstream;
        double_->add_account(account);
        double_->set_budget(300, 15 * 60 * 1000, &clock);
        upstream = std::move(double_);
        user = QStringLiteral("alice@") + mastodon_host;
    } else {
        auto double_ = std::make_unique<BlueskyDouble>();
        QJsonArray feed;
        for (const LivePost& post : all)
            feed << post.upstream;
        double_->add_account(bluesky_handle, bluesky_did, feed);
        double_->set_budget(3000, 5 * 60 * 1000, &clock);
        upstream = std::move(double_);
        user = bluesky_handle;
    }
    QVERIFY(upstream->start() != 0);

    TimelineService service;
    LiveSettings live;
    live.mastodon_base = upstream->base_url();
    live.bluesky_base = upstream->base_url();
    live.clock = &clock;
    // The tool waits for a page in its own time, not in the clock's.
    live.hold_ms = 20000 * 200;
    QVERIFY(serve(service, live));

    RecordingView view(user, true);
    run(view);
    QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    QCOMPARE(view.logs().count(QStringLiteral("Data Duplicated.")), 0);
    compare_rows(expected_rows(user, all));
    QCOMPARE(upstream->refused_by_budget(), 0);
}

// getAuthorFeed stops, without a cursor, after 150 of the account's 400 entries; the rest comes
// from the account's repository on the PDS its DID document names.
// The newest post is edited after a run kept it. A run that stops at the first post it holds
// ("Get Duplicat data" unchecked) meets the edit first, in the post's own place, and keeps it.
void TestLiveArchiveRun::an_edit_of_the_newest_post_is_kept_by_a_run_of_new_posts_only()
{
    QList<LivePost> posts;
    for (int k = 12; k >= 1; --k)
        posts << mastodon_post(k);
    MastodonDouble upstream;
    MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
    for (const LivePost& post : posts)
        account.statuses << post.upstream;
    upstream.add_account(account);
    QVERIFY(upstream.start() != 0);
    TimelineService service;
    LiveSettings live;
    live.mastodon_base = upstream.base_url();
    live.mastodon_pace_ms = 0;
    QVERIFY(serve(service, live));
    const QString user = QStringLiteral("alice@") + mastodon_host;

    RecordingView first(user, true);
    run(first);
    QCOMPARE(first.logs().last(), QStringLiteral("Compelete."));
    QList<QStringList> expected = expected_rows(user, posts);
    QCOMPARE(rows(), expected);

    QJsonObject newest = posts.first().upstream;
    const QString edited_at = QStringLiteral("2026-12-10T08:00:00.000Z");
    upstream.histories.insert(newest.value("id").toString(),
                              QJsonArray{QJsonObject{{"content", newest.value("content")},
                                                     {"spoiler_text", ""},
                                                     {"created_at", newest.value("created_at")},
                                                     {"media_attachments", QJsonArray()}},
                                         QJsonObject{{"content", "<p>the words, mended</p>"},
                                                     {"spoiler_text", ""},
                                                     {"created_at", edited_at},
                                                     {"media_attachments", QJsonArray()}}});
    newest.insert("content", "<p>the words, mended</p>");
    newest.insert("edited_at", edited_at);
    upstream.edit(QStringLiteral("alice"), newest);

    RecordingView second(user, false);
    run(second);
    QCOMPARE(second.logs().last(), QStringLiteral("Data Duplicated.Cancel Downloading..."));
    QCOMPARE(second.logs().count(QStringLiteral("Add Twitt.")), 1);
    expected << QStringList{user, QStringLiteral("Thu, 10 Dec 2026 08:00:00 +0000"),
                            QStringLiteral("the words, mended"), posts.first().guid + "#edit-" + edited_at};
    QCOMPARE(rows(), expected);
}

void TestLiveArchiveRun::posts_keep_every_file_and_language_data()
{
    QTest::addColumn<bool>("mastodon");
    QTest::newRow("Mastodon: a card in the words, posters, polls, mentions, a quote's picture") << true;
    QTest::newRow("Bluesky: a card's picture, a hosted GIF, labelers' labels, another author's video") << false;
}

// Through the service, the page reader and the archive: each post's words, every file it offers
// to keep (posters, a card's picture, a quoted post's files, another author's video as uploaded), in
// the page's order, and its languages in the source's order.
void TestLiveArchiveRun::posts_keep_every_file_and_language()
{
    QFETCH(bool, mastodon);
    std::unique_ptr<UpstreamDouble> upstream;
    QList<LivePost> posts = mastodon ? whole_mastodon_posts() : whole_bluesky_posts();
    QString user;
    if (mastodon) {
        auto double_ = std::make_unique<MastodonDouble>();
        MastodonDouble::Account account{whole_mastodon_id, whole_mastodon_user, {}};
        for (const LivePost& post : posts)
            account.statuses << post.upstream;
        double_->add_account(account);
        upstream = std::move(double_);
        user = whole_mastodon_user + QLatin1Char('@') + mastodon_host;
    } else {
        auto double_ = std::make_unique<BlueskyDouble>();
        QJsonArray feed;
        for (const LivePost& post : posts)
            feed << post.upstream;
        double_->add_account(rich_bluesky_handle, rich_bluesky_did, feed);
        double_->add_account(QStringLiteral("bob.bsky.social"), QStringLiteral("did:plc:bob"), {});
        upstream = std::move(double_);
        user = rich_bluesky_handle;
    }
    QVERIFY(upstream->start() != 0);
    TimelineService service;
    LiveSettings live;
    live.mastodon_base = live.bluesky_base = live.plc_base = upstream->base_url();
    live.mastodon_pace_ms = live.bluesky_pace_ms = 0;
    QVERIFY(serve(service, live));

    RecordingView view(user, true);
    run(view);
    QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    compare_rows(expected_rows(user, posts));
    const QString archive = m_dir->file_path("Twitts.mdb");
    for (const LivePost& post : std::as_const(posts)) {
        const QString guid = QString(post.guid).replace('\'', "''");
        QStringList files;
        for (const QStringList& row : archive_rows(
                 archive, "SELECT m.url FROM twitt_media m JOIN twitt t ON t.rowid = m.twitt_id WHERE t.dorv_guid = '" +
                              guid + "' ORDER BY m.position"))
            files << row.first();
        QStringList expected = post.files;
        // A Bluesky video is kept as uploaded, from its author's server, and so are its captions.
        for (QString& file : expected) {
            if (file.endsWith(QLatin1String("bafkbobvid/playlist.m3u8")))
                file = upstream->base_url() + "/xrpc/com.atproto.sync.getBlob?did=did%3Aplc%3Abob&cid=bafkbobvid";
            else if (file.startsWith(QLatin1String("/xrpc/")))
                file.prepend(upstream->base_url());
        }
        QCOMPARE(files, expected);
        QStringList languages;
        for (const QStringList& row :
             archive_rows(archive, "SELECT l.language FROM twitt_language l JOIN twitt t ON t.rowid = l.twitt_id "
                                   "WHERE t.dorv_guid = '" +
                                       guid + "' ORDER BY l.position"))
            languages << row.first();
        QCOMPARE(languages, post.languages);
    }
    // The DID document of the quoted video's author is asked once for the walk; the account's own
    // is not needed, none of its files being its own.
    if (!mastodon) {
        QCOMPARE(upstream->requests().filter(QStringLiteral("/did:plc:bob")).size(), 1);
        QCOMPARE(upstream->requests().filter(QStringLiteral("/did:plc:dana")).size(), 0);
    }
}

// A quote of another author's video that has two captions, one WebVTT and one not (SubRip): the
// service's page offers both with their languages; the run stores them as files of the post, and
// the media keeper keeps the video and the WebVTT file, and refuses the other with its reason.
void TestLiveArchiveRun::a_video_keeps_those_of_its_captions_that_are_webvtt()
{
    BlueskyDouble upstream;
    const LivePost quote = whole_bluesky_posts().at(3);
    upstream.add_account(rich_bluesky_handle, rich_bluesky_did, QJsonArray{quote.upstream});
    upstream.add_account(QStringLiteral("bob.bsky.social"), QStringLiteral("did:plc:bob"), {});
    const QByteArray video = QByteArray("\0\0\0\x18"
                                        "ftypmp42",
                                        12) +
                             QByteArray(4000, '\1');
    const QByteArray vtt = "WEBVTT\n\n00:00.000 --> 00:02.000\nwaves at night\n";
    const QByteArray srt = "1\n00:00:00,000 --> 00:00:02,000\nwaves at night\n";
    upstream.blobs.insert(QStringLiteral("did:plc:bob/bafkbobvid"), video);
    upstream.blobs.insert("did:plc:bob/" + whole_caption_cid, vtt);
    upstream.blobs.insert("did:plc:bob/" + whole_bad_caption_cid, srt);
    QVERIFY(upstream.start() != 0);
    TimelineService service;
    LiveSettings live;
    live.bluesky_base = live.plc_base = upstream.base_url();
    live.bluesky_pace_ms = 0;
    QVERIFY(serve(service, live));

    const Answer page =
        http_get(m_settings.timeline_base + "/statuses/user_timeline/" + rich_bluesky_handle + ".rss/?page=1");
    QCOMPARE(page.status, 200);
    const QString blob = upstream.base_url() + "/xrpc/com.atproto.sync.getBlob?did=did%3Aplc%3Abob&amp;cid=";
    for (const QString& element :
         {"url=\"" + blob + whole_caption_cid + "\" type=\"text/vtt\" medium=\"document\" lang=\"en\"",
          "url=\"" + blob + whole_bad_caption_cid + "\" type=\"text/vtt\" medium=\"document\" lang=\"pt-BR\""})
        QVERIFY2(page.body.contains(element.toUtf8()), page.body.constData());

    m_settings.media.keep = true;
    m_settings.media.limits.allow_private = true;
    m_settings.media.host_pace_ms = 0;
    RecordingView view(rich_bluesky_handle, true);
    run(view);
    QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    const QString archive = m_dir->file_path("Twitts.mdb");
    const QList<QStringList> media =
        archive_rows(archive, "SELECT m.url, m.type, m.medium, m.alt, f.state, coalesce(f.content_type, ''), "
                              "coalesce(f.reason, ''), coalesce(f.sha256, '') FROM twitt_media m JOIN media_file f "
                              "ON f.url = m.url ORDER BY m.position");
    QCOMPARE(media.size(), 3);
    const QString plain = upstream.base_url() + "/xrpc/com.atproto.sync.getBlob?did=did%3Aplc%3Abob&cid=";
    QCOMPARE(media.at(0).mid(0, 6),
             (QStringList{plain + "bafkbobvid", "video/mp4", "video", "waves at night", "kept", "video/mp4"}));
    QCOMPARE(media.at(1).mid(0, 6),
             (QStringList{plain + whole_caption_cid, "text/vtt", "document", "Captions (en)", "kept", "text/vtt"}));
    QCOMPARE(media.at(2).mid(0, 5),
             (QStringList{plain + whole_bad_caption_cid, "text/vtt", "document", "Captions (pt-BR)", "failed"}));
    QVERIFY2(media.at(2).at(6).contains(QStringLiteral("not an image, a video, a sound or captions")),
             qPrintable(media.at(2).at(6)));
    const auto kept = [&](const QString& sha) {
        QFile file(media_folder(archive) + QLatin1Char('/') + media_relative_path(sha));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QCOMPARE(kept(media.at(0).at(7)), video);
    QCOMPARE(kept(media.at(1).at(7)), vtt);
}

void TestLiveArchiveRun::bluesky_feed_that_ends_early_goes_on_in_the_repository()
{
    QList<LivePost> all;
    for (int k = 400; k >= 1; --k)
        all << bluesky_post(k);
    BlueskyDouble upstream;
    QJsonArray feed;
    for (const LivePost& post : all)
        feed << post.upstream;
    upstream.add_account(bluesky_handle, bluesky_did, feed);
    upstream.stop_feed_after(bluesky_did, 150);
    QVERIFY(upstream.start() != 0);

    TimelineService service;
    LiveSettings live;
    live.bluesky_base = upstream.base_url();
    live.plc_base = upstream.base_url();
    live.bluesky_pace_ms = 0;
    QVERIFY(serve(service, live));

    RecordingView view(bluesky_handle, true);
    run(view);
    QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    QCOMPARE(view.logs().count(QStringLiteral("Data Duplicated.")), 0);
    compare_rows(expected_rows(bluesky_handle, all));
    const QStringList asked = upstream.requests();
    QVERIFY(asked.contains(QStringLiteral("/") + bluesky_did + QLatin1Char('?')));
    // The repository is read whole, from its newest record key: a key tells nothing of a post's date.
    const QStringList listed = asked.filter(QStringLiteral("listRecords"));
    QVERIFY(!listed.isEmpty());
    QVERIFY2(!listed.first().contains(QStringLiteral("cursor=")), qPrintable(listed.first()));
    // 400 entries, less their reposts: answers of 100, 100, 100 and 56, and an empty one that ends it.
    QCOMPARE(listed.size(), 5);
}

// alice@social.example lives on another server, which WebFinger on the handle's domain names.
void TestLiveArchiveRun::mastodon_account_on_another_host()
{
    QList<LivePost> all;
    for (int k = 90; k >= 1; --k)
        all << mastodon_post(k);
    MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
    for (const LivePost& post : all)
        account.statuses << post.upstream;
    MastodonDouble server;
    server.add_account(account);
    QVERIFY(server.start() != 0);
    MastodonDouble domain; // knows the name, serves WebFinger only
    domain.add_account(account);
    domain.api_base = server.base_url();
    QVERIFY(domain.start() != 0);

    TimelineService service;
    LiveSettings live;
    live.mastodon_base = domain.base_url();
    live.mastodon_pace_ms = 0;
    QVERIFY(serve(service, live));

    const QString user = QStringLiteral("alice@") + mastodon_host;
    RecordingView view(user, true);
    run(view);
    QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    compare_rows(expected_rows(user, all));
    QCOMPARE(domain.requests().size(), 1);
    QVERIFY(domain.requests().first().startsWith(QStringLiteral("/.well-known/webfinger?resource=acct:alice")));
    QVERIFY(server.requests().first().startsWith(QStringLiteral("/api/v1/accounts/lookup")));
}

// A page of several upstream calls is still being sent when the tool's deadline cuts it: the tool
// stores none of it, asks again, and gets the same beginning and the rest.
void TestLiveArchiveRun::a_page_cut_by_the_deadline_is_not_half_stored()
{
    QList<LivePost> all;
    for (int k = 200; k >= 1; --k)
        all << mastodon_post(k);
    MastodonDouble upstream;
    MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
    for (const LivePost& post : all)
        account.statuses << post.upstream;
    account.reported_count = 20000; // pages of 131 posts: four calls for page 1
    upstream.add_account(account);
    UpstreamFault fault;
    fault.kind = UpstreamFault::Slow;
    fault.on_request = 4; // the second call of page 1
    fault.times = 1;
    fault.delay_ms = 2500;
    upstream.set_fault(fault);
    QVERIFY(upstream.start() != 0);

    TimelineService service;
    LiveSettings live;
    live.mastodon_base = upstream.base_url();
    live.mastodon_pace_ms = 0;
    QVERIFY(serve(service, live));

    const QString user = QStringLiteral("alice@") + mastodon_host;
    RecordingView view(user, true);
    run(view, std::chrono::milliseconds(1000));
    QCOMPARE(view.logs().last(), QStringLiteral("Compelete."));
    QVERIFY(view.logs().contains(QStringLiteral("Error Retry Download ...1")));
    QCOMPARE(view.logs().count(QStringLiteral("Data Duplicated.")), 0);
    compare_rows(expected_rows(user, all));
}

// The window and the daily timer archive the same account at the same time, the second starting
// while the first is at its third page: both runs read the whole account and end "Compelete.",
// and every post is stored once.
void TestLiveArchiveRun::two_runs_of_one_account_at_once_both_complete()
{
    QList<LivePost> posts; // newest first
    for (int k = 250; k >= 1; --k)
        posts << mastodon_post(k);
    MastodonDouble upstream;
    MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
    for (const LivePost& post : std::as_const(posts))
        account.statuses << post.upstream;
    upstream.add_account(account);
    QVERIFY(upstream.start() != 0);
    TimelineService service;
    LiveSettings live;
    live.mastodon_base = upstream.base_url();
    live.mastodon_pace_ms = 150; // the runs overlap for a while
    QVERIFY(serve(service, live));

    const QString user = QStringLiteral("alice@") + mastodon_host;
    RecordingView first(user, true);
    RecordingView second(user, true);
    RunSettings second_settings = m_settings;
    second_settings.page_path = m_dir->file_path("second.qelheadlines.xml");
    const auto start_run = [this](const RunSettings& settings, RecordingView& view) {
        std::unique_ptr<QThread> thread(QThread::create([this, settings, &view] {
            TwittArchive archive(settings.archive_path);
            PageFetcher fetcher(view);
            fetcher.set_stall_timeout(std::chrono::seconds(10));
            archive_run(settings, view, archive, fetcher, m_cancel);
        }));
        thread->start();
        return thread;
    };
    const std::unique_ptr<QThread> window = start_run(m_settings, first);
    QTRY_VERIFY_WITH_TIMEOUT(first.logs().count(QStringLiteral("Add Twitt.")) >= 80, 60000);
    const std::unique_ptr<QThread> timer = start_run(second_settings, second);
    QTRY_VERIFY_WITH_TIMEOUT(window->isFinished() && timer->isFinished(), 120000);

    QCOMPARE(first.logs().last(), QStringLiteral("Compelete."));
    QCOMPARE(second.logs().last(), QStringLiteral("Compelete."));
    const qsizetype kept = expected_rows(user, posts).size();
    QCOMPARE(first.logs().count(QStringLiteral("Add Twitt.")) + second.logs().count(QStringLiteral("Add Twitt.")),
             kept);
    QCOMPARE(first.logs().count(QStringLiteral("Add Twitt.")) + first.logs().count(QStringLiteral("Data Duplicated.")),
             kept);
    QCOMPARE(second.logs().count(QStringLiteral("Add Twitt.")) +
                 second.logs().count(QStringLiteral("Data Duplicated.")),
             kept);
    QList<QStringList> expected = expected_rows(user, posts);
    QList<QStringList> stored = rows();
    const auto by_guid = [](const QStringList& a, const QStringList& b) { return a.last() < b.last(); };
    std::sort(expected.begin(), expected.end(), by_guid);
    std::sort(stored.begin(), stored.end(), by_guid);
    QCOMPARE(stored, expected);
}

QTEST_GUILESS_MAIN(TestLiveArchiveRun)
#include "test_live_archive_run.moc"
