#pragma once
// The configuration utility's machine-wide single-instance mutex: the first
// copy takes it when it is first asked for and holds it until it ends; a
// later copy finds it owned and does not open its window.
#include "foundation/oop/patterns/singleton.h"
#include "foundation/threading/synchronisation.h"

namespace qv::lmxcpl {

inline constexpr const char* kUtilityMutexName = "Global\\{93AC6C81-F7F7-4466-B3C5-FBA59C8E8833}";

class TMutexInstance : public TNamedMutex {
  QV_OBJECT(TMutexInstance, ENamedMutexException)

public:
  TMutexInstance();
  ~TMutexInstance() override;
};

class TAppMutex : public TSingleton<TMutexInstance> {
public:
  // Whether this process holds the utility's mutex (created on first use).
  static bool CallerAquired() { return Instance().CallerAcquired(); }
};

} // namespace qv::lmxcpl
