// The character grid: its cell sizes and the Ctrl+wheel sizing at 96 PPI,
// DejaVu Sans's blocks and their counts against the font's own character
// map (read by fontTools, grouped by Blocks.txt), its "A", Noto Naskh
// Arabic's "ب" and a Noto Sans CJK face's "永" drawn as hb-view draws them
// at the cell's pixel size, and glyph mode drawing glyph n in cell n.
#include "desktop/panels/characterlistview.h"
#include "desktop/client/utils/simpletruetypefont.h"
#include "desktop/panels/tests/cmap_fixture.h"
#include "desktop/panels/tests/ink_compare.h"
#include "desktop/panels/tests/private_font.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace qv::desktop {
namespace {
namespace characterlistview_test {

constexpr double kMeanGreyBound = 2.0;

void SendWheel(QWidget& aTarget, int aDelta, Qt::KeyboardModifiers aModifiers) {
  const QPointF pos(10, 10);
  QWheelEvent wheel(pos, aTarget.mapToGlobal(pos), QPoint(), QPoint(0, aDelta), Qt::NoButton, aModifiers,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&aTarget, &wheel);
}

TEST(CharacterListView, CellSizesAndTheWheelAt96PPI) {
  TCharacterListView view;
  struct {
    int Size;
    QSize Cell;
    bool Captions;
  } const kCases[] = {{20, {48, 58}, true}, {14, {36, 40}, false}, {6, {21, 23}, false}, {128, {250, 288}, true}};
  for (const auto& c : kCases) {
    view.InitCellSize(c.Size, 1.0);
    EXPECT_EQ(view.CellSize(), c.Cell) << c.Size;
    EXPECT_EQ(view.ShowCharMappingCaptionInCell(), c.Captions) << c.Size;
    EXPECT_EQ(view.GlyphFont().pixelSize(), static_cast<int>(std::lround(c.Size * 96.0 / 72))) << c.Size;
  }
  // At 144 PPI, half as large again: 71.25 and 78.75 round to 71 and 79, captions 9 more.
  view.InitCellSize(20, 1.0);
  QScreen* right = nullptr;
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == "right")
      right = screen;
  ASSERT_NE(right, nullptr);
  QScreen* left = view.screen();
  view.show();
  view.setScreen(right);
  EXPECT_EQ(view.CellSize(), QSize(71, 88));
  EXPECT_EQ(view.GlyphFont().pixelSize(), 40);
  view.setScreen(left);
  EXPECT_EQ(view.CellSize(), QSize(48, 58));
  // Out of range sizes and factors are clamped.
  view.InitCellSize(200, 9);
  EXPECT_EQ(view.GlyphCharacterSize(), 128);
  EXPECT_DOUBLE_EQ(view.SizeFactor(), 5);

  int sizeEvents = 0, factorEvents = 0;
  view.OnCharacterSizeChanged = [&] { ++sizeEvents; };
  view.OnSizeFactorChanged = [&] { ++factorEvents; };
  view.ResetFontSize();
  EXPECT_EQ(view.GlyphCharacterSize(), 20);
  EXPECT_DOUBLE_EQ(view.SizeFactor(), 1);
  sizeEvents = factorEvents = 0;

  // Ctrl+Shift: the size grows, the factor takes it back, the cells stay.
  SendWheel(*view.viewport(), 120, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view.GlyphCharacterSize(), 21);
  EXPECT_DOUBLE_EQ(view.SizeFactor(), 20.0 / 21);
  EXPECT_EQ(view.CellSize(), QSize(48, 58));
  EXPECT_EQ(sizeEvents, 1);
  EXPECT_EQ(factorEvents, 1);
  // Ctrl alone changes only the size; a plain wheel neither.
  SendWheel(*view.viewport(), -120, Qt::ControlModifier);
  EXPECT_EQ(view.GlyphCharacterSize(), 20);
  EXPECT_DOUBLE_EQ(view.SizeFactor(), 20.0 / 21);
  SendWheel(*view.viewport(), 120, Qt::NoModifier);
  EXPECT_EQ(view.GlyphCharacterSize(), 20);
  EXPECT_EQ(sizeEvents, 2);
  EXPECT_EQ(factorEvents, 1);

