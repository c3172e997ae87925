// Writing GPOS subtables: ValueRecords with their VariationIndex tables,
// single and pair adjustment (format choice, shared PairSets, the split of
// oversized pair subtables and its end), mark attachment with NULL offsets
// for the anchors a base or ligature component lacks, cursive attachment,
// and format 3 anchors of a variable font read back at every master.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/anchors.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/gposcursive.h"
#include "fontengine/layout/gposmarktoligature.h"
#include "fontengine/layout/gpospair.h"
#include "fontengine/layout/gpossingle.h"
#include "fontengine/layout/layouttablewriter.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/tests/layer_builders.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace gposwriting_test {
namespace {

using TWords = std::vector<int32_t>;

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kInter = "usr/share/fonts/truetype/inter-vf/Inter.var.ttf";
constexpr const char* kNaskh = "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
constexpr const char* kAlkalami = "usr/share/fonts/truetype/alkalami/Alkalami-Regular.ttf";
constexpr const char* kRoundTrip = QV_FONTENGINE_TEST_DATA "/../gpos_roundtrip.py";
constexpr const char* kVariableAnchors = QV_FONTENGINE_TEST_DATA "/../gpos_variable_anchors.py";
constexpr const char* kAttachments = QV_FONTENGINE_TEST_DATA "/../gpos_attachments.py";

// Written subtables as bytes: the optimiser may place a table at an odd
// offset, sharing a byte with its neighbour.
class TBytes {
public:
  explicit TBytes(TMemoryStream& aStream) : fBytes(aStream.Memory(), aStream.Memory() + aStream.Size()) {}
  size_t Size() const { return fBytes.size(); }
  // The 16-bit word at a byte offset; -1 past the end.
  int32_t Field(int64_t aAt) const {
    if (aAt < 0 || size_t(aAt) + 2 > fBytes.size())
      return -1;
    return fBytes[size_t(aAt)] << 8 | fBytes[size_t(aAt) + 1];
  }
  // aCount words from a byte offset.
  TWords At(int64_t aAt, size_t aCount) const {
    TWords words;
    for (size_t i = 0; i < aCount; ++i)
      words.push_back(Field(aAt + 2 * int64_t(i)));
    return words;
  }
  // The anchor table at a byte offset: format, x, y.
  TWords Anchor(int64_t aAt) const { return At(aAt, 3); }
  const std::vector<uint8_t>& Raw() const { return fBytes; }

private:
  std::vector<uint8_t> fBytes;
};

// The subtable as the table writer writes it: its own bytes, then the
// shared data the optimiser places behind them.
TBytes Written(TAbstractFeatureSetLookupSub& aSub) {
  TOpenTypeFeatureFontStream s;
  TTableOptimizer optimizer(s, 0);
  optimizer.SetFeatureSet(aSub.FeatureSet());
  optimizer.SetSubOffset(0);
  aSub.SaveToFontStream(s, optimizer);
  optimizer.ProcessAll();
  return TBytes(s);
}

std::unique_ptr<TOpenTypeFeatureFontStream> Stream(const TWords& aWords) {
  auto s = std::make_unique<TOpenTypeFeatureFontStream>();
  for (int32_t w : aWords)
    WriteUInt16BE(*s, static_cast<uint16_t>(w));
  s->SetPosition(0);
  return s;
}

std::unique_ptr<TOpenTypeFeatureFontStream> Stream(const TBytes& aBytes) {
  auto s = std::make_unique<TOpenTypeFeatureFontStream>();
  for (uint8_t b : aBytes.Raw())
    WriteByte(*s, b);
  s->SetPosition(0);
  return s;
}

class GPOSWriting : public ::testing::Test {
protected:
  void SetUp() override {
    Font = layertest::MakeFont(1);
    Bold = &Font->FontMasters().AddMaster(layertest::Tuple({1}));
    for (int i = 0; i < 16; ++i)
      Font->AddGlyph("g" + std::to_string(i));
  }
  TAbstractFeatureSetLookupSub& Sub(int32_t aKind) {
    Lookups.push_back(CreateLookupOfKind(Font->FeatureSet(), aKind));
    return Lookups.back()->AddSubTable();
  }
  // Read back as the reader reads it, into a new subtable of the kind.
  TAbstractFeatureSetLookupSub& Reread(int32_t aKind, const TBytes& aWords) {
    TAbstractFeatureSetLookupSub& sub = Sub(aKind);
    sub.LoadFromFontStream(*Stream(aWords));
    return sub;
  }
  TGlyphClass& ClassOf(int32_t aGlyph) { return Font->FeatureSet().GlyphClasses().ForceByGlyphId(aGlyph); }
  TGlyphClass& ClassOf(const std::string& aName, std::initializer_list<int32_t> aGlyphs) {
    TGlyphClass& c = Font->FeatureSet().GlyphClasses().ForceByName(aName);
    for (int32_t g : aGlyphs)
      c.AddUniqueGlyphByID(g);
    return c;
  }
  // A value with the default master's and the bold master's fields.
  static void SetValue(TGPOSValueLayers& aLayers, TFontMaster& aBold, TOTGPOSValue aDefault, TOTGPOSValue aBoldValue) {
    aLayers.SetEmpty();
    aLayers.DefaultMaster()->Value().Assign(aDefault);
    aLayers.ForceMaster(aBold, false).Value().Assign(aBoldValue);
  }
  static TOTGPOSValue Value(int16_t x, int16_t y, int16_t a, int16_t h) {
    TOTGPOSValue v;
    v.XPlacement = x, v.YPlacement = y, v.XAdvance = a, v.YAdvance = h;
    return v;
  }
  TGPOSPair& AddPair(TGPOSPairLookupSub& aSub, TGlyphClass& aFirst, TGlyphClass& aSecond, int16_t aAdvance,
                     int16_t aBoldAdvance) {
    TGPOSPair& pair = aSub.Items().Add(std::make_unique<TGPOSPair>(Font->FeatureSet(), &aFirst, &aSecond));
    SetValue(pair.LayersFirst(), *Bold, Value(0, 0, aAdvance, 0), Value(0, 0, aBoldAdvance, 0));
    pair.LayersSecond().SetEmpty();
    return pair;
  }

