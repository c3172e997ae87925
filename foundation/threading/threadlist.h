#pragma once
// The thread registry: one entry per thread the program started, with its
// state and whether it is blocked in a call to the main thread. Error reports
// print it; entries are never removed, so ended threads show too.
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

// The calling thread's kernel thread id.
uint32_t CurrentThreadId();

// "yyyy-mm-dd hh:nn:ss:zzz" in local time.
std::string FormatRegistryTime(TDateTime aTime);

class TThreadList {
public:
  TThreadList() = delete;

  static void AddThread(const void* aThread, uint32_t aThreadId, const std::string& aThreadName);
  static void SetThreadState(uint32_t aThreadId, TThreadExWaitState aThreadState, const std::string& aInfo);
  static void SetThreadWaitState(bool aBlocked, const std::string& aInfo);
  // A copy of the calling thread's newest entry; false when it has none.
  static bool GetCurrentThreadObject(TThreadObject& aEntry);
  static void Output(std::vector<std::string>& aStringList);
};

} // namespace qv::threading
