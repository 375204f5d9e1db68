#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The time stamp of an activity log line: the locale's short date, a blank and its long time
// without a time-zone name. During the first second after midnight the time is left out.
QString log_timestamp(const QDateTime& now, const QLocale& locale);

// One activity log line: time stamp, " : ", message.
QString activity_log_line(const QDateTime& now, const QString& msg, const QLocale& locale);
