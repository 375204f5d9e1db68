// A long run stopped half way and started again, and the time left the tool shows on the way.
//
// On a 9,000-post Mastodon account (the loopback double) at the default pace, through a real
// timeline service, on a clock that runs `factor` times faster than the wall clock (the pace is
// kept in the clock's time, and every time below is the clock's):
//   - a full run, every page asked for in turn as the tool does, with no cache: the upstream calls
//     each page took, and the tool's own estimate of the time left (`ProgressTracker`, fed each page
//     as the archive run feeds it) at 25%, 50% and 75% of the account against the time the run then
//     actually took to its end;
//   - a run on a fresh cache, stopped after half the account's pages (its page count from the
//     OpenSearch elements of its first page), the service destroyed and a new one started on the
//     same cache file, and the run started again from page 1: its upstream calls against the calls
//     the pages not walked yet took in the full run plus three (WebFinger, the lookup and the call
//     that meets the cached posts), and its time to reach the stop page against the first run's.
// The double and the service run in this process, so their own work counts at `factor` times its
// cost on the clock: the resumed run's time to the stop page, which is mostly that work, is
// measured on a clock at the wall clock's pace (a restart of its own, stopped there), and its calls
// to the end on the faster clock (the same restart again).
//
//   bench_resume [factor]      (default 20)
#include "support/http_get.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "timeline-service/live/live_clock.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/run_progress.h"
#include "timeline/twitt_page.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int account_posts = 9000;
constexpr double left_target = 0.15;
constexpr double resume_time_target = 0.02;
constexpr int extra_calls_allowed = 3;

// What one page of a run was, as the tool saw it.
struct PageSeen
{
    int status = 0;
    qint64 items = 0;
    TwittPageCounts counts;
    qint64 at_ms = 0;     // on the clock, when the page was read
    qint64 wall_ms = 0;   // of the wall clock since the run began
    int calls = 0;        // upstream calls of the walk so far
    RunProgress progress; // what the tool's tracker said after it
};

struct RunSeen
{
    qint64 start_ms = 0;
    QList<PageSeen> pages; // pages[i] is page i + 1
    bool ended = false;    // it reached the empty page past the end

    qint64 time_to(int page) const { return pages.at(page - 1).at_ms - start_ms; }
    int calls_to(int page) const { return pages.at(page - 1).calls; }
};

std::unique_ptr<MastodonDouble> make_account()
{
    auto upstream = std::make_unique<MastodonDouble>();
    MastodonDouble::Account account{QStringLiteral("109"), QStringLiteral("alice"), {}};
    // Every post kept, so that the account's count is the posts served.
    for (int k = account_posts; k >= 1; --k)
        account.statuses << mastodon_own_status(k);
    upstream->add_account(account);
    upstream->start();
    return upstream;
}

std::unique_ptr<TimelineService> start_service(const MastodonDouble& upstream, LiveClock& clock, double factor,
                                               const QString& cache_path)
{
    auto service = std::make_unique<TimelineService>();
    LiveSettings live;
    live.mastodon_base = upstream.base_url();
    live.clock = &clock;
    live.hold_ms = int(std::min<double>(20000 * factor, 1e9)); // the tool waits in its own time
    live.cache_path = cache_path;
    service->set_live(live);
    service->listen();
    return service;
}

