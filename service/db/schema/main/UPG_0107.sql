// 1.08: installed rows of fonts that are no longer installed.
DELETE FROM active_installed WHERE font_id NOT IN (SELECT id FROM fonts WHERE installed = 'Y')
UPDATE __dbinfo SET value = '1.08' WHERE name = 'version'
