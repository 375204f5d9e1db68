#pragma once

#include "export/row_writer.h"

#include <QStringList>

// CSV (RFC 4180, UTF-8, CRLF): user, date, link, identifier, text. `bom` starts it with the byte
// order mark spreadsheet programs need to read UTF-8 as UTF-8.
std::unique_ptr<RowWriter> csv_writer(bool bom);

// One CSV record: fields with a comma, a quote or a line break quoted, quotes doubled, CRLF at the end.
void append_csv_record(QByteArray& out, const QStringList& fields);