// Pages `1..last` of the account (0: to the page past the end; -1: half the pages its first page
// says it has), each read as the archive run reads it and given to the tool's tracker on the clock's
// time.
RunSeen walk(TimelineService& service, const MastodonDouble& upstream, const LiveClock& clock, int last,
             const QString& page_file)
{
    const QString user = QStringLiteral("alice@") + mastodon_host;
    const int calls_before = int(upstream.requests().size());
    RunSeen run;
    run.start_ms = clock.now_ms();
    QElapsedTimer wall;
    wall.start();
    ProgressTracker tracker([&clock] { return clock.now_ms(); });
    qint64 stored = 0;
    for (int page = 1; last <= 0 || page <= last; ++page) {
        tracker.page_started(page);
        const Answer answer = http_get(service.base_url() + QStringLiteral("/statuses/user_timeline/") +
                                       QString::fromLatin1(QUrl::toPercentEncoding(user)) +
                                       QStringLiteral(".rss/?page=") + QString::number(page));
        PageSeen seen;
        seen.status = answer.status;
        seen.at_ms = clock.now_ms();
        seen.wall_ms = wall.elapsed();
        seen.calls = int(upstream.requests().size()) - calls_before;
        if (answer.status != 200) {
            std::printf("  page %d: %d %s\n", page, answer.status, answer.first_line().toUtf8().constData());
            run.pages << seen;
            break;
        }
        QFile file(page_file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(answer.body) != answer.body.size())
            break;
        file.close();
        try {
            TwittPage read(page_file);
            TTwittItem item;
            while (read.next(item))
                ++seen.items;
            seen.counts = read.counts();
        } catch (const std::exception& e) {
            std::printf("  page %d does not read: %s\n", page, e.what());
            seen.status = 0;
            run.pages << seen;
            break;
        }
        stored += seen.items;
        seen.progress = tracker.page_read(page, seen.counts, seen.items, stored);
        if (last < 0) {
            const qint64 per_page = std::max<qint64>(1, seen.counts.items_per_page);
            last = std::max(1, int((seen.counts.total_results + per_page - 1) / per_page / 2));
        }
        if (seen.items == 0) {
            seen.progress = tracker.finished();
            run.ended = true;
        }
        run.pages << seen;
        if (run.ended)
            break;
    }
    return run;
}

const char* verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

