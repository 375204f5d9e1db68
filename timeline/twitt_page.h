#pragma once

#include "archive/twitt_media.h"
#include "timeline/page_bounds.h"

#include <QList>
#include <QString>
#include <QStringList>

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
    // Its languages from dc:language, one element each, in the page's order; only those that read
    // as language tags (common/language_tag.h).
    QStringList languages;
};

// What a page says of the whole timeline: the OpenSearch 1.1 elements of its channel, and the
// timeline service's word that the walk serves posts it fetched on an earlier walk. -1 where the
// page says nothing (or nothing that reads as a count).
struct TwittPageCounts
{
    // No timeline is longer: a page that says more is read as saying this much, so that no sum or
    // product of the counts goes past what a number holds.
    static constexpr qint64 largest = 1'000'000'000'000;

    qint64 total_results = -1;
    qint64 items_per_page = -1;
    qint64 start_index = -1;
    qint64 fetched_results = -1;
    qint64 resume_page = -1;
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
    // Known once the page is open, whatever the channel's elements' place among its items.
    const TwittPageCounts& counts() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
