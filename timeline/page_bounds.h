#pragma once

#include "common/field_bound.h"

#include <QtGlobal>

// What a page may hold, for the fetcher that downloads it and the reader that reads it. A real page
// of twenty posts is a few tens of kilobytes; these leave room for pages far larger while keeping a
// hostile one from taking the machine's memory. One field of an item is held to max_field_chars.
constexpr qint64 max_page_bytes = 32 * 1024 * 1024; // the downloaded file
constexpr qint64 max_page_text = 32 * 1024 * 1024;  // characters of text, with every entity expanded
