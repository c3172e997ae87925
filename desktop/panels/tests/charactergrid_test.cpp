// The characters panel: its caption and block box against the fonts' own
// character maps (the subtable's ranges grouped by Blocks.txt, fontTools'
// map for the codes on glyph 0), the count as the service's reader takes
// it; the search bar's answers; copying as text, rich text and image (the
// image's character as hb-view draws it); the notification bar; the
// magnifier's place and modes; every selection in the zoom panel; the
// settings the panel writes and reads back.
#include "desktop/panels/charactergrid.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/simpletruetypefont.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/panels/characterlistview.h"
#include "desktop/panels/comboboxadv.h"
#include "desktop/panels/sample.h"
#include "desktop/panels/tests/cmap_fixture.h"
#include "desktop/panels/tests/ink_compare.h"
#include "desktop/panels/tests/private_font.h"
#include "desktop/panels/utils/rtf.h"
#include "desktop/panels/zoom.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QToolBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace charactergrid_test {

using ::qv::desktop::testing::InkBox;
using ::qv::desktop::testing::HbViewGrey;
using ::qv::desktop::testing::MeanGreyDifference;

// After the subtable: prints numGlyphs, the encoding and the number of codes
// the subtable's own ranges (format 4 segments, format 12 groups) hold, then per
// Blocks.txt block the codes of those ranges, then the codes of the ranges
// that fontTools maps to no glyph or to glyph 0.
constexpr const char* kCmapLines = R"(
codes = []
if fmt == 4:
    n = struct.unpack('>H', sub[6:8])[0] // 2
    ends = struct.unpack('>%dH' % n, sub[14:14 + 2 * n])
    starts = struct.unpack('>%dH' % n, sub[16 + 2 * n:16 + 4 * n])
    for a, b in zip(starts, ends):
        if a != 0xFFFF:
            codes.extend(range(a, b + 1))
elif fmt == 12:
    n = struct.unpack('>I', sub[12:16])[0]
    for i in range(n):
        a, b, g = struct.unpack('>III', sub[16 + 12 * i:28 + 12 * i])
        codes.extend(range(a, b + 1))
codes.sort()
print(font['maxp'].numGlyphs, enc, len(codes))
cmap = font['cmap'].getcmap(3, enc).cmap
order = font.getReverseGlyphMap()
for line in open('/usr/share/unicode/Blocks.txt'):
    line = line.split('#')[0].strip()
    if line:
        r, name = line.split(';')
        a, b = (int(x, 16) for x in r.split('..'))
        n = bisect.bisect_right(codes, b) - bisect.bisect_left(codes, a)
        if n:
            print('%d\t%s' % (n, name.strip()))
print('notdef\t' + ' '.join('%X' % c for c in codes if c not in cmap or order[cmap[c]] == 0))
)";

// What the panel is checked against. RangeCodes counts the codes in the subtable's own ranges,
// Blocks says how many of them fall into each named block, and NotDef lists in hex the codes with
// no glyph or glyph 0, so it is empty for a font without any.
struct TFontFixture {
  std::unique_ptr<TFontSummary> Summary;
  int NumGlyphs = 0;
  int RangeCodes = 0;
  std::map<std::string, int> Blocks;
  std::string NotDef;
};

// The member's character count and family as the service's font reader
// records them.
void ReadByService(const std::filesystem::path& aFile, int aMember, TFontInformation& aInfo) {
  // The dump is searched with lazy gaps: after an index the nearest family and the nearest
  // charCount are taken, so the three captures belong to one face as long as the dump writes them
  // in this order.
  const std::string dump = qv::testing::RunProgram({QV_FONTDUMP_EXE, aFile.string()});
  const std::regex face(R"re("index":(\d+),.*?"family":"([^"]*)".*?"charCount":(\d+))re");
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), face); it != std::sregex_iterator(); ++it)
    if (std::stoi((*it)[1]) == aMember) {
      aInfo.fFamily = (*it)[2];
      aInfo.fCharCount = static_cast<std::uint32_t>(std::stoul((*it)[3]));
      return;
    }
  // Without a matching face the test is marked as failed but goes on, and aInfo keeps the family
  // and count it came with.
  ADD_FAILURE() << "no face " << aMember << " in " << dump.substr(0, 300);
}

