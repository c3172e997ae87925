#pragma once
// The pruner's worker: once at the first service start since the machine
// started it deletes the temporary resource rows nobody refers to and the
// cache folder's temporary font files ("*.dat"); every hour after that it
// deletes the rows of resources missing for more than seven days that no
// font, installed or loaded font refers to. All database work runs in
// "DBMain" write sections of the highest priority. An hourly pruning whose
// statement fails is rolled back and logged; the next hour tries again.
#include "foundation/threading/threadex.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qv {

class TMREWSClient;
class TMREWSynchronizer;
class TSQLite3Connection;

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(EPrunerWorkerException, EThreadExException);

class TPrunerWorker : public TThreadEx {
  QV_OBJECT(TPrunerWorker, EPrunerWorkerException)

public:
  static constexpr uint32_t kPruneInterval = 3600000;  // ms
  static constexpr int64_t kOutdated = 604800;          // seconds without the file

  // Made blocked, with its own connection ("PruneThread") and "DBMain"
  // client ("TPruneThread").
  explicit TPrunerWorker(TMREWSynchronizer& aSync);
  ~TPrunerWorker() override;

  // On the caller's thread: the first-start pruning when aFirstSessionRun.
  void PerformInitialPruning(bool aFirstSessionRun);
  // Hourly prunings run so far (a failed one counts).
  uint64_t PruneCount() const { return fPruneCount.load(); }

  // Tests shorten the wait between prunings (0 restores the hour).
  static void SetInterval(uint32_t aMilliseconds);

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  void PruneTempCache();
  void PruneCache();
  void PruneResources();

  std::unique_ptr<platform::Event> fWakeEvent;
  std::unique_ptr<TMREWSClient> fSync;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::atomic<uint64_t> fPruneCount{0};
};

} // namespace qv
