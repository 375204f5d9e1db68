#pragma once

#include <QString>
#include <QtGlobal>

// The archive's schema lives in schema.sql (built into the library). These functions are what the
// command twitts-init and the tests use to make archives; the tool itself never creates one.

// Creates a new archive file at `path` with the table twitt, its guid index and, unless
// `with_search_index` is false, the trigram search index with its triggers. Raises DorvError when
// the file already exists or cannot be made; a file that was there is never touched.
void create_archive(const QString& path, bool with_search_index = true);

enum class ArchiveInit
{
    Created,    // there was no file, or an empty one: a new empty archive
    IndexAdded, // the archive lacked a search index, or part of one: added and filled from the rows
    Complete,   // the archive had everything: nothing changed
};

struct ArchiveInitResult
{
    ArchiveInit action;
    qint64 rows; // rows in twitt afterwards, all kept
};

// Makes `path` a complete archive: creates it when missing or empty; otherwise checks it the way the
// tool opens it (raising DorvError for a file that is not an archive, read-only or locked, and
// leaving it untouched), then adds what it lacks of the exact and the loose search indexes and fills
// them from the rows in small write transactions, so that a run going on at the same time is never
// kept waiting for long. Resumes a fill that was cut short. A complete archive is left as it is.
// Rows are never changed.
ArchiveInitResult init_archive(const QString& path);
