// 1.23: the OpenType collection types, for catalogues that missed them.
INSERT OR REPLACE INTO types (id, name, extension, description, win_type_id) VALUES (6, 'OpenTypeCollection', 'ttc', 'OpenType Collection TTF', 4)
INSERT OR REPLACE INTO types (id, name, extension, description, win_type_id) VALUES (7, 'OpenTypeCollection', 'otc', 'OpenType Collection CFF', 4)
UPDATE __dbinfo SET value = '1.23' WHERE name = 'version'
