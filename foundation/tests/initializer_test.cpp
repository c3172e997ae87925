/*
 * Tests the static registry that runs start-up and shut-down procedures by priority. The
 * registered procedures append letters to a shared trace, from which the tests read the order of
 * the calls. Since registry and trace outlive a test, the fixture resets the registry before and
 * after each one and empties the trace before it starts.
 */
#include "foundation/utils/initializer.h"
#include "foundation/rtl/exception.h"

#include <gtest/gtest.h>
#include <string>

namespace {
namespace initializer_test {

using namespace qv;

std::string gTrace;

template <char Name, bool ThrowOnInit = false>
void Proc(TInitializerEvent e) {
  if (e == ieInitialize) {
    // The letter is written before the throw, so a failing entry still shows in the trace.
    gTrace += Name;
    if (ThrowOnInit)
      throw Exception("boom");
  } else if (e == ieFinalize) {
    // Finalizing writes the lower-case letter: 'B' becomes 'b'.
    gTrace += static_cast<char>(Name + ('a' - 'A'));
  }
}

class UnitInitializer : public ::testing::Test {
protected:
  void SetUp() override {
    TUnitInitializer::ResetForTesting(false);
    gTrace.clear();
  }
  void TearDown() override { TUnitInitializer::ResetForTesting(); }
};

void ExpectMessage(void (*call)(), const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << text;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), text);
  }
}

TEST_F(UnitInitializer, RunsByPriorityAndFinalizesInReverse) {
  // Lower numbers run first: 0, 5, 50 gives B, C, A, and finalizing turns that round.
  TUnitInitializer::Register(Proc<'A'>, 50);
  TUnitInitializer::Register(Proc<'B'>, 0);
  TUnitInitializer::Register(Proc<'C'>, 5);
  TUnitInitializer::Initialize();
  EXPECT_EQ(gTrace, "BCA");
  EXPECT_EQ(TUnitInitializer::State(), 3);
  TUnitInitializer::Finalize();
  EXPECT_EQ(gTrace, "BCAacb");
  EXPECT_EQ(TUnitInitializer::State(), 5);
}

TEST_F(UnitInitializer, AFailingEntryDoesNotStopTheOthers) {
  TUnitInitializer::Register(Proc<'A'>, 50);
  // X throws first, yet C and A still run, Initialize returns normally, and X is finalized as
  // well, in its reversed place.
  TUnitInitializer::Register(Proc<'X', true>, 1);
  TUnitInitializer::Register(Proc<'C'>, 5);
  TUnitInitializer::RegisterDone();
  TUnitInitializer::Initialize();
  TUnitInitializer::Finalize();
  EXPECT_EQ(gTrace, "XCAacx");
}

TEST_F(UnitInitializer, WrongStatesRaiseTheirTexts) {
  TUnitInitializer::RegisterDone();
  ExpectMessage([] { TUnitInitializer::Register(Proc<'A'>, 1); },
                "TUnitInitializer.RegisterFinalizer : You are too late, register process already completed!\"");
  ExpectMessage([] { TUnitInitializer::RegisterDone(); }, "TUnitInitializer.RegisterDone : Invalid State Change!\"");
  // Completed registration is not enough: Finalize needs a preceding Initialize.
  ExpectMessage([] { TUnitInitializer::Finalize(); }, "TUnitInitializer.Finalize : State != initialized!");
  TUnitInitializer::Initialize();
  ExpectMessage([] { TUnitInitializer::Initialize(); }, "TUnitInitializer.Initialize : Already initialized!\"");
  TUnitInitializer::Finalize();
  // The refused Register call left no entry behind, or its letters would be here.
  EXPECT_TRUE(gTrace.empty());
}

} // namespace initializer_test
} // namespace
