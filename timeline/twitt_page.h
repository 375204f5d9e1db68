#pragma once

#include <QString>

#include <memory>

struct TTwittItem
{
    QString description;
    QString pubDate;
    QString guid;
};

// One downloaded timeline page. Loading parses the whole file (a file that is not well-formed XML
// raises DorvError); items are then read one at a time in document order, and an item whose
// fields are not plain text raises DorvError when it is reached.
class TwittPage
{
public:
    explicit TwittPage(const QString& path);
    ~TwittPage();
    TwittPage(const TwittPage&) = delete;
    TwittPage& operator=(const TwittPage&) = delete;

    // Fills `item` with the next item and returns true, or returns false after the last one.
    bool next(TTwittItem& item);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