  std::unique_ptr<TFontContainer> Font;
  TFontMaster* Bold = nullptr;
  std::vector<std::unique_ptr<TAbstractFeatureSetLookup>> Lookups;
};

// --- Values --------------------------------------------------------------------------------------

// A varying field gets a VariationIndex table whose row, read back through
// the store, gives every master its value; a field no master moves gets a
// NULL offset, a value without layers zeros.
TEST_F(GPOSWriting, ValueRecordsCarryTheirMastersInVariationIndexTables) {
  auto& sub = dynamic_cast<TGPOSSingleLookupSub&>(Sub(1));
  TGPOSValueLayers layers(Font->FeatureSet());
  SetValue(layers, *Bold, Value(7, 0, 100, 0), Value(7, 0, 130, 0));
  ASSERT_EQ(layers.GetValueFormats(), 0x0005 | 0x0040);
  TOpenTypeFeatureFontStream s;
  TTableOptimizer optimizer(s, 0);
  optimizer.SetSubOffset(0);
  // The x placement device too, because another item of a subtable varies.
  sub.WriteValueRecord(s, 0x0055, optimizer, layers);
  EXPECT_EQ(s.Size(), 8);
  optimizer.ProcessAll();
  s.SetPosition(0);
  EXPECT_EQ(ReadInt16BE(s), 7);
  EXPECT_EQ(ReadInt16BE(s), 100);
  EXPECT_EQ(ReadUInt16BE(s), 0);  // XPlacement: the same in every master
  const uint16_t device = ReadUInt16BE(s);
  EXPECT_EQ(device, 8);
  s.SetPosition(device);
  const uint16_t outer = ReadUInt16BE(s), inner = ReadUInt16BE(s);
  EXPECT_EQ(ReadUInt16BE(s), 0x8000);
  const TItemVariationStore& store = Font->ItemVariationStore();
  EXPECT_EQ(store.GetDelta(Bold->Tuple(), outer, inner), 30);
  EXPECT_EQ(store.GetDelta(layertest::Tuple({0.5}), outer, inner), 15);
  // Read back as the reader reads it: the same layers.
  TGPOSValueLayers read(Font->FeatureSet());
  s.SetPosition(0);
  read.ReadValueRecord(s, 0, 0x0055);
  EXPECT_TRUE(read.Matches(layers));

  TOpenTypeFeatureFontStream plain;
  TGPOSValueLayers none(Font->FeatureSet());
  sub.WriteValueRecord(plain, 0x00FF, optimizer, none);
  EXPECT_EQ(plain.Size(), 16);
  EXPECT_EQ(optimizer.Count(), 1);
  TAbstractGPOSLookupSub::WriteValueRecordValues(plain, 0x0004, Value(1, 2, 3, 4));
  plain.SetPosition(16);
  EXPECT_EQ(ReadInt16BE(plain), 3);
}

// --- Single adjustment ---------------------------------------------------------------------------

TEST_F(GPOSWriting, SingleAdjustmentWritesOneRecordForEqualValues) {
  auto& same = dynamic_cast<TGPOSSingleLookupSub&>(Sub(1));
  for (int32_t g : {10, 11, 12}) {
    TGPOSSingle& item = same.Items().Add(std::make_unique<TGPOSSingle>(Font->FeatureSet(), &ClassOf(g)));
    SetValue(item.Layers(), *Bold, Value(0, 0, 50, 0), Value(0, 0, 50, 0));
  }
  same.PrepareForFontSave();
  const TBytes one = Written(same);
  EXPECT_EQ(one.At(0, 4), (TWords{1, 8, 0x0004, 50}));
  EXPECT_EQ(one.At(one.Field(2), 5), (TWords{2, 1, 10, 12, 0}));

  // Format 2: every record has the OR of the items' formats.
  auto& differ = dynamic_cast<TGPOSSingleLookupSub&>(Sub(1));
  TGPOSSingle& a = differ.Items().Add(std::make_unique<TGPOSSingle>(Font->FeatureSet(), &ClassOf(4)));
  SetValue(a.Layers(), *Bold, Value(5, 0, 0, 0), Value(5, 0, 0, 0));
  TGPOSSingle& b = differ.Items().Add(std::make_unique<TGPOSSingle>(Font->FeatureSet(), &ClassOf(3)));
  SetValue(b.Layers(), *Bold, Value(0, 0, -30, 0), Value(0, 0, -30, 0));
  differ.PrepareForFontSave();
  const TBytes two = Written(differ);
  EXPECT_EQ(two.At(0, 8), (TWords{2, two.Field(2), 0x0005, 2, 0, -30 & 0xFFFF, 5, 0}));
  EXPECT_EQ(two.At(two.Field(2), 4), (TWords{1, 2, 3, 4}));
}

// --- Pair adjustment -----------------------------------------------------------------------------

// A: (V, W), B: (V), C: the same as A. Three PairSets, C's offset A's.
TEST_F(GPOSWriting, EqualPairSetsAreWrittenOnce) {
  auto& sub = dynamic_cast<TGPOSPairLookupSub&>(Sub(2));
  enum { A = 1, B = 2, C = 3, V = 5, W = 6 };
  AddPair(sub, ClassOf(A), ClassOf(V), -40, -40);
  AddPair(sub, ClassOf(A), ClassOf(W), -20, -20);
  AddPair(sub, ClassOf(B), ClassOf(V), -40, -40);
  AddPair(sub, ClassOf(C), ClassOf(W), -20, -20);
  AddPair(sub, ClassOf(C), ClassOf(V), -40, -40);
  Lookups.back()->PrepareForFontSave();
  const TBytes w = Written(sub);
  // Header, three offsets, PairSet A at 16, B at 26; the coverage after them.
  EXPECT_EQ(w.At(0, 8), (TWords{1, w.Field(2), 0x0004, 0, 3, 16, 26, 16}));
  EXPECT_EQ(w.At(16, 5), (TWords{2, V, -40 & 0xFFFF, W, -20 & 0xFFFF}));
  EXPECT_EQ(w.At(26, 3), (TWords{1, V, -40 & 0xFFFF}));
  EXPECT_GE(w.Field(2), 32);
  EXPECT_EQ(w.At(w.Field(2), 5), (TWords{2, 1, A, C, 0}));
}

// Class pairs whose classes do not overlap stay classes (format 2,
// ClassDef1 from 0, ClassDef2 from 1); overlapping first classes are broken
// into glyph pairs (format 1).
TEST_F(GPOSWriting, ClassPairsChooseTheirFormat) {
  auto& sub = dynamic_cast<TGPOSPairLookupSub&>(Sub(2));
  TGlyphClass& ab = ClassOf("AB", {1, 2});
  TGlyphClass& c = ClassOf("C", {3});
  TGlyphClass& vw = ClassOf("VW", {5, 6});
  AddPair(sub, ab, vw, -10, -10);
  AddPair(sub, c, vw, -30, -30);
  Lookups.back()->PrepareForFontSave();
  ASSERT_EQ(sub.SaveFormat, plsfClasses);
  const TBytes w = Written(sub);
  // 2 first classes x (class 0, VW): records (0, -10) for AB, (0, -30) for C.
  EXPECT_EQ(w.At(0, 12), (TWords{2, w.Field(2), 0x0004, 0, w.Field(8), w.Field(10), 2, 2, 0, -10 & 0xFFFF, 0,
                                 -30 & 0xFFFF}));
  EXPECT_EQ(w.At(w.Field(2), 5), (TWords{2, 1, 1, 3, 0}));
  // The largest first class, AB, is class 0: ClassDef1 lists only C (class
  // 1), ClassDef2 lists VW as class 1.
  EXPECT_EQ(w.At(w.Field(8), 4), (TWords{1, 3, 1, 1}));
  EXPECT_EQ(w.At(w.Field(10), 5), (TWords{2, 1, 5, 6, 1}));

  auto& overlapping = dynamic_cast<TGPOSPairLookupSub&>(Sub(2));
  AddPair(overlapping, ab, vw, -10, -10);
  AddPair(overlapping, ClassOf("BC", {2, 3}), vw, -30, -30);
  Lookups.back()->PrepareForFontSave();
  EXPECT_EQ(overlapping.SaveFormat, plsfSingle);
  EXPECT_EQ(Written(overlapping).Field(0), 1);
  // One pair for B and V is left of the two.
  int32_t bv = 0;
  for (TGPOSPair* pair : overlapping.Items().Values())
    bv += pair->ClassFirst == &ClassOf(2) && pair->ClassSecond == &ClassOf(5);
  EXPECT_EQ(bv, 1);
  EXPECT_EQ(overlapping.Items().Count(), 6);
}

// A subtable of only empty values writes ValueFormat1 0x0004 unless it is
// the lookup's last.
TEST_F(GPOSWriting, EmptyPairSubtablesKeepAnAdvanceUnlessLast) {
  auto& first = dynamic_cast<TGPOSPairLookupSub&>(Sub(2));
  AddPair(first, ClassOf(1), ClassOf(2), 0, 0);
  auto& last = dynamic_cast<TGPOSPairLookupSub&>(Lookups.back()->AddSubTable());
  AddPair(last, ClassOf(1), ClassOf(3), 0, 0);
  Lookups.back()->PrepareForFontSave();
  EXPECT_EQ(Written(first).Field(4), 0x0004);
  EXPECT_EQ(Written(last).Field(4), 0);
}

// The split of oversized pair subtables: glyph pairs split by quadrant; a
// class pair that no split separates is broken into glyph pairs, which
// split; one whose glyph pairs would be too many fails, never loops.
TEST_F(GPOSWriting, OversizedPairSubtablesSplitOrFail) {
  Font->SetGlyphCount(40000);
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  model.GlyphClasses().BeginFastGlyphId();
  auto split = [&](TGPOSPairLookupSub& aSub) {
    TAbstractFeatureSetLookup& lookup = aSub.Parent();
    lookup.PrepareForFontSave();
    lookup.SubTables().AutoSplit();
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < lookup.SubTables().Count(); ++i) {
      auto& part = dynamic_cast<TGPOSPairLookupSub&>(lookup.SubTables().Items(i));
      counts.push_back(part.GetItemCount());
      EXPECT_LE(part.MeasuredSize(), 65535) << i;
    }
    return counts;
  };
  {
    // 200 first glyphs x 100 second glyphs, all values different: about
    // 80 KB as one subtable.
    auto& sub = dynamic_cast<TGPOSPairLookupSub&>(Sub(2));
    for (int32_t f = 0; f < 200; ++f)
      for (int32_t q = 0; q < 100; ++q)
        AddPair(sub, ClassOf(1000 + f), ClassOf(2000 + q), int16_t(f * 100 + q), int16_t(f * 100 + q));
    EXPECT_GT(sub.MeasuredSize(), 65535);
    const std::vector<int32_t> counts = split(sub);
    EXPECT_GE(counts.size(), 2u);
    int32_t total = 0;
    for (int32_t n : counts)
      total += n;
    EXPECT_EQ(total, 20000);
    EXPECT_EQ(sub.Parent().SubTables().Items(1).Name().rfind("AutoSplit_", 0), 0u);
  }
  {
    // One class pair: glyph 1 and the 17000 odd glyphs from 3 on, whose
    // ClassDef2 alone takes 68 KB. Broken into glyph pairs, the one
    // PairSet splits by its second glyphs.
    auto& sub = dynamic_cast<TGPOSPairLookupSub&>(Sub(2));
    TGlyphClass& odd = model.GlyphClasses().ForceByName("odd");
    for (int32_t g = 3; g < 3 + 2 * 17000; g += 2)
      odd.AddGlyphByID(g);
    AddPair(sub, ClassOf("one", {1}), odd, -5, -5);
    const std::vector<int32_t> counts = split(sub);
    EXPECT_EQ(counts, (std::vector<int32_t>{8499, 8501}));
    EXPECT_EQ(dynamic_cast<TGPOSPairLookupSub&>(sub.Parent().SubTables().Items(0)).SaveFormat, plsfSingle);
  }
  {
    // 12000 even first glyphs by 20000 odd second glyphs: no split
    // separates them and 240 million glyph pairs cannot be written.
    auto& sub = dynamic_cast<TGPOSPairLookupSub&>(Sub(2));
    TGlyphClass& even = model.GlyphClasses().ForceByName("even");
    TGlyphClass& odd = model.GlyphClasses().ForceByName("odd2");
    for (int32_t i = 0; i < 20000; ++i) {
      if (i < 12000)
        even.AddGlyphByID(2 * i);
      odd.AddGlyphByID(2 * i + 1);
    }
    AddPair(sub, even, odd, -5, -5);
    sub.Parent().PrepareForFontSave();
    ASSERT_EQ(sub.SaveFormat, plsfClasses);
    std::string error;
    try {
      sub.Parent().SubTables().AutoSplit();
    } catch (const Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, "The font contains too many OpenType features. Try to reduce the number of lookups, subtables, "
                     "and rules.");
    EXPECT_EQ(sub.Parent().SubTables().Count(), 1);
  }
  model.GlyphClasses().EndFastGlyphId();
}

