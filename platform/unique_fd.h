#pragma once
// Sole owner of a file descriptor: closed when the owner goes away.
#include <unistd.h>
#include <utility>

namespace qv::platform {

class UniqueFd {
public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fFd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fFd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const noexcept { return fFd; }
  bool Valid() const noexcept { return fFd >= 0; }
  explicit operator bool() const noexcept { return Valid(); }

  // Gives up ownership without closing.
  int Release() noexcept { return std::exchange(fFd, -1); }

  void Reset(int fd = -1) noexcept {
    int old = std::exchange(fFd, fd);
    if (old >= 0 && old != fd)
      ::close(old);
  }

private:
  int fFd = -1;
};

} // namespace qv::platform
