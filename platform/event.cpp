#include "platform/event.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <memory>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What a waiting thread is doing, as its futex word says.
// kSleeping: on the futex; kPolling: in poll, woken through its eventfd.
enum : std::uint32_t { kRunning = 0, kNotified = 1, kSleeping = 2, kPolling = 3 };

// One per thread that ever waits: the futex it sleeps on and, once it has
// waited on descriptors, the eventfd that wakes its poll. A Set wakes its
// waiters after it has let go of the event's lock (a woken thread that
// wanted the lock at once would otherwise sleep again on it), so it holds a
// reference to each waiter it wakes: the thread may have moved on, or ended,
// by the time the wake-up comes.
struct Waiter {
  std::atomic<std::uint32_t> state{kRunning};
  // The wake-up descriptor: made and closed by the waiting thread, written by
  // notifiers, under fdLock, since a late notifier may come while the thread
  // gives it up (ReleaseThreadWakeUp); the thread itself reads it freely.
  std::mutex fdLock;
  int efd = -1;
  std::atomic<std::uint32_t> refs{1};

  ~Waiter() {
    if (efd >= 0)
      ::close(efd);
  }

  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }

  // A late wake-up (the thread already went on) is harmless: every wait
  // looks at its events again after it woke.
  void Notify() {
    const std::uint32_t was = state.exchange(kNotified, std::memory_order_acq_rel);
    if (was == kSleeping) {
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    } else if (was == kPolling) {
      std::lock_guard guard(fdLock);
      const std::uint64_t one = 1;
      while (efd >= 0 && ::write(efd, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
  }

  void SetFd(int aFd) {
    std::lock_guard guard(fdLock);
    if (efd >= 0)
      ::close(efd);
    efd = aFd;
  }

  void Drain() {
    std::uint64_t value = 0;
    while (::read(efd, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }
};

// The thread's waiter. The pointer itself stays usable to the thread's very
// end (objects destroyed after the thread's own may still wait); the owner
// gives up the thread's reference when the thread ends. A wait after that
// (a static destructor on the main thread) gets a waiter that is never
// given back, which is still found through the pointer.
thread_local Waiter* tWaiter = nullptr;

struct WaiterOwner {
  ~WaiterOwner() {
    if (tWaiter)
      tWaiter->Release();
    tWaiter = nullptr;
  }
};

thread_local WaiterOwner tWaiterOwner;

// A forked child must not share its parent's wake-up descriptor: it would
// swallow the parent's notifications. The child makes a waiter of its own
// at its first wait; the old one's lock may have been held by a thread of
// the parent that is not in the child, so its descriptor is closed without
// the lock and the waiter itself is left alone (kept here). Nothing is
// allocated here: an allocator lock may be held by a vanished thread.
Waiter* gLeftAtFork = nullptr;

void ForgetWaiterAfterFork() {
  if (!tWaiter)
    return;
  Waiter* old = tWaiter;
  tWaiter = nullptr;
  if (old->efd >= 0)
    ::close(old->efd);
  old->efd = -1;
  gLeftAtFork = old;
}

Waiter& ThisWaiter() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, ForgetWaiterAfterFork);
  (void)registered;
  if (!tWaiter) {
    tWaiter = new Waiter;
    (void)&tWaiterOwner;  // its first use arranges the release at the thread's end
  }
  return *tWaiter;
}

// Milliseconds left for poll (-1 = no limit), 0 once the deadline passed.
int MillisLeft(std::uint32_t aTimeoutMs, Clock::time_point aDeadline) {
  if (aTimeoutMs == kInfinite)
    return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

} // namespace

namespace detail {
struct WaitLink {
  WaitLink* prev = nullptr;
  WaitLink* next = nullptr;
  Waiter* waiter = nullptr;
};
} // namespace detail

// Lets the wait functions reach the events' private state.
struct WaitAccess {
  // Takes the event's signal if it is there, linking nothing. Without a
  // descriptor to keep in step no lock is needed: a Set touches nothing of
  // the event once it has let go of the lock, and the event's destructor
  // waits for that, so whoever goes on from here may free the event.
  static bool TryTake(Event& e) {
    if (!e.fSignaled.load(std::memory_order_acquire))
      return false;
    if (e.fManualReset)
      return true;
    if (!e.fHasMirror.load(std::memory_order_acquire)) {
      bool expected = true;
      return e.fSignaled.compare_exchange_strong(expected, false, std::memory_order_acq_rel);
    }
    std::lock_guard guard(e.fLock);
    return e.TakeLocked();
  }
  // Links the waiter unless the signal is there already (then taken: true).
  static bool TakeOrLink(Event& e, detail::WaitLink& aLink) {
    std::lock_guard guard(e.fLock);
    if (e.TakeLocked())
      return true;
    e.Link(aLink);
    return false;
  }
  static void Unlink(Event& e, detail::WaitLink& aLink) {
    std::lock_guard guard(e.fLock);
    e.Unlink(aLink);
  }
};

Event::Event(bool manualReset, bool initialState, std::string name)
    : fSignaled(initialState), fManualReset(manualReset), fName(std::move(name)) {}

Event::~Event() {
  // A Set that woke the last waiter may still be leaving the lock; taking it
  // once makes sure no thread is inside before its memory goes.
  { std::lock_guard guard(fLock); }
  if (fMirror >= 0)
    ::close(fMirror);
}

int Event::Fd() const {
  std::lock_guard guard(fLock);
  if (fMirror < 0) {
    const bool signaled = fSignaled.load();
    fMirror = ::eventfd(signaled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fMirror < 0)
      throw std::system_error(errno, std::generic_category(), "eventfd");
    fHasMirror.store(true, std::memory_order_release);
  }
  return fMirror;
}

bool Event::TakeLocked() {
  if (!fSignaled.load(std::memory_order_acquire))
    return false;
  if (!fManualReset) {
    // Takers without the lock may race for the same signal.
    bool expected = true;
    if (!fSignaled.compare_exchange_strong(expected, false, std::memory_order_acq_rel))
      return false;
    if (fMirror >= 0) {
      std::uint64_t value = 0;
      [[maybe_unused]] ssize_t r = ::read(fMirror, &value, sizeof value);
    }
  }
  return true;
}

void Event::Link(detail::WaitLink& aLink) {
  aLink.prev = nullptr;
  aLink.next = fWaiters;
  if (fWaiters)
    fWaiters->prev = &aLink;
  fWaiters = &aLink;
}

void Event::Unlink(detail::WaitLink& aLink) {
  if (aLink.prev)
    aLink.prev->next = aLink.next;
  else if (fWaiters == &aLink)
    fWaiters = aLink.next;
  if (aLink.next)
    aLink.next->prev = aLink.prev;
  aLink.prev = aLink.next = nullptr;
}

void Event::Set() {
  // Already set: nobody linked needs telling (they were told when it was set).
  if (fSignaled.load(std::memory_order_acquire) && !fHasMirror.load(std::memory_order_acquire))
    return;
  // The waiters are woken once the lock is let go, so that none of them
  // wakes only to sleep on the lock again; each is held meanwhile. Waiters
  // beyond the first few (a stop event many threads watch) are woken under
  // the lock, which needs no memory.
  constexpr std::size_t kWokenOutside = 8;
  Waiter* woken[kWokenOutside];
  std::size_t count = 0;
  {
    std::lock_guard guard(fLock);
    if (fSignaled.load(std::memory_order_relaxed))
      return;
    fSignaled.store(true, std::memory_order_release);
    if (fMirror >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t r = ::write(fMirror, &one, sizeof one);
    }
    for (detail::WaitLink* link = fWaiters; link; link = link->next) {
      if (count < kWokenOutside) {
        link->waiter->AddRef();
        woken[count++] = link->waiter;
      } else {
        link->waiter->Notify();
      }
    }
  }
  // Nothing of the event is touched from here on: a woken thread may free it.
  for (std::size_t i = 0; i < count; ++i) {
    woken[i]->Notify();
    woken[i]->Release();
  }
}

void Event::Reset() {
  if (!fHasMirror.load(std::memory_order_acquire)) {
    fSignaled.store(false, std::memory_order_release);
    return;
  }
  std::lock_guard guard(fLock);
  fSignaled.store(false, std::memory_order_release);
  std::uint64_t value = 0;
  [[maybe_unused]] ssize_t r = ::read(fMirror, &value, sizeof value);
}

bool Event::TryConsume() {
  std::lock_guard guard(fLock);
  if (fMirror < 0)
    return TakeLocked();
  if (TakeLocked())
    return true;
  // A descriptor that says "set" while the event is not: bring it in step.
  std::uint64_t value = 0;
  [[maybe_unused]] ssize_t r = ::read(fMirror, &value, sizeof value);
  return false;
}

WaitResult Event::Wait(std::uint32_t timeoutMs) {
  Event* self = this;
  return WaitForAnyOrFd(std::span<Event* const>(&self, 1), {}, timeoutMs).result;
}

void ReleaseThreadWakeUp() {
  ThisWaiter().SetFd(-1);
}

WaitAnyResult WaitForAny(std::span<Event* const> events, std::uint32_t timeoutMs) {
  return WaitForAnyOrFd(events, {}, timeoutMs);
}

WaitAnyResult WaitForAnyOrFd(std::span<Event* const> events, std::span<pollfd> fds, std::uint32_t timeoutMs) {
  constexpr std::size_t kMaxFds = 7;
  constexpr std::size_t kInlineLinks = 16;
  if ((events.empty() && fds.empty()) || fds.size() > kMaxFds)
    return {WaitResult::Failed, 0};
  for (std::size_t i = 0; i < events.size(); ++i)
    if (WaitAccess::TryTake(*events[i]))
      return {WaitResult::Signaled, i};
  for (pollfd& p : fds)
    p.revents = 0;
  if (timeoutMs == 0 && fds.empty())
    return {WaitResult::Timeout, 0};

  if (events.empty()) {
    // Nothing can notify: a plain poll does.
    for (;;) {
      const int n = ::poll(fds.data(), fds.size(), timeoutMs == kInfinite ? -1 : static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX)));
      if (n > 0)
        for (std::size_t k = 0; k < fds.size(); ++k)
          if (fds[k].revents != 0)
            return {WaitResult::Signaled, k};
      if (n == 0)
        return {WaitResult::Timeout, 0};
      if (errno != EINTR)
        return {WaitResult::Failed, 0};
    }
  }

  Waiter& waiter = ThisWaiter();
  const bool polling = !fds.empty();
  if (polling && waiter.efd < 0) {
    waiter.SetFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (waiter.efd < 0)
      return {WaitResult::Failed, 0};
  }
  waiter.state.store(kRunning, std::memory_order_relaxed);

  detail::WaitLink inlineLinks[kInlineLinks];
  std::unique_ptr<detail::WaitLink[]> heapLinks;
  detail::WaitLink* links = inlineLinks;
  if (events.size() > kInlineLinks) {
    heapLinks = std::make_unique<detail::WaitLink[]>(events.size());
    links = heapLinks.get();
  }
  std::size_t linked = 0;
  auto unlinkAll = [&] {
    for (std::size_t i = 0; i < linked; ++i)
      WaitAccess::Unlink(*events[i], links[i]);
  };
  for (; linked < events.size(); ++linked) {
    links[linked].waiter = &waiter;
    if (WaitAccess::TakeOrLink(*events[linked], links[linked])) {
      unlinkAll();
      return {WaitResult::Signaled, linked};
    }
  }

  pollfd polled[kMaxFds + 1];
  const std::size_t nfds = fds.size();
  if (polling) {
    std::copy(fds.begin(), fds.end(), polled);
    polled[nfds] = pollfd{waiter.efd, POLLIN, 0};
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
  // Back to running after a wake-up, before the events are looked at again.
  // A read-modify-write, not a plain store: a Set that signals one of the
  // events now may already have found the waiter notified (by whatever woke
  // it) and left it so; a plain store could then overtake the look at the
  // event (a store waits in the processor's buffer while later loads go
  // ahead), and the next sleep would miss that Set. The exchange either
  // reads that Set's notification, and with it the signal, or comes before
  // it, and the Set then notifies again.
  auto awake = [&waiter] { waiter.state.exchange(kRunning, std::memory_order_acq_rel); };
  for (;;) {
    const int wait = MillisLeft(timeoutMs, deadline);
    std::uint32_t expected = kRunning;
    const bool sleep = wait != 0 &&
                       waiter.state.compare_exchange_strong(expected, polling ? kPolling : kSleeping,
                                                            std::memory_order_acq_rel);
    if (polling) {
      // Without a pending notification the descriptors are still looked at.
      const bool notified = !sleep && wait != 0;
      int n = 0;
      if (notified) {
        for (std::size_t k = 0; k <= nfds; ++k)
          polled[k].revents = 0;
      } else {
        n = ::poll(polled, nfds + 1, sleep ? wait : 0);
      }
      awake();
      if (n > 0 && (polled[nfds].revents & POLLIN))
        waiter.Drain();
      if (n < 0) {
        if (errno != EINTR) {
          unlinkAll();
          return {WaitResult::Failed, 0};
        }
        for (std::size_t k = 0; k <= nfds; ++k)
          polled[k].revents = 0;
      }
    } else if (sleep) {
      timespec ts{};
      timespec* limit = nullptr;
      if (wait > 0) {
        ts.tv_sec = wait / 1000;
        ts.tv_nsec = static_cast<long>(wait % 1000) * 1000000L;
        limit = &ts;
      }
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&waiter.state), FUTEX_WAIT_PRIVATE, kSleeping, limit,
                nullptr, 0);
      awake();
    } else {
      awake();
    }
    for (std::size_t i = 0; i < events.size(); ++i)
      if (WaitAccess::TryTake(*events[i])) {
        unlinkAll();
        return {WaitResult::Signaled, i};
      }
    if (polling) {
      for (std::size_t k = 0; k < nfds; ++k)
        fds[k].revents = polled[k].revents;
      for (std::size_t k = 0; k < nfds; ++k)
        if (polled[k].revents != 0) {
          unlinkAll();
          return {WaitResult::Signaled, events.size() + k};
        }
    }
    if (MillisLeft(timeoutMs, deadline) == 0) {
      unlinkAll();
      return {WaitResult::Timeout, 0};
    }
  }
}

} // namespace qv::platform
