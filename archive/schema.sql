-- The archive "Twitts.mdb": one row per stored timeline item.
--
-- Read by create_archive and init_archive (archive_schema.cpp), which run the statements one by one,
-- and by the checks of an archive (schema_objects.cpp), which look for the objects they make: a
-- statement ends with ";" at the end of a line, a trigger with a line "END;", and each makes one
-- object (CREATE ... IF NOT EXISTS name). Every statement may run again on an archive that already
-- has it. A marker line "-- @..." begins a part that is checked, added and dropped as one.

CREATE TABLE IF NOT EXISTS twitt (
    id INTEGER PRIMARY KEY, -- stable rowid for the search index and VACUUM
    dorv_person TEXT,
    dorv_date TEXT,
    dorv_twitt TEXT,
    dorv_guid TEXT
);

-- guid_exists runs before every insertion; without this it would read the whole table.
CREATE INDEX IF NOT EXISTS twitt_guid ON twitt (dorv_guid);

-- @index-state
-- Everything below is the search's: twitts-init adds it to an archive that lacks it, filling the
-- indexes from the rows in small steps. Rows are named by their rowid (which id is, where the table
-- has it), so that a table made without the key column can be indexed too.

-- How far the indexes are filled: the rows up to fts_filled are in twitt_fts, those up to
-- loose_filled have their loose form in twitt_loose or are noted in twitt_loose_pending
-- (9223372036854775807: all of them; null: none yet). One row. The triggers keep only the filled
-- rows in step, and the fill reads the rows from the current state of the table, so a row that
-- changes during a fill is indexed once, as it is. fts_filled ends at all rows, since every new
-- row goes into twitt_fts as it is stored; loose_filled stays at the last row filled, and the rows
-- added after it, which is where new rows go, wait for the next fill.
CREATE TABLE IF NOT EXISTS twitt_index_state (
    fts_filled INTEGER,
    loose_filled INTEGER
);

-- @exact-index
-- Trigram index over the texts, so a search for a piece of text reads only the rows that contain
-- its three-letter pieces. It holds no copy of the texts (content is the table twitt) and no
-- positions (detail none) and no text lengths (columnsize 0), which keeps it small; the search
-- checks every candidate with LIKE.
CREATE VIRTUAL TABLE IF NOT EXISTS twitt_fts USING fts5 (
    dorv_twitt,
    content = 'twitt',
    content_rowid = 'rowid',
    tokenize = 'trigram',
    detail = 'none',
    columnsize = 0
);

CREATE TRIGGER IF NOT EXISTS twitt_fts_insert AFTER INSERT ON twitt
WHEN new.rowid <= (SELECT fts_filled FROM twitt_index_state) BEGIN
    INSERT INTO twitt_fts (rowid, dorv_twitt) VALUES (new.rowid, new.dorv_twitt);
END;

CREATE TRIGGER IF NOT EXISTS twitt_fts_delete AFTER DELETE ON twitt
WHEN old.rowid <= (SELECT fts_filled FROM twitt_index_state) BEGIN
    INSERT INTO twitt_fts (twitt_fts, rowid, dorv_twitt) VALUES ('delete', old.rowid, old.dorv_twitt);
END;

CREATE TRIGGER IF NOT EXISTS twitt_fts_update AFTER UPDATE ON twitt BEGIN
    INSERT INTO twitt_fts (twitt_fts, rowid, dorv_twitt) SELECT 'delete', old.rowid, old.dorv_twitt
        WHERE old.rowid <= (SELECT fts_filled FROM twitt_index_state);
    INSERT INTO twitt_fts (rowid, dorv_twitt) SELECT new.rowid, new.dorv_twitt
        WHERE new.rowid <= (SELECT fts_filled FROM twitt_index_state);
END;

-- @loose-index
-- The loose forms of the texts (loose_form in loose_form.cpp: marks, letter forms, digits and case
-- ironed out), and a trigram index over them, for the search that ignores marks and letter forms.
-- Only this program can make a loose form, and nothing in the file may call it: any SQLite client
-- must be able to write twitt. So the triggers on twitt do what plain SQL can: drop a loose form
-- whose text is gone or changed, and note the row in twitt_loose_pending when it is at or below
-- loose_filled (a row past it waits for the fill anyway). This program makes the noted loose forms
-- and fills past loose_filled when it next opens or closes the archive for writing, and until then
-- a loose search reads those rows from twitt itself.
CREATE TABLE IF NOT EXISTS twitt_loose (
    id INTEGER PRIMARY KEY, -- the rowid of the row in twitt
    loose TEXT
);

