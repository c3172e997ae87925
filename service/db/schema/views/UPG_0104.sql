// 1.05: display names of the system views.
UPDATE views SET displayname = 'Active Fonts' WHERE name = '%active%' AND type = 'S'
UPDATE views SET displayname = 'Ungrouped Fonts' WHERE name = '%ungrouped%' AND type = 'S'
UPDATE views SET displayname = 'Unrated Fonts' WHERE name = '%unrated%' AND type = 'S'
UPDATE views SET displayname = 'Untagged Fonts' WHERE name = '%untagged%' AND type = 'S'
UPDATE __dbinfo SET value = '1.05' WHERE name = 'version'
