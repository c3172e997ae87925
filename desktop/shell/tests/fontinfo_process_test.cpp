// The sample panel's OpenType mode and the information panel as the user
// meets them: the program Glyphwarden on a virtual screen against the
// service indexing DejaVu Sans and its bold face, both panels floating at
// known places (a stored layout). With DejaVu Sans selected and the preview
// text "AVATAR", the preview's ink with the preset Default is narrower than
// with 'kern' unchecked by hb-shape's advance difference of the two feature
// sets at the preview's pixel size; with DejaVu Sans pinned in the
// information panel and DejaVu Sans Bold selected beside it, the Weight row
// is red in column 2 and the rows of the Naming section carry no tint.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/stored_settings.h"
#include "desktop/shell/tests/welcome_off.h"


#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <vector>

namespace qv::glyphwarden::testing {
namespace {
namespace fontinfo_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::FontCatalogue;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0";
const desktop::testing::CorpusFont kDejaVuSansBold{"fonts-dejavu-core",
                                                   "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
// 20 points at the virtual screen's 96 pixels per inch.
constexpr int kTextSize = 20;
constexpr double kPixelsPerEm = kTextSize * 96 / 72.0;
// The floating panels' places.
constexpr int kSampleLeft = 10, kSampleTop = 4, kSampleWidth = 1000, kSampleHeight = 250;
constexpr int kInfoLeft = 10, kInfoTop = 200, kInfoWidth = 1000, kInfoHeight = 564;
// The information panel's columns as stored.
constexpr int kPropertyWidth = 160, kValueWidth = 200;

// The stored default layout with both panels floating, the sample panel in
// OpenType mode with the preview text, and the information panel with all
// sections but Metrics and Naming collapsed.
void WriteSettings() {
  ::qv::glyphwarden::testing::WriteStoredLayout(
      {{"dpSample", {kSampleLeft, kSampleTop, kSampleWidth, kSampleHeight}},
       {"dpInformation", {kInfoLeft, kInfoTop, kInfoWidth, kInfoHeight}}},
      [](desktop::TGlyphwardenSettings& aSettings) {
        aSettings.WriteInteger("layout.default", "samplepanel.textsize", kTextSize);
        aSettings.WriteBool("samplepanel", "otlfmode", true);
        aSettings.WriteString("samplepanel", "otlfpreview", "AVATAR");
        aSettings.WriteString("fontinfo", "sections.collapsed",
                              "General\r\nProperties\r\nPANOSE\r\nOpenType Features\r\nResources\r\nCategorization");
        std::string widths = std::to_string(kPropertyWidth) + ",";
        for (int i = 0; i < 5; ++i)
          widths += std::to_string(kValueWidth) + ",";
        aSettings.WriteString("fontinfo", "columns.width", widths);
        aSettings.WriteInteger("fontinfo", "ppi", 96);
      });
  EXPECT_TRUE(desktop::testing::SpinUntil([] {
    return Catalogue("SELECT value FROM settings WHERE section = 'fontinfo' AND name = 'ppi'") == "96\n";
  }));
}

// hb-shape's sum of the advances of a text in font units, with a feature
// list ("" for the font's defaults).
int AdvanceSum(const fs::path& aFont, const std::string& aText, const std::string& aFeatures) {
  std::vector<std::string> args{"hb-shape", "--output-format=json", "--no-glyph-names"};
  if (!aFeatures.empty())
    args.push_back("--features=" + aFeatures);
  args.insert(args.end(), {aFont.string(), aText});
  int code = -1;
  const std::string json = qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << json;
  int sum = 0;
  const std::regex advance("\"ax\":(-?[0-9]+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), advance); it != std::sregex_iterator(); ++it)
    sum += std::stoi((*it)[1].str());
  return sum;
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

bool Dark(std::uint32_t aPixel) {
  return ((aPixel >> 16 & 0xFF) * 299 + (aPixel >> 8 & 0xFF) * 587 + (aPixel & 0xFF) * 114) / 1000 < 160;
}

// A click at a place of a window (its geometry's X and Y).
void Click(const std::map<std::string, int>& aWindow, int aX, int aY, int aButton = 1) {
  qv::testing::RunProgram({"xdotool", "mousemove", "--sync", std::to_string(aWindow.at("X") + aX),
                           std::to_string(aWindow.at("Y") + aY), "click", std::to_string(aButton)});
}

fs::path Shots() { return std::getenv("QV_KEEP_SHOTS") != nullptr ? fs::path(std::getenv("QV_KEEP_SHOTS")) : qv::testing::MachineRoot() / "shots"; }

// A screenshot of a panel's window, raised first (without a window manager
// the main window stays above a panel once it took the keys).
Shot PanelShot(const std::string& aPanel, const std::string& aName) {
  qv::testing::RunProgram({"xdotool", "windowraise", aPanel});
  const fs::path file = Shots() / aName;
  EXPECT_GT(WindowShot(aPanel, file), 0u);
  return Shot(file);
}

// The sample panel's window: its caption bar, then the feature list at the
// left and the preview beside it, a strip of the window colour between them
// (the preview's white reaches past the window's middle).
struct SamplePlaces {
  int captionY = -1;   // the middle of the caption bar
  int previewLeft = -1;
  int previewTop = -1;
};

SamplePlaces FindSamplePlaces(const Shot& aShot, int aWidth, int aHeight) {
  SamplePlaces places;
  // Low in the window, from the middle of the preview leftwards over its
  // white to the strip.
  const int y = aHeight - 10;
  int x = aWidth / 2;
  while (x > 0 && aShot.Pixel(x - 1, y) == 0xFFFFFF)
    --x;
  places.previewLeft = x;
  // Up the preview's left column to the caption bar above it.
  int top = y;
  while (top > 0 && aShot.Pixel(x + 2, top - 1) == 0xFFFFFF)
    --top;
  places.previewTop = top;
  // The caption bar's boxes stand 29 pixels high right above the panel's
  // cards.
  places.captionY = top - 29 / 2 - 1;
  return places;
}

// The width of the preview's ink; 0 without ink.
int PreviewInkWidth(const Shot& aShot, const SamplePlaces& aPlaces, int aWidth, int aHeight) {
  int left = aWidth, right = -1;
  for (int y = aPlaces.previewTop; y < aHeight - 4; ++y)
    for (int x = aPlaces.previewLeft; x < aWidth - 24; ++x)
      if (Dark(aShot.Pixel(x, y))) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  return right < 0 ? 0 : right - left + 1;
}

// The preview's ink width once it differs from aOther, or the last seen.
int WaitForInkWidth(const std::string& aPanel, const std::map<std::string, int>& aGeometry,
                    const SamplePlaces& aPlaces, const std::function<bool(int)>& aDone) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int width = 0;
  do {
    width = PreviewInkWidth(PanelShot(aPanel, "sample.xwd"), aPlaces, aGeometry.at("WIDTH"), aGeometry.at("HEIGHT"));
    if (aDone(width))
      break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return width;
}

// The rows of the information panel's tree from the top of its body: the
// bands of ink in the Property column, one a row.
struct Band {
  int top = 0, bottom = 0;
};
std::vector<Band> RowBands(const Shot& aShot, int aLeft, int aTop, int aBottom) {
  std::vector<Band> bands;
  bool ink = false;
  for (int y = aTop; y < aBottom; ++y) {
    bool rowInk = false;
    for (int x = aLeft; x < aLeft + kPropertyWidth - 4 && !rowInk; ++x)
      rowInk = Dark(aShot.Pixel(x, y));
    if (rowInk && !ink)
      bands.push_back({y, y});
    if (rowInk)
      bands.back().bottom = y;
    ink = rowInk;
  }
  return bands;
}

// How many pixels of a band's rows in the columns from aLeft to aRight have
// aColour.
int Pixels(const Shot& aShot, const Band& aBand, int aLeft, int aRight, std::uint32_t aColour) {
  int count = 0;
  for (int y = aBand.top; y <= aBand.bottom; ++y)
    for (int x = aLeft; x <= aRight; ++x)
      count += aShot.Pixel(x, y) == aColour;
  return count;
}

constexpr std::uint32_t kRed = 0xFFCCCC, kGreen = 0xC0DCC0;

// The program on its own screen with both panels floating, DejaVu Sans
// selected.
class FontInfoProcess : public ::testing::Test {
protected:
  void SetUp() override {
    QV_REQUIRE_CATALOGUE_CORPUS(fCatalogue);
    ASSERT_TRUE(fCatalogue.Start());
    TurnOffWelcome();
    WriteSettings();
    fs::create_directories(Shots());
    fX = std::make_unique<XServer>();
    fProgram = std::make_unique<Process>(std::vector<std::string>{kExe}, fX->Environment());
    fWindow = WaitForWindow(kMainWindow);
    ASSERT_FALSE(fWindow.empty());
    fSample = WaitForWindow("^Sample$", 30s, true);
    ASSERT_FALSE(fSample.empty()) << "the Sample panel does not float";
    fInformation = WaitForWindow("^Information$", 30s, true);
    ASSERT_FALSE(fInformation.empty()) << "the Information panel does not float";
    Keys(fWindow, {"ctrl+f"});
    qv::testing::RunProgram({"xdotool", "type", "--delay", "30", "DejaVu Sans"});
    ASSERT_EQ(WaitForTitle(fWindow, "Glyphwarden 12.0.0.0 - DejaVu Sans"), "Glyphwarden 12.0.0.0 - DejaVu Sans");
  }
  void TearDown() override {
    if (fProgram) {
      fProgram->Signal(SIGTERM);
      EXPECT_EQ(fProgram->Wait(30s), 0);
    }
    fProgram.reset();
    fX.reset();
  }

  FontCatalogue fCatalogue{{desktop::testing::kDejaVuSans, kDejaVuSansBold}};
  std::unique_ptr<XServer> fX;
  std::unique_ptr<Process> fProgram;
  std::string fWindow, fSample, fInformation;
};

// The shaper's layout mode ("_shaper", on from the start) kerns Latin text
// as one of its own stages whether 'kern' is checked or not, so the preview
// is kerned with the first preset and with Default; with 'kern' and
// "_shaper" unchecked the features of Default run on their own and 'kern'
// is not among them.
TEST_F(FontInfoProcess, ThePreviewIsNarrowerWithDefaultThanWithKernUncheckedByHbShapesAdvanceDifference) {
  const fs::path font = fCatalogue.Folder() / "DejaVuSans.ttf";
  const int kerned = AdvanceSum(font, "AVATAR", "");
  const int unkerned = AdvanceSum(font, "AVATAR", "-kern");
  ASSERT_GT(unkerned, kerned);
  const double expected = (unkerned - kerned) * kPixelsPerEm / 2048.0;

  // The preview once the loader delivered the font.
  const std::map<std::string, int> sampleWindow = WindowGeometry(fSample);
  const int sampleWidth = sampleWindow.at("WIDTH"), sampleHeight = sampleWindow.at("HEIGHT");
  // The cards are laid out once the panel shows the OpenType mode.
  SamplePlaces places;
  const auto shown = std::chrono::steady_clock::now() + 30s;
  do {
    places = FindSamplePlaces(PanelShot(fSample, "sample.xwd"), sampleWidth, sampleHeight);
    if (places.previewLeft > 200 && places.previewLeft < sampleWidth / 2)
      break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < shown);
  ASSERT_GT(places.previewLeft, 200);
  ASSERT_LT(places.previewLeft, sampleWidth / 2);
  ASSERT_GT(places.captionY, 10);
  const int first = WaitForInkWidth(fSample, sampleWindow, places, [](int aWidth) { return aWidth > 0; });
  ASSERT_GT(first, 0) << "no preview";

  // The preset Default: the box right of the language box, one item down
  // its list from "Custom".
  constexpr int kAlternatesWidth = 52, kGap = 3, kBoxWidth = 90;
  Click(sampleWindow, sampleWidth - 1 - kGap - kAlternatesWidth - kGap - kBoxWidth / 2, places.captionY);
  // The open list has the keys.
  qv::testing::RunProgram({"xdotool", "key", "--delay", "100", "Down", "Return"});
  // Kerned as before: the same ink.
  const int preset = WaitForInkWidth(fSample, sampleWindow, places, [&](int aWidth) { return aWidth > 0; });
  EXPECT_NEAR(preset, first, 1.0);

  // 'kern' unchecked: the feature list takes the keys (a click where it has
  // no item), the typed tag makes its item current, space unchecks it; then
  // "_shaper" the same way, once the list's type-ahead has forgotten "kern"
  // (Qt's keyboard input interval, 400 ms).
  Click(sampleWindow, places.previewLeft - 30, sampleHeight - 10);
  Keys(fSample, {"k", "e", "r", "n", "space"});
  std::this_thread::sleep_for(1s);
  Keys(fSample, {"underscore", "space"});
  const int unchecked = WaitForInkWidth(fSample, sampleWindow, places, [&](int aWidth) { return aWidth > preset + 3; });
  EXPECT_NEAR(unchecked - preset, expected, 1.0) << "Default " << preset << " px, without kern " << unchecked
                                                  << " px, first " << first << " px";
}

TEST_F(FontInfoProcess, WithDejaVuSansPinnedAndTheBoldFaceBesideItWeightIsRedAndNamingUntinted) {
  // DejaVu Sans pinned in column 1 (a middle click on its header), then
  // DejaVu Sans Bold selected beside it.
  const std::map<std::string, int> infoWindow = WindowGeometry(fInformation);
  Shot shot = PanelShot(fInformation, "information.xwd");
  // The tree's body: the first white from the top, left of the captions
  // and right of the branch marks; its header right above it. Taken from
  // the picture that shows the font.
  int bodyTop = 0;
  // The rows, one band of caption ink each: General, Properties, Metrics
  // with its 17 rows (Weight the third, Width the fourth), PANOSE, OpenType
  // Features, Resources, Categorization, then Naming with its rows.
  constexpr std::size_t kWeight = 5, kWidth = 6, kNaming = 24;
  const int column1Left = 1 + kPropertyWidth + 4, column1Right = 1 + kPropertyWidth + kValueWidth - 4;
  // The selection reaches the panel after the title: column 1 shows the
  // font (its Weight cell has ink) before its header is clicked.
  std::vector<Band> bands;
  const auto shown = std::chrono::steady_clock::now() + 30s;
  bool filled = false;
  do {
    shot = PanelShot(fInformation, "information.xwd");
    bodyTop = 0;
    while (bodyTop < infoWindow.at("HEIGHT") && shot.Pixel(20, bodyTop) != 0xFFFFFF)
      ++bodyTop;
    bands = RowBands(shot, 2, bodyTop, infoWindow.at("HEIGHT") - 2);
    if (bands.size() > kNaming && bodyTop > 20 && bodyTop < 100) {
      const int light = Pixels(shot, bands[kWeight], column1Left, column1Right, 0xFFFFFF);
      filled = light < (bands[kWeight].bottom - bands[kWeight].top + 1) * (column1Right - column1Left + 1);
    }
    if (!filled)
      std::this_thread::sleep_for(200ms);
  } while (!filled && std::chrono::steady_clock::now() < shown);
  ASSERT_TRUE(filled) << "column 1 shows no font";
  // The header's caption row stands right above the body, as the font's
  // name in column 1 shows.
  ASSERT_LT(Pixels(shot, {bodyTop - 14, bodyTop - 6}, column1Left, column1Right, shot.Pixel(column1Left, bodyTop - 10)),
            (column1Right - column1Left + 1) * 9);
  Click(infoWindow, 1 + kPropertyWidth + kValueWidth / 2, bodyTop - 10, 2);
  Keys(fWindow, {"ctrl+f", "ctrl+a"});
  qv::testing::RunProgram({"xdotool", "type", "--delay", "30", "DejaVu Sans Bold"});
  ASSERT_EQ(WaitForTitle(fWindow, "Glyphwarden 12.0.0.0 - DejaVu Sans Bold"),
            "Glyphwarden 12.0.0.0 - DejaVu Sans Bold");

  const int column2Left = 1 + kPropertyWidth + kValueWidth + 4, column2Right = 1 + kPropertyWidth + 2 * kValueWidth - 4;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    shot = PanelShot(fInformation, "information.xwd");
    bands = RowBands(shot, 2, bodyTop, infoWindow.at("HEIGHT") - 2);
    if (bands.size() > kNaming + 1 && Pixels(shot, bands[kWeight], column2Left, column2Right, kRed) > 0)
      break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_GT(bands.size(), kNaming + 1);
  const Band weight = bands[kWeight];
  const int cells = (weight.bottom - weight.top + 1) * (column2Right - column2Left + 1);
  EXPECT_GT(Pixels(shot, weight, column2Left, column2Right, kRed), cells / 2) << "Weight is not red in column 2";
  // Width, the same in both faces, is green: the tints are the comparison's.
  EXPECT_GT(Pixels(shot, bands[kWidth], column2Left, column2Right, kGreen), cells / 2);
  // Naming and its rows: no tint in any column.
  for (std::size_t i = kNaming; i < bands.size(); ++i) {
    EXPECT_EQ(Pixels(shot, bands[i], 1, column2Right, kRed), 0) << "row " << i;
    EXPECT_EQ(Pixels(shot, bands[i], 1, column2Right, kGreen), 0) << "row " << i;
  }
}

} // namespace fontinfo_process_test
} // namespace
} // namespace qv::glyphwarden::testing
