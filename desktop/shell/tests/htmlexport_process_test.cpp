// Tools > HTML Export by its menu keys opens the HTML export wizard in the
// program Glyphwarden on a virtual screen against the real service, with the
// program's default template in place; Esc closes it again.
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"

namespace qv::glyphwarden::testing {
namespace {
namespace htmlexport_process_test {
namespace {

using namespace std::chrono_literals;
using desktop::testing::FontCatalogue;

TEST(HTMLExportProcess, ToolsHTMLExportByItsMenuKeysOpensTheWizard) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();

  XServer x;
  Process program({QV_GLYPHWARDEN_EXE}, x.Environment());
  const std::string window = WaitForWindow("^Glyphwarden 12\\.0\\.0\\.0");
  ASSERT_FALSE(window.empty());
  Keys(window, {"alt+t"});
  Keys(window, {"h"});
  const std::string title = "^Generate Web-based Collection of Fonts Wizard$";
  const std::string wizard = WaitForWindow(title, 30s, true);
  ASSERT_FALSE(wizard.empty());
  const std::filesystem::path root = std::getenv("QUORVANE_ROOT");
  EXPECT_GT(WindowShot(wizard, root / "wizard.xwd"), 0u);
  // The program carries its default template and put it where the wizard
  // looks for it.
  for (const char* file : {"mainpage.htf", "fontpage.htf", "fontitem.htf", "screen.css", "images/ft-ot-ttf.png"})
    EXPECT_TRUE(std::filesystem::exists(root / "ProgramData" / "Glyphwarden" / "template" / file)) << file;
  Keys(wizard, {"Escape"});
  bool closed = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       !closed && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
    closed = FindWindows(title, true).empty();
  EXPECT_TRUE(closed);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace
} // namespace htmlexport_process_test
} // namespace
} // namespace qv::glyphwarden::testing
