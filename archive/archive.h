#pragma once

#include "archive/post_check.h"
#include "archive/twitt_media.h"

#include <QByteArrayView>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <optional>

// The archive's file name; the tool looks for it in its working folder.
inline QString archive_file_name()
{
    return QStringLiteral("Twitts.mdb");
}

// How a search compares texts: as typed (LIKE), or by their loose forms (loose_form.h), which ignore
// marks, letter forms, digit shapes and case.
enum class SearchMatch
{
    Exact,
    Loose,
};

struct SearchOptions
{
    SearchMatch match = SearchMatch::Exact;
    // More than 0: every text found is cut to this many characters, for a view that shows texts; the
    // archive keeps them whole.
    int shown_chars = 0;

    // For listings of whole rows (an export, a row's details). With any of these set, each row also
    // has the columns id (its rowid), dorv_person, dorv_date, dorv_guid and dorv_time (the date in
    // seconds since 1970 UTC, null when it cannot be read: stored_row.h).
    bool whole_rows = false;
    bool every_text = false;                      // every row, whatever its text (null too); the search text is unused
    QString person = {};                          // not null: only this user's rows
    std::optional<qint64> since = {}, until = {}; // only rows whose time is within, both ends included
    bool newest_first = false;                    // by dorv_time, rows whose date cannot be read last, in rowid order
    bool only_deleted = false;                    // only rows of posts a recheck found deleted at their source
    // The rows are read once, front to back, and none is kept: memory stays flat however many.
    bool forward_only = false;
    // Whole rows also have each row's link and media (StoredRowBytes; the columns link and media of a
    // search), where the archive has the media tables.
    bool with_extras = false;
    // Not empty: only rows with this language among theirs (language_matches, common/language_tag.h).
    // An archive made before languages were kept has none, and then no row is listed.
    QString language = {};
    // Set by the archive: whole rows with extras also have the column marks (StoredRowBytes::marks),
    // where the archive has the recheck's tables; whether it has them (without, no post is deleted).
    bool with_marks = false;
    bool recheck_tables = false;
};

// One stored row as the archive holds it, its texts in UTF-8 (as QtSql would hand them over, a text
// that is not valid UTF-8 included); the bytes last until the next row is handed over.
struct StoredRowBytes
{
    qint64 id = 0; // its rowid
    QByteArrayView person, date, guid, text;
    bool text_null = false;
    std::optional<qint64> time; // the date read (stored_row.h)
    // With SearchOptions::with_extras: the post's own address (twitt_link), empty when it has none;
    // its media as a JSON array of [url, type, medium, alt, state, sha256, content_type] in the page's
    // order (twitt_media, and media_file's state of each address; null where there is none), empty
    // when it has none. Its languages as a JSON array of language tags in the source's order (twitt_language),
    // empty when it has none.
    QByteArrayView link = {}, media = {}, languages = {};
    // With extras, where the archive has the recheck's tables: a JSON object of what became of the
    // post at its source, each member only where it applies: "deleted_at", "edited_at" (this row is a
    // later version), "version_of" (the post's first version's guid), "pinned": true, "parent"
    // {"guid", "author", "date", "text", "link"}; "{}" or empty when none does.
    QByteArrayView marks = {};
};

// One stored row, for a view that shows it whole.
struct StoredTwitt
{
    QString person, date, text, guid;
};

// Whether an archive object may write: the run's does, the search's only reads.
enum class ArchiveAccess
{
    ReadWrite,
    ReadOnly,
};

// The archive file: a SQLite 3 database with the table `twitt`.
// One object per thread that uses the archive; each owns a QtSql connection under a name of its own,
// which belongs to the thread that opens it.
// Failures raise DorvError with a message fit for the activity log.
class TwittArchive
{
public:
    // `file` is resolved against the current working folder when the archive is opened.
    explicit TwittArchive(const QString& file = archive_file_name(), ArchiveAccess access = ArchiveAccess::ReadWrite);
    ~TwittArchive();
    TwittArchive(const TwittArchive&) = delete;
    TwittArchive& operator=(const TwittArchive&) = delete;

    // Opens the existing archive; never creates one. No-op when open. Refuses, leaving the file as it
    // was: a missing file, one that is not a SQLite database or lacks the table twitt or its columns;
    // for writing also a read-only one (no write permission bit, or none for this user) and one
    // locked by another program for longer than the busy timeout. Opened for writing, it makes the
    // loose forms of rows other programs wrote since (a failure there only leaves them to the search).
    // Opened read-only, it takes no lock beyond what reading needs and writes nothing.
    void archive_open();
    bool archive_is_open() const;
    // No-op when closed. Finishes every query still open on the connection, search results too.
    // Opened for writing, it first makes the loose forms of the rows added since the open.
    void archive_close();

    bool guid_exists(const QString& guid);
    // Whether a row of `person` without an identifier holds this date and text: how an item without
    // an identifier is known again.
    bool twitt_exists(const QString& person, const QString& date, const QString& text);
    void add_twitt(const QString& person, const QString& date, const QString& text, const QString& guid);
    // Adds the item unless the archive holds it (by guid_exists, or twitt_exists for an empty
    // identifier), as one step no other program's write comes between: two runs at the same time
    // store it once. Returns whether it was added.
    bool add_twitt_if_new(const QString& person, const QString& date, const QString& text, const QString& guid);
    // The same, and in the same step the post's link and media: noted for a row added now, and for
    // a row held already that has none yet (an archive made before media were kept, or a run that
    // was stopped), never twice. Each new address gets a pending file.
    bool add_twitt_if_new(const QString& person, const QString& date, const QString& text, const QString& guid,
                          const PostExtras& extras);

