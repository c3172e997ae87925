// Lettermill with recording modules and connectors registered, for tests
// that watch a whole service process start and stop.
#include "foundation/ncl/system.h"
#include "foundation/utils/initializer.h"
#include "service/services/qvlmx.h"
#include "service/testhost/recorders.h"

QV_PROGRAM_IDENTITY("Lettermill", "3.0", "Quorvane\\Lettermill\\3.0");

namespace {

void RecordersUnit(qv::TInitializerEvent aEvent) {
  if (aEvent == qv::ieRegister)
    qv::TUnitInitializer::Register(RecordersUnit, 50);
  else if (aEvent == qv::ieInitialize)
    qv::testhost::RegisterRecorders();
}

const qv::TUnitRegistration gRegistration(RecordersUnit);

} // namespace

int main(int argc, char** argv) { return qv::LettermillProgram(argc, argv); }
