// Catalogue fonts.db3 at schema version 1.23: the state every catalogue
// reaches from the shipped base (1.02) through the upgrade scripts.
// One statement per line; "//" lines are comments; "#13#10" inside a line is
// a line break within a text value.

CREATE TABLE __dbinfo (name VARCHAR(50) NOT NULL PRIMARY KEY, value TEXT NOT NULL)
CREATE TABLE __temp (name VARCHAR(50) NOT NULL PRIMARY KEY, type CHAR(1) NOT NULL, flags INTEGER NOT NULL DEFAULT 0, value TEXT NOT NULL)
CREATE TABLE settings (id INTEGER PRIMARY KEY AUTOINCREMENT, sectionsig INTEGER NOT NULL, section VARCHAR(255) NOT NULL, namesig INTEGER NOT NULL, name VARCHAR(255) NOT NULL, value TEXT NOT NULL DEFAULT '')
CREATE INDEX "index:settings.sectionsig-namesig" ON settings (sectionsig, namesig)
CREATE TABLE system (name VARCHAR(50) NOT NULL PRIMARY KEY UNIQUE ON CONFLICT ABORT, value INTEGER NOT NULL)
CREATE INDEX "index:system.name" ON system (name)

// Fonts: one row per face; a collection file gives one row per member.
CREATE TABLE fonts (id INTEGER PRIMARY KEY AUTOINCREMENT, collection_id INTEGER NOT NULL, resource_id INTEGER DEFAULT NULL, available CHAR(1) NOT NULL DEFAULT 'Y', installed CHAR(1) NOT NULL DEFAULT 'N', loaded CHAR(1) NOT NULL DEFAULT 'N', vault_id INTEGER NOT NULL DEFAULT 0, used INTEGER NOT NULL DEFAULT 0, changes INTEGER NOT NULL DEFAULT 0)
CREATE INDEX "index:fonts.collection_id" ON fonts (collection_id)
CREATE INDEX "index:fonts.resource_id" ON fonts (resource_id)
CREATE INDEX "index:fonts.used" ON fonts (used)
// A face's font_id defaults to the id of the fonts row inserted just before it on the same connection.
CREATE TABLE fonts_data (font_id INTEGER NOT NULL DEFAULT (last_insert_rowid()), file_index INTEGER NOT NULL DEFAULT 0, fonttype_id INTEGER NOT NULL DEFAULT 0, variation CHAR(1) NOT NULL DEFAULT 'N', fullfontname VARCHAR(255) NOT NULL, postscriptname VARCHAR(64) NOT NULL DEFAULT '', regular CHAR(1) NOT NULL DEFAULT 'N', italic CHAR(1) NOT NULL DEFAULT 'N', symbol CHAR(1) NOT NULL DEFAULT 'N', monospaced CHAR(1) NOT NULL DEFAULT 'N', weight INTEGER NOT NULL DEFAULT 0, width INTEGER NOT NULL DEFAULT 0, embedding INTEGER NOT NULL DEFAULT 0, glyphs INTEGER NOT NULL DEFAULT 0, chars INTEGER NOT NULL DEFAULT 0, panose1 INTEGER NOT NULL DEFAULT 0, panose2 INTEGER NOT NULL DEFAULT 0, panose3 INTEGER NOT NULL DEFAULT 0, panose4 INTEGER NOT NULL DEFAULT 0, panose5 INTEGER NOT NULL DEFAULT 0, panose6 INTEGER NOT NULL DEFAULT 0, panose7 INTEGER NOT NULL DEFAULT 0, panose8 INTEGER NOT NULL DEFAULT 0, panose9 INTEGER NOT NULL DEFAULT 0, panose10 INTEGER NOT NULL DEFAULT 0, classification INTEGER NOT NULL DEFAULT 0, features CHAR(1) NOT NULL DEFAULT '-', kerning CHAR(1) NOT NULL DEFAULT '-', color INTEGER NOT NULL DEFAULT 0, sampletext TEXT NOT NULL DEFAULT '', version DOUBLE NOT NULL DEFAULT 0, created INTEGER NOT NULL DEFAULT 0, modified INT64 NOT NULL DEFAULT 0, family_id INTEGER NOT NULL DEFAULT 0, style VARCHAR(255) NOT NULL DEFAULT '', win_family_id INTEGER NOT NULL DEFAULT 0, win_style VARCHAR(255) NOT NULL DEFAULT '', foundry_id INTEGER NOT NULL DEFAULT 1, signature1 VARCHAR(128) NOT NULL DEFAULT '', signature2 INTEGER NOT NULL DEFAULT 0, signature3 INTEGER NOT NULL DEFAULT 0, original_size INTEGER NOT NULL DEFAULT 0, origin INTEGER NOT NULL DEFAULT 0, inserted INTEGER NOT NULL DEFAULT 0)
CREATE UNIQUE INDEX "index:fonts_data.font_id" ON fonts_data (font_id)
CREATE INDEX "index:fonts_data.signature2" ON fonts_data (signature2)
CREATE INDEX "index:fonts_data.signature3" ON fonts_data (signature3)
CREATE INDEX "index:fonts_data.family_id" ON fonts_data (family_id)
CREATE TRIGGER "trigger@ai:fonts_data-inserted" AFTER INSERT ON fonts_data BEGIN UPDATE fonts_data SET inserted = CAST(strftime('%s', 'now') AS INTEGER) WHERE font_id = NEW.font_id; END
CREATE TABLE fonts_userdata (font_id INTEGER NOT NULL PRIMARY KEY, comment TEXT NOT NULL DEFAULT '', rating INTEGER NOT NULL DEFAULT 0)
CREATE TABLE fonts_ignored (id INTEGER PRIMARY KEY AUTOINCREMENT, collection_id INTEGER NOT NULL, description TEXT NOT NULL DEFAULT '', fonttype_id INTEGER NOT NULL DEFAULT 0, signature1 VARCHAR(128) NOT NULL DEFAULT '', signature2 INTEGER NOT NULL DEFAULT 0, original_size INTEGER NOT NULL DEFAULT 0, inserted INTEGER NOT NULL DEFAULT 0)
CREATE INDEX "index:fonts_ignored.signature1" ON fonts_ignored (signature1)
CREATE INDEX "index:fonts_ignored.signature2" ON fonts_ignored (signature2)
CREATE TRIGGER "trigger@ai:fonts_ignored-inserted" AFTER INSERT ON fonts_ignored BEGIN UPDATE fonts_ignored SET inserted = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
CREATE TRIGGER "trigger@ad:fonts_ignored" AFTER DELETE ON fonts_ignored BEGIN UPDATE fonts SET available = 'Y' WHERE collection_id = OLD.collection_id; END
// Every font gets its user data row with it, and raises the highest collection number handed out.
CREATE TRIGGER "trigger@ai:fonts-userdata" AFTER INSERT ON fonts BEGIN INSERT OR IGNORE INTO fonts_userdata (font_id, comment, rating) VALUES (NEW.id, '', 0); END
CREATE TRIGGER "trigger@ai:fonts-collection_id" AFTER INSERT ON fonts BEGIN UPDATE system SET value = NEW.collection_id WHERE name = 'collection_id' AND value < NEW.collection_id; END
CREATE TRIGGER "trigger@au:fonts_installed_loaded-updated" AFTER UPDATE OF installed, loaded ON fonts WHEN OLD.installed <> NEW.installed OR OLD.loaded <> NEW.loaded BEGIN UPDATE fonts SET changes = changes + 1, used = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
CREATE TABLE fonts_foundries (font_id INTEGER NOT NULL, foundry_id INTEGER NOT NULL)
CREATE INDEX "index:fonts_foundries.font_id" ON fonts_foundries (font_id)
CREATE TABLE features_fonts (feature_id INTEGER NOT NULL, font_id INTEGER NOT NULL REFERENCES fonts(id) ON DELETE RESTRICT DEFERRABLE INITIALLY DEFERRED)
CREATE UNIQUE INDEX "index:features_fonts.feature_id-font_id" ON features_fonts (feature_id, font_id)
CREATE INDEX "index:features_fonts.font_id" ON features_fonts (font_id)