    // Whether the open archive has the media tables: one opened for writing always has them (they are
    // added when missing); a read-only one made before them has none, and the readings below are empty.
    bool has_media_tables() const { return m_media_tables; }
    // The files of the row `twitt_id` (its rowid, the column id of a whole-row search), in the page's
    // order, each with the state of its address.
    QList<StoredMedia> twitt_media(qint64 twitt_id);
    // The row's own address (the item's link), empty when it has none.
    QString twitt_link(qint64 twitt_id);
    // The row's languages (language tags) in its source's order; empty when it has none, or the
    // archive was made before languages were kept and is read as it is.
    QStringList twitt_languages(qint64 twitt_id);

    // Addresses whose file is to be fetched now: pending, or failed or gone with their pause over
    // (`now` in seconds since 1970 UTC), oldest first, at most `limit`; only those of `person`'s
    // rows when it is not null.
    QStringList due_media(qint64 now, int limit, const QString& person = QString());
    // Whether the file of `url` is to be fetched now: not kept, and any pause after a failure over.
    bool media_is_due(const QString& url, qint64 now);
    // How an address's fetch ended. For Failed and Gone, next_try is when it may be asked again.
    void set_media_state(const QString& url, MediaState state, const QString& reason, qint64 next_try,
                         const QString& sha256 = QString(), qint64 size = 0, const QString& content_type = QString());
    // The failed tries of an address so far.
    int media_tries(const QString& url);

    struct MediaTotals
    {
        qint64 files = 0; // kept files (contents), each counted once
        qint64 bytes = 0;
        qint64 pending = 0; // addresses not kept yet: pending and failed
        qint64 failed = 0;
        qint64 gone = 0;
    };
    MediaTotals media_totals();

    // The rows of LIKE '%' || text || '%' over dorv_twitt (an empty or null text: every row whose
    // text is not null), as the single column dorv_twitt, in no particular order. The query is
    // active and keeps the rows it has read (not forward-only); rows are read as they are asked for.
    // A loose search takes the rows whose loose form contains the search text's: '%' and '_' keep
    // their meaning, and each piece between them is compared by its loose form.
    QSqlQuery search_twitts(const QString& text, const SearchOptions& options = {});

    // The rows search_twitts lists for `options` without a search text (every_text; person, since and
    // until as there), newest first in the same order, handed to `take` one at a time in the
    // archive's own UTF-8: for a listing of whole rows, a third faster than search_twitts, which
    // QtSql hands over as UTF-16. Memory stays flat (SQLite sorts through temporary files).
    void each_row_newest_first(const SearchOptions& options, const std::function<void(const StoredRowBytes&)>& take);

    // How the last search read the rows: "scan" (every row), "index" (the rows the trigram index
    // names) or "listed" (a short list the index gave while the plan was chosen). Empty before any.
    QString last_search_plan() const { return m_last_plan; }

    // Whether the open archive has the index a loose search needs; without it a loose search reads
    // and compares every row, and twitts-init adds the index.
    bool has_loose_index() const { return m_loose_index; }

    // The row `id` (its rowid: the column id of a search of whole rows), its text cut to
    // `shown_chars` characters; nothing when the archive has no such row.
    std::optional<StoredTwitt> twitt_row(qint64 id, int shown_chars);

    // The recheck (archive_recheck.cpp). Whether the open archive has its tables: one opened for
    // writing always has them; a read-only one made before them has none, and the marks are empty.
    bool has_recheck_tables() const { return m_recheck_tables; }
    // Notes which post each of `person`'s rows is a version of, for the rows not noted yet, and
    // begins a recheck of `person`'s posts: every post, or with `older_than` (seconds since 1970 UTC)
    // those not checked since then. A recheck that was stopped is gone on with instead, whatever is
    // asked. Returns how many posts are to be asked about.
    int begin_recheck(const QString& person, std::optional<qint64> older_than = std::nullopt);
    // The next posts of the recheck of `person` begun with begin_recheck, oldest check first.
    QList<PostToCheck> posts_to_recheck(const QString& person, int limit);
    // What the source answered of those posts, and of the account's pins when it said them (a list
    // of post identifiers), in one transaction: a post gone is marked (never removed), a post back
    // is unmarked, a new version is stored beside the old ones, a parent's words are kept. `now`
    // in seconds since 1970 UTC.
    RecheckCounts apply_recheck(const QString& person, const QList<CheckedPost>& posts,
                                const std::optional<QStringList>& pinned, qint64 now);
    // Only the pins, as a run learns them.
    RecheckCounts apply_pins(const QString& person, const QStringList& pinned);
    // The user names the archive holds rows of.
    QStringList stored_people();
    // The marks of row `id`, for a view of it.
    PostMarks post_marks(qint64 id);

private:
    QSqlDatabase open_connection(const QString& what) const;
    QSqlDatabase recheck_connection(const QString& what) const; // open for writing, with the recheck's tables
    void catch_up_loose_index();
    qint64 held_row(const QString& person, const QString& date, const QString& text, const QString& guid);
    void note_extras(qint64 twitt_id, const PostExtras& extras);
    static int note_pins(const QSqlDatabase& db, const QString& person, const QStringList& pinned, const QString& what);

    QString m_connection_name;
    QString m_file;
    ArchiveAccess m_access;
    bool m_search_index = false;   // the open archive has the trigram index and its triggers
    bool m_loose_index = false;    // ... and the loose one
    bool m_media_tables = false;   // ... the media tables
    bool m_language_table = false; // ... and the table of the posts' languages
    bool m_recheck_tables = false; // ... the recheck's tables
    QString m_last_plan;
};
