#include "foundation/utils/initializer.h"

#include "foundation/rtl/exception.h"

#include <algorithm>
#include <cstdio>

namespace qv {

namespace {

struct Registry {
  std::vector<TInitializerEntry> entries;
  // What the units' static registrations entered, for ResetForTesting.
  std::vector<TInitializerEntry> units;
  bool registeringUnit = false;
  uint8_t state = 0;

  ~Registry() {
    // The end-of-process check: units that were started and not ended. An
    // exception cannot leave a destructor, so the complaint goes to stderr
    // and the list is left as it is.
    if (state >= 2 && state != 5 && !entries.empty())
      std::fputs("TUnitInitializer.Destroy : State != finalized\n", stderr);
  }
};

// Function-local so that registrations from other units' static start-up
// always find it constructed.
Registry& Reg() {
  static Registry r;
  return r;
}

void CallGuarded(TInitializerProc proc, TInitializerEvent event) {
  try {
    proc(event);
  } catch (...) {
    // One failing unit must not keep the others from starting or stopping.
  }
}

} // namespace

void TUnitInitializer::Register(TInitializerProc aInitializerProc, int32_t aPriority) {
  Registry& r = Reg();
  if (r.state != 0)
    throw Exception("TUnitInitializer.RegisterFinalizer : You are too late, register process already completed!\"");
  r.entries.push_back({aPriority, aInitializerProc});
  if (r.registeringUnit)
    r.units.push_back({aPriority, aInitializerProc});
}

TUnitRegistration::TUnitRegistration(TInitializerProc aProc) {
  Registry& r = Reg();
  r.registeringUnit = true;
  try {
    aProc(ieRegister);
  } catch (...) {
    r.registeringUnit = false;
    throw;
  }
  r.registeringUnit = false;
}

void TUnitInitializer::RegisterDone() {
  Registry& r = Reg();
  if (r.state != 0)
    throw Exception("TUnitInitializer.RegisterDone : Invalid State Change!\"");
  r.state = 1;
}

void TUnitInitializer::Initialize() {
  Registry& r = Reg();
  if (r.state >= 2)
    throw Exception("TUnitInitializer.Initialize : Already initialized!\"");
  r.state = 2;
  std::sort(r.entries.begin(), r.entries.end(),
            [](const TInitializerEntry& a, const TInitializerEntry& b) { return a.fPriority < b.fPriority; });
  for (const TInitializerEntry& e : r.entries)
    CallGuarded(e.fProc, ieInitialize);
  r.state = 3;
}

void TUnitInitializer::Finalize() {
  Registry& r = Reg();
  if (r.state != 3)
    throw Exception("TUnitInitializer.Finalize : State != initialized!");
  r.state = 4;
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
    CallGuarded(it->fProc, ieFinalize);
  r.state = 5;
}

uint8_t TUnitInitializer::State() { return Reg().state; }

void TUnitInitializer::ResetForTesting(bool aKeepUnits) {
  Registry& r = Reg();
  if (aKeepUnits)
    r.entries = r.units;
  else
    r.entries.clear();
  r.state = 0;
}

} // namespace qv