  // At size 6 downwards nothing changes.
  view.InitCellSize(6, 1.0);
  sizeEvents = factorEvents = 0;
  SendWheel(*view.viewport(), -120, Qt::ControlModifier | Qt::ShiftModifier);
  SendWheel(*view.viewport(), -120, Qt::ControlModifier);
  EXPECT_EQ(view.GlyphCharacterSize(), 6);
  EXPECT_DOUBLE_EQ(view.SizeFactor(), 1);
  EXPECT_EQ(sizeEvents + factorEvents, 0);
  // A factor that would leave 0.2..5 changes neither.
  view.InitCellSize(20, 5.0);
  sizeEvents = factorEvents = 0;
  SendWheel(*view.viewport(), -120, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view.GlyphCharacterSize(), 20);
  EXPECT_DOUBLE_EQ(view.SizeFactor(), 5);
  EXPECT_EQ(sizeEvents + factorEvents, 0);
}

// After the subtable: prints numGlyphs, the encoding, then per
// Blocks.txt block the number of code points fontTools maps, then the code
// points mapped to glyph 0.
constexpr const char* kCmapLines = R"(
print(font['maxp'].numGlyphs, enc)
cmap = font['cmap'].getcmap(3, enc).cmap
order = font.getGlyphOrder()
blocks = []
for line in open('/usr/share/unicode/Blocks.txt'):
    line = line.split('#')[0].strip()
    if line:
        r, name = line.split(';')
        a, b = r.split('..')
        blocks.append((int(a, 16), int(b, 16), name.strip()))
for a, b, name in blocks:
    n = sum(1 for c in cmap if a <= c <= b)
    if n:
        print('%d\t%s' % (n, name))
print('notdef\t' + ' '.join('%X' % c for c in sorted(cmap) if cmap[c] == order[0]))
)";

struct TFontFixture {
  std::unique_ptr<TFontSummary> Summary;
  int NumGlyphs = 0;
  std::map<std::string, int> Blocks;
  std::string NotDef;
};

