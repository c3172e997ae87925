// 1.10: scan marks of folders, the refreshing library folder, folder groups.
ALTER TABLE resource_paths ADD COLUMN flags_1 INTEGER NOT NULL DEFAULT 0
ALTER TABLE resource_paths ADD COLUMN flags_2 INTEGER NOT NULL DEFAULT 0
CREATE TEMP TABLE upgrade_library AS SELECT * FROM library
DROP TABLE library
CREATE TABLE library (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, recursive CHAR(1) NOT NULL DEFAULT '-', flags INTEGER NOT NULL DEFAULT 0, cycleid INTEGER NOT NULL DEFAULT 0, refreshed INTEGER NOT NULL DEFAULT 0, provider CHAR(1) NOT NULL DEFAULT 'F', group_id INTEGER DEFAULT NULL, resource_paths_id INTEGER NOT NULL DEFAULT 0, forcerefresh CHAR(1) NOT NULL DEFAULT 'N', interval INTEGER NOT NULL DEFAULT 10, refreshing INTEGER NOT NULL DEFAULT 0, inserted INTEGER NOT NULL DEFAULT 0, modified INTEGER NOT NULL DEFAULT 0)
INSERT INTO library (id, path, recursive, flags, cycleid, refreshed, provider, group_id, resource_paths_id, forcerefresh, interval, inserted, modified) SELECT id, path, recursive, flags, cycleid, refreshed, provider, group_id, resource_paths_id, forcerefresh, interval, inserted, modified FROM temp.upgrade_library
DROP TABLE temp.upgrade_library
CREATE TRIGGER "trigger@ai:library-inserted" AFTER INSERT ON library BEGIN UPDATE library SET inserted = CAST(strftime('%s', 'now') AS INTEGER), modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
CREATE TRIGGER "trigger@au:library-modified" AFTER UPDATE ON library BEGIN UPDATE library SET modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
ALTER TABLE groups ADD COLUMN resource_paths_id INTEGER DEFAULT NULL
UPDATE __dbinfo SET value = '1.10' WHERE name = 'version'
