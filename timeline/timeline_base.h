#pragma once

#include <QString>

// Scheme and host of the timeline service, no trailing slash: fixed when the tool is built.
QString timeline_base();

// Points the page addresses at another service: for tests and benchmarks, which run their own
// service on a free loopback port. The tool itself never calls it.
void set_timeline_base(const QString& base);
