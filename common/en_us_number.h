#pragma once

#include <QLocale>
#include <QString>

// Numbers as the log's lines and the messages write them, in one form whatever the user's language:
// "12,345" and "3.4 MB".
inline QString en_us_number(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

inline QString en_us_data_size(qint64 bytes)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}
