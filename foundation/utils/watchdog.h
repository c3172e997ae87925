#pragma once
// TWatchDog guards a stop sequence that might hang. Armed once with a time
// limit, it writes a "WatchDog Timeout" error report if the process is still
// there when the limit expires and, armed with self-destruct, ends the process
// with exit code 1. Finalising the unit (priority 5) disarms it.
#include "foundation/threading/threadex.h"

#include <cstdint>
#include <memory>

namespace qv {

QV_DECLARE_EXCEPTION(EWatchDogException, EThreadExException);

class TWatchDogInstance : public TThreadEx {
  QV_OBJECT(TWatchDogInstance, EWatchDogException)

public:
  // Started at once; aTimeOut in seconds.
  TWatchDogInstance(bool aSelfDestruct, uint32_t aTimeOut);
  ~TWatchDogInstance() override;

protected:
  void TerminateRequested() override;
  void Execute() override;

private:
  bool fSelfDestruct;
  uint32_t fTimeOut;
  std::unique_ptr<platform::Event> fWaitSignal;
};

class TWatchDog {
public:
  TWatchDog() = delete;

  // Arms the watchdog unless it is armed already: the first arming stays in
  // force and is neither re-armed nor extended.
  static void WatchIt(bool aSelfDestruct, uint32_t aTimeOut);
  // Frees the watchdog thread if one was armed.
  static void Disarm();
  static bool Armed();
};

} // namespace qv
