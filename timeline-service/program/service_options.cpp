/*
 * Declares the service's command line options on a parser and turns the parsed values into a
 * ServiceOptions. The options have to be added before the parser sees the arguments, and reading
 * comes after that. Each reading helper leaves its target alone when its option was not given, so
 * defaults are the values the target already holds. The first option that cannot be used is
 * reported in one line and ends the reading with an empty result.
 */
#include "timeline-service/program/service_options.h"

#include "common/timeline_address.h"
#include "timeline-service/feed/service_log.h"
#include "timeline-service/gateway/walk_cache.h"

#include <QCommandLineParser>
#include <QMap>
#include <QSslCertificate>

namespace {

// Leaves the value untouched when the option is absent, so the caller sets the default beforehand.
// Both limits are inclusive: with 0 to 65535, a port of 65535 is stored, while 65536 is reported
// and returns false.
bool read_number(const QCommandLineParser& parser, const QString& option, int low, int high, int* value)
{
    if (!parser.isSet(option))
        return true;
    // toInt clears ok for text, for an empty value and for a number beyond the range of int, so
    // one test covers them together with the limits.
    bool ok = false;
    const int number = parser.value(option).toInt(&ok);
    if (!ok || number < low || number > high) {
        service_error_line(QStringLiteral("--%1 wants a number from %2 to %3")
                               .arg(option, QString::number(low), QString::number(high)));
        return false;
    }
    *value = number;
    return true;
}

// The live sources' settings of the command line; false when one cannot be used.
bool read_live_settings(const QCommandLineParser& parser, int pace_ms, LiveSettings* live)
{
    live->enabled = !parser.isSet(QStringLiteral("offline"));
    live->reposts = parser.isSet(QStringLiteral("reposts"));
    // A negative pace means that --pace-ms was not given, and each source keeps its own default. 0
    // is a real value, and one given number replaces both paces.
    if (pace_ms >= 0)
        live->mastodon_pace_ms = live->bluesky_pace_ms = pace_ms;
    for (const QString& option :
         {QStringLiteral("mastodon-base"), QStringLiteral("bluesky-base"), QStringLiteral("plc-base")}) {
        if (!parser.isSet(option))
            continue;
        // The conditional below picks one of three members by reference, so a single assignment
        // stores the address in the field of its option. plc_base is what remains when the other
        // two names do not match; a fourth name in the list would land there too unless it gets a
        // branch of its own.
        const std::optional<QString> base = http_base(parser.value(option));
        if (!base) {
            service_error_line(QStringLiteral("--%1 wants an http or https address").arg(option));
            return false;
        }
        (option == QLatin1String("mastodon-base")  ? live->mastodon_base
         : option == QLatin1String("bluesky-base") ? live->bluesky_base
                                                   : live->plc_base) = *base;
    }
    // --no-cache wins when both cache options are given: cache_path is then not set here at all.
    if (!parser.isSet(QStringLiteral("no-cache")))
        live->cache_path =
            parser.isSet(QStringLiteral("cache")) ? parser.value(QStringLiteral("cache")) : WalkCache::default_path();
    // fromPath returns an empty list for an unreadable file as well as for one without a
    // certificate, so both stop the start here instead of failing later at the first connection.
    if (parser.isSet(QStringLiteral("ca-file"))) {
        live->ca_certificates = QSslCertificate::fromPath(parser.value(QStringLiteral("ca-file")));
        if (live->ca_certificates.isEmpty()) {
            service_error_line(QStringLiteral("no PEM certificate in %1").arg(parser.value(QStringLiteral("ca-file"))));
            return false;
        }
    }
    return true;
}

// The fault --fault names; false when it names none.
bool read_fault(const QCommandLineParser& parser, TimelineService::FaultPlan* plan)
{
    // The words have to agree with those in the help text of --fault. Fault::None has no entry, so
    // "none" is refused like any unknown word; leaving the option out is the way to have no fault.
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
        service_error_line(QStringLiteral("unknown fault %1").arg(kind));
        return false;
    }
    // Only the kind is set here. Count, status, page and delay were put into the same plan by
    // read_number before this call.
    plan->kind = kinds.value(kind);
    return true;
}

