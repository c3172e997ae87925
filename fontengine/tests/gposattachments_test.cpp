// Mark-to-base, mark-to-mark, mark-to-ligature and cursive attachment: the
// subtables' reading (bad ones refused with their texts, counts checked
// before anything is allocated), the model operations and records, shaping
// on fixture fonts built with fontTools, every such subtable of five real
// fonts held against fontTools, and shaped runs against hb-shape.
#include "fontengine/base/features.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/gposcursive.h"
#include "fontengine/layout/gposmarktoligature.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/tests/layer_builders.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace gposattachments_test {
namespace {

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kInter = "usr/share/fonts/truetype/inter-vf/Inter.var.ttf";
constexpr const char* kNaskh = "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
constexpr const char* kDevanagari = "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
constexpr const char* kAlkalami = "usr/share/fonts/truetype/alkalami/Alkalami-Regular.ttf";
constexpr const char* kScript = QV_FONTENGINE_TEST_DATA "/../gpos_attachments.py";

std::unique_ptr<TFontContainer> Import(const std::filesystem::path& aFile) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(aFile.string());
  return font;
}

std::unique_ptr<TOpenTypeFeatureFontStream> Words(std::initializer_list<int32_t> aWords) {
  auto s = std::make_unique<TOpenTypeFeatureFontStream>();
  for (int32_t w : aWords)
    WriteUInt16BE(*s, static_cast<uint16_t>(w));
  s->SetPosition(0);
  return s;
}

std::vector<int32_t> GlyphIds(const TGlyphClassReferenceList& aList) {
  std::vector<int32_t> ids;
  for (TGlyphClass* cls : aList.Values())
    for (int32_t g = 0; g < cls->Glyphs().Count(); ++g)
      ids.push_back(cls->Glyphs().Items(g).GlyphIndex());
  return ids;
}

// --- Reading subtables ---------------------------------------------------------------------------

class GPOSAttachSynthetic : public ::testing::Test {
protected:
  void SetUp() override {
    Font = layertest::MakeFont(0);
    for (int i = 0; i < 12; ++i)
      Font->AddGlyph("g" + std::to_string(i));
  }
  TAbstractFeatureSetLookupSub& Sub(int32_t aKind) {
    Lookups.push_back(CreateLookupOfKind(Font->FeatureSet(), aKind));
    return Lookups.back()->AddSubTable();
  }

  std::unique_ptr<TFontContainer> Font;
  std::vector<std::unique_ptr<TAbstractFeatureSetLookup>> Lookups;
};

// Each malformed subtable is refused with its own text; the record blocks
// are checked against the bytes left before any of them is read, and a
// ClassCount taken from the font allocates nothing by itself.
TEST_F(GPOSAttachSynthetic, SubtablesReadOrRefuseWithTheirTexts) {
  struct TCase {
    const char* Name;
    int32_t Kind;
    std::vector<int32_t> Words;
    const char* Error;
    std::vector<int32_t> Bases, Marks;
    int32_t NewAnchorClasses;
  };
  // Mark-to-base: header, mark coverage at 12 (glyphs 5, 6), base coverage
  // at 20 (glyph 2), MarkArray at 26: two records (class 0, anchor at 10),
  // (class 1, no anchor); anchor 1: (100, 200). BaseArray at 42: one record
  // of two offsets, the second NULL; anchor at 6: (300, 400).
  const std::vector<int32_t> good = {1, 12, 20, 2, 26, 42,
                                     /*cov*/ 1, 2, 5, 6, /*cov*/ 1, 1, 2,
                                     /*marks*/ 2, 0, 10, 1, 0, /*anchor*/ 1, 100, 200,
                                     /*bases*/ 1, 6, 0, /*anchor*/ 1, 300, 400};
  auto with = [&](size_t aWord, int32_t aValue) {
    std::vector<int32_t> w = good;
    w[aWord] = aValue;
    return w;
  };
  std::vector<int32_t> cut(good.begin(), good.begin() + 16);
  const TCase cases[] = {
      {"mark-to-base", 3, good, nullptr, {2}, {5, 6}, 2},
      {"format 2", 3, with(0, 2), "Unsupported Mark To Base format 2", {}, {}, 0},
      {"MarkCount", 3, with(13, 3), "Invalid GPOS table: MarkCount does not match CoverageCount", {}, {}, 0},
      {"BaseCount", 3, with(21, 2), "Invalid GPOS table: BaseCount does not match CoverageCount", {}, {5, 6}, 2},
      {"class value", 3, with(16, 2), "MarkToBase/MarkToMark Mark class index out of bounds \"2\"", {}, {}, 0},
      // A BaseArray of 1 x 6 offsets with 5 words left.
      {"BaseArray block", 3, with(3, 6), "Stream read error", {}, {5, 6}, 2},
      {"mark records cut", 3, cut, "Stream read error", {}, {}, 0},
      // 65535 classes of which the marks use two: two anchor classes.
      {"huge ClassCount", 3, [&] {
         std::vector<int32_t> w = with(3, 0xFFFF);
         w[11] = 0;  // no base
         w[21] = 0;
         return w;
       }(), nullptr, {}, {5, 6}, 2},
      // Mark-to-ligature: LigatureArray at 42 with one ligature whose
      // LigatureAttach (at 4) has 2 components x 2 classes: (10, 0), (0, 16).
      {"mark-to-ligature", 6, {1, 12, 20, 2, 26, 42, 1, 2, 5, 6, 1, 1, 2, 2, 0, 10, 1, 0, 1, 100, 200,
                               /*ligatures*/ 1, 4, /*attach*/ 2, 10, 0, 0, 16, 1, 7, 8, 1, 9, 10},
       nullptr, {2}, {5, 6}, 2},
      {"LigatureCount", 6, {1, 12, 20, 2, 26, 42, 1, 2, 5, 6, 1, 1, 2, 2, 0, 10, 1, 0, 1, 100, 200, 2, 4, 4},
       "Invalid GPOS table: LigatureCount does not match CoverageCount", {}, {5, 6}, 2},
      // 300 components x 2 classes in a few bytes.
      {"LigatureAttach block", 6, {1, 12, 20, 2, 26, 42, 1, 2, 5, 6, 1, 1, 2, 2, 0, 10, 1, 0, 1, 100, 200, 1, 4, 300, 1},
       "Stream read error", {2}, {5, 6}, 2},
      // Cursive: coverage at 14 (glyphs 3, 4); glyph 3 exit only, glyph 4 entry only.
      {"cursive", 7, {1, 14, 2, 0, 22, 28, 0, 1, 2, 3, 4, 1, 10, 20, 1, 30, 40}, nullptr, {3}, {4}, 0},
      {"EntryExitCount", 7, {1, 14, 3, 0, 22, 28, 0, 1, 2, 3, 4, 1, 10, 20, 1, 30, 40},
       "Expecting coverage table to be the same size as number of EntryExit records", {}, {}, 0},
      {"cursive format 2", 7, {2, 14, 2}, nullptr, {}, {}, 0},
  };
  TAnchorClassList& anchorClasses = Font->FeatureSet().AnchorClasses();
  for (const TCase& c : cases) {
    auto& sub = dynamic_cast<TGPOSXXXLookupSub&>(Sub(c.Kind));
    const int32_t before = anchorClasses.Count();
    TOpenTypeFeatureFontStream s;
    for (int32_t w : c.Words)
      WriteUInt16BE(s, static_cast<uint16_t>(w));
    s.SetPosition(0);
    std::string error;
    try {
      sub.LoadFromFontStream(s);
    } catch (const Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.Error ? c.Error : "") << c.Name;
    EXPECT_EQ(GlyphIds(sub.Base()), c.Bases) << c.Name;
    EXPECT_EQ(GlyphIds(sub.Mark()), c.Marks) << c.Name;
    EXPECT_EQ(anchorClasses.Count() - before, c.NewAnchorClasses) << c.Name;
  }
}

