// The commands on the selection as the user meets them: the program
// Glyphwarden on a virtual screen against the service indexing real fonts.
// Ctrl+F "DejaVu", a click into the font list, Ctrl+A and Ctrl+C put the
// copy clip of the found fonts on the clipboard (read back with xclip);
// File > Install by the menu keys installs them (the catalogue and
// fontconfig both see them) while the progress popup shows the work;
// deleting one of them, still active, brings up the operation status.
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/shell/glyphwarden/clipboard.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"
#include "foundation/lists/cardinallist.h"
#include "platform/paths.h"
#include "testing/fontconfig.h"

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace qv::glyphwarden::testing {
namespace {
namespace commands_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::FontCatalogue;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0";

std::set<std::uint32_t> Ids(const std::string& aLines) {
  std::set<std::uint32_t> ids;
  std::istringstream in(aLines);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty())
      ids.insert(static_cast<std::uint32_t>(std::stoul(line)));
  return ids;
}

// Polls aProbe until it gives true, at most aTimeout.
bool Within(std::chrono::seconds aTimeout, const std::function<bool()>& aProbe) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (!aProbe()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

int Geometry(const std::string& aWindow, const char* aField) {
  const std::string shell = qv::testing::RunProgram({"xdotool", "getwindowgeometry", "--shell", aWindow});
  const std::string key = std::string(aField) + "=";
  const std::size_t at = shell.find(key);
  return at == std::string::npos ? -1 : std::stoi(shell.substr(at + key.size()));
}

TEST(CommandsProcess, CopyInstallWithItsProgressPopupAndDeleteOfAnActiveFontAsTheUserMeetsThem) {
  const desktop::testing::CorpusFont serif{"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};
  const desktop::testing::CorpusFont mono{"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};
  FontCatalogue catalogue({desktop::testing::kDejaVuSans, serif, mono, desktop::testing::kKarla});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  qv::testing::UseFontconfigFolders({platform::FontsDir()});
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();
  const std::string foundSql = "SELECT T1.id FROM fonts AS T1, fonts_data AS T2 WHERE T1.id = T2.font_id AND "
                               "T1.available = 'Y' AND T2.fullfontname LIKE '%DejaVu%' ORDER BY T1.id";
  const std::set<std::uint32_t> found = Ids(Catalogue(foundSql));
  ASSERT_EQ(found.size(), 3u) << Catalogue(foundSql);

  XServer x;
  Process program({kExe}, x.Environment());
  const std::string window = WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.empty());
  Keys(window, {"ctrl+f"});
  qv::testing::RunProgram({"xdotool", "type", "--delay", "30", "DejaVu"});
  ASSERT_TRUE(Within(60s, [&] {
    std::string title = qv::testing::RunProgram({"xdotool", "getwindowname", window});
    return title.rfind("Glyphwarden 12.0.0.0 - DejaVu Sans\n", 0) == 0;
  })) << qv::testing::RunProgram({"xdotool", "getwindowname", window});

  // The font list fills the middle of the factory layout.
  const int left = Geometry(window, "X"), top = Geometry(window, "Y"), width = Geometry(window, "WIDTH"),
            height = Geometry(window, "HEIGHT");
  ASSERT_GT(width, 0);
  auto clickIntoList = [&] {
    qv::testing::RunProgram({"xdotool", "mousemove", "--sync", std::to_string(left + width / 2),
                             std::to_string(top + height * 45 / 100), "click", "1"});
  };
  clickIntoList();
  Keys(window, {"ctrl+a"});
  Keys(window, {"ctrl+c"});

  // The copy clip: the found fonts' ids, then 2.
  std::string clip;
  ASSERT_TRUE(Within(30s, [&] {
    int code = 0;
    clip = qv::testing::RunProgram(
        {"xclip", "-selection", "clipboard", "-t", kGroupClipMimeType, "-o"}, &code);
    return code == 0 && !clip.empty();
  })) << "no private clip";
  EXPECT_EQ(clip.size(), 15u + 6u * (found.size() + 1));
  TCardinalList items;
  ASSERT_TRUE(items.DeSerialize(clip.data(), clip.size()));
  ASSERT_EQ(items.size(), found.size() + 1);
  EXPECT_EQ(items.back(), kGroupClipCopy);
  EXPECT_EQ(std::set<std::uint32_t>(items.begin(), items.end() - 1), found);
  TCardinalList again(items);
  again.pop_back();
  again.Add(kGroupClipCopy);
  EXPECT_EQ(again.Serialize(), clip);

  // File > Install by its keys: the selection is installed. While the
  // service works the progress popup stands in the window's bottom right
  // corner above the status bar.
  std::map<std::string, int> geometry = WindowGeometry(window);
  ASSERT_GT(geometry["WIDTH"], kPanelWidth);
  ASSERT_GT(geometry["HEIGHT"], kPanelHeight);
  const fs::path shot = qv::testing::MachineRoot() / "commands.xwd";
  Keys(window, {"alt+f"});
  Keys(window, {"Return"});
  // From the command on: the popup's box until it stands in its place (the
  // same place twice: the slide is over), then each change of the box there
  // (the progress it shows), then the first screenshot without it (once it
  // slides out, the whole box soon leaves the window).
  const int right = geometry["X"] + geometry["WIDTH"] - 1;
  int gap = -1, seen = -1, popupTop = -1;
  std::vector<std::uint32_t> shown;
  std::chrono::steady_clock::time_point lastProgress, gone;
  ASSERT_TRUE(Within(90s, [&] {
    if (Screenshot(shot) == 0)
      return false;
    const auto now = std::chrono::steady_clock::now();
    const Shot screen(shot);
    int top = -1;
    const int at = PopupGap(screen, geometry, &top);
    if (gap < 0) {
      if (at >= 0 && at == seen) {
        gap = at;
        popupTop = top;
        lastProgress = now;
        shown = screen.Area(right - kPanelWidth + 1, popupTop, right, popupTop + kPanelHeight - 1);
      }
      seen = at;
      return false;
    }
    if (at < 0) {
      gone = now;
      return true;
    }
    if (at < gap)
      return false;  // sliding out
    if (at > gap) {
      // Still sliding in when it stood still a moment: its place is higher.
      gap = at;
      popupTop = top;
      lastProgress = now;
      shown = screen.Area(right - kPanelWidth + 1, popupTop, right, popupTop + kPanelHeight - 1);
      return false;
    }
    std::vector<std::uint32_t> box = screen.Area(right - kPanelWidth + 1, popupTop, right, popupTop + kPanelHeight - 1);
    if (box != shown) {
      shown = std::move(box);
      lastProgress = now;
    }
    return false;
  })) << (gap < 0 ? "no progress popup in the window's bottom right corner" : "the popup stayed");
  // Above the status bar, not over it nor higher up.
  EXPECT_GE(gap, 12);
  EXPECT_LE(gap, 40);
  // It goes some five seconds after the last progress it showed. (Seen from
  // here, that progress is known to a second or so: the popup slides in for
  // a while, and a last report may not change what it shows.)
  EXPECT_GE(gone - lastProgress, 3s);
  EXPECT_LE(gone - lastProgress, 10s);
  // A screenshot six seconds after the last progress, or later, shows none.
  bool clear = true;
  Within(20s, [&] {
    clear = clear && Screenshot(shot) > 0 && PopupGap(Shot(shot), geometry) < 0;
    return !clear || std::chrono::steady_clock::now() - lastProgress >= 6s;
  });
  EXPECT_TRUE(clear) << "the popup came back";

  const std::string installedSql = "SELECT id FROM fonts WHERE installed = 'Y' ORDER BY id";
  EXPECT_TRUE(Within(60s, [&] { return Ids(Catalogue(installedSql)) == found; })) << Catalogue(installedSql);
  const std::string fonts = platform::FontsDir().string();
  EXPECT_TRUE(Within(60s, [&] {
    const std::string listed = qv::testing::RunProgram({"fc-list", "--format", "%{file}\n", ":"});
    std::size_t inFolder = 0;
    std::istringstream in(listed);
    for (std::string line; std::getline(in, line);)
      inFolder += line.rfind(fonts, 0) == 0;
    return inFolder == found.size();
  })) << qv::testing::RunProgram({"fc-list", "--format", "%{file}\n", ":"});

  // Deleting an installed font (a click into the list, Home and Space select
  // the first found one; Del, and the delete dialog's default answer by
  // Return): the service keeps the font, which is still active, and the
  // operation status window comes up with it.
  const std::string status = "^Font Operation Status$";
  EXPECT_TRUE(FindWindows(status, true).empty());
  clickIntoList();
  Keys(window, {"Home", "space"});
  Keys(window, {"Delete"});
  const std::string dialog = WaitForWindow("^Delete Fonts$", 30s, true);
  ASSERT_FALSE(dialog.empty()) << "no delete dialog";
  Keys(dialog, {"Return"});
  EXPECT_FALSE(WaitForWindow(status, 60s, true).empty()) << "no operation status window";
  EXPECT_EQ(Ids(Catalogue("SELECT id FROM fonts WHERE installed = 'Y' AND available = 'Y' ORDER BY id")), found);
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"})
    EXPECT_TRUE(fs::exists(catalogue.Folder() / file)) << file;

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace commands_process_test
} // namespace
} // namespace qv::glyphwarden::testing