// The tracker's estimate at the first page that reaches `permille` of the account, against the
// time the run then took to its end.
void sample_estimate(const RunSeen& run, int permille)
{
    for (const PageSeen& page : run.pages) {
        if (page.progress.permille < permille)
            continue;
        const qint64 actual = run.pages.last().at_ms - page.at_ms;
        const qint64 estimate = page.progress.left_ms;
        const double error = actual > 0 ? double(estimate - actual) / double(actual) : 0.0;
        std::printf("  at %2d%% (page %3d, %5.1f%% read): estimate %7.1f s left, actually %7.1f s; error %+6.2f%% "
                    "(target within %.0f%%) %s\n",
                    permille / 10, page.progress.page, page.progress.permille / 10.0, estimate / 1000.0,
                    actual / 1000.0, error * 100.0, left_target * 100.0,
                    verdict(estimate >= 0 && std::abs(error) <= left_target));
        return;
    }
    std::printf("  at %2d%%: never reached\n", permille / 10);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double factor = argc > 1 ? std::max(1.0, QByteArray(argv[1]).toDouble()) : 20.0;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString page_file = dir.filePath(QStringLiteral("page.xml"));
    ScaledClock clock(factor);
    QElapsedTimer bench_wall;
    bench_wall.start();
    std::printf("Mastodon double, %d posts, default pace (one call per %d ms, 40 posts a call); clock x%.0f, "
                "times on the clock (the pace is kept in the clock's time)\n",
                account_posts, LiveSettings().mastodon_pace_ms, factor);

    // The full run, the baseline of calls per page and of the time left.
    std::unique_ptr<MastodonDouble> upstream = make_account();
    std::unique_ptr<TimelineService> service = start_service(*upstream, clock, factor, QString());
    const RunSeen full = walk(*service, *upstream, clock, 0, page_file);
    service.reset();
    if (!full.ended || full.pages.size() < 2) {
        std::printf("the full run did not reach the end\n");
        return 1;
    }
    const int pages = int(full.pages.size()) - 1; // the last is the empty page past the end
    const qint64 posts = full.pages.last().progress.position;
    std::printf("full run, no cache: %lld posts in %d pages of %lld, %d upstream calls, %.1f s (%.1f min; %.1f s per "
                "1,000 posts; %.1f s of wall clock)\n",
                static_cast<long long>(posts), pages, static_cast<long long>(full.pages.first().counts.items_per_page),
                full.pages.last().calls, full.time_to(pages + 1) / 1000.0, full.time_to(pages + 1) / 60000.0,
                full.time_to(pages + 1) / double(std::max<qint64>(1, posts)), full.pages.last().wall_ms / 1000.0);
    std::printf("time left, as the tool estimates it from the run's own pace:\n");
    for (int permille : {250, 500, 750})
        sample_estimate(full, permille);

    // The run stopped half way, on a fresh cache; its page count as its first page says it.
    upstream = make_account();
    const QString cache_path = dir.filePath(QStringLiteral("dorv-twitter/live-walks.sqlite"));
    service = start_service(*upstream, clock, factor, cache_path);
    const RunSeen first = walk(*service, *upstream, clock, -1, page_file);
    if (first.pages.isEmpty() || first.pages.last().status != 200) {
        std::printf("the first run did not reach its stop page\n");
        return 1;
    }
    const TwittPageCounts said = first.pages.first().counts;
    const qint64 per_page = std::max<qint64>(1, said.items_per_page);
    const int account_pages = int((said.total_results + per_page - 1) / per_page);
    const int stop = int(first.pages.size());
    const int first_calls = first.pages.last().calls;
    std::printf("first run, fresh cache: the account is %lld posts in pages of %lld, %d pages; cancelled after page "
                "%d: %d upstream calls, %.1f s to reach page %d (%.1f s of wall clock)\n",
                static_cast<long long>(said.total_results), static_cast<long long>(said.items_per_page), account_pages,
                stop, first_calls, first.time_to(stop) / 1000.0, stop, first.pages.last().wall_ms / 1000.0);

    // The restart: a new service on the same cache file, and the run from page 1 again to the page
    // where the first stopped, on a clock at the wall clock's own pace: on the faster clock the
    // service's work of serving the cached pages (and the bench's of reading them) would count
    // `factor` times over.
    service.reset();
    ScaledClock real_time(1.0);
    service = start_service(*upstream, real_time, 1.0, cache_path);
    const RunSeen resumed = walk(*service, *upstream, real_time, stop, page_file);
    service.reset();
    if (int(resumed.pages.size()) < stop || resumed.pages.last().status != 200) {
        std::printf("the resumed run did not reach page %d\n", stop);
        return 1;
    }
    const double share = double(resumed.time_to(stop)) / double(std::max<qint64>(1, first.time_to(stop)));
    std::printf("resumed run, service restarted on the same cache (clock x1): the first page says %lld posts already "
                "fetched, going on from page %lld\n",
                static_cast<long long>(resumed.pages.first().counts.fetched_results),
                static_cast<long long>(resumed.pages.first().counts.resume_page));
    std::printf("  time to reach page %d: %.2f s (page 1 after %.2f s, %d upstream calls) against %.1f s in the first "
                "run: %.2f%% (target under %.0f%%) %s\n",
                stop, resumed.time_to(stop) / 1000.0, resumed.time_to(1) / 1000.0, resumed.calls_to(stop),
                first.time_to(stop) / 1000.0, share * 100.0, resume_time_target * 100.0,
                verdict(share < resume_time_target));

    // The same restart again, on the faster clock, to the end: its upstream calls.
    service = start_service(*upstream, clock, factor, cache_path);
    const RunSeen again = walk(*service, *upstream, clock, 0, page_file);
    service.reset();
    if (!again.ended || int(again.pages.size()) <= stop) {
        std::printf("the resumed run did not reach the end\n");
        return 1;
    }
    const int again_pages = int(again.pages.size()) - 1;
    const int to_end = again.pages.last().calls;
    const int not_walked = full.pages.last().calls - full.calls_to(stop);
    const double not_walked_posts = double(posts - full.pages.at(stop - 1).progress.position);
    std::printf(
        "resumed run again to the end (clock x%.0f): %d pages, upstream calls %d to reach page %d and %d to the "
        "end; the pages not walked yet (%d..%d) took %d in the full run (posts / 40: %.1f); target at most %d: "
        "%s\n",
        factor, again_pages, again.calls_to(stop), stop, to_end, stop + 1, pages, not_walked, not_walked_posts / 40.0,
        not_walked + extra_calls_allowed, verdict(to_end <= not_walked + extra_calls_allowed));
    std::printf("  time: %.1f s to page %d, %.1f s to the end (with the first run's %.1f s: %.1f s; the full run: "
                "%.1f s)\n",
                again.time_to(stop) / 1000.0, stop, again.time_to(again_pages + 1) / 1000.0,
                first.time_to(stop) / 1000.0, (first.time_to(stop) + again.time_to(again_pages + 1)) / 1000.0,
                full.time_to(pages + 1) / 1000.0);
    std::printf("  time left, as the tool estimates it from the pace after the cached pages:\n");
    sample_estimate(again, 750);
    std::printf("(calls counted on the double; the bench took %.1f s of wall clock)\n", bench_wall.elapsed() / 1000.0);
    return 0;
}
