#pragma once
// Windows-style events over eventfd: manual-reset events stay signalled until
// Reset, auto-reset events let exactly one waiter through per Set.
#include "platform/wait.h"

#include <cstddef>
#include <span>
#include <string>

namespace qv::platform {

class Event {
public:
  // Throws std::system_error when the kernel refuses an eventfd.
  Event(bool manualReset, bool initialState, std::string name = {});
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Setting a signalled event changes nothing (no count builds up).
  void Set();
  void Reset();

  // For an auto-reset event a successful wait consumes the signal.
  WaitResult Wait(std::uint32_t timeoutMs);

  // Signalled right now; never consumes.
  bool IsSet() const;

  bool ManualReset() const { return fManualReset; }
  const std::string& Name() const { return fName; }
  // Readable while signalled, for poll loops that watch other descriptors too.
  int Fd() const { return fFd; }

  // For an auto-reset event: takes the signal when present, without waiting.
  bool TryConsume();

private:
  int fFd = -1;
  bool fManualReset;
  std::string fName;
};

struct WaitAnyResult {
  WaitResult result;
  std::size_t index;  // the signalled event when result is Signaled
};

// Waits until one of `events` is signalled; when several are, the lowest index
// wins and no other auto-reset event is consumed. Failed for an empty list.
WaitAnyResult WaitForAny(std::span<Event* const> events, std::uint32_t timeoutMs);

} // namespace qv::platform