// A GPOS of one pair lookup past 64 KiB among small ones: that lookup alone
// becomes an Extension lookup, its split subtables wrapped one by one, and
// the table reads back whole.
TEST_F(GPOSWriting, OnlyTheLookupPast64KiBBecomesAnExtension) {
  Font->SetGlyphCount(2000);
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  model.GlyphClasses().BeginFastGlyphId();
  auto& small = dynamic_cast<TGPOSSingleLookupSub&>(model.AddLookup(1).AddSubTable());
  TGPOSSingle& item = small.Items().Add(std::make_unique<TGPOSSingle>(model, &ClassOf(3)));
  SetValue(item.Layers(), *Bold, Value(0, 0, 10, 0), Value(0, 0, 10, 0));
  auto& big = dynamic_cast<TGPOSPairLookupSub&>(model.AddLookup(2).AddSubTable());
  for (int32_t f = 0; f < 300; ++f)
    for (int32_t q = 0; q < 100; ++q)
      AddPair(big, ClassOf(100 + f), ClassOf(1000 + q), int16_t(f * 100 + q + 1), int16_t(f * 100 + q + 1));
  auto& other = dynamic_cast<TGPOSPairLookupSub&>(model.AddLookup(2).AddSubTable());
  AddPair(other, ClassOf(5), ClassOf(6), -7, -7);
  model.GlyphClasses().EndFastGlyphId();
  TMemoryStream table;
  model.SaveToFontStream(table);
  EXPECT_GT(table.Size(), 65535);
  const TBytes t(table);
  const int32_t lookups = t.Field(8);
  ASSERT_EQ(t.Field(lookups), 3);
  std::vector<int32_t> types, counts;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t at = lookups + t.Field(lookups + 2 + 2 * i);
    types.push_back(t.Field(at));
    counts.push_back(t.Field(at + 4));
  }
  EXPECT_EQ(types, (std::vector<int32_t>{1, 9, 2}));
  EXPECT_GE(counts[1], 2);
  const int32_t extension = lookups + t.Field(lookups + 4);
  const int32_t first = extension + t.Field(extension + 6);
  EXPECT_EQ(t.At(first, 2), (TWords{1, 2}));

  auto back = layertest::MakeFont(1);
  back->FontMasters().AddMaster(layertest::Tuple({1}));
  back->SetGlyphCount(2000);
  table.SetPosition(0);
  TGPOSOpenTypeFeatureSetReader reader(back->FeatureSet());
  reader.LoadFromStream(table);
  ASSERT_EQ(back->FeatureSet().Lookups().Count(), 3);
  EXPECT_EQ(back->FeatureSet().Lookups().Items(1).SubTables().GetItemCount(), 30000);
}

