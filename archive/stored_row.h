#pragma once

#include <QString>
#include <QStringView>

#include <optional>

class QSqlDatabase;

// The moment a stored date names, in seconds since 1970 UTC; empty when it cannot be read. The
// archive keeps the feed's dates as they came: RFC 2822 ("Wed, 16 Dec 2026 10:00:00 +0000"), which
// is what the timeline service writes, or ISO 8601 (a time without a zone taken as UTC).
std::optional<qint64> stored_time(QStringView date);

// Adds the SQL function dorv_time(date), stored_time as an integer (null when it cannot be read),
// to the connection `db` alone, like dorv_loose.
void add_time_function(const QSqlDatabase& db);

// What a stored row is besides its text, for those who show or take it out.

// The identifier when it is a web address (http or https, with a host), which a browser may open;
// else empty.
QString twitt_link(const QString& guid);

// The post's own words: the stored text without the "user: " the feed puts before it, where it does.
QString post_words(const QString& person, const QString& text);
