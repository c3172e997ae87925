// Shows the order in which units start and stop: entries registered out of
// order run by ascending priority and stop in reverse; an entry that raises
// while starting does not keep the others from running.
#include "foundation/rtl/exception.h"
#include "foundation/utils/initializer.h"

#include <cstdio>

namespace {

template <int Priority, bool Raises = false>
void Unit(qv::TInitializerEvent aEvent) {
  switch (aEvent) {
  case qv::ieRegister:
    qv::TUnitInitializer::Register(Unit<Priority, Raises>, Priority);
    std::printf("register %d%s\n", Priority, Raises ? " (raises on start)" : "");
    break;
  case qv::ieInitialize:
    std::printf("initialize %d\n", Priority);
    if (Raises)
      throw qv::Exception("start failed");
    break;
  case qv::ieFinalize:
    std::printf("finalize %d\n", Priority);
    break;
  }
}

// As units do it: registration objects made before main runs.
const qv::TUnitRegistration gUnit50(Unit<50>);
const qv::TUnitRegistration gUnit0(Unit<0>);
const qv::TUnitRegistration gUnit5(Unit<5>);
const qv::TUnitRegistration gUnit7(Unit<7, true>);

} // namespace

int main() {
  qv::TUnitInitializer::RegisterDone();
  qv::TUnitInitializer::Initialize();
  qv::TUnitInitializer::Finalize();
  return 0;
}
