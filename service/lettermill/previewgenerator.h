#pragma once
// TPreviewGenerator: the module that hands clients the font files they draw
// previews from. For each requested collection it returns a path to a file
// the client can open (negative id) or the file's bytes (positive id), on a
// pool of four workers that each hold a read section of "DBMain" while they
// ask the resource manager.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"
#include "service/lettermill/previewgenerator/request.h"

#include <memory>

namespace qv {

class TPreviewGeneratorPool;
class TResourceManager;

class TPreviewGenerator : public TLettermillModule {
  QV_OBJECT(TPreviewGenerator, EPreviewGeneratorException)

public:
  explicit TPreviewGenerator(TLettermillInstance& aService);
  ~TPreviewGenerator() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // Gives the request one empty place per id and queues one job per id, in
  // id order; returns at once. A request without ids never completes.
  void GetPreviews(TPreviewGeneratorRequest& aRequest);

  TPreviewGeneratorPool& Pool() { return *fPool; }

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  std::unique_ptr<TPreviewGeneratorPool> fPool;
  TResourceManager* fResourceManager = nullptr;
};

// The unit's initialisation procedure (priority 50): registers the module class.
void LettermillPreviewGeneratorUnit(TInitializerEvent aEvent);

} // namespace qv