// aMember: the face of a collection.
TFontFixture ReadFont(const std::filesystem::path& aFile, int aMember = 0) {
  TFontFixture f;
  const ::qv::desktop::testing::TCmapSubtable cmap =
      ::qv::desktop::testing::ReadCmapSubtable(aFile, aMember, kCmapLines);
  std::istringstream printed(cmap.Printed);
  int encoding = 0;
  printed >> f.NumGlyphs >> encoding;
  std::string line;
  std::getline(printed, line);
  while (std::getline(printed, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
      continue;
    if (line.compare(0, tab, "notdef") == 0)
      f.NotDef = line.substr(tab + 1);
    else
      f.Blocks[line.substr(tab + 1)] = std::stoi(line.substr(0, tab));
  }
  f.Summary = ::qv::desktop::testing::SummaryOf(
      ::qv::desktop::testing::SubtableInformation(cmap.Bytes, f.NumGlyphs, encoding, aFile));
  return f;
}

using ::qv::desktop::testing::TPrivateFont;

TEST(CharacterListView, DejaVuSansBlocksCountAsItsCharacterMapAndOtherStatesShowTheirText) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const TFontFixture font = ReadFont(file);
  ASSERT_GT(font.NumGlyphs, 0);
  TCharacterListView view;
  int mappingEvents = 0;
  view.OnMappingsChanged = [&] { ++mappingEvents; };
  view.SetSummary(font.Summary.get(), fsAvailable, u"TMPCharListA");
  EXPECT_EQ(mappingEvents, 1);
  // The subtable's segments cover exactly what fontTools maps; DejaVu Sans
  // maps no code to glyph 0.
  EXPECT_EQ(font.NotDef, "");
  std::map<std::string, int> shown;
  const std::regex caption(R"((.*) \((\d+) of (\d+)\))");
  ASSERT_EQ(view.GroupCount(), view.GetUnicodeBlockCount());
  for (int g = 0; g < view.GroupCount(); ++g) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(view.GroupCaption(g), m, caption)) << view.GroupCaption(g);
    EXPECT_EQ(std::stoi(m[2]), view.GroupItemCount(g));
    EXPECT_GE(std::stoi(m[3]), view.GroupItemCount(g));
    shown[m[1]] += view.GroupItemCount(g);
  }
  EXPECT_EQ(shown, font.Blocks);
  EXPECT_EQ(view.GroupCaption(0), "Basic Latin (95 of 95)");
  // "A" is selected for a first font, and its cell maps it.
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), 0x41);
  EXPECT_EQ(view.GetSelectedCharacter(), u"A");
  EXPECT_EQ(view.ActiveGroupIndex(), 0);
  // U+00E9 is there; a code point the font lacks selects the next mapped one.
  view.SetSelectedCharacterCodePoint(0xE9);
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), 0xE9);
  EXPECT_EQ(view.FallbackCharacterCodePoint(), 0xE9);
  // The fallback character is selected again in the next font.
  view.SetSummary(font.Summary.get(), fsAvailable, u"TMPCharListA");
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), 0xE9);
  // Names: matches the font lacks are passed over in either direction.
  EXPECT_EQ(view.FindByName("latin capital letter a", false, false), 0x41);
  EXPECT_EQ(view.FindByName("ARABIC LETTER", false, false), 0x621);  // not 061C ARABIC LETTER MARK
  EXPECT_EQ(view.FindByName("CYRILLIC CAPITAL LETTER", true, false), 0xA698);  // not A69A
  EXPECT_EQ(view.FindByName("LATIN CAPITAL LETTER A WITH", false, true), 0x100);  // after the selected é
  EXPECT_EQ(view.FindByName("TIBETAN", false, false), -1);
  EXPECT_FALSE(view.ContainsCodepoint(0x0750));
  view.SetSelectedCharacterCodePoint(0x0750);
  const std::int64_t next = view.GetSelectedCharacterCodePoint();
  EXPECT_GT(next, 0x0750);
  EXPECT_TRUE(view.ContainsCodepoint(next));

  // Glyph mode: one group of maxp's glyphs.
  view.SetViewMode(vmGlyphs);
  ASSERT_EQ(view.GroupCount(), 1);
  EXPECT_EQ(view.GroupCaption(0), std::to_string(font.NumGlyphs) + " glyphs");
  EXPECT_EQ(view.GroupItemCount(0), font.NumGlyphs);
  view.SetViewMode(vmCharacters);

  // Fonts that cannot be shown: their status as the one group, no cells;
  // a too complex font shows its cells on request.
  view.SetSummary(font.Summary.get(), fsFailed, u"TMPCharListA");
  ASSERT_EQ(view.GroupCount(), 1);
  EXPECT_EQ(view.GroupCaption(0), "Font not available.");
  EXPECT_EQ(view.GroupItemCount(0), 0);
  view.SetSummary(font.Summary.get(), fsTooComplex, u"TMPCharListA");
  EXPECT_EQ(view.GroupCaption(0), "Font too complex.");
  view.ForceShowFont();
  EXPECT_EQ(view.GroupCount(), static_cast<int>(font.Blocks.size()));
  // A TrueType summary without character-map data has no characters.
  TFontSummary empty;
  auto info = std::make_unique<TFontInformation>(*font.Summary->FontInfo());
  info->fCMAPData.clear();
  empty.SetFontInfo(std::move(info));
  view.SetSummary(&empty, fsAvailable, u"TMPCharListA");
  ASSERT_EQ(view.GroupCount(), 1);
  EXPECT_EQ(view.GroupCaption(0), "No characters defined.");
}

