// 1.04: the untagged fonts view, where 1.03 did not bring it.
INSERT INTO views (name, displayname, type, autoupdate, source, query, flags, created, valid, tablename, orderid) SELECT '%untagged%', 'Untagged', 'S', 'N', '', 'SELECT id AS font_id FROM fonts.fonts WHERE available = ''Y'' AND id NOT IN (SELECT font_id FROM fonts.tags_fonts)', 0, 'N', 'N', '', 7 WHERE NOT EXISTS (SELECT 1 FROM views WHERE name = '%untagged%')
UPDATE __dbinfo SET value = '1.04' WHERE name = 'version'