// Runs the script above on one member of the font file and parses its printout: a line of three
// numbers, one line per block, and the notdef line. The raw subtable bytes go into the font
// information, so the panel reads the same map that the script counted.
TFontFixture ReadFont(const std::filesystem::path& aFile, int aMember = 0) {
  TFontFixture f;
  const ::qv::desktop::testing::TCmapSubtable cmap =
      ::qv::desktop::testing::ReadCmapSubtable(aFile, aMember, kCmapLines);
  std::istringstream printed(cmap.Printed);
  int encoding = 0;
  printed >> f.NumGlyphs >> encoding >> f.RangeCodes;
  std::string line;
  std::getline(printed, line);
  while (std::getline(printed, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
      continue;
    // Both forms split at the tab: "95\tBasic Latin" sets Blocks["Basic Latin"] to 95, while
    // "notdef\t41 42" puts "41 42" into NotDef.
    if (line.compare(0, tab, "notdef") == 0)
      f.NotDef = line.substr(tab + 1);
    else
      f.Blocks[line.substr(tab + 1)] = std::stoi(line.substr(0, tab));
  }
  auto info = ::qv::desktop::testing::SubtableInformation(cmap.Bytes, f.NumGlyphs, encoding, aFile);
  // Before SummaryOf, which takes the information over; the family set here is the one the rich
  // text must name later.
  ReadByService(aFile, aMember, *info);
  f.Summary = ::qv::desktop::testing::SummaryOf(std::move(info));
  return f;
}

using ::qv::desktop::testing::TPrivateFont;

// The panel on settings of its own, its messages and questions recorded.
class CharacterGridTest : public ::testing::Test {
protected:
  void SetUp() override { fSettings.Load(&fFeature); }
  // The panel holds a pointer to fSettings, so it has to go before they are unloaded.
  void TearDown() override {
    fFrame.reset();
    fSettings.Unload();
  }
  // Builds the panel, replacing an earlier one, and returns it after Loaded. Messages go into one
  // list in the order they come, errors marked "error: " and questions "ask: " or "ask error: ".
  // Confirm and ZoomShown read fAnswer and fZoomShown when they are called, so a test can change
  // both while the panel lives.
  TCharacterGridFrame& Frame(TZoomFrame* aZoom = nullptr, TSampleFrame* aSample = nullptr) {
    TCharacterGridFrameContext context;
    context.Settings = &fSettings;
    context.Zoom = aZoom;
    context.Sample = aSample;
    context.ZoomShown = [this] { return fZoomShown; };
    context.SetCaption = [this](const std::string& aCaption) { fCaptions.push_back(aCaption); };
    context.ShowInformation = [this](const std::string& aText) { fMessages.push_back(aText); };
    context.ShowError = [this](const std::string& aText) { fMessages.push_back("error: " + aText); };
    context.Confirm = [this](const std::string& aText, bool aError) {
      fMessages.push_back((aError ? "ask error: " : "ask: ") + aText);
      return fAnswer;
    };
    fFrame = std::make_unique<TCharacterGridFrame>(std::move(context));
    fFrame->Loaded();
    return *fFrame;
  }
  // Empties the list as it hands it out, so a check sees just the messages since the last call.
  std::vector<std::string> TakeMessages() { return std::exchange(fMessages, {}); }

  qv::testing::MemorySettingsFeature fFeature;
  TGlyphwardenSettings fSettings;
  std::unique_ptr<TCharacterGridFrame> fFrame;
  std::vector<std::string> fCaptions, fMessages;
  bool fAnswer = true;
  bool fZoomShown = false;
};

std::filesystem::path DejaVuSans() {
  return ::qv::testing::CorpusFile("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST_F(CharacterGridTest, CaptionAndBlockBoxCountTheCharacterMapsOfThreeFonts) {
  struct {
    const char* Package;
    const char* Path;
    int Member;
    const char* FirstBlock;
  } const kFonts[] = {
      {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, "Basic Latin (95 of 95)"},
      {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf", 0, "Basic Latin (17 of 95)"},
      {"fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, "Basic Latin (95 of 95)"},
  };
  TCharacterGridFrame& frame = Frame();
  // The first group is greedy, so a name is cut at its last bracket: "Basic Latin (17 of 95)"
  // gives "Basic Latin", 17 and 95.
  const std::regex item(R"((.*) \((\d+) of (\d+)\))");
  for (const auto& font : kFonts) {
    QV_CORPUS_FILE(file, font.Package, font.Path);
    const TFontFixture f = ReadFont(file, font.Member);
    // The codes of the ranges that no glyph, or glyph 0, stands for: none
    // in these three fonts, so fontTools' map and the ranges agree.
    EXPECT_EQ(f.NotDef, "") << file;
    frame.GridFontReady(f.Summary.get(), 1, fsAvailable, u"TMPCharGridCount");
    EXPECT_EQ(frame.Caption(), "Characters (" + std::to_string(f.RangeCodes) + ")") << file;
    EXPECT_EQ(fCaptions.back(), frame.Caption());
    ASSERT_TRUE(frame.cmbUnicodeBlocks->isEnabled());
    std::map<std::string, int> shown;
    int total = 0;
    for (int i = 0; i < frame.cmbUnicodeBlocks->count(); ++i) {
      const std::string text = frame.cmbUnicodeBlocks->itemText(i).toStdString();
      // m keeps iterators into text, which is why the item's text is held in a variable for the
      // whole loop body.
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, item)) << text;
      EXPECT_GE(std::stoi(m[3]), std::stoi(m[2])) << text;
      shown[m[1]] += std::stoi(m[2]);
      total += std::stoi(m[2]);
    }
    EXPECT_EQ(shown, f.Blocks) << file;
    EXPECT_EQ(total, f.RangeCodes) << file;
    EXPECT_EQ(frame.cmbUnicodeBlocks->itemText(0).toStdString(), font.FirstBlock);
    EXPECT_EQ(frame.cmbUnicodeBlocks->currentIndex(), frame.CharacterListView().ActiveGroupIndex());

    // Glyph mode: one item of maxp's glyphs; the mode is stored.
    frame.acGlyphToggle->trigger();
    // The action is checked in character mode, the setting is true in glyph mode: the two are
    // opposites, so unchecked here goes with a stored true.
    EXPECT_FALSE(frame.acGlyphToggle->isChecked());
    ASSERT_EQ(frame.cmbUnicodeBlocks->count(), 1);
    EXPECT_EQ(frame.cmbUnicodeBlocks->itemText(0).toStdString(), std::to_string(f.NumGlyphs) + " glyphs");
    // The default is the wrong answer, false here and true below, so a setting that was never
    // written fails the check.
    EXPECT_TRUE(fSettings.ReadBool("charactergrid", "glyphtoggle", false));
    frame.acGlyphToggle->trigger();
    EXPECT_EQ(frame.CharacterListView().ViewMode(), vmCharacters);
    EXPECT_FALSE(fSettings.ReadBool("charactergrid", "glyphtoggle", true));
  }
  // Previous and next block follow the active block; the box follows the grid.
  TCharacterListView& view = frame.CharacterListView();
  frame.cmbUnicodeBlocks->setCurrentIndex(0);
  view.SetActiveGroupIndex(0);
  EXPECT_FALSE(frame.acPreviousBlock->isEnabled());
  EXPECT_TRUE(frame.acNextBlock->isEnabled());
  frame.acNextBlock->trigger();
  EXPECT_EQ(view.ActiveGroupIndex(), 1);
  EXPECT_EQ(frame.cmbUnicodeBlocks->currentIndex(), 1);
  EXPECT_TRUE(frame.acPreviousBlock->isEnabled());
  frame.acPreviousBlock->trigger();
  EXPECT_EQ(view.ActiveGroupIndex(), 0);
  const int last = frame.cmbUnicodeBlocks->count() - 1;
  // A combo box sends activated when the user picks an item, not when code sets the index, so the
  // signal is sent by hand to stand for the pick.
  frame.cmbUnicodeBlocks->activated(last);
  EXPECT_EQ(view.ActiveGroupIndex(), last);
  EXPECT_FALSE(frame.acNextBlock->isEnabled());
}

// Walks one panel through a run of statuses. The order matters, since some of them leave the bar
// as the one before set it. The summary is handed over even with a failing status, and the
// caption's count comes from it.
TEST_F(CharacterGridTest, TheNotificationBarFollowsTheFontStatus) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const TFontFixture f = ReadFont(file);
  TCharacterGridFrame& frame = Frame();
  frame.resize(600, 500);
  // isVisible is false for children of a hidden window, so the panel must be shown before the bar
  // can be tested.
  frame.show();
  // Sums up the bar in one string, such as "bar button Font too complex." The label is read even
  // while the bar is hidden, so "no bar" can be followed by the text of an earlier status.
  const auto state = [&] {
    return std::string(frame.pnlNotificationBar->isVisible() ? "bar " : "no bar ") +
           (frame.btnShowAnyway->isVisible() ? "button " : "") + frame.lblNotification->text().toStdString();
  };
  const std::string count = "Characters (" + std::to_string(f.RangeCodes) + ")";
  frame.GridFontReady(f.Summary.get(), 1, fsFailed, u"TMPCharGridBar");
  EXPECT_EQ(state(), "bar Font not available.");
  EXPECT_EQ(frame.Caption(), count);
  EXPECT_EQ(frame.CharacterListView().GroupCaption(0), "Font not available.");
  EXPECT_FALSE(frame.cmbUnicodeBlocks->isEnabled());
  EXPECT_FALSE(frame.acGlyphToggle->isEnabled());
  EXPECT_FALSE(frame.acGoToCodepoint->isEnabled());
  frame.GridFontReady(f.Summary.get(), 1, fsTooComplex, u"TMPCharGridBar");
  EXPECT_EQ(state(), "bar button Font too complex.");
  EXPECT_EQ(frame.CharacterListView().GroupCaption(0), "Font too complex.");
  EXPECT_EQ(frame.Caption(), count);
  // The button sits 8 pixels in from the bar's right edge.
  EXPECT_EQ(frame.btnShowAnyway->geometry().right() + 1,
            frame.pnlNotificationBar->width() - 8);
  // Shows the font in spite of its status: the bar goes away and the first group gets cells in
  // place of the message.
  QTest::mouseClick(frame.btnShowAnyway, Qt::LeftButton);
  EXPECT_FALSE(frame.pnlNotificationBar->isVisible());
  EXPECT_GT(frame.CharacterListView().GroupItemCount(0), 0);
  // The other statuses leave the bar as it is and the caption without a count.
  frame.GridFontReady(f.Summary.get(), 1, fsTooComplex, u"TMPCharGridBar");
  frame.GridFontReady(nullptr, 0, fsNoFontSelected, u"");
  EXPECT_EQ(state(), "bar button Font too complex.");
  EXPECT_EQ(frame.Caption(), "Characters");
  frame.GridFontReady(f.Summary.get(), 1, fsAvailable, u"TMPCharGridBar");
  EXPECT_EQ(state(), "no bar Font too complex.");
  EXPECT_TRUE(frame.acGoToCodepoint->isEnabled());
  // A TrueType summary without character-map data: no characters, an empty box.
  TFontSummary empty;
  // Works on a copy, so the font's own summary keeps its character map; all but the map data stays
  // equal, and the empty grid can be put down to that alone.
  auto info = std::make_unique<TFontInformation>(*f.Summary->FontInfo());
  info->fCMAPData.clear();
  empty.SetFontInfo(std::move(info));
  frame.GridFontReady(&empty, 1, fsAvailable, u"TMPCharGridBar");
  EXPECT_EQ(frame.CharacterListView().GroupCaption(0), "No characters defined.");
  EXPECT_FALSE(frame.cmbUnicodeBlocks->isEnabled());
  EXPECT_EQ(frame.cmbUnicodeBlocks->currentText(), "");
}

// Uses a font that maps 17 of the 95 Basic Latin characters, so asking for a code can select a
// later one. Where the selection must stay as it is, it is therefore read back first.
TEST_F(CharacterGridTest, TheSearchBarFindsCodePointsCharactersAndNames) {
  QV_CORPUS_FILE(file, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf");
  const TFontFixture f = ReadFont(file);
  TCharacterGridFrame& frame = Frame();
  frame.resize(600, 500);
  frame.show();
  frame.GridFontReady(f.Summary.get(), 1, fsAvailable, u"TMPCharGridSearch");
  TCharacterListView& view = frame.CharacterListView();
  frame.acGoToCodepoint->trigger();
  EXPECT_TRUE(frame.tbCharacterSearch->isVisible());
  // U+263A is not in the font: the next character it maps.
  ASSERT_FALSE(view.ContainsCodepoint(0x263A));
  // Selecting an unmapped code moves on to the next mapped one. What comes out is the answer
  // expected for both "0x263A" and "9786", which are the same number in hex and decimal.
  view.SetSelectedCharacterCodePoint(0x263A);
  const std::int64_t after263A = view.GetSelectedCharacterCodePoint();
  ASSERT_GT(after263A, 0x263A);
  view.SetSelectedCharacterCodePoint(0x41);

  // Hex needs 0x, 0X or $ in front, spaces around it are ignored, and other digits are decimal;
  // "abc" has no prefix and is refused. Empty text is not called invalid but not found. A
  // character search takes the first character and ignores the rest: the last case begins with one
  // that takes two UTF-16 units, and the message must name it whole.
  struct {
    TCharacterGridFrame::TSearchBy By;
    const char* Text;
    std::int64_t Selected;  // -1: the selection stays
    const char* Message;
  } const kCases[] = {
      {TCharacterGridFrame::sbCodepoint, "0x263A", after263A, ""},
      {TCharacterGridFrame::sbCodepoint, "$627", 0x627, ""},
      {TCharacterGridFrame::sbCodepoint, "9786", after263A, ""},
      {TCharacterGridFrame::sbCodepoint, " 0X628 ", 0x628, ""},
      {TCharacterGridFrame::sbCodepoint, "abc", -1, "\"abc\" is not a valid codepoint."},
      {TCharacterGridFrame::sbCodepoint, "-5", -1, "\"-5\" is not a valid codepoint."},
      {TCharacterGridFrame::sbCodepoint, "0x", -1, "\"0x\" is not a valid codepoint."},
      {TCharacterGridFrame::sbCodepoint, "99999999999999999999", -1,
       "\"99999999999999999999\" is not a valid codepoint."},
      {TCharacterGridFrame::sbCodepoint, "", -1, "Codepoint \"\" not found."},
      {TCharacterGridFrame::sbCharacter, "ب", 0x628, ""},
      {TCharacterGridFrame::sbCharacter, "بx", 0x628, ""},
      {TCharacterGridFrame::sbCharacter, "é!", -1, "Character \"é\" not found."},
      {TCharacterGridFrame::sbCharacter, "\xF0\x9F\x98\x80x", -1, "Character \"\xF0\x9F\x98\x80\" not found."},
  };
  for (const auto& c : kCases) {
    // Puts the selection on a known place, so a refused search can be told from a search that
    // moved it.
    view.SetSelectedCharacterCodePoint(0x30);
    const std::int64_t before = view.GetSelectedCharacterCodePoint();
    frame.SetSearchBy(c.By);
    frame.edSearch->setEditText(QString::fromUtf8(c.Text));
    QTest::keyClick(frame.edSearch->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(view.GetSelectedCharacterCodePoint(), c.Selected < 0 ? before : c.Selected) << c.Text;
    const std::vector<std::string> messages = TakeMessages();
    EXPECT_EQ(messages, *c.Message ? std::vector<std::string>{c.Message} : std::vector<std::string>{}) << c.Text;
    // The box keeps the text as typed.
    EXPECT_EQ(frame.edSearch->currentText().toStdString(), c.Text);
  }
  // The search menu's caption and which buttons show.
  frame.SetSearchBy(TCharacterGridFrame::sbName);
  EXPECT_TRUE(frame.acSearchNext->isVisible());
  EXPECT_FALSE(frame.acSearchFind->isVisible());
  frame.miSearchCharacter->trigger();
  EXPECT_EQ(frame.SearchBy(), TCharacterGridFrame::sbCharacter);
  EXPECT_TRUE(frame.acSearchFind->isVisible());
  EXPECT_FALSE(frame.acSearchNext->isVisible());
  frame.miSearchName->trigger();

  // Names: found after the selection, or after starting over on Yes; No
  // keeps the selection. A found character brings back character mode.
  frame.edSearch->setEditText("ARABIC LETTER BEH");
  view.SetSelectedCharacterCodePoint(0x41);
  frame.SwitchViewMode(true);
  frame.acSearchNext->trigger();
  EXPECT_EQ(view.ViewMode(), vmCharacters);
  EXPECT_TRUE(frame.acGlyphToggle->isChecked());
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), 0x628);
  EXPECT_TRUE(TakeMessages().empty());
  // The last match, asked of the view itself. It serves twice: searching on from it must find
  // nothing, and searching backwards past the first character must end on it.
  const std::int64_t lastBeh = view.FindByName("ARABIC LETTER BEH", true, false);
  view.SetSelectedCharacterCodePoint(lastBeh);
  fAnswer = false;
  frame.acSearchNext->trigger();
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), lastBeh);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                "ask: \"ARABIC LETTER BEH\" not found. Continue search from first character?"});
  fAnswer = true;
  frame.acSearchNext->trigger();
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), 0x628);
  TakeMessages();
  view.SetSelectedCharacterCodePoint(0x41);
  // Nothing before the selection matches, so this asks to go on from the last character; fAnswer
  // is still true.
  frame.acSearchPrevious->trigger();
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), lastBeh);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                "ask: \"ARABIC LETTER BEH\" not found. Continue search from last character?"});
  // With no match in the whole font there is a plain message and no question.
  frame.SearchByName("TIBETAN", false);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"\"TIBETAN\" not found."});
  // Hidden, the search bar answers no F3.
  frame.acGoToCodepoint->trigger();
  EXPECT_FALSE(frame.tbCharacterSearch->isVisible());
  view.SetSelectedCharacterCodePoint(0x41);
  const std::int64_t kept = view.GetSelectedCharacterCodePoint();
  frame.acSearchNext->trigger();
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), kept);
}

