#pragma once

#include "export/row_writer.h"

#include <QStringList>

// CSV (RFC 4180, UTF-8, CRLF): user, date, link, identifier, text, media (the addresses of the
// post's files, one a line). `bom` starts it with the byte
// order mark spreadsheet programs need to read UTF-8 as UTF-8. A cell that starts with = + - @, a tab
// or a carriage return, which a spreadsheet program would run as a formula, gets a `'` before it
// unless `raw_cells`; a NUL byte, which common CSV readers take for the end, is written as U+FFFD.
std::unique_ptr<RowWriter> csv_writer(bool bom, bool raw_cells);

// One CSV record: fields with a comma, a quote or a line break quoted, quotes doubled, formulas
// neutralised, CRLF at the end.
void append_csv_record(ExportBuffer& out, const QStringList& fields);
