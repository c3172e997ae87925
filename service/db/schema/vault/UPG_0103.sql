// 1.04: the signature shared with the catalogue.
CREATE TABLE system (name VARCHAR(50) NOT NULL PRIMARY KEY UNIQUE ON CONFLICT ABORT, value INTEGER NOT NULL)
CREATE INDEX "index:system.name" ON system (name)
INSERT INTO system (name, value) VALUES ('signature', 0)
INSERT INTO system (name, value) VALUES ('sigid', 0)
UPDATE __dbinfo SET value = '1.04' WHERE name = 'version'