// The anchors of the good subtables: a NULL base or component offset gives
// no anchor at all, never one at (0, 0).
TEST_F(GPOSAttachSynthetic, NullOffsetsLeaveNoAnchors) {
  TGlyphAnchors& anchors = Font->FeatureSet().GlyphAnchors();
  auto& base = dynamic_cast<TGPOSMarkToXXXLookupSub&>(Sub(3));
  auto s = Words({1, 12, 20, 2, 26, 42, 1, 2, 5, 6, 1, 1, 2, 2, 0, 10, 1, 0, 1, 100, 200, 1, 6, 0, 1, 300, 400});
  base.LoadFromFontStream(*s);
  ASSERT_EQ(base.Pairs().Count(), 2);
  TAnchorClass& first = *base.Pairs().Items(0).AnchorClass;
  TAnchorClass& second = *base.Pairs().Items(1).AnchorClass;
  const TOTGPOSAnchor* a = anchors.FindAnchor(Font->Glyphs(2), first, nullptr, 0, false);
  ASSERT_TRUE(TOTGPOSAnchor::IsDefined(a));
  EXPECT_EQ(a->XCoord(), 300);
  EXPECT_EQ(a->YCoord(), 400);
  EXPECT_EQ(anchors.FindAnchorSetBase(Font->Glyphs(2), second), nullptr);
  // Mark 6's record has offset 0: in its class, without an anchor.
  EXPECT_EQ(anchors.FindAnchorSetMark(Font->Glyphs(6), second), nullptr);
  EXPECT_EQ(base.Pairs().Items(1).MarkClass->PrimaryGlyphIndex(), 6);

  auto& ligature = dynamic_cast<TGPOSMarkToLigatureLookupSub&>(Sub(6));
  auto l = Words({1, 12, 20, 2, 26, 42, 1, 2, 5, 6, 1, 1, 7, 2, 0, 10, 1, 0, 1, 100, 200,
                  1, 4, 3, 14, 0, 0, 0, 0, 20, 1, 7, 8, 1, 9, 10});
  ligature.LoadFromFontStream(*l);
  TAnchorClass& top = *ligature.Pairs().Items(0).AnchorClass;
  TAnchorClass& low = *ligature.Pairs().Items(1).AnchorClass;
  TOTGPOSAnchorList* list = anchors.FindBaseAnchors(Font->Glyphs(7), top, nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Items(0).XCoord(), 7);
  list = anchors.FindBaseAnchors(Font->Glyphs(7), low, nullptr);
  ASSERT_NE(list, nullptr);
  // Components 0 and 1 hold nothing, component 2 its anchor.
  ASSERT_EQ(list->Count(), 3);
  EXPECT_FALSE(list->Items(0).IsDefined());
  EXPECT_FALSE(list->Items(1).IsDefined());
  EXPECT_EQ(list->Items(2).YCoord(), 10);
  // Three components declared raise the stored count; fewer leave it.
  EXPECT_EQ(Font->Glyphs(7).LigaCompCount(), 3);
  Font->Glyphs(8).SetLigaCompCount(4);
  auto& fewer = dynamic_cast<TGPOSMarkToLigatureLookupSub&>(Sub(6));
  auto one = Words({1});
  fewer.ReadLigatureAttach(*one, Font->Glyphs(8), {});
  EXPECT_EQ(Font->Glyphs(8).LigaCompCount(), 4);
}

// In a variable font a ligature whose second component's anchor varies
// gets a master of that variation; its first, constant component is there
// too, so that a mark on it still attaches at exactly that master.
TEST(GPOSAttachVariable, ConstantComponentsStayAtTheMastersOfVaryingOnes) {
  auto font = layertest::MakeFont(1);
  for (int i = 0; i < 8; ++i)
    font->AddGlyph("g" + std::to_string(i));
  // One region 0 .. 1 .. 1 whose only row holds the delta 30.
  TMemoryStream store;
  for (int32_t w : {1, 0, 12, 1, 0, 22, 1, 1, 0, 0x4000, 0x4000, 1, 1, 1, 0, 30})
    WriteUInt16BE(store, static_cast<uint16_t>(w));
  store.SetPosition(0);
  font->ItemVariationStore().LoadFromStream(store, 1);
  auto lookup = CreateLookupOfKind(font->FeatureSet(), 6);
  auto& sub = dynamic_cast<TGPOSMarkToLigatureLookupSub&>(lookup->AddSubTable());
  // Mark 5, ligature 7; component 0 at (10, 20), component 1 a format 3
  // anchor at (100, 200) whose x follows the VariationIndex (0, 0).
  auto s = Words({1, 12, 18, 1, 24, 36, 1, 1, 5, 1, 1, 7, 1, 0, 6, 1, 1, 1, 1, 4, 2, 6, 12, 1, 10, 20,
                  3, 100, 200, 10, 0, 0, 0, 0x8000});
  sub.LoadFromFontStream(*s);
  TFontMasters& masters = font->FontMasters();
  ASSERT_EQ(masters.Count(), 2);
  TAnchorClass& anchorClass = *sub.Pairs().Items(0).AnchorClass;
  struct TCase {
    int32_t Master;
    std::vector<std::pair<int32_t, int32_t>> Components;
  };
  for (const TCase& c : {TCase{0, {{10, 20}, {100, 200}}}, TCase{1, {{10, 20}, {130, 200}}}}) {
    const auto instance =
        font->FeatureSet().GlyphAnchors().InstanceNeededEx(font->Glyphs(7), &anchorClass, false, &masters.Items(c.Master));
    for (int32_t k = 0; k < 2; ++k) {
      const TOTGPOSAnchor* anchor = instance->Anchors().FindAnchor(k);
      ASSERT_TRUE(TOTGPOSAnchor::IsDefined(anchor)) << c.Master << " " << k;
      EXPECT_EQ(anchor->XCoord(), c.Components[size_t(k)].first) << c.Master << " " << k;
      EXPECT_EQ(anchor->YCoord(), c.Components[size_t(k)].second) << c.Master << " " << k;
    }
  }
}

