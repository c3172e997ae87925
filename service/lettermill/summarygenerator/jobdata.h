#pragma once
// The private database access of one summary worker: its own catalogue
// connection with the five prepared queries of a summary (font status,
// foundry, groups, resources, tags; each binds the font id), its own
// "DBMain" client, both named "summary_generator_<index>", and the resource
// manager (not owned). A query that does not prepare raises "Failed to
// prepare query: %s".
#include "foundation/utils/exceptions.h"

#include <memory>
#include <vector>

namespace qv {

class TDBQuery;
class TMREWSClient;
class TMREWSynchronizer;
class TResourceManager;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(ESummaryGeneratorJobDataException, Exception);

class TSummaryGeneratorJobData : public TObjectEx {
  QV_OBJECT(TSummaryGeneratorJobData, ESummaryGeneratorJobDataException)

public:
  TSummaryGeneratorJobData(TMREWSynchronizer& aSync, int aIndex);
  ~TSummaryGeneratorJobData() override;

  TSQLite3Connection& DBConn() const { return *fDBConn; }
  TDBQuery& SelFoundry() const { return *fSelFoundry; }
  TDBQuery& SelFontStatus() const { return *fSelFontStatus; }
  TDBQuery& SelGroups() const { return *fSelGroups; }
  TDBQuery& SelResources() const { return *fSelResources; }
  TDBQuery& SelTags() const { return *fSelTags; }
  TMREWSClient& Sync() const { return *fSync; }
  TResourceManager* ResourceManager() const { return fResourceManager; }
  void SetResourceManager(TResourceManager* aValue) { fResourceManager = aValue; }

private:
  std::unique_ptr<TDBQuery> Prepare(const char* aSQL);

  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TDBQuery> fSelFoundry, fSelFontStatus, fSelGroups, fSelResources, fSelTags;
  std::unique_ptr<TMREWSClient> fSync;
  TResourceManager* fResourceManager = nullptr;
};

class TSummaryGeneratorJobDataList : public std::vector<std::unique_ptr<TSummaryGeneratorJobData>> {
public:
  void SetResourceManager(TResourceManager* aValue) {
    for (auto& data : *this)
      data->SetResourceManager(aValue);
  }
};

} // namespace qv
