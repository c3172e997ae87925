// GPOS values with their master layers, and single and pair adjustment: the
// ValueRecord read with its VariationIndex tables, values between masters,
// the items' comparison, split and undo records, the subtables' reading
// (bad ones refused) and shaping; every single and pair subtable of four
// real fonts held against fontTools, and shaped runs against hb-shape.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/gpospair.h"
#include "fontengine/layout/gpossingle.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/tests/layer_builders.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace gposadjustments_test {

// Checks GPOS single and pair adjustment at three levels. Hand-written word tables and small
// made-up fonts pin exact values, limits and error texts; imported fonts are then dumped for a
// Python check or shaped and compared with hb-shape. The synthetic tests share a fixture with one
// axis, sixteen glyphs and a second master called Bold, and its helpers append a new subtable at
// each call. A value set travels from a value record into a list of layers, one per master, and is
// asked back for a master or for a location between masters. The shaping tests at the end bring
// both engines' output into one glyph struct, so that runs can be compared directly.
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The font paths have no leading slash: they are handed to QV_CORPUS_FILE together with the name
// of the package that holds them.
constexpr const char* kInter = "usr/share/fonts/truetype/inter-vf/Inter.var.ttf";
constexpr const char* kNaskh = "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
constexpr const char* kDevanagari = "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
// Joined by literal concatenation, so QV_FONTENGINE_TEST_DATA has to be defined as a quoted
// string. The script lies one directory above the test data.
constexpr const char* kCheck = QV_FONTENGINE_TEST_DATA "/../gpos_adjustments.py";

// The importer works on the container by reference and is gone when the function returns; the
// caller owns the filled font. Glyph names are left unfixed, and the comparisons with outside
// tools go by glyph index.
std::unique_ptr<TFontContainer> Import(const std::filesystem::path& aFile) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(aFile.string());
  return font;
}

// Big-endian bytes of 16-bit words.
void Words(TMemoryStream& s, std::initializer_list<int32_t> aWords) {
  // The cast keeps the low 16 bits, so a word may be written as a negative number or as up to
  // 0xFFFF.
  for (int32_t w : aWords)
    WriteUInt16BE(s, static_cast<uint16_t>(w));
  // Writing leaves the position at the end; the readers start at the current position or at
  // offsets from 0, so the stream is rewound here.
  s.SetPosition(0);
}

// The font must map aCodepoint, since the returned reference is made from the pointer that the
// lookup fills in.
TGlyphContainer& GlyphOf(TFontContainer& aFont, int32_t aCodepoint) {
  TGlyphContainer* glyph = nullptr;
  EXPECT_TRUE(aFont.GlyphByCodepoint(aCodepoint, glyph));
  return *glyph;
}

// --- Values and layers ---------------------------------------------------------------------------

TEST(GPOSValues, TextsFormatsAndRecordSizes) {
  struct TCase {
    TOTGPOSValue Value;
    const char* Info;
    TValueFormats Formats;
  };
  // Arguments go in the order of the format bits: x placement 0x01, y placement 0x02, x advance
  // 0x04, y advance 0x08.
  auto value = [](int16_t x, int16_t y, int16_t a, int16_t h) {
    TOTGPOSValue v;
    v.XPlacement = x, v.YPlacement = y, v.XAdvance = a, v.YAdvance = h;
    return v;
  };
  // Text and format follow different rules. The text shows a pair as soon as one of its two fields
  // is set, the format has a bit for each nonzero field: y placement 7 prints "xy (0, 7)" but
  // gives 0x02 alone.
  const TCase cases[] = {
      {value(0, 0, 0, 0), "no change", 0},
      {value(5, 0, 120, 0), "xy (5, 0) wh (120, 0)", 0x05},
      {value(0, 0, -30, 0), "wh (-30, 0)", 0x04},
      {value(0, 7, 0, 0), "xy (0, 7)", 0x02},
      {value(0, 0, 0, 9), "wh (0, 9)", 0x08},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Value.ToInfoString(), c.Info);
    EXPECT_EQ(c.Value.ValueFormats(), c.Formats) << c.Info;
  }
  // A record takes 2 bytes per set bit of the low byte. 0x00FF has eight bits and takes 16 bytes;
  // 0x0144 has three, but 0x0100 lies above the defined fields and does not count, which leaves 4.
  EXPECT_EQ(ValueRecordSize(0x0004), 2);
  EXPECT_EQ(ValueRecordSize(0x00FF), 16);
  EXPECT_EQ(ValueRecordSize(0x0144), 4);
  EXPECT_EQ(ValueFormatsToText(0), "[]");
  EXPECT_EQ(ValueFormatsToText(0x0044), "[XAdvance,XAdvDevice]");
  // The limit is a number of records. 32757 records of 2 bytes take 65514 bytes and 4094 records
  // of 16 bytes take 65504, so in both cases a little room is left below the 64K that a 16-bit
  // offset can reach.
  EXPECT_EQ(TGPOSSingleLookupSub::SplitLimit(0x0004), 32757);
  EXPECT_EQ(TGPOSSingleLookupSub::SplitLimit(0x00FF), 4094);
}

TEST(GPOSValues, AFieldZeroInTheDefaultButNotElsewhereGetsItsDeviceBitAlone) {
  auto font = layertest::MakeFont(1);
  TFontMaster& bold = font->FontMasters().AddMaster(layertest::Tuple({1}));
  TGPOSValueLayers layers(font->FeatureSet());
  // A value set with no layers yet answers drAll, which is why this is asked before SetEmpty.
  EXPECT_EQ(layers.ContainsMasterMarkedForDeletion(), drAll);
  // SetEmpty makes the default master's layer with zero values; the DefaultMaster() call below
  // relies on it being there.
  layers.SetEmpty();
  // The default stays 0 while bold gets 20. The x placement itself needs no field, but its
  // variation does, hence 0x0010 without 0x0001.
  layers.ForceMaster(bold, false).Value().XPlacement = 20;
  EXPECT_EQ(layers.GetValueFormats(), 0x0010);
  // Both layers get the same advance, so it adds its plain bit 0x0004 and no device bit 0x0040.
  // With the 0x0010 from before the format becomes 0x0014.
  layers.DefaultMaster()->Value().XAdvance = 50;
  layers.Items(1).Value().XAdvance = 50;
  EXPECT_EQ(layers.GetValueFormats(), 0x0014);
}

