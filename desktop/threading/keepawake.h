#pragma once
// Keeps the machine from sleeping while long work reports progress: a
// logind inhibitor lock ("idle:sleep", mode "block") on the system bus,
// held from the first request until Release or destruction. Without logind
// (no system bus, no login manager) nothing is held and nothing fails.
#include <functional>
#include <mutex>

namespace qv::threading {

class TKeepAwake {
public:
  TKeepAwake() = default;
  ~TKeepAwake() { Release(); }
  TKeepAwake(const TKeepAwake&) = delete;
  TKeepAwake& operator=(const TKeepAwake&) = delete;

  // Takes the lock unless held; asks logind at most once per holder.
  void Request();
  void Release();
  bool Held() const;

  // Test seam: what takes a lock (a descriptor, or -1 for none); null
  // restores the login manager.
  static void SetAcquireForTesting(std::function<int()> aAcquire);

private:
  mutable std::mutex fLock;
  int fFd = -1;
  bool fAsked = false;
};

} // namespace qv::threading
