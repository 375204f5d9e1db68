#pragma once

#include <QtGlobal>

// What a page may hold, for the fetcher that downloads it and the reader that reads it. A real page
// of twenty posts is a few tens of kilobytes; these leave room for pages far larger while keeping a
// hostile one from taking the machine's memory or a widget from laying out a text no one can read.
constexpr qint64 max_page_bytes = 32 * 1024 * 1024; // the downloaded file
constexpr qint64 max_page_text = 32 * 1024 * 1024;  // characters of text, with every entity expanded
constexpr qsizetype max_item_text = 64 * 1024;      // characters of one field of an item
