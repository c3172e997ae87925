#pragma once
// TVaultIntegrityThread: walks every vault container entry by entry, at most
// once every 42 hours, a while after the vault opened. It walks in slices of
// 50 entries under the vault's read lock, so appends wait at most one slice,
// and puts the service into its fatal state when a container is damaged or
// ends before its end-of-data marker.
#include "foundation/threading/threadex.h"
#include "service/lettermill/resourcevault/datapool.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace qv {

class TAbstractSettings;
class TLettermillInstance;
class TReadWriteLock;

QV_DECLARE_EXCEPTION(EVaultIntegrityThreadException, EThreadExException);

class TVaultIntegrityThread : public TThreadEx {
  QV_OBJECT(TVaultIntegrityThread, EVaultIntegrityThreadException)

public:
  static constexpr const char* cSettingsSection = "system";
  static constexpr const char* cSettingsName = "vault.lastintegritycheck";
  static constexpr int64_t cCheckInterval = 151200;  // seconds: 42 hours
  static constexpr uint32_t cSliceEntries = 50;

  // Made blocked; the vault starts it once it opened. aDelay: how long the
  // thread waits before it looks at the last check (ms); aNow: the clock in
  // Unix seconds (empty: the system's).
  TVaultIntegrityThread(TVaultWorkerDataPool& aPool, TReadWriteLock& aRWLock, TLettermillInstance& aService,
                        uint32_t aDelay, std::function<int64_t()> aNow = {});
  ~TVaultIntegrityThread() override;

  void SetServiceObjects(TAbstractSettings* aSettings);
  // Ends the wait before the first look at once.
  void CheckNow();

protected:
  void Execute() override;
  // Ends a waiting or walking thread promptly.
  void TerminateRequested() override;

private:
  void CheckContainers();
  void StoreNow();
  int64_t Now() const;

  TVaultWorkerDataPool& fPool;
  TReadWriteLock& fRWLock;
  TLettermillInstance& fService;
  std::unique_ptr<platform::Event> fWaitEvent;
  std::atomic<bool> fAbort{false};
  std::atomic<TAbstractSettings*> fSettings{nullptr};
  uint32_t fDelay;
  std::function<int64_t()> fNow;
};

} // namespace qv
