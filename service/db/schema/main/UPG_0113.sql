// 1.14: one tag per font at most once.
DELETE FROM tags_fonts WHERE rowid NOT IN (SELECT MIN(rowid) FROM tags_fonts GROUP BY tag_id, font_id)
DROP INDEX "index:tags_fonts.tag_id"
DROP INDEX "index:tags_fonts.font_id"
CREATE UNIQUE INDEX "index:tags_fonts.tag_id-font_id" ON tags_fonts (tag_id, font_id)
UPDATE __dbinfo SET value = '1.14' WHERE name = 'version'