// --- Attachment ----------------------------------------------------------------------------------


TEST_F(GPOSWriting, BasesWithoutAnAnchorGetNullOffsets) {
  // Marks 5 (anchor (100, 200), class 0) and 6 (no anchor, class 1); base 2
  // with an anchor of class 0 only.
  auto& read = dynamic_cast<TGPOSMarkToXXXLookupSub&>(Sub(3));
  read.LoadFromFontStream(*Stream({1, 12, 20, 2, 26, 42, 1, 2, 5, 6, 1, 1, 2, 2, 0, 10, 1, 0, 1, 100, 200, 1, 6, 0,
                                   1, 300, 400}));
  TAnchorClass& first = *read.Pairs().Items(0).AnchorClass;
  TAnchorClass& second = *read.Pairs().Items(1).AnchorClass;
  first.SetId(7);
  const TBytes t = Written(read);
  EXPECT_EQ(first.Id(), 0);
  EXPECT_EQ(second.Id(), 1);
  EXPECT_EQ(t.At(0, 1), (TWords{1}));
  EXPECT_EQ(t.Field(6), 2);   // ClassCount
  EXPECT_EQ(t.Field(10), 12);  // the BaseArray right after the header
  EXPECT_EQ(t.At(12, 1), (TWords{1}));
  EXPECT_EQ(t.Anchor(12 + t.Field(14)), (TWords{1, 300, 400}));
  EXPECT_EQ(t.Field(16), 0);  // no anchor of class 1 at the base: NULL
  const int32_t marks = t.Field(8);
  EXPECT_EQ(t.At(marks, 1), (TWords{2}));
  EXPECT_EQ(t.Field(marks + 2), 0);
  EXPECT_EQ(t.Anchor(marks + t.Field(marks + 4)), (TWords{1, 100, 200}));
  EXPECT_EQ(t.Field(marks + 6), 1);
  // A MarkRecord always names an anchor: (0, 0) for the mark without one.
  EXPECT_EQ(t.Anchor(marks + t.Field(marks + 8)), (TWords{1, 0, 0}));

  // Read back, the base has no anchor of the second class.
  auto& again = dynamic_cast<TGPOSMarkToXXXLookupSub&>(Reread(3, t));
  TGlyphAnchors& anchors = Font->FeatureSet().Anchors();
  EXPECT_EQ(anchors.FindAnchorSetBase(Font->Glyphs(2), *again.Pairs().Items(1).AnchorClass), nullptr);
  const TOTGPOSAnchor* kept =
      anchors.FindAnchor(Font->Glyphs(2), *again.Pairs().Items(0).AnchorClass, nullptr, 0, false);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->SameCoord(300, 400));
}

