#pragma once

#include <QtGlobal>

// The proleptic Gregorian calendar both ways, for every part of the program that turns a day into a
// count of days or back: the archive reads a million stored dates for one export and the export writes
// as many, where Qt's own calendar would take a tenth of the time. Valid for any year a qint64 of days
// holds.

struct CivilDate
{
    qint64 year = 1970;
    int month = 1; // 1 to 12
    int day = 1;   // 1 to 31
};

// Days from 1970-01-01 to the date; `month` 1 to 12, `day` 1 to 31, not checked.
constexpr qint64 days_from_civil(qint64 year, int month, int day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 year_of_era = year - era * 400;
    const qint64 day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const qint64 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The date of a count of days from 1970-01-01.
constexpr CivilDate civil_from_days(qint64 days)
{
    const qint64 shifted = days + 719468;
    const qint64 era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const qint64 of_era = shifted - era * 146097;
    const qint64 year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const qint64 of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const qint64 month_index = (5 * of_year + 2) / 153;
    const int day = int(of_year - (153 * month_index + 2) / 5 + 1);
    const int month = int(month_index < 10 ? month_index + 3 : month_index - 9);
    return CivilDate{year_of_era + era * 400 + (month <= 2), month, day};
}

// The length of "2026-12-16T10:00:00Z".
constexpr int iso_utc_size = 20;

// A moment in seconds since 1970 as "2026-12-16T10:00:00Z" into `text`; false, and `text` untouched,
// for a year outside 1 to 9999, which that form cannot write.
inline bool write_iso_utc(qint64 seconds, char (&text)[iso_utc_size])
{
    const qint64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const qint64 in_day = seconds - days * 86400;
    const CivilDate date = civil_from_days(days);
    if (date.year < 1 || date.year > 9999)
        return false;
    const auto put = [&text](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, int(date.year), 4);
    text[4] = '-';
    put(5, date.month, 2);
    text[7] = '-';
    put(8, date.day, 2);
    text[10] = 'T';
    put(11, int(in_day / 3600), 2);
    text[13] = ':';
    put(14, int(in_day / 60 % 60), 2);
    text[16] = ':';
    put(17, int(in_day % 60), 2);
    text[19] = 'Z';
    return true;
}
