// 1.05: the catalogue signature shared with the vault index, files the locator cannot open, the provider of library folders.
INSERT OR IGNORE INTO system (name, value) VALUES ('signature', 0)
INSERT OR IGNORE INTO system (name, value) VALUES ('sigid', 0)
CREATE TABLE resources_noaccess (id INTEGER PRIMARY KEY AUTOINCREMENT, file_full_name VARCHAR(60) NOT NULL, file_path_id INTEGER NOT NULL, signature3 INTEGER NOT NULL, locator CHAR(1) NOT NULL, FOREIGN KEY (file_path_id) REFERENCES resource_paths(id) ON DELETE RESTRICT DEFERRABLE INITIALLY DEFERRED)
CREATE INDEX "index:resources_noaccess.file_path_id" ON resources_noaccess (file_path_id)
CREATE INDEX "index:resources_noaccess.signature3" ON resources_noaccess (signature3)
CREATE TEMP TABLE upgrade_library AS SELECT * FROM library
DROP TABLE library
CREATE TABLE library (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, recursive CHAR(1) NOT NULL DEFAULT 'Y', flags CHAR(1) NOT NULL DEFAULT 'Y', cycleid INTEGER NOT NULL DEFAULT 0, refreshed INTEGER NOT NULL DEFAULT 0, provider CHAR(1) NOT NULL DEFAULT 'F', inserted INTEGER NOT NULL DEFAULT 0, modified INTEGER NOT NULL DEFAULT 0)
INSERT INTO library (id, path, recursive, flags, cycleid, refreshed, provider, inserted, modified) SELECT id, path, recursive, flags, cycleid, refreshed, CASE WHEN substr(path, 1, 2) = '\\' THEN 'N' ELSE 'F' END, inserted, modified FROM temp.upgrade_library
DROP TABLE temp.upgrade_library
CREATE TRIGGER "trigger@ai:library-inserted" AFTER INSERT ON library BEGIN UPDATE library SET inserted = CAST(strftime('%s', 'now') AS INTEGER), modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
CREATE TRIGGER "trigger@au:library-modified" AFTER UPDATE ON library BEGIN UPDATE library SET modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
UPDATE __dbinfo SET value = '1.05' WHERE name = 'version'
