// 1.09: the folder tree becomes a nested set under the root row 0 (numbered by the service after this script);
// library folders get their group, folder row, refresh request and interval, and flags become numbers:
// Y 0, N 512, G 768, H 1536, M 1792, plus 2 for a recursive folder, whose recursive column becomes "-".
ALTER TABLE resource_paths ADD COLUMN touched INTEGER NOT NULL DEFAULT 0
ALTER TABLE resource_paths ADD COLUMN tree_l INTEGER NOT NULL DEFAULT 0
ALTER TABLE resource_paths ADD COLUMN tree_r INTEGER NOT NULL DEFAULT 0
CREATE INDEX "index:resource_paths.tree_l" ON resource_paths (tree_l)
CREATE INDEX "index:resource_paths.tree_r" ON resource_paths (tree_r)
UPDATE resource_paths SET parent_id = 0 WHERE parent_id IS NULL
INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname, available, touched, tree_l, tree_r) VALUES (0, NULL, '%root%', '%ROOT%', '%root%', '%ROOT%', 'Y', 0, 0, 1)
DROP TRIGGER "trigger@au:resource_paths-available"
CREATE TRIGGER "trigger@au:resource_paths-available" AFTER UPDATE OF available ON resource_paths WHEN NEW.available IN ('N', '?') AND NEW.available <> OLD.available BEGIN UPDATE resources SET available = 'N' WHERE file_path_id = NEW.id; END
CREATE TEMP TABLE upgrade_library AS SELECT * FROM library
DROP TABLE library
CREATE TABLE library (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, recursive CHAR(1) NOT NULL DEFAULT '-', flags INTEGER NOT NULL DEFAULT 0, cycleid INTEGER NOT NULL DEFAULT 0, refreshed INTEGER NOT NULL DEFAULT 0, provider CHAR(1) NOT NULL DEFAULT 'F', group_id INTEGER DEFAULT NULL, resource_paths_id INTEGER NOT NULL DEFAULT 0, forcerefresh CHAR(1) NOT NULL DEFAULT 'N', interval INTEGER NOT NULL DEFAULT 10, inserted INTEGER NOT NULL DEFAULT 0, modified INTEGER NOT NULL DEFAULT 0)
INSERT INTO library (id, path, recursive, flags, cycleid, refreshed, provider, inserted, modified) SELECT id, path, '-', (CASE upper(flags) WHEN 'Y' THEN 0 WHEN 'N' THEN 512 WHEN 'G' THEN 768 WHEN 'H' THEN 1536 WHEN 'M' THEN 1792 ELSE 0 END) + (CASE WHEN upper(recursive) = 'Y' THEN 2 ELSE 0 END), cycleid, refreshed, provider, inserted, modified FROM temp.upgrade_library
DROP TABLE temp.upgrade_library
CREATE TRIGGER "trigger@ai:library-inserted" AFTER INSERT ON library BEGIN UPDATE library SET inserted = CAST(strftime('%s', 'now') AS INTEGER), modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
CREATE TRIGGER "trigger@au:library-modified" AFTER UPDATE ON library BEGIN UPDATE library SET modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
UPDATE tags SET name = 'Sans Serif' WHERE id = 2
UPDATE tags SET name = 'Display' WHERE id = 4
UPDATE tags SET name = 'Symbols' WHERE id = 5
UPDATE tags SET name = 'Monospaced' WHERE id = 6
INSERT INTO tags (name) SELECT 'Handwritten' WHERE NOT EXISTS (SELECT 1 FROM tags WHERE name = 'Handwritten' COLLATE NOCASE)
INSERT INTO tags (name) SELECT 'Decorative' WHERE NOT EXISTS (SELECT 1 FROM tags WHERE name = 'Decorative' COLLATE NOCASE)
INSERT INTO tags (name) SELECT 'Blackletter' WHERE NOT EXISTS (SELECT 1 FROM tags WHERE name = 'Blackletter' COLLATE NOCASE)
INSERT INTO tags (name) SELECT 'Favorite' WHERE NOT EXISTS (SELECT 1 FROM tags WHERE name = 'Favorite' COLLATE NOCASE)
UPDATE __dbinfo SET value = '1.09' WHERE name = 'version'