// A static font reads the record without seeking; a variable one follows
// the VariationIndex table into the store and gets a layer per location.
TEST(GPOSValues, ValueRecordWithAVariationIndexMakesMasters) {
  // XAdvance 100, XAdvDevice at offset 4: outer 0, inner 0, format 0x8000.
  const std::initializer_list<int32_t> record = {100, 4, 0, 0, 0x8000};
  {
    // MakeFont(0) gives a font without axes, so the device offset is stepped over and the value
    // stays a single default layer.
    auto font = layertest::MakeFont(0);
    TMemoryStream s;
    Words(s, record);
    TGPOSValueLayers layers(font->FeatureSet());
    layers.ReadValueRecord(s, 0, 0x0044);
    // Two words were named by the format 0x0044, so the reader must stand 4 bytes on, ready for
    // whatever follows the record.
    EXPECT_EQ(s.Position(), 4);
    ASSERT_EQ(layers.Count(), 1);
    EXPECT_EQ(layers.Items(0).Value().XAdvance, 100);
  }
  auto font = layertest::MakeFont(1);
  // One region 0 .. 1 .. 1 whose only row holds the delta 30.
  TMemoryStream store;
  // In bytes: the header takes 12 and points to the region list at 12 and to one data block at 22.
  // The region list says one axis, one region, then start 0, peak 0x4000 and end 0x4000, which is
  // 1.0 in 2.14 fixed point. The data block has one item, one word delta, one region index 0 and
  // the delta 30.
  Words(store, {1, 0, 12, 1, 0, 22, 1, 1, 0, 0x4000, 0x4000, 1, 1, 1, 0, 30});
  font->ItemVariationStore().LoadFromStream(store, 1);
  ASSERT_FALSE(font->ItemVariationStore().IsEmpty());
  TMemoryStream s;
  Words(s, record);
  TGPOSValueLayers layers(font->FeatureSet());
  layers.ReadValueRecord(s, 0, 0x0044);
  // The VariationIndex table was read from byte 4 onwards, yet the position is the same as for the
  // static font: the reader returns to the end of the record. Records that stand in a row depend
  // on this.
  EXPECT_EQ(s.Position(), 4);
  ASSERT_EQ(layers.Count(), 2);
  EXPECT_TRUE(layers.Items(0).Master().IsDefault());
  EXPECT_EQ(layers.Items(0).Value().XAdvance, 100);
  // The second layer's master sits at the region's peak, where the delta counts in full: 100 + 30
  // = 130.
  EXPECT_TRUE(layers.Items(1).Master().Tuple().Equals(layertest::Tuple({1})));
  EXPECT_EQ(layers.Items(1).Value().XAdvance, 130);
  EXPECT_EQ(layers.GetValueFormats(), 0x0044);
  // Half way up the region the delta has weight 0.5: 100 + 0.5 * 30 = 115.
  TLayerInterpolated half(layertest::Tuple({0.5}));
  EXPECT_EQ(layers.InstanceNeededEx(half)->Value().XAdvance, 115);
}

// Between masters at 0.5 and 1 the value at 0.75 is their average, the sum
// of both masters' shares rounded once (halves to even): 16.5 gives 16,
// where rounding each share first would give 17.
TEST(GPOSValues, ValuesBetweenMastersAreRoundedOnce) {
  auto font = layertest::MakeFont(1);
  TFontMaster& half = font->FontMasters().AddMaster(layertest::Tuple({0.5}));
  TFontMaster& full = font->FontMasters().AddMaster(layertest::Tuple({1}));
  TGPOSValueLayers layers(font->FeatureSet());
  layers.SetEmpty();
  layers.DefaultMaster()->Value().XAdvance = 10;
  layers.ForceMaster(half, false).Value().XAdvance = 13;
  layers.ForceMaster(full, false).Value().XAdvance = 20;
  struct TCase {
    double At;
    int16_t XAdvance;
  };
  // At 0.25 the value lies half way between 10 and 13; 11.5 goes to the even 12. The last three
  // cases fall exactly on a master and must give that master's value back unchanged.
  for (const TCase& c : {TCase{0.75, 16}, TCase{0.25, 12}, TCase{0.5, 13}, TCase{1, 20}, TCase{0, 10}}) {
    TLayerInterpolated at(layertest::Tuple({c.At}));
    const auto instance = layers.InstanceNeededEx(at);
    // A layer described by a location is computed and owned by the instance, even where the
    // location coincides with a master, as at 0, 0.5 and 1. Being lent a layer takes passing the
    // master itself.
    EXPECT_TRUE(instance->OwnsLayer());
    EXPECT_EQ(instance->Value().XAdvance, c.XAdvance) << c.At;
  }
  // At a master the master's own layer is lent, not computed.
  EXPECT_FALSE(layers.InstanceNeededEx(full)->OwnsLayer());
  // A new master between takes its value from the others.
  TFontMaster& quarter = font->FontMasters().AddMaster(layertest::Tuple({0.75}));
  // With true the new layer starts from the interpolated value, here the 16 from above.
  EXPECT_EQ(layers.ForceMaster(quarter, true).Value().XAdvance, 16);
  // The new layer was appended, so index 3 is the one at 0.75. Its 99 must not count when it is
  // computed again; the result comes from the neighbours at 0.5 and 1.
  layers.Items(3).Value().XAdvance = 99;
  EXPECT_EQ(layers.Reinterpolate(quarter).Value().XAdvance, 16);
}

// --- Single adjustment ---------------------------------------------------------------------------

class GPOSSynthetic : public ::testing::Test {
protected:
  // Bold is added before the lookups and items are made. Glyph indexes 0 to 15 carry the names g0
  // to g15, and the kinds 1 and 2 are single and pair adjustment.
  void SetUp() override {
    Font = layertest::MakeFont(1);
    Bold = &Font->FontMasters().AddMaster(layertest::Tuple({1}));
    for (int i = 0; i < 16; ++i)
      Font->AddGlyph("g" + std::to_string(i));
    Lookup = CreateLookupOfKind(Font->FeatureSet(), 1);
    PairLookup = CreateLookupOfKind(Font->FeatureSet(), 2);
  }
  // Each call appends another subtable to the lookup, so keep the returned reference instead of
  // calling again. The cast to a reference throws if the lookup made a subtable of another type.
  TGPOSSingleLookupSub& Single() { return dynamic_cast<TGPOSSingleLookupSub&>(Lookup->AddSubTable()); }
  TGPOSPairLookupSub& Pairs() { return dynamic_cast<TGPOSPairLookupSub&>(PairLookup->AddSubTable()); }
  TGlyphClass& ClassOf(int32_t aGlyph) { return Font->FeatureSet().GlyphClasses().ForceByGlyphId(aGlyph); }
  // Makes an item for one glyph with two layers, default at index 0 and bold at index 1; tests
  // address the bold layer as Items(1). SetEmpty has to come first, because it supplies the
  // default layer that the next line writes to.
  TGPOSSingle& AddItem(TGPOSSingleLookupSub& aSub, int32_t aGlyph, int16_t aDefault, int16_t aBold) {
    TGPOSSingle& item = aSub.Items().Add(std::make_unique<TGPOSSingle>(Font->FeatureSet(), &ClassOf(aGlyph)));
    item.Layers().SetEmpty();
    item.Layers().DefaultMaster()->Value().XAdvance = aDefault;
    item.Layers().ForceMaster(*Bold, false).Value().XAdvance = aBold;
    return item;
  }

