/*
 * Holds one timeline address for the whole process, the built-in one until replaced, with a mutex
 * around each access.
 */
#include "timeline_base.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex base_mutex;

QString& base()
{
    static QString value = QStringLiteral(DORV_TIMELINE_BASE);
    return value;
}

} // namespace

QString timeline_base()
{
    QMutexLocker lock(&base_mutex);
    return base();
}

void set_timeline_base(const QString& value)
{
    QMutexLocker lock(&base_mutex);
    base() = value;
}
