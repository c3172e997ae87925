#pragma once
// The proxy-running mutex: open (never owned) from the program's unit
// initialisation to its finalisation, so that every session can see that a
// proxy runs. A second copy of the proxy simply opens the same name.
#include <memory>

namespace qv::platform {
class NamedMutex;
}

namespace qv::relaydesk {

class TAppMutex {
public:
  // Creates or opens the mutex; raises when neither works.
  TAppMutex();
  ~TAppMutex();
  TAppMutex(const TAppMutex&) = delete;
  TAppMutex& operator=(const TAppMutex&) = delete;

private:
  std::unique_ptr<platform::NamedMutex> fMutex;
};

// Registers the unit that makes and frees the program's TAppMutex (priority
// 1). Only the program calls it, so no other process that links the units
// claims to be a proxy.
void RegisterAppMutexUnit();

// The proxy-connected mutex, open while a connection is up.
std::unique_ptr<platform::NamedMutex> CreateConnectedMutex();

} // namespace qv::relaydesk
