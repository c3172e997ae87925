// Kerning class conversion: glyph items and glyph pairs grouped into class
// items (the grid's elimination on small fonts built in the test, values
// kept at every master), the kern grid's bounds, the class definition text
// and its writing, and real fonts' kerning converted and broken back
// without a pair changing its value, and written into GPOS, kerning as the
// original does.
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/kernconverters.h"
#include "fontengine/layout/kerngrid.h"
#include "fontengine/layout/kerningclasses.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tests/shaping_compare.h"
#include "fontengine/tests/written_gpos.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace kernconverters_test {

std::string ValueText(const TGPOSValueLayers& aLayers, TFontMasters& aMasters) {
  auto& layers = const_cast<TGPOSValueLayers&>(aLayers);  // an instance only reads the layers
  std::string text;
  for (int32_t m = 0; m < aMasters.Count(); ++m) {
    const std::unique_ptr<TGPOSLayerInstance> at = layers.InstanceNeededEx(aMasters.Items(m));
    const TOTGPOSValue& v = at->Value();
    text += "[" + std::to_string(v.XPlacement) + " " + std::to_string(v.YPlacement) + " " +
            std::to_string(v.XAdvance) + " " + std::to_string(v.YAdvance) + "]";
  }
  return text;
}

bool HoldsClassPairForTest(const TGPOSPairLookupSub& aSub) {
  for (const TGPOSPair* pair : aSub.Items().Values())
    if (!pair->ClassFirst->IsSingleClass() || !pair->ClassSecond->IsSingleClass())
      return true;
  return false;
}

std::string GlyphNames(const TGlyphClass& aClass) {
  std::string names;
  for (int32_t i = 0; i < aClass.Glyphs().Count(); ++i)
    names += (names.empty() ? "" : " ") + aClass.Glyphs().Items(i).Name();
  return names;
}

// A font whose glyphs are named after the letters they map; each glyph a
// square of 500 units. Left glyphs advance by 600 (right side bearing
// 100), right glyphs by 500 (left side bearing 0); glyphs named in aWide
// advance by 700.
class KernModel : public ::testing::Test {
protected:
  void Make(int aAxes) {
    Font = layertest::MakeFont(aAxes);
    Font->AddGlyph(".notdef");
    if (aAxes > 0)
      Second = &Font->FontMasters().AddMaster(layertest::Tuple({1}));
  }
  void SetUp() override { Make(0); }
  TOpenTypeFeatureSet& Set() { return Font->FeatureSet(); }
  TFontMaster& Default() { return *Font->FontMasters().DefaultMaster(); }
  TGlyphContainer& Glyph(char aLetter, int32_t aAdvance = 600) {
    TGlyphContainer* found = nullptr;
    if (Font->GlyphByCodepoint(aLetter, found))
      return *found;
    TGlyphContainer& glyph = Font->AddGlyph(std::string(1, aLetter));
    Font->AddCharacter(aLetter, glyph.GlyphIndex());
    layertest::AddSquareLayer(glyph, Default(), 500, aAdvance);
    return glyph;
  }
  TGlyphClass& Single(char aLetter, int32_t aAdvance = 600) {
    return Set().GlyphClasses().ForceByGlyph(Glyph(aLetter, aAdvance));
  }
  // A value of x advance aDefault at the default master and aSecond at the
  // second one (when the font has two).
  void SetValue(TGPOSValueLayers& aLayers, int16_t aDefault, int16_t aSecond) {
    aLayers.AddMaster(Default()).Value().XAdvance = aDefault;
    if (Second)
      aLayers.AddMaster(*Second).Value().XAdvance = aSecond;
  }
  TGPOSPairLookupSub& PairSub() {
    if (!fPairs)
      fPairs = &dynamic_cast<TGPOSPairLookupSub&>(Set().AddLookup(2).AddSubTable());
    return *fPairs;
  }
  // A pair adjusting the first glyph's advance; the second glyph's value is 0.
  TGPOSPair& AddPair(TGPOSPairLookupSub& aSub, TGlyphClass& aFirst, TGlyphClass& aSecond, int16_t aValue,
                     int16_t aSecondMaster = 0) {
    TGPOSPair& pair = aSub.Items().Add(std::make_unique<TGPOSPair>(Set(), &aFirst, &aSecond));
    SetValue(pair.LayersFirst(), aValue, aSecondMaster);
    SetValue(pair.LayersSecond(), 0, 0);
    return pair;
  }
  void Pair(char aFirst, char aSecond, int16_t aValue, int16_t aSecondMaster = 0) {
    AddPair(PairSub(), Single(aFirst), Single(aSecond, 500), aValue, aSecondMaster);
  }
  // "@first second value" per pair, classes by their glyphs.
  std::vector<std::string> Pairs() {
    std::vector<std::string> out;
    for (const TGPOSPair* p : PairSub().Items().Values())
      out.push_back(GlyphNames(*p->ClassFirst) + " | " + GlyphNames(*p->ClassSecond) + " " +
                    ValueText(p->LayersFirst(), Font->FontMasters()));
    return out;
  }
  std::unique_ptr<TFontContainer> Font;
  TFontMaster* Second = nullptr;
  TGPOSPairLookupSub* fPairs = nullptr;
};

