// The characters panel as the user meets it: the program Glyphwarden on a
// virtual screen against the service indexing DejaVu Sans, the Characters
// and Zoom panels floating where a stored layout puts them. With DejaVu
// Sans selected the panel's caption counts its characters, the grid's cell
// of "A" (beside the selected "B", whose highlight gives the cell's place
// and size) matches FreeType's drawing of the glyph at the cell's pixel
// size; pressing the cell shows the 360 x 420 magnifier centred on it until
// the button is released, and the Zoom panel then shows the "A". A
// recording X client below the panel's window receives the selected
// character from the grid's menu: as keys in plain mode, as Ctrl+V after
// the character went to the clipboard in paste mode; the keyboard focus
// then comes back to the program (the panel's window: while a floating
// panel of the main window has the focus, the main window counts as
// active already).
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/panels/tests/line_process.h"
#include "desktop/shell/tests/grey_shot.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/stored_settings.h"
#include "desktop/shell/tests/welcome_off.h"


#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

namespace qv::glyphwarden::testing {
namespace {
namespace charactergrid_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::FontCatalogue;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0";
// 48 points at the virtual screen's 96 pixels per inch.
constexpr int kCharSize = 48;
constexpr int kPixelSize = 64;
// The floating panels' places: the magnifier over the grid's first rows
// fits on the 1024 x 768 screen.
constexpr int kGridLeft = 150, kGridTop = 260, kGridWidth = 520, kGridHeight = 460;
constexpr int kZoomLeft = 690, kZoomTop = 20, kZoomWidth = 320, kZoomHeight = 360;

// One glyph of the font drawn by FreeType as the desktop's text engine
// draws at light hinting; a binary PGM, black on white.
const char* const kFreeTypeGlyph = R"(
import sys, freetype
font, size, ch, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
face = freetype.Face(font)
face.set_pixel_sizes(0, size)
face.load_char(ch, freetype.FT_LOAD_TARGET_LIGHT | freetype.FT_LOAD_RENDER)
bitmap = face.glyph.bitmap
width, height = bitmap.width + 4, bitmap.rows + 4
pixels = bytearray([255]) * (width * height)
for row in range(bitmap.rows):
    for col in range(bitmap.width):
        pixels[(row + 2) * width + col + 2] = 255 - bitmap.buffer[row * bitmap.pitch + col]
with open(out, 'wb') as f:
    f.write(b'P5 %d %d 255\n' % (width, height))
    f.write(bytes(pixels))
)";

Grey FreeTypeGlyph(const fs::path& aFont, int aSize, const fs::path& aOut, const std::string& aCharacter = "A") {
  int code = -1;
  const std::string output = qv::testing::RunProgram(
      {"/usr/bin/python3", "-c", kFreeTypeGlyph, aFont.string(), std::to_string(aSize), aCharacter, aOut.string()},
      &code);
  EXPECT_EQ(code, 0) << output;
  return ReadPgm(aOut);
}

// The selected cell in the panel's window: the box of the pixels of the
// selection's colour (the most frequent colour that is neither white nor
// grey), as left, top, right, bottom.
Box SelectedCell(const Shot& aShot, const std::map<std::string, int>& aPanel) {
  const int left = aPanel.at("X"), top = aPanel.at("Y"), width = aPanel.at("WIDTH"), height = aPanel.at("HEIGHT");
  std::map<std::uint32_t, int> counts;
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) {
      const std::uint32_t p = aShot.Pixel(x, y);
      const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      if (std::max({r, g, b}) - std::min({r, g, b}) > 40)
        ++counts[p];
    }
  std::uint32_t colour = 0;
  int most = 0;
  for (const auto& [c, n] : counts)
    if (n > most)
      colour = c, most = n;
  Box box{left + width, top + height, -1, -1};
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x)
      if (aShot.Pixel(x, y) == colour) {
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
  return box;
}