// --- Model operations and records ----------------------------------------------------------------

class GPOSAttachModel : public GPOSAttachSynthetic {
protected:
  void SetUp() override {
    GPOSAttachSynthetic::SetUp();
    Mark = &dynamic_cast<TGPOSMarkToXXXLookupSub&>(Sub(3));
    // Bases 2, 3, 4; marks {5, 6} through anchor class A, {7, 8} through B.
    auto s = Words({1, 12, 24, 2, 34, 58, 1, 4, 5, 6, 7, 8, 1, 3, 2, 3, 4,
                    /*marks*/ 4, 0, 18, 0, 18, 1, 18, 1, 18, /*anchor*/ 1, 1, 1,
                    /*bases*/ 3, 14, 14, 14, 14, 14, 14, /*anchor*/ 1, 2, 2});
    Mark->LoadFromFontStream(*s);
  }
  std::string Describe(const TGPOSMarkToXXXLookupSub& aSub) {
    std::string text;
    for (TGlyphClass* cls : aSub.Base().Values())
      text += cls->Name() + " ";
    text += "|";
    for (TMarkBaseSetAnchorPair* pair : aSub.Pairs().Values())
      text += " " + (pair->MarkClass ? pair->MarkClass->Name() : "-") + ":" +
              (pair->AnchorClass ? pair->AnchorClass->Name() : "-");
    return text;
  }
  TGPOSMarkToXXXLookupSub* Mark = nullptr;
};

TEST_F(GPOSAttachModel, ClassesBreakMergeAndGo) {
  TGlyphClassList& classes = Font->FeatureSet().GlyphClasses();
  ASSERT_EQ(Mark->Base().Count(), 1);
  TGlyphClass& bases = Mark->Base().Items(0);
  EXPECT_EQ(bases.Name().rfind("M2B_B_", 0), 0u) << bases.Name();
  ASSERT_EQ(Mark->Mark().Count(), 2);
  TGlyphClass& marksA = Mark->Mark().Items(0);
  EXPECT_EQ(marksA.Name().rfind("M2B_M_", 0), 0u) << marksA.Name();
  TAnchorClass* a = Mark->Pairs().Items(0).AnchorClass;
  TAnchorClass* b = Mark->Pairs().Items(1).AnchorClass;
  EXPECT_EQ(Mark->GetItemCount(), 3 * 4);

  // A mark-to-mark subtable of the same glyphs reuses the equal classes and
  // names its own with the mark-to-mark prefixes.
  auto& mkmk = dynamic_cast<TGPOSMarkToXXXLookupSub&>(Sub(4));
  auto s = Words({1, 12, 20, 1, 28, 44, 1, 2, 5, 6, 1, 2, 9, 10, 2, 0, 10, 0, 10, 1, 1, 1, 2, 6, 6, 1, 2, 2});
  mkmk.LoadFromFontStream(*s);
  EXPECT_EQ(&mkmk.Mark().Items(0), &marksA);
  EXPECT_EQ(mkmk.Base().Items(0).Name().rfind("M2M_B_", 0), 0u) << mkmk.Base().Items(0).Name();

  Mark->BreakClass(bases);
  Mark->BreakClass(marksA);
  EXPECT_EQ(GlyphIds(Mark->Base()), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(Mark->Mark().Count(), 3);
  // Broken marks keep their anchor class; their pairs follow the others.
  EXPECT_EQ(Mark->Pairs().FindAnchor(classes.ForceByGlyphId(5)), a);
  EXPECT_EQ(Mark->Pairs().FindAnchor(classes.ForceByGlyphId(6)), a);
  EXPECT_EQ(Mark->Pairs().AnchorClassByGlyph(Font->Glyphs(7)), b);

  // Optimising merges the single classes again: one base class, one mark
  // class per anchor class.
  Mark->OptimizeItems();
  ASSERT_EQ(Mark->Base().Count(), 1);
  EXPECT_EQ(&Mark->Base().Items(0), &bases);
  ASSERT_EQ(Mark->Mark().Count(), 2);
  EXPECT_EQ(Mark->Pairs().FindAnchor(Mark->Mark().Items(0)), b);
  EXPECT_EQ(&Mark->Mark().Items(1), &marksA);
  EXPECT_EQ(Mark->Pairs().FindAnchor(marksA), a);

  // Removing a class takes its pair; removing an anchor class its pairs and mark classes.
  Mark->RemoveClass(marksA);
  EXPECT_EQ(Mark->Pairs().Count(), 1);
  EXPECT_EQ(Mark->Mark().Count(), 1);
  Mark->RemoveAnchorClass(*b);
  EXPECT_EQ(Mark->Pairs().Count(), 0);
  EXPECT_EQ(Mark->Mark().Count(), 0);
  EXPECT_TRUE(Mark->Empty());
  EXPECT_FALSE(mkmk.MatchesSub(mkmk));
}

TEST_F(GPOSAttachModel, ProjectAndUndoRecords) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  model.GlyphClasses().RebuildIds();
  model.AnchorClasses().RebuildIds();
  TMemoryStream stream;
  Mark->SaveToProjectStreamRC14(stream);
  stream.SetPosition(0);
  auto& copy = dynamic_cast<TGPOSMarkToXXXLookupSub&>(Sub(3));
  copy.LoadFromProjectStreamRC13(stream, 12);
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_TRUE(copy.MatchesSub(*Mark));
  EXPECT_FALSE(Mark->MatchesSub(*Mark));

  // Older records: version 5 carries an ignored block, version 2 a value per
  // pair; up to version 10 anchor classes are stored plus one (0 the cursive class).
  const int32_t markClass = Mark->Mark().Items(0).Id234();
  const int32_t anchorClass = Mark->Pairs().Items(0).AnchorClass->Id();
  struct TCase {
    uint32_t Version;
    std::vector<int32_t> Tail;
    bool Cursive;
  };
  const TCase cases[] = {{12, {1, markClass, anchorClass}, false},
                         {10, {1, markClass, anchorClass + 1}, false},
                         {10, {1, markClass, 0}, true},
                         {5, {2, 77, 78, 1, markClass, anchorClass + 1}, false},
                         {2, {2, 77, 78, 1, 99, markClass, anchorClass + 1}, false}};
  for (const TCase& c : cases) {
    TMemoryStream old;
    WriteUnicodeString(old, "old");
    WriteUnicodeString(old, "");
    if (c.Version >= 10)
      WriteUInt16(old, 0);
    for (int32_t word : {0, 0})  // empty Base and Mark
      WriteInt32(old, word);
    for (int32_t word : c.Tail)
      WriteInt32(old, word);
    old.SetPosition(0);
    auto& sub = dynamic_cast<TGPOSMarkToXXXLookupSub&>(Sub(3));
    sub.LoadFromProjectStreamRC13(old, c.Version);
    ASSERT_EQ(sub.Pairs().Count(), 1) << c.Version;
    EXPECT_EQ(sub.Pairs().Items(0).MarkClass, &Mark->Mark().Items(0)) << c.Version;
    EXPECT_EQ(sub.Pairs().Items(0).AnchorClass,
              c.Cursive ? &model.AnchorClasses().EntryExitClass() : Mark->Pairs().Items(0).AnchorClass)
        << c.Version;
  }

  // Undo keeps the pairs of the classes being deleted, at their positions.
  TGlyphClass& doomed = Mark->Mark().Items(1);
  Font->Glyphs(7).States.Include(gsDeletePending);
  Font->Glyphs(8).States.Include(gsDeletePending);
  doomed.CalculateClassDeletionFlags();
  ASSERT_TRUE(doomed.Flags().Contains(kgfMarkedForDeletion));
  TMemoryStream undo;
  Mark->SaveToUndoStream(undo);
  Mark->DeleteMarkedItems();
  EXPECT_EQ(Mark->Pairs().Count(), 1);
  EXPECT_EQ(Mark->Mark().Count(), 1);
  undo.SetPosition(0);
  Mark->LoadFromUndoStream(undo);
  EXPECT_EQ(undo.Position(), undo.Size());
  ASSERT_EQ(Mark->Pairs().Count(), 2);
  EXPECT_EQ(Mark->Pairs().Items(1).MarkClass, &doomed);
  EXPECT_EQ(Mark->Mark().Count(), 2);

  TMemoryStream bad;
  for (int32_t word : {0, 0, 1, 5, markClass, anchorClass})
    WriteInt32(bad, word);
  bad.SetPosition(0);
  try {
    Mark->LoadFromUndoStream(bad);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Undo/Redo stream error: Anchor Pair index out of bounds (5)");
  }

  // A cursive subtable's undo record is its two class lists.
  auto& cursive = dynamic_cast<TGPOSCursiveLookupSub&>(Sub(7));
  cursive.Base().AddRef(doomed);
  TMemoryStream cursiveUndo;
  cursive.SaveToUndoStream(cursiveUndo);
  cursive.DeleteMarkedItems();
  EXPECT_EQ(cursive.Base().Count(), 0);
  cursiveUndo.SetPosition(0);
  cursive.LoadFromUndoStream(cursiveUndo);
  EXPECT_EQ(cursive.Base().Count(), 1);
}