  // Members are destroyed in reverse order, so the lookups, which were made from this font's
  // feature set, go before the font does.
  std::unique_ptr<TFontContainer> Font;
  // Points to a master held by Font; it is not owned here.
  TFontMaster* Bold = nullptr;
  std::unique_ptr<TAbstractFeatureSetLookup> Lookup;
  std::unique_ptr<TAbstractFeatureSetLookup> PairLookup;
};

// Items equal in the default master but not in another are different items:
// they are neither matched nor written as one value, nor kept whole by the
// split when there are too many.
TEST_F(GPOSSynthetic, SingleItemsCompareByEveryLayer) {
  TGPOSSingleLookupSub& sub = Single();
  // Same glyph, same default 50, bold 60 against 70: the two differ in the second layer alone.
  TGPOSSingle& a = AddItem(sub, 3, 50, 60);
  TGPOSSingle& b = AddItem(sub, 3, 50, 70);
  EXPECT_FALSE(a.Matches(b));
  EXPECT_FALSE(sub.Items().AllValuesMatch());
  b.Layers().Items(1).Value().XAdvance = 60;
  EXPECT_TRUE(a.Matches(b));
  EXPECT_TRUE(sub.Items().AllValuesMatch());
  TGPOSSingleLookupSub& other = Single();
  // The second item is off by one in bold, and this is enough to make the subtables differ. Once
  // it is set to 60, both subtables hold the same two items in the same order.
  AddItem(other, 3, 50, 60);
  AddItem(other, 3, 50, 61);
  EXPECT_FALSE(sub.MatchesSub(other));
  other.Items().Items(1).Layers().Items(1).Value().XAdvance = 60;
  EXPECT_TRUE(sub.MatchesSub(other));
  // A subtable does not count as a match for itself, so MatchesSub finds other equal subtables and
  // cannot serve as a test of identity.
  EXPECT_FALSE(sub.MatchesSub(sub));
}

// Fills a subtable up to the limit, one past it, and past it with values that vary in bold, then
// lets AutoSplit cut it and reads the item counts back.
TEST_F(GPOSSynthetic, SingleSubtablesSplitPastTheirByteLimit) {
  struct TCase {
    int32_t Items;
    bool DifferInBoldOnly;
    std::vector<int32_t> Counts;
  };
  // The limit itself still fits: 32757 items stay whole, and one more opens a second subtable
  // holding a single item.
  const TCase cases[] = {
      {32757, false, {32757}},
      {32758, false, {32757, 1}},
      {32758, true, {32757, 1}},
  };
  // Written subtables hold one item per glyph.
  Font->SetGlyphCount(32758);
  // The lookup is emptied for each case, so the counts read at the end belong to this case's items
  // alone.
  for (const TCase& c : cases) {
    Lookup->SubTables().Clear();
    TGPOSSingleLookupSub& sub = Single();
    // The loop asks for up to 32758 classes by glyph id, so it runs inside the fast-id bracket,
    // which is closed again before the split.
    Font->FeatureSet().GlyphClasses().BeginFastGlyphId();
    for (int32_t i = 0; i < c.Items; ++i)
      AddItem(sub, i, c.DifferInBoldOnly ? 5 : int16_t(i + 1), int16_t(i + 1));
    Font->FeatureSet().GlyphClasses().EndFastGlyphId();
    // Only the bold master varies: XAdvance and its device offset, 4 bytes.
    const int32_t limit = c.DifferInBoldOnly ? 16378 : 32757;
    Lookup->SubTables().AutoSplit();
    std::vector<int32_t> counts;
    for (int32_t s = 0; s < Lookup->SubTables().Count(); ++s)
      counts.push_back(Lookup->SubTables().Items(s).GetItemCount());
    // With bold varying, a record takes 4 bytes and 16378 of them fit. 32758 items then give two
    // full subtables and a rest of 2, which replaces the counts from the table.
    std::vector<int32_t> expected = c.Counts;
    if (c.DifferInBoldOnly)
      expected = {limit, limit, 2};
    EXPECT_EQ(counts, expected) << c.Items;
  }
  // Equal in every layer: one value record, however many items.
  Lookup->SubTables().Clear();
  // 40000 is beyond both limits used above, and default 7 differs from bold 9. The subtable still
  // stays whole, because what counts is that the items equal each other, not that their layers do.
  TGPOSSingleLookupSub& same = Single();
  for (int32_t i = 0; i < 40000; ++i)
    AddItem(same, 2, 7, 9);
  Lookup->SubTables().AutoSplit();
  EXPECT_EQ(Lookup->SubTables().Count(), 1);
}

TEST_F(GPOSSynthetic, SingleSubtablesReadBothFormats) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Words;
    std::vector<int32_t> Glyphs;
    std::vector<int16_t> Advances;
  };
  // Offsets are in bytes from the start of the subtable: in format 1 the coverage at 8 is the
  // fifth word, in format 2 the one at 14 is the eighth. An unknown format raises no error and
  // leaves the subtable without items.
  const TCase cases[] = {
      // Format 1: coverage at 8 (glyphs 10, 11, 12), one XAdvance 50 for all.
      {"format 1", {1, 8, 0x0004, 50, 1, 3, 10, 11, 12}, {10, 11, 12}, {50, 50, 50}},
      // Format 2: 5 covered glyphs, 3 values: the smaller count is read.
      {"format 2", {2, 14, 0x0004, 3, 40, 41, 42, 1, 5, 1, 2, 3, 4, 5}, {1, 2, 3}, {40, 41, 42}},
      {"format 3", {3, 0, 0}, {}, {}},
  };
  for (const TCase& c : cases) {
    // A new subtable for each case keeps the items of the earlier cases out of the lists compared
    // below.
    TGPOSSingleLookupSub& sub = Single();
    TOpenTypeFeatureFontStream s;
    for (int32_t w : c.Words)
      WriteUInt16BE(s, static_cast<uint16_t>(w));
    s.SetPosition(0);
    sub.LoadFromFontStream(s);
    std::vector<int32_t> glyphs;
    std::vector<int16_t> advances;
    for (TGPOSSingle* item : sub.Items().Values()) {
      glyphs.push_back(item->GlyphClass->PrimaryGlyphIndex());
      advances.push_back(item->ValueNoMoreUse().XAdvance);
    }
    EXPECT_EQ(glyphs, c.Glyphs) << c.Name;
    EXPECT_EQ(advances, c.Advances) << c.Name;
  }
}

