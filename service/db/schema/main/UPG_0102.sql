// 1.03: foundry corrections, the P22 foundry with its expressions and rule; fonts of the corrected foundries are indexed again.
UPDATE foundries SET name = 'International Typeface Corporation' WHERE id = 12
UPDATE foundries_known SET name = 'International Typeface Corporation' WHERE foundry_id = 12
INSERT OR IGNORE INTO foundries (id, name) VALUES (16, 'P22 Type Foundry')
INSERT INTO foundries_expressions (field, negate, operation, value, casesens) VALUES ('copyright', 'N', 'contains', 'P22', 'Y')
INSERT INTO foundries_expressions (field, negate, operation, value, casesens) VALUES ('family', 'N', 'starts', 'P22 ', 'Y')
INSERT INTO foundries_rules (rule, foundry_id) SELECT (SELECT MAX(id) - 1 FROM foundries_expressions) || ' OR ' || (SELECT MAX(id) FROM foundries_expressions), 16
UPDATE fonts SET available = 'R' WHERE available = 'Y' AND id IN (SELECT font_id FROM fonts_data WHERE foundry_id IN (1, 12))
UPDATE __dbinfo SET value = '1.03' WHERE name = 'version'