TEST_F(KernModel, SingleItemsOfOneValueBecomeAClassItemFromFourOn) {
  struct TCase {
    int32_t AtMinus40;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {4, {"a b c d [0 0 -40 0]", "e [0 0 -20 0]", "f [0 0 -20 0]", "g [0 0 -20 0]"}},
      {3, {"a [0 0 -40 0]", "b [0 0 -40 0]", "c [0 0 -40 0]", "e [0 0 -20 0]", "f [0 0 -20 0]", "g [0 0 -20 0]"}},
  };
  for (const TCase& c : cases) {
    SetUp();
    auto& sub = dynamic_cast<TGPOSSingleLookupSub&>(Set().AddLookup(1).AddSubTable());
    for (int32_t i = 0; i < c.AtMinus40; ++i)
      SetValue(sub.Items().Add(std::make_unique<TGPOSSingle>(Set(), &Single(char('a' + i)))).Layers(), -40, 0);
    for (char g : {'e', 'f', 'g'})
      SetValue(sub.Items().Add(std::make_unique<TGPOSSingle>(Set(), &Single(g))).Layers(), -20, 0);
    sub.OptimizeItems();
    std::vector<std::string> items;
    for (const TGPOSSingle* item : sub.Items().Values())
      items.push_back(GlyphNames(*item->GlyphClass) + " " + ValueText(item->Layers(), Font->FontMasters()));
    EXPECT_EQ(items, c.Expected);
    EXPECT_EQ(sub.Items().Items(0).GlyphClass->Name().rfind("SingleClass", 0) == 0, c.AtMinus40 == 4);
  }
}

// Items alike at the default master but not at the other stay apart; the
// class item keeps both masters' values.
TEST_F(KernModel, SingleItemsAreGroupedAndKeptAtEveryMaster) {
  Make(1);
  auto& sub = dynamic_cast<TGPOSSingleLookupSub&>(Set().AddLookup(1).AddSubTable());
  for (char g : {'a', 'b', 'c', 'd', 'e'})
    SetValue(sub.Items().Add(std::make_unique<TGPOSSingle>(Set(), &Single(g))).Layers(), -40, g == 'e' ? -90 : -60);
  sub.OptimizeItems();
  std::vector<std::string> items;
  for (const TGPOSSingle* item : sub.Items().Values())
    items.push_back(GlyphNames(*item->GlyphClass) + " " + ValueText(item->Layers(), Font->FontMasters()));
  EXPECT_EQ(items, (std::vector<std::string>{"a b c d [0 0 -40 0][0 0 -60 0]", "e [0 0 -40 0][0 0 -90 0]"}));
}

