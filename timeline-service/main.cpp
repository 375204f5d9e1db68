// twitts-timeline-service: serves the accounts of a data folder, and public Mastodon and Bluesky
// accounts, as the old public timeline feed, on loopback unless told otherwise, and fails on purpose
// when asked to.

#include "timeline-service/feed/service_log.h"
#include "timeline-service/program/allocator.h"
#include "timeline-service/program/service_options.h"
#include "timeline-service/program/service_start.h"
#include "timeline-service/server/timeline_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <unistd.h>

int main(int argc, char* argv[])
{
    // Read before anything else: the later a parent that dies is noticed, the likelier its pid is
    // already the reaper's.
    const pid_t parent = ::getppid();
    bound_allocator_growth();
    route_qt_messages_to_log();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("twitts-timeline-service"));

    QCommandLineParser parser;
    add_service_options(parser);
    parser.process(app);
    if (parser.isSet(QStringLiteral("exit-with-parent")) && !end_with_parent(parent))
        return 1;
    if (!parser.positionalArguments().isEmpty()) {
        service_error_line(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));
        return 2;
    }

    TimelineService service;
    const QStringList folders = data_folders(parser);
    if (!load_data_folders(service, folders))
        return 1;
    const std::optional<ServiceOptions> options = read_service_options(parser);
    if (!options)
        return 2;
    if (options->page_size > 0)
        service.set_page_size(options->page_size);
    service.set_live(options->live);
    if (options->fault)
        service.set_fault(*options->fault);

    if (!start_listening(service, options->address, options->port, options->listen))
        return 1;
    print_addresses(service, folders, options->live.enabled);
    if (options->ready_fd >= 0 && !tell_ready(options->ready_fd, service))
        return 1;
    return app.exec();
}
