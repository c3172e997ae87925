// 1.03: the untagged fonts view.
INSERT INTO views (name, displayname, type, autoupdate, source, query, flags, created, valid, tablename, orderid) VALUES ('%untagged%', 'Untagged', 'S', 'N', '', 'SELECT id AS font_id FROM fonts.fonts WHERE available = ''Y'' AND id NOT IN (SELECT font_id FROM fonts.tags_fonts)', 0, 'N', 'N', '', 7)
UPDATE __dbinfo SET value = '1.03' WHERE name = 'version'
