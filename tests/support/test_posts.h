#pragma once

#include "timeline-service/server/timeline_service.h"

#include <QDateTime>
#include <QList>

// How test posts are numbered and dated: post k (1 <= k <= n) has the id first_id + k - 1, the
// time start + k * step_seconds, and the text prefix + k.
struct PostSeries
{
    QString prefix = QStringLiteral("post ");
    int first_id = 1;
    QDateTime start = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
    qint64 step_seconds = 60;
};

// `n` posts of an account for the stand-in service, oldest first.
inline QList<TimelinePost> test_posts(int n, const PostSeries& series = {})
{
    QList<TimelinePost> posts;
    for (int k = 1; k <= n; ++k)
        posts << TimelinePost{QString::number(series.first_id + k - 1), series.start.addSecs(k * series.step_seconds),
                              series.prefix + QString::number(k)};
    return posts;
}