TEST(CharacterListView, ThePointerAndTheKeysSelectCellsAndReportIt) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const TFontFixture font = ReadFont(file);
  TCharacterListView view;
  view.resize(500, 400);
  view.show();
  view.SetSummary(font.Summary.get(), fsAvailable, u"TMPCharListC");
  // "A" is selected and scrolled to the top; the first group's header comes back to the top.
  EXPECT_EQ(view.CellRect(0, view.SelectedItem()).top(), 0);
  view.SetActiveGroupIndex(0);
  ASSERT_GT(view.CellRect(0, 0).top(), 0);  // below the header
  std::vector<std::string> seen;
  view.OnMouseDown = [&](QMouseEvent&) { seen.push_back("down"); };
  view.OnMouseUp = [&](QMouseEvent&) { seen.push_back("up"); };
  view.OnClick = [&](QMouseEvent&) { seen.push_back("click"); };
  view.OnSelectionChanged = [&] { seen.push_back("selection"); };
  view.OnFallbackCharacterCodePointChanged = [&] { seen.push_back("fallback"); };
  view.OnGroupChanged = [&] { seen.push_back("group"); };
  const int columns = view.Columns();
  ASSERT_GT(columns, 2);

  QWidget* port = view.viewport();
  const QPoint second = view.CellRect(0, 1).center();
  QTest::mousePress(port, Qt::LeftButton, {}, second);
  EXPECT_EQ(view.SelectedItem(), 1);
  EXPECT_EQ(view.FallbackCharacterCodePoint(), 0x21);
  // Moving with the button held selects the cell under the pointer.
  QMouseEvent move(QEvent::MouseMove, QPointF(view.CellRect(0, 2).center()),
                   QPointF(port->mapToGlobal(view.CellRect(0, 2).center())), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(port, &move);
  EXPECT_EQ(view.SelectedItem(), 2);
  QTest::mouseRelease(port, Qt::LeftButton, {}, view.CellRect(0, 2).center());
  // Released away from the pressed cell: no click.
  EXPECT_EQ(seen, (std::vector<std::string>{"fallback", "selection", "down", "fallback", "selection", "up"}));
  seen.clear();
  QTest::mouseClick(port, Qt::LeftButton, {}, second);
  EXPECT_EQ(seen, (std::vector<std::string>{"fallback", "selection", "down", "up", "click"}));

  // Keys: a cell, a row, and over the end of a group into the next one.
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_EQ(view.SelectedItem(), 2);
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_EQ(view.SelectedItem(), 2 + columns);
  view.SelectCell(0, view.GroupItemCount(0) - 1);
  seen.clear();
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_EQ(view.SelectedGroup(), 1);
  EXPECT_EQ(view.SelectedItem(), 0);
  EXPECT_EQ(view.ActiveGroupIndex(), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"fallback", "group", "selection"}));
  QTest::keyClick(&view, Qt::Key_Left);
  EXPECT_EQ(view.SelectedGroup(), 0);
  QTest::keyClick(&view, Qt::Key_Home);
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), 0x20);
  QTest::keyClick(&view, Qt::Key_Left);
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), 0x20);
}

// Two glyphs on the symbol codes F041 and F042 of a Windows symbol
// subtable (3,0), as symbol fonts map their letters.
constexpr const char* kSymbolFixtureScript = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder([".notdef", "A", "B"])
fb.setupCharacterMap({0xF041: "A", 0xF042: "B"})
for table in fb.font["cmap"].tables:
    if table.platformID == 3:
        table.platEncID = 0
fb.font["cmap"].tables = [t for t in fb.font["cmap"].tables if t.platformID == 3]
def box(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0)); pen.lineTo((x0, y1)); pen.lineTo((x1, y1)); pen.lineTo((x1, y0)); pen.closePath()
    return pen.glyph()
fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "A": box(100, 0, 500, 700), "B": box(100, 0, 300, 700)})
fb.setupHorizontalMetrics({".notdef": (600, 0), "A": (600, 100), "B": (600, 100)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Symbol Fixture", "styleName": "Regular"})
fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
fb.setupPost()
fb.save(sys.argv[1])
)";

TEST(CharacterListView, ASymbolFontsCodesShowAsTheLettersTheyStandFor) {
  const std::filesystem::path ttf = qv::testing::ScratchDir("characterlistview") / "symbol.ttf";
  qv::testing::RunProgram({"/usr/bin/python3", "-c", kSymbolFixtureScript, ttf.string()});
  ASSERT_TRUE(std::filesystem::exists(ttf));
  const TFontFixture font = ReadFont(ttf);
  TCharacterListView view;
  view.SetSummary(font.Summary.get(), fsAvailable, u"TMPCharListD");
  EXPECT_TRUE(view.IsSymbol());
  int cells = 0;
  for (int g = 0; g < view.GroupCount(); ++g)
    cells += view.GroupItemCount(g);
  EXPECT_EQ(cells, 2);
  // 0x41 stands for F041: it is there, and selecting it selects F041.
  EXPECT_TRUE(view.ContainsCodepoint(0x41));
  EXPECT_FALSE(view.ContainsCodepoint(0x43));
  view.SetSelectedCharacterCodePoint(0x41);
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), 0xF041);
  std::string codePoint, latin1;
  view.CellCaptions(view.SelectedGroup(), view.SelectedItem(), codePoint, latin1);
  EXPECT_EQ(codePoint, "0x41");
  EXPECT_EQ(latin1, "A");
  view.SetOptionsShowValuesInHexNot(false);
  view.CellCaptions(view.SelectedGroup(), view.SelectedItem(), codePoint, latin1);
  EXPECT_EQ(codePoint, "65");
  // Chosen by the user: the fallback is the letter, not the symbol code.
  view.SetFallbackCharacterCodePoint(0);
  view.SelectCell(view.SelectedGroup(), view.SelectedItem() + 1);
  EXPECT_EQ(view.FallbackCharacterCodePoint(), 0x42);
}