TEST_F(KernModel, PairsGroupIntoTheLargestRectangleOfOneValue) {
  struct TCase {
    const char* Name;
    int16_t DW;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"all alike", -50, {"A B C D | V W [0 0 -50 0]"}},
      // -50 is used 7 times; row D has the lowest weight (1) and is hidden;
      // then no value is used 4 times.
      {"one differs", -30, {"A B C | V W [0 0 -50 0]", "D | V [0 0 -50 0]", "D | W [0 0 -30 0]"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    fPairs = nullptr;
    for (char first : {'A', 'B', 'C', 'D'})
      for (char second : {'V', 'W'})
        Pair(first, second, first == 'D' && second == 'W' ? c.DW : -50);
    PairSub().OptimizeItems();
    EXPECT_EQ(Pairs(), c.Expected);
    EXPECT_EQ(PairSub().Items().Items(0).ClassFirst->Name().rfind("PairClass", 0), 0u);
  }
}

// Left glyphs of other right side bearings and pairs of classes are left
// alone; equal defaults with different second-master values do not group.
TEST_F(KernModel, PairsGroupOnlyByEqualSideBearingsGlyphPairsAndEveryMaster) {
  Make(1);
  for (char first : {'A', 'B', 'C', 'D'})
    for (char second : {'V', 'W'})
      Pair(first, second, -50, first == 'D' ? -10 : -70);
  // X has another right side bearing: its pairs stay glyph pairs.
  Glyph('X', 700);
  Pair('X', 'V', -50, -70);
  Pair('X', 'W', -50, -70);
  auto cls = Set().GlyphClasses().AddGlyphClass(gcsFont, "Round");
  cls->Glyphs().Add(Glyph('O'));
  cls->Glyphs().Add(Glyph('Q'));
  TGlyphClass& round = Set().GlyphClasses().Add(std::move(cls));
  AddPair(PairSub(), round, Single('V', 500), -50, -70);
  TKernPairSearchTree tree;
  tree.BuildFromLookup(PairSub());
  EXPECT_EQ(tree.Count(), 10);
  TSearchTreeLevel2Node* node = nullptr;
  EXPECT_TRUE(tree.FindPair(Glyph('X'), Glyph('W'), node));
  EXPECT_EQ(node->Pair->ClassFirst, &Single('X'));
  EXPECT_FALSE(tree.FindPair(Glyph('O'), Glyph('V'), node));

  TAdvancedPairToClassKernConverter converter(Set());
  converter.ConvertPairLookupSub(PairSub());
  EXPECT_EQ(converter.LeftClasses().Count(), 2);
  std::vector<std::string> pairs = Pairs();
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::string>{"A B C | V W [0 0 -50 0][0 0 -70 0]", "D | V [0 0 -50 0][0 0 -10 0]",
                                             "D | W [0 0 -50 0][0 0 -10 0]", "O Q | V [0 0 -50 0][0 0 -70 0]",
                                             "X | V [0 0 -50 0][0 0 -70 0]", "X | W [0 0 -50 0][0 0 -70 0]"}));
}

// A class-based subtable ends the lookup's search at its first glyphs, a
// subtable of glyph pairs does not: grouping keeps each as it was, so the
// second subtable's kerning of A X applies exactly when it did before.
TEST_F(KernModel, GroupingKeepsWhetherASubtableCoversItsFirstGlyphs) {
  struct TCase {
    const char* Name;
    bool ClassesFirst;
    int16_t Kerned;
  };
  for (const TCase& c : {TCase{"glyph pairs grouped", false, -99}, TCase{"class pairs left as glyph pairs", true, 0}}) {
    SCOPED_TRACE(c.Name);
    SetUp();
    fPairs = nullptr;
    if (c.ClassesFirst) {
      auto cls = Set().GlyphClasses().AddGlyphClass(gcsFont, "AB");
      cls->Glyphs().Add(Glyph('A'));
      cls->Glyphs().Add(Glyph('B'));
      TGlyphClass& ab = Set().GlyphClasses().Add(std::move(cls));
      AddPair(PairSub(), ab, Single('V', 500), -50);
    } else {
      for (char first : {'A', 'B', 'C', 'D'})
        for (char second : {'V', 'W'})
          Pair(first, second, -50);
    }
    TAbstractFeatureSetLookup& lookup = PairSub().Parent();
    auto& later = dynamic_cast<TGPOSPairLookupSub&>(lookup.AddSubTable());
    AddPair(later, Single('A'), Single('X', 500), -99);
    auto kernAX = [&] {
      TGlyphRun run(*Font);
      run.AddString("AX", Default());
      run.Prepare(0);
      lookup.ApplyToRunFull(run.Items(0), 0);
      return run.Items(0).Items(0).XAdvance();
    };
    EXPECT_EQ(kernAX(), c.Kerned);
    PairSub().OptimizeItems();
    // Grouped glyph pairs are written and applied as glyph pairs; a class
    // subtable left with glyph pairs keeps one class of one glyph.
    EXPECT_TRUE(HoldsClassPairForTest(PairSub()));
    EXPECT_EQ(PairSub().PairPosFormat1, !c.ClassesFirst);
    EXPECT_EQ(kernAX(), c.Kerned);
  }
}

