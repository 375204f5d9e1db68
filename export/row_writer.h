#pragma once

#include "archive/archive.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>
#include <memory>

// One export format: what comes before the rows, each row, what comes after. Rows come as the
// archive stores them, in UTF-8, and are appended to `out` as bytes: a million rows go through here,
// and a detour through Qt's strings tripled the time.
class RowWriter
{
public:
    virtual ~RowWriter() = default;
    virtual void begin(QByteArray& out) { Q_UNUSED(out); }
    // `media`: the files the post showed (the archive's media tables), with the state of each.
    // True when the row's date was written as read (append_row_date), false when as stored.
    virtual bool row(QByteArray& out, const StoredRowBytes& row, const QList<StoredMedia>& media) = 0;
    virtual void end(QByteArray& out) { Q_UNUSED(out); }
};

// The media of a row as the archive's listing hands them over (StoredRowBytes::media, a JSON array).
QList<StoredMedia> listed_media(QByteArrayView json);

// What the formats share about a row.

// The post's own words: the text without the "user: " the feed puts before it, where it does (as
// post_words in stored_row.h, on bytes).
QByteArrayView row_words(const StoredRowBytes& row);

// The identifier when it is a web address a browser may open (twitt_link in stored_row.h), else empty.
QByteArray row_link(const StoredRowBytes& row);

// The row's date as ISO 8601 UTC ("2026-12-16T10:00:00Z") when it was read and its year is 1 to 9999,
// else as stored; true for the ISO form, which holds nothing a format must escape.
bool append_row_date(QByteArray& out, const StoredRowBytes& row);

// Whether any byte of [p, end) is lower than `below` (0: none is) or one of `specials`; eight bytes
// at a time, since every byte of an export's texts is read for this.
template <char below, char... specials> bool has_special_byte(const char* p, const char* end)
{
    constexpr quint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    static_assert(below >= 0, "a byte below 0x80 at most");
    const auto has = [](quint64 word, char c) {
        const quint64 x = word ^ (ones * quint8(c));
        return ((x - ones) & ~x & highs) != 0;
    };
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        if (below > 0 && ((word - ones * quint8(below)) & ~word & highs) != 0)
            return true;
        if ((has(word, specials) || ...))
            return true;
    }
    for (; p != end; ++p) {
        if (quint8(*p) < quint8(below) || ((*p == specials) || ...))
            return true;
    }
    return false;
}
