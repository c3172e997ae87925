// Tools > Invalid Font Resources by its menu keys opens the window in the
// program Glyphwarden on a virtual screen against the real service, whose
// library holds a folder of files it rejected; its list shows them, and
// "Delete All Files" by its key deletes them from the disk and empties the
// list.
#include "desktop/shell/tests/broken_library.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"

#include <algorithm>
#include <map>

namespace qv::glyphwarden::testing {
namespace {
namespace invalidresview_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;

// The list's rows in a screenshot of the window: below its header, as many
// rows as the library's rejected files take.
struct ListArea {
  int x0, y0, x1, y1;
};

ListArea ListRows(const std::string& aWindow, std::size_t aRows) {
  std::map<std::string, int> window = WindowGeometry(aWindow);
  // The client area's margin and the list's header above the rows.
  const int left = window["X"] + 12, top = window["Y"] + 8 + 28;
  return {left, top, window["X"] + window["WIDTH"] - 12, top + static_cast<int>(aRows) * 17};
}

// Pixels of the area that differ from its most frequent colour (the list's
// background): the rows' texts.
std::size_t Ink(const std::vector<std::uint32_t>& aPixels) {
  std::map<std::uint32_t, std::size_t> counts;
  for (const std::uint32_t pixel : aPixels)
    ++counts[pixel];
  std::size_t most = 0;
  for (const auto& [colour, count] : counts)
    most = std::max(most, count);
  return aPixels.size() - most;
}

bool Gone(const fs::path& aFile) {
  int code = -1;
  qv::testing::RunProgram({"test", "!", "-e", aFile.string()}, &code);
  return code == 0;
}

TEST(InvalidFontResourcesProcess, ToolsMenuKeysOpenTheListAndDeleteAllFilesEmptiesIt) {
  BrokenLibrary library;
  QV_REQUIRE_BROKEN_LIBRARY(library);
  ASSERT_TRUE(library.Start());
  TurnOffWelcome();
  const std::vector<std::string> files = library.BrokenFiles();
  ASSERT_EQ(Catalogue("SELECT COUNT(*) FROM resources_error"), std::to_string(files.size()) + "\n");
  const fs::path shots = qv::testing::ScratchDir("screenshots");

  XServer x;
  Process program({QV_GLYPHWARDEN_EXE}, x.Environment());
  const std::string window = WaitForWindow("^Glyphwarden 12\\.0\\.0\\.0");
  ASSERT_FALSE(window.empty());
  Keys(window, {"alt+t"});
  Keys(window, {"i"});
  const std::string dialog = WaitForWindow("^Invalid Font Resources$", 30s, true);
  ASSERT_FALSE(dialog.empty());

  // The list shows the rejected files: their rows carry text.
  const ListArea area = ListRows(dialog, files.size());
  const fs::path first = shots / "invalidresources-list.xwd";
  std::vector<std::uint32_t> listed;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    ASSERT_GT(Screenshot(first), 0u);
    listed = Shot(first).Area(area.x0, area.y0, area.x1, area.y1);
    if (Ink(listed) > 40 * files.size())
      break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_GT(Ink(listed), 40 * files.size()) << "the list shows no rows";

  // Alt+F: "Delete All &Files".
  Keys(dialog, {"alt+f"});
  const auto allGone = [&] {
    return std::all_of(files.begin(), files.end(),
                       [&](const std::string& aFile) { return Gone(library.BrokenFolder() / aFile); });
  };
  ASSERT_TRUE(desktop::testing::SpinUntil(allGone, 60s)) << "the rejected files are still there";
  EXPECT_EQ(Catalogue("SELECT COUNT(*) FROM resources_error"), "0\n");
  EXPECT_FALSE(Gone(library.GoodFolder() / "DejaVuSans.ttf"));

  // The next list differs from the first: its rows are gone.
  const fs::path second = shots / "invalidresources-empty.xwd";
  std::vector<std::uint32_t> emptied;
  const auto again = std::chrono::steady_clock::now() + 30s;
  do {
    ASSERT_GT(Screenshot(second), 0u);
    emptied = Shot(second).Area(area.x0, area.y0, area.x1, area.y1);
    if (emptied != listed && Ink(emptied) < 40)
      break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < again);
  EXPECT_NE(emptied, listed);
  EXPECT_LT(Ink(emptied), 40u);

  Keys(dialog, {"Escape"});
  EXPECT_TRUE(desktop::testing::SpinUntil([&] { return FindWindows("^Invalid Font Resources$", true).empty(); }, 30s));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace
} // namespace invalidresview_process_test
} // namespace
} // namespace qv::glyphwarden::testing
