#pragma once
// The private database access of one preview worker: its own catalogue
// connection and "DBMain" client, both named "preview_generator_<index>",
// and the resource manager it asks for files (not owned).
#include "foundation/utils/exceptions.h"

#include <memory>
#include <vector>

namespace qv {

class TMREWSClient;
class TMREWSynchronizer;
class TResourceManager;
class TSQLite3Connection;

class TPreviewGeneratorJobData : public TObjectEx {
  QV_OBJECT(TPreviewGeneratorJobData, Exception)

public:
  TPreviewGeneratorJobData(TMREWSynchronizer& aSync, int aIndex);
  ~TPreviewGeneratorJobData() override;

  TSQLite3Connection& DBConn() const { return *fDBConn; }
  TMREWSClient& Sync() const { return *fSync; }
  TResourceManager* ResourceManager() const { return fResourceManager; }
  void SetResourceManager(TResourceManager* aValue) { fResourceManager = aValue; }

private:
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TMREWSClient> fSync;
  TResourceManager* fResourceManager = nullptr;
};

// Item i belongs to worker i.
class TPreviewGeneratorJobDataList : public std::vector<std::unique_ptr<TPreviewGeneratorJobData>> {
public:
  void SetResourceManager(TResourceManager* aValue) {
    for (auto& data : *this)
      data->SetResourceManager(aValue);
  }
};

} // namespace qv
