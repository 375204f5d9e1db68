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
    Created,      // there was no file: a new empty archive
    IndexAdded,   // the archive lacked the search index (or its triggers): added and filled from the rows
    IndexRebuilt, // the archive had the index: rebuilt from the rows
};

struct ArchiveInitResult
{
    ArchiveInit action;
    qint64 rows; // rows in twitt afterwards, all kept
};

// Makes `path` a complete archive: creates it when missing; otherwise checks it the way the tool
// opens it (raising DorvError for a file that is not an archive, read-only or locked, and leaving
// it untouched), then adds the search index and its triggers where lacking and rebuilds the index
// from the rows, in one transaction. Rows are never changed.
ArchiveInitResult init_archive(const QString& path);