// --- Fixture fonts -------------------------------------------------------------------------------

// One font for the cases of the attachment kinds. Latin: bases a b x
// (b without a top anchor), ligatures f_i (2 components, no bottom anchor
// on the second), f_f_i (3, nothing on the second) and f_f (1 declared),
// marks acute grave (top), macron (a top of its own), dotbelow; stacked
// top marks, and a mark-to-mark lookup that ignores marks. Cursive: a b x
// left to right, the Hebrew letters right to left.
constexpr const char* kFixture = R"(
languagesystem DFLT dflt;
languagesystem latn dflt;
languagesystem hebr dflt;
feature liga { lookupflag IgnoreMarks; sub f f i by f_f_i; sub f i by f_i; sub f f by f_f; } liga;
markClass [acute grave] <anchor 120 500> @TOP;
markClass macron <anchor 130 520> @TOPM;
markClass dotbelow <anchor 100 -20> @BOTTOM;
markClass hiriq <anchor 50 -10> @HEBBOTTOM;
feature mark {
  lookup MarkBase {
    pos base [a x] <anchor 250 480> mark @TOP <anchor 260 470> mark @TOPM <anchor 240 0> mark @BOTTOM;
    pos base b <anchor 260 0> mark @BOTTOM;
    pos base bet <anchor 300 0> mark @HEBBOTTOM;
  } MarkBase;
  lookup MarkLig {
    pos ligature f_i <anchor 150 700> mark @TOP <anchor 140 0> mark @BOTTOM
        ligComponent <anchor 420 720> mark @TOP;
    pos ligature f_f_i <anchor 150 700> mark @TOP ligComponent <anchor NULL> ligComponent <anchor 700 730> mark @TOP;
    pos ligature f_f <anchor 200 690> mark @TOP;
  } MarkLig;
} mark;
markClass [acute grave] <anchor 120 300> @MKTOP;
markClass macron <anchor 130 310> @MKMACRON;
feature mkmk {
  lookup MarkMark { pos mark [acute grave macron] <anchor 120 800> mark @MKTOP; } MarkMark;
  lookup MarkMarkIgnored { lookupflag IgnoreMarks; pos mark acute <anchor 120 900> mark @MKMACRON; } MarkMarkIgnored;
  lookup MarkMarkFiltered {
    lookupflag UseMarkFilteringSet [acute grave];
    pos mark acute <anchor 120 950> mark @MKMACRON;
  } MarkMarkFiltered;
} mkmk;
feature curs {
  lookup CursRTL {
    lookupflag RightToLeft IgnoreMarks;
    pos cursive alef <anchor NULL> <anchor 0 100>;
    pos cursive bet <anchor 600 0> <anchor 0 150>;
    pos cursive gimel <anchor 350 50> <anchor 0 0>;
    pos cursive dalet <anchor 500 20> <anchor NULL>;
  } CursRTL;
  lookup CursLTR {
    lookupflag 0;
    pos cursive a <anchor NULL> <anchor 500 100>;
    pos cursive b <anchor 0 0> <anchor 480 -50>;
    pos cursive x <anchor 20 30> <anchor NULL>;
  } CursLTR;
} curs;
)";

std::filesystem::path MakeFixture(const std::string& aName, const std::string& aFeatures,
                                  const std::vector<std::string>& aOptions = {}) {
  const auto file = ::qv::testing::ScratchDir("gpos-attachments") / aName;
  std::vector<std::string> args = {"/usr/bin/python3", kScript, "make", file.string(), aFeatures};
  args.insert(args.end(), aOptions.begin(), aOptions.end());
  ::qv::testing::RunProgram(args);
  return file;
}

struct TShaped {
  int32_t Glyph = 0, Advance = 0, X = 0, Y = 0;  // X, Y: the glyph's origin from the run's start
  bool Cursive = false;
};

std::string Text(const std::vector<TShaped>& aGlyphs) {
  std::string text;
  for (const TShaped& g : aGlyphs)
    text += std::to_string(g.Glyph) + "@" + std::to_string(g.X) + "," + std::to_string(g.Y) + "+" +
            std::to_string(g.Advance) + (g.Cursive ? "c " : " ");
  return text;
}

// engine-probe's run, each glyph placed at its pen position plus its offsets.
std::vector<TShaped> Probe(const std::filesystem::path& aFont, const std::string& aText,
                           const std::vector<std::string>& aOptions = {}) {
  std::vector<std::string> args = {QV_ENGINE_PROBE, "shape", aFont.string(), aText};
  args.insert(args.end(), aOptions.begin(), aOptions.end());
  int code = -1;
  const std::string out = ::qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << out;
  const std::string glyphs = out.substr(0, out.find("\"segments\""));
  static const std::regex item(R"(\{"g":(\d+),"ax":(-?\d+),"dx":(-?\d+),"dy":(-?\d+)(,"curs":true)?\})");
  std::vector<TShaped> result;
  int32_t pen = 0;
  for (auto it = std::sregex_iterator(glyphs.begin(), glyphs.end(), item); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const int32_t advance = std::stoi(m[2]);
    result.push_back({std::stoi(m[1]), advance, pen + std::stoi(m[3]), std::stoi(m[4]), m[5].matched});
    pen += advance;
  }
  return result;
}

