#pragma once
// The thread registry: one entry per thread the program started, with its
// state and whether it is blocked in a call to the main thread. Error reports
// print it. Ended threads show too, but only the most recent ones: a thread
// object that is destroyed leaves its entry among the last kEndedThreadsKept,
// so that a service that starts a thread per connection keeps a bounded list.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::threading {

enum TThreadExWaitState {
  wsInitializing,
  wsTerminating,
  wsTerminated,
  wsBlocked,
  wsRunning,
  wsSleeping,
  wsFinished,
};

const char* WaitStateName(TThreadExWaitState aState);

using TDateTime = std::chrono::system_clock::time_point;

struct TThreadObject {
  const void* Thread = nullptr;  // identity of the owning thread object; none for the main thread
  uint32_t ThreadId = 0;
  std::string ThreadName;
  TDateTime LastStateChange{};
  TDateTime LastBlockedChange{};
  TThreadExWaitState ThreadState = wsInitializing;
  std::string ThreadStateInfo;
  bool ThreadBlocked = false;
  std::string ThreadBlockedInfo;
};

// The calling thread's kernel thread id (asked of the kernel once per thread).
uint32_t CurrentThreadId();

// Entries of destroyed thread objects that the registry keeps.
inline constexpr std::size_t kEndedThreadsKept = 32;

// "yyyy-mm-dd hh:nn:ss:zzz" in local time.
std::string FormatRegistryTime(TDateTime aTime);

class TThreadList {
public:
  TThreadList() = delete;

  static void AddThread(const void* aThread, uint32_t aThreadId, const std::string& aThreadName);
  static void SetThreadState(uint32_t aThreadId, TThreadExWaitState aThreadState, const std::string& aInfo);
  static void SetThreadWaitState(bool aBlocked, const std::string& aInfo);
  // By the thread object, for an entry added before its thread had an id.
  static void SetThreadId(const void* aThread, uint32_t aThreadId);
  static void SetObjectState(const void* aThread, TThreadExWaitState aThreadState, const std::string& aInfo);
  // The thread object is gone: its entry takes the state wsTerminated with
  // aInfo and joins the kept ended ones, the oldest of which leaves the
  // registry. By object, since the system may already have given the id to
  // another thread.
  static void ThreadDestroyed(const void* aThread, const std::string& aInfo);
  // Entries held now (live threads, the main thread and the kept ended ones).
  static std::size_t Count();
  // A copy of the calling thread's newest entry; false when it has none.
  static bool GetCurrentThreadObject(TThreadObject& aEntry);
  static void Output(std::vector<std::string>& aStringList);
};

} // namespace qv::threading
