#pragma once

#include "export/row_writer.h"

// One web page that fetches nothing: each post in its own block, right to left where its words are,
// with its date, user and link; a filter box narrows the posts as one types (`#q=word` opens it
// filtered).
std::unique_ptr<RowWriter> html_writer();
