#pragma once
// The desktop program's machine-wide mutex: the first copy of the program
// takes it at creation and holds it until it ends; a later copy finds it
// owned and does not run.
#include "foundation/oop/patterns/singleton.h"
#include "foundation/threading/synchronisation.h"

namespace qv {

inline constexpr const char* kAppMutexName = "Global\\{6A0C15CE-4AD0-42FC-9760-F7F60D0A0774}";

class TMutexInstance : public TNamedMutex {
  QV_OBJECT(TMutexInstance, ENamedMutexException)

public:
  TMutexInstance();
  ~TMutexInstance() override;
};

class TAppMutex : public TSingleton<TMutexInstance> {
public:
  // Whether this process holds the program's mutex (created on first use).
  static bool CallerAcquired() { return Instance().CallerAcquired(); }
};

} // namespace qv