// A stored default layout with the Characters and Zoom panels floating at
// known places, the grid at the test's size without cell captions, "B"
// chosen last, and the Zoom panel without captions.
void WriteGridSettings() {
  ::qv::glyphwarden::testing::WriteStoredLayout(
      {{"dpCharacters", {kGridLeft, kGridTop, kGridWidth, kGridHeight}},
       {"dpZoom", {kZoomLeft, kZoomTop, kZoomWidth, kZoomHeight}}},
      [](desktop::TGlyphwardenSettings& aSettings) {
        // The layout brings the grid's size along.
        aSettings.WriteInteger("layout.default", "charactergrid.charsize", kCharSize);
        aSettings.WriteFloat("layout.default", "charactergrid.sizefactor", 1.0);
        aSettings.WriteBool("charactergrid", "showcharcodepoint", false);
        aSettings.WriteBool("charactergrid", "showasciichar", false);
        aSettings.WriteInteger("charactergrid", "fallback", 'B');
        aSettings.WriteInteger("charactergrid", "zoompopupmode", 0);
        aSettings.WriteBool("zoompanel", "showcharcodepoint", false);
        aSettings.WriteBool("zoompanel", "showasciichar", false);
        aSettings.WriteBool("zoompanel", "showcharname", false);
        // A quarter point per pixel of the diagonal: the whole "A" fits the panel.
        aSettings.WriteFloat("zoompanel", "zoomsize4", 0.25);
      });
  EXPECT_TRUE(desktop::testing::SpinUntil([] {
    return Catalogue("SELECT value FROM settings WHERE section = 'charactergrid' AND name = 'fallback'") == "66\n";
  }));
}

// What the grid's command "Add to Background Application" needs: the
// character mode (plain keys or paste), é chosen first in the next font,
// and no question about characters from a font that is not installed.
void WriteTyperSettings(bool aPlain) {
  ::qv::glyphwarden::testing::WriteStoredSettings([&](desktop::TGlyphwardenSettings& aSettings) {
    aSettings.WriteBool("charactergrid", "insertcharasplain", aPlain);
    aSettings.WriteInteger("charactergrid", "fallback", 0xE9);
    aSettings.WriteBool("warnings", "characteriscopiedfromunactivefont", false);
  });
  const std::string expected = std::string(aPlain ? "-1" : "0") + "|233\n";
  std::string stored;
  EXPECT_TRUE(desktop::testing::SpinUntil([&] {
    stored = Catalogue("SELECT group_concat(value, '|') FROM (SELECT value FROM settings WHERE section = "
                       "'charactergrid' AND name IN ('insertcharasplain', 'fallback') ORDER BY name DESC)");
    return stored == expected;
  })) << stored;
}

// The windows of the program's class shown on the screen.
std::vector<std::string> VisibleProgramWindows() {
  const std::string out =
      qv::testing::RunProgram({"xdotool", "search", "--onlyvisible", "--class", "Glyphwarden"});
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      ids.push_back(line);
  return ids;
}

// A shown window of that size; empty when there is none.
std::string ShownWindowOfSize(int aWidth, int aHeight) {
  for (const std::string& id : VisibleProgramWindows()) {
    const std::map<std::string, int> g = WindowGeometry(id);
    if (g.count("WIDTH") != 0 && g.at("WIDTH") == aWidth && g.at("HEIGHT") == aHeight)
      return id;
  }
  return {};
}

// The program started with DejaVu Sans selected, as the user selects it:
// its main window and its Characters panel's window.
struct TStarted {
  std::string Window, Panel;
};

TStarted StartWithDejaVuSans() {
  TStarted started;
  started.Window = WaitForWindow(kMainWindow);
  EXPECT_FALSE(started.Window.empty());
  if (started.Window.empty())
    return started;
  EXPECT_FALSE(WaitForWindow("^Characters$", 30s, true).empty()) << "the Characters panel does not float";
  Keys(started.Window, {"ctrl+f"});
  qv::testing::RunProgram({"xdotool", "type", "--delay", "30", "DejaVu Sans"});
  started.Panel = WaitForWindow("^Characters \\(5918\\)$", 60s, true);
  EXPECT_FALSE(started.Panel.empty()) << "no character count in the panel's caption";
  return started;
}

