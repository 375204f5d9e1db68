#pragma once

#include "export/row_writer.h"

// JSON Lines as the timeline service reads it from an accounts folder, one post a line:
// {"id", "text", "time"}, the id and text as the service first served them (the identifier's post
// id, the text without the "user: " the feed puts before it).
std::unique_ptr<RowWriter> jsonl_writer();