// The sanitizers' allocators end the program on a failed allocation
// instead of returning null.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocationsFailAsNull = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports its sanitizers through __has_feature, not through the macros tested first. The
// inner #if is nested because a compiler without __has_feature could not parse the call within the
// same condition.
constexpr bool kAllocationsFailAsNull = false;
#else
constexpr bool kAllocationsFailAsNull = true;
#endif
#else
constexpr bool kAllocationsFailAsNull = true;
#endif

// The process's data limit set aHeadroom above what it uses now, as long as
// the object lives: a larger allocation fails as on a system out of memory.
class TDataLimit {
public:
  // Adds the headroom to the data size the kernel reports in kilobytes: a line with 204800 kB is
  // 209715200 bytes, and stoull skips the blanks in front of the number and stops at the unit.
  // Linux counts private writable mappings here too, so large blocks that malloc maps are caught.
  explicit TDataLimit(std::uint64_t aHeadroom) {
    std::ifstream status("/proc/self/status");
    std::uint64_t used = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmData:", 0) == 0)
        used = std::stoull(line.substr(7)) * 1024;
    if (used == 0 || ::getrlimit(RLIMIT_DATA, &fSaved) != 0)
      return;
    rlimit tight = fSaved;
    // Just the soft limit moves; with the hard limit untouched the process may raise it again
    // without privileges.
    tight.rlim_cur = used + aHeadroom;
    // A soft limit above the hard one would be refused by setrlimit.
    if (fSaved.rlim_max != RLIM_INFINITY && tight.rlim_cur > fSaved.rlim_max)
      return;
    fSet = ::setrlimit(RLIMIT_DATA, &tight) == 0;
  }
  ~TDataLimit() {
    // Restores nothing that was not set: after an early return fSaved may still be all zeros, and
    // putting it in force would leave no room for data.
    if (fSet)
      ::setrlimit(RLIMIT_DATA, &fSaved);
  }
  TDataLimit(const TDataLimit&) = delete;
  TDataLimit& operator=(const TDataLimit&) = delete;
  bool Set() const { return fSet; }

private:
  rlimit fSaved{};
  bool fSet = false;
};