CREATE TABLE families (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(255) NOT NULL, upname VARCHAR(255) NOT NULL, signature INTEGER NOT NULL)
CREATE INDEX "index:families.signature" ON families (signature)
CREATE TABLE types (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(50) NOT NULL, extension VARCHAR(10) NOT NULL, description VARCHAR(255) NOT NULL, win_type_id INTEGER NOT NULL DEFAULT 0)

// Font files, the folder tree they lie in, and files that failed.
CREATE TABLE resource_paths (id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER DEFAULT NULL, folder VARCHAR(255) NOT NULL, folder_upname VARCHAR(255) NOT NULL, path TEXT NOT NULL, path_upname TEXT NOT NULL, available CHAR(1) NOT NULL DEFAULT 'Y', touched INTEGER NOT NULL DEFAULT 0, tree_l INTEGER NOT NULL DEFAULT 0, tree_r INTEGER NOT NULL DEFAULT 0, flags_1 INTEGER NOT NULL DEFAULT 0, flags_2 INTEGER NOT NULL DEFAULT 0)
CREATE INDEX "index:resource_paths.parent_id-folder_upname" ON resource_paths (parent_id, folder_upname)
CREATE INDEX "index:resource_paths.path_upname" ON resource_paths (path_upname)
CREATE INDEX "index:resource_paths.tree_l" ON resource_paths (tree_l)
CREATE INDEX "index:resource_paths.tree_r" ON resource_paths (tree_r)
CREATE TABLE resources (id INTEGER PRIMARY KEY AUTOINCREMENT, collection_id INTEGER NOT NULL, signature1 VARCHAR(128) NOT NULL DEFAULT '', signature2 INTEGER NOT NULL DEFAULT 0, signature3 INTEGER NOT NULL DEFAULT 0, parent_id INTEGER NOT NULL DEFAULT -1, file_name VARCHAR(255) NOT NULL, file_extension VARCHAR(10) NOT NULL, file_full_name VARCHAR(255) NOT NULL, file_path_id INTEGER NOT NULL, file_size INTEGER NOT NULL DEFAULT 0, file_created INT64 NOT NULL DEFAULT 0, file_modified INT64 NOT NULL DEFAULT 0, available CHAR(1) NOT NULL DEFAULT 'Y', cached CHAR(1) NOT NULL DEFAULT 'N', touched INTEGER NOT NULL DEFAULT 0)
CREATE INDEX "index:resources.collection_id" ON resources (collection_id)
CREATE INDEX "index:resources.file_path_id" ON resources (file_path_id)
CREATE INDEX "index:resources.signature3" ON resources (signature3)
CREATE INDEX "index:resources.parent_id" ON resources (parent_id)
CREATE TRIGGER "trigger@au:resource_paths-available" AFTER UPDATE OF available ON resource_paths WHEN NEW.available IN ('N', '?') AND NEW.available <> OLD.available BEGIN UPDATE resources SET available = 'N' WHERE file_path_id = NEW.id; END
CREATE TABLE resources_error (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, file_name VARCHAR(50) NOT NULL, file_extension VARCHAR(10) NOT NULL, file_full_name VARCHAR(60) NOT NULL, file_path_id INTEGER NOT NULL, file_size INTEGER NOT NULL, file_created INT64 NOT NULL, file_modified INT64 NOT NULL, available CHAR(1) NOT NULL, error_reason TEXT NOT NULL, error_count INTEGER NOT NULL, error_code INTEGER NOT NULL, signature1 CHAR(64) NOT NULL, signature2 INTEGER NOT NULL, signature3 INTEGER NOT NULL, touched INTEGER NOT NULL DEFAULT 0, inserted INTEGER NOT NULL DEFAULT 0, modified INTEGER NOT NULL DEFAULT 0, FOREIGN KEY (file_path_id) REFERENCES resource_paths(id) ON DELETE RESTRICT DEFERRABLE INITIALLY DEFERRED)
CREATE INDEX "index:resources_error.file_path_id" ON resources_error (file_path_id)
CREATE INDEX "index:resources_error.signature3" ON resources_error (signature3)
CREATE INDEX "index:resources_error.error_code" ON resources_error (error_code)
CREATE TRIGGER "trigger@ai:resources_error-inserted" AFTER INSERT ON resources_error BEGIN UPDATE resources_error SET inserted = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
CREATE TRIGGER "trigger@au:resources_error-modified" AFTER UPDATE ON resources_error BEGIN UPDATE resources_error SET modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
CREATE TABLE resources_noaccess (id INTEGER PRIMARY KEY AUTOINCREMENT, file_full_name VARCHAR(60) NOT NULL, file_path_id INTEGER NOT NULL, signature3 INTEGER NOT NULL, locator CHAR(1) NOT NULL, FOREIGN KEY (file_path_id) REFERENCES resource_paths(id) ON DELETE RESTRICT DEFERRABLE INITIALLY DEFERRED)
CREATE INDEX "index:resources_noaccess.file_path_id" ON resources_noaccess (file_path_id)
CREATE INDEX "index:resources_noaccess.signature3" ON resources_noaccess (signature3)