std::vector<TShaped> HbShape(const std::filesystem::path& aFont, const std::string& aText,
                             const std::string& aFeatures = "") {
  std::vector<std::string> args = {"hb-shape", "--no-glyph-names", "--no-clusters", aFont.string(), aText};
  if (!aFeatures.empty())
    args.push_back("--features=" + aFeatures);
  const std::string out = ::qv::testing::RunProgram(args);
  static const std::regex item(R"((\d+)(?:@(-?\d+),(-?\d+))?\+(-?\d+))");
  std::vector<TShaped> result;
  int32_t pen = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const int32_t advance = std::stoi(m[4]);
    result.push_back({std::stoi(m[1]), advance, pen + (m[2].matched ? std::stoi(m[2]) : 0),
                      m[3].matched ? std::stoi(m[3]) : 0, false});
    pen += advance;
  }
  return result;
}

// Glyph ids, where every glyph lands, and advances and the run's width
// unless cursive chains join glyphs: hb-shape writes the joins into the
// advances where the engine moves the joined glyph.
void ExpectSameRun(const std::vector<TShaped>& aOurs, const std::vector<TShaped>& aTheirs,
                   const std::string& aWhat) {
  auto width = [](const std::vector<TShaped>& aGlyphs) {
    int32_t w = 0;
    for (const TShaped& g : aGlyphs)
      w += g.Advance;
    return w;
  };
  const bool cursive = std::any_of(aOurs.begin(), aOurs.end(), [](const TShaped& g) { return g.Cursive; });
  bool same = aOurs.size() == aTheirs.size() && (cursive || width(aOurs) == width(aTheirs));
  for (size_t i = 0; same && i < aOurs.size(); ++i) {
    const TShaped& a = aOurs[i];
    const TShaped& b = aTheirs[i];
    same = a.Glyph == b.Glyph && a.X == b.X && a.Y == b.Y && (a.Cursive || a.Advance == b.Advance);
  }
  EXPECT_TRUE(same) << aWhat << "\n  ours:     " << Text(aOurs) << "\n  hb-shape: " << Text(aTheirs);
}

// The run as the sample panel lays it out (scale 1, one line): each glyph's
// origin from the first one's in visual order, y up.
std::vector<TShaped> LaidOut(TFontContainer& aFont, const std::string& aText) {
  const TBaseLayer& layer = *aFont.FontMasters().DefaultMaster();
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  TGlyphRun run(aFont);
  run.AddString(aText, layer);
  run.Prepare(0);
  for (int32_t s = 0; s < run.Count(); ++s)
    aFont.FeatureSet().ApplyToRun(run.Items(s), tags, 0, true);
  TMetricsInstance metrics(aFont.FontMasters(), layer);
  run.CalcPositions({0, 0, 1e6, 1e6}, 1, {0, 0}, true, false, wmHorizontalTB, metrics.Metrics(), false, false,
                    gdmMonochrome);
  std::vector<TShaped> glyphs;
  for (int32_t s = 0; s < run.Count(); ++s) {
    TScriptSegment& segment = run.Items(s);
    for (int32_t n = 0; n < segment.Count(); ++n) {
      const TGlyphPositioning& e = segment.Items(segment.LTR() ? n : segment.Count() - 1 - n);
      glyphs.push_back({e.Glyph().GlyphIndex(), 0, int32_t(std::lround(e.Left())), int32_t(std::lround(-e.Base())),
                        false});
    }
  }
  for (size_t i = glyphs.size(); i-- > 0;) {
    glyphs[i].X -= glyphs[0].X;
    glyphs[i].Y -= glyphs[0].Y;
  }
  return glyphs;
}

class GPOSAttachFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Path = MakeFixture("fixture.ttf", kFixture);
    Font = Import(Path);
  }
  int32_t Gid(const char* aName) {
    TGlyphContainer* glyph = nullptr;
    EXPECT_TRUE(Font->GlyphByName(aName, glyph)) << aName;
    return glyph ? glyph->GlyphIndex() : -1;
  }
  TAbstractFeatureSetLookup& LookupNamed(const char* aName) {
    TFeatureSetLookupList& lookups = Font->FeatureSet().Lookups();
    for (int32_t i = 0; i < lookups.Count(); ++i)
      if (lookups.Items(i).Name() == aName)
        return lookups.Items(i);
    ADD_FAILURE() << "no lookup " << aName;
    return lookups.Items(0);
  }
  template <class T>
  T& SubOf(const char* aName) {
    return dynamic_cast<T&>(LookupNamed(aName).SubTables().Items(0));
  }
  std::filesystem::path Path;
  std::unique_ptr<TFontContainer> Font;
};

