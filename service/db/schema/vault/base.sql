// Vault index vault.vlt at schema version 1.02, the base shipped with the service.

CREATE TABLE __dbinfo (name VARCHAR(50) NOT NULL PRIMARY KEY, value TEXT NOT NULL)
// One row per container file vault%.3x.vlt.
CREATE TABLE datafiles (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(255) NOT NULL, reserved INTEGER NOT NULL DEFAULT 0, sizeused INTEGER NOT NULL DEFAULT 0, metaoffset INTEGER NOT NULL DEFAULT 0, guid VARCHAR(64) NOT NULL, lastcheck INTEGER NOT NULL DEFAULT 0)
// One row per stored resource: its files are the numfiles rows of files from id startindex.
CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, numfiles INTEGER NOT NULL, startindex INTEGER NOT NULL)
CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, datafile_id INTEGER NOT NULL, header_offset INTEGER NOT NULL, file_offset INTEGER NOT NULL, available INTEGER NOT NULL DEFAULT 1, internal_name VARCHAR(255) NOT NULL, original_name VARCHAR(255) NOT NULL, file_size INTEGER NOT NULL, file_hash VARCHAR(128) NOT NULL DEFAULT '')
CREATE INDEX "index:files.datafile_id" ON files (datafile_id)
INSERT INTO __dbinfo (name, value) VALUES ('version', '1.02')
INSERT INTO __dbinfo (name, value) VALUES ('rwcheck', '0')