TEST_F(GPOSWriting, LigatureComponentsWithoutAnAnchorGetNullOffsets) {
  // Ligature 7 of three components: class 0 at component 0 (7, 8), class 1
  // at component 2 (9, 10); ligature 8 holds the same anchors. Both are
  // ligatures in GDEF, which gives them their component counts.
  for (int32_t g : {7, 8})
    Font->Glyphs(g).SetOTType(gotLigature);
  auto& read = dynamic_cast<TGPOSMarkToLigatureLookupSub&>(Sub(6));
  read.LoadFromFontStream(*Stream({1, 12, 20, 2, 28, 44, 1, 2, 5, 6, 1, 2, 7, 8, 2, 0, 10, 1, 0, 1, 100, 200,
                                   2, 6, 6, 3, 14, 0, 0, 0, 0, 20, 1, 7, 8, 1, 9, 10}));
  ASSERT_EQ(read.Base().Count(), 1);
  const TBytes t = Written(read);
  const int32_t ligatures = t.Field(10);
  EXPECT_EQ(ligatures, 12);
  EXPECT_EQ(t.At(ligatures, 1), (TWords{2}));
  // Equal LigatureAttach tables are written once.
  EXPECT_EQ(t.Field(ligatures + 2), t.Field(ligatures + 4));
  const int32_t attach = ligatures + t.Field(ligatures + 2);
  EXPECT_EQ(t.At(attach, 1), (TWords{3}));
  const TWords offsets = t.At(attach + 2, 6);
  EXPECT_EQ(t.Anchor(attach + offsets[0]), (TWords{1, 7, 8}));
  EXPECT_EQ((TWords{offsets[1], offsets[2], offsets[3], offsets[4]}), (TWords{0, 0, 0, 0}));
  EXPECT_EQ(t.Anchor(attach + offsets[5]), (TWords{1, 9, 10}));
}

