#pragma once
// TViewGenerator: the module that answers every request for the contents
// of the font list: the active fonts, a group, a stored or freshly compiled
// view, the lists of views, a view's source, the font files with errors,
// and the deletion and renaming of user views. Each operation wraps the
// request into a job on the module's pool and returns at once; the result
// arrives through the request's callback, on a worker. The module keeps
// one reference on the request while the job lives.
#include "service/lettermill/modules.h"
#include "service/lettermill/viewgenerator/request.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class TPoolJob;
class TViewGeneratorPool;

class TViewGenerator : public TLettermillModule {
  QV_OBJECT(TViewGenerator, EViewGeneratorException)

public:
  // Makes the pool with its connections. An unusable views database puts
  // the service into its fatal-error state with the checker's message.
  explicit TViewGenerator(TLettermillInstance& aService);
  ~TViewGenerator() override;

  void StartModule() override;
  void StopModule() override;

  void GetActiveView(TViewGeneratorRequest& aRequest);
  void GetGroupView(TViewGeneratorRequest& aRequest, uint32_t aGroupId, bool aRecursive);
  void GetNamedView(TViewGeneratorRequest& aRequest, const std::string& aName);
  void GetCompileView(TViewGeneratorRequest& aRequest, const std::string& aSource);
  void GetViewList(TViewGeneratorRequest& aRequest, uint8_t aSection);
  void GetViewSource(TViewGeneratorRequest& aRequest, const std::string& aName);
  void GetResErrorView(TViewGeneratorRequest& aRequest);
  void DeleteView(TViewGeneratorRequest& aRequest, const std::string& aName);
  void RenameView(TViewGeneratorRequest& aRequest, const std::string& aOldName, const std::string& aNewName);

  TViewGeneratorPool& Pool() { return *fPool; }

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  void Queue(std::unique_ptr<TPoolJob> aJob);

  std::unique_ptr<TViewGeneratorPool> fPool;
};

// The unit's initialisation procedure (priority 55): registers the module
// class, so that it comes last in the module list.
void ViewGeneratorUnit(TInitializerEvent aEvent);

} // namespace qv