TEST_F(GPOSAttachFixture, ReadingNamesClassesAndKeepsTheSides) {
  TGlyphAnchors& anchors = Font->FeatureSet().GlyphAnchors();
  // The lookups are named by their kinds as read.
  std::map<int32_t, int32_t> kinds;
  for (TAbstractFeatureSetLookup* lookup : Font->FeatureSet().Lookups().Values())
    ++kinds[lookup->GetLookupKind()];
  EXPECT_EQ(kinds[3], 1);
  EXPECT_EQ(kinds[4], 3);
  EXPECT_EQ(kinds[6], 1);
  EXPECT_EQ(kinds[7], 2);
  TAbstractFeatureSetLookup* markBase = nullptr;
  TAbstractFeatureSetLookup* markMark = nullptr;
  TAbstractFeatureSetLookup* ignoring = nullptr;
  TAbstractFeatureSetLookup* ligatures = nullptr;
  std::vector<TAbstractFeatureSetLookup*> cursive;
  for (TAbstractFeatureSetLookup* lookup : Font->FeatureSet().Lookups().Values()) {
    switch (lookup->GetLookupKind()) {
    case 3: markBase = lookup; break;
    case 4:
      if (lookup->Flags() & kLookupIgnoreMarks)
        ignoring = lookup;
      else if (!lookup->FilterClass())
        markMark = lookup;
      break;
    case 6: ligatures = lookup; break;
    case 7: cursive.push_back(lookup); break;
    }
  }
  ASSERT_TRUE(markBase && markMark && ignoring && ligatures && cursive.size() == 2);
  auto& base = dynamic_cast<TGPOSMarkToXXXLookupSub&>(markBase->SubTables().Items(0));
  ASSERT_EQ(base.Base().Count(), 1);
  EXPECT_EQ(GlyphIds(base.Base()), (std::vector<int32_t>{Gid("a"), Gid("b"), Gid("x"), Gid("bet")}));
  // Two marks in one class make a class of the model; one mark its
  // single-glyph class. (A read-only import names no class.)
  TGlyphClass* top = nullptr;
  for (TGlyphClass* cls : base.Mark().Values())
    if (cls->Glyphs().Count() == 2)
      top = cls;
  ASSERT_NE(top, nullptr);
  EXPECT_FALSE(top->IsSingleClass());
  EXPECT_EQ(base.Mark().Count(), 4);
  // b has its bottom anchor only.
  TGlyphContainer& b = Font->Glyphs(Gid("b"));
  TAnchorClass* topAnchors = base.Pairs().FindAnchor(*top);
  ASSERT_NE(topAnchors, nullptr);
  EXPECT_EQ(anchors.FindAnchorSetBase(b, *topAnchors), nullptr);
  EXPECT_NE(anchors.FindAnchorSetBase(b, *base.Pairs().AnchorClassByGlyph(Font->Glyphs(Gid("dotbelow")))), nullptr);

  // Mark-to-mark: the top marks' class is the mark-to-base one; a single
  // base gives its single-glyph class.
  auto& mkmk = dynamic_cast<TGPOSMarkToXXXLookupSub&>(markMark->SubTables().Items(0));
  EXPECT_EQ(&mkmk.Mark().Items(0), top);
  EXPECT_EQ(GlyphIds(mkmk.Base()), (std::vector<int32_t>{Gid("acute"), Gid("grave"), Gid("macron")}));
  auto& single = dynamic_cast<TGPOSMarkToXXXLookupSub&>(ignoring->SubTables().Items(0));
  EXPECT_TRUE(single.Base().Items(0).IsSingleClass());

  // Ligatures: component counts raised to what the table declares, and the
  // NULL component without an anchor.
  auto& lig = dynamic_cast<TGPOSMarkToLigatureLookupSub&>(ligatures->SubTables().Items(0));
  EXPECT_EQ(Font->Glyphs(Gid("f_f_i")).LigaCompCount(), 3);
  EXPECT_EQ(Font->Glyphs(Gid("f_i")).LigaCompCount(), 2);
  EXPECT_EQ(Font->Glyphs(Gid("f_f")).LigaCompCount(), 2);
  TAnchorClass* ligTop = lig.Pairs().AnchorClassByGlyph(Font->Glyphs(Gid("acute")));
  ASSERT_NE(ligTop, nullptr);
  TOTGPOSAnchorList* slots = anchors.FindBaseAnchors(Font->Glyphs(Gid("f_f_i")), *ligTop, nullptr);
  ASSERT_NE(slots, nullptr);
  ASSERT_EQ(slots->Count(), 3);
  EXPECT_FALSE(slots->Items(1).IsDefined());

  // Cursive: exit-only glyphs in Base alone, entry-only ones in Mark alone.
  auto& rtl = dynamic_cast<TGPOSCursiveLookupSub&>(
      cursive[0]->Flags() & kLookupRightToLeft ? cursive[0]->SubTables().Items(0) : cursive[1]->SubTables().Items(0));
  EXPECT_EQ(GlyphIds(rtl.Base()), (std::vector<int32_t>{Gid("alef"), Gid("bet"), Gid("gimel")}));
  EXPECT_EQ(GlyphIds(rtl.Mark()), (std::vector<int32_t>{Gid("bet"), Gid("gimel"), Gid("dalet")}));
  const TOTGPOSAnchor* exit = anchors.FindExit(Font->Glyphs(Gid("bet")), nullptr);
  ASSERT_TRUE(TOTGPOSAnchor::IsDefined(exit));
  EXPECT_EQ(exit->YCoord(), 150);
  EXPECT_EQ(anchors.FindEntry(Font->Glyphs(Gid("alef")), nullptr), nullptr);
}

// Each case shaped by the engine with the default features equals hb-shape;
// the expected offsets pin what each case is about (from the pen of the
// engine's advances: hb-shape's form outside cursive chains).
TEST_F(GPOSAttachFixture, ShapingEqualsHbShape) {
  struct TCase {
    const char* Name;
    std::u32string Text;
    std::vector<std::pair<int32_t, int32_t>> Offsets;  // dx, dy per glyph when given
  };
  auto u8 = [](const std::u32string& aText) {
    std::string out;
    for (char32_t c : aText) {
      if (c < 0x80) {
        out += char(c);
      } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
      } else {
        out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
      }
    }
    return out;
  };
  const TCase cases[] = {
      {"mark on base", U"a\u0301", {{0, 0}, {250 - 120 - 500, -20}}},
      {"stacked marks", U"a\u0301\u0301", {{0, 0}, {-370, -20}, {-370, 480}}},
      // b has no top anchor: the acute stays where it is, not at (0, 0).
      {"undefined base anchor", U"b\u0301", {{0, 0}, {0, 0}}},
      {"defined bottom anchor", U"b\u0323", {{0, 0}, {260 - 100 - 500, 20}}},
      // Neither the mark-to-mark lookup that ignores marks nor the one whose
      // filter leaves out the macron applies to it.
      {"ignoring marks", U"a\u0301\u0304", {{0, 0}, {-370, -20}, {-370, -50}}},
      // Each acute on its component of f_i; the second is not stacked on the first.
      {"components", U"f\u0301i\u0301", {{0, 0}, {30 - 550, 200}, {300 - 550, 220}}},
      {"component without a bottom anchor", U"f\u0323i\u0323", {{0, 0}, {40 - 550, 20}, {0, 0}}},
      {"three components", U"f\u0301f\u0301i\u0301", {{0, 0}, {30 - 850, 200}, {0, 0}, {580 - 850, 230}}},
      // Right to left, the last glyph of the chain stays on the baseline
      // (x offsets from the pen of the engine's own advances: gimel's entry
      // lies 50 units inside its advance).
      {"right-to-left chain", U"\u05D0\u05D1\u05D2\u05D3", {{0, 0}, {0, 20}, {-50, -80}, {-50, -180}}},
      {"chain over a mark", U"\u05D0\u05D1\u05B4\u05D2\u05D3", {}},
      {"left-to-right chain", U"abx", {{0, 0}, {0, 100}, {-40, 20}}},
  };
  for (const TCase& c : cases) {
    const std::string text = u8(c.Text);
    const std::vector<TShaped> ours = Probe(Path, text);
    ExpectSameRun(ours, HbShape(Path, text), c.Name);
    // The layout puts the glyphs where the probe says.
    const std::vector<TShaped> laidOut = LaidOut(*Font, text);
    ASSERT_EQ(laidOut.size(), ours.size()) << c.Name;
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(laidOut[i].X, ours[i].X - ours[0].X) << c.Name << " " << i;
      EXPECT_EQ(laidOut[i].Y, ours[i].Y - ours[0].Y) << c.Name << " " << i;
    }
    if (c.Offsets.empty())
      continue;
    ASSERT_EQ(ours.size(), c.Offsets.size()) << c.Name;
    int32_t pen = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].X - pen, c.Offsets[i].first) << c.Name << " " << i;
      EXPECT_EQ(ours[i].Y, c.Offsets[i].second) << c.Name << " " << i;
      pen += ours[i].Advance;
    }
  }
  // A mark between two cursive glyphs is walked over also when the lookup
  // does not ignore marks (hb-shape stops there: not compared).
  const std::vector<TShaped> over = Probe(Path, "a\xCC\x81" "b");
  ASSERT_EQ(over.size(), 3u);
  EXPECT_TRUE(over[2].Cursive);
  EXPECT_EQ(over[2].Y, 100);
}