TEST(KernGrid, LinesOutsideTheVisibleOnesAreRefused) {
  TKernGrid grid;
  TKernGridColumn& row = grid.AddRow(nullptr, nullptr);
  TKernGridColumn& a = grid.AddColumn(nullptr, nullptr);
  TKernGridColumn& b = grid.AddColumn(nullptr, nullptr);
  TKernGridCell& ra = grid.AddCell(row, a);
  TKernGridCell& rb = grid.AddCell(row, b);
  EXPECT_EQ(grid.CellCount(), 2);
  grid.HideColumn(a);
  // The hidden line changed places with the last visible one.
  EXPECT_EQ(&grid.GetColumn(0), &b);
  EXPECT_EQ(row.Cells[0], &rb);
  EXPECT_EQ(row.Cells[1], &ra);
  for (const auto& [call, text] : std::vector<std::pair<std::function<void()>, std::string>>{
           {[&] { grid.GetColumn(1); }, "Column index out of bounds (1)"},
           {[&] { grid.GetRow(-1); }, "Row index out of bounds (-1)"},
           {[&] { grid.HideColumn(1); }, "Column index out of bounds (1)"}}) {
    try {
      call();
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), text);
    }
  }
  grid.Reset();
  EXPECT_EQ(&grid.GetColumn(1), &a);
  grid.Clear();
  EXPECT_EQ(grid.CellCount(), 0);
  EXPECT_THROW(grid.GetRow(0), Exception);
}

// --- Class definition text ----------------------------------------------------------------------

class KerningClassText : public KernModel {
protected:
  void SetUp() override {
    KernModel::SetUp();
    for (char c : std::string("ocedxyzVW"))
      Glyph(c);
    TGlyphContainer& eacute = Font->AddGlyph("eacute");
    Font->AddCharacter(0xE9, eacute.GlyphIndex());
  }
  std::unique_ptr<TFontKerningClasses> Read(const std::string& aBytes, bool aStrict = false) {
    auto classes = std::make_unique<TFontKerningClasses>(Font.get());
    classes->SetStrict(aStrict);
    TMemoryStream stream;
    stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
    stream.SetPosition(0);
    classes->LoadFromStream(stream);
    return classes;
  }
  static std::vector<std::string> Describe(const TFontKerningClasses& aClasses) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < aClasses.Count(); ++i) {
      const TFontKerningClass& c = aClasses.Items(i);
      std::string text = c.Name() + ":" + "blr"[c.Direction()] + ":";
      for (int32_t g = 0; g < c.Glyphs().Count(); ++g)
        text += (g ? " " : "") + c.Glyphs().Items(g).Name();
      for (int32_t s = 0; s < c.SubClasses().Count(); ++s)
        text += " @" + c.SubClasses().Items(s).Name();
      out.push_back(text);
    }
    return out;
  }
};

const char kClassText[] =
    "# kerning classes\n"
    "\n"
    "Round;l;o, c, e, $0064;anything\n"
    "Short;r;o c\n"
    "  Diag ; R ;x,y $7A;\n"
    "WithRound;b;@Round V;\n"
    "NoFirst;l;q o c;\n"
    "Lone;l;o;\n"
    "Empty;l;;\n"
    "\"Quoted;name\";L;V,W;\n";

TEST_F(KerningClassText, LinesBecomeClassesAndFaultsAreSkipped) {
  const auto classes = Read(kClassText);
  // Fields keep their blanks: " R " is no side of its own.
  EXPECT_EQ(Describe(*classes), (std::vector<std::string>{"Round:l:o c e d", "Diag :b:x y z",
                                                          "WithRound:b:V @Round", "Empty:l:",
                                                          "Quoted;name:l:V W"}));
}

