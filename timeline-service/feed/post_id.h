#pragma once

#include <QJsonValue>
#include <QString>

// A post id as the sources write it, a string or a number; empty when it is neither. The one reading
// of ids for the accounts folder and the live sources.
QString id_text(const QJsonValue& value);