TEST_F(GPOSSynthetic, BreakingAClassAndUndoRecords) {
  TGPOSSingleLookupSub& sub = Single();
  // The glyphs are added out of numerical order on purpose of the check below, which expects 5, 3,
  // 7 and so shows that breaking keeps the class order.
  TGlyphClass& abc = Font->FeatureSet().GlyphClasses().ForceByName("abc");
  for (int g : {5, 3, 7})
    abc.AddGlyphByID(g);
  AddItem(sub, 1, 1, 1);
  sub.Items().Add(std::make_unique<TGPOSSingle>(Font->FeatureSet(), &abc)).Layers().SetEmpty();
  sub.Items().Items(1).Layers().DefaultMaster()->Value().XPlacement = 4;
  AddItem(sub, 9, 9, 9);
  // The class item in the middle is replaced where it stands by one item per glyph; its neighbours
  // 1 and 9 keep their places at either end.
  sub.BreakClass(abc);
  std::vector<int32_t> glyphs;
  for (TGPOSSingle* item : sub.Items().Values())
    glyphs.push_back(item->GlyphClass->PrimaryGlyphIndex());
  EXPECT_EQ(glyphs, (std::vector<int32_t>{1, 5, 3, 7, 9}));
  // Index 2 is glyph 3, one of the new items. It carries the class item's placement, so the values
  // go to the parts as well.
  EXPECT_EQ(sub.Items().Items(2).ValueNoMoreUse().XPlacement, 4);

  // An undo entry beyond the list is refused with its index; those before stay.
  Font->FeatureSet().GlyphClasses().RebuildIds();
  TMemoryStream undo;
  // The undo stream is a count followed by pairs of list index and item record. Both records here
  // are copies of the item for glyph 9; the first goes to index 0, the second to index 9.
  WriteInt32(undo, 2);
  WriteInt32(undo, 0);
  sub.Items().Items(4).SaveToProjectStreamRC14(undo);
  WriteInt32(undo, 9);
  sub.Items().Items(4).SaveToProjectStreamRC14(undo);
  undo.SetPosition(0);
  try {
    sub.LoadFromUndoStream(undo);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Undo/Redo stream error: Single index out of bounds (9)");
  }
  // Five items stood in the list and the first entry was inserted before the error came, which
  // makes six. The insertion is not rolled back.
  EXPECT_EQ(sub.Items().Count(), 6);
  EXPECT_EQ(sub.Items().Items(0).GlyphClass->PrimaryGlyphIndex(), 9);
  // The record brought back both layers, default and bold, not just the default value.
  EXPECT_EQ(sub.Items().Items(0).Layers().Count(), 2);

  TGPOSPairLookupSub& pairs = Pairs();
  TMemoryStream pairUndo;
  // The words are the count, the list index, two class ids and two layer counts. The list is
  // empty, so index 3 is out of bounds.
  for (int32_t word : {1, 3, -1, -1, 0, 0})  // one pair of class0 without layers at 3
    WriteInt32(pairUndo, word);
  pairUndo.SetPosition(0);
  try {
    pairs.LoadFromUndoStream(pairUndo);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Undo/Redo stream error: Pair index out of bounds (3)");
  }
}

// Project records keep classes and every layer; the optimisation leaves one
// glyph item per glyph, in glyph order.
TEST_F(GPOSSynthetic, ItemsTravelThroughProjectRecordsAndOptimise) {
  // Glyph 6 gets an item of its own and is also in the class with glyph 4, and glyph 3 comes last.
  // This gives the optimisation a class to break, a duplicate to drop and an order to mend.
  TGPOSSingleLookupSub& sub = Single();
  TGlyphClass& pair = Font->FeatureSet().GlyphClasses().ForceByName("pair");
  pair.AddGlyphByID(4), pair.AddGlyphByID(6);
  AddItem(sub, 6, 1, 2);
  sub.Items().Add(std::make_unique<TGPOSSingle>(Font->FeatureSet(), &pair)).Layers().SetEmpty();
  sub.Items().Items(1).Layers().ForceMaster(*Bold, false).Value().YAdvance = 8;
  AddItem(sub, 3, 5, 7);
  TGPOSPairLookupSub& pairs = Pairs();
  TGPOSPair& p = pairs.Items().Add(std::make_unique<TGPOSPair>(Font->FeatureSet(), &pair, &ClassOf(3)));
  p.LayersFirst().SetEmpty();
  p.LayersFirst().ForceMaster(*Bold, false).Value().XAdvance = -40;
  p.LayersSecond().SetEmpty();
  pairs.PairPosFormat1 = true;
  // The class ids are rebuilt before anything is saved, since the records name their classes by
  // id.
  Font->FeatureSet().GlyphClasses().RebuildIds();

  TMemoryStream stream;
  // Two subtables go into one stream back to back, and must be loaded in the same order.
  sub.SaveToProjectStreamRC14(stream);
  pairs.SaveToProjectStreamRC14(stream);
  stream.SetPosition(0);
  TGPOSSingleLookupSub& single = Single();
  single.LoadFromProjectStreamRC13(stream, 12);
  TGPOSPairLookupSub& loaded = Pairs();
  loaded.LoadFromProjectStreamRC13(stream, 12);
  // Both loaders together must use up exactly what was written. A loader that stopped short or
  // read too far would put the next one out of step.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_TRUE(single.MatchesSub(sub));
  EXPECT_TRUE(loaded.MatchesSub(pairs));
  EXPECT_TRUE(loaded.PairPosFormat1);
  EXPECT_EQ(loaded.Items().Items(0).LayersFirst().Items(1).Value().XAdvance, -40);

  single.OptimizeItems();
  std::vector<std::string> items;
  // An item is written as glyph, colon, number of layers, with " class" added if its class still
  // has several glyphs. "4:2" therefore means glyph 4 alone, with default and bold.
  for (TGPOSSingle* item : single.Items().Values())
    items.push_back(std::to_string(item->GlyphClass->PrimaryGlyphIndex()) + ":" +
                    std::to_string(item->Layers().Count()) + (item->GlyphClass->IsSingleClass() ? "" : " class"));
  EXPECT_EQ(items, (std::vector<std::string>{"3:2", "4:2", "6:2"}));
  // The pair of class {4, 6} with glyph 3 becomes the two glyph pairs 4-3 and 6-3, in the order of
  // the first glyph.
  loaded.OptimizeItems();
  EXPECT_EQ(loaded.Items().Count(), 2);
  EXPECT_EQ(loaded.Items().Items(0).ClassFirst->PrimaryGlyphIndex(), 4);
}