// The selected cell, in the panel's window, once the grid shows one other
// than aNot (the cell selected before) and, with aLeft, the cell left of it
// shows that drawing of its character: the grid then stands as the font's
// cells are laid out, not as before they were. Bounded.
Box WaitForSelectedCell(const std::string& aPanel, const fs::path& aShots, const Box& aNot = {},
                        const Grey* aLeft = nullptr) {
  std::map<std::string, int> inside = WindowGeometry(aPanel);
  inside["X"] = inside["Y"] = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  Box cell;
  while (std::chrono::steady_clock::now() < deadline) {
    qv::testing::RunProgram({"xdotool", "windowraise", aPanel});
    if (WindowShot(aPanel, aShots / "selected.xwd") > 0) {
      cell = SelectedCell(Shot(aShots / "selected.xwd"), inside);
      bool drawn = aLeft == nullptr;
      if (!drawn && cell.right > cell.left + 10) {
        const Box expected = InkBox(*aLeft);
        const Grey left = Cut(Shot(aShots / "selected.xwd"), cell.left - cell.Width(), cell.top, cell.Width(),
                              cell.Height());
        const Box ink = InkBox(left);
        drawn = ink.right >= 0 && std::abs(ink.Width() - expected.Width()) <= 1 &&
                std::abs(ink.Height() - expected.Height()) <= 1 && MeanDifference(left, ink, *aLeft, expected) < 16.0;
      }
      if (drawn && cell.right > cell.left + 10 && (cell.left != aNot.left || cell.top != aNot.top))
        return cell;
    }
    std::this_thread::sleep_for(200ms);
  }
  return Box{};
}

// Right-clicks the cell and chooses "Add to Background Application" in the
// grid's menu once it shows, with the recorder's window right below the
// panel's in the stacking order.
void AddToBackgroundApplication(const std::string& aPanel, const std::string& aRecorder, const Box& aCell) {
  qv::testing::RunProgram({"xdotool", "windowraise", aRecorder});
  qv::testing::RunProgram({"xdotool", "windowraise", aPanel});
  const std::vector<std::string> before = VisibleProgramWindows();
  const std::set<std::string> shown(before.begin(), before.end());
  const std::map<std::string, int> where = WindowGeometry(aPanel);
  qv::testing::RunProgram({"xdotool", "mousemove", "--sync", std::to_string(where.at("X") + (aCell.left + aCell.right) / 2),
                           std::to_string(where.at("Y") + (aCell.top + aCell.bottom) / 2), "click", "3"});
  bool menu = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!menu && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& id : VisibleProgramWindows())
      menu |= shown.count(id) == 0;
    if (!menu)
      std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(menu) << "no menu on the right click";
  qv::testing::RunProgram({"xdotool", "key", "b"});
}

// The recorder's next lines until aExpected came, bounded; the lines seen.
std::string WaitForLine(::qv::desktop::testing::TLineProcess& aRecorder, const std::string& aExpected) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string line =
        aRecorder.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (line.empty())
      break;
    seen += line + "; ";
    if (line == aExpected)
      return {};
  }
  return "no \"" + aExpected + "\" among: " + seen;
}

// Whether the keyboard focus comes to one of aWindows, bounded; the window
// with the focus.
std::string WaitForFocus(const std::vector<std::string>& aWindows) {
  std::string focus;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    focus = qv::testing::RunProgram({"xdotool", "getwindowfocus"});
    while (!focus.empty() && (focus.back() == '\n' || focus.back() == ' '))
      focus.pop_back();
    if (std::find(aWindows.begin(), aWindows.end(), focus) != aWindows.end())
      return {};
    std::this_thread::sleep_for(100ms);
  }
  return "the focus is on " + focus;
}

