// 1.11: every group knows its parent, the nearest group around it in the nested set (0 at the top).
ALTER TABLE groups ADD COLUMN parent_id INTEGER NOT NULL DEFAULT 0
UPDATE groups SET parent_id = COALESCE((SELECT P.id FROM groups AS P WHERE P.tree_l < groups.tree_l AND P.tree_r > groups.tree_r ORDER BY P.tree_l DESC LIMIT 1), 0)
CREATE INDEX "index:groups.parent_id" ON groups (parent_id)
UPDATE __dbinfo SET value = '1.11' WHERE name = 'version'
