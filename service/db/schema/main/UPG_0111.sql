// 1.12: installed and loaded flags follow the active rows.
UPDATE fonts SET installed = CASE WHEN EXISTS (SELECT 1 FROM active_installed WHERE font_id = fonts.id) THEN 'Y' ELSE 'N' END, loaded = CASE WHEN EXISTS (SELECT 1 FROM active_loaded WHERE font_id = fonts.id) THEN 'Y' ELSE 'N' END
UPDATE __dbinfo SET value = '1.12' WHERE name = 'version'
