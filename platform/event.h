#pragma once
// Windows-style events: manual-reset events stay signalled until Reset,
// auto-reset events let exactly one waiter through per Set.
//
// An event lives in the process's memory, not in the kernel: it costs no
// descriptor, setting one that is already set or that nobody waits on makes
// no system call, and a waiting thread sleeps on a futex of its own. A thread
// that must also watch descriptors (a socket) waits with WaitForAnyOrFd; it
// then sleeps in poll, woken through one eventfd of its own that it keeps for
// its life.
#include "platform/wait.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <poll.h>
#include <span>
#include <string>

namespace qv::platform {

namespace detail {
struct WaitLink;
}

class Event {
public:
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
  bool IsSet() const { return fSignaled.load(std::memory_order_acquire); }

  bool ManualReset() const { return fManualReset; }
  const std::string& Name() const { return fName; }

  // A descriptor readable while the event is signalled, for poll loops that
  // watch other descriptors too. Made on the first call (the event costs a
  // descriptor from then on); call it before other threads use the event.
  // Throws std::system_error when the kernel refuses one.
  int Fd() const;

  // Takes the signal when present, without waiting (an auto-reset event is
  // consumed; a manual-reset one only answers).
  bool TryConsume();

private:
  friend struct WaitAccess;

  // Under fLock: takes the signal when present.
  bool TakeLocked();
  void Link(detail::WaitLink& aLink);
  void Unlink(detail::WaitLink& aLink);

  mutable std::mutex fLock;
  std::atomic<bool> fSignaled;
  const bool fManualReset;
  detail::WaitLink* fWaiters = nullptr;  // under fLock
  mutable int fMirror = -1;              // under fLock; see Fd
  mutable std::atomic<bool> fHasMirror{false};
  std::string fName;
};

struct WaitAnyResult {
  WaitResult result;
  // Signaled: the event's index, or events.size() + i when descriptor i is
  // ready (its revents say how).
  std::size_t index;
};

// Waits until one of `events` is signalled; when several are, the lowest
// index wins and no other auto-reset event is consumed. Failed for an empty
// list.
WaitAnyResult WaitForAny(std::span<Event* const> events, std::uint32_t timeoutMs);

// The same, also returning when one of `fds` is ready for what its `events`
// ask (a descriptor of -1 is left out). Signalled events win over ready
// descriptors. On return every revents is filled. At most 7 descriptors.
WaitAnyResult WaitForAnyOrFd(std::span<Event* const> events, std::span<pollfd> fds, std::uint32_t timeoutMs);

// Closes the calling thread's wake-up descriptor (made again by its next
// WaitForAnyOrFd), for a thread that goes idle for a long time.
void ReleaseThreadWakeUp();

} // namespace qv::platform