TEST_F(GPOSWriting, CursiveGlyphsWriteTheAnchorsTheyHave) {
  // Glyph 3 exits at (10, 20), glyph 4 enters at (30, 40).
  auto& read = dynamic_cast<TGPOSCursiveLookupSub&>(Sub(7));
  read.LoadFromFontStream(*Stream({1, 14, 2, 0, 22, 28, 0, 1, 2, 3, 4, 1, 10, 20, 1, 30, 40}));
  const TBytes t = Written(read);
  EXPECT_EQ(t.At(0, 1), (TWords{1}));
  EXPECT_EQ(t.At(t.Field(2), 4), (TWords{1, 2, 3, 4}));
  EXPECT_EQ(t.Field(4), 2);
  EXPECT_EQ(t.Field(6), 0);
  EXPECT_EQ(t.Anchor(t.Field(8)), (TWords{1, 10, 20}));
  EXPECT_EQ(t.Anchor(t.Field(10)), (TWords{1, 30, 40}));
  EXPECT_EQ(t.Field(12), 0);
}

// In a variable font an anchor that moves between masters is format 3; its
// coordinate that stays has a NULL device offset, an anchor equal in every
// master stays format 1, and equal format 3 anchors are placed once.
TEST_F(GPOSWriting, VaryingAnchorsAreFormat3AndReadBackAtEveryMaster) {
  auto& sub = dynamic_cast<TGPOSMarkToXXXLookupSub&>(Sub(3));
  TAnchorClassList& classes = Font->FeatureSet().AnchorClasses();
  TAnchorClass& top = classes.CreateClass("top");
  TGlyphAnchors& anchors = Font->FeatureSet().Anchors();
  auto set = [&](int32_t aGlyph, bool aMark, TFontMaster* aMaster, int16_t x, int16_t y) {
    TOTGPOSAnchor& a = anchors.ForceAnchor(Font->Glyphs(aGlyph), top, aMaster, 0, aMark);
    a.SetXCoord(x);
    a.SetYCoord(y);
  };
  TFontMaster* def = Font->FontMasters().DefaultMaster();
  for (int32_t base : {2, 3}) {
    set(base, false, def, 100, 500);
    set(base, false, Bold, 140, 500);
  }
  set(5, true, def, 50, 0);
  set(5, true, Bold, 50, 0);
  sub.Base().AddRef(ClassOf("bases", {2, 3}));
  sub.Mark().AddRef(ClassOf(5));
  sub.Pairs().ForceAnchor(ClassOf(5), &top);
  const TBytes t = Written(sub);
  const int32_t bases = t.Field(10);
  EXPECT_EQ(t.Field(bases + 2), t.Field(bases + 4));
  const int32_t anchor = bases + t.Field(bases + 2);
  EXPECT_EQ(t.At(anchor, 5)[0], 3);
  EXPECT_EQ(t.Anchor(anchor), (TWords{3, 100, 500}));
  EXPECT_EQ(t.Field(anchor + 8), 0);
  const TWords device = t.At(anchor + t.Field(anchor + 6), 3);
  EXPECT_EQ(device[2], 0x8000);
  const TItemVariationStore& store = Font->ItemVariationStore();
  EXPECT_EQ(store.GetDelta(Bold->Tuple(), device[0], device[1]), 40);
  const int32_t marks = t.Field(8);
  EXPECT_EQ(t.Anchor(marks + t.Field(marks + 4)), (TWords{1, 50, 0}));

  auto& again = dynamic_cast<TGPOSMarkToXXXLookupSub&>(Reread(3, t));
  TAnchorClass& read = *again.Pairs().Items(0).AnchorClass;
  for (int32_t base : {2, 3}) {
    EXPECT_TRUE(anchors.FindAnchor(Font->Glyphs(base), read, def, 0, false)->SameCoord(100, 500));
    EXPECT_TRUE(anchors.FindAnchor(Font->Glyphs(base), read, Bold, 0, false)->SameCoord(140, 500));
  }
}

// --- Real fonts ----------------------------------------------------------------------------------

std::unique_ptr<TFontContainer> Import(const std::filesystem::path& aFile) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(aFile.string());
  return font;
}

void Save(TMemoryStream& aStream, const std::filesystem::path& aFile) {
  std::ofstream out(aFile, std::ios::binary);
  out.write(reinterpret_cast<const char*>(aStream.Memory()), std::streamsize(aStream.Size()));
}

std::string HbShape(const std::filesystem::path& aFont, const std::string& aText, const std::string& aVariations) {
  std::vector<std::string> args = {"hb-shape", "--no-glyph-names", aFont.string(), aText};
  if (!aVariations.empty())
    args.push_back("--variations=" + aVariations);
  int code = -1;
  std::string out = ::qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << out;
  return out;
}

// The GPOS and GDEF the layout writer makes of a font's model, in aDir.
void WriteTables(TFontContainer& aFont, const std::filesystem::path& aDir) {
  TLayoutTableWriter writer(aFont.FeatureSet());
  TMemoryStream gsub, gpos, gdef;
  writer.SaveToStreams(gsub, gpos, gdef);
  ASSERT_TRUE(writer.WroteGPOS());
  std::filesystem::create_directories(aDir);
  Save(gpos, aDir / "GPOS.bin");
  if (writer.WroteGDEF())
    Save(gdef, aDir / "GDEF.bin");
}

