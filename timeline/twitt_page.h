#pragma once

#include <QString>

#include <memory>

struct TTwittItem
{
    QString description;
    QString pubDate;
    QString guid;
};

// What a page may hold. A real page of twenty posts is a few tens of kilobytes; these leave room
// for pages far larger while keeping a hostile one from taking the machine's memory or a widget
// from laying out a text no one can read.
constexpr qint64 max_page_bytes = 32 * 1024 * 1024; // the downloaded file
constexpr qint64 max_page_text = 32 * 1024 * 1024;  // characters of text, with every entity expanded
constexpr qsizetype max_item_text = 64 * 1024;      // characters of one field of an item

// One downloaded timeline page, read from its file as a stream: nothing but the item at hand is
// kept in memory. Opening the page reads it through once, so that a page that is not well-formed
// XML, is not an RSS page, or is over the bounds above raises DorvError before any item is handed
// out. Items are then read one at a time in document order, and an item whose fields are not
// plain text raises DorvError when it is reached.
class TwittPage
{
public:
    // `charset` is the one the server named for the page; it is used when the page names none.
    explicit TwittPage(const QString& path, const QString& charset = QString());
    ~TwittPage();
    TwittPage(const TwittPage&) = delete;
    TwittPage& operator=(const TwittPage&) = delete;

    // Fills `item` with the next item and returns true, or returns false after the last one.
    bool next(TTwittItem& item);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
