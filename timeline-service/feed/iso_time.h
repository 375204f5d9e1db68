#pragma once

#include <QDateTime>
#include <QString>

// A time written as RFC 3339 / ISO 8601, in UTC: any number of fraction digits and a zone ("Z" or
// "+hh:mm"); a time without a zone is UTC, and so is a date alone (its midnight). Invalid when the text
// is no such time. The one reading of the accounts folder's times and of the live sources' times.
QDateTime iso_utc(const QString& text);
