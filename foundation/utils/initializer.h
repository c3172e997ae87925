#pragma once
// Start-up and shut-down of process-wide services in an explicit order.
// Each unit that owns such a service registers one procedure with a priority;
// the program runs them in ascending priority and, at exit, in reverse.
#include <cstdint>
#include <vector>

namespace qv {

enum TInitializerEvent { ieRegister = 0, ieInitialize = 1, ieFinalize = 2 };

using TInitializerProc = void (*)(TInitializerEvent aEvent);

struct TInitializerEntry {
  int32_t fPriority;
  TInitializerProc fProc;
};

class TUnitInitializer {
public:
  TUnitInitializer() = delete;

  static void Register(TInitializerProc aInitializerProc, int32_t aPriority);
  static void RegisterDone();
  static void Initialize();
  static void Finalize();

  // 0 registering, 1 closed, 2 initializing, 3 initialized, 4 finalizing, 5 finalized.
  static uint8_t State();

  // Returns to state 0, as in a process that has just started: with the
  // units' own registrations (aKeepUnits) or with none. Only for tests that
  // drive several start-ups in one process.
  static void ResetForTesting(bool aKeepUnits = true);
};

// Static registration object: a unit defines one at namespace scope, which
// hands ieRegister to its procedure before main runs.
struct TUnitRegistration {
  explicit TUnitRegistration(TInitializerProc aProc);
};

} // namespace qv
