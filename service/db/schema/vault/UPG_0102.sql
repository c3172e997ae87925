// 1.03: container numbers start at 1, as the datafiles ids do; used sizes recomputed from the stored files (each followed
// by the 4-byte end marker); file counts and finalisation signatures, kept by triggers from now on.
UPDATE files SET datafile_id = datafile_id + 1
ALTER TABLE datafiles ADD COLUMN file_count INTEGER NOT NULL DEFAULT 0
ALTER TABLE datafiles ADD COLUMN finalize_sig INTEGER NOT NULL DEFAULT 0
UPDATE datafiles SET sizeused = COALESCE((SELECT MAX(file_offset + file_size + 4) FROM files WHERE files.datafile_id = datafiles.id), sizeused), file_count = (SELECT COUNT(*) FROM files WHERE files.datafile_id = datafiles.id)
CREATE TRIGGER "trigger@ai:files" AFTER INSERT ON files BEGIN UPDATE datafiles SET file_count = file_count + 1, sizeused = sizeused + NEW.file_size + (NEW.file_offset - NEW.header_offset) WHERE id = NEW.datafile_id; END
CREATE TRIGGER "trigger@ad:files" AFTER DELETE ON files BEGIN UPDATE datafiles SET file_count = file_count - 1, sizeused = sizeused - OLD.file_size - (OLD.file_offset - OLD.header_offset) WHERE id = OLD.datafile_id; END
UPDATE __dbinfo SET value = '1.03' WHERE name = 'version'