// A varLib-style fixture with two axes and five masters: read, written back
// and read by fontTools' VarStoreInstancer, every anchor gives each master's
// point; the anchors no master moves are format 1.
TEST(GPOSWritingVariable, Format3AnchorsGiveEveryMastersPoint) {
  const auto dir = ::qv::testing::ScratchDir("gpos-variable-anchors");
  const auto fixture = dir / "anchors.ttf";
  int code = -1;
  std::string out = ::qv::testing::RunProgram({"/usr/bin/python3", kVariableAnchors, "make", fixture.string()}, &code);
  ASSERT_EQ(code, 0) << out;
  auto font = Import(fixture);
  ASSERT_EQ(font->FontMasters().Count(), 5);
  WriteTables(*font, dir / "tables");
  out = ::qv::testing::RunProgram({"/usr/bin/python3", kVariableAnchors, "check", fixture.string(),
                                   (dir / "tables").string(), (dir / "copy.ttf").string()},
                                  &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("6 anchors at 5 masters"), std::string::npos) << out;
}

// The font's layout model written back: its GPOS (with the GDEF that
// carries the variation store and the mark sets GPOS names) spliced into a
// copy decompiles, sanitizes where the original does and does glyph for
// glyph what the original does (gpos_roundtrip.py), and hb-shape shapes
// the shaping tests' texts on the copy exactly as on the original, a
// variable font at each of its named instances.
void ExpectWrittenBackShapesAsBefore(const std::filesystem::path& aFile, const std::vector<std::string>& aTexts) {
  auto font = Import(aFile);
  const auto tables = ::qv::testing::ScratchDir("gpos-writing-fonts") / aFile.stem();
  WriteTables(*font, tables);
  if (::testing::Test::HasFatalFailure())
    return;
  const auto copy = tables / "copy.ttf";
  int code = -1;
  const std::string report = ::qv::testing::RunProgram(
      {"/usr/bin/python3", kRoundTrip, aFile.string(), tables.string(), copy.string()}, &code);
  EXPECT_EQ(code, 0) << report;
  std::cout << aFile.filename().string() << ": " << report;
  if (code != 0)
    return;

  std::vector<std::string> locations = {""};
  TVarInstances& instances = font->VarInstances();
  TVariationAxes& axes = font->VariationAxes();
  for (int32_t i = 0; i < instances.Count(); ++i) {
    std::ostringstream at;
    const TVarCoordinates& coordinates = instances.Items(i).Coordinates;
    for (int32_t k = 0; k < axes.Used() && k < coordinates.Count(); ++k)
      at << (k ? "," : "") << axes.UsedAxis(k).AxisTag << "=" << coordinates[k];
    locations.push_back(at.str());
  }
  for (const std::string& at : locations)
    for (const std::string& text : aTexts)
      EXPECT_EQ(HbShape(copy, text, at), HbShape(aFile, text, at)) << at << " " << text;
}

// A feature-file fixture with every kind the engine writes: pair values on
// both glyphs, class pairs, single values of every field, right-to-left
// cursive joins with NULL entries and exits, marks on bases that lack a
// class, on ligature components without an anchor, and on marks, and
// contextual positioning (chained contexts calling single adjustments).
TEST(GPOSWritingFixtures, FeatureFileFixtureShapesAsBefore) {
  const char* features = R"(languagesystem DFLT dflt;
languagesystem latn dflt;
languagesystem latn TRK;
languagesystem hebr dflt;
feature liga { sub f i by f_i; sub f f i by f_f_i; } liga;
feature kern {
  pos a b -30;
  pos x [b a] <5 10 -40 0>;
  pos i <0 0 -20 0> f <5 0 0 0>;
  pos [f f_i] [a x] -12;
  pos [b] [f i x] 18;
} kern;
feature dist { pos x <0 50 0 0>; pos [i f] 15; pos b <-3 0 0 0>; } dist;
feature curs {
  lookupflag RightToLeft IgnoreMarks;
  pos cursive alef <anchor 0 0> <anchor 600 100>;
  pos cursive bet <anchor 600 100> <anchor 0 40>;
  pos cursive gimel <anchor NULL> <anchor 0 50>;
  pos cursive dalet <anchor 500 60> <anchor NULL>;
} curs;
markClass acute <anchor 250 500> @TOP;
markClass grave <anchor 240 510> @TOP;
markClass dotbelow <anchor 250 0> @BOT;
markClass hiriq <anchor 300 -10> @BOT;
feature mark {
  pos base a <anchor 250 700> mark @TOP <anchor 250 -50> mark @BOT;
  pos base b <anchor 260 700> mark @TOP;
  pos base [alef bet] <anchor 300 -80> mark @BOT;
  pos ligature f_i <anchor 150 700> mark @TOP <anchor 150 -40> mark @BOT
    ligComponent <anchor NULL> mark @TOP <anchor 400 -40> mark @BOT;
  pos ligature f_f_i <anchor 150 700> mark @TOP ligComponent <anchor 450 700> mark @TOP
    ligComponent <anchor 700 720> mark @TOP <anchor 700 -30> mark @BOT;
} mark;
feature mkmk {
  pos mark acute <anchor 250 800> mark @TOP;
  pos mark dotbelow <anchor 250 -200> mark @BOT;
} mkmk;
lookup CTXK { pos a -50; } CTXK;
lookup CTXM { pos b <0 30 0 0>; } CTXM;
feature kern {
  pos x a' lookup CTXK b';
  pos [f i] b' lookup CTXM [a x];
} kern;
)";
  const auto dir = ::qv::testing::ScratchDir("gpos-writing-fixture");
  const auto fixture = dir / "Fixture.ttf";
  int code = -1;
  const std::string out =
      ::qv::testing::RunProgram({"/usr/bin/python3", kAttachments, "make", fixture.string(), features}, &code);
  ASSERT_EQ(code, 0) << out;
  ExpectWrittenBackShapesAsBefore(fixture, {"ab xa xb if ab", "xab fba ibx xa", "fi\xCC\xA3", "fi\xCC\x81",
                                            "ffi\xCC\x81", "ffi\xCC\xA3",
                                            "a\xCC\x81\xCC\xA3", "a\xCC\x81\xCC\x81", "b\xCC\xA3 b\xCC\x81",
                                            "\xD7\x90\xD7\x91\xD7\x92\xD7\x93", "\xD7\x90\xD6\xB4\xD7\x91"});
}

