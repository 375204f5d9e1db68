#pragma once

#include "archive/archive.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <cstring>
#include <memory>

// The export's output as it is gathered, a piece at a time. QByteArray's append goes through an
// insert that checks and moves every time: a web page of a million rows is some 25 million small appends,
// and they took a third of its time.
class ExportBuffer
{
public:
    explicit ExportBuffer(qsizetype capacity) { grow(capacity); }

    void append(const char* bytes, qsizetype count)
    {
        // An empty field may come as a null pointer, which memcpy must never be given.
        if (count <= 0)
            return;
        if (count > m_room)
            grow(count);
        std::memcpy(m_end, bytes, size_t(count));
        m_end += count;
        m_room -= count;
    }
    void append(QByteArrayView bytes) { append(bytes.data(), bytes.size()); }
    ExportBuffer& operator+=(QByteArrayView bytes)
    {
        append(bytes);
        return *this;
    }
    // A string literal, its length known without counting.
    template <size_t size> ExportBuffer& operator+=(const char (&literal)[size])
    {
        append(literal, qsizetype(size) - 1);
        return *this;
    }
    ExportBuffer& operator+=(char c)
    {
        if (m_room < 1)
            grow(1);
        *m_end++ = c;
        --m_room;
        return *this;
    }

    QByteArrayView bytes() const { return QByteArrayView(m_data.constData(), m_end - m_data.constData()); }
    qsizetype size() const { return m_end - m_data.constData(); }
    bool isEmpty() const { return size() == 0; }
    void clear()
    {
        m_room += size();
        m_end = m_data.data();
    }

private:
    void grow(qsizetype count)
    {
        const qsizetype used = m_data.isEmpty() ? 0 : size();
        m_data.resize(std::max(m_data.size() * 2, used + count));
        m_end = m_data.data() + used;
        m_room = m_data.size() - used;
    }

    QByteArray m_data; // its whole size is room: the bytes gathered end at m_end
    char* m_end = nullptr;
    qsizetype m_room = 0;
};

// One export format: what comes before the rows, each row, what comes after. Rows come as the
// archive stores them, in UTF-8, and are appended to `out` as bytes: a million rows go through here,
// and a detour through Qt's strings tripled the time.
class RowWriter
{
public:
    virtual ~RowWriter() = default;
    virtual void begin(ExportBuffer& out) { Q_UNUSED(out); }
    // `media`: the files the post showed (the archive's media tables), with the state of each.
    // True when the row's date was written as read (append_row_date), false when as stored.
    virtual bool row(ExportBuffer& out, const StoredRowBytes& row, const QList<StoredMedia>& media) = 0;
    virtual void end(ExportBuffer& out) { Q_UNUSED(out); }
};

// The languages of a row as the listing hands them over (StoredRowBytes::languages, a JSON array),
// in the source's order; those that are not language tags (written by another program) left out.
QList<QByteArray> listed_languages(QByteArrayView json);

// What the formats share about a row.

// The post's own words: the text without the "user: " the feed puts before it, where it does (as
// post_words in stored_row.h, on bytes).
QByteArrayView row_words(const StoredRowBytes& row);

// The identifier when it is a web address a browser may open (twitt_link in stored_row.h), else empty.
QByteArray row_link(const StoredRowBytes& row);

// The row's date as ISO 8601 UTC ("2026-12-16T10:00:00Z") when it was read and its year is 1 to 9999,
// else as stored; true for the ISO form, which holds nothing a format must escape.
bool append_row_date(ExportBuffer& out, const StoredRowBytes& row);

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
