// Vault index vault.vlt at schema version 1.04: the state every vault index reaches
// from the shipped base (1.02) through the upgrade scripts.

CREATE TABLE __dbinfo (name VARCHAR(50) NOT NULL PRIMARY KEY, value TEXT NOT NULL)
// One row per container file vault%.3x.vlt.
CREATE TABLE datafiles (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(255) NOT NULL, reserved INTEGER NOT NULL DEFAULT 0, sizeused INTEGER NOT NULL DEFAULT 0, metaoffset INTEGER NOT NULL DEFAULT 0, guid VARCHAR(64) NOT NULL, lastcheck INTEGER NOT NULL DEFAULT 0, file_count INTEGER NOT NULL DEFAULT 0, finalize_sig INTEGER NOT NULL DEFAULT 0)
// One row per stored resource: its files are the numfiles rows of files from id startindex.
CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, numfiles INTEGER NOT NULL, startindex INTEGER NOT NULL)
CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, datafile_id INTEGER NOT NULL, header_offset INTEGER NOT NULL, file_offset INTEGER NOT NULL, available INTEGER NOT NULL DEFAULT 1, internal_name VARCHAR(255) NOT NULL, original_name VARCHAR(255) NOT NULL, file_size INTEGER NOT NULL, file_hash VARCHAR(128) NOT NULL DEFAULT '')
CREATE INDEX "index:files.datafile_id" ON files (datafile_id)
// A container counts its files and the bytes they take, local headers included.
CREATE TRIGGER "trigger@ai:files" AFTER INSERT ON files BEGIN UPDATE datafiles SET file_count = file_count + 1, sizeused = sizeused + NEW.file_size + (NEW.file_offset - NEW.header_offset) WHERE id = NEW.datafile_id; END
CREATE TRIGGER "trigger@ad:files" AFTER DELETE ON files BEGIN UPDATE datafiles SET file_count = file_count - 1, sizeused = sizeused - OLD.file_size - (OLD.file_offset - OLD.header_offset) WHERE id = OLD.datafile_id; END
// The signature shared with the catalogue and the start counter.
CREATE TABLE system (name VARCHAR(50) NOT NULL PRIMARY KEY UNIQUE ON CONFLICT ABORT, value INTEGER NOT NULL)
CREATE INDEX "index:system.name" ON system (name)
INSERT INTO __dbinfo (name, value) VALUES ('version', '1.04')
INSERT INTO __dbinfo (name, value) VALUES ('rwcheck', '0')
INSERT INTO system (name, value) VALUES ('signature', 0)
INSERT INTO system (name, value) VALUES ('sigid', 0)
