#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

// Why a discovered address must not be followed, from how it is written; empty when it may be:
// https, and no loopback, link-local or private address literal. A name is judged where it
// resolves, by resolved_refusal, when it is called.
QString address_refusal(const QUrl& url);
// Why `host` must not be connected to, resolved to `addresses`; empty when every one of them is
// public (the connection may go to any of them).
QString resolved_refusal(const QString& host, const QList<QHostAddress>& addresses);
