// Ctrl+O in the program Glyphwarden on a virtual screen against the real
// service opens the options dialog, which the screen shows over the main
// window (its own window shot); Escape closes it and its placement reaches
// the catalogue.
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"
#include "desktop/shell/tests/shell_fixture.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace qv::glyphwarden::testing {
namespace {
namespace options_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;

const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0$";

// Whether a window's screenshot shows it drawn: not the black of a window
// mapped before its first frame, and many colours (captions, frames, the
// tab bar).
bool Drawn(const Shot& aShot, int aWidth, int aHeight) {
  const std::vector<std::uint32_t> pixels = aShot.Area(0, 0, aWidth - 1, aHeight - 1);
  if (pixels.empty())
    return false;
  const auto black = static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), 0u));
  const std::set<std::uint32_t> colours(pixels.begin(), pixels.end());
  return black * 10 < pixels.size() && colours.size() >= 8;
}

TEST(OptionsProcess, CtrlOOpensTheOptionsDialogOverTheMainWindow) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TurnOffWelcome();
  {
    desktop::TGlyphwardenClientModuleList modules;
    desktop::testing::ClientHost host(modules);
    ASSERT_TRUE(host.Connect());  // the service takes connections now
  }
  XServer x;
  const fs::path root = std::getenv("QUORVANE_ROOT");
  Process program({QV_GLYPHWARDEN_EXE}, x.Environment());
  const std::string window = WaitForWindow(kMainWindow, 60s, true);
  ASSERT_FALSE(window.empty());

  Keys(window, {"ctrl+o"});
  const std::string options = WaitForWindow("^Options$", 30s, true);
  ASSERT_FALSE(options.empty());
  auto geometry = WindowGeometry(options);
  EXPECT_GE(geometry["WIDTH"], 638);
  EXPECT_GE(geometry["HEIGHT"], 410);
  // Drawn (bounded: the first frame may come a moment after the map).
  const fs::path shot = root / "options.xwd";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool drawn = false;
  do {
    ASSERT_GT(WindowShot(options, shot), 0u);
    drawn = Drawn(Shot(shot), geometry["WIDTH"], geometry["HEIGHT"]);
    if (!drawn)
      std::this_thread::sleep_for(100ms);
  } while (!drawn && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(RedPixels(shot), 0u);

  Keys(options, {"Escape"});
  const auto closed = std::chrono::steady_clock::now() + 20s;
  while (!FindWindows("^Options$", true).empty() && std::chrono::steady_clock::now() < closed)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(FindWindows("^Options$", true).empty());

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
  ASSERT_TRUE(service.Stop());
  // Where the dialog was is kept for the next time.
  EXPECT_EQ(Catalogue("select count(*) from settings where section = 'forms' and name like 'options.%'"), "5\n");
}

} // namespace
} // namespace options_process_test
} // namespace
} // namespace qv::glyphwarden::testing