CREATE TABLE IF NOT EXISTS twitt_loose_pending (
    id INTEGER PRIMARY KEY -- the rowid of a row in twitt whose loose form is still to be made
);

CREATE VIRTUAL TABLE IF NOT EXISTS twitt_loose_fts USING fts5 (
    loose,
    content = 'twitt_loose',
    content_rowid = 'id',
    tokenize = 'trigram',
    detail = 'none',
    columnsize = 0
);

CREATE TRIGGER IF NOT EXISTS twitt_loose_fts_insert AFTER INSERT ON twitt_loose BEGIN
    INSERT INTO twitt_loose_fts (rowid, loose) VALUES (new.id, new.loose);
END;

CREATE TRIGGER IF NOT EXISTS twitt_loose_fts_delete AFTER DELETE ON twitt_loose BEGIN
    INSERT INTO twitt_loose_fts (twitt_loose_fts, rowid, loose) VALUES ('delete', old.id, old.loose);
END;

CREATE TRIGGER IF NOT EXISTS twitt_loose_fts_update AFTER UPDATE ON twitt_loose BEGIN
    INSERT INTO twitt_loose_fts (twitt_loose_fts, rowid, loose) VALUES ('delete', old.id, old.loose);
    INSERT INTO twitt_loose_fts (rowid, loose) VALUES (new.id, new.loose);
END;

CREATE TRIGGER IF NOT EXISTS twitt_loose_insert AFTER INSERT ON twitt
WHEN new.rowid <= (SELECT loose_filled FROM twitt_index_state) BEGIN
    INSERT OR IGNORE INTO twitt_loose_pending (id) VALUES (new.rowid);
END;

CREATE TRIGGER IF NOT EXISTS twitt_loose_delete AFTER DELETE ON twitt BEGIN
    DELETE FROM twitt_loose WHERE id = old.rowid;
    DELETE FROM twitt_loose_pending WHERE id = old.rowid;
END;

CREATE TRIGGER IF NOT EXISTS twitt_loose_update AFTER UPDATE ON twitt
WHEN old.rowid IS NOT new.rowid OR old.dorv_twitt IS NOT new.dorv_twitt BEGIN
    DELETE FROM twitt_loose WHERE id = old.rowid;
    DELETE FROM twitt_loose_pending WHERE id = old.rowid;
    INSERT OR IGNORE INTO twitt_loose_pending (id) SELECT new.rowid
        WHERE new.rowid <= (SELECT loose_filled FROM twitt_index_state);
END;

-- @media
-- What a post showed besides its words, and the files kept of it. Keyed by the row's rowid, beside
-- twitt, which keeps its four columns for every program that reads the archive. The tool adds
-- these tables to an archive made before them when it opens it for writing.

-- The files a post showed (its enclosures and Media RSS contents), in the order of the page.
CREATE TABLE IF NOT EXISTS twitt_media (
    twitt_id INTEGER NOT NULL, -- the rowid of the row in twitt
    position INTEGER NOT NULL, -- 0, 1, ... in the order the page gave them
    url TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT '',   -- the MIME type the page named, as named
    medium TEXT NOT NULL DEFAULT '', -- "image", "video", "audio", ... as the page named it
    alt TEXT NOT NULL DEFAULT '',    -- the description of Media RSS, else its title
    PRIMARY KEY (twitt_id, position)
);

CREATE INDEX IF NOT EXISTS twitt_media_url ON twitt_media (url);

-- The post's own address (the item's <link>), one row a post that has one.
CREATE TABLE IF NOT EXISTS twitt_link (
    twitt_id INTEGER PRIMARY KEY, -- the rowid of the row in twitt
    link TEXT NOT NULL
);

