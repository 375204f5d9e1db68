// twitts-timeline-service: serves the accounts of a data folder, and public Mastodon and Bluesky
// accounts, as the old public timeline feed, on loopback unless told otherwise, and fails on purpose
// when asked to.

#include "common/timeline_address.h"
#include "timeline-service/feed/service_log.h"
#include "timeline-service/gateway/walk_cache.h"
#include "timeline-service/server/timeline_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSslCertificate>
#include <QUrl>

#include <cstdio>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

QString default_data_folder()
{
    const QString app_dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {app_dir + QStringLiteral("/sample"), app_dir + QStringLiteral("/../share/dorv-twitter/sample")}) {
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return QStringLiteral(DORV_SERVICE_SAMPLE_DIR);
}

void print_error(const QString& message)
{
    log_line(message);
}

bool read_number(const QCommandLineParser& parser, const QString& option, int low, int high, int* value)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const int number = parser.value(option).toInt(&ok);
    if (!ok || number < low || number > high) {
        print_error(QStringLiteral("--%1 wants a number from %2 to %3")
                        .arg(option, QString::number(low), QString::number(high)));
        return false;
    }
    *value = number;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // Read before anything else: the later a parent that dies is noticed, the likelier its pid is
    // already the reaper's.
    const pid_t parent = ::getppid();
    route_qt_messages_to_log();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("twitts-timeline-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves GET /statuses/user_timeline/<user>.rss/?page=N from the accounts of a data folder:\n"
        "<user>.jsonl files, and <user>/tweets.js (or <user>/data/tweets.js) from an account's data export.\n"
        "Other user names: name@server is a public Mastodon account, a name with a dot (or a did:) a Bluesky one."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("data"),
         QStringLiteral("Folder of accounts, may be given more than once (default: the sample accounts)."),
         QStringLiteral("dir")},
        {QStringLiteral("port"),
         QStringLiteral("Port to listen on (default %1, 0: any free port).").arg(default_timeline_port),
         QStringLiteral("n"), QString::number(default_timeline_port)},
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("addr"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("page-size"),
         QStringLiteral("Items per page of the data folder's accounts (default 20, more for an account longer "
                        "than 169 pages)."),
         QStringLiteral("n")},
        {QStringLiteral("offline"), QStringLiteral("Serve the data folder only: no Mastodon or Bluesky accounts.")},
        {QStringLiteral("mastodon-base"),
         QStringLiteral("Ask WebFinger here instead of https://<the handle's domain>; the API calls go to the "
                        "server WebFinger names, wherever it is."),
         QStringLiteral("url")},
        {QStringLiteral("bluesky-base"),
         QStringLiteral("Send every Bluesky request here (default https://public.api.bsky.app)."),
         QStringLiteral("url")},
        {QStringLiteral("plc-base"),
         QStringLiteral("Read did:plc: documents here (default https://plc.directory); the server a document "
                        "names is then followed wherever it is."),
         QStringLiteral("url")},
        {QStringLiteral("reposts"), QStringLiteral("Archive boosts and reposts (someone else's posts) too.")},
        {QStringLiteral("pace-ms"),
         QStringLiteral("Least time between two requests to one server (default 3100 for Mastodon, 250 for Bluesky)."),
         QStringLiteral("ms")},
        {QStringLiteral("cache"),
         QStringLiteral("Keep what live walks fetched in this SQLite file (default "
                        "$XDG_CACHE_HOME/dorv-twitter/live-walks.sqlite)."),
         QStringLiteral("file")},
        {QStringLiteral("no-cache"), QStringLiteral("Keep nothing of live walks beyond the service's life.")},
        {QStringLiteral("ca-file"),
         QStringLiteral("Also trust the certificates in this PEM file (a server with its own authority)."),
         QStringLiteral("file")},
        {QStringLiteral("fault"),
         QStringLiteral("Fail on purpose: status, reset, stall, slow, not-xml, bomb or markup."),
         QStringLiteral("kind")},
        {QStringLiteral("fault-count"), QStringLiteral("Number of requests that get the fault (default: all)."),
         QStringLiteral("k")},
        {QStringLiteral("fault-status"), QStringLiteral("Status code for --fault status (default 500)."),
         QStringLiteral("code")},
        {QStringLiteral("fault-page"), QStringLiteral("Only requests for this page get the fault."),
         QStringLiteral("n")},
        {QStringLiteral("fault-delay"), QStringLiteral("Delay in ms for --fault slow (default 2000)."),
         QStringLiteral("ms")},
        {QStringLiteral("exit-with-parent"),
         QStringLiteral("End when the program that started this one ends, however it ends.")},
        {QStringLiteral("ready-fd"),
         QStringLiteral("Once listening, write \"ready <address>\" to this open descriptor and close it."),
         QStringLiteral("fd")},
    });
    parser.process(app);
    if (parser.isSet(QStringLiteral("exit-with-parent"))) {
        // A launcher killed with SIGKILL cannot stop its service; the kernel does it for it. A parent
        // gone before the request took effect shows as a changed parent pid.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
            print_error(QStringLiteral("the program that started this one has ended"));
            return 1;
        }
    }
    if (!parser.positionalArguments().isEmpty()) {
        print_error(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));
        return 2;
    }

    TimelineService service;
    const QStringList folders = parser.isSet(QStringLiteral("data")) ? parser.values(QStringLiteral("data"))
                                                                     : QStringList{default_data_folder()};
    // A folder with a broken file is left out whole, with the reason; the other folders and the live
    // sources are still served, so one bad file among a user's own accounts stops nothing else.
    int loaded = 0;
    for (const QString& folder : folders) {
        QString error;
        if (service.load_data_folder(folder, &error))
            ++loaded;
        else
            print_error(QStringLiteral("%1 (the accounts of %2 are not served)").arg(error, folder));
    }
    if (loaded == 0)
        return 1;

    int port = default_timeline_port;
    int page_size = 0;
    int pace_ms = -1;
    int ready_fd = -1;
    TimelineService::FaultPlan plan;
    if (!read_number(parser, QStringLiteral("port"), 0, 65535, &port) ||
        !read_number(parser, QStringLiteral("page-size"), 1, 100000, &page_size) ||
        !read_number(parser, QStringLiteral("fault-count"), 0, 1000000000, &plan.count) ||
        !read_number(parser, QStringLiteral("fault-status"), 200, 599, &plan.status) ||
        !read_number(parser, QStringLiteral("fault-page"), 0, 1000000000, &plan.page) ||
        !read_number(parser, QStringLiteral("fault-delay"), 0, 3600000, &plan.delay_ms) ||
        !read_number(parser, QStringLiteral("pace-ms"), 0, 3600000, &pace_ms) ||
        !read_number(parser, QStringLiteral("ready-fd"), 3, 1023, &ready_fd))
        return 2;
    if (page_size > 0)
        service.set_page_size(page_size);

    LiveSettings live;
    live.enabled = !parser.isSet(QStringLiteral("offline"));
    live.reposts = parser.isSet(QStringLiteral("reposts"));
    if (pace_ms >= 0)
        live.mastodon_pace_ms = live.bluesky_pace_ms = pace_ms;
    for (const QString& option :
         {QStringLiteral("mastodon-base"), QStringLiteral("bluesky-base"), QStringLiteral("plc-base")}) {
        if (!parser.isSet(option))
            continue;
        const std::optional<QString> base = http_base(parser.value(option));
        if (!base) {
            print_error(QStringLiteral("--%1 wants an http or https address").arg(option));
            return 2;
        }
        (option == QLatin1String("mastodon-base")  ? live.mastodon_base
         : option == QLatin1String("bluesky-base") ? live.bluesky_base
                                                   : live.plc_base) = *base;
    }
    if (!parser.isSet(QStringLiteral("no-cache")))
        live.cache_path =
            parser.isSet(QStringLiteral("cache")) ? parser.value(QStringLiteral("cache")) : WalkCache::default_path();
    if (parser.isSet(QStringLiteral("ca-file"))) {
        live.ca_certificates = QSslCertificate::fromPath(parser.value(QStringLiteral("ca-file")));
        if (live.ca_certificates.isEmpty()) {
            print_error(QStringLiteral("no PEM certificate in %1").arg(parser.value(QStringLiteral("ca-file"))));
            return 2;
        }
    }
    service.set_live(live);

    if (parser.isSet(QStringLiteral("fault"))) {
        static const QMap<QString, TimelineService::Fault> kinds{
            {QStringLiteral("status"), TimelineService::Fault::Status},
            {QStringLiteral("reset"), TimelineService::Fault::Reset},
            {QStringLiteral("stall"), TimelineService::Fault::Stall},
            {QStringLiteral("slow"), TimelineService::Fault::Slow},
            {QStringLiteral("not-xml"), TimelineService::Fault::NotXml},
            {QStringLiteral("bomb"), TimelineService::Fault::Bomb},
            {QStringLiteral("markup"), TimelineService::Fault::Markup},
        };
        const QString kind = parser.value(QStringLiteral("fault"));
        if (!kinds.contains(kind)) {
            print_error(QStringLiteral("unknown fault %1").arg(kind));
            return 2;
        }
        plan.kind = kinds.value(kind);
        service.set_fault(plan);
    }

    QHostAddress address;
    const QString listen = parser.value(QStringLiteral("listen"));
    if (listen == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(listen)) {
        print_error(QStringLiteral("--listen wants an IP address, not %1").arg(listen));
        return 2;
    }
    if (service.listen(address, static_cast<quint16>(port)) == 0) {
        print_error(QStringLiteral("cannot listen on %1 port %2").arg(listen, QString::number(port)));
        return 1;
    }

    std::printf("Serving %lld accounts from %s at %s\n", static_cast<long long>(service.accounts().size()),
                qPrintable(QDir::toNativeSeparators(folders.join(QStringLiteral(", ")))),
                qPrintable(service.base_url()));
    for (const QString& user : service.accounts())
        std::printf("  %s/statuses/user_timeline/%s.rss/?page=1\n", qPrintable(service.base_url()),
                    QUrl::toPercentEncoding(user).constData());
    if (live.enabled)
        std::printf("and public accounts: %s/statuses/user_timeline/name@mastodon.social.rss/?page=1 (Mastodon),\n"
                    "  %s/statuses/user_timeline/name.bsky.social.rss/?page=1 (Bluesky)\n",
                    qPrintable(service.base_url()), qPrintable(service.base_url()));
    std::fflush(stdout);
    if (ready_fd >= 0) {
        // Whoever waits on the descriptor learns the service answers now, however long the accounts
        // took to read; closing it leaves no end of it open for the service's lifetime.
        const QByteArray ready = "ready " + service.base_url().toUtf8() + '\n';
        const bool told = ::write(ready_fd, ready.constData(), static_cast<size_t>(ready.size())) == ready.size();
        ::close(ready_fd);
        if (!told) {
            print_error(QStringLiteral("cannot write to --ready-fd %1").arg(ready_fd));
            return 1;
        }
    }
    return app.exec();
}
