#pragma once

#include "archive/archive.h"
#include "common/dorv_error.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

enum class ExportFormat
{
    Csv,
    Jsonl,
    Html,
};

// Which rows of an archive to take out, and how to write them.
struct ExportRequest
{
    QString archive; // the archive file
    ExportFormat format = ExportFormat::Csv;
    QString person;                     // not null: only this user's rows
    std::optional<qint64> since, until; // seconds since 1970 UTC, both ends included
    QString search;                     // not null: the window's search, exact or loose
    bool loose = false;
    bool bom = false; // CSV: the byte order mark spreadsheet programs need to read UTF-8 as UTF-8
};

// One stored row as an export reads it.
struct ExportRow
{
    QString person;
    QString date;               // as stored
    std::optional<qint64> time; // the date read (stored_row.h)
    QString guid;
    QString text;
    bool text_null = false;
    qint64 id = 0;
};

// The row's date in ISO 8601 UTC when it can be read, else as stored.
QString export_date(const ExportRow& row);
// The identifier when it is an address a browser can open, else empty.
QString export_link(const ExportRow& row);

// The post's own words: the text without the "user: " the feed puts before it, where it does.
QString post_text(const ExportRow& row);

// One CSV record (RFC 4180: fields with a comma, a quote or a line break quoted, quotes doubled,
// CRLF at the end), UTF-8.
void append_csv_record(QByteArray& out, const QStringList& fields);

// The line the timeline service reads back from an accounts folder: {"id", "time", "text"}, with
// the id and text as the service first served them (the identifier's post id, the text without the
// "user: " the feed puts before it).
QByteArray jsonl_line(const ExportRow& row);

// The output could not be written (a full disk, a closed pipe): not the archive's fault.
class ExportWriteError : public DorvError
{
public:
    using DorvError::DorvError;
};

struct ExportCount
{
    qint64 rows = 0;
    qint64 undated = 0; // rows whose date cannot be read
};

// Writes the rows `request` chooses to `out`, newest first, one row in memory at a time. Throws
// DorvError when the archive cannot be read, ExportWriteError when `out` cannot be written.
ExportCount export_rows(const ExportRequest& request, QIODevice& out);
