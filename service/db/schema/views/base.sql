// Views database views.db3 at schema version 1.02, the base shipped with the service.

CREATE TABLE __dbinfo (name VARCHAR(50) NOT NULL PRIMARY KEY, value TEXT NOT NULL)
// Saved views: system views (type S, named %...%) and the users' views (U); query yields font_id rows over the catalogue attached as fonts.
CREATE TABLE views (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(255) NOT NULL, displayname VARCHAR(255) NOT NULL, type CHAR(1) NOT NULL DEFAULT 'U', autoupdate CHAR(1) NOT NULL DEFAULT 'N', source TEXT NOT NULL DEFAULT '', query TEXT NOT NULL DEFAULT '', flags INTEGER NOT NULL DEFAULT 0, created CHAR(1) NOT NULL DEFAULT 'N', valid CHAR(1) NOT NULL DEFAULT 'N', tablename VARCHAR(64) NOT NULL DEFAULT '', orderid INTEGER NOT NULL DEFAULT 0)
CREATE UNIQUE INDEX "index:views.name" ON views (name)
CREATE INDEX "index:views.displayname" ON views (displayname)
INSERT INTO __dbinfo (name, value) VALUES ('version', '1.02')
INSERT INTO __dbinfo (name, value) VALUES ('rwcheck', '0')
INSERT INTO views (name, displayname, type, autoupdate, source, query, flags, created, valid, tablename, orderid) VALUES ('%active%', 'Active', 'S', 'N', '', 'SELECT id AS font_id FROM fonts.fonts WHERE loaded = ''Y''', 0, 'N', 'N', '', 1)
INSERT INTO views (name, displayname, type, autoupdate, source, query, flags, created, valid, tablename, orderid) VALUES ('%library%', 'Library', 'S', 'N', '', 'SELECT id AS font_id FROM fonts.fonts WHERE available = ''Y''', 0, 'N', 'N', '', 2)
INSERT INTO views (name, displayname, type, autoupdate, source, query, flags, created, valid, tablename, orderid) VALUES ('%recentadded%', 'Recently Added', 'S', 'N', '', 'SELECT T1.id AS font_id FROM fonts.fonts AS T1, fonts.fonts_data AS T2 WHERE T1.id = T2.font_id AND T1.available = ''Y'' AND T2.inserted > (SELECT MAX(inserted) - 2592000 FROM fonts.fonts_data)', 0, 'N', 'N', '', 3)
INSERT INTO views (name, displayname, type, autoupdate, source, query, flags, created, valid, tablename, orderid) VALUES ('%toprated%', 'Top Rated Fonts', 'S', 'N', '', 'SELECT T1.id AS font_id FROM fonts.fonts AS T1, fonts.fonts_userdata AS T2 WHERE T1.id = T2.font_id AND T1.available = ''Y'' AND T2.rating >= 80', 0, 'N', 'N', '', 4)
INSERT INTO views (name, displayname, type, autoupdate, source, query, flags, created, valid, tablename, orderid) VALUES ('%ungrouped%', 'Ungrouped', 'S', 'N', '', 'SELECT id AS font_id FROM fonts.fonts WHERE available = ''Y'' AND id NOT IN (SELECT font_id FROM fonts.groups_fonts)', 0, 'N', 'N', '', 5)
INSERT INTO views (name, displayname, type, autoupdate, source, query, flags, created, valid, tablename, orderid) VALUES ('%unrated%', 'Unrated', 'S', 'N', '', 'SELECT T1.id AS font_id FROM fonts.fonts AS T1, fonts.fonts_userdata AS T2 WHERE T1.id = T2.font_id AND T1.available = ''Y'' AND T2.rating = 0', 0, 'N', 'N', '', 6)
