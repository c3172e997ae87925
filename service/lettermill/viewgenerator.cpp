/*
 * Takes requests for views and turns each into a job for a pool of its own. A request method logs
 * the call, builds the job type that fits it from the pool, the request and its arguments, and
 * passes it to Queue; the view work itself belongs to the jobs. The constructor needs a usable
 * view database and both database synchronisers before it makes the pool, which StartModule starts
 * and StopModule stops.
 */
#include "service/lettermill/viewgenerator.h"

#include "foundation/debug/logging.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/viewgenerator/job.h"
#include "service/lettermill/viewgenerator/pool.h"

namespace qv {

void ViewGeneratorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(ViewGeneratorUnit, 55); break;
    case ieInitialize: TAbstractLettermillModule::Register<TViewGenerator>(); break;
    case ieFinalize: break;
  }
}

namespace {
// Constructed during static initialisation, so the unit is announced before main runs.
const TUnitRegistration gRegistration(ViewGeneratorUnit);
} // namespace

// The local static registers the tag on the first call only, and C++ makes that initialisation
// safe between threads.
int TViewGenerator::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Modules.ViewGenerator");
  return tag;
}

TViewGenerator::TViewGenerator(TLettermillInstance& aService) : TLettermillModule(aService) {
  if (!TViewDBMgr::CanUseDatabase()) {
    const std::string message = TViewDBMgr::CheckMessage();
    // The reason is recorded on the service as well as raised.
    aService.SetFatalError(message);
    RaiseError(message);
  }
  // The pool takes both synchronisers by reference, so a null pointer must be caught before they
  // are dereferenced below.
  if (!aService.MainDBSync() || !aService.ViewDBSync())
    RaiseError("The database synchronisers do not exist");
  fPool = std::make_unique<TViewGeneratorPool>(*aService.MainDBSync(), *aService.ViewDBSync());
}

// The pool goes while the module's base part still exists.
TViewGenerator::~TViewGenerator() { fPool.reset(); }

void TViewGenerator::StartModule() {
  // Automatic start is set before the pool is started, so it already holds when StartPool runs.
  fPool->SetAutoStart(true);
  fPool->StartPool();
}

// Only stops the pool; the object stays until the destructor, so references held by jobs remain
// valid.
void TViewGenerator::StopModule() { fPool->Stop(); }

// Ownership of the job passes to the pool, and the caller must not touch it afterwards.
void TViewGenerator::Queue(std::unique_ptr<TPoolJob> aJob) { fPool->InsertJob(std::move(aJob)); }

void TViewGenerator::GetActiveView(TViewGeneratorRequest& aRequest) {
  LogText("Active view requested");
  Queue(std::make_unique<TViewGeneratorActiveViewJob>(*fPool, aRequest));
}

void TViewGenerator::GetGroupView(TViewGeneratorRequest& aRequest, uint32_t aGroupId, bool aRecursive) {
  LogText("Group view requested. GroupId: %d  Recursive: %s", {aGroupId, aRecursive ? "True" : "False"});
  Queue(std::make_unique<TViewGeneratorGroupViewJob>(*fPool, aRequest, aGroupId, aRecursive));
}

void TViewGenerator::GetNamedView(TViewGeneratorRequest& aRequest, const std::string& aName) {
  LogText("Named view requested \"%s\"", {aName});
  Queue(std::make_unique<TViewGeneratorNamedViewJob>(*fPool, aRequest, aName));
}

void TViewGenerator::GetCompileView(TViewGeneratorRequest& aRequest, const std::string& aSource) {
  LogText("Compile view requested. Source: \"%30s...\"", {aSource});
  Queue(std::make_unique<TViewGeneratorCompileJob>(*fPool, aRequest, aSource));
}

void TViewGenerator::GetViewList(TViewGeneratorRequest& aRequest, uint8_t aSection) {
  LogText("View list requested. Section: %d", {aSection});
  Queue(std::make_unique<TViewGeneratorViewListJob>(*fPool, aRequest, aSection));
}

void TViewGenerator::GetViewSource(TViewGeneratorRequest& aRequest, const std::string& aName) {
  LogText("View source requested \"%s\"", {aName});
  Queue(std::make_unique<TViewGeneratorViewSourceJob>(*fPool, aRequest, aName));
}

void TViewGenerator::GetResErrorView(TViewGeneratorRequest& aRequest) {
  LogText("Resource error view requested");
  Queue(std::make_unique<TViewGeneratorResErrorJob>(*fPool, aRequest));
}

// Deleting and renaming go through the same queue as the reading requests instead of touching the
// database here.
void TViewGenerator::DeleteView(TViewGeneratorRequest& aRequest, const std::string& aName) {
  LogText("View delete requested");
  Queue(std::make_unique<TViewGeneratorDeleteJob>(*fPool, aRequest, aName));
}

void TViewGenerator::RenameView(TViewGeneratorRequest& aRequest, const std::string& aOldName,
                                const std::string& aNewName) {
  LogText("View rename requested");
  Queue(std::make_unique<TViewGeneratorRenameJob>(*fPool, aRequest, aOldName, aNewName));
}

} // namespace qv
