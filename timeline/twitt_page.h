#pragma once

#include "archive/twitt_media.h"
#include "timeline/page_bounds.h"

#include <QList>
#include <QString>

#include <memory>

struct TTwittItem
{
    QString description;
    QString pubDate;
    QString guid;
    // Beyond the three fields: the item's <link>, and its files from <enclosure> and Media RSS
    // (media:content, also inside media:group), in document order, one per address.
    QString link;
    QList<MediaRef> media;
};

// One downloaded timeline page, read from its file as a stream: nothing but the item at hand is
// kept in memory. Opening the page reads it through once, so that a page that is not well-formed
// XML, is not an RSS page, or is over the bounds of page_bounds.h raises DorvError before any item is handed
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
