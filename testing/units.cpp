// Test programs of the layers that have units: each test starts with fresh
// error-report counters, and the program ends its units as a program does.
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "testing/hooks.h"

namespace {

void FreshReportState() { qv::TExceptionHandler::ResetForTesting(); }

void EndUnits() {
  // A test program is no program of the suite: it starts its units only
  // where a test asks for it. Units left running are ended here; units that
  // never started have nothing to end.
  if (qv::TUnitInitializer::State() == 3)
    qv::TUnitInitializer::Finalize();
  else if (qv::TUnitInitializer::State() < 2)
    qv::TUnitInitializer::ResetForTesting(false);
}

const bool gRegistered = [] {
  qv::testing::BeforeEachTest(FreshReportState);
  qv::testing::AtProgramEnd(EndUnits);
  return true;
}();

} // namespace
