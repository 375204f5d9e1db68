#pragma once

#include "common/dorv_error.h"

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
    bool bom = false;       // CSV: the byte order mark spreadsheet programs need to read UTF-8 as UTF-8
    bool raw_cells = false; // CSV: cells that start as a formula written as they are, without a `'`
    QString media_dir;      // HTML: not empty: the web page's folder, where its kept media files are copied
    QString language;       // not empty: only the rows with this language among theirs (a language tag)
};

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
