// 1.22: every font is read again by the new indexing code.
INSERT OR REPLACE INTO system (name, value) VALUES ('reindex', 1)
UPDATE __dbinfo SET value = '1.22' WHERE name = 'version'