TEST(CharacterGridProcess, DejaVuSansCellsMatchFreeTypeAndThePressedCellIsMagnifiedAndZoomed) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();
  WriteGridSettings();
  const fs::path shots = qv::testing::ScratchDir("charactergridshots");
  const fs::path fontFile = catalogue.Folder() / "DejaVuSans.ttf";
  const Grey oracle = FreeTypeGlyph(fontFile, kPixelSize, shots / "A.pgm");
  const Box oracleBox = InkBox(oracle);
  ASSERT_GE(oracleBox.right, 0);

  XServer x;
  Process program({kExe}, x.Environment());
  const std::string window = WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.empty());
  ASSERT_FALSE(WaitForWindow("^Characters$", 30s, true).empty()) << "the Characters panel does not float";

  Keys(window, {"ctrl+f"});
  qv::testing::RunProgram({"xdotool", "type", "--delay", "30", "DejaVu Sans"});
  // The caption counts the font's characters once it is shown.
  const std::string panel = WaitForWindow("^Characters \\(5918\\)$", 60s, true);
  ASSERT_FALSE(panel.empty()) << "no character count in the panel's caption";

  // The grid draws its cells once the font is loaded: looked at until the
  // cell left of the selected "B" matches, bounded.
  Box cell, ink;
  Grey cellShot;
  double difference = 255;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The panel's own picture.
  std::map<std::string, int> inside = WindowGeometry(panel);
  inside["X"] = inside["Y"] = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Without a window manager the main window stays above the panel once
    // it took the keys.
    qv::testing::RunProgram({"xdotool", "windowraise", panel});
    ASSERT_GT(WindowShot(panel, shots / "grid.xwd"), 0u);
    const Shot shot(shots / "grid.xwd");
    cell = SelectedCell(shot, inside);
    if (cell.right > cell.left + 10) {
      cellShot = Cut(shot, cell.left - cell.Width(), cell.top, cell.Width(), cell.Height());
      ink = InkBox(cellShot);
      if (ink.right >= 0 && std::abs(ink.Width() - oracleBox.Width()) <= 1 &&
          std::abs(ink.Height() - oracleBox.Height()) <= 1) {
        difference = MeanDifference(cellShot, ink, oracle, oracleBox);
        if (difference < 16.0)
          break;
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GT(cell.right, cell.left + 10) << "no selected cell in the Characters panel";
  ASSERT_GE(ink.right, 0) << "no character in the cell of \"A\"";
  EXPECT_LE(std::abs(ink.Width() - oracleBox.Width()), 1);
  EXPECT_LE(std::abs(ink.Height() - oracleBox.Height()), 1);
  EXPECT_LT(difference, 16.0);

  // Pressed: the magnifier shows centred on the cell until the release.
  const std::map<std::string, int> where = WindowGeometry(panel);
  const int centreX = where.at("X") + cell.left - cell.Width() + cell.Width() / 2,
            centreY = where.at("Y") + cell.top + cell.Height() / 2;
  qv::testing::RunProgram({"xdotool", "mousemove", "--sync", std::to_string(centreX), std::to_string(centreY),
                           "mousedown", "1"});
  std::string magnifier;
  const auto shownBy = std::chrono::steady_clock::now() + 20s;
  while (magnifier.empty() && std::chrono::steady_clock::now() < shownBy) {
    magnifier = ShownWindowOfSize(360, 420);
    if (magnifier.empty())
      std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(magnifier.empty()) << "no magnifier while the cell is pressed";
  const std::map<std::string, int> placed = WindowGeometry(magnifier);
  EXPECT_LE(std::abs(placed.at("X") + 180 - centreX), 1);
  EXPECT_LE(std::abs(placed.at("Y") + 210 - centreY), 1);
  qv::testing::RunProgram({"xdotool", "mouseup", "1"});
  bool hidden = false;
  const auto hiddenBy = std::chrono::steady_clock::now() + 20s;
  while (!hidden && std::chrono::steady_clock::now() < hiddenBy) {
    hidden = ShownWindowOfSize(360, 420).empty();
    if (!hidden)
      std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(hidden) << "the magnifier stays after the release";

  // The Zoom panel shows the pressed "A": its only ink has the shape of
  // FreeType's "A" at the height it is drawn.
  const std::string zoom = WaitForWindow("^Zoom$", 10s, true);
  ASSERT_FALSE(zoom.empty());
  double zoomDifference = 255;
  const auto zoomDeadline = std::chrono::steady_clock::now() + 30s;
  while (zoomDifference >= 16.0 && std::chrono::steady_clock::now() < zoomDeadline) {
    qv::testing::RunProgram({"xdotool", "windowraise", zoom});
    ASSERT_GT(WindowShot(zoom, shots / "zoom.xwd"), 0u);
    const std::map<std::string, int> g = WindowGeometry(zoom);
    // Below the panel's caption and toolbar.
    const int skip = 70;
    const Grey area = Cut(Shot(shots / "zoom.xwd"), 4, skip, g.at("WIDTH") - 8, g.at("HEIGHT") - skip - 4);
    const Box zoomInk = InkBox(area);
    if (zoomInk.right >= 0 && zoomInk.Height() > 40) {
      // FreeType's "A" of the same height: its pixel size from the 64-pixel one.
      const int size = static_cast<int>(std::lround(double(kPixelSize) * zoomInk.Height() / oracleBox.Height()));
      for (int s = size - 1; s <= size + 1; ++s) {
        const Grey big = FreeTypeGlyph(fontFile, s, shots / "zoomA.pgm");
        const Box bigBox = InkBox(big);
        if (std::abs(bigBox.Width() - zoomInk.Width()) <= 1 && std::abs(bigBox.Height() - zoomInk.Height()) <= 1)
          zoomDifference = std::min(zoomDifference, MeanDifference(area, zoomInk, big, bigBox));
      }
    }
    if (zoomDifference >= 16.0)
      std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(zoomDifference, 16.0) << "the Zoom panel does not show the \"A\"";

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

TEST(CharacterGridProcess, TheSelectedCharacterReachesTheWindowBelowAsKeysOrPastedAndTheProgramTakesTheFocusBack) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();
  WriteGridSettings();
  WriteTyperSettings(true);
  const fs::path shots = qv::testing::ScratchDir("charactertypershots");
  // é's cell stands right of è's, in the font's drawing.
  const Grey grave = FreeTypeGlyph(catalogue.Folder() / "DejaVuSans.ttf", kPixelSize, shots / "egrave.pgm", "\u00e8");
  ASSERT_GE(InkBox(grave).right, 0);

  XServer x;
  ::qv::desktop::testing::TLineProcess recorder({QV_KEYRECORDER, "Recorder"}, x.Environment());
  const std::string ready = recorder.ReadLine();
  ASSERT_EQ(ready.rfind("ready 0x", 0), 0u) << ready;
  const std::string recorderWindow = ready.substr(6);

  {
    // Plain: é, then the font's last character, past the basic plane, as
    // keys of their keysyms.
    Process program({kExe}, x.Environment());
    const TStarted started = StartWithDejaVuSans();
    ASSERT_FALSE(started.Panel.empty());
    const Box e = WaitForSelectedCell(started.Panel, shots, {}, &grave);
    ASSERT_GT(e.right, e.left + 10) << "no selected cell in the Characters panel";
    AddToBackgroundApplication(started.Panel, recorderWindow, e);
    EXPECT_EQ(WaitForLine(recorder, "key e9 0"), "");
    EXPECT_EQ(WaitForFocus({started.Window, started.Panel}), "");

    Keys(started.Panel, {"End"});
    const Box last = WaitForSelectedCell(started.Panel, shots, e);
    ASSERT_GT(last.right, last.left + 10) << "End selects no other cell";
    AddToBackgroundApplication(started.Panel, recorderWindow, last);
    EXPECT_EQ(WaitForLine(recorder, "key 101f643 0"), "");
    EXPECT_EQ(WaitForFocus({started.Window, started.Panel}), "");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(30s), 0);
  }

  // Paste: é and its rich text on the clipboard, then Ctrl+V.
  WriteTyperSettings(false);
  Process program({kExe}, x.Environment());
  const TStarted started = StartWithDejaVuSans();
  ASSERT_FALSE(started.Panel.empty());
  const Box e = WaitForSelectedCell(started.Panel, shots, {}, &grave);
  ASSERT_GT(e.right, e.left + 10) << "no selected cell in the Characters panel";
  AddToBackgroundApplication(started.Panel, recorderWindow, e);
  EXPECT_EQ(WaitForLine(recorder, "key 76 4"), "");
  EXPECT_EQ(WaitForLine(recorder, "clipboard c3a9"), "");
  EXPECT_EQ(WaitForFocus({started.Window, started.Panel}), "");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
  recorder.CloseInput();
  EXPECT_EQ(recorder.Wait(10s), 0);
}

} // namespace charactergrid_process_test
} // namespace
} // namespace qv::glyphwarden::testing