// Library folders; flags is a bit set (1 keep in sync, 2 sub-folders, 4 network, ...).
CREATE TABLE library (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, recursive CHAR(1) NOT NULL DEFAULT '-', flags INTEGER NOT NULL DEFAULT 0, cycleid INTEGER NOT NULL DEFAULT 0, refreshed INTEGER NOT NULL DEFAULT 0, provider CHAR(1) NOT NULL DEFAULT 'F', group_id INTEGER DEFAULT NULL, resource_paths_id INTEGER NOT NULL DEFAULT 0, forcerefresh CHAR(1) NOT NULL DEFAULT 'N', interval INTEGER NOT NULL DEFAULT 10, refreshing INTEGER NOT NULL DEFAULT 0, inserted INTEGER NOT NULL DEFAULT 0, modified INTEGER NOT NULL DEFAULT 0)
CREATE TRIGGER "trigger@ai:library-inserted" AFTER INSERT ON library BEGIN UPDATE library SET inserted = CAST(strftime('%s', 'now') AS INTEGER), modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
CREATE TRIGGER "trigger@au:library-modified" AFTER UPDATE ON library BEGIN UPDATE library SET modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END

// The group tree as a nested set below the root row 0.
CREATE TABLE groups (id INTEGER PRIMARY KEY AUTOINCREMENT, tree_l INTEGER NOT NULL, tree_r INTEGER NOT NULL, name VARCHAR(255) NOT NULL, comment TEXT NOT NULL DEFAULT '', icon INTEGER NOT NULL DEFAULT 0, count INTEGER NOT NULL DEFAULT 0, resource_paths_id INTEGER DEFAULT NULL, parent_id INTEGER NOT NULL DEFAULT 0)
CREATE INDEX "index:groups.tree_l" ON groups (tree_l)
CREATE INDEX "index:groups.tree_r" ON groups (tree_r)
CREATE INDEX "index:groups.parent_id" ON groups (parent_id)
CREATE TABLE groups_fonts (id INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER NOT NULL, font_id INTEGER NOT NULL, origin INTEGER NOT NULL DEFAULT 0)
CREATE UNIQUE INDEX "index:groups_fonts.group_id-font_id" ON groups_fonts (group_id, font_id)
CREATE INDEX "index:groups_fonts.font_id" ON groups_fonts (font_id)
// A group's count is the number of its own fonts; a deleted group takes its memberships with it.
CREATE TRIGGER "trigger@ai:groups_fonts-count" AFTER INSERT ON groups_fonts BEGIN UPDATE groups SET count = count + 1 WHERE id = NEW.group_id; END
CREATE TRIGGER "trigger@ad:groups_fonts-count" AFTER DELETE ON groups_fonts BEGIN UPDATE groups SET count = count - 1 WHERE id = OLD.group_id AND count > 0; END
CREATE TRIGGER "trigger@ad:groups-fonts" AFTER DELETE ON groups BEGIN DELETE FROM groups_fonts WHERE group_id = OLD.id; END

CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(128) NOT NULL)
CREATE INDEX "index:tags.name" ON tags (name COLLATE NOCASE)
CREATE TABLE tags_fonts (tag_id INTEGER NOT NULL, font_id INTEGER NOT NULL, origin CHAR(1) NOT NULL DEFAULT 'U')
CREATE UNIQUE INDEX "index:tags_fonts.tag_id-font_id" ON tags_fonts (tag_id, font_id)
CREATE TRIGGER "trigger@ad:tags-fonts" AFTER DELETE ON tags BEGIN DELETE FROM tags_fonts WHERE tag_id = OLD.id; END

// Foundries: names, vendor tags (signature = the four tag bytes little-endian) and detection rules.
CREATE TABLE foundries (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(255) NOT NULL)
CREATE TABLE foundries_known (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, foundry_id INTEGER, signature INTEGER NOT NULL, tag CHAR(4) NOT NULL, name VARCHAR(255) NOT NULL, process CHAR(1) NOT NULL, origin INTEGER NOT NULL)
CREATE UNIQUE INDEX "index:foundries_known.signature" ON foundries_known (signature)
CREATE INDEX "index:foundries_known.name" ON foundries_known (name)
CREATE TRIGGER "trigger@ai:foundries_known-inserted" AFTER INSERT ON foundries_known WHEN NEW.foundry_id IS NULL BEGIN INSERT INTO foundries (name) VALUES (NEW.name); UPDATE foundries_known SET foundry_id = last_insert_rowid() WHERE id = NEW.id; END
CREATE TRIGGER "trigger@ai:foundries_known-modified" AFTER UPDATE OF name ON foundries_known WHEN NEW.name <> OLD.name BEGIN UPDATE foundries SET name = NEW.name WHERE id = NEW.foundry_id; END
CREATE TABLE foundries_expressions (id INTEGER PRIMARY KEY AUTOINCREMENT, field VARCHAR(16) NOT NULL, negate CHAR(1) NOT NULL DEFAULT 'N', operation VARCHAR(16) NOT NULL, value VARCHAR(255) NOT NULL, casesens CHAR(1) NOT NULL DEFAULT 'N')
CREATE TABLE foundries_rules (id INTEGER PRIMARY KEY AUTOINCREMENT, rule VARCHAR(255) NOT NULL, foundry_id INTEGER NOT NULL)

// What the monitors found installed and loaded in the sessions; the triggers keep fonts.installed and fonts.loaded in step.
CREATE TABLE active_installed (id INTEGER PRIMARY KEY AUTOINCREMENT, font_id INTEGER NOT NULL, resource_id INTEGER DEFAULT NULL)
CREATE INDEX "index:active_installed.font_id" ON active_installed (font_id)
CREATE INDEX "index:active_installed.resource_id" ON active_installed (resource_id)
CREATE TRIGGER "trigger@ai:active_installed-installed" AFTER INSERT ON active_installed BEGIN UPDATE fonts SET installed = 'Y', resource_id = NEW.resource_id WHERE id = NEW.font_id; END
CREATE TRIGGER "trigger@ad:active_installed-installed" AFTER DELETE ON active_installed WHEN NOT EXISTS (SELECT 1 FROM active_installed WHERE font_id = OLD.font_id) BEGIN UPDATE fonts SET installed = 'N' WHERE id = OLD.font_id; END
CREATE TRIGGER "trigger@au:active_installed" AFTER UPDATE OF resource_id ON active_installed WHEN NEW.resource_id IS NOT OLD.resource_id BEGIN UPDATE fonts SET installed = 'Y', resource_id = NEW.resource_id WHERE id = NEW.font_id; END
CREATE TABLE active_loaded (id INTEGER PRIMARY KEY AUTOINCREMENT, font_id INTEGER NOT NULL, resource_id INTEGER DEFAULT NULL, origin INTEGER NOT NULL DEFAULT 0, uid INTEGER NOT NULL DEFAULT 0)
CREATE INDEX "index:active_loaded.font_id" ON active_loaded (font_id)
CREATE INDEX "index:active_loaded.resource_id" ON active_loaded (resource_id)
CREATE TRIGGER "trigger@ai:active_loaded-loaded" AFTER INSERT ON active_loaded BEGIN UPDATE fonts SET loaded = 'Y' WHERE id = NEW.font_id; END
CREATE TRIGGER "trigger@ad:active_loaded-loaded" AFTER DELETE ON active_loaded WHEN NOT EXISTS (SELECT 1 FROM active_loaded WHERE font_id = OLD.font_id) BEGIN UPDATE fonts SET loaded = 'N' WHERE id = OLD.font_id; END
CREATE TRIGGER "trigger@au:active_loaded" AFTER UPDATE OF resource_id ON active_loaded WHEN NEW.resource_id IS NOT OLD.resource_id BEGIN UPDATE fonts SET loaded = 'Y' WHERE id = NEW.font_id; END
CREATE TABLE active_unknown (id INTEGER PRIMARY KEY AUTOINCREMENT, fullfontname VARCHAR(255) NOT NULL, signature INTEGER NOT NULL, family_id INTEGER NOT NULL DEFAULT 0, family VARCHAR(255) NOT NULL DEFAULT '', style VARCHAR(255) NOT NULL DEFAULT '', italic CHAR(1) NOT NULL DEFAULT 'N', symbol CHAR(1) NOT NULL DEFAULT 'N', monospaced CHAR(1) NOT NULL DEFAULT 'N', weight INTEGER NOT NULL DEFAULT 0, fonttype INTEGER NOT NULL DEFAULT 0, wintype INTEGER NOT NULL DEFAULT 0)
CREATE INDEX "index:active_unknown.signature" ON active_unknown (signature)

