#pragma once
// TRegistryFixerModule: the problems of the fonts the registry declares
// installed (table registry_fixer_issues), found by its worker (see
// registryfixer/worker.h) and listed for clients; the font operator repairs
// them by issue.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"
#include "service/tanglewood/registryfixer.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace qv {

class TDBQuery;
class TMREWSClient;
class TRegistryFixerWorker;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(ERegistryFixerException, ELettermillModuleException);

class TRegistryFixerModule : public TLettermillModule, public IRegistryIssueService {
  QV_OBJECT(TRegistryFixerModule, ERegistryFixerException)

public:
  // The longest UpdateNowAndWaitFor waits for a scan (ms); the current list
  // is what the caller gets after it.
  static constexpr const char* kSettingsSection = "registryfixer";
  static constexpr const char* kWaitTimeoutKey = "scanwaittimeout";
  static constexpr int32_t kDefaultWaitTimeout = 30000;

  explicit TRegistryFixerModule(TLettermillInstance& aService);
  ~TRegistryFixerModule() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // Open issues: id, status, issuetype, errormsg, collection_id, fontname,
  // regkey, regpath, inserted.
  std::unique_ptr<TDBResultSet> GetIssueList() override;
  uint32_t GetIssueCount() const;
  uint32_t GetLastIssueId() const;
  void UpdateNow();
  void UpdateNowAndWaitFor() override;

  TRegistryFixerWorker& Worker() { return *fWorker; }

private:
  uint32_t WaitTimeout();

  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TMREWSClient> fDBSync;
  std::mutex fLock;
  std::unique_ptr<TDBQuery> fSelIssues;
  std::unique_ptr<TRegistryFixerWorker> fWorker;
};

// Registers TRegistryFixerModule as a module at priority 50.
void LettermillRegistryFixerUnit(TInitializerEvent aEvent);

} // namespace qv
