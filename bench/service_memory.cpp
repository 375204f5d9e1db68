// The timeline service's resident memory while it walks a Mastodon account whose posts carry very
// long addresses.
//
// Every post of the account (a loopback double of Mastodon's API, in this process) has an address
// of 200,000 characters, the post's identifier, so that one upstream answer of 40 posts comes
// near the service's 8 MiB bound. The service walks it page by page as the tool
// asks; after each page the process's resident memory is read (/proc/self/status). What the walk
// keeps is bounded, so the memory after page 2 is what it stays at: the bench prints the growth from
// page 2 to page 6, 12 and 20.
//
//   bench_service_memory [pages]        (default 20)
#include "support/http_get.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "timeline-service/program/allocator.h"
#include "timeline-service/server/timeline_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int address_chars = 200000;

qint64 resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Post k with its address 200,000 characters long: 40 of them, one upstream answer, fill most of the
// service's 8 MiB bound.
QJsonObject long_status(int k)
{
    QJsonObject status = mastodon_own_status(k);
    status.insert("url", status.value("url").toString() + QStringLiteral("?") +
                             QString(address_chars, QLatin1Char('x')) + QString::number(k));
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // As the service's own program does; BENCH_DEFAULT_ALLOCATOR=1 leaves glibc's own threshold, to compare.
    if (!qEnvironmentVariableIsSet("BENCH_DEFAULT_ALLOCATOR"))
        bound_allocator_growth();
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(3, atoi(argv[1])) : 20;

    MastodonDouble mastodon;
    mastodon.start();
    QJsonArray statuses;
    for (int k = 40 * pages + 200; k > 0; --k)
        statuses.append(long_status(k));
    mastodon.add_account({QStringLiteral("1"), QStringLiteral("alice"), statuses});

    TimelineService service;
    LiveSettings live;
    live.mastodon_pace_ms = live.bluesky_pace_ms = 0;
    live.mastodon_base = mastodon.base_url();
    live.cache_path.clear();
    service.set_live(live);
    service.listen();

    const QString user = QStringLiteral("alice@") + mastodon_host;
    const QString base = service.base_url() + QStringLiteral("/statuses/user_timeline/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(user)) + QStringLiteral(".rss/?page=");
    std::printf("posts with %d-character addresses; resident memory after each page (MiB):\n", address_chars);
    qint64 at_two = 0;
    QList<qint64> after;
    for (int page = 1; page <= pages; ++page) {
        const Answer answer = http_get(base + QString::number(page));
        const qint64 kib = resident_kib();
        after << kib;
        if (page == 2)
            at_two = kib;
        std::printf("  page %2d: HTTP %d, %6.1f MiB page, %7.1f MiB resident\n", page, answer.status,
                    answer.body.size() / 1048576.0, kib / 1024.0);
        std::fflush(stdout);
        if (answer.status != 200)
            break;
    }
    for (const int upto : {6, 12, 20}) {
        if (upto <= after.size())
            std::printf("growth over pages 2-%d: %.1f MiB\n", upto, (after.at(upto - 1) - at_two) / 1024.0);
    }
    std::printf("target: no more than the pages the walk keeps (2.5 MiB a page here, at most 64 MiB in all)\n");
    return 0;
}
