#include "testing/hooks.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qv::testing {

namespace {

struct Hooks {
  std::vector<void (*)()> before, after, end;
};

Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

void RunAll(const std::vector<void (*)()>& aProcs) {
  for (void (*proc)() : aProcs)
    proc();
}

// Every test runs under a machine root of its own, made before its fixture
// and removed after it, and starts with the process-wide state the hooks reset.
// The child of a death test (a fresh process that runs the test again up to
// its death statement) works in the root of the test that started it.
class PerTest : public ::testing::EmptyTestEventListener {
public:
  explicit PerTest(bool aOwnRoots) : fOwnRoots(aOwnRoots) {}

private:
  void OnTestStart(const ::testing::TestInfo&) override {
    if (fOwnRoots)
      fRoot = std::make_unique<TempRoot>();
    RunAll(TheHooks().before);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    RunAll(TheHooks().after);
    fRoot.reset();
  }

  bool fOwnRoots;
  std::unique_ptr<TempRoot> fRoot;
};

} // namespace

void BeforeEachTest(void (*aProc)()) { TheHooks().before.push_back(aProc); }
void AfterEachTest(void (*aProc)()) { TheHooks().after.push_back(aProc); }
void AtProgramEnd(void (*aProc)()) { TheHooks().end.push_back(aProc); }

} // namespace qv::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
  int result = 0;
  {
    std::unique_ptr<qv::testing::TempRoot> root;  // for suite set-ups
    if (!deathTestChild)
      root = std::make_unique<qv::testing::TempRoot>();
    ::testing::UnitTest::GetInstance()->listeners().Append(new qv::testing::PerTest(!deathTestChild));
    result = RUN_ALL_TESTS();
  }
  qv::testing::RunAll(qv::testing::TheHooks().end);
  return result;
}
