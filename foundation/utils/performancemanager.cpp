/*
 * Hooks the timer singleton into the ordered shut-down: the procedure registers at priority 2,
 * frees the instance on ieFinalize and ignores ieInitialize.
 */
#include "foundation/utils/performancemanager.h"

#include "foundation/utils/initializer.h"

namespace qv {

namespace {

void PerformanceManagerUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(PerformanceManagerUnit, 2);
  else if (aEvent == ieFinalize)
    TPerformanceManager::FreeInstance();
}

const TUnitRegistration gRegistration(PerformanceManagerUnit);

} // namespace

} // namespace qv
