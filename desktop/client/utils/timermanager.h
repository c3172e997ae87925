#pragma once
// Timers that do not depend on the GUI thread's loop: each TThreadedTimer's
// handler runs on one shared background thread, the timer manager's. A timer
// fires once per start: after firing it stays registered but spent until it
// is started again (Enabled false then true, or Interval/OnTimer set while
// enabled). It never fires before its interval has passed.
//
// Handlers run on the manager thread with the timer list's lock held; they
// may enable, disable and reconfigure timers (the lock is re-entrant) but
// must hand GUI work to the GUI thread and never wait for a thread that
// needs the list.
#include "foundation/lists/methodlist.h"
#include "foundation/threading/threadex.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::desktop {

class TThreadedTimer;
using TNotifyEvent = TMethod<TThreadedTimer*>;

class TThreadedTimer : public TObjectEx {
  QV_OBJECT(TThreadedTimer, Exception)

public:
  TThreadedTimer() = default;
  // Removes the timer from the manager before it goes.
  ~TThreadedTimer() override;
  TThreadedTimer(const TThreadedTimer&) = delete;
  TThreadedTimer& operator=(const TThreadedTimer&) = delete;

  bool Enabled() const;
  void SetEnabled(bool aValue);
  std::uint32_t Interval() const;
  void SetInterval(std::uint32_t aValue);
  // Set also when unchanged: on an enabled timer it restarts the count.
  void SetOnTimer(TNotifyEvent aHandler);

  // Restarts the stopwatch from zero.
  void Reset();
  // Fires when more than the interval has passed since the start; called by
  // the manager thread. Handler failures are reported, not passed on.
  void CheckTimer();
  // Milliseconds until the timer would fire; empty when spent.
  std::optional<std::int64_t> RemainingMs() const;

private:
  void UpdateRegistration();

  using TClock = std::chrono::steady_clock;
  mutable std::mutex fLock;  // the fields below; never held while firing
  std::uint32_t fInterval = 1000;
  TNotifyEvent fOnTimer;
  bool fEnabled = false;
  bool fRunning = false;  // the stopwatch
  TClock::time_point fStarted;
};

// The manager's class operations.
class TTimerManager {
public:
  static void AddTimer(TThreadedTimer* aTimer);
  static void RemoveTimer(TThreadedTimer* aTimer);
};

class TTimerManagerInstance : public TThreadEx {
  QV_OBJECT(TTimerManagerInstance, EThreadExException)

public:
  // Runs from creation.
  TTimerManagerInstance();
  ~TTimerManagerInstance() override;

  void StartTimer(TThreadedTimer* aTimer);
  void StopTimer(TThreadedTimer* aTimer);
  bool Contains(TThreadedTimer* aTimer) const;
  // Walks the manager has made; for tests.
  std::uint64_t WalkCount() const;

  // The process's instance (exists between unit start-up and shut-down).
  static TTimerManagerInstance* Instance();

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  std::unique_ptr<platform::Event> fWaitSignal;
  mutable std::recursive_mutex fTimersLock;
  std::vector<TThreadedTimer*> fTimers;  // not owned
  std::atomic<std::uint64_t> fWalks{0};
};

} // namespace qv::desktop
