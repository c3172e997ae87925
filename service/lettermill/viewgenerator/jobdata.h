#pragma once
// The private database access of one worker of the view generator: its own
// catalogue connection and "DBMain" client, its own views connection (the
// catalogue attached as "fonts") and "DBView" client, all named
// "view_generator_<index>". Opened once, when the pool is made.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

class TMREWSClient;
class TMREWSynchronizer;
class TSQLite3Connection;

// Every (font, tag) pair of the catalogue as a worker's connection last
// read them, in font then tag order, with the catalogue's change counters
// (PRAGMA data_version of each of the connection's databases) at that read:
// while they stand, no other connection changed the pairs, and the view
// generator's own connections never write them.
struct TViewTagPairs {
  const void* Conn = nullptr;
  std::vector<int64_t> Versions;
  std::vector<std::pair<int64_t, int64_t>> Pairs;
};

class TViewGeneratorJobData : public TObjectEx {
  QV_OBJECT(TViewGeneratorJobData, Exception)

public:
  TViewGeneratorJobData(TMREWSynchronizer& aMainSync, TMREWSynchronizer& aViewSync, int aIndex);
  ~TViewGeneratorJobData() override;

  TSQLite3Connection& MainConn() const { return *fMainConn; }
  TMREWSClient& MainSync() const { return *fMainSync; }
  TSQLite3Connection& ViewConn() const { return *fViewConn; }
  TMREWSClient& ViewSync() const { return *fViewSync; }
  TViewTagPairs& TagPairs() { return fTagPairs; }

private:
  std::unique_ptr<TSQLite3Connection> fMainConn;
  std::unique_ptr<TMREWSClient> fMainSync;
  std::unique_ptr<TSQLite3Connection> fViewConn;
  std::unique_ptr<TMREWSClient> fViewSync;
  TViewTagPairs fTagPairs;
};

// Item i belongs to worker i.
class TViewGeneratorJobDataList : public std::vector<std::unique_ptr<TViewGeneratorJobData>> {};

} // namespace qv