// A subtable whose MarkCount disagrees with its coverage is dropped; the
// lookup keeps its other subtable and the other lookups read.
TEST(GPOSAttachFixtures, ABadSubtableIsDroppedAndTheRestReads) {
  const std::string features = R"(
markClass [acute grave] <anchor 120 500> @TOP;
markClass [acute grave] <anchor 110 510> @TOP2;
markClass [acute grave] <anchor 120 300> @MKTOP;
feature mark {
  lookup First { pos base a <anchor 250 480> mark @TOP; } First;
  lookup Second { pos base b <anchor 260 470> mark @TOP2; } Second;
} mark;
feature mkmk { pos mark acute <anchor 120 800> mark @MKTOP; } mkmk;
)";
  const auto good = MakeFixture("merged.ttf", features, {"--merge", "0"});
  const auto bad = MakeFixture("corrupt.ttf", features, {"--merge", "0", "--corrupt", "0", "0", "markcount"});
  for (const auto& path : {good, bad}) {
    auto font = Import(path);
    std::vector<int32_t> subtables;
    for (TAbstractFeatureSetLookup* lookup : font->FeatureSet().Lookups().Values())
      subtables.push_back(lookup->SubTables().Count());
    EXPECT_EQ(subtables, (std::vector<int32_t>{path == good ? 2 : 1, 1})) << path;
    // b still takes its mark, and the marks still stack.
    const std::vector<TShaped> run = Probe(path, "b\xCC\x81\xCC\x81");
    ASSERT_EQ(run.size(), 3u);
    EXPECT_EQ(run[1].X, 260 - 110) << path;
    EXPECT_EQ(run[2].Y, 470 - 510 + 500) << path;
  }
}

// --- Real fonts ----------------------------------------------------------------------------------

// Every attachment subtable's anchors, as the engine will attach through
// them, in the lines of gpos_attachments.py's check.
int32_t WriteOurLines(TFontContainer& aFont, const std::filesystem::path& aFile) {
  TFontMasters& masters = aFont.FontMasters();
  TGlyphAnchors& anchors = aFont.FeatureSet().GlyphAnchors();
  std::ofstream out(aFile);
  int32_t lines = 0;
  auto values = [&](const TGlyphContainer& aGlyph, const TAnchorClass& aClass, bool aMark, int32_t aComponent,
                    bool& aAny) {
    std::string text;
    aAny = false;
    for (int32_t m = 0; m < masters.Count(); ++m) {
      const auto instance = anchors.InstanceNeededEx(aGlyph, &aClass, aMark, &masters.Items(m));
      const TOTGPOSAnchor* anchor = instance->Anchors().FindAnchor(aComponent);
      text += m ? ";" : "";
      if (TOTGPOSAnchor::IsDefined(anchor)) {
        text += std::to_string(anchor->XCoord()) + "," + std::to_string(anchor->YCoord());
        aAny = true;
      } else {
        text += "NULL";
      }
    }
    return text;
  };
  int32_t ordinal = 0;
  TFeatureSetLookupList& lookups = aFont.FeatureSet().Lookups();
  for (int32_t l = 0; l < lookups.Count(); ++l) {
    TAbstractFeatureSetLookup& lookup = lookups.Items(l);
    const int32_t kind = lookup.GetLookupKind();
    if (kind != 3 && kind != 4 && kind != 6 && kind != 7)
      continue;
    for (int32_t s = 0; s < lookup.SubTables().Count(); ++s) {
      const std::string head = std::to_string(ordinal) + " " + std::to_string(s) + " ";
      bool any = false;
      if (auto* cursive = dynamic_cast<TGPOSCursiveLookupSub*>(&lookup.SubTables().Items(s))) {
        TAnchorClass& entryExit = aFont.FeatureSet().AnchorClasses().EntryExitClass();
        for (int32_t side = 0; side < 2; ++side)
          for (TGlyphClass* cls : (side ? cursive->Base() : cursive->Mark()).Values())
            for (int32_t g = 0; g < cls->Glyphs().Count(); ++g) {
              const TGlyphContainer& glyph = cls->Glyphs().Items(g);
              out << head << (side ? "exit " : "entry ") << glyph.GlyphIndex() << " "
                  << values(glyph, entryExit, side == 0, 0, any) << "\n";
              ++lines;
            }
        continue;
      }
      auto& sub = dynamic_cast<TGPOSMarkToXXXLookupSub&>(lookup.SubTables().Items(s));
      std::vector<std::pair<TAnchorClass*, int32_t>> reps;  // anchor class, smallest mark glyph id
      for (TMarkBaseSetAnchorPair* pair : sub.Pairs().Values()) {
        auto rep = std::find_if(reps.begin(), reps.end(), [&](const auto& r) { return r.first == pair->AnchorClass; });
        if (rep == reps.end())
          rep = reps.insert(reps.end(), {pair->AnchorClass, 1 << 20});
        for (int32_t g = 0; g < pair->MarkClass->Glyphs().Count(); ++g)
          rep->second = std::min(rep->second, pair->MarkClass->Glyphs().Items(g).GlyphIndex());
      }
      auto repOf = [&](const TAnchorClass* aClass) {
        for (const auto& r : reps)
          if (r.first == aClass)
            return r.second;
        return -1;
      };
      for (TMarkBaseSetAnchorPair* pair : sub.Pairs().Values())
        for (int32_t g = 0; g < pair->MarkClass->Glyphs().Count(); ++g) {
          const TGlyphContainer& glyph = pair->MarkClass->Glyphs().Items(g);
          out << head << "mark " << glyph.GlyphIndex() << " " << repOf(pair->AnchorClass) << " "
              << values(glyph, *pair->AnchorClass, true, 0, any) << "\n";
          ++lines;
        }
      for (TGlyphClass* cls : sub.Base().Values())
        for (int32_t g = 0; g < cls->Glyphs().Count(); ++g) {
          const TGlyphContainer& glyph = cls->Glyphs().Items(g);
          for (const auto& [anchorClass, rep] : reps) {
            int32_t components = 1;
            if (kind == 6)
              if (TVarAnchorSet* set = anchors.FindAnchorSetBase(glyph, *anchorClass))
                components = std::max(1, set->AnchorsLayers().MaxComponents());
            for (int32_t k = 0; k < components; ++k) {
              const std::string text = values(glyph, *anchorClass, false, k, any);
              if (!any)
                continue;
              out << head << "base " << glyph.GlyphIndex() << " " << k << " " << rep << " " << text << "\n";
              ++lines;
            }
          }
        }
    }
    ++ordinal;
  }
  return lines;
}

