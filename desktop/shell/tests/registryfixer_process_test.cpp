// Tools > Registry Fixer by its menu keys opens the registry fixer window in
// the program Glyphwarden on a virtual screen against the real service;
// Escape closes it and the program still ends cleanly.
#include "desktop/client/tests/client_host.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"

namespace qv::glyphwarden::testing {
namespace {
namespace registryfixer_process_test {
namespace {

using namespace std::chrono_literals;

TEST(RegistryFixerProcess, ToolsRegistryFixerByItsMenuKeysOpensTheWindow) {
  desktop::testing::ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TurnOffWelcome();

  XServer x;
  Process program({QV_GLYPHWARDEN_EXE}, x.Environment());
  const std::string window = WaitForWindow("^Glyphwarden 12\\.0\\.0\\.0");
  ASSERT_FALSE(window.empty());
  Keys(window, {"alt+t"});
  Keys(window, {"r"});
  const std::string fixer = WaitForWindow("^Registry Fixer$", 30s);
  EXPECT_FALSE(fixer.empty());
  if (!fixer.empty()) {
    Keys(fixer, {"Escape"});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!FindWindows("^Registry Fixer$", true).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(FindWindows("^Registry Fixer$", true).empty());
  }

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace
} // namespace registryfixer_process_test
} // namespace
} // namespace qv::glyphwarden::testing
