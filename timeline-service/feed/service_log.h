#pragma once

#include "common/error_line.h"

#include <QString>

// Every line the service writes to standard error goes through here: "twitts-timeline-service:
// <text>", control characters replaced (printable), by the writer every program of the tool uses.
void service_error_line(const QString& text);

// Qt's own warnings go the same way.
void route_qt_messages_to_log();
