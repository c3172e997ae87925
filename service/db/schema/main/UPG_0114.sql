// 1.15: active rows of fonts without a resource.
DELETE FROM active_installed WHERE font_id IN (SELECT id FROM fonts WHERE resource_id IS NULL OR resource_id NOT IN (SELECT id FROM resources))
DELETE FROM active_loaded WHERE font_id IN (SELECT id FROM fonts WHERE resource_id IS NULL OR resource_id NOT IN (SELECT id FROM resources))
UPDATE __dbinfo SET value = '1.15' WHERE name = 'version'