TEST(GPOSWritingRealFonts, DejaVuWrittenBackShapesAsBefore) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", kDejaVu);
  ExpectWrittenBackShapesAsBefore(
      file, {"AVATAR Type Wave", "To Vy. Yo, LT", "office flat AVATAR Type Wave", "x\xCC\xA3", "q\xCC\x82\xCC\x81",
             "q\xCC\xA3\xCC\x81\xCC\x82", "x\xCC\xA3\xCC\xA4 n\xCC\x83\xCC\x81 c\xCC\xA7\xCC\x81 g\xCC\xA7",
             "\xD9\x84\xD9\x8E\xD8\xA7 \xD9\x84\xD8\xA7\xD9\x8E \xD9\x84\xD9\x90\xD8\xA7\xD9\x90",
             "\xEF\xBB\xBB\xD9\x8E \xD9\x83\xD9\x8E\xD8\xAA\xD9\x8E\xD8\xA8\xD9\x8E",
             "b\xCC\x81\xCC\x84 a\xCC\x81\xCC\x84"});
}

TEST(GPOSWritingRealFonts, NaskhWrittenBackShapesAsBefore) {
  QV_CORPUS_FILE(file, "fonts-noto-core", kNaskh);
  ExpectWrittenBackShapesAsBefore(
      file, {"\xD9\x83\xD9\x8E\xD8\xAA\xD9\x8E\xD8\xA8\xD9\x8E \xD8\xA8\xD9\x91\xD9\x8E",
             "\xD9\x85\xD9\x8F\xD8\xAD\xD9\x8E\xD9\x85\xD9\x91\xD9\x8E\xD8\xAF\xD9\x8C",
             "\xD8\xA7\xD9\x84\xD9\x84\xD9\x91\xD9\x8E\xD9\x87 \xD9\x84\xD9\x90\xD9\x84\xD9\x91\xD9\x8E\xD9\x87",
             "\xEF\xB7\xB2\xD9\x8E \xEF\xB7\xB2\xD9\x91\xD9\x8E",
             "\xD9\x84\xD9\x8E\xD8\xA7 \xD8\xB3\xD9\x8E\xD9\x84\xD9\x8E\xD8\xA7\xD9\x85\xD9\x8C",
             "\xD9\x84\xD9\x91\xD8\xA7 \xD8\xA8\xD9\x90\xD9\x84\xD9\x8E\xD8\xA3"});
}

// Cursive joins, marks on lam-alef and contextual kerning (a chained context).
TEST(GPOSWritingRealFonts, AlkalamiWrittenBackShapesAsBefore) {
  QV_CORPUS_FILE(file, "fonts-sil-alkalami", kAlkalami);
  ExpectWrittenBackShapesAsBefore(
      file, {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xA8\xD8\xA8\xD8\xA8 \xD9\x83\xD8\xAA\xD8\xA8",
             "\xD8\xA8\xD9\x8E\xD8\xA8 \xD9\x84\xD9\x8E\xD8\xA7 \xD9\x84\xD8\xA7\xD9\x8E",
             "\xD9\x87\xD9\x85\xD8\xAC\xD8\xAD \xD8\xA8\xD8\xAC\xD9\x8E\xD8\xA8",
             "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF \xD9\x86\xD8\xAC\xD9\x85 \xD8\xB9\xD8\xAC\xD9\x84"});
}

// Kerning in extension lookups, anchors and values varying over two axes.
TEST(GPOSWritingRealFonts, InterWrittenBackShapesAsBeforeAtItsInstances) {
  QV_CORPUS_FILE(file, "fonts-inter-variable", kInter);
  ExpectWrittenBackShapesAsBefore(
      file, {"office flat AVATAR Type Wave", "12:30 10x20 3/4 1-2", "(A-B) [HELLO] {X} A:B", "x --> <-- :) 1:1 A-B (H)",
             "A\xCC\x81 e\xCC\x88 n\xCC\x83 o\xCC\x8A\xCC\x81"});
}
} // namespace
} // namespace gposwriting_test
} // namespace
} // namespace qv::fontengine
