// The main window as the user meets it: the program Glyphwarden on a virtual
// screen against the service indexing a folder of real fonts. In safe mode
// its warning shows at once in a band under the toolbars; View > Save Layout
// by the menu's keys opens "Save docking layout", a name with "|" is stored
// with "-" and takes the first layout key; SIGTERM and "-AC" end the program
// with exit 0 and the layout "default" stored in the catalogue.
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"
#include "desktop/shell/tests/shell_fixture.h"

#include "platform/registry.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace qv::glyphwarden::testing {
namespace {
namespace mainwindow_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::FontCatalogue;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0$";

// A stored setting of the catalogue; empty when none.
std::string Stored(const std::string& aSection, const std::string& aName) {
  std::string value =
      Catalogue("SELECT value FROM settings WHERE section = '" + aSection + "' AND name = '" + aName + "'");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
    value.pop_back();
  return value;
}

// Waits until the setting is stored and satisfies aCheck.
template <class Check>
std::string WaitStored(const std::string& aSection, const std::string& aName, Check aCheck,
                       std::chrono::seconds aTimeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  std::string value;
  do {
    value = Stored(aSection, aName);
    if (aCheck(value))
      return value;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return value;
}

std::map<std::string, int> Geometry(const std::string& aWindow) {
  const std::string out = qv::testing::RunProgram({"xdotool", "getwindowgeometry", "--shell", aWindow});
  std::map<std::string, int> values;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (const auto eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  return values;
}

struct Band {
  int Left = 0;
  int Width = 0;
  int Row = -1;
};

// In the screenshot's rows from aTop to aBottom, the first run of one colour
// that starts aInset pixels inside the window's left edge and is the
// window's width less twice aInset (2 pixels either way).
Band FindCentredBand(const fs::path& aFile, int aLeft, int aTop, int aWidth, int aBottom, int aInset) {
  std::ifstream in(aFile, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Band band;
  if (data.size() < 100)
    return band;
  auto field = [&](std::size_t aIndex) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * aIndex;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  };
  const std::size_t offset = field(0) + 12u * field(19);
  const std::size_t bytes = field(11) / 8, line = field(12);
  auto pixel = [&](int x, int y) -> std::uint32_t {
    const std::size_t at = offset + static_cast<std::size_t>(y) * line + static_cast<std::size_t>(x) * bytes;
    if (at + 2 >= data.size())
      return 0;
    return std::uint32_t(static_cast<unsigned char>(data[at])) | std::uint32_t(static_cast<unsigned char>(data[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(data[at + 2])) << 16;
  };
  const int wanted = aWidth - 2 * aInset;
  for (int y = aTop; y < aBottom; ++y) {
    int x = aLeft;
    while (x < aLeft + aWidth) {
      const std::uint32_t colour = pixel(x, y);
      int end = x + 1;
      while (end < aLeft + aWidth && pixel(end, y) == colour)
        ++end;
      const int run = end - x;
      if (std::abs(x - aLeft - aInset) <= 2 && std::abs(run - wanted) <= 2) {
        band = {x - aLeft, run, y - aTop};
        return band;
      }
      x = end;
    }
  }
  return band;
}

class MainWindowProcess : public ::testing::Test {
protected:
  std::unique_ptr<Process> Start(const std::vector<std::string>& aArgs = {}) {
    std::vector<std::string> args{kExe};
    args.insert(args.end(), aArgs.begin(), aArgs.end());
    return std::make_unique<Process>(args, fX.Environment());
  }

  XServer fX;
};

TEST_F(MainWindowProcess, SafeModeWarnsAtOnceAndLayoutsAreSavedByTheMenuAndKept) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();
  platform::RegKey::Create(platform::HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden").WriteDword("SafeMode", 1);

  auto program = Start();
  const std::string window = WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.empty());
  // The first show stored the factory layout.
  EXPECT_EQ(WaitStored("layout.factory", "layout.version", [](const std::string& v) { return v == "8"; }), "8");
  EXPECT_FALSE(WaitStored("layout.factory", "dockpositions", [](const std::string& v) { return !v.empty(); }).empty());

  // The safe-mode warning at once: a band of one colour under the toolbars,
  // centred, 180 pixels narrower than the window.
  std::map<std::string, int> geometry = Geometry(window);
  ASSERT_GT(geometry["WIDTH"], 400);
  Band band;
  const fs::path shot = qv::testing::MachineRoot() / "mainwindow.xwd";
  for (int i = 0; i < 50 && band.Row < 0; ++i) {
    std::this_thread::sleep_for(200ms);
    ASSERT_GT(Screenshot(shot), 0u);
    band = FindCentredBand(shot, geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["Y"] + 160, 90);
  }
  EXPECT_GE(band.Row, 20) << "no band under the toolbars";
  EXPECT_EQ(band.Left, 90);
  EXPECT_EQ(band.Width, geometry["WIDTH"] - 180);

  // View > Save Layout by the menu's keys.
  Keys(window, {"alt+v", "a"});
  const std::string dialog = WaitForWindow("^Save docking layout$", 20s);
  ASSERT_FALSE(dialog.empty());
  qv::testing::RunProgram({"xdotool", "windowfocus", "--sync", dialog, "type", "--delay", "50", "a|b"});
  Keys(dialog, {"Return"});
  const std::string shortcuts =
      WaitStored("layouts", "shortcuts", [](const std::string& v) { return !v.empty() && v.front() != '|'; });
  ASSERT_FALSE(shortcuts.empty());
  const std::string id = shortcuts.substr(0, shortcuts.find('|'));
  EXPECT_EQ(WaitStored("layout." + id, "name", [](const std::string& v) { return !v.empty(); }), "a-b");
  // Ctrl+1 loads it; the program goes on.
  Keys(window, {"ctrl+1"});
  EXPECT_EQ(FindWindows(kMainWindow).size(), 1u);

  // SIGTERM closes as Exit does: exit 0 and "default" stored.
  EXPECT_EQ(Stored("layout.default", "dockpositions"), "");
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(30s), 0);
  const std::string saved =
      WaitStored("layout.default", "dockpositions", [](const std::string& v) { return !v.empty(); });
  EXPECT_FALSE(saved.empty());

  // "-AC": closes by itself, exit 0, and the arrangement it had (Zoom shown
  // by F8) is the new "default".
  auto automatic = Start({"-AC"});
  // Keys reach it once it is shown.
  const std::string second = WaitForWindow(kMainWindow, std::chrono::seconds(60), true);
  ASSERT_FALSE(second.empty());
  Keys(second, {"F8"});
  EXPECT_EQ(automatic->Wait(40s), 0);
  EXPECT_NE(WaitStored("layout.default", "dockpositions", [&](const std::string& v) { return v != saved; }), saved);
}

} // namespace mainwindow_process_test
} // namespace
} // namespace qv::glyphwarden::testing