using ::qv::desktop::testing::InkBox;
using ::qv::desktop::testing::HbViewGrey;
using ::qv::desktop::testing::MeanGreyDifference;

// The view at 100 points, black on white and without captions, showing the
// font added under aLoadName: the cells to hold against an oracle's drawing.
void ShowLarge(TCharacterListView& aView, const TFontSummary& aSummary, const std::u16string& aLoadName) {
  QPalette palette = aView.palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  aView.setPalette(palette);
  aView.SetShowCharacterCodePoint(false);
  aView.SetShowASCIICharacter(false);
  aView.InitCellSize(100, 1.0);
  aView.resize(900, 700);
  aView.show();
  aView.SetSummary(&aSummary, fsAvailable, aLoadName);
}

int FindItem(const TCharacterListView& aView, int aGroup, std::int64_t aCodePoint) {
  for (int i = 0; i < aView.GroupItemCount(aGroup); ++i)
    if (aView.CellMapping(aGroup, i).CharMapping == aCodePoint)
      return i;
  return -1;
}

TEST(CharacterListView, CellsDrawTheCharacterAsHbViewAndGlyphCellNDrawsGlyphN) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  TPrivateFont privateFont(file, u"TMPCharListB");
  const TFontFixture font = ReadFont(file);
  TCharacterListView view;
  ShowLarge(view, *font.Summary, u"TMPCharListB");
  const int pixelSize = view.GlyphFont().pixelSize();
  EXPECT_EQ(pixelSize, 133);

  const int a = FindItem(view, 0, 0x41);
  ASSERT_GE(a, 0);
  view.SelectCell(0, a + 1);  // "A" itself unselected
  const auto cellShot = [&](int aGroup, int aItem) {
    const QRect r = view.CellRect(aGroup, aItem);
    return view.viewport()->grab(r).toImage().convertToFormat(QImage::Format_Grayscale8);
  };
  ASSERT_TRUE(view.viewport()->rect().contains(view.CellRect(0, a)));
  const QImage shot = cellShot(0, a);
  EXPECT_EQ(shot.size(), view.CellSize());

  const std::filesystem::path png = qv::testing::ScratchDir("characterlistview") / "A.png";
  const QImage oracle = HbViewGrey(file, pixelSize, "A", png);
  ASSERT_FALSE(oracle.isNull());
  const QRect box = InkBox(shot), oracleBox = InkBox(oracle);
  ASSERT_FALSE(box.isEmpty());
  EXPECT_LE(std::abs(box.width() - oracleBox.width()), 1);
  EXPECT_LE(std::abs(box.height() - oracleBox.height()), 1);
  EXPECT_LT(MeanGreyDifference(shot, box, oracle, oracleBox), kMeanGreyBound);
  // Placed on the cell's reference point: the top centre of the character's
  // line, 45 % of the free height down plus 4 pixels.
  const QFontMetrics metrics(view.GlyphFont());
  const int h = metrics.boundingRect(TCharacterListView::kMeasureText).height();
  const QPointF pen(shot.width() / 2 - metrics.horizontalAdvance("A") / 2,
                    std::nearbyint((shot.height() - h) * 0.45) + 4 + metrics.ascent());
  const double hbAscent = 1901.0 * pixelSize / 2048;
  EXPECT_NEAR(box.left(), pen.x() + oracleBox.left(), 1);
  EXPECT_NEAR(box.top(), pen.y() + (oracleBox.top() - hbAscent), 1);

  // Glyph mode: cell n draws glyph n ("A" is glyph 36, "B" 37).
  const int glyphA = view.CellMapping(0, a).GlyphIndex;
  const int glyphB = view.CellMapping(0, a + 1).GlyphIndex;
  ASSERT_GT(glyphA, 0);
  ASSERT_NE(glyphA, glyphB);
  view.SetViewMode(vmGlyphs);
  // A selected neighbour in the same row scrolls both cells into view.
  view.SelectCell(0, glyphA + 2);
  ASSERT_TRUE(view.viewport()->rect().contains(view.CellRect(0, glyphA)));
  ASSERT_TRUE(view.viewport()->rect().contains(view.CellRect(0, glyphB)));
  EXPECT_EQ(view.GetGlyphIndexAndCharMapping().GlyphIndex, glyphA + 2);
  EXPECT_EQ(view.GetGlyphIndexAndCharMapping().CharMapping, -1);
  const QImage glyphShot = cellShot(0, glyphA);
  EXPECT_EQ(InkBox(glyphShot), box);
  EXPECT_LT(MeanGreyDifference(glyphShot, box, shot, box), 1.0);
  const QImage other = cellShot(0, glyphB);
  EXPECT_GT(MeanGreyDifference(other, box, shot, box), 20.0);
}

