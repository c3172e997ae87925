#pragma once
// The private database access of one worker of the view generator: its own
// catalogue connection and "DBMain" client, its own views connection (the
// catalogue attached as "fonts") and "DBView" client, all named
// "view_generator_<index>". Opened once, when the pool is made.
#include "foundation/utils/exceptions.h"

#include <memory>
#include <vector>

namespace qv {

class TMREWSClient;
class TMREWSynchronizer;
class TSQLite3Connection;

class TViewGeneratorJobData : public TObjectEx {
  QV_OBJECT(TViewGeneratorJobData, Exception)

public:
  TViewGeneratorJobData(TMREWSynchronizer& aMainSync, TMREWSynchronizer& aViewSync, int aIndex);
  ~TViewGeneratorJobData() override;

  TSQLite3Connection& MainConn() const { return *fMainConn; }
  TMREWSClient& MainSync() const { return *fMainSync; }
  TSQLite3Connection& ViewConn() const { return *fViewConn; }
  TMREWSClient& ViewSync() const { return *fViewSync; }

private:
  std::unique_ptr<TSQLite3Connection> fMainConn;
  std::unique_ptr<TMREWSClient> fMainSync;
  std::unique_ptr<TSQLite3Connection> fViewConn;
  std::unique_ptr<TMREWSClient> fViewSync;
};

// Item i belongs to worker i.
class TViewGeneratorJobDataList : public std::vector<std::unique_ptr<TViewGeneratorJobData>> {};

} // namespace qv
