// 1.16: vendor tags keep their four characters and where they came from (1 shipped, 2 found by the indexer); one row per tag;
// a new tag makes its foundry, and renaming a tag renames its foundry.
CREATE TEMP TABLE upgrade_foundries_known AS SELECT * FROM foundries_known
DROP TABLE foundries_known
CREATE TABLE foundries_known (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, foundry_id INTEGER, signature INTEGER NOT NULL, tag CHAR(4) NOT NULL, name VARCHAR(255) NOT NULL, process CHAR(1) NOT NULL, origin INTEGER NOT NULL)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) SELECT id, foundry_id, signature, char(signature & 255, (signature >> 8) & 255, (signature >> 16) & 255, (signature >> 24) & 255), name, process, CASE WHEN name LIKE 'UNKNOWN-%' THEN 2 ELSE 1 END FROM temp.upgrade_foundries_known WHERE id IN (SELECT MIN(id) FROM temp.upgrade_foundries_known GROUP BY signature)
DROP TABLE temp.upgrade_foundries_known
CREATE UNIQUE INDEX "index:foundries_known.signature" ON foundries_known (signature)
CREATE INDEX "index:foundries_known.name" ON foundries_known (name)
CREATE TRIGGER "trigger@ai:foundries_known-inserted" AFTER INSERT ON foundries_known WHEN NEW.foundry_id IS NULL BEGIN INSERT INTO foundries (name) VALUES (NEW.name); UPDATE foundries_known SET foundry_id = last_insert_rowid() WHERE id = NEW.id; END
CREATE TRIGGER "trigger@ai:foundries_known-modified" AFTER UPDATE OF name ON foundries_known WHEN NEW.name <> OLD.name BEGIN UPDATE foundries SET name = NEW.name WHERE id = NEW.foundry_id; END
INSERT OR IGNORE INTO foundries_known (foundry_id, signature, tag, name, process, origin) VALUES (NULL, 1095124801, 'AGFA', 'Agfa Monotype', 'Y', 1)
INSERT OR IGNORE INTO foundries_known (foundry_id, signature, tag, name, process, origin) VALUES (NULL, 1129529649, '1ASC', 'Ascender', 'Y', 1)
INSERT OR IGNORE INTO foundries_known (foundry_id, signature, tag, name, process, origin) VALUES (NULL, 1095582020, 'DAMA', 'Dalton Maag', 'Y', 1)
INSERT OR IGNORE INTO foundries_known (foundry_id, signature, tag, name, process, origin) VALUES (NULL, 1397446470, 'FWKS', 'Fontworks', 'Y', 1)
UPDATE foundries_known SET name = 'Agfa Monotype', origin = 1 WHERE signature = 1095124801
UPDATE foundries_known SET name = 'Ascender', origin = 1 WHERE signature = 1129529649
UPDATE foundries_known SET name = 'Dalton Maag', origin = 1 WHERE signature = 1095582020
UPDATE foundries_known SET name = 'Fontworks', origin = 1 WHERE signature = 1397446470
INSERT OR IGNORE INTO foundries_known (foundry_id, signature, tag, name, process, origin) VALUES (16, 540160592, 'P22 ', 'P22 Type Foundry', 'Y', 1)
UPDATE foundries_known SET foundry_id = 16, name = 'P22 Type Foundry', origin = 1 WHERE signature = 540160592
UPDATE foundries_known SET name = 'URW Type Foundry' WHERE signature = 542593621
UPDATE __dbinfo SET value = '1.16' WHERE name = 'version'
