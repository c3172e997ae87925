#pragma once
// TPerformanceManager: named timers, so that call sites can say what they
// would measure. The delivered programs measure nothing.
#include "foundation/oop/patterns/singleton.h"

#include <cstdint>
#include <string_view>

namespace qv {

class TPerformanceManagerInstance : public TObjectEx {
  QV_OBJECT(TPerformanceManagerInstance, Exception)
};

class TPerformanceManager : public TSingleton<TPerformanceManagerInstance> {
public:
  static void StartTimer(std::string_view, std::string_view = {}) {}
  static void StartTimer(std::string_view, TVarArgs, std::string_view = {}) {}
  static int64_t PauseTimer(std::string_view) { return 0; }
  static int64_t PauseTimer(std::string_view, TVarArgs) { return 0; }
};

} // namespace qv
