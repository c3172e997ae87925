#pragma once
// The registry fixer's worker: it compares what the registry declares
// installed (registry_fixer_data, the installed fonts monitor's copy) with
// the catalogue and keeps registry_fixer_issues equal to the findings of its
// last scan: damaged or missing files, fonts installed but not loaded,
// collections installed twice and fonts on network paths. An issue found
// again keeps its row (and its id); an issue not found again is deleted.
//
// The first scan comes a minute after the start at the earliest, and only
// after the loaded fonts monitor's first crossmatch; then one every five
// minutes, or at once when woken. A scan runs in one transaction under a
// "DBMain" write section: a failed scan is rolled back, logged, and the
// worker goes on (the next scan tries again).
#include "foundation/threading/threadex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class TChangeNotifier;
class TDBQuery;
class TDBResultSet;
class TMREWSClient;
class TMREWSynchronizer;
class TSQLite3Connection;

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(ERegistryFixerWorkerException, EThreadExException);

class TRegistryFixerWorker : public TThreadEx {
  QV_OBJECT(TRegistryFixerWorker, ERegistryFixerWorkerException)

public:
  static constexpr uint32_t kFirstDelay = 60000;     // ms
  static constexpr uint32_t kScanInterval = 300000;  // ms
  // New "Installed, but not loaded" issues added by one scan at most.
  static constexpr int kMaxNotLoadedPerScan = 3;

  // Made blocked, with its own connection and "DBMain" client (both
  // "TRegistryFixer"); prepares its statements and reads the counters.
  explicit TRegistryFixerWorker(TMREWSynchronizer& aSync);
  ~TRegistryFixerWorker() override;

  void SetServiceModules(TChangeNotifier* aChangeNotifier) { fChangeNotifier.store(aChangeNotifier); }

  // Wakes the worker (a scan follows when the first crossmatch is done).
  void UpdateNow();
  // Wakes the worker and waits until a scan that began after the call has
  // ended (failed or not), at most aTimeoutMs. False when the time ran out
  // or the worker stopped first.
  bool UpdateNowAndWaitFor(uint32_t aTimeoutMs);

  uint32_t GetIssueCount() const { return fIssueCount.load(); }
  uint32_t GetLastIssueId() const { return fLastIssueId.load(); }
  // Scans ended so far (a failed one counts), and the failed ones.
  uint64_t ScanCount() const { return fScanCount.load(); }
  uint64_t FailedScanCount() const { return fFailedScans.load(); }

  // Registry key of an entry name: the text after the first "] " of a name
  // that starts with "[", else the name itself.
  static std::string RegistryKeyOf(const std::string& aEntryName);
  static const char* IssueText(int32_t aIssueType);

  // Test hook: the next scan runs a statement that fails after its four
  // searches, inside its transaction.
  static void FailNextScan();

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  void Scan();
  void ReadCounters();
  bool IsKnownIssue(int32_t aCollectionId, int32_t aResourceId, const std::string& aRegKey);
  void AddNewIssue(int32_t aIssueType, int32_t aCollectionId, int32_t aResourceId, const std::string& aFontName,
                   const std::string& aRegKey, const std::string& aRegPath);
  void ScanForFontErrors();
  void ScanForInstalledNotLoaded();
  void ScanForDuplicates();
  void ScanForNetworkFonts();
  std::unique_ptr<TDBQuery> PrepareQuery(const char* aName, const char* aSQL);

  bool fChanged = false;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TMREWSClient> fDBSync;
  std::unique_ptr<platform::Event> fWaitEvent;
  // Scan requests and the last request a finished scan answered; waiters
  // wait on fWaiterChanged, never while the worker needs their lock.
  std::mutex fWaiterLock;
  std::condition_variable fWaiterChanged;
  uint64_t fRequested = 0;
  uint64_t fAnswered = 0;
  int64_t fCheckedStamp = 0;
  std::unique_ptr<TDBQuery> fInsNewIssue;
  std::unique_ptr<TDBQuery> fDelNonExisting;
  std::unique_ptr<TDBQuery> fSelDuplicate;
  std::unique_ptr<TDBQuery> fSelDuplicates;
  std::unique_ptr<TDBQuery> fSelFontErrors;
  std::unique_ptr<TDBQuery> fSelNetworkFonts;
  std::unique_ptr<TDBQuery> fSelNotLoaded;
  std::unique_ptr<TDBQuery> fUpdKnownIssue;
  std::unique_ptr<TDBQuery> fUpdKnownIssueEx;
  std::atomic<uint32_t> fLastIssueId{0};
  std::atomic<uint32_t> fIssueCount{0};
  std::atomic<uint64_t> fScanCount{0};
  std::atomic<uint64_t> fFailedScans{0};
  std::atomic<TChangeNotifier*> fChangeNotifier{nullptr};
};

} // namespace qv