-- One row per address: whether its file is kept, and where. A kept file is named by the SHA-256 of
-- its content under the media folder ("Twitts.media/ab/cd/abcd..."), so two addresses of one
-- content share a file. state: 'pending' (not tried yet, or to be tried again at next_try),
-- 'kept', 'failed' (reason says why; tried again with a growing pause), 'gone' (404 or 410: asked
-- again only rarely).
CREATE TABLE IF NOT EXISTS media_file (
    url TEXT PRIMARY KEY,
    state TEXT NOT NULL DEFAULT 'pending',
    sha256 TEXT,
    size INTEGER,
    content_type TEXT, -- the type the bytes were sniffed as
    reason TEXT,
    tries INTEGER NOT NULL DEFAULT 0,
    next_try INTEGER NOT NULL DEFAULT 0, -- seconds since 1970 UTC: not asked again before
    changed INTEGER -- seconds since 1970 UTC of the last change of state
);

CREATE INDEX IF NOT EXISTS media_file_due ON media_file (state, next_try);

-- A row deleted by any program takes what was noted of it; kept files stay (nothing is deleted).
CREATE TRIGGER IF NOT EXISTS twitt_media_rows_delete AFTER DELETE ON twitt BEGIN
    DELETE FROM twitt_media WHERE twitt_id = old.rowid;
    DELETE FROM twitt_link WHERE twitt_id = old.rowid;
END;

-- @languages
-- The languages a post is written in (language tags such as "th" or "en-US"), in the order its
-- source gave them; none for a post whose source named none. Added, like the media tables, to an
-- archive made before it when the tool opens it for writing; one read without it has no languages.
CREATE TABLE IF NOT EXISTS twitt_language (
    twitt_id INTEGER NOT NULL, -- the rowid of the row in twitt
    position INTEGER NOT NULL, -- 0, 1, ... in the source's order
    language TEXT NOT NULL,
    PRIMARY KEY (twitt_id, position)
);

CREATE TRIGGER IF NOT EXISTS twitt_language_rows_delete AFTER DELETE ON twitt BEGIN
    DELETE FROM twitt_language WHERE twitt_id = old.rowid;
END;

-- @recheck
-- What became of a post at its source, learned by asking the source again (a recheck: twitts-archive
-- --recheck, or "Check stored posts again"). Keyed beside twitt, which keeps its four columns; the
-- tool adds these tables to an archive made before them when it opens it for writing. Nothing here
-- removes a row: a post gone at its source is kept and marked.

-- Which post each row is a version of: the post's identifier at its source (its first version's
-- guid), the source's mark of this version (Mastodon's edited_at, '' when never edited; Bluesky's
-- cid; null: not known yet), and for a later version when it was made (Bluesky: when first seen),
-- ISO 8601 UTC.
CREATE TABLE IF NOT EXISTS twitt_post (
    twitt_id INTEGER PRIMARY KEY, -- the rowid of the row in twitt
    post TEXT NOT NULL,
    version TEXT,
    edited_at TEXT
);

CREATE INDEX IF NOT EXISTS twitt_post_post ON twitt_post (post);

-- One row per post of a live account: when it was last asked about (seconds since 1970 UTC), whether
-- the recheck under way is still to ask about it (due), when it was first seen gone (ISO 8601 UTC;
-- null while it is there), whether the account pins it, and the post it answers when that is
-- someone else's: parent_state '' (not asked yet), 'none' (it answers no one else), 'kept' (the
-- parent_ columns hold it, also once it is gone), 'gone' (gone before it was kept). A recheck that
-- was stopped goes on with the posts still due.
CREATE TABLE IF NOT EXISTS post_check (
    post TEXT PRIMARY KEY,
    person TEXT NOT NULL,
    checked_at INTEGER,
    due INTEGER NOT NULL DEFAULT 0,
    deleted_at TEXT,
    pinned INTEGER NOT NULL DEFAULT 0,
    parent_state TEXT NOT NULL DEFAULT '',
    parent_guid TEXT,
    parent_author TEXT,
    parent_date TEXT,
    parent_text TEXT,
    parent_link TEXT
);

CREATE INDEX IF NOT EXISTS post_check_due ON post_check (person, due, checked_at);

CREATE TRIGGER IF NOT EXISTS twitt_post_rows_delete AFTER DELETE ON twitt BEGIN
    DELETE FROM twitt_post WHERE twitt_id = old.rowid;
END;
