#pragma once

#include "export/row_writer.h"

#include <QString>

#include <optional>

// One web page that fetches nothing: each post in its own block, right to left where its words are,
// with its date, user and link; a filter box narrows the posts as one types (`#q=word` opens it
// filtered).
// Where the web page's media go: the kept files of the archive (its media folder) are copied, as the web page
// shows them, into `to`, the folder "media" beside the web page.
struct MediaCopy
{
    QString from, to;
};

// With `copy`, each post also shows its files: a kept one from the copy, which the web page's policy lets
// it load, any other as a note with its address; the folder opens offline and fetches nothing else.
std::unique_ptr<RowWriter> html_writer(std::optional<MediaCopy> copy);
