/*
 * Opens one worker's catalogue and views access under a shared name, so for index 2 both
 * connections and both clients are called "view_generator_2".
 */
#include "service/lettermill/viewgenerator/jobdata.h"

#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/threading/mrewsync.h"

namespace qv {

TViewGeneratorJobData::TViewGeneratorJobData(TMREWSynchronizer& aMainSync, TMREWSynchronizer& aViewSync, int aIndex) {
  const std::string name = SafeFormat("view_generator_%d", {aIndex});
  fMainConn = TMainDBMgr::NewConnection(name);
  fMainSync = aMainSync.NewClient(name);
  fViewConn = TViewDBMgr::NewConnection(name);
  fViewSync = aViewSync.NewClient(name);
}

// Defined here, where the types held by the unique_ptr members are complete.
TViewGeneratorJobData::~TViewGeneratorJobData() = default;

} // namespace qv
