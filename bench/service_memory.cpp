// The timeline service's resident memory while it walks a Mastodon account whose posts carry very
// long addresses.
//
// Every post of the account (a loopback double of Mastodon's API, in this process) has an address
// of 200,000 characters, the post's identifier, so that one upstream answer of 40 posts comes
// near the service's 8 MiB bound. The service's own program (twitts-timeline-service, a process of
// its own, so that the double's memory is not counted) walks it page by page as the tool asks;
// after each page the program's resident memory is read (/proc/<pid>/status). What the walk keeps
// is bounded, so the memory after page 2 is what it stays at: the bench prints the growth from page
// 2 to page 6, 12 and 20.
//
//   bench_service_memory [pages]        (default 20)
#include "support/http_get.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int address_chars = 200000;

qint64 resident_kib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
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
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(3, atoi(argv[1])) : 20;

    MastodonDouble mastodon;
    mastodon.start();
    QJsonArray statuses;
    for (int k = 40 * pages + 200; k > 0; --k)
        statuses.append(long_status(k));
    mastodon.add_account({QStringLiteral("1"), QStringLiteral("alice"), statuses});

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(TWITTS_TIMELINE_SERVICE_EXE),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--pace-ms"), QStringLiteral("0"),
                   QStringLiteral("--no-cache"), QStringLiteral("--mastodon-base"), mastodon.base_url()});
    if (!service.waitForStarted()) {
        std::fprintf(stderr, "twitts-timeline-service did not start\n");
        return 1;
    }
    static const QRegularExpression listening(QStringLiteral(" at (http://127\\.0\\.0\\.1:\\d+)"));
    QByteArray out;
    QRegularExpressionMatch match;
    (void)QTest::qWaitFor(
        [&] {
            out += service.readAllStandardOutput();
            match = listening.match(QString::fromUtf8(out));
            return match.hasMatch() || service.state() == QProcess::NotRunning;
        },
        20000);
    if (!match.hasMatch()) {
        std::fprintf(stderr, "twitts-timeline-service did not say where it listens\n");
        return 1;
    }

    const QString user = QStringLiteral("alice@") + mastodon_host;
    const QString base = match.captured(1) + QStringLiteral("/statuses/user_timeline/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(user)) + QStringLiteral(".rss/?page=");
    std::printf("posts with %d-character addresses; the service's resident memory after each page (MiB):\n",
                address_chars);
    qint64 at_two = 0;
    QList<qint64> after;
    for (int page = 1; page <= pages; ++page) {
        const Answer answer = http_get(base + QString::number(page));
        const qint64 kib = resident_kib(service.processId());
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
    std::printf("target: flat; a walk keeps its last page and at most 4 MiB of pages\n");
    service.terminate();
    service.waitForFinished();
    return 0;
}
