/*
 * Ties the issue scanner to the service's module stages and serves the list of open issues to
 * clients. The list is read through the module's own connection and prepared query, while the
 * counters and scan requests are passed on to the worker. LoadModule must hand over the change
 * notifier before StartModule lets scans run, and StopModule must end the thread before
 * UnloadModule takes the notifier away.
 */
#include "service/lettermill/registryfixer.h"

#include "service/db.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/registryfixer/worker.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/threading/mrewsync.h"

namespace qv {

TRegistryFixerModule::TRegistryFixerModule(TLettermillInstance& aService)
    : TLettermillModule(aService), fDBConn(TMainDBMgr::NewConnection("RegistryFixer")) {
  TMREWSynchronizer* sync = aService.MainDBSync();
  if (!sync)
    RaiseError("TRegistryFixerModule: the \"DBMain\" synchroniser does not exist");
  // The client used here is separate from the one the worker makes from the same synchroniser for
  // its own thread.
  fDBSync = sync->NewClient("RegistryFixer");
  fSelIssues = fDBConn->NewQuery();
  if (!fSelIssues->Prepare(std::string_view("  SELECT     id,     status,     issuetype,     errormsg,     "
                                            "collection_id,     fontname,     regkey,     regpath,     inserted   "
                                            "FROM     registry_fixer_issues   WHERE     status=0 ")))
    RaiseError("Failed to prepare query fSelIssues: %s", {fDBConn->GetLastError()});
  fWorker = std::make_unique<TRegistryFixerWorker>(*sync);
}

TRegistryFixerModule::~TRegistryFixerModule() {
  // The worker goes first, then the query, because a prepared statement must be gone before its
  // connection closes. An error from Disconnect is swallowed, since a destructor must not throw.
  fWorker.reset();
  fSelIssues.reset();
  try {
    fDBConn->Disconnect();
  } catch (...) {
  }
}

void TRegistryFixerModule::LoadModule() { fWorker->SetServiceModules(&fService->GetModule<TChangeNotifier>()); }

void TRegistryFixerModule::StartModule() { fWorker->Start(); }

void TRegistryFixerModule::StopModule() {
  fWorker->Terminate();
  // Waiting here means no scan can still be using the notifier when UnloadModule clears it.
  fWorker->WaitFor();
}

void TRegistryFixerModule::UnloadModule() { fWorker->SetServiceModules(nullptr); }

std::unique_ptr<TDBResultSet> TRegistryFixerModule::GetIssueList() {
  // Callers share one prepared query, so the lock covers its reset and its execution; a second
  // caller would otherwise reset it in the middle of the first one's run.
  std::lock_guard guard(fLock);
  TMREWSSection section(*fDBSync, TMREWSAction::acRead, 40, 20);
  std::unique_ptr<TDBResultSet> rows = fDBConn->NewResultSet();
  fSelIssues->Reset();
  if (!fSelIssues->Execute(rows.get())) {
    rows.reset();
    RaiseError("Query execute failed: %s", {fDBConn->GetLastError()});
  }
  return rows;
}

uint32_t TRegistryFixerModule::GetIssueCount() const { return fWorker->GetIssueCount(); }

uint32_t TRegistryFixerModule::GetLastIssueId() const { return fWorker->GetLastIssueId(); }

void TRegistryFixerModule::UpdateNow() { fWorker->UpdateNow(); }

void TRegistryFixerModule::UpdateNowAndWaitFor() {
  if (!fWorker->UpdateNowAndWaitFor(WaitTimeout()))
    LogText("No scan ended in time; the current issues stand");
}

uint32_t TRegistryFixerModule::WaitTimeout() {
  try {
    const int32_t value = Service().GetModule<TServiceSettings>().Settings().ReadInteger(
        kSettingsSection, kWaitTimeoutKey, kDefaultWaitTimeout);
    // Zero and negative settings count as unset: 0 or -5 gives 30000 ms, as does a setting that
    // cannot be read, while 500 is used as it is.
    return value > 0 ? static_cast<uint32_t>(value) : static_cast<uint32_t>(kDefaultWaitTimeout);
  } catch (const Exception&) {
    return kDefaultWaitTimeout;
  }
}

void LettermillRegistryFixerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillRegistryFixerUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TRegistryFixerModule>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillRegistryFixerUnit);
} // namespace

} // namespace qv
