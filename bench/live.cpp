// What a live account costs upstream, and how large an account one run covers.
//
// For each source, at its default pace (Mastodon: one call per 3.1 s, 40 posts a call; Bluesky:
// one call per 250 ms, 100 posts a call):
//   - the pace model: upstream calls and time per 1,000 posts, the posts a page holds at most
//     (the calls that fit the 110 s a page may take), and so the largest account one run of 169
//     pages covers, with the time that run takes;
//   - measured: the timeline service walks an account on loopback doubles of the source, every
//     page asked for in turn, on a clock that runs `factor` times faster than the wall clock
//     (the pace kept in the clock's time); calls and the clock's time per 1,000 posts, and the
//     ratio to the model. The doubles run in this process, so their work and the service's
//     count at `factor` times their cost: Bluesky's short pace is measured at a lower factor.
//
//   bench_live [mastodon factor] [bluesky factor]      (default 50 and 5)
#include "common/page_ceiling.h"
#include "support/http_get.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/server/timeline_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

int items_of(const QByteArray& page)
{
    int count = 0;
    QXmlStreamReader xml(page);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("item"))
            ++count;
    }
    return count;
}

struct Source
{
    const char* name;
    bool mastodon;
    int per_call;
    int pace_ms;
    int posts; // of the measured account, all kept
    double factor;
};

void model(const Source& source)
{
    const LiveSettings settings;
    const double calls = 1000.0 / source.per_call;
    const int most = LiveGateway::page_size(1000000000, source.per_call, source.pace_ms, settings.page_budget_ms);
    const qint64 covered = qint64(most) * (run_page_limit);
    const double run_hours = double(covered) / source.per_call * source.pace_ms / 3600000.0;
    std::printf("%-8s model:    %6.1f calls, %7.1f s per 1,000 posts; a page holds at most %d posts (%d calls); "
                "one run covers %lld posts in %.1f h\n",
                source.name, calls, calls * source.pace_ms / 1000.0, most, most / source.per_call,
                static_cast<long long>(covered), run_hours);
}

void measure(const Source& source)
{
    const double factor = source.factor;
    ScaledClock clock(factor);
    std::unique_ptr<UpstreamDouble> upstream;
    QString user;
    if (source.mastodon) {
        auto double_ = std::make_unique<MastodonDouble>();
        MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
        for (int k = source.posts; k >= 1; --k)
            account.statuses << mastodon_own_status(k);
        double_->add_account(account);
        upstream = std::move(double_);
        user = QStringLiteral("alice@") + mastodon_host;
    } else {
        auto double_ = std::make_unique<BlueskyDouble>();
        QJsonArray feed;
        for (int k = source.posts; k >= 1; --k) {
            QJsonObject entry = bluesky_post(k).upstream;
            entry.remove("reason");
            feed << entry;
        }
        double_->add_account(bluesky_handle, bluesky_did, feed);
        upstream = std::move(double_);
        user = bluesky_handle;
    }
    upstream->start();

    TimelineService service;
    LiveSettings live;
    live.mastodon_base = live.bluesky_base = upstream->base_url();
    live.clock = &clock;
    live.hold_ms = int(std::min<double>(20000 * factor, 1e9)); // the tool waits in its own time
    service.set_live(live);
    service.listen();

    QElapsedTimer wall;
    wall.start();
    const qint64 start = clock.now_ms();
    int posts = 0;
    int pages = 0;
    for (int page = 1; page <= run_page_limit; ++page) {
        const Answer answer = http_get(service.base_url() + QStringLiteral("/statuses/user_timeline/") +
                                       QString::fromLatin1(QUrl::toPercentEncoding(user)) +
                                       QStringLiteral(".rss/?page=") + QString::number(page));
        const int items = answer.status == 200 ? items_of(answer.body) : -1;
        if (items <= 0)
            break;
        posts += items;
        ++pages;
    }
    const double seconds = double(clock.now_ms() - start) / 1000.0;
    const int calls = int(upstream->requests().size());
    const double model_seconds = double(source.posts) / source.per_call * source.pace_ms / 1000.0;
    std::printf("%-8s measured: %6.1f calls, %7.1f s per 1,000 posts (%d posts in %d pages, %d calls, %.1f s at "
                "the pace, %.2f s of wall clock at x%.0f); measured / model %.3f\n",
                source.name, calls * 1000.0 / std::max(1, posts), seconds * 1000.0 / std::max(1, posts), posts, pages,
                calls, seconds, wall.elapsed() / 1000.0, factor, seconds / model_seconds);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const auto factor = [argc, argv](int i, double fallback) {
        return argc > i ? std::max(1.0, QByteArray(argv[i]).toDouble()) : fallback;
    };
    const LiveSettings defaults;
    const Source sources[] = {
        {"Mastodon", true, 40, defaults.mastodon_pace_ms, 4000, factor(1, 50)},
        {"Bluesky", false, 100, defaults.bluesky_pace_ms, 10000, factor(2, 5)},
    };
    for (const Source& source : sources) {
        model(source);
        measure(source);
    }
    return 0;
}