// A master's values come from another font's lookup, matched by class
// names: a missing item is made with a zero layer for every master, and
// only the importing master's layer takes the source value.
TEST_F(GPOSSynthetic, MasterValuesImportFromAnotherFont) {
  // The source has no axes and so a single master. It is a separate font with its own classes and
  // glyphs; what it shares with the target are the names g0 to g15.
  auto source = layertest::MakeFont(0);
  for (int i = 0; i < 16; ++i)
    source->AddGlyph("g" + std::to_string(i));
  auto sourceLookup = CreateLookupOfKind(source->FeatureSet(), 1);
  auto& sourceSub = dynamic_cast<TGPOSSingleLookupSub&>(sourceLookup->AddSubTable());
  TGPOSSingle& item =
      sourceSub.Items().Add(std::make_unique<TGPOSSingle>(source->FeatureSet(), &source->FeatureSet().GlyphClasses().ForceByGlyphId(3)));
  item.Layers().SetEmpty();
  item.Layers().DefaultMaster()->Value().XAdvance = 40;
  // The target subtable starts empty, so the item found after the import was made by it.
  TGPOSSingleLookupSub& target = Single();
  // The source's default master feeds the target's bold master. This is why the 40 appears in bold
  // while the default layer of the new item stays 0.
  Lookup->ImportMasterValues(*Bold, *sourceLookup, *source->FontMasters().DefaultMaster());
  ASSERT_EQ(target.Items().Count(), 1);
  TGPOSSingle& made = target.Items().Items(0);
  EXPECT_EQ(made.GlyphClass->PrimaryGlyph().Name(), "g3");
  ASSERT_EQ(made.Layers().Count(), 2);
  EXPECT_EQ(made.Layers().DefaultMaster()->Value().XAdvance, 0);
  EXPECT_EQ(made.Layers().FindByLayer(*Bold)->Value().XAdvance, 40);
  // A second import finds the item by its name.
  item.Layers().DefaultMaster()->Value().XAdvance = 45;
  // The count must stay 1 and the value change to 45. The reference taken after the first import
  // is used again, as the item is updated in place.
  Lookup->ImportMasterValues(*Bold, *sourceLookup, *source->FontMasters().DefaultMaster());
  EXPECT_EQ(target.Items().Count(), 1);
  EXPECT_EQ(made.Layers().FindByLayer(*Bold)->Value().XAdvance, 45);
}

// --- Pair adjustment -----------------------------------------------------------------------------

TEST_F(GPOSSynthetic, PairSubtablesReadAndRefuseBadCounts) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Words;
    const char* Error;  // null: read
    std::vector<std::string> Pairs;
  };
  // Offsets are again in bytes. In the first case the 14-byte header is followed by 8 bytes of
  // coverage, so set 1 starts at 22, and its 10 bytes put set 2 at 32. In the class case the four
  // records come first as [0][0] 11, [0][1] 12, [1][0] 13, [1][1] 0; what remains is [0][1], first
  // glyph 1 with second glyph 6.
  const TCase cases[] = {
      // Coverage (1, 2); PairSets 1: (4 -7, 5 -8), 2: (4 -9).
      {"format 1",
       {1, 14, 0x0004, 0, 2, 22, 32, 1, 2, 1, 2, /*set 1*/ 2, 4, uint16_t(-7), 5, uint16_t(-8), /*set 2*/ 1, 4,
        uint16_t(-9)},
       nullptr,
       {"1 4 -7", "1 5 -8", "2 4 -9"}},
      // Three covered glyphs for two PairSets.
      {"coverage and PairSets differ", {1, 14, 0x0004, 0, 2, 20, 20, 1, 3, 1, 2, 3, 0, 0}, "Expecting coverage table to be the same size as number of kerning pairs", {}},
      // Class 1 holds glyph 3 (and covered 1 is class 0); ClassDef2 class 1
      // glyph 6; records [c1][c2]: zero records and class 0 seconds dropped.
      {"format 2",
       {2, 24, 0x0004, 0, 32, 40, 2, 2, /*records*/ 11, 12, 13, 0, /*coverage*/ 1, 2, 1, 3, /*cd1*/ 1, 3, 1, 1,
        /*cd2*/ 1, 6, 1, 1},
       nullptr,
       {"1 6 12"}},
      // 65535 x 65535 class records in a few bytes: refused before any is read.
      {"class records past the end",
       {2, 16, 0x0004, 0, 22, 22, 0xFFFF, 0xFFFF, /*coverage*/ 1, 1, 1, /*class 65534*/ 1, 1, 1, 0xFFFE},
       "Stream read error",
       {}},
      // Class counts the ClassDefs do not have: left empty.
      {"class counts differ", {2, 16, 0x0004, 0, 0, 0, 3, 1, /*coverage*/ 1, 1, 1}, nullptr, {}},
  };
  for (const TCase& c : cases) {
    // Each case reads into its own subtable, so the lists below also show that a refused table
    // left no pairs behind.
    TGPOSPairLookupSub& sub = Pairs();
    TOpenTypeFeatureFontStream s;
    for (int32_t w : c.Words)
      WriteUInt16BE(s, static_cast<uint16_t>(w));
    s.SetPosition(0);
    // The text stays empty when nothing is thrown, and a null Error in the table is compared as
    // the empty text.
    std::string error;
    try {
      sub.LoadFromFontStream(s);
    } catch (const Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.Error ? c.Error : "") << c.Name;
    std::vector<std::string> pairs;
    // Class pairs are spelled out as glyph pairs, each with first glyph, second glyph and x
    // advance, so both formats can be checked against the same kind of list.
    for (TGPOSPair* pair : sub.Items().Values())
      for (int32_t f = 0; f < pair->ClassFirst->Glyphs().Count(); ++f)
        for (int32_t g = 0; g < pair->ClassSecond->Glyphs().Count(); ++g)
          pairs.push_back(std::to_string(pair->ClassFirst->Glyphs().Items(f).GlyphIndex()) + " " +
                          std::to_string(pair->ClassSecond->Glyphs().Items(g).GlyphIndex()) + " " +
                          std::to_string(pair->LayersFirst().DefaultMaster()->Value().XAdvance));
    EXPECT_EQ(pairs, c.Pairs) << c.Name;
  }
}

