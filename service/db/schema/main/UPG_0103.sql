// 1.04: library paths with backslashes only and a trailing one; foundry names.
UPDATE library SET path = replace(path, '/', '\')
UPDATE library SET path = path || '\' WHERE substr(path, -1, 1) <> '\'
UPDATE foundries SET name = 'URW++' WHERE id = 6
UPDATE foundries_known SET name = 'URW++' WHERE foundry_id = 6
UPDATE foundries SET name = 'The Font Bureau' WHERE id = 13
UPDATE foundries_known SET name = 'The Font Bureau' WHERE foundry_id = 13
UPDATE __dbinfo SET value = '1.04' WHERE name = 'version'
