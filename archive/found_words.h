#pragma once

#include "archive/archive.h"

#include <QList>
#include <QString>

// A piece of a text, as [start, end) in its UTF-16 units.
struct FoundRange
{
    qsizetype start = 0;
    qsizetype end = 0;

    friend bool operator==(const FoundRange& a, const FoundRange& b) { return a.start == b.start && a.end == b.end; }
};

// Where the search for `search` found its words in `text`, for a view that marks them: every place
// where a run of the search text between its '%' wildcards matches, '_' standing for any one
// character, as the search compares (an exact search ignores the case of ASCII letters only, a loose
// one compares loose forms). A loose match is the whole of what it came from in `text`, the marks
// and tatweel after its last letter included. In order, none overlapping; a run made only of '_' marks
// nothing.
QList<FoundRange> found_words(const QString& text, const QString& search, SearchMatch match);
