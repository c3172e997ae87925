// Tools > Tag Manager by its menu keys opens the tag manager window in the
// program Glyphwarden on a virtual screen against the real service.
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"

namespace qv::glyphwarden::testing {
namespace {
namespace tagmanager_process_test {

using namespace std::chrono_literals;
using desktop::testing::FontCatalogue;

TEST(TagManagerProcess, ToolsTagManagerByItsMenuKeysOpensTheWindow) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();

  XServer x;
  Process program({QV_GLYPHWARDEN_EXE}, x.Environment());
  const std::string window = WaitForWindow("^Glyphwarden 12\\.0\\.0\\.0");
  ASSERT_FALSE(window.empty());
  Keys(window, {"alt+t"});
  Keys(window, {"t"});
  const std::string manager = WaitForWindow("^Tag Manager$", 30s);
  EXPECT_FALSE(manager.empty());
  if (!manager.empty())
    Keys(manager, {"Escape"});

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace tagmanager_process_test
} // namespace
} // namespace qv::glyphwarden::testing
