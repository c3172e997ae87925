// The sample panel as the user meets it: the program Glyphwarden on a
// virtual screen against the service indexing DejaVu Sans and its bold face.
// Once DejaVu Sans Bold is selected in the font list, the Sample panel's
// first text line, cut from a screenshot by the panel's own window (a
// stored layout floats it), matches FreeType's drawing of the same line from
// the file at the memo's pixel size, and its ink is wider than the regular
// face's line; "é" typed into the memo and copied reaches another
// program as rich text in the bold face at the panel's size.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/shell/tests/grey_shot.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/stored_settings.h"
#include "desktop/shell/tests/welcome_off.h"


#include <filesystem>
#include <fstream>
#include <vector>

namespace qv::glyphwarden::testing {
namespace {
namespace sample_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::FontCatalogue;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0";
const desktop::testing::CorpusFont kDejaVuSansBold{"fonts-dejavu-core",
                                                   "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
// The first line of the first built-in sample.
const std::string kFirstLine = "The quick brown fox jumps over the lazy dog.";
// 20 points at the virtual screen's 96 pixels per inch.
constexpr int kTextSize = 20;
constexpr int kPixelSize = 27;
// The floating panel's place.
constexpr int kPanelLeft = 30, kPanelTop = 60, kPanelWidth = 960, kPanelHeight = 300;

// One line drawn by FreeType as the desktop's text engine draws at light
// hinting: the font's glyphs at unhinted advances (kerned by its kern
// table), each rendered at its fractional pen position; a binary PGM, black
// on white.
const char* const kFreeTypeLine = R"(
import sys, freetype
font, size, text, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
face = freetype.Face(font)
face.set_pixel_sizes(0, size)
width, height = size * (len(text) + 2), size * 3
base = size * 2
pixels = bytearray([255]) * (width * height)
pen, previous = float(size), 0
for ch in text:
    index = face.get_char_index(ord(ch))
    if previous:
        pen += face.get_kerning(previous, index, freetype.FT_KERNING_UNFITTED).x / 64.0
    whole = int(pen)
    face.set_transform(freetype.Matrix(0x10000, 0, 0, 0x10000), freetype.Vector(int(round((pen - whole) * 64)), 0))
    face.load_glyph(index, freetype.FT_LOAD_TARGET_LIGHT | freetype.FT_LOAD_RENDER)
    slot = face.glyph
    bitmap = slot.bitmap
    for row in range(bitmap.rows):
        for col in range(bitmap.width):
            x, y = whole + slot.bitmap_left + col, base - slot.bitmap_top + row
            a = bitmap.buffer[row * bitmap.pitch + col]
            if 0 <= x < width and 0 <= y < height and a:
                pixels[y * width + x] = max(0, min(pixels[y * width + x], 255 - a))
    pen += slot.linearHoriAdvance / 65536.0
    previous = index
with open(out, 'wb') as f:
    f.write(b'P5 %d %d 255\n' % (width, height))
    f.write(bytes(pixels))
)";

Grey FreeTypeLine(const fs::path& aFont, const fs::path& aOut) {
  int code = -1;
  const std::string output = qv::testing::RunProgram(
      {"/usr/bin/python3", "-c", kFreeTypeLine, aFont.string(), std::to_string(kPixelSize), kFirstLine, aOut.string()},
      &code);
  EXPECT_EQ(code, 0) << output;
  return ReadPgm(aOut);
}

// The memo's first text line in a screenshot of the panel's window: below
// the caption bars, where the memo's white begins at its left margin, down
// to the first white row after ink.
Grey FirstMemoLine(const Shot& aShot, const std::map<std::string, int>& aPanel) {
  const int left = aPanel.at("X"), top = aPanel.at("Y"), width = aPanel.at("WIDTH"), height = aPanel.at("HEIGHT");
  int memoTop = -1;
  for (int y = top; y < top + height && memoTop < 0; ++y)
    if (aShot.Row(left + 2, left + 4, y, 0xFFFFFF) && aShot.Row(left + 2, left + 4, y + 10, 0xFFFFFF))
      memoTop = y;
  if (memoTop < 0)
    return {};
  // Inside the window's frame, without the scroll bar at the right.
  const Grey memo = Cut(aShot, left + 4, memoTop, width - 28, top + height - memoTop - 4);
  int lineEnd = -1;
  bool ink = false;
  for (int y = 0; y < memo.height && lineEnd < 0; ++y) {
    bool rowInk = false;
    for (int x = 0; x < memo.width && !rowInk; ++x)
      rowInk = memo.At(x, y) < 200;
    if (rowInk)
      ink = true;
    else if (ink)
      lineEnd = y;
  }
  if (lineEnd < 0)
    return {};
  Grey line{memo.width, lineEnd, {}};
  line.pixels.assign(memo.pixels.begin(), memo.pixels.begin() + static_cast<std::ptrdiff_t>(memo.width) * lineEnd);
  return line;
}

// A stored default layout in which the Sample panel floats at a known place,
// and the panel in memo mode at the test's size.
void WriteSampleSettings() {
  ::qv::glyphwarden::testing::WriteStoredLayout(
      {{"dpSample", {kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight}}},
      [](desktop::TGlyphwardenSettings& aSettings) {
        aSettings.WriteInteger("layout.default", "samplepanel.textsize", kTextSize);
        aSettings.WriteBool("samplepanel", "otlfmode", false);
        // Copies from a font that is not loaded go on without asking.
        aSettings.WriteBool("warnings", "characteriscopiedfromunactivefont", false);
      });
  EXPECT_TRUE(desktop::testing::SpinUntil([] {
    return Catalogue("SELECT value FROM settings WHERE section = 'samplepanel' AND name = 'otlfmode'") == "0\n";
  }));
}

TEST(SampleProcess, TheSelectedBoldFaceShowsInTheMemoAsFreeTypeDrawsItsFileAndCopiesAsRichText) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans, kDejaVuSansBold});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();
  WriteSampleSettings();
  const fs::path shots = qv::testing::ScratchDir("sampleshots");
  const Grey bold = FreeTypeLine(catalogue.Folder() / "DejaVuSans-Bold.ttf", shots / "bold.pgm");
  const Grey regular = FreeTypeLine(catalogue.Folder() / "DejaVuSans.ttf", shots / "regular.pgm");
  const Box boldBox = InkBox(bold), regularBox = InkBox(regular);
  ASSERT_GT(boldBox.Width(), regularBox.Width());

  XServer x;
  Process program({kExe}, x.Environment());
  const std::string window = WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.empty());
  const std::string panel = WaitForWindow("^Sample$", 30s, true);
  ASSERT_FALSE(panel.empty()) << "the Sample panel does not float";

  Keys(window, {"ctrl+f"});
  qv::testing::RunProgram({"xdotool", "type", "--delay", "30", "DejaVu Sans Bold"});
  // The memo shows the bold face once the cache has loaded it: looked at
  // until its line matches, bounded.
  Grey line;
  Box box;
  double difference = 255;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Without a window manager the main window stays above the panel once
    // it took the keys.
    qv::testing::RunProgram({"xdotool", "windowraise", panel});
    ASSERT_GT(Screenshot(shots / "sample.xwd"), 0u);
    line = FirstMemoLine(Shot(shots / "sample.xwd"), WindowGeometry(panel));
    box = InkBox(line);
    if (box.right >= 0 && std::abs(box.Width() - boldBox.Width()) <= 1 &&
        std::abs(box.Height() - boldBox.Height()) <= 1) {
      difference = MeanDifference(line, box, bold, boldBox);
      if (difference < 16.0)
        break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GE(box.right, 0) << "no text line in the Sample panel";
  EXPECT_LE(std::abs(box.Width() - boldBox.Width()), 1);
  EXPECT_LE(std::abs(box.Height() - boldBox.Height()), 1);
  EXPECT_LT(difference, 16.0);
  EXPECT_GT(box.Width(), regularBox.Width() + 10);

  // "é" typed into the memo and copied: another program reads the rich
  // text in the bold face at 20 points (40 half points) and the text.
  // xdotool types a character the keyboard map lacks by mapping a spare key
  // for a moment; a program that reads the key after the map is put back
  // sees another key. So the typing goes on until the memo holds "é" alone,
  // as the copied text shows.
  const std::map<std::string, int> place = WindowGeometry(panel);
  std::string rtf;
  const auto copyDeadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < copyDeadline &&
         rtf.find("\\b\\f0\\fs40 \\'e9") == std::string::npos) {
    qv::testing::RunProgram({"xdotool", "windowraise", panel});
    qv::testing::RunProgram({"xdotool", "mousemove", "--sync", std::to_string(place.at("X") + 300),
                             std::to_string(place.at("Y") + 150), "click", "1"});
    Keys(panel, {"ctrl+a"});
    qv::testing::RunProgram({"xdotool", "type", "--delay", "30", "\u00e9"});
    Keys(panel, {"ctrl+a", "ctrl+c"});
    rtf = qv::testing::RunProgram({"timeout", "20", "xclip", "-selection", "clipboard", "-t", "text/rtf", "-o"});
    if (rtf.find("\\b\\f0\\fs40 \\'e9") == std::string::npos)
      std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(rtf.find("\\b\\f0\\fs40 \\'e9"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("DejaVu Sans;"), std::string::npos) << rtf;
  EXPECT_EQ(qv::testing::RunProgram({"timeout", "20", "xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}),
            "\u00e9");

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace sample_process_test
} // namespace
} // namespace qv::glyphwarden::testing
