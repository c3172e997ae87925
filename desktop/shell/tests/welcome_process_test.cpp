// The welcome and about windows as the user meets them: the program
// Glyphwarden on a virtual screen against the real service. The first start
// shows "Welcome to Glyphwarden" with its links in link blue; unticked and
// closed, the box is stored and the next start shows no welcome; Help >
// About by the menu's keys opens "About Glyphwarden".
#include "desktop/client/tests/client_host.h"
#include "desktop/shell/tests/process_host.h"
#include "testing/temp_root.h"

#include <filesystem>

namespace qv::glyphwarden::testing {
namespace {
namespace welcome_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::ServiceProgram;

const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0$";
const std::string kWelcome = "^Welcome to Glyphwarden$";

std::string Stored(const std::string& aSection, const std::string& aName) {
  std::string value =
      Catalogue("SELECT value FROM settings WHERE section = '" + aSection + "' AND name = '" + aName + "'");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
    value.pop_back();
  return value;
}

// Plainly blue pixels (the links' colour) in the rows from aTop to aBottom.
int BluePixels(const Shot& aShot, int aWidth, int aTop, int aBottom) {
  int blue = 0;
  for (int y = aTop; y < aBottom; ++y)
    for (int x = 0; x < aWidth; ++x) {
      const std::uint32_t pixel = aShot.Pixel(x, y);
      const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
      blue += pixel != 0xFFFFFFFF && b >= 200 && r <= 80 && g <= 80;
    }
  return blue;
}

TEST(WelcomeProcess, TheFirstShowWelcomesUntilTheBoxIsUntickedAndHelpAboutOpensByItsKeys) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  {
    desktop::TGlyphwardenClientModuleList modules;
    desktop::testing::ClientHost host(modules);
    ASSERT_TRUE(host.Connect());
  }
  XServer x;
  const fs::path root = qv::testing::MachineRoot();
  {
    Process program({QV_GLYPHWARDEN_EXE}, x.Environment());
    ASSERT_FALSE(WaitForWindow(kMainWindow, 60s, true).empty());
    const std::string welcome = WaitForWindow(kWelcome, 30s, true);
    ASSERT_FALSE(welcome.empty());
    // Its text shows links in blue: below the header, above the box.
    int blue = 0;
    for (int i = 0; i < 50 && blue < 20; ++i) {
      std::this_thread::sleep_for(100ms);
      std::map<std::string, int> geometry = WindowGeometry(welcome);
      ASSERT_GT(WindowShot(welcome, root / "welcome.xwd"), 0u);
      const Shot shot(root / "welcome.xwd");
      blue = BluePixels(shot, geometry["WIDTH"], 64, geometry["HEIGHT"] - 44);
    }
    EXPECT_GE(blue, 20);

    // Unticked and closed: stored, and the window goes.
    Keys(welcome, {"alt+s"});
    Keys(welcome, {"alt+c"});
    std::string stored;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         stored != "0" && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms))
      stored = Stored("startup", "showwelcome");
    EXPECT_EQ(stored, "0");
    EXPECT_TRUE(FindWindows(kWelcome).empty());
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(30s), 0);
  }
  {
    Process program({QV_GLYPHWARDEN_EXE}, x.Environment());
    const std::string window = WaitForWindow(kMainWindow, 60s, true);
    ASSERT_FALSE(window.empty());
    // Help > About by the menu's keys; by then the first show is long done.
    Keys(window, {"alt+h"});
    Keys(window, {"a"});
    const std::string about = WaitForWindow("^About Glyphwarden$", 30s, true);
    EXPECT_FALSE(about.empty());
    EXPECT_TRUE(FindWindows(kWelcome).empty());
    if (!about.empty()) {
      std::map<std::string, int> geometry = WindowGeometry(about);
      EXPECT_EQ(geometry["WIDTH"], 556);
      EXPECT_EQ(geometry["HEIGHT"], 468);
      // Shot by itself, the modal window shows its white panel.
      ASSERT_GT(WindowShot(about, root / "about.xwd"), 0u);
      const Shot shot(root / "about.xwd");
      EXPECT_EQ(shot.Pixel(10, 100), 0xFFFFFFu);
      Keys(about, {"Escape"});
      for (int i = 0; i < 50 && !FindWindows("^About Glyphwarden$").empty(); ++i)
        std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(FindWindows("^About Glyphwarden$").empty());
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(30s), 0);
  }
}

} // namespace
} // namespace welcome_process_test
} // namespace
} // namespace qv::glyphwarden::testing
