#include "platform/event.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left for poll (-1 = no limit), 0 once the deadline passed.
int PollTimeout(std::uint32_t timeoutMs, Clock::time_point deadline) {
  if (timeoutMs == kInfinite)
    return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

Event::Event(bool manualReset, bool initialState, std::string name)
    : fManualReset(manualReset), fName(std::move(name)) {
  fFd = ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fFd < 0)
    throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() { ::close(fFd); }

// The eventfd counter may go above one, but a read empties it whole, so two
// Sets before a wait still release only one waiter of an auto-reset event.
void Event::Set() {
  std::uint64_t one = 1;
  while (::write(fFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Event::Reset() {
  std::uint64_t value = 0;
  while (::read(fFd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool Event::TryConsume() {
  std::uint64_t value = 0;
  for (;;) {
    if (::read(fFd, &value, sizeof value) == sizeof value)
      return true;
    if (errno != EINTR)
      return false;
  }
}

bool Event::IsSet() const {
  pollfd p{fFd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

WaitResult Event::Wait(std::uint32_t timeoutMs) {
  Event* self = this;
  return WaitForAny(std::span<Event* const>(&self, 1), timeoutMs).result;
}

WaitAnyResult WaitForAny(std::span<Event* const> events, std::uint32_t timeoutMs) {
  if (events.empty())
    return {WaitResult::Failed, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
  std::vector<pollfd> fds(events.size());
  for (std::size_t i = 0; i < events.size(); ++i)
    fds[i] = pollfd{events[i]->Fd(), POLLIN, 0};
  for (;;) {
    int n = ::poll(fds.data(), fds.size(), PollTimeout(timeoutMs, deadline));
    if (n < 0 && errno != EINTR)
      return {WaitResult::Failed, 0};
    if (n > 0) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLERR | POLLNVAL))
          return {WaitResult::Failed, i};
        if (!(fds[i].revents & POLLIN))
          continue;
        // Another waiter may have taken an auto-reset signal since poll saw it.
        if (events[i]->ManualReset() || events[i]->TryConsume())
          return {WaitResult::Signaled, i};
      }
    }
    if (PollTimeout(timeoutMs, deadline) == 0)
      return {WaitResult::Timeout, 0};
  }
}

} // namespace qv::platform