TEST_F(KerningClassText, StrictReadingStopsAtTheFirstFault) {
  struct TCase {
    std::string Text;
    std::string Message;
  };
  const TCase cases[] = {
      {"# c\nRound;l;o c;\nShort;r;o c\n", "Line 3 does not contain the right amount of columns (3 found 4 expected)"},
      {"Round;l;o,,c;\n", "Invalid fileformat! Empty item in members on line 1"},
      {"\nRound;l;o $zz c;\n", "Invalid unicode value \"$zz\" on line 2"},
      {"Round;l;o $FFFFFFFF c;\n", "Invalid unicode value \"$FFFFFFFF\" on line 1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      Read(c.Text, true);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // Not strict: the fault is skipped and the rest is read.
    EXPECT_NO_THROW(Read(c.Text));
  }
  EXPECT_EQ(Describe(*Read("Round;l;o $zz c;\n")), (std::vector<std::string>{"Round:l:o c"}));
}

TEST_F(KerningClassText, TheEncodingFollowsTheByteOrderMarkElseTheAnsiCodePage) {
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase cases[] = {
      {"ANSI", std::string("Acc\xE9nt;l;o \xE9;\n")},
      {"UTF-8", std::string("\xEF\xBB\xBF" "Acc\xC3\xA9nt;l;o \xC3\xA9;\n")},
      {"UTF-16LE", std::string("\xFF\xFE" "A\0c\0c\0\xE9\0n\0t\0;\0l\0;\0o\0 \0\xE9\0;\0\n\0", 30)},
      {"UTF-16BE", std::string("\xFE\xFF" "\0A\0c\0c\0\xE9\0n\0t\0;\0l\0;\0o\0 \0\xE9\0;\0\n", 30)},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Describe(*Read(c.Bytes)), (std::vector<std::string>{"Acc\xC3\xA9nt:l:o eacute"})) << c.Name;
}

// What is saved reads back as the same classes; a file in the ANSI code page
// is saved in UTF-8.
TEST_F(KerningClassText, SavedClassesReadBackAsTheyWereRead) {
  qv::testing::TempRoot root;
  const std::string path = (root.Path() / "classes.txt").string();
  const auto classes = Read(std::string(kClassText) + "Acc\xE9nt;r;\xE9 o;\n");
  auto hash = std::make_unique<TFontKerningClass>();
  hash->SetName("#Hash");
  hash->Glyphs().Add(Glyph('o'));
  hash->Glyphs().Add(Glyph('c'));
  classes->Add(std::move(hash));
  classes->SaveToFile(path);
  TFontKerningClasses back(Font.get());
  back.SetStrict(true);
  back.LoadFromFile(path);
  EXPECT_EQ(Describe(back), Describe(*classes));
  EXPECT_EQ(Describe(back).size(), 7u);
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF" "Round;l;$006F,$0063,$0065,$0064;\n", 0), 0u) << text;
}

// --- Real fonts ---------------------------------------------------------------------------------

// Every glyph pair of the subtable with its values at every master; of two
// items for one pair the first counts, as in shaping.
std::map<std::pair<int32_t, int32_t>, std::string> FlatPairs(const TGPOSPairLookupSub& aSub, TFontMasters& aMasters) {
  std::map<std::pair<int32_t, int32_t>, std::string> flat;
  for (const TGPOSPair* pair : aSub.Items().Values()) {
    const std::string value = ValueText(pair->LayersFirst(), aMasters) + ValueText(pair->LayersSecond(), aMasters);
    for (int32_t i = 0; i < pair->ClassFirst->Glyphs().Count(); ++i)
      for (int32_t j = 0; j < pair->ClassSecond->Glyphs().Count(); ++j)
        flat.emplace(std::make_pair(pair->ClassFirst->Glyphs().Items(i).GlyphIndex(),
                                    pair->ClassSecond->Glyphs().Items(j).GlyphIndex()),
                     value);
  }
  return flat;
}

void ConvertedAndBrokenBackKeepEveryPair(const std::filesystem::path& aFile) {
  auto font = shapingtest::ImportReadOnly(aFile);
  TOpenTypeFeatureSet& model = font->FeatureSet();
  int32_t converted = 0;
  const std::string text = "AVATAR Toffee WAVE Type LTAVyWAY P.J. Kyoto Wave Vow T\xC3\xB6lz";
  const shapingtest::TPlacedRun shaped = shapingtest::ShapeOurs(*font, text);
  for (TAbstractFeatureSetLookup* lookup : model.Lookups().Values()) {
    if (lookup->GetLookupKind() != 2)
      continue;
    for (TAbstractFeatureSetLookupSub* s : lookup->SubTables().Values()) {
      auto& sub = dynamic_cast<TGPOSPairLookupSub&>(*s);
      const auto before = FlatPairs(sub, font->FontMasters());
      sub.OptimizeItems();
      const auto grouped = FlatPairs(sub, font->FontMasters());
      EXPECT_EQ(grouped, before) << lookup->Name() << " grouped";
      for (const TGPOSPair* pair : sub.Items().Values())
        converted += pair->ClassFirst->IsSingleClass() && pair->ClassSecond->IsSingleClass() ? 0 : 1;
      sub.BreakReferencedClasses();
      EXPECT_EQ(FlatPairs(sub, font->FontMasters()), before) << lookup->Name() << " broken back";
      sub.OptimizeItems();
    }
  }
  EXPECT_GT(converted, 0);
  // Grouped, the kerning shapes the text as read.
  const shapingtest::TPlacedRun grouped = shapingtest::ShapeOurs(*font, text);
  EXPECT_EQ(grouped.Glyphs, shaped.Glyphs);
  EXPECT_EQ(grouped.End, shaped.End);
}

// DejaVu Sans's kerning grouped into classes and written back kerns as the
// font did.
TEST(KernConvertersRealFonts, DejaVuGroupedKerningWrittenKernsAsBefore) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  auto font = shapingtest::ImportReadOnly(file);
  font->FeatureSet().AutoClass();
  shapingtest::ExpectWrittenGposShapesAsOriginal(*font, file,
                                                 {"AVATAR Toffee WAVE Type LTAVyWAY", "P.J. Kyoto Wave Vow T\xC3\xB6lz"});
}

