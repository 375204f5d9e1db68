#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// One post of a live account, as it goes into a page.
struct LiveItem
{
    QString guid;
    QDateTime time; // invalid when the source gave none that reads
    QString text;
    QString link;
};

// RFC 3339 / ISO 8601 with any number of fraction digits and a zone ("Z" or "+hh:mm"; none is UTC).
QDateTime iso_utc(const QString& text);
