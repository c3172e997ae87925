/*
 * Opens and closes one worker's database connection and lock client.
 */
#include "service/lettermill/previewgenerator/jobdata.h"

#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/threading/mrewsync.h"

namespace qv {

TPreviewGeneratorJobData::TPreviewGeneratorJobData(TMREWSynchronizer& aSync, int aIndex) {
  // Index 2 gives "preview_generator_2", used for both the connection and the client, so each
  // worker's pair can be told apart.
  const std::string name = SafeFormat("preview_generator_%d", {aIndex});
  fDBConn = TMainDBMgr::NewConnection(name);
  fSync = aSync.NewClient(name);
}

TPreviewGeneratorJobData::~TPreviewGeneratorJobData() {
  fSync.reset();
  if (fDBConn)
    fDBConn->Disconnect();
}

} // namespace qv
