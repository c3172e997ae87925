#pragma once
// TSummaryGenerator: the module that builds font summaries (catalogue
// status, font information read from the file, integrity findings, files,
// groups, tags and, on request, the file bytes) on a pool of four workers,
// each with its own connection, prepared queries and "DBMain" client.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"
#include "service/lettermill/summarygenerator/request.h"

#include <memory>

namespace qv {

class TSummaryGeneratorPool;
class TResourceManager;

class TSummaryGenerator : public TLettermillModule {
  QV_OBJECT(TSummaryGenerator, ESummaryGeneratorException)

public:
  explicit TSummaryGenerator(TLettermillInstance& aService);
  ~TSummaryGenerator() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // Gives the request one empty place per font id and queues one job per
  // font, in order, with the asked blocks; returns at once. A request
  // without fonts never completes.
  void GetSummaries(TSummaryGeneratorRequest& aRequest, TSummaryBlocks aBlocks);

  TSummaryGeneratorPool& Pool() { return *fPool; }

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  std::unique_ptr<TSummaryGeneratorPool> fPool;
  TResourceManager* fResourceManager = nullptr;
};

// The unit's initialisation procedure (priority 50): registers the module class.
void LettermillSummaryGeneratorUnit(TInitializerEvent aEvent);

} // namespace qv