TEST_F(GPOSSynthetic, BreakingAPairClassAppendsItsGlyphPairs) {
  TGPOSPairLookupSub& sub = Pairs();
  TGlyphClassList& classes = Font->FeatureSet().GlyphClasses();
  TGlyphClass& firsts = classes.ForceByName("firsts");
  TGlyphClass& seconds = classes.ForceByName("seconds");
  firsts.AddGlyphByID(1), firsts.AddGlyphByID(2);
  seconds.AddGlyphByID(3), seconds.AddGlyphByID(4), seconds.AddGlyphByID(5);
  // This pair does not use the class that gets broken, and must come through at the front of the
  // list untouched.
  sub.Items().Add(std::make_unique<TGPOSPair>(Font->FeatureSet(), &ClassOf(9), &ClassOf(9)));
  TGPOSPair& pair = sub.Items().Add(std::make_unique<TGPOSPair>(Font->FeatureSet(), &firsts, &seconds));
  pair.LayersFirst().SetEmpty();
  pair.LayersFirst().DefaultMaster()->Value().XAdvance = -20;
  pair.LayersSecond().SetEmpty();
  // The full count is what the list would hold as glyph pairs: 1 for 9-9 and 2 * 3 for the class
  // pair.
  EXPECT_EQ(sub.FullItemCount(), 7);
  sub.BreakClass(seconds);
  ASSERT_EQ(sub.Items().Count(), 7);
  std::vector<std::string> glyphs;
  for (TGPOSPair* p : sub.Items().Values())
    glyphs.push_back(std::to_string(p->ClassFirst->PrimaryGlyphIndex()) + "-" +
                     std::to_string(p->ClassSecond->PrimaryGlyphIndex()));
  // Naming one class of a pair breaks the other as well: "firsts" is split although "seconds" was
  // passed. The class pair is taken out and its glyph pairs are appended with both classes run
  // through backwards, from 2-5 down to 1-3.
  EXPECT_EQ(glyphs, (std::vector<std::string>{"9-9", "2-5", "2-4", "2-3", "1-5", "1-4", "1-3"}));
  EXPECT_EQ(sub.Items().Items(6).LayersFirst().DefaultMaster()->Value().XAdvance, -20);
  EXPECT_TRUE(sub.Items().Items(6).ClassFirst->IsSingleClass());
}

class GPOSDejaVu : public ::testing::Test {
protected:
  // The path is kept next to the imported font because hb-shape has to read the same file.
  void SetUp() override {
    QV_CORPUS_FILE(file, "fonts-dejavu-core", kDejaVu);
    Path = file;
    Font = Import(file);
  }
  std::filesystem::path Path;
  std::unique_ptr<TFontContainer> Font;
};

// A glyph pair (A, V) and a class pair ({A, B}, {W}): A V kerns; B X finds
// no pair, yet the class-based subtable takes it unchanged and a later
// subtable is not tried.
TEST_F(GPOSDejaVu, AClassBasedPairSubtableAnswersForItsFirstGlyphs) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  TGlyphClassList& classes = model.GlyphClasses();
  // The lookup is made beside those the font brought along and is applied directly, so the font's
  // own kerning does not enter into the values.
  auto lookup = CreateLookupOfKind(model, 2);
  auto& sub = dynamic_cast<TGPOSPairLookupSub&>(lookup->AddSubTable());
  auto& later = dynamic_cast<TGPOSPairLookupSub&>(lookup->AddSubTable());
  // The second glyph's layers are set to zero, so the kerning rests on the first glyph's advance.
  auto addPair = [&](TGPOSPairLookupSub& aSub, TGlyphClass& aFirst, TGlyphClass& aSecond, int16_t aValue) {
    TGPOSPair& pair = aSub.Items().Add(std::make_unique<TGPOSPair>(model, &aFirst, &aSecond));
    pair.LayersFirst().SetEmpty();
    pair.LayersSecond().SetEmpty();
    pair.LayersFirst().DefaultMaster()->Value().XAdvance = aValue;
  };
  TGlyphClass& ab = classes.ForceByName("AB");
  ab.AddUniqueByGlyph(GlyphOf(*Font, 'A'));
  ab.AddUniqueByGlyph(GlyphOf(*Font, 'B'));
  TGlyphClass& w = classes.ForceByName("W");
  w.AddUniqueByGlyph(GlyphOf(*Font, 'W'));
  addPair(sub, classes.ForceByGlyph(GlyphOf(*Font, 'A')), classes.ForceByGlyph(GlyphOf(*Font, 'V')), -60);
  addPair(sub, ab, w, -25);
  // This pair sits in the second subtable. Its -99 shows up if, and only if, the first subtable
  // lets B X pass.
  addPair(later, classes.ForceByGlyph(GlyphOf(*Font, 'B')), classes.ForceByGlyph(GlyphOf(*Font, 'X')), -99);
  struct TCase {
    const char* Text;
    bool Applies;
    int16_t XAdvance;
  };
  // B is a first glyph of the class pair, so B X counts as applied with a value of 0. C is no
  // first glyph in either subtable, so nothing applies.
  for (const TCase& c : {TCase{"AV", true, -60}, TCase{"BW", true, -25}, TCase{"BX", true, 0}, TCase{"CX", false, 0}}) {
    // A fresh run for each text, so that no adjustment from an earlier case is left on the glyphs.
    TGlyphRun run(*Font);
    run.AddString(c.Text, *Font->FontMasters().DefaultMaster());
    ASSERT_EQ(run.Count(), 1);
    TScriptSegment& segment = run.Items(0);
    EXPECT_EQ(lookup->SubTables().ApplyAtIndex(segment, 0, 0), c.Applies) << c.Text;
    EXPECT_EQ(segment.Items(0).XAdvance(), c.XAdvance) << c.Text;
  }
  // Written as glyph pairs only, the subtable answers for what it holds.
  sub.PairPosFormat1 = true;
  TGlyphRun run(*Font);
  run.AddString("BX", *Font->FontMasters().DefaultMaster());
  EXPECT_TRUE(lookup->SubTables().ApplyAtIndex(run.Items(0), 0, 0));
  EXPECT_EQ(run.Items(0).Items(0).XAdvance(), -99);
}

// --- Real fonts ----------------------------------------------------------------------------------

