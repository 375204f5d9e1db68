#pragma once

#include "timeline-service/server/timeline_service.h"

#include <QHostAddress>
#include <QString>

#include <optional>

class QCommandLineParser;

// The service's command line, read once at start.
void add_service_options(QCommandLineParser& parser);

struct ServiceOptions
{
    int port = 0;
    QHostAddress address;
    QString listen;    // as given, for the log
    int page_size = 0; // 0: as each account needs
    int ready_fd = -1;
    LiveSettings live;
    std::optional<TimelineService::FaultPlan> fault;
};

// The options after the data folders; none when one cannot be used, its line written already.
std::optional<ServiceOptions> read_service_options(const QCommandLineParser& parser);
