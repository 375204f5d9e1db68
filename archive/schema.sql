-- The archive "Twitts.mdb": one row per stored timeline item.
--
-- Read by create_archive and init_archive (archive_schema.cpp), which run the statements one by one:
-- a statement ends with ";" at the end of a line, a trigger with a line "END;". Every statement may
-- run again on an archive that already has it.

CREATE TABLE IF NOT EXISTS twitt (
    id INTEGER PRIMARY KEY, -- stable rowid for the search index and VACUUM
    dorv_person TEXT,
    dorv_date TEXT,
    dorv_twitt TEXT,
    dorv_guid TEXT
);

-- guid_exists runs before every insertion; without this it would read the whole table.
CREATE INDEX IF NOT EXISTS twitt_guid ON twitt (dorv_guid);

-- @search-index
-- Trigram index over the texts, so a search for a piece of text reads only the rows that contain
-- its three-letter pieces. It holds no copy of the texts (content is the table twitt) and no
-- positions (detail none) and no text lengths (columnsize 0), which keeps it small; the search
-- checks every candidate with LIKE.
CREATE VIRTUAL TABLE IF NOT EXISTS twitt_fts USING fts5 (
    dorv_twitt,
    content = 'twitt',
    content_rowid = 'id',
    tokenize = 'trigram',
    detail = 'none',
    columnsize = 0
);

CREATE TRIGGER IF NOT EXISTS twitt_fts_insert AFTER INSERT ON twitt BEGIN
    INSERT INTO twitt_fts (rowid, dorv_twitt) VALUES (new.id, new.dorv_twitt);
END;

CREATE TRIGGER IF NOT EXISTS twitt_fts_delete AFTER DELETE ON twitt BEGIN
    INSERT INTO twitt_fts (twitt_fts, rowid, dorv_twitt) VALUES ('delete', old.id, old.dorv_twitt);
END;

CREATE TRIGGER IF NOT EXISTS twitt_fts_update AFTER UPDATE ON twitt BEGIN
    INSERT INTO twitt_fts (twitt_fts, rowid, dorv_twitt) VALUES ('delete', old.id, old.dorv_twitt);
    INSERT INTO twitt_fts (rowid, dorv_twitt) VALUES (new.id, new.dorv_twitt);
END;
