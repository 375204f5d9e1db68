#pragma once

#include <QString>

// Scheme and host of the timeline service, no trailing slash: fixed when the tool is built, and
// replaced for one session by the environment variable DORV_TIMELINE_BASE.
QString timeline_base();

// Points the page addresses at another service: tests and benchmarks run their own service on a
// free loopback port, and the tool calls it once at start for DORV_TIMELINE_BASE.
void set_timeline_base(const QString& base);