CREATE TABLE registry_fixer_data (collection_id INTEGER NOT NULL, resource_id INTEGER NOT NULL, valid CHAR(1) NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL, signature INTEGER NOT NULL, unclocation CHAR(1) NOT NULL)
CREATE INDEX "index:registry_fixer_data.name" ON registry_fixer_data (name)
CREATE INDEX "index:registry_fixer_data.path" ON registry_fixer_data (path)
CREATE TABLE registry_fixer_issues (id INTEGER PRIMARY KEY AUTOINCREMENT, status INTEGER NOT NULL DEFAULT 0, issuetype INTEGER NOT NULL, errormsg TEXT NOT NULL, collection_id INTEGER NOT NULL, fontname TEXT NULL DEFAULT NULL, resid INTEGER NOT NULL, regkey TEXT NOT NULL, regpath TEXT NOT NULL, inserted INTEGER NOT NULL DEFAULT 0, checked INTEGER NOT NULL DEFAULT 0)
CREATE INDEX "index:registry_fixer_issues.collection_id" ON registry_fixer_issues (collection_id)
CREATE INDEX "index:registry_fixer_issues.resid" ON registry_fixer_issues (resid)
CREATE UNIQUE INDEX "index:registry_fixer_issues.collection_id-resid-regkey" ON registry_fixer_issues (collection_id, resid, regkey)
CREATE TRIGGER "trigger@ai:registry_fixer_issues-inserted" AFTER INSERT ON registry_fixer_issues BEGIN UPDATE registry_fixer_issues SET inserted = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END

// Plug-ins; versions pack four 16-bit parts, major in the low bits.
CREATE TABLE plugins (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(255) NOT NULL, description TEXT NOT NULL, shortname VARCHAR(50) NOT NULL, author VARCHAR(255) NOT NULL, icon VARCHAR(10) NOT NULL, version_installed INT64 NOT NULL, version_internet INT64 NOT NULL, version_downloaded INT64 NOT NULL, downloadpath TEXT NOT NULL, downloadname TEXT NOT NULL, installed CHAR(1) NOT NULL, installpath TEXT NOT NULL, installer_crc VARCHAR(64) NOT NULL, uninstallpath TEXT NOT NULL, lmxclientid CHAR(4) NOT NULL, lmxclientguid VARCHAR(64) NOT NULL, appmetadata TEXT NOT NULL, appavailable CHAR(1) NOT NULL, appinstallpath TEXT NOT NULL, statuscode INTEGER NOT NULL, statusdate INTEGER NOT NULL, inserted INTEGER NOT NULL DEFAULT 0, modified INTEGER NOT NULL DEFAULT 0)
CREATE TRIGGER "trigger@ai:plugins-inserted" AFTER INSERT ON plugins BEGIN UPDATE plugins SET inserted = CAST(strftime('%s', 'now') AS INTEGER), modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END
CREATE TRIGGER "trigger@au:plugins-modified" AFTER UPDATE ON plugins BEGIN UPDATE plugins SET modified = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.id; END

