#pragma once

#include "timeline-service/server/timeline_service.h"

#include <QStringList>

#include <sys/types.h>

class QCommandLineParser;

// The steps of the service's start, in order. Each that can fail writes its one line on standard
// error and returns false; the program then ends.

// Ties the service's end to its parent's, `parent` as read at the very start.
bool end_with_parent(pid_t parent);

// The data folders asked for, or the sample accounts.
QStringList data_folders(const QCommandLineParser& parser);

// A folder with a broken file is left out whole, with the reason; the other folders and the live
// sources are still served, so one bad file among a user's own accounts stops nothing else. False
// when no folder could be read.
bool load_data_folders(TimelineService& service, const QStringList& folders);

bool start_listening(TimelineService& service, const QHostAddress& address, int port, const QString& listen);

// Where the accounts are served, on standard output.
void print_addresses(const TimelineService& service, const QStringList& folders, bool live);

// Whoever waits on the descriptor learns the service answers now, however long the accounts took
// to read; closing it leaves no end of it open for the service's lifetime.
bool tell_ready(int fd, const TimelineService& service);
