#pragma once

#include <QtGlobal>

// The most characters the tool takes in one field of a post (its text, an address, an alt text).
// The page reader refuses a page that holds a longer one, the timeline service cuts a longer post to
// it, and the post view shows no more. A real post is a few hundred characters; this leaves room for
// the longest any source allows while keeping a widget from laying out a text no one can read.
constexpr qsizetype max_field_chars = 64 * 1024;