// Every single and pair subtable of the fonts, with its values at every
// master of the font, against fontTools.
TEST(GPOSRealFonts, AdjustmentValuesEqualFontTools) {
  struct TCase {
    const char* Package;
    const char* Path;
    int32_t MinItems;  // Naskh positions with anchors alone
  };
  // The minimum guards against an import that reads few or no items: the comparison would then
  // have little to compare and could still succeed.
  const TCase cases[] = {{"fonts-dejavu-core", kDejaVu, 800},
                         {"fonts-inter-variable", kInter, 17000},
                         {"fonts-noto-core", kNaskh, 0},
                         {"fonts-noto-core", kDevanagari, 500}};
  const auto dir = ::qv::testing::ScratchDir("gpos-adjustments");
  for (const TCase& c : cases) {
    QV_CORPUS_FILE(file, c.Package, c.Path);
    auto font = Import(file);
    TFontMasters& masters = font->FontMasters();
    TVariationAxes& axes = font->VariationAxes();
    // Both files have the same names for each font and are written anew before the script is run.
    const auto locations = dir / "locations.txt";
    const auto ours = dir / "ours.txt";
    {
      // One line per master, written as tag=value pairs with commas between them. The order of the
      // lines is the order of the values in the other file. A font without axes gives an empty
      // line.
      std::ofstream out(locations);
      for (int32_t m = 0; m < masters.Count(); ++m) {
        const TVarTuple& tuple = masters.Items(m).Tuple();
        for (int32_t k = 0; k < axes.Used() && k < tuple.Count(); ++k) {
          char value[40];
          // Seventeen significant digits bring a double back exactly, so the script works at the
          // very location that the engine used.
          std::snprintf(value, sizeof value, "%.17g", tuple[k]);
          out << (k ? "," : "") << axes.UsedAxis(k).AxisTag << "=" << value;
        }
        out << "\n";
      }
    }
    int32_t items = 0;
    {
      // The inner block closes the file, which flushes it, before the script opens it.
      std::ofstream out(ours);
      // Writes four numbers per master with semicolons between masters. A value set need not have
      // a layer for each master of the font; InstanceNeededEx then supplies the interpolated value
      // for that location.
      auto values = [&](TGPOSValueLayers& aLayers) {
        std::string text;
        for (int32_t m = 0; m < masters.Count(); ++m) {
          const auto instance = aLayers.InstanceNeededEx(masters.Items(m));
          const TOTGPOSValue& v = instance->Value();
          text += (m ? ";" : "") + std::to_string(v.XPlacement) + "," + std::to_string(v.YPlacement) + "," +
                  std::to_string(v.XAdvance) + "," + std::to_string(v.YAdvance);
        }
        return text;
      };
      // Sorted, because a class keeps its glyphs in the order they were added, and the same set
      // must give the same text.
      auto glyphs = [](const TGlyphClass& aClass) {
        std::vector<int32_t> ids;
        for (int32_t g = 0; g < aClass.Glyphs().Count(); ++g)
          ids.push_back(aClass.Glyphs().Items(g).GlyphIndex());
        std::sort(ids.begin(), ids.end());
        std::string text;
        for (int32_t id : ids)
          text += (text.empty() ? "" : ",") + std::to_string(id);
        return text;
      };
      // Counts single and pair lookups alone. The continue below skips the increment too, so
      // lookups of other kinds do not shift the numbers.
      int32_t ordinal = 0;
      TFeatureSetLookupList& lookups = font->FeatureSet().Lookups();
      for (int32_t l = 0; l < lookups.Count(); ++l) {
        TAbstractFeatureSetLookup& lookup = lookups.Items(l);
        const int32_t kind = lookup.GetLookupKind();
        if (kind != 1 && kind != 2)
          continue;
        for (int32_t s = 0; s < lookup.SubTables().Count(); ++s) {
          const std::string head = std::to_string(ordinal) + " " + std::to_string(s) + " ";
          if (auto* single = dynamic_cast<TGPOSSingleLookupSub*>(&lookup.SubTables().Items(s)))
            for (TGPOSSingle* item : single->Items().Values()) {
              out << head << "1 " << glyphs(*item->GlyphClass) << " " << values(item->Layers()) << "\n";
              ++items;
            }
          if (auto* pairs = dynamic_cast<TGPOSPairLookupSub*>(&lookup.SubTables().Items(s)))
            for (TGPOSPair* pair : pairs->Items().Values()) {
              // A pair line has one field more than a single line: two glyph lists, then the
              // values of the first and of the second glyph. The lists hold no spaces, so a space
              // can separate the fields.
              out << head << "2 " << glyphs(*pair->ClassFirst) << " " << glyphs(*pair->ClassSecond) << " "
                  << values(pair->LayersFirst()) << " " << values(pair->LayersSecond()) << "\n";
              ++items;
            }
        }
        ++ordinal;
      }
    }
    EXPECT_GE(items, c.MinItems) << c.Path;
    // Starts at -1, so a run that does not set the exit code cannot pass for success.
    int code = -1;
    const std::string report = ::qv::testing::RunProgram(
        {"/usr/bin/python3", kCheck, file.string(), locations.string(), ours.string()}, &code);
    EXPECT_EQ(code, 0) << c.Path << ": " << report;
    std::cout << c.Path << " (" << masters.Count() << " masters): " << report;
  }
}

// One glyph after shaping, in font units. The defaulted comparison lets whole runs be compared as
// vectors.
struct TShapedGlyph {
  int32_t Glyph, Advance, XOffset, YOffset;
  bool operator==(const TShapedGlyph&) const = default;
};

// Prints in the notation of hb-shape, glyph@x,y+advance, so that the two runs in a failure message
// can be read against each other.
std::ostream& operator<<(std::ostream& aOut, const TShapedGlyph& aGlyph) {
  return aOut << aGlyph.Glyph << "@" << aGlyph.XOffset << "," << aGlyph.YOffset << "+" << aGlyph.Advance;
}

