// 1.13: the install cache also lists loaded fonts the catalogue does not hold.
UPDATE __temp SET value = 'SELECT T1.id AS font_id, T2.fonttype_id, T1.installed, T1.loaded, T1.resource_id, UPPER(T2.fullfontname) AS upname, T2.version FROM fonts AS T1, fonts_data AS T2 WHERE T1.id = T2.font_id AND (T1.loaded = ''Y'' OR T1.installed = ''Y'') UNION ALL SELECT -1, -1, ''N'', ''Y'', -1, UPPER(fullfontname), fonttype FROM active_unknown' WHERE name = 'install_cache'
UPDATE __dbinfo SET value = '1.13' WHERE name = 'version'