// The face of a collection on its own, as the font cache loads one member.
constexpr const char* kMemberScript = R"(
import sys
from fontTools.ttLib import TTFont
TTFont(sys.argv[1], fontNumber=int(sys.argv[2]), lazy=True).save(sys.argv[3])
)";

TEST(CharacterListView, ArabicAndCJKCellsDrawTheCharacterAsHbView) {
  const struct {
    const char* package;
    const char* path;
    int member;
    char32_t character;
  } cases[] = {
      {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf", 0, U'\u0628'},
      {"fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, U'\u6C38'},
  };
  const std::filesystem::path scratch = qv::testing::ScratchDir("characterlistviewcells");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::filesystem::path corpus = qv::testing::CorpusFile(c.package, c.path);
    if (corpus.empty())
      QV_CORPUS_MISSING(c.package << "/" << c.path);
    std::filesystem::path file = corpus;
    if (c.member > 0) {
      file = scratch / "member.otf";
      int code = -1;
      const std::string out = qv::testing::RunProgram(
          {"/usr/bin/python3", "-c", kMemberScript, corpus.string(), std::to_string(c.member), file.string()}, &code);
      ASSERT_EQ(code, 0) << out;
    }
    TPrivateFont privateFont(file, u"TMPCharListCell");
    const TFontFixture font = ReadFont(corpus, c.member);
    TCharacterListView view;
    ShowLarge(view, *font.Summary, u"TMPCharListCell");
    const int pixelSize = view.GlyphFont().pixelSize();
    int group = -1, item = -1;
    for (int g = 0; g < view.GroupCount() && item < 0; ++g)
      if ((item = FindItem(view, g, c.character)) >= 0)
        group = g;
    ASSERT_GE(item, 0);
    view.SelectCell(group, item + 1);  // the cell itself unselected
    const QRect r = view.CellRect(group, item);
    ASSERT_TRUE(view.viewport()->rect().contains(r));
    const QImage shot = view.viewport()->grab(r).toImage().convertToFormat(QImage::Format_Grayscale8);

    const std::filesystem::path png = scratch / "cell.png";
    const std::string text = QString::fromStdU32String(std::u32string(1, c.character)).toStdString();
    const QImage oracle = HbViewGrey(file, pixelSize, text, png);
    ASSERT_FALSE(oracle.isNull());
    const QRect box = InkBox(shot), oracleBox = InkBox(oracle);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_LE(std::abs(box.width() - oracleBox.width()), 1);
    EXPECT_LE(std::abs(box.height() - oracleBox.height()), 1);
    EXPECT_LT(MeanGreyDifference(shot, box, oracle, oracleBox), kMeanGreyBound);
  }
}

} // namespace characterlistview_test
} // namespace
} // namespace qv::desktop