TEST(KernConvertersRealFonts, DejaVuPairKerningGroupedAndBrokenBackKeepsEveryValue) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ConvertedAndBrokenBackKeepEveryPair(file);
}

TEST(KernConvertersRealFonts, InterPairKerningKeepsEveryValueAtEveryMaster) {
  QV_CORPUS_FILE(file, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  ConvertedAndBrokenBackKeepEveryPair(file);
}

// Allerta kerns through its 'kern' table only: the import turns the table
// into 65 glyph pairs for the editor's class pass. Their side bearings vary
// so much that no four of one value form a rectangle: the pass keeps them
// as they are, and the text shapes as before.
TEST(KernConvertersRealFonts, AllertaConvertedKerningAfterAutoClassShapesAsBefore) {
  QV_CORPUS_FILE(file, "fonts-allerta", "usr/share/fonts/opentype/allerta/allerta_medium.otf");
  auto font = shapingtest::ImportReadOnly(file);
  const std::string text = "AVATAR Toffee WAVE Type LTAVyWAY P.J. Fr\xC3\xA4ulein Kyoto Wave Vow";
  const shapingtest::TPlacedRun before = shapingtest::ShapeOurs(*font, text);
  TOpenTypeFeatureSet& model = font->FeatureSet();
  auto pairs = [&](bool aClasses) {
    int32_t n = 0;
    for (TAbstractFeatureSetLookup* lookup : model.Lookups().Values())
      for (TAbstractFeatureSetLookupSub* sub : lookup->SubTables().Values())
        if (auto* p = dynamic_cast<TGPOSPairLookupSub*>(sub))
          for (const TGPOSPair* pair : p->Items().Values())
            n += (pair->ClassFirst->IsSingleClass() && pair->ClassSecond->IsSingleClass()) != aClasses ? 1 : 0;
    return n;
  };
  EXPECT_EQ(pairs(false), 65);
  model.AutoClass();
  EXPECT_EQ(pairs(false), 65);
  EXPECT_EQ(pairs(true), 0);
  const shapingtest::TPlacedRun after = shapingtest::ShapeOurs(*font, text);
  EXPECT_EQ(after.Glyphs, before.Glyphs);
  EXPECT_EQ(after.End, before.End);
  // The pass moved real kerning: the text is not shaped without it.
  EXPECT_NE(before.End, shapingtest::ShapeHb(file, text, "-kern").End);
  // Written into GPOS, the pairs kern as the 'kern' table did.
  shapingtest::ExpectWrittenGposShapesAsOriginal(*font, file, {text, "To Ty Yo LY AT VA"});
}

} // namespace kernconverters_test
} // namespace
} // namespace qv::fontengine
