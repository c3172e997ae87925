/*
 * Gives each pre-indexer worker its own database connection, with the lookup statement prepared on
 * it and a result set to read into, so that no two workers share these. The list builds one such
 * bundle per index, counting from 0, and the index also numbers the connection's name.
 */
#include "service/lettermill/fontpreindexer/jobdata.h"

#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"

namespace qv {

TFontPreIndexerJobData::TFontPreIndexerJobData(int aIndex) {
  fDBConn = TMainDBMgr::NewConnection("TFontPreIndexer:%d", {aIndex});
  fQuery = fDBConn->NewQuery();
  // A file is looked up by its folder row, the CRC-32 of its upper-case name
  // (which the signature3 indexes serve) and the name itself.
  if (!fQuery->Prepare(std::string_view(
          "SELECT \"res\" AS source, id, collection_id, file_size, file_modified, file_created, available, touched "
          "FROM resources WHERE file_path_id = :file_path_id AND signature3 = :signature3 AND file_full_name = "
          ":file_full_name AND available = \"Y\" "
          "UNION ALL "
          "SELECT \"err\" AS source, id, -1, file_size, file_modified, file_created, available, touched "
          "FROM resources_error WHERE file_path_id = :file_path_id AND signature3 = :signature3 AND file_full_name = "
          ":file_full_name")))
    RaiseError("Create: Query prepare failed: %s", {fDBConn->GetLastError()});
  fResult = fDBConn->NewResultSet();
}

// The query and the result set were made by the connection, so they are released while it is still
// open; only then is it disconnected. The connection object itself goes last, with the members.
TFontPreIndexerJobData::~TFontPreIndexerJobData() {
  fResult.reset();
  fQuery.reset();
  if (fDBConn)
    fDBConn->Disconnect();
}

TFontPreIndexerJobDataList::TFontPreIndexerJobDataList(int aSize) {
  for (int i = 0; i < aSize; ++i)
    fItems.push_back(std::make_unique<TFontPreIndexerJobData>(i));
}

} // namespace qv
