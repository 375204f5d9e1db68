#pragma once

#include "timeline-service/live/live_source.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QUrl>

// One call upstream as every caller of the gateway makes it: to `address` when it is given (an
// address checked for an upstream learned from an answer; the name stays for the Host header and
// for TLS), within the settings' time-out, redirects left to the caller, unpacked answers only.
// What the network layer may hold of an upstream answer before the caller reads it: callers read as
// it comes, so that an answer past its bound is hung up on at once, however fast it comes.
constexpr qint64 upstream_read_buffer_bytes = 64 * 1024;

QNetworkRequest upstream_request(const QUrl& url, const QHostAddress& address, const LiveSettings& settings);
