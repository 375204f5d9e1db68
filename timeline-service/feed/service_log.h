#pragma once

#include <QString>

// Every line the service writes to standard error goes through here. Account names, file names and
// upstream error words come from outside: a control character in them must neither forge a line
// nor drive the terminal the service runs in (retitle it, clear it).
QString printable(const QString& text);

// "twitts-timeline-service: <text>" and a line break on standard error, control characters replaced.
void log_line(const QString& text);

// Qt's own warnings go the same way.
void route_qt_messages_to_log();