// The live accounts' options: their servers, their pace, the cache of their walks.
QList<QCommandLineOption> live_options()
{
    // An entry without a third string is a switch that takes no value. The names are repeated as
    // plain strings in read_live_settings and read_service_options; a name that differs there
    // still compiles, but counts as an option that was not given.
    return {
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
         QStringLiteral("Least time between two requests to one server (default 3100 for Mastodon, whose requests "
                        "that do not page wait a third of it; 250 for Bluesky)."),
         QStringLiteral("ms")},
        {QStringLiteral("cache"),
         QStringLiteral("Keep what live walks fetched in this SQLite file (default "
                        "$XDG_CACHE_HOME/dorv-twitter/live-walks.sqlite)."),
         QStringLiteral("file")},
        {QStringLiteral("no-cache"), QStringLiteral("Keep nothing of live walks beyond the service's life.")},
        {QStringLiteral("ca-file"),
         QStringLiteral("Also trust the certificates in this PEM file (a server with its own authority)."),
         QStringLiteral("file")},
    };
}

// The faults the service makes on purpose, for tests of the tool.
QList<QCommandLineOption> fault_options()
{
    // The defaults named in these texts are not given to the parser. They are the initial values
    // of the fault plan, which read_number keeps when an option is absent, so text and plan have
    // to change together.
    return {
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
    };
}

} // namespace

void add_service_options(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Serves GET /statuses/user_timeline/<user>.rss/?page=N from the accounts of a data folder:\n"
        "<user>.jsonl files, and <user>/tweets.js (or <user>/data/tweets.js) from an account's data export.\n"
        "Other user names: name@server is a public Mastodon account, a name with a dot (or a did:) a Bluesky one."));
    parser.addHelpOption();
    // --listen has its default in the parser because it is read with value() whether it was given
    // or not. --data and --page-size have none: data_folders picks the sample accounts, and a page
    // size of 0 leaves the choice to each account.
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
    });
    parser.addOptions(live_options());
    parser.addOptions(fault_options());
    // ServiceOptions has no field for --exit-with-parent, so a caller that honours it has to ask
    // the parser itself.
    parser.addOptions({
        {QStringLiteral("exit-with-parent"),
         QStringLiteral("End when the program that started this one ends, however it ends.")},
        {QStringLiteral("ready-fd"),
         QStringLiteral("Once listening, write \"ready <address>\" to this open descriptor and close it."),
         QStringLiteral("fd")},
    });
}

// With several bad options, the order of the checks decides which one is reported: the numbers as
// listed, then the live settings, the fault and last the listening address.
std::optional<ServiceOptions> read_service_options(const QCommandLineParser& parser)
{
    ServiceOptions options;
    // read_number does not look at the parser's default for an absent --port, so the same number
    // is set here.
    options.port = default_timeline_port;
    // -1 lies outside the accepted range of 0 to 3600000, so it can stand for "not given" in
    // read_live_settings.
    int pace_ms = -1;
    TimelineService::FaultPlan plan;
    // The chain stops at the first failure, so one line is written at most. Descriptors 0 to 2 are
    // the standard streams, which is why --ready-fd starts at 3: tell_ready closes the descriptor
    // it is given.
    if (!read_number(parser, QStringLiteral("port"), 0, 65535, &options.port) ||
        !read_number(parser, QStringLiteral("page-size"), 1, 100000, &options.page_size) ||
        !read_number(parser, QStringLiteral("fault-count"), 0, 1000000000, &plan.count) ||
        !read_number(parser, QStringLiteral("fault-status"), 200, 599, &plan.status) ||
        !read_number(parser, QStringLiteral("fault-page"), 0, 1000000000, &plan.page) ||
        !read_number(parser, QStringLiteral("fault-delay"), 0, 3600000, &plan.delay_ms) ||
        !read_number(parser, QStringLiteral("pace-ms"), 0, 3600000, &pace_ms) ||
        !read_number(parser, QStringLiteral("ready-fd"), 3, 1023, &options.ready_fd))
        return std::nullopt;
    if (!read_live_settings(parser, pace_ms, &options.live))
        return std::nullopt;
    // The other fault numbers are checked even without --fault, but then the plan is dropped and
    // options.fault stays empty.
    if (parser.isSet(QStringLiteral("fault"))) {
        if (!read_fault(parser, &plan))
            return std::nullopt;
        options.fault = plan;
    }
    QHostAddress& address = options.address;
    options.listen = parser.value(QStringLiteral("listen"));
    // setAddress only parses numeric addresses and looks up no names, so this one name is handled
    // apart. It stands for the IPv4 loopback address.
    if (options.listen == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(options.listen)) {
        service_error_line(QStringLiteral("--listen wants an IP address, not %1").arg(options.listen));
        return std::nullopt;
    }
    return options;
}
