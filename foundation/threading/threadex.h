#pragma once
// TThreadEx: the suite's managed thread. Its platform thread is created at
// once but stays blocked until Start; the body runs Execute and is expected to
// call CheckTerminated between units of work, which is where Pause takes hold
// and Terminate is seen. Every managed thread appears in the thread registry
// under "<name>.@<address>" with its state.
//
// Two rules a subclass follows because C++ builds and tears down objects one
// class at a time:
// - A thread meant to run from creation calls Start() as the last statement
//   of its own constructor, never earlier, so that Execute never sees a half
//   built object.
// - A subclass whose Execute uses its own members calls Shutdown() first in
//   its destructor, so that the body has ended before those members go.
//   (Shutdown reaches the subclass's TerminateRequested; the base destructor
//   could not.)
//
// Platform threads are reused: one that has run a managed thread's body
// waits (a bounded number of them, without waking) for the next managed
// thread, because some systems take milliseconds to make a thread and a pipe
// server starts one per connection. Each managed thread still has a platform
// thread of its own for as long as it lives.
//
// Synchronize runs a call on the main thread. The main thread serves such
// calls in CheckSynchronize (a program without an event loop pumps it; a GUI
// program calls it from its loop when the wake-up hook fires) and while it
// waits in WaitFor.
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace qv::platform {
class Event;
}

namespace qv {

QV_DECLARE_EXCEPTION(EThreadExException, Exception);
QV_DECLARE_EXCEPTION(ESynchronizedException, Exception);

using TThreadMethod = std::function<void()>;

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class TThreadEx : public TObjectEx {
  QV_OBJECT(TThreadEx, EThreadExException)

public:
  // The platform thread starts now and waits for Start. `aName` is normally
  // the class name; the address is appended to it.
  explicit TThreadEx(std::string_view aName = "TThreadEx", bool aNeedsCom = false);
  ~TThreadEx() override;
  TThreadEx(const TThreadEx&) = delete;
  TThreadEx& operator=(const TThreadEx&) = delete;

  // Platform threads kept idle for the next managed threads.
  static constexpr std::size_t kIdlePlatformThreads = 16;

  void Start();
  void Resume() { Start(); }
  // Takes hold at the body's next CheckTerminated.
  void Pause();
  void Suspend() { Pause(); }
  bool Running() const;
  bool Suspended() const { return !Running(); }

  // On the thread itself: blocks while paused or not started, then answers
  // whether the thread was terminated. From other threads: never blocks.
  bool CheckTerminated();
  void Terminate();
  bool Terminated() const { return fTerminated.load(); }
  // True when the body ended within the time-out (INFINITE: no limit).
  bool WaitFor(uint32_t uTimeOut = INFINITE);

  // Runs aMethod on the main thread and returns after it ran. A failure of
  // aMethod comes back as ESynchronizedException.
  static void Synchronize(std::string_view aMethodName, const TThreadMethod& aMethod);
  static void Synchronize(const TThreadMethod& aMethod) { Synchronize({}, aMethod); }
  static void SleepFor(uint32_t aMilliseconds);

  // The managed thread whose body is running on the calling thread, or none.
  static TThreadEx* CurrentThread();

  // Known once the platform thread has begun (waits for that).
  uint32_t ThreadId() const;
  const std::string& Name() const { return fName; }
  // The body returned without an exception.
  bool Finished() const { return fFinished.load(); }
  bool NeedsCom() const { return fNeedsCom; }
  int GetLogTag() const override;

protected:
  // Called by Terminate after the flag is set; wake the body's own waits here.
  virtual void TerminateRequested() {}
  virtual void Execute() = 0;
  // Terminate and wait without limit; first thing in a subclass destructor.
  void Shutdown();

private:
  void ThreadMain();
  bool Ended() const;
  void SetState(int aState, const std::string& aInfo);

  std::string fName;
  std::atomic<uint32_t> fThreadId{0};
  std::atomic<bool> fTerminated{false};
  std::unique_ptr<platform::Event> fSleepEvent;  // set: may run
  std::unique_ptr<platform::Event> fTermEvent;   // set: the body has ended
  bool fNeedsCom;
  std::atomic<bool> fFinished{false};
  // Mirror the two events with release/acquire order, so that what a
  // starter wrote before Start is visible to the body, and what the body
  // wrote is visible to whoever WaitFor releases.
  std::atomic<bool> fMayRun{false};
  std::atomic<bool> fEnded{false};
  // The platform thread that runs the body, taken from the process's idle
  // ones when there is one; last: started once everything above exists.
  std::shared_ptr<struct TSubThread> fVCLThread;
  std::uint64_t fBodyNumber = 0;  // this thread's body among those fVCLThread ran
};

// A thread that raises aError after aDelay ms; exercises error handling.
class TCrashInstance : public TThreadEx {
  QV_OBJECT(TCrashInstance, EThreadExException)

public:
  TCrashInstance(std::string aError, int aDelay);
  ~TCrashInstance() override;

protected:
  void Execute() override;

private:
  std::string fError;
  int fDelay;
};

// An auto-reset, initially clear event named
// "<class>.<field>@<address>" after its owner.
std::unique_ptr<platform::Event> NewObjectEvent(const TObjectEx* aObject, std::string_view aFieldName);

// The main thread's id; 0 in a library context, where nothing serves
// Synchronize. It starts as the process's initial thread.
uint32_t MainThreadId();
void SetMainThreadId(uint32_t aThreadId);

// Runs the calls queued by Synchronize; only on the main thread. Waits up to
// aTimeOut ms for the first one when none is queued. True when any ran.
bool CheckSynchronize(uint32_t aTimeOut = 0);
// Called (on the queuing thread) whenever a call is queued, so that an event
// loop can schedule CheckSynchronize. Empty to remove.
void SetSynchronizeWakeUp(std::function<void()> aWakeUp);

} // namespace qv
