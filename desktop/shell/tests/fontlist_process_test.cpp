// The font list as the user meets it: the program Glyphwarden on a virtual
// screen against the service indexing a folder of real fonts. Ctrl+F and a
// font name show the fonts found with the first one selected, named in the
// window's title; the previews are drawn in each font's own face, so that a
// preview text with a character the font lacks shows red where missing
// fonts are marked in red, and none where they are not.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/fontlist/glyphwarden/previews.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/stored_settings.h"
#include "desktop/shell/tests/welcome_off.h"
#include "desktop/shell/tests/shell_fixture.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace qv::glyphwarden::testing {
namespace {
namespace fontlist_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::FontCatalogue;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0";

const desktop::testing::CorpusFont kDejaVuSansBold{"fonts-dejavu-core",
                                                   "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
const desktop::testing::CorpusFont kDejaVuSansMono{"fonts-dejavu-core",
                                                   "usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};
const desktop::testing::CorpusFont kDejaVuSerif{"fonts-dejavu-core",
                                                "usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};

// The font list's settings as the options window stores them: the preview
// text typed (no list entry) and missing fonts in red or not.
void WriteListSettings(const std::string& aPreviewText, bool aMissingInRed) {
  desktop::TPreviewList previews;
  previews.RestoreDefaults();
  previews.SetItemIndex(-1);
  previews.SetCurrentText(aPreviewText);
  WriteStoredSettings([&](desktop::TGlyphwardenSettings& aSettings) {
    previews.SaveToSettings(aSettings, desktop::TPreviewList::kSection);
    aSettings.WriteBool("fontlist", "display.missinginred", aMissingInRed);
  });
  const std::string expected = aMissingInRed ? "-1" : "0";
  EXPECT_TRUE(desktop::testing::SpinUntil([&] {
    return Catalogue("SELECT value FROM settings WHERE section = 'fontlist' AND name = 'display.missinginred'") ==
           expected + "\n";
  }));
}

// The window's title once it is aTitle; the last one seen when it does not
// become that in time.
std::string WaitForTitle(const std::string& aWindow, const std::string& aTitle, std::chrono::seconds aTimeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  std::string title;
  while (std::chrono::steady_clock::now() < deadline) {
    title = qv::testing::RunProgram({"xdotool", "getwindowname", aWindow});
    while (!title.empty() && (title.back() == '\n' || title.back() == '\r'))
      title.pop_back();
    if (title == aTitle)
      break;
    std::this_thread::sleep_for(100ms);
  }
  return title;
}

// The first full name of the catalogue's answer, as the list orders names.
std::string FirstName(const std::string& aWhere) {
  std::string name = Catalogue("SELECT T2.fullfontname FROM fonts AS T1, fonts_data AS T2 WHERE T1.id = T2.font_id AND " +
                               aWhere + " ORDER BY T2.fullfontname LIMIT 1");
  while (!name.empty() && name.back() == '\n')
    name.pop_back();
  return name;
}

// Where a screenshot is plainly red (as RedPixels counts), one flag a pixel.
std::vector<bool> RedMask(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<bool> mask;
  if (data.size() < 100)
    return mask;
  auto field = [&](std::size_t aIndex) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * aIndex;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  };
  const std::size_t offset = field(0) + 12u * field(19);
  const std::size_t width = field(4), height = field(5), bytes = field(11) / 8, line = field(12);
  if (bytes < 3)
    return mask;
  mask.resize(width * height);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t at = offset + y * line + x * bytes;
      if (at + 2 >= data.size())
        return mask;
      const auto b = static_cast<unsigned char>(data[at]), g = static_cast<unsigned char>(data[at + 1]),
                 r = static_cast<unsigned char>(data[at + 2]);
      mask[y * width + x] = r > 200 && g < 90 && b < 90;
    }
  return mask;
}

// Red pixels of aShot that are not red in aBefore (icons in the panels keep
// their red; what the list shows after a search is new).
std::size_t NewRedPixels(const fs::path& aShot, const std::vector<bool>& aBefore) {
  const std::vector<bool> now = RedMask(aShot);
  std::size_t red = 0;
  for (std::size_t i = 0; i < now.size(); ++i)
    red += now[i] && (i >= aBefore.size() || !aBefore[i]);
  return red;
}

class FontListProcess : public ::testing::Test {
protected:
  std::unique_ptr<Process> Start() { return std::make_unique<Process>(std::vector<std::string>{kExe}, fX.Environment()); }

  // Starts the program, searches by Ctrl+F for "DejaVu Sans", and answers
  // the red pixels new to the screen once the title names the first font: the
  // first screenshot with red when aUntilRed, else the most of a series
  // of screenshots for as long as red takes to show.
  std::size_t SearchAndCountRed(const std::string& aShotName, bool aUntilRed) {
    auto program = Start();
    const std::string window = WaitForWindow(kMainWindow);
    EXPECT_FALSE(window.empty());
    if (window.empty())
      return 0;
    // The screen before the search: the panels and their icons.
    const fs::path before = qv::testing::MachineRoot() / ("before-" + aShotName);
    EXPECT_GT(Screenshot(before), 0u);
    const std::vector<bool> beforeMask = RedMask(before);
    Keys(window, {"ctrl+f"});
    qv::testing::RunProgram({"xdotool", "type", "--delay", "30", "DejaVu Sans"});
    const std::string first = FirstName("T2.fullfontname LIKE '%DejaVu Sans%'");
    EXPECT_EQ(first, "DejaVu Sans");
    EXPECT_EQ(WaitForTitle(window, "Glyphwarden 12.0.0.0 - " + first), "Glyphwarden 12.0.0.0 - " + first);
    // The previews are drawn once their fonts are in the cache.
    const fs::path shot = qv::testing::MachineRoot() / aShotName;
    std::size_t red = 0;
    for (int i = 0; i < 25; ++i) {
      std::this_thread::sleep_for(200ms);
      EXPECT_GT(Screenshot(shot), 0u);
      red = std::max(red, NewRedPixels(shot, beforeMask));
      if (red > 0 && aUntilRed)
        break;
    }
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(30s), 0);
    return red;
  }

  XServer fX;
};

TEST_F(FontListProcess, QuickSearchSelectsTheFirstFontAndMissingCharactersShowRedOnlyWhenAskedFor) {
  FontCatalogue catalogue(
      {desktop::testing::kDejaVuSans, kDejaVuSansBold, kDejaVuSansMono, kDejaVuSerif, desktop::testing::kKarla});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();

  // DejaVu has no "一": with missing fonts in red, its previews show red.
  WriteListSettings("Aa \u4e00", true);
  EXPECT_GT(SearchAndCountRed("fontlist-red.xwd", true), 0u);

  WriteListSettings("Aa \u4e00", false);
  EXPECT_EQ(SearchAndCountRed("fontlist-plain.xwd", false), 0u);
}

} // namespace fontlist_process_test
} // namespace
} // namespace qv::glyphwarden::testing
