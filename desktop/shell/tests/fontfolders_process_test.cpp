// Ctrl+L opens the font folders window in the program Glyphwarden on a
// virtual screen against the real service, listing the library's folder;
// Library > Add Font Folder opens the folder dialog.
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"

#include <cstdlib>

namespace qv::glyphwarden::testing {
namespace {
namespace fontfolders_process_test {
namespace {

using namespace std::chrono_literals;
using desktop::testing::FontCatalogue;

int Brightness(std::uint32_t aPixel) {
  return static_cast<int>((aPixel >> 16 & 0xFF) + (aPixel >> 8 & 0xFF) + (aPixel & 0xFF));
}

// How many pixels of the rows from aTop to aBottom, between aLeft and
// aRight, are much darker than aBackground.
int DarkPixels(const Shot& aShot, int aBackground, int aLeft, int aRight, int aTop, int aBottom) {
  int dark = 0;
  for (int y = aTop; y <= aBottom; ++y)
    for (int x = aLeft; x <= aRight; ++x)
      dark += Brightness(aShot.Pixel(x, y)) + 240 < aBackground;
  return dark;
}

// Where the list's first row starts in the window: its margin and header.
constexpr int kFirstRowTop = 29;

TEST(FontFoldersProcess, CtrlLOpensTheFontFoldersWindowWithTheLibrarysFolder) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();

  XServer x;
  Process program({QV_GLYPHWARDEN_EXE}, x.Environment());
  const std::string window = WaitForWindow("^Glyphwarden 12\\.0\\.0\\.0");
  ASSERT_FALSE(window.empty());
  Keys(window, {"ctrl+l"});
  const std::string folders = WaitForWindow("^Font Folders$", 30s, true);
  ASSERT_FALSE(folders.empty());

  // The list's first row carries the folder's texts once the list arrived;
  // the rows below it stay empty. (A dialog is taken by its own window: the
  // virtual screen's root leaves it out.) Until the window first paints, its
  // shot holds what stood there before, the main window's rows of fonts.
  const std::filesystem::path shot = std::filesystem::path(std::getenv("QUORVANE_ROOT")) / "folders.xwd";
  int firstRow = 0, emptyRows = -1;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline && (firstRow < 40 || emptyRows != 0);
       std::this_thread::sleep_for(200ms)) {
    ASSERT_GT(WindowShot(folders, shot), 0u);
    const Shot screen(shot);
    // The list's empty part, far below its one row.
    const int background = Brightness(screen.Pixel(300, 250));
    firstRow = DarkPixels(screen, background, 16, 500, kFirstRowTop, kFirstRowTop + 14);
    emptyRows = DarkPixels(screen, background, 16, 500, kFirstRowTop + 60, kFirstRowTop + 200);
  }
  EXPECT_GE(firstRow, 40);
  EXPECT_EQ(emptyRows, 0);
  Keys(folders, {"Escape"});

  Keys(window, {"alt+l"});
  Keys(window, {"a"});
  const std::string dialog = WaitForWindow("^Add Font Folder$", 30s, true);
  EXPECT_FALSE(dialog.empty());
  if (!dialog.empty())
    Keys(dialog, {"Escape"});

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace
} // namespace fontfolders_process_test
} // namespace
} // namespace qv::glyphwarden::testing
