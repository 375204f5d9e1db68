#pragma once

#include "timeline-service/live/live_source.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QUrl>

// One call upstream as every caller of the gateway makes it: to `address` when it is given (an
// address checked for an upstream learned from an answer; the name stays for the Host header and
// for TLS), within the settings' time-out, redirects left to the caller, unpacked answers only.
QNetworkRequest upstream_request(const QUrl& url, const QHostAddress& address, const LiveSettings& settings);