TEST(GPOSAttachRealFonts, AttachmentAnchorsEqualFontTools) {
  struct TCase {
    const char* Package;
    const char* Path;
    int32_t MinLines;
  };
  const TCase cases[] = {{"fonts-dejavu-core", kDejaVu, 3000},
                         {"fonts-noto-core", kNaskh, 1000},
                         {"fonts-noto-core", kDevanagari, 400},
                         {"fonts-inter-variable", kInter, 1000},
                         {"fonts-sil-alkalami", kAlkalami, 500}};
  const auto dir = ::qv::testing::ScratchDir("gpos-attachment-fonts");
  for (const TCase& c : cases) {
    QV_CORPUS_FILE(file, c.Package, c.Path);
    auto font = Import(file);
    TFontMasters& masters = font->FontMasters();
    TVariationAxes& axes = font->VariationAxes();
    const auto locations = dir / "locations.txt";
    const auto ours = dir / "ours.txt";
    {
      std::ofstream out(locations);
      for (int32_t m = 0; m < masters.Count(); ++m) {
        const TVarTuple& tuple = masters.Items(m).Tuple();
        for (int32_t k = 0; k < axes.Used() && k < tuple.Count(); ++k) {
          char value[40];
          std::snprintf(value, sizeof value, "%.17g", tuple[k]);
          out << (k ? "," : "") << axes.UsedAxis(k).AxisTag << "=" << value;
        }
        out << "\n";
      }
    }
    const int32_t lines = WriteOurLines(*font, ours);
    EXPECT_GE(lines, c.MinLines) << c.Path;
    int code = -1;
    const std::string report = ::qv::testing::RunProgram(
        {"/usr/bin/python3", kScript, "check", file.string(), locations.string(), ours.string()}, &code);
    EXPECT_EQ(code, 0) << c.Path << ": " << report;
    std::cout << c.Path << " (" << masters.Count() << " masters): " << report;
  }
}

// Shaped with the default features, the engine's runs equal hb-shape's in
// glyph ids, positions and advances. Not compared, by design: clusters,
// the dotted circles of the mark repair, default ignorables, characters the
// font lacks, required features that no stage names (DejaVu's ' RQD'), and
// what differs only because the stages order the features otherwise.
// The contextual lookups take part: DejaVu's marks whose contextual
// alternates ('ccmp') change them, Noto Naskh's lam-alef ('rlig' is
// contextual there) and the Alkalami words whose glyphs follow from
// contextual alternates and contextual kerning.
TEST(GPOSAttachRealFonts, ShapedRunsEqualHbShape) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", kDejaVu);
  QV_CORPUS_FILE(naskh, "fonts-noto-core", kNaskh);
  QV_CORPUS_FILE(alkalami, "fonts-sil-alkalami", kAlkalami);
  struct TCase {
    std::filesystem::path Font;
    const char* Text;
  };
  const TCase cases[] = {
      // DejaVu: marks below and above, stacked marks, mark-to-ligature on lam-alef.
      {dejavu, "x\xCC\xA3"},
      {dejavu, "q\xCC\x81"},
      {dejavu, "q\xCC\x82\xCC\x81"},
      {dejavu, "q\xCC\xA3\xCC\x81\xCC\x82"},
      {dejavu, "x\xCC\xA3\xCC\xA4 n\xCC\x83\xCC\x81 c\xCC\xA7\xCC\x81 g\xCC\xA7"},
      {dejavu, "\xD9\x84\xD9\x8E\xD8\xA7 \xD9\x84\xD8\xA7\xD9\x8E \xD9\x84\xD9\x90\xD8\xA7\xD9\x90"},
      {dejavu, "\xEF\xBB\xBB\xD9\x8E \xD9\x83\xD9\x8E\xD8\xAA\xD9\x8E\xD8\xA8\xD9\x8E"},
      // Noto Naskh: harakat on bases and on the ligatures of Allah.
      {naskh, "\xD9\x83\xD9\x8E\xD8\xAA\xD9\x8E\xD8\xA8\xD9\x8E \xD8\xA8\xD9\x91\xD9\x8E"},
      {naskh, "\xD9\x85\xD9\x8F\xD8\xAD\xD9\x8E\xD9\x85\xD9\x91\xD9\x8E\xD8\xAF\xD9\x8C"},
      {naskh, "\xD8\xA7\xD9\x84\xD9\x84\xD9\x91\xD9\x8E\xD9\x87 \xD9\x84\xD9\x90\xD9\x84\xD9\x91\xD9\x8E\xD9\x87"},
      {naskh, "\xEF\xB7\xB2\xD9\x8E \xEF\xB7\xB2\xD9\x91\xD9\x8E"},
      // Alkalami: cursive words, marks on lam-alef.
      {alkalami, "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xA8\xD8\xA8\xD8\xA8 \xD9\x83\xD8\xAA\xD8\xA8"},
      {alkalami, "\xD8\xA8\xD9\x8E\xD8\xA8 \xD9\x84\xD9\x8E\xD8\xA7 \xD9\x84\xD8\xA7\xD9\x8E"},
      {alkalami, "\xD9\x87\xD9\x85\xD8\xAC\xD8\xAD \xD8\xA8\xD8\xAC\xD9\x8E\xD8\xA8"},
      {alkalami, "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF \xD9\x86\xD8\xAC\xD9\x85 \xD8\xB9\xD8\xAC\xD9\x84"},
      // DejaVu: b with acute and macron, which 'ccmp' changes by context.
      {dejavu, "b\xCC\x81\xCC\x84 a\xCC\x81\xCC\x84"},
      // Noto Naskh: lam-alef with harakat, formed by the chained context
      // of 'rlig' across the marks.
      {naskh, "\xD9\x84\xD9\x8E\xD8\xA7 \xD8\xB3\xD9\x8E\xD9\x84\xD9\x8E\xD8\xA7\xD9\x85\xD9\x8C"},
      {naskh, "\xD9\x84\xD9\x91\xD8\xA7 \xD8\xA8\xD9\x90\xD9\x84\xD9\x8E\xD8\xA3"},
  };
  for (const TCase& c : cases)
    ExpectSameRun(Probe(c.Font, c.Text, {}), HbShape(c.Font, c.Text), c.Font.filename().string() + " " + c.Text);
  // The cursive joins move glyphs up and down: the comparison sees them.
  bool moved = false;
  for (const TShaped& g : Probe(alkalami, "\xD8\xA8\xD8\xAC\xD8\xA8", {}))
    moved = moved || (g.Cursive && g.Y != 0);
  EXPECT_TRUE(moved);
}

} // namespace
} // namespace gposattachments_test
} // namespace
} // namespace qv::fontengine
