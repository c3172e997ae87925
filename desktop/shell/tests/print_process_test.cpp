// Printing as the user meets it: the program Glyphwarden on a virtual screen
// against the service indexing a folder of real fonts. With the fonts found
// by a quick search, File > Print Preview
// by the menu's keys opens the print settings and, on OK, "Print Preview";
// its screenshot shows the first page as a white sheet in A4's proportions;
// Ctrl+P there prints through the print dialog to Qt's PDF output, a file
// of as many pages as the preview counts (one font a page).
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/stored_settings.h"
#include "desktop/shell/tests/welcome_off.h"
#include "desktop/shell/tests/shell_fixture.h"

#include <filesystem>
#include <vector>

namespace qv::glyphwarden::testing {
namespace {
namespace print_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::FontCatalogue;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0";

const desktop::testing::CorpusFont kDejaVuSansBold{"fonts-dejavu-core",
                                                   "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
const desktop::testing::CorpusFont kDejaVuSerif{"fonts-dejavu-core",
                                                "usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};

// One job for the whole print: new jobs only after 100 pages.
void WritePrintSettings() {
  WriteStoredSettings([](desktop::TGlyphwardenSettings& aSettings) {
    aSettings.WriteInteger("printing", "maxpages", 100);
  });
  EXPECT_TRUE(desktop::testing::SpinUntil([&] {
    return Catalogue("SELECT value FROM settings WHERE section = 'printing' AND name = 'maxpages'") == "100\n";
  }));
}

// The bounding box of the white pixels below the window's toolbar (the
// sheet and what lies on it).
struct Box {
  int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;
  int Width() const { return Right - Left + 1; }
  int Height() const { return Bottom - Top + 1; }
};
Box WhiteBox(const Shot& aShot, int aWidth, int aHeight, int aBelow) {
  Box box;
  for (int y = aBelow; y < aHeight; ++y)
    for (int x = 0; x < aWidth; ++x)
      if (aShot.Pixel(x, y) == 0xFFFFFF) {
        box.Left = std::min(box.Left, x);
        box.Right = std::max(box.Right, x);
        box.Top = std::min(box.Top, y);
        box.Bottom = std::max(box.Bottom, y);
      }
  return box;
}

class PrintProcess : public ::testing::Test {
protected:
  XServer fX;
};

TEST_F(PrintProcess, PreviewByTheMenuShowsAnA4SheetAndCtrlPPrintsItsPages) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans, kDejaVuSansBold, kDejaVuSerif});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();
  const auto fonts = desktop::testing::CatalogueCount("SELECT COUNT(*) FROM fonts WHERE available = 'Y'");
  ASSERT_EQ(fonts, 3);
  WritePrintSettings();
  // The print dialog offers "<home>/<document>.pdf" for Qt's PDF output.
  const fs::path home = qv::testing::MachineRoot() / "home";
  fs::create_directories(home);
  std::vector<std::string> environment = fX.Environment();
  environment.push_back("HOME=" + home.string());
  Process program({kExe}, environment);
  const std::string window = WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.empty());
  // Ctrl+F "DejaVu": the list shows the three, the first selected and named
  // in the title.
  Keys(window, {"ctrl+f"});
  qv::testing::RunProgram({"xdotool", "type", "--delay", "30", "DejaVu"});
  ASSERT_TRUE([&] {
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms))
      if (qv::testing::RunProgram({"xdotool", "getwindowname", window}).find(" - DejaVu") != std::string::npos)
        return true;
    return false;
  }());

  // File > Print Preview: the print settings first, OK by Return.
  Keys(window, {"alt+f", "w"});
  const std::string options = WaitForWindow("^Print Options$", 30s, true);
  ASSERT_FALSE(options.empty());
  Keys(options, {"Return"});
  const std::string preview = WaitForWindow("^Print Preview$", 30s, true);
  ASSERT_FALSE(preview.empty());

  // The first page: a white sheet of A4's proportions (1 : 1.414) with
  // black ink on it once its fonts are there.
  const fs::path shot = qv::testing::MachineRoot() / "preview.xwd";
  double ratio = 0;
  int ink = 0;
  Box sheet;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(300ms)) {
    std::map<std::string, int> geometry = WindowGeometry(preview);
    if (WindowShot(preview, shot) == 0)
      continue;
    const Shot page(shot);
    sheet = WhiteBox(page, geometry["WIDTH"], geometry["HEIGHT"], 60);
    if (sheet.Right < 0 || sheet.Width() < 100)
      continue;
    ratio = static_cast<double>(sheet.Height()) / sheet.Width();
    ink = 0;
    for (int y = sheet.Top; y <= sheet.Bottom; y += 2)
      for (int x = sheet.Left; x <= sheet.Right; x += 2)
        ink += page.Pixel(x, y) < 0x404040;
    if (std::abs(ratio - 1.414) <= 1.414 * 0.02 && ink > 200)
      break;
  }
  EXPECT_NEAR(ratio, 1.414, 1.414 * 0.02) << sheet.Width() << " x " << sheet.Height();
  EXPECT_GT(ink, 200);

  // Ctrl+P: the print dialog, its PDF output by Return, then the print job.
  Keys(preview, {"ctrl+p"});
  const std::string dialog = WaitForWindow("^Print$", 30s, true);
  ASSERT_FALSE(dialog.empty());
  Keys(dialog, {"Return"});
  // The job is done once the progress window went and the file reads whole.
  const fs::path pdf = home / "Print Preview.pdf";
  std::string info;
  ASSERT_TRUE([&] {
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
      if (!FindWindows("^Print (Progress|Preview)$", true).empty() || !fs::exists(pdf))
        continue;
      int code = 0;
      info = qv::testing::RunProgram({"pdfinfo", pdf.string()}, &code);
      if (code == 0)
        return true;
    }
    return false;
  }()) << "no " << pdf;
  EXPECT_NE(info.find("Pages:           " + std::to_string(fonts) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Glyphwarden - Font Information\n"), std::string::npos) << info;

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace
} // namespace print_process_test
} // namespace
} // namespace qv::glyphwarden::testing
