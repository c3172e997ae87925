/*
 * Numbers each registered object from one shared counter, whatever its address or name, and has
 * the unit lifecycle free the singleton that holds the counter.
 */
#include "foundation/threading/threadmanager.h"

#include "foundation/utils/initializer.h"

namespace qv {

int32_t TThreadManager::RegisterObject(const void*, std::string_view) { return Instance().NextObjectNumber(); }

namespace {

void ThreadManagerUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(ThreadManagerUnit, 1);
  else if (aEvent == ieFinalize)
    TThreadManager::FreeInstance();
}

const TUnitRegistration gRegistration(ThreadManagerUnit);

} // namespace

} // namespace qv
