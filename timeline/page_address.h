#pragma once

#include <QString>

// The address of page `page` of a user's timeline at the timeline service `base`. The user name goes
// in as typed; only the characters that would lead elsewhere ('/', '\\', '?', '#' and '%') are
// percent-encoded, so that no name reaches another resource than its own timeline.
QString page_address(const QString& base, const QString& user, qint32 page);
