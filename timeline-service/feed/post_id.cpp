/*
 * Turns a JSON id into text, writing numbers as whole digits.
 */
#include "timeline-service/feed/post_id.h"

QString id_text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    return QString();
}
