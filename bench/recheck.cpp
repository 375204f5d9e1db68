// What a recheck of stored posts costs upstream: calls and time per 10,000 stored posts for each
// source at its default pace (Mastodon: 20 posts a call, at a third of the paging pace, since these
// calls do not page; Bluesky: 25 posts a call at its pace).
//   - model: the batches and the account's look-ups, at the pace;
//   - measured: twitts-archive's recheck (recheck_run) of an archive holding the account's posts,
//     through the timeline service, on loopback doubles of the source, on a clock that runs `factor`
//     times faster than the wall clock (the pace kept in the clock's time); the calls the double
//     counted, the clock's time, and the ratio to the model. The doubles run in this process, so
//     their work counts at `factor` times its cost.
//
//   bench_recheck [mastodon factor] [bluesky factor] [posts]      (default 50, 5 and 10000)
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "support/raw_connection.h"
#include "support/recording_view.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/recheck_run.h"
#include "timeline/run_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Source
{
    const char* name;
    bool mastodon;
    int per_call;
    int pace_ms; // of these calls
    int lookups; // calls before the first batch: WebFinger, lookup, pins; or the profile
    double factor;
};

void measure(const Source& source, int posts)
{
    ScaledClock clock(source.factor);
    std::unique_ptr<UpstreamDouble> upstream;
    QString user;
    QStringList guids;
    if (source.mastodon) {
        auto double_ = std::make_unique<MastodonDouble>();
        MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
        for (int k = posts; k >= 1; --k) {
            account.statuses << mastodon_own_status(k);
            guids << account.statuses.last().toObject().value("url").toString();
        }
        double_->add_account(account);
        upstream = std::move(double_);
        user = QStringLiteral("alice@") + mastodon_host;
    } else {
        auto double_ = std::make_unique<BlueskyDouble>();
        QJsonArray feed;
        for (int k = posts; k >= 1; --k) {
            QJsonObject entry = bluesky_post(k).upstream;
            entry.remove("reason");
            QJsonObject post = entry.value("post").toObject();
            QJsonObject author = post.value("author").toObject();
            author.insert("did", bluesky_did);
            post.insert("author", author);
            post.insert(
                "uri",
                QStringLiteral("at://%1/app.bsky.feed.post/3kq%2").arg(bluesky_did).arg(k, 6, 10, QLatin1Char('0')));
            entry.insert("post", post);
            feed << entry;
            guids << post.value("uri").toString();
        }
        double_->add_account(bluesky_handle, bluesky_did, feed);
        upstream = std::move(double_);
        user = bluesky_handle;
    }
    upstream->start();

    QTemporaryDir dir;
    const QString path = dir.filePath("Twitts.mdb");
    create_archive(path);
    {
        RawConnection raw(path);
        raw.exec("BEGIN");
        for (const QString& guid : std::as_const(guids))
            raw.exec("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES (?, '', 'x', ?)",
                     {user, guid});
        raw.exec("COMMIT");
    }

    TimelineService service;
    LiveSettings live;
    live.mastodon_base = live.bluesky_base = upstream->base_url();
    live.clock = &clock;
    service.set_live(live);
    service.listen();
    RunSettings settings;
    settings.timeline_base = service.base_url();
    settings.archive_path = path;

    RecordingView view(user);
    TwittArchive archive(path);
    const std::atomic<bool> cancel{false};
    QElapsedTimer wall;
    wall.start();
    const qint64 start = clock.now_ms();
    const RecheckOutcome outcome = recheck_run(settings, view, archive, user, cancel);
    const double seconds = double(clock.now_ms() - start) / 1000.0;
    const int calls = int(upstream->requests().size());
    const int model_calls = (posts + source.per_call - 1) / source.per_call + source.lookups;
    const double model_seconds = double(model_calls) * source.pace_ms / 1000.0;
    const double per = 10000.0 / posts;
    std::printf("%-8s model:    %6.0f calls, %7.1f s per 10,000 stored posts (budget %d calls per 10,000)\n",
                source.name, model_calls * per, model_seconds * per, 10000 / source.per_call + 10);
    std::printf("%-8s measured: %6.0f calls, %7.1f s per 10,000 stored posts (%d of %d posts checked, %s; %.2f s of "
                "wall clock at x%.0f); measured / model %.3f\n",
                source.name, calls * per, seconds * per, outcome.asked, outcome.due,
                outcome.end == RecheckOutcome::complete ? "complete" : qPrintable(outcome.reason),
                wall.elapsed() / 1000.0, source.factor, seconds / model_seconds);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const auto number = [argc, argv](int i, double fallback) {
        return argc > i ? std::max(1.0, QByteArray(argv[i]).toDouble()) : fallback;
    };
    const LiveSettings defaults;
    const int posts = int(number(3, 10000));
    const Source sources[] = {
        {"Mastodon", true, 20, (defaults.mastodon_pace_ms + 2) / 3, 3, number(1, 50)},
        {"Bluesky", false, 25, defaults.bluesky_pace_ms, 1, number(2, 5)},
    };
    for (const Source& source : sources)
        measure(source, posts);
    return 0;
}