// The text shaped in layout mode with the default features at the user
// location, as the sample panel does.
std::vector<TShapedGlyph> ShapeOurs(TFontContainer& aFont, const std::string& aText,
                                    const std::vector<std::pair<std::string, double>>& aVariations) {
  // The tuple is built axis by axis in the order of the used axes. An axis that aVariations does
  // not name stays at its default value.
  TVarTuple tuple;
  TVariationAxes& axes = aFont.VariationAxes();
  for (int32_t k = 0; k < axes.Used(); ++k) {
    TVariationAxis& axis = axes.UsedAxis(k);
    double user = axis.defaultValue;
    for (const auto& [tag, value] : aVariations)
      if (tag == axis.AxisTag)
        user = value;
    tuple.Add(axis.UserToNormalized(user));
  }
  // The layer below may be a reference to this object, so it has to stay alive until the run has
  // been shaped.
  const TLayerInterpolated interpolated(tuple);
  // At the default location the real default master is used and not a computed copy of it.
  const TBaseLayer& layer =
      tuple.IsDefault() ? static_cast<const TBaseLayer&>(*aFont.FontMasters().DefaultMaster()) : interpolated;
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  TGlyphRun run(aFont);
  run.AddString(aText, layer);
  // The run is prepared before any feature is applied to its segments.
  run.Prepare(0);
  std::vector<TShapedGlyph> glyphs;
  // A text may fall into several segments. Features are applied to one at a time, and the glyphs
  // are then joined in the order of the segments.
  for (int32_t s = 0; s < run.Count(); ++s) {
    TScriptSegment& segment = run.Items(s);
    aFont.FeatureSet().ApplyToRun(segment, tags, 0, true);
    for (int32_t n = 0; n < segment.Count(); ++n) {
      // The advance is the glyph's own width plus the adjustment. The horizontal placement is held
      // in two parts, which are added because hb-shape gives a single x offset.
      const TGlyphPositioning& e = segment.Items(n);
      glyphs.push_back({e.Glyph().GlyphIndex(), int32_t(e.AdvanceWidth() + e.XAdvance()),
                        e.XPlacementVal() + e.XPlacementMrk(), e.YPlacement()});
    }
  }
  return glyphs;
}

// hb-shape's text output: [gid@dx,dy+ax|...].
std::vector<TShapedGlyph> HbShape(const std::filesystem::path& aFont, const std::string& aText,
                                  const std::string& aVariations, const std::string& aFeatures) {
  // Glyph ids and not names are asked for, as the struct compares by index, and without clusters
  // the advance follows the id or the offset directly, as the pattern below expects.
  std::vector<std::string> args = {"hb-shape", "--no-glyph-names", "--no-clusters", aFont.string(), aText};
  if (!aVariations.empty())
    args.push_back("--variations=" + aVariations);
  if (!aFeatures.empty())
    args.push_back("--features=" + aFeatures);
  const std::string out = ::qv::testing::RunProgram(args);
  std::vector<TShapedGlyph> glyphs;
  // The offset is optional in the pattern, because hb-shape leaves it out when it is zero.
  // "36+1401" gives offsets 0 and 0, "57@-3,0+1300" gives -3 and 0.
  static const std::regex item(R"((\d+)(?:@(-?\d+),(-?\d+))?\+(-?\d+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    glyphs.push_back({std::stoi(m[1]), std::stoi(m[4]), m[2].matched ? std::stoi(m[2]) : 0,
                      m[3].matched ? std::stoi(m[3]) : 0});
  }
  return glyphs;
}

// The sum of the advances, which shows at one glance whether kerning took effect.
int32_t Width(const std::vector<TShapedGlyph>& aGlyphs) {
  int32_t width = 0;
  for (const TShapedGlyph& g : aGlyphs)
    width += g.Advance;
  return width;
}

TEST_F(GPOSDejaVu, KerningEqualsHbShape) {
  const auto ours = ShapeOurs(*Font, "AVATAR", {});
  EXPECT_EQ(ours, HbShape(Path, "AVATAR", "", ""));
  // The two widths tell how much kerning does here: 8278 - 7698 = 580 units. If neither side
  // kerned, the run comparison above would still hold, but this one would not.
  EXPECT_EQ(Width(ours), 7698);
  EXPECT_EQ(Width(HbShape(Path, "AVATAR", "", "-kern")), 8278);
  // Without ligatures in the text the whole run is the same.
  for (const char* text : {"AVATAR Type Wave", "To Vy. Yo, LT"})
    EXPECT_EQ(ShapeOurs(*Font, text, {}), HbShape(Path, text, "", "")) << text;
  // With the substitutions: "office" takes the ffi ligature, "fl" its own.
  const char* whole = "office flat AVATAR Type Wave";
  // The features are switched off on the hb-shape side; ShapeOurs takes no feature list and
  // applies the engine's defaults.
  EXPECT_EQ(ShapeOurs(*Font, whole, {}), HbShape(Path, whole, "", "-calt,-ccmp"));
}

// Inter's kerning varies with weight and slant. The engine's default
// features include capital spacing ('cpsp'), which hb-shape leaves off.
TEST(GPOSInter, KerningAtLocationsEqualsHbShapeWithinOneUnit) {
  QV_CORPUS_FILE(file, "fonts-inter-variable", kInter);
  auto font = Import(file);
  const char* text = "office flat AVATAR Type Wave";
  // The same location is given twice, as pairs for the engine and as text for hb-shape, and the
  // two must be kept in step.
  struct TCase {
    std::vector<std::pair<std::string, double>> At;
    const char* Hb;
  };
  const TCase cases[] = {{{{"wght", 100}}, "wght=100"}, {{{"wght", 400}}, "wght=400"},
                         {{{"wght", 700}}, "wght=700"}, {{{"wght", 900}}, "wght=900"},
                         {{{"slnt", -10}}, "slnt=-10"}, {{{"wght", 700}, {"slnt", -10}}, "wght=700,slnt=-10"}};
  for (const TCase& c : cases) {
    const auto ours = ShapeOurs(*font, text, c.At);
    // Capital spacing is added on the hb-shape side to match the engine's defaults.
    const auto theirs = HbShape(file, text, c.Hb, "-calt,-ccmp,+cpsp");
    // Ends the test at once on different lengths, because the loop indexes both runs with the same
    // counter.
    ASSERT_EQ(ours.size(), theirs.size()) << c.Hb;
    // Glyph ids must be equal, while positions may be one unit apart: both sides report whole
    // units at locations between masters, where rounding can fall either way.
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].Glyph, theirs[i].Glyph) << c.Hb << " " << i;
      EXPECT_NEAR(ours[i].Advance, theirs[i].Advance, 1) << c.Hb << " " << i;
      EXPECT_NEAR(ours[i].XOffset, theirs[i].XOffset, 1) << c.Hb << " " << i;
      EXPECT_NEAR(ours[i].YOffset, theirs[i].YOffset, 1) << c.Hb << " " << i;
    }
    // The kerning is there: without it the advances differ.
    EXPECT_NE(Width(ours), Width(HbShape(file, text, c.Hb, "-calt,-ccmp,+cpsp,-kern"))) << c.Hb;
  }
}

} // namespace gposadjustments_test
} // namespace
} // namespace qv::fontengine