// Rows every catalogue carries.
INSERT INTO __dbinfo (name, value) VALUES ('version', '1.23')
INSERT INTO __dbinfo (name, value) VALUES ('rwcheck', '0')
// Stored definitions of the per-connection objects; the service uses its own compiled copies.
INSERT INTO __temp (name, type, flags, value) VALUES ('registry', 'T', 0, 'id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL, signature INTEGER NOT NULL')
INSERT INTO __temp (name, type, flags, value) VALUES ('active_installed', 'T', 0, 'id INTEGER PRIMARY KEY AUTOINCREMENT, collection_id INTEGER NOT NULL, resource_id INTEGER NOT NULL, valid CHAR(1) NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL, signature INTEGER NOT NULL, unclocation CHAR(1) NOT NULL DEFAULT ''N''')
INSERT INTO __temp (name, type, flags, value) VALUES ('wm_fontchange', 'T', 0, 'id INTEGER PRIMARY KEY AUTOINCREMENT, fullfontname TEXT NOT NULL, signature INTEGER NOT NULL, family TEXT NOT NULL, style TEXT NOT NULL, italic CHAR(1) NOT NULL, symbol CHAR(1) NOT NULL, monospaced CHAR(1) NOT NULL, weight INTEGER NOT NULL, fonttype INTEGER NOT NULL, wintype INTEGER NOT NULL')
INSERT INTO __temp (name, type, flags, value) VALUES ('active_loaded', 'T', 0, 'id INTEGER PRIMARY KEY AUTOINCREMENT, fontchange_id INTEGER NOT NULL, font_id INTEGER NOT NULL, resource_id INTEGER NOT NULL')
INSERT INTO __temp (name, type, flags, value) VALUES ('active_unknown', 'T', 0, 'fontchange_id INTEGER NOT NULL')
INSERT INTO __temp (name, type, flags, value) VALUES ('groups', 'V', 0, 'SELECT T1.id, T1.tree_l, T1.tree_r, T1.name, T1.comment, T1.icon, T1.count, (SELECT SUM(S1.count) FROM groups AS S1 WHERE S1.tree_r BETWEEN T1.tree_l AND T1.tree_r) AS rcount, L1.id AS libraryid, L2.path AS path, L1.provider AS provider, CAST(L1.flags AS INTEGER) AS flags FROM groups AS T1 LEFT JOIN library AS L1 ON L1.group_id = T1.id LEFT JOIN resource_paths AS L2 ON L2.id = T1.resource_paths_id WHERE rcount > 0 OR T1.parent_id = 0 OR L2.path IS NULL ORDER BY T1.tree_l')
INSERT INTO __temp (name, type, flags, value) VALUES ('install_cache', 'V', 0, 'SELECT T1.id AS font_id, T2.fonttype_id, T1.installed, T1.loaded, T1.resource_id, UPPER(T2.fullfontname) AS upname, T2.version FROM fonts AS T1, fonts_data AS T2 WHERE T1.id = T2.font_id AND (T1.loaded = ''Y'' OR T1.installed = ''Y'') UNION ALL SELECT -1, -1, ''N'', ''Y'', -1, UPPER(fullfontname), fonttype FROM active_unknown')
INSERT INTO __temp (name, type, flags, value) VALUES ('license', 'E', 3, 'UXVvcnZhbmUgTGV0dGVybWlsbCBjYXRhbG9ndWU=')
INSERT INTO system (name, value) VALUES ('collection_id', 0)
INSERT INTO system (name, value) VALUES ('reindex', 1)
INSERT INTO system (name, value) VALUES ('signature', 0)
INSERT INTO system (name, value) VALUES ('sigid', 0)
INSERT INTO types (id, name, extension, description, win_type_id) VALUES (1, 'TrueType', 'ttf', 'TrueType', 4)
INSERT INTO types (id, name, extension, description, win_type_id) VALUES (2, 'OpenType', 'ttf', 'OpenType TTF', 4)
INSERT INTO types (id, name, extension, description, win_type_id) VALUES (3, 'OpenType', 'otf', 'OpenType CFF', 4)
INSERT INTO types (id, name, extension, description, win_type_id) VALUES (4, 'TrueTypeCollection', 'ttc', 'TrueType Collection', 4)
INSERT INTO types (id, name, extension, description, win_type_id) VALUES (5, 'PostScript', 'pfm', 'PostScript Type 1', 1)
INSERT INTO types (id, name, extension, description, win_type_id) VALUES (6, 'OpenTypeCollection', 'ttc', 'OpenType Collection TTF', 4)
INSERT INTO types (id, name, extension, description, win_type_id) VALUES (7, 'OpenTypeCollection', 'otc', 'OpenType Collection CFF', 4)
INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname, available, touched, tree_l, tree_r, flags_1, flags_2) VALUES (0, NULL, '%root%', '%ROOT%', '%root%', '%ROOT%', 'Y', 0, 0, 1, 0, 0)
INSERT INTO groups (id, tree_l, tree_r, name, comment, icon, count, resource_paths_id, parent_id) VALUES (0, 0, 1, '%root%', '', 0, 0, NULL, 0)
INSERT INTO tags (id, name) VALUES (1, 'Serif')
INSERT INTO tags (id, name) VALUES (2, 'Sans Serif')
INSERT INTO tags (id, name) VALUES (3, 'Script')
INSERT INTO tags (id, name) VALUES (4, 'Display')
INSERT INTO tags (id, name) VALUES (5, 'Symbols')
INSERT INTO tags (id, name) VALUES (6, 'Monospaced')
INSERT INTO tags (id, name) VALUES (7, 'Handwritten')
INSERT INTO tags (id, name) VALUES (8, 'Decorative')
INSERT INTO tags (id, name) VALUES (9, 'Blackletter')
INSERT INTO tags (id, name) VALUES (10, 'Favorite')
INSERT INTO foundries (id, name) VALUES (1, 'Unknown')
INSERT INTO foundries (id, name) VALUES (2, 'Adobe')
INSERT INTO foundries (id, name) VALUES (3, 'Monotype')
INSERT INTO foundries (id, name) VALUES (4, 'Linotype')
INSERT INTO foundries (id, name) VALUES (5, 'Bitstream')
INSERT INTO foundries (id, name) VALUES (6, 'URW Type Foundry')
INSERT INTO foundries (id, name) VALUES (7, 'ParaType')
INSERT INTO foundries (id, name) VALUES (8, 'Microsoft')
INSERT INTO foundries (id, name) VALUES (9, 'Apple')
INSERT INTO foundries (id, name) VALUES (10, 'Google')
INSERT INTO foundries (id, name) VALUES (11, 'Bigelow & Holmes')
INSERT INTO foundries (id, name) VALUES (12, 'International Typeface Corporation')
INSERT INTO foundries (id, name) VALUES (13, 'The Font Bureau')
INSERT INTO foundries (id, name) VALUES (14, 'Emigre')
INSERT INTO foundries (id, name) VALUES (15, 'House Industries')
INSERT INTO foundries (id, name) VALUES (16, 'P22 Type Foundry')
INSERT INTO foundries (id, name) VALUES (17, 'Agfa Monotype')
INSERT INTO foundries (id, name) VALUES (18, 'Ascender')
INSERT INTO foundries (id, name) VALUES (19, 'Dalton Maag')
INSERT INTO foundries (id, name) VALUES (20, 'Fontworks')
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (1, 2, 1161970753, 'ADBE', 'Adobe', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (2, 3, 1330532173, 'MONO', 'Monotype', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (3, 3, 538989645, 'MT  ', 'Monotype', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (4, 4, 1330530636, 'LINO', 'Linotype', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (5, 5, 1398032706, 'BITS', 'Bitstream', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (6, 6, 542593621, 'URW ', 'URW Type Foundry', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (7, 7, 1095909712, 'PARA', 'ParaType', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (8, 8, 538989389, 'MS  ', 'Microsoft', 'N', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (9, 9, 1280331841, 'APPL', 'Apple', 'N', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (10, 10, 1196379975, 'GOOG', 'Google', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (11, 11, 541599298, 'B&H ', 'Bigelow & Holmes', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (12, 12, 541283401, 'ITC ', 'International Typeface Corporation', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (13, 13, 541672006, 'FBI ', 'The Font Bureau', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (14, 14, 1195986245, 'EMIG', 'Emigre', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (15, 15, 1398099784, 'HOUS', 'House Industries', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (16, 17, 1095124801, 'AGFA', 'Agfa Monotype', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (17, 18, 1129529649, '1ASC', 'Ascender', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (18, 19, 1095582020, 'DAMA', 'Dalton Maag', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (19, 20, 1397446470, 'FWKS', 'Fontworks', 'Y', 1)
INSERT INTO foundries_known (id, foundry_id, signature, tag, name, process, origin) VALUES (20, 16, 540160592, 'P22 ', 'P22 Type Foundry', 'Y', 1)
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (1, 'copyright', 'N', 'contains', 'Adobe', 'N')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (2, 'copyright', 'N', 'contains', 'Linotype', 'N')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (3, 'copyright', 'N', 'contains', 'Monotype', 'N')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (4, 'copyright', 'N', 'contains', 'Bitstream', 'N')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (5, 'copyright', 'N', 'contains', 'URW', 'Y')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (6, 'copyright', 'N', 'contains', 'ParaType', 'N')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (7, 'family', 'N', 'starts', 'ITC ', 'Y')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (8, 'copyright', 'N', 'contains', 'International Typeface', 'N')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (9, 'foundry', 'N', 'is', 'ADBE', 'Y')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (10, 'copyright', 'N', 'contains', 'P22', 'Y')
INSERT INTO foundries_expressions (id, field, negate, operation, value, casesens) VALUES (11, 'family', 'N', 'starts', 'P22 ', 'Y')
INSERT INTO foundries_rules (id, rule, foundry_id) VALUES (1, '1 OR 9', 2)
INSERT INTO foundries_rules (id, rule, foundry_id) VALUES (2, '2', 4)
INSERT INTO foundries_rules (id, rule, foundry_id) VALUES (3, '3', 3)
INSERT INTO foundries_rules (id, rule, foundry_id) VALUES (4, '4', 5)
INSERT INTO foundries_rules (id, rule, foundry_id) VALUES (5, '5', 6)
INSERT INTO foundries_rules (id, rule, foundry_id) VALUES (6, '6', 7)
INSERT INTO foundries_rules (id, rule, foundry_id) VALUES (7, '7 OR 8', 12)
INSERT INTO foundries_rules (id, rule, foundry_id) VALUES (8, '10 OR 11', 16)
// Font handler plug-ins for Adobe InDesign; line breaks of the metadata are written as #13#10.
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (1, 'Font Handler for Adobe InDesign CS5', 'Activates missing fonts when a document opens in Adobe InDesign CS5 (32-bit)', 'idcs5', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcs5_1_0_2\', 'plugin_fonthandler_idcs5_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C0070-0007-4D2A-9F3B-61C0A8E2D401}\LocalServer32#13#10action=readdefaultvalue#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=7#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (2, 'Font Handler for Adobe InDesign CS5.5', 'Activates missing fonts when a document opens in Adobe InDesign CS5.5 (32-bit)', 'idcs55', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcs55_1_0_2\', 'plugin_fonthandler_idcs55_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C0070-0007-4D2A-9F3B-61C0A8E2D402}\LocalServer32#13#10action=readdefaultvalue#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=7#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (3, 'Font Handler for Adobe InDesign CS6', 'Activates missing fonts when a document opens in Adobe InDesign CS6 (32-bit)', 'idcs6', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcs6_1_0_2\', 'plugin_fonthandler_idcs6_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C0080-0008-4D2A-9F3B-61C0A8E2D403}\LocalServer32#13#10action=readdefaultvalue#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=8#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (4, 'Font Handler for Adobe InDesign CS6 (64-bit)', 'Activates missing fonts when a document opens in Adobe InDesign CS6 (64-bit)', 'idcs6x64', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcs6x64_1_0_2\', 'plugin_fonthandler_idcs6x64_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C0081-0008-4D2A-9F3B-61C0A8E2D404}\LocalServer32#13#10action=readdefaultvalue64#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=8#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (5, 'Font Handler for Adobe InDesign CC', 'Activates missing fonts when a document opens in Adobe InDesign CC (32-bit)', 'idcc', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcc_1_0_2\', 'plugin_fonthandler_idcc_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C0090-0009-4D2A-9F3B-61C0A8E2D405}\LocalServer32#13#10action=readdefaultvalue#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=9#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (6, 'Font Handler for Adobe InDesign CC (64-bit)', 'Activates missing fonts when a document opens in Adobe InDesign CC (64-bit)', 'idccx64', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idccx64_1_0_2\', 'plugin_fonthandler_idccx64_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C0091-0009-4D2A-9F3B-61C0A8E2D406}\LocalServer32#13#10action=readdefaultvalue64#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=9#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (7, 'Font Handler for Adobe InDesign CC 2014', 'Activates missing fonts when a document opens in Adobe InDesign CC 2014 (32-bit)', 'idcc2014', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcc2014_1_0_2\', 'plugin_fonthandler_idcc2014_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C00A0-0010-4D2A-9F3B-61C0A8E2D407}\LocalServer32#13#10action=readdefaultvalue#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=10#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (8, 'Font Handler for Adobe InDesign CC 2014 (64-bit)', 'Activates missing fonts when a document opens in Adobe InDesign CC 2014 (64-bit)', 'idcc2014x64', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcc2014x64_1_0_2\', 'plugin_fonthandler_idcc2014x64_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C00A1-0010-4D2A-9F3B-61C0A8E2D408}\LocalServer32#13#10action=readdefaultvalue64#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=10#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (9, 'Font Handler for Adobe InDesign CC 2015', 'Activates missing fonts when a document opens in Adobe InDesign CC 2015 (32-bit)', 'idcc2015', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcc2015_1_0_2\', 'plugin_fonthandler_idcc2015_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C00B0-0011-4D2A-9F3B-61C0A8E2D409}\LocalServer32#13#10action=readdefaultvalue#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=11#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (10, 'Font Handler for Adobe InDesign CC 2015 (64-bit)', 'Activates missing fonts when a document opens in Adobe InDesign CC 2015 (64-bit)', 'idcc2015x64', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcc2015x64_1_0_2\', 'plugin_fonthandler_idcc2015x64_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C00B1-0011-4D2A-9F3B-61C0A8E2D40A}\LocalServer32#13#10action=readdefaultvalue64#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=11#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (11, 'Font Handler for Adobe InDesign CC 2017', 'Activates missing fonts when a document opens in Adobe InDesign CC 2017 (32-bit)', 'idcc2017', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcc2017_1_0_2\', 'plugin_fonthandler_idcc2017_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C00C0-0012-4D2A-9F3B-61C0A8E2D40B}\LocalServer32#13#10action=readdefaultvalue#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=12#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (12, 'Font Handler for Adobe InDesign CC 2017 (64-bit)', 'Activates missing fonts when a document opens in Adobe InDesign CC 2017 (64-bit)', 'idcc2017x64', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcc2017x64_1_0_2\', 'plugin_fonthandler_idcc2017x64_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C00C1-0012-4D2A-9F3B-61C0A8E2D40C}\LocalServer32#13#10action=readdefaultvalue64#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=12#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.pln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (13, 'Font Handler for Adobe InDesign CC 2018', 'Activates missing fonts when a document opens in Adobe InDesign CC 2018 (32-bit)', 'idcc2018', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcc2018_1_0_2\', 'plugin_fonthandler_idcc2018_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C00D0-0013-4D2A-9F3B-61C0A8E2D40D}\LocalServer32#13#10action=readdefaultvalue#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=13#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.apln', 'N', '', 0, 0)
INSERT INTO plugins (id, name, description, shortname, author, icon, version_installed, version_internet, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES (14, 'Font Handler for Adobe InDesign CC 2018 (64-bit)', 'Activates missing fonts when a document opens in Adobe InDesign CC 2018 (64-bit)', 'idcc2018x64', 'Quorvane', '0', 0, 0, 8589934593, 'plugin_fonthandler_idcc2018x64_1_0_2\', 'plugin_fonthandler_idcc2018x64_1_0_2.exe', 'N', '', '', '', 'IDPL', '{5C0D9E3A-7B21-4F6C-A8D4-2E9B61F0C7A3}', '[meta1]#13#10type=registry#13#10key=CLSID\{7E1C00D1-0013-4D2A-9F3B-61C0A8E2D40E}\LocalServer32#13#10action=readdefaultvalue64#13#10[meta2]#13#10type=module#13#10file=%meta1.value%#13#10action=readversion#13#10[meta3]#13#10type=eval#13#10operand=equals#13#10value1=%meta2.major%#13#10value2=13#13#10[metainfo]#13#10type=info#13#10app_install_path=%meta1.value%#13#10plg_install_path=%meta1.value.^extractfilepath%Plug-Ins\QVFontHandler\#13#10plg_install_name=QVFontHandler.apln', 'N', '', 0, 0)