// The steps share the clipboard and the settings, so their order matters. A plain text is put on
// the clipboard before each step that must not copy, and its survival is the proof. The second
// half works on a new panel with other callbacks.
TEST_F(CharacterGridTest, CopiesAsTextRichTextAndImageAndGlyphModeAsksFirst) {
  const std::filesystem::path file = DejaVuSans();
  if (file.empty())
    GTEST_SKIP() << "corpus font missing";
  TPrivateFont privateFont(file, u"TMPCharGridCopy");
  const TFontFixture f = ReadFont(file);
  TCharacterGridFrame& frame = Frame();
  frame.GridFontReady(f.Summary.get(), 1, fsAvailable, u"TMPCharGridCopy");
  TCharacterListView& view = frame.CharacterListView();
  view.SetSelectedCharacterCodePoint(0xE9);
  QClipboard& clipboard = *QApplication::clipboard();

  frame.acCopyToClipboard->trigger();
  // The clipboard owns this object and replaces it when its contents change, so later checks ask
  // for it again.
  const QMimeData* data = clipboard.mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(QString::fromUtf8(data->data(kUnicodeTextMimeType)).toStdString(), "é");
  // In RTF \fs counts half points, so \fs24 is 12 points, and \'e9 is é as a hex byte. The font
  // table names the family from the summary, not the name the grid was given for drawing.
  const std::string rtf = data->data(kRtfMimeType).toStdString();
  EXPECT_NE(rtf.find("\\f0\\fs24 \\'e9"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("DejaVu Sans;"), std::string::npos) << rtf;
  // Without rich text only the text; the shared copy command copies too.
  fSettings.WriteBool("charactergrid", "copycharincludertf", false);
  frame.LoadGridSettings();
  view.SetSelectedCharacterCodePoint(0x41);
  // Actions are reported as a bit set but run by number: bit 1 alone, value 2, is DoGridAction(1).
  ASSERT_EQ(frame.GetGridActions(), 1u << 1);
  frame.DoGridAction(1);
  EXPECT_EQ(clipboard.mimeData()->text().toStdString(), "A");
  EXPECT_FALSE(clipboard.mimeData()->hasFormat(kRtfMimeType));

  // Glyph mode: asks to switch and copies nothing; No stays in glyph mode.
  clipboard.setText("before");
  frame.SwitchViewMode(true);
  fAnswer = false;
  frame.acCopyToClipboard->trigger();
  EXPECT_EQ(view.ViewMode(), vmGlyphs);
  fAnswer = true;
  frame.acCopyToClipboard->trigger();
  EXPECT_EQ(view.ViewMode(), vmCharacters);
  EXPECT_EQ(clipboard.text().toStdString(), "before");
  const std::string question =
      "ask error: The grid must be in character mode in order to copy a character to the clipboard. Do you want "
      "to switch from glyph to character mode?";
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{question, question}));

  // Into the window behind, pasted: the character and its rich text go on
  // the clipboard first (offscreen there is no window to type into), the
  // main window comes back; refused, nothing happens.
  int activations = 0;
  // Destroyed before the new one is built, so two panels do not work on the same settings at once.
  fFrame.reset();
  fFrame = std::make_unique<TCharacterGridFrame>([&] {
    TCharacterGridFrameContext context;
    context.Settings = &fSettings;
    context.ConfirmCopy = [this](QWidget*, const std::string& aCaption, bool) {
      fMessages.push_back("confirm: " + aCaption);
      return fAnswer;
    };
    context.ActivateMainWindow = [&] { ++activations; };
    context.ShowError = [this](const std::string& aText) { fMessages.push_back("error: " + aText); };
    return context;
  }());
  fFrame->Loaded();
  fFrame->GridFontReady(f.Summary.get(), 1, fsAvailable, u"TMPCharGridCopy");
  fFrame->CharacterListView().SetSelectedCharacterCodePoint(0xE9);
  clipboard.setText("before");
  fAnswer = false;
  fFrame->acAddToBackgroundApplication->trigger();
  EXPECT_EQ(clipboard.text().toStdString(), "before");
  EXPECT_EQ(activations, 0);
  fAnswer = true;
  fFrame->acAddToBackgroundApplication->trigger();
  EXPECT_EQ(clipboard.text().toStdString(), "é");
  EXPECT_NE(clipboard.mimeData()->data(kRtfMimeType).toStdString().find("\\f0\\fs24 \\'e9"), std::string::npos);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"confirm: Confirm add character to background application",
                                                       "confirm: Confirm add character to background application"}));
  // frame and view refer to the panel destroyed above and must not be used from here on; these
  // names replace them.
  TCharacterGridFrame& again = *fFrame;
  TCharacterListView& shown = again.CharacterListView();

  // An image with 0 x 0 settings: 400 x 300, the character at 138 points
  // (184 pixels) as hb-view draws it.
  fSettings.WriteInteger("charactergrid", "copycharimagedimensionwidth", 0);
  fSettings.WriteInteger("charactergrid", "copycharimagedimensionheight", 0);
  again.LoadGridSettings();
  shown.SetSelectedCharacterCodePoint(0x41);
  again.acCopyAsImageToClipboard->trigger();
  const QImage image = qvariant_cast<QImage>(clipboard.mimeData()->imageData());
  ASSERT_EQ(image.size(), QSize(400, 300));
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  const std::filesystem::path png = qv::testing::ScratchDir("charactergrid") / "A184.png";
  // hb-view is given pixels: 138 points at 96 dots per inch are 138 * 96 / 72 = 184.
  const QImage oracle = HbViewGrey(file, 184, "A", png);
  ASSERT_FALSE(oracle.isNull());
  // The ink boxes are compared, not the whole pictures, because hb-view's picture has its own size
  // and margins. One pixel either way and a small mean difference are let through for edges
  // rounded differently.
  const QRect box = InkBox(grey), oracleBox = InkBox(oracle);
  ASSERT_FALSE(box.isEmpty());
  EXPECT_LE(std::abs(box.width() - oracleBox.width()), 1);
  EXPECT_LE(std::abs(box.height() - oracleBox.height()), 1);
  EXPECT_LT(MeanGreyDifference(grey, box, oracle, oracleBox), 2.0);
  // Centred on the middle column.
  EXPECT_NEAR(box.center().x(), 200, 3);
  // Larger settings are capped at 10000 each.
  fSettings.WriteInteger("charactergrid", "copycharimagedimensionwidth", 20000);
  fSettings.WriteInteger("charactergrid", "copycharimagedimensionheight", 50);
  again.LoadGridSettings();
  again.acCopyAsImageToClipboardExecute();
  // Each side is capped by itself: 20000 becomes 10000 and 50 stays, so the proportions are not
  // kept.
  EXPECT_EQ(qvariant_cast<QImage>(clipboard.mimeData()->imageData()).size(), QSize(10000, 50));
  // The largest size (10000 x 10000, 400 MB) with less memory left to the
  // program: the message names the size, the clipboard keeps what it had.
  if (!kAllocationsFailAsNull)
    return;
  // The width setting is still 20000 and is capped again. At 4 bytes a pixel 10000 x 10000 takes
  // 400,000,000 bytes, far above the 64 MiB of headroom given below.
  fSettings.WriteInteger("charactergrid", "copycharimagedimensionheight", 10000);
  again.LoadGridSettings();
  clipboard.setText("before");
  TakeMessages();
  {
    // Holds for the trigger alone. The block ends before the messages and the clipboard are
    // checked, so those allocations are not made under the limit.
    const TDataLimit limit(64u << 20);
    ASSERT_TRUE(limit.Set());
    again.acCopyAsImageToClipboard->trigger();
  }
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"error: Copy failed! Your system has not enough resources to copy the character "
                                     "as image (dimension 10000 x 10000). Change the width and/ or height of the "
                                     "image (through Tools -> Options -> Characters) and try again."});
  EXPECT_EQ(clipboard.text().toStdString(), "before");
  EXPECT_FALSE(clipboard.mimeData()->hasImage());
}

