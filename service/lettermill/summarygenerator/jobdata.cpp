/*
 * Gives a summary worker its database access, so that workers share neither a connection nor a
 * statement. The constructor opens the connection, prepares the queries on it and makes the lock
 * client; the destructor undoes this with the connection last. The job reads the result columns by
 * number, so their order in the SQL texts is part of the contract.
 */
#include "service/lettermill/summarygenerator/jobdata.h"

#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/threading/mrewsync.h"

namespace qv {

namespace {

// The unary plus keeps SQLite from using an index on available, which leaves the lookup to the id.
// All three tables must have a row for the font, otherwise the result is empty.
constexpr const char* cSelFontStatus =
    "SELECT T1.collection_id, T1.installed, T1.loaded, T2.original_size, T2.file_index, T3.rating, T3.comment FROM "
    "fonts AS T1, fonts_data AS T2, fonts_userdata AS T3 WHERE T1.id = :font_id AND +T1.available = 'Y' AND "
    "T2.font_id = T1.id AND T3.font_id = T1.id";
constexpr const char* cSelFoundry =
    "SELECT T2.name FROM fonts_data AS T1, foundries AS T2 WHERE T1.font_id = :font_id AND T2.id = T1.foundry_id";
// A Type 1 font's metrics file is a child resource: one row with both files.
constexpr const char* cSelResources =
    "SELECT T2.id AS resource_id, T2.available, T3.path || T2.file_name || T2.file_extension AS file_path, "
    "L1.available, L2.path || L1.file_name || L1.file_extension AS file_path2 FROM fonts AS T1, resources AS T2, "
    "resource_paths AS T3 LEFT JOIN resources AS L1 ON L1.parent_id = T2.id LEFT JOIN resource_paths AS L2 ON "
    "L2.id = L1.file_path_id WHERE T1.id = :font_id AND +T1.available = 'Y' AND +T2.parent_id = -1 AND "
    "T2.collection_id = T1.collection_id AND T3.id = T2.file_path_id AND T2.cached = 'N' AND T2.available = 'Y'";
// Each group with the names of its ancestors and itself from the top (the
// root group 0 left out), joined by " > ".
constexpr const char* cSelGroups =
    "SELECT T1.id, T1.name, COALESCE((SELECT group_concat(P.name, ' > ') FROM (SELECT name FROM groups WHERE tree_l "
    "<= T1.tree_l AND tree_r >= T1.tree_r AND id <> 0 ORDER BY tree_l) AS P), '') AS path FROM groups AS T1, "
    "groups_fonts AS T2 WHERE T2.font_id = :font_id AND T2.group_id = T1.id";
// An aggregate without GROUP BY returns exactly one row. Tags 4 and 9 may give "4,9"; a font
// without tags gives an empty string and not null.
constexpr const char* cSelTags =
    "SELECT COALESCE(group_concat(tag_id, ','), '') AS tags FROM tags_fonts WHERE font_id = :font_id";

} // namespace

TSummaryGeneratorJobData::TSummaryGeneratorJobData(TMREWSynchronizer& aSync, int aIndex) {
  const std::string name = SafeFormat("summary_generator_%d", {aIndex});
  // Comes first, since Prepare works on this connection. Worker 2 uses the name
  // "summary_generator_2" both here and for its lock client.
  fDBConn = TMainDBMgr::NewConnection(name);
  fSelFontStatus = Prepare(cSelFontStatus);
  fSelFoundry = Prepare(cSelFoundry);
  fSelGroups = Prepare(cSelGroups);
  fSelResources = Prepare(cSelResources);
  fSelTags = Prepare(cSelTags);
  fSync = aSync.NewClient(name);
}

TSummaryGeneratorJobData::~TSummaryGeneratorJobData() {
  fSync.reset();
  // The queries are released before Disconnect, because SQLite does not fully close a connection
  // that still has prepared statements.
  fSelFoundry.reset();
  fSelFontStatus.reset();
  fSelGroups.reset();
  fSelResources.reset();
  fSelTags.reset();
  if (fDBConn)
    fDBConn->Disconnect();
}

std::unique_ptr<TDBQuery> TSummaryGeneratorJobData::Prepare(const char* aSQL) {
  std::unique_ptr<TDBQuery> query = fDBConn->NewQuery();
  if (!query->Prepare(std::string_view(aSQL)))
    RaiseError("Failed to prepare query: %s", {fDBConn->GetLastError()});
  return query;
}

} // namespace qv
