#pragma once

#include "timeline-service/feed/read.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

// A discovered address as it may be followed, judged by how it is written: https, and no loopback,
// link-local or private address literal; else why it must not be. A name is judged where it
// resolves, by address_to_connect, when it is called.
Read<QUrl> address_to_follow(const QUrl& url);
// The address a call to `host`, resolved to `addresses`, connects to, once every one of them is
// public (the connection may go to any of them); else why `host` must not be connected to.
Read<QHostAddress> address_to_connect(const QString& host, const QList<QHostAddress>& addresses);