// Simulates a press and release on a cell in each mode, then once more with the panel in the
// screen's corner. The mode is reloaded from the settings for each case, while the zoom panel's
// state is asked for through the callback.
TEST_F(CharacterGridTest, TheMagnifierShowsOverThePressedCellInItsModes) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const TFontFixture f = ReadFont(file);
  TCharacterGridFrame& frame = Frame();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Half of 600 x 500 is taken off the centre, so the panel sits in the middle of the screen, away
  // from edges that would shift the magnifier.
  frame.setGeometry(QRect(screen.center() - QPoint(300, 250), QSize(600, 500)));
  frame.show();
  frame.activateWindow();
  // Without an active window activeWindow and focusWidget are null, and the checks that the
  // magnifier takes neither activation nor focus would fail.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  frame.GridFontReady(f.Summary.get(), 1, fsAvailable, u"TMPCharGridMagnifier");
  TCharacterListView& view = frame.CharacterListView();
  QWidget* port = view.viewport();
  view.SetActiveGroupIndex(0);
  const QRect cell = view.CellRect(0, 40);
  ASSERT_TRUE(port->rect().contains(cell));
  TCharacterMagnifier& magnifier = *frame.twCharacterPreview;
  EXPECT_TRUE(magnifier.windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(magnifier.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(magnifier.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

  // Always ignores the zoom panel; hybrid shows the magnifier just while the zoom panel is hidden;
  // never shows nothing, and the stored value 7 acts the same.
  struct {
    int Mode;
    bool ZoomShown;
    bool Shown;
  } const kCases[] = {{zpmAlways, true, true},  {zpmHybrid, false, true}, {zpmHybrid, true, false},
                      {zpmNever, false, false}, {7, false, false}};
  for (const auto& c : kCases) {
    fSettings.WriteInteger("charactergrid", "zoompopupmode", c.Mode);
    frame.LoadGridSettings();
    fZoomShown = c.ZoomShown;
    QTest::mousePress(port, Qt::LeftButton, {}, cell.center());
    // Delivers what the press posted to the panel without running the event loop, so the
    // visibility is settled before the check.
    QCoreApplication::sendPostedEvents(&frame);
    EXPECT_EQ(magnifier.isVisible(), c.Shown) << c.Mode << " " << c.ZoomShown;
    if (c.Shown) {
      EXPECT_EQ(magnifier.size(), QSize(360, 420));
      EXPECT_EQ(magnifier.geometry().center(), port->mapToGlobal(cell.center()));
      // It took neither the focus nor the activation.
      EXPECT_EQ(QApplication::activeWindow(), &frame);
      EXPECT_EQ(QApplication::focusWidget(), &view);
      // Its picture: the selected character with its captions.
      EXPECT_EQ(magnifier.imCharacterPreview.size(), QSize(360, 420));
      const QImage grey = magnifier.imCharacterPreview.convertToFormat(QImage::Format_Grayscale8);
      const QRect ink = InkBox(grey);
      EXPECT_GT(ink.height(), 100);
    }
    QTest::mouseRelease(port, Qt::LeftButton, {}, cell.center());
    EXPECT_FALSE(magnifier.isVisible());
  }
  // Near the screen's edge it stays on the screen.
  fSettings.WriteInteger("charactergrid", "zoompopupmode", zpmAlways);
  frame.LoadGridSettings();
  frame.move(screen.topLeft());
  view.SetActiveGroupIndex(0);
  // Centred on the first cell, the 360 pixel wide magnifier would reach 180 pixels to its left,
  // past the screen's edge, so it has to be moved.
  QTest::mousePress(port, Qt::LeftButton, {}, view.CellRect(0, 0).center());
  QCoreApplication::sendPostedEvents(&frame);
  ASSERT_TRUE(magnifier.isVisible());
  EXPECT_TRUE(screen.contains(magnifier.geometry())) << magnifier.geometry().x() << "," << magnifier.geometry().y();
  QTest::mouseRelease(port, Qt::LeftButton, {}, view.CellRect(0, 0).center());
}

TEST_F(CharacterGridTest, SelectionsReachTheZoomPanelAndTheSampleAndSettingsRoundTrip) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(arabic, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf");
  const TFontFixture f = ReadFont(file);
  const TFontFixture naskh = ReadFont(arabic);
  TZoomFrame zoom(TZoomFrameContext{});
  TSampleFrame sample;
  // 233 is 0xE9, é. Both settings are in place before the panel is built, and the 14 read back
  // below shows that loading picks up stored values.
  fSettings.WriteInteger("charactergrid", "fallback", 233);
  fSettings.WriteInteger("charactergrid", "charsize", 14);
  TCharacterGridFrame& frame = Frame(&zoom, &sample);
  TCharacterListView& view = frame.CharacterListView();
  EXPECT_EQ(view.GlyphCharacterSize(), 14);
  EXPECT_EQ(frame.cmbPreviewSize->currentText(), "14");
  // The stored fallback é is selected in a font that has it, the next
  // mapped character in one that lacks it.
  frame.GridFontReady(f.Summary.get(), 1, fsAvailable, u"TMPCharGridZoom");
  EXPECT_EQ(view.GetSelectedCharacterCodePoint(), 0xE9);
  EXPECT_EQ(zoom.GlyphIndexAndCharMapping().CharMapping, 0xE9);
  EXPECT_EQ(zoom.GlyphIndexAndCharMapping().GlyphIndex, view.GetGlyphIndexAndCharMapping().GlyphIndex);
  frame.GridFontReady(naskh.Summary.get(), 2, fsAvailable, u"TMPCharGridZoom");
  ASSERT_FALSE(view.ContainsCodepoint(0xE9));
  EXPECT_GT(view.GetSelectedCharacterCodePoint(), 0xE9);
  EXPECT_TRUE(view.ContainsCodepoint(view.GetSelectedCharacterCodePoint()));
  frame.GridFontReady(f.Summary.get(), 1, fsAvailable, u"TMPCharGridZoom");
  // A cell chosen by the user is stored as the fallback.
  view.SetSelectedCharacterCodePoint(0x42);
  EXPECT_EQ(zoom.GlyphIndexAndCharMapping().CharMapping, 0x42);
  EXPECT_EQ(fSettings.ReadInteger("charactergrid", "fallback", 0), 0x42);
  // Glyph mode: the zoom panel gets the glyph and no character.
  frame.SwitchViewMode(true);
  view.SelectCell(0, 5);
  // In glyph mode the cells of the one group are the glyphs in order, so cell 5 is glyph 5; -1
  // stands for no character.
  EXPECT_EQ(zoom.GlyphIndexAndCharMapping().GlyphIndex, 5);
  EXPECT_EQ(zoom.GlyphIndexAndCharMapping().CharMapping, -1);
  // Adding to the sample: glyph mode asks first.
  fAnswer = true;
  // The first trigger asks and switches the mode; the character is added by a second one below, in
  // character mode.
  frame.acAddToSample->trigger();
  EXPECT_EQ(view.ViewMode(), vmCharacters);
  EXPECT_EQ(TakeMessages().size(), 1u);
  view.SetSelectedCharacterCodePoint(0xE9);
  ASSERT_TRUE(frame.acAddToSample->isEnabled());
  ASSERT_EQ(view.GetSelectedCharacter(), u"é");
  sample.btnOpenTypeToggle->setChecked(false);
  frame.acAddToSample->trigger();
  EXPECT_TRUE(sample.mmoSample->toPlainText().endsWith(QString::fromUtf8("é")));

  // The size box and the wheel store the size and the factor.
  frame.cmbPreviewSize->lineEdit()->selectAll();
  QTest::keyClicks(frame.cmbPreviewSize->lineEdit(), "2x0");
  QTest::keyClick(frame.cmbPreviewSize->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(view.GlyphCharacterSize(), 20);
  EXPECT_EQ(fSettings.ReadInteger("charactergrid", "charsize", 0), 20);
  frame.cmbPreviewSize->setEditText("");
  QTest::keyClick(frame.cmbPreviewSize->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(view.GlyphCharacterSize(), 20);
  EXPECT_EQ(frame.cmbPreviewSize->currentText(), "20");
  // An angle of 120 is one notch of the wheel, upwards. With Ctrl and Shift it makes the character
  // one larger, 20 to 21, and sets the factor to 20 / 21, so size times factor stays 20.
  QWheelEvent wheel(QPointF(10, 10), view.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::ControlModifier | Qt::ShiftModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.viewport(), &wheel);
  EXPECT_EQ(fSettings.ReadInteger("charactergrid", "charsize", 0), 21);
  EXPECT_DOUBLE_EQ(fSettings.ReadFloat("charactergrid", "sizefactor", 0), 20.0 / 21);
  // A layout's size and factor arrive in one batch.
  {
    // Both writes are announced when the batch ends with its scope, so the panel gets size 36 and
    // factor 1.5 together. The checks stand after the closing brace for that reason.
    TSettingsBatch batch(fSettings);
    fSettings.WriteInteger("charactergrid", "charsize", 36);
    fSettings.WriteFloat("charactergrid", "sizefactor", 1.5);
  }
  EXPECT_EQ(view.GlyphCharacterSize(), 36);
  EXPECT_DOUBLE_EQ(view.SizeFactor(), 1.5);
  EXPECT_EQ(frame.cmbPreviewSize->currentText(), "36");
  frame.ResetFontSize();
  EXPECT_EQ(view.GlyphCharacterSize(), 20);
  EXPECT_DOUBLE_EQ(fSettings.ReadFloat("charactergrid", "sizefactor", 0), 1.0);
}

// The list's width is set apart from the box's: 320 pixels for the list while the box stays fixed
// at 100. The view may turn out wider, so its minimum width is checked as a lower bound.
TEST(ComboBoxAdv, TheDroppedListIsWiderThanTheBox) {
  TComboBoxAdv box;
  box.setFixedWidth(100);
  box.addItem("Supplemental Arrows-C (150 of 256)");
  box.SetDroppedWidth(320);
  EXPECT_EQ(box.DroppedWidth(), 320);
  EXPECT_GE(box.view()->minimumWidth(), 320);
}

} // namespace charactergrid_test
} // namespace
} // namespace qv::desktop
