// The GSUB/GPOS writer and its lookup planner, the GDEF writer and the
// writer of a model that holds both tables: models built here in a real
// font's glyphs, written, and read back with the engine's readers.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/featuresetwriter.h"
#include "fontengine/layout/gdefreader.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/layouttablewriter.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/base/nametable.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/classdef.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/tables/fonttables.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {
namespace layoutwriter_test {

using namespace qv;
using namespace qv::fontengine;

namespace {

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kInter = "usr/share/fonts/truetype/inter-vf/Inter.var.ttf";
constexpr const char* kNaskh = "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
constexpr const char* kRoundTrip = QV_FONTENGINE_TEST_DATA "/../layout_roundtrip.py";
// Ends in a slash because the round-trip test appends the font's file name directly.
constexpr const char* kTexts = QV_FONTENGINE_TEST_DATA "/layout_texts/";

// The importer ends with this function and the container outlives it. A test that also needs the
// font's raw tables, such as the name table, has to keep its own importer.
std::unique_ptr<TFontContainer> Import(const std::filesystem::path& aFont) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  TMemoryStream file;
  file.LoadFromFile(aFont.string());
  importer.ImportFromStream(file, TImportContext::Normal);
  return font;
}

// Reads a big-endian word by absolute offset, whatever the stream position: 0x01 0x2C gives 300.
// There is no bounds check, so both bytes must lie inside the stream.
uint16_t U16(const TMemoryStream& aStream, int64_t aAt) {
  return uint16_t(aStream.Memory()[aAt] << 8 | aStream.Memory()[aAt + 1]);
}

// DejaVu Sans's glyphs under an empty layout model, in which the cases
// build their lookups.
class LayoutWriter : public ::testing::Test {
protected:
  void SetUp() override {
    const std::filesystem::path path = qv::testing::CorpusFile("fonts-dejavu-core", kDejaVu);
    if (path.empty())
      QV_CORPUS_MISSING("fonts-dejavu-core");
    Font = Import(path);
    // Clearing after the import drops the font's own lookups, scripts and features but keeps its
    // glyphs, so the indexes used in the cases are DejaVu Sans glyph indexes.
    Model().Clear(true);
  }
  TOpenTypeFeatureSet& Model() { return Font->FeatureSet(); }
  TGlyphClass& Glyph(int32_t aIndex) { return Model().GlyphClasses().ForceByGlyphId(aIndex); }
  TAbstractFeatureSetLookup& AddLookup(int32_t aKind) { return Model().AddLookup(aKind); }
  // A single substitution lookup of glyph pairs.
  TAbstractFeatureSetLookup& AddSingle(const std::vector<std::pair<int32_t, int32_t>>& aPairs) {
    TAbstractFeatureSetLookup& lookup = AddLookup(11);
    // Kind 11 makes subtables of this type, which the unchecked cast relies on; another kind would
    // need another cast.
    auto& sub = static_cast<TGSUBSingleLookupSub&>(lookup.AddSubTable());
    for (auto [from, to] : aPairs)
      sub.AddItem({&Glyph(from)}, {&Glyph(to)});
    return lookup;
  }
  void AddFeature(uint32_t aScript, uint32_t aLanguage, const char* aTag,
                  std::vector<TAbstractFeatureSetLookup*> aLookups) {
    TOpenTypeFeatureTagRec tag = TOpenTypeFeatureTagRec::FromTag(aTag);
    // Script and language are reused when they exist, while the feature is new on each call.
    // Adding "smcp" to latn for language 0 and for "TRK " gives one script with two language
    // systems. Language 0 is the default one.
    TOpenTypeFeatureScript* script = Model().Scripts().FindByTag(aScript);
    if (!script)
      script = &Model().AddScript(aScript);
    TOpenTypeFeatureLanguage& language = script->ForceLanguage(aLanguage);
    TOpenTypeFeature& feature = Model().AddFeature(tag, false);
    for (TAbstractFeatureSetLookup* lookup : aLookups)
      feature.Lookups().AddRef(*lookup);
    language.Features().AddRef(feature);
  }
  // The table written from this model alone.
  void Write(TMemoryStream& aOut) {
    // This writer produces the one table without the planning across GSUB, GPOS and GDEF that
    // TLayoutTableWriter does.
    TOpenTypeFeatureSetWriter writer(Model());
    writer.SaveToStream(aOut);
  }
  // A fresh model of the same font that reads aTable back.
  std::unique_ptr<TFontContainer> ReadBack(TMemoryStream& aTable, bool aGPOS = false) {
    // The font is imported again so that glyph ids in the table find their glyphs, and its model
    // is cleared so that what the tests see comes from aTable. The caller must keep the container
    // while it uses references into the model.
    auto font = Import(qv::testing::CorpusFile("fonts-dejavu-core", kDejaVu));
    font->FeatureSet().Clear(true);
    // The table was just written, so the stream stands at its end.
    aTable.SetPosition(0);
    if (aGPOS) {
      TGPOSOpenTypeFeatureSetReader reader(font->FeatureSet());
      reader.LoadFromStream(aTable);
    } else {
      TGSUBOpenTypeFeatureSetReader reader(font->FeatureSet());
      reader.LoadFromStream(aTable);
    }
    return font;
  }
  std::unique_ptr<TFontContainer> Font;
};

// The glyph pairs of a read-back single substitution lookup, sorted.
std::vector<std::pair<int32_t, int32_t>> SinglePairs(const TAbstractFeatureSetLookup& aLookup) {
  // Gathers the pairs of all subtables, one for each glyph of an item's first input class, so it
  // does not matter how the reader grouped glyphs into items. The cast requires a single
  // substitution lookup. Sorting makes the result independent of subtable and item order and lets
  // a caller use binary_search.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  aLookup.SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
    for (TGSUBSimpleItem* item : static_cast<TGSUBSingleLookupSub&>(aSub).Items().Values()) {
      const TGlyphClass& input = item->Input().Items(0);
      for (int32_t k = 0; k < input.Glyphs().Count(); ++k)
        pairs.emplace_back(input.Glyphs().Items(k).GlyphIndex(),
                           TGSUBSingleLookupSub::Substitute(*item, input.Glyphs().Items(k))->GlyphIndex());
    }
  });
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

TEST_F(LayoutWriter, OneSingleSubstitutionRoundTrips) {
  TAbstractFeatureSetLookup& lookup = AddSingle({{36, 100}, {37, 101}, {38, 140}});
  lookup.SetFlags(kLookupIgnoreMarks);
  AddFeature(LayoutTag("latn"), 0, "smcp", {&lookup});
  AddFeature(LayoutTag("latn"), LayoutTag("TRK "), "smcp", {&lookup});
  TMemoryStream table;
  Write(table);
  // Version 1.0: ScriptList at 10.
  EXPECT_EQ(U16(table, 0), 1);
  EXPECT_EQ(U16(table, 2), 0);
  // Two version words and three 16-bit offsets make a header of 10 bytes, and the ScriptList
  // follows directly.
  EXPECT_EQ(U16(table, 4), 10);
  auto back = ReadBack(table);
  TOpenTypeFeatureSet& read = back->FeatureSet();
  ASSERT_EQ(read.Lookups().Count(), 1);
  EXPECT_EQ(read.Lookups().Items(0).GetLookupKind(), 11);
  EXPECT_EQ(read.Lookups().Items(0).Flags(), kLookupIgnoreMarks);
  EXPECT_EQ(SinglePairs(read.Lookups().Items(0)), (std::vector<std::pair<int32_t, int32_t>>{{36, 100}, {37, 101}, {38, 140}}));
  // Both features were added under latn, so a second script here would mean that the script was
  // not shared.
  ASSERT_EQ(read.Scripts().Count(), 1);
  TOpenTypeFeatureScript& latn = read.Scripts().Items(0);
  EXPECT_EQ(latn.Tag(), LayoutTag("latn"));
  ASSERT_NE(latn.DefaultLanguage(), nullptr);
  ASSERT_EQ(latn.DefaultLanguage()->Features().Count(), 1);
  EXPECT_EQ(latn.DefaultLanguage()->Features().Items(0).Tag(), TOpenTypeFeatureTagRec::FromTag("smcp"));
  // The addresses are compared: the feature refers to the very lookup in the list, not to a copy
  // of it.
  EXPECT_EQ(&latn.DefaultLanguage()->Features().Items(0).Lookups().Items(0), &read.Lookups().Items(0));
}

TEST_F(LayoutWriter, EqualLookupsAndLangSysTablesAreShared) {
  TAbstractFeatureSetLookup& first = AddSingle({{36, 100}});
  TAbstractFeatureSetLookup& second = AddSingle({{36, 100}});
  TAbstractFeatureSetLookup& other = AddSingle({{37, 101}});
  AddFeature(LayoutTag("latn"), 0, "smcp", {&first, &other});
  AddFeature(LayoutTag("latn"), LayoutTag("DEU "), "c2sc", {&second});
  AddFeature(LayoutTag("latn"), LayoutTag("TRK "), "c2sc", {&second});
  TMemoryStream table;
  Write(table);
  // Both LookupList entries of the equal lookups name one Lookup table.
  const int64_t lookupList = U16(table, 8);
  // A LookupList is a count followed by one 16-bit offset per lookup, so the entries for lookups
  // 0, 1 and 2 lie at +2, +4 and +6.
  ASSERT_EQ(U16(table, lookupList), 3);
  EXPECT_EQ(U16(table, lookupList + 2), U16(table, lookupList + 4));
  EXPECT_NE(U16(table, lookupList + 2), U16(table, lookupList + 6));
  // DEU and TRK share one LangSys table; the default has its own.
  const int64_t scriptList = U16(table, 4);
  ASSERT_EQ(U16(table, scriptList), 1);
  // The first script record has its 4-byte tag at +2 and the offset of its Script table at +6.
  const int64_t script = scriptList + U16(table, scriptList + 6);
  ASSERT_EQ(U16(table, script + 2), 2);
  // A Script table starts with the default LangSys offset and a count. Each 6-byte record from +4
  // on is a tag and an offset, so the two languages' offsets lie at +8 and +14.
  EXPECT_EQ(U16(table, script + 4 + 4), U16(table, script + 10 + 4));
  EXPECT_NE(U16(table, script), U16(table, script + 4 + 4));
  auto back = ReadBack(table);
  // Sharing is a matter of bytes alone: the reader still makes one lookup per list entry, so
  // lookup indexes in features stay valid.
  EXPECT_EQ(back->FeatureSet().Lookups().Count(), 3);
}

// One lookup far larger than the others becomes an Extension lookup whose
// 8-byte subtables point to the real ones; the others stay as they are.
TEST_F(LayoutWriter, OnlyTheLargestLookupPast64KiBBecomesAnExtension) {
  TAbstractFeatureSetLookup& small = AddSingle({{36, 100}, {37, 120}});
  TAbstractFeatureSetLookup& large = AddLookup(11);
  std::vector<std::pair<int32_t, int32_t>> expected;
  // Puts the mass creation of glyph classes below into the fast mode, which has to be ended before
  // the model is used further.
  Model().GlyphClasses().BeginFastGlyphId();
  for (int32_t k = 0; k < 8; ++k) {
    auto& sub = static_cast<TGSUBSingleLookupSub&>(large.AddSubTable());
    for (int32_t g = 1; g <= 5000; ++g) {
      // The factor 7 keeps the distance from input to output from being constant, so a subtable
      // must list its substitutes. Eight subtables of 5000 two-byte ids come to about 80,000
      // bytes, past 64 KiB. With k = 0, glyph 1 becomes 8 and glyph 2 becomes 15.
      const int32_t to = 1 + (g * 7 + k * 13) % 6000;
      sub.AddItem({&Glyph(g + k)}, {&Glyph(to)});
      // Subtable k covers glyphs k + 1 to k + 5000, so its last glyph is in none of the earlier
      // ones. The whole first subtable and that last glyph of each later one make 5007 pairs,
      // those that a first-match lookup would certainly use.
      if (k == 0 || g == 5000)
        expected.emplace_back(g + k, to);
    }
  }
  Model().GlyphClasses().EndFastGlyphId();
  TAbstractFeatureSetLookup& last = AddSingle({{40, 140}});
  AddFeature(LayoutTag("latn"), 0, "smcp", {&small, &large, &last});
  TMemoryStream table;
  // The writer is held here instead of going through Write because its plan is examined after the
  // save.
  TOpenTypeFeatureSetWriter writer(Model());
  writer.SaveToStream(table);
  EXPECT_GT(table.Size(), 65535);
  const TLookupObjectList& plan = writer.Plan();
  ASSERT_EQ(plan.Count(), 3);
  EXPECT_FALSE(plan.Items(0).fExtended);
  EXPECT_TRUE(plan.Items(1).fExtended);
  EXPECT_FALSE(plan.Items(2).fExtended);
  const int64_t lookupList = U16(table, 8);
  // Lookup offsets count from the start of the LookupList, so its position is added to each.
  const auto lookup = [&](int32_t i) { return lookupList + U16(table, lookupList + 2 + 2 * i); };
  EXPECT_EQ(U16(table, lookup(0)), 1);
  // Type 7 is the GSUB Extension lookup; the small ones keep type 1, single substitution.
  EXPECT_EQ(U16(table, lookup(1)), 7);
  EXPECT_EQ(U16(table, lookup(2)), 1);
  // The count at +4 stays 8: wrapping replaces each subtable by a small record and does not merge
  // any.
  ASSERT_EQ(U16(table, lookup(1) + 4), 8);
  const int64_t extension = lookup(1) + U16(table, lookup(1) + 6);
  EXPECT_EQ(U16(table, extension), 1);
  EXPECT_EQ(U16(table, extension + 2), 1);  // the wrapped single substitution
  auto back = ReadBack(table);
  TOpenTypeFeatureSet& read = back->FeatureSet();
  ASSERT_EQ(read.Lookups().Count(), 3);
  // The reader unwraps the extension, so the model again shows a single substitution lookup with
  // its eight subtables.
  EXPECT_EQ(read.Lookups().Items(1).GetLookupKind(), 11);
  EXPECT_EQ(read.Lookups().Items(1).SubTables().Count(), 8);
  const auto pairs = SinglePairs(read.Lookups().Items(1));
  // The lookup read back also holds overlapping pairs that were not recorded above, so membership
  // is checked and not equality.
  for (const auto& pair : expected)
    EXPECT_TRUE(std::binary_search(pairs.begin(), pairs.end(), pair)) << pair.first;
  EXPECT_EQ(SinglePairs(read.Lookups().Items(2)), (std::vector<std::pair<int32_t, int32_t>>{{40, 140}}));
}

TEST_F(LayoutWriter, FeatureParamsFollowTheLookupIndexes) {
  TAbstractFeatureSetLookup& a = AddSingle({{36, 100}});
  TAbstractFeatureSetLookup& b = AddSingle({{37, 101}});
  TAbstractFeatureSetLookup& c = AddSingle({{38, 102}});
  AddFeature(LayoutTag("latn"), 0, "ss01", {&a, &b, &c});
  TOpenTypeFeature& feature = Model().Features().Items(0);
  // Two words, version 0 and name id 300, form the parameters of a stylistic set.
  WriteUInt16BE(feature.FeatureParams(), 0);
  WriteUInt16BE(feature.FeatureParams(), 300);
  TMemoryStream table;
  Write(table);
  const int64_t featureList = U16(table, 6);
  const int64_t featureTable = featureList + U16(table, featureList + 6);
  // The offset counts from the Feature table: two header words and three lookup indexes put the
  // parameters at 4 + 2 * 3 = 10, where the last two checks read them.
  EXPECT_EQ(U16(table, featureTable), 4 + 2 * 3);
  EXPECT_EQ(U16(table, featureTable + 2), 3);
  EXPECT_EQ(U16(table, featureTable + 10), 0);
  EXPECT_EQ(U16(table, featureTable + 12), 300);
}

// Offsets of the table's own structure past 16 bits end the write.
TEST_F(LayoutWriter, HeaderOffsetsPast16BitsRaise) {
  TAbstractFeatureSetLookup& lookup = AddSingle({{36, 100}});
  TOpenTypeFeatureScript& script = Model().AddScript(LayoutTag("latn"));
  // One feature serves all the languages, so it is the language records that make the table too
  // large.
  TOpenTypeFeature& feature = Model().AddFeature(TOpenTypeFeatureTagRec::FromTag("smcp"), false);
  feature.Lookups().AddRef(lookup);
  // A Script table of 11000 language records: its LangSys table lies
  // beyond 16 bits.
  for (int32_t i = 0; i < 11000; ++i) {
    // Three letters count in base 26 and the digit stays '0' below 17576, so tags run from "AAA0"
    // to "QHB0" without repeats and each makes a new language. At 6 bytes a record, 11000 of them
    // take 66,000 bytes.
    const std::string tag = {char('A' + i / 676 % 26), char('A' + i / 26 % 26), char('A' + i % 26), char('0' + i / 17576)};
    script.ForceLanguage(LayoutTag(tag)).Features().AddRef(feature);
  }
  TMemoryStream table;
  try {
    Write(table);
    FAIL() << "written";
  } catch (const Exception& e) {
    // The whole message is compared, so a change to its wording must be made here as well.
    EXPECT_EQ(std::string(e.what()),
              "The font contains too many OpenType features. Try to reduce the number of lookups, subtables, and rules.");
  }
}

// A multiple substitution item whose input class is not expanded still
// writes one Sequence per input glyph, as shaping substitutes it.
TEST_F(LayoutWriter, MultipleSubstitutionWritesASequencePerInputGlyph) {
  TAbstractFeatureSetLookup& lookup = AddLookup(12);
  auto& sub = static_cast<TGSUBMultipleLookupSub&>(lookup.AddSubTable());
  // The three inputs form one class in one item, so the writer itself has to split them.
  auto input = std::make_unique<TGlyphClass>(Model(), gcsUser);
  for (int32_t g : {36, 37, 38})
    input->Glyphs().Add(Font->Glyphs(g));
  TGlyphClass& cls = Model().GlyphClasses().Add(std::move(input));
  sub.AddItem({&cls}, {&Glyph(100), &Glyph(101)});
  AddFeature(LayoutTag("latn"), 0, "ccmp", {&lookup});
  TMemoryStream table;
  Write(table);
  auto back = ReadBack(table);
  ASSERT_EQ(back->FeatureSet().Lookups().Count(), 1);
  std::vector<std::string> lines;
  back->FeatureSet().Lookups().Items(0).SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
    // Each item read back is turned into a line such as "36:100,101", which checks the input, both
    // outputs and the order of the items together.
    for (TGSUBSimpleItem* item : static_cast<TGSUBMultipleLookupSub&>(aSub).Items().Values())
      lines.push_back(std::to_string(item->Input().FirstGlyphIndex()) + ":" +
                      std::to_string(item->Output().Items(0).PrimaryGlyphIndex()) + "," +
                      std::to_string(item->Output().Items(1).PrimaryGlyphIndex()));
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"36:100,101", "37:100,101", "38:100,101"}));
}

// After the export preparation a reverse chaining subtable holds its pairs
// in its list; it is empty only without pairs and without records.
TEST_F(LayoutWriter, ReverseChainingWritesItsPairsWithoutContext) {
  TAbstractFeatureSetLookup& reverse = AddLookup(17);
  auto& sub = static_cast<TGSUBRevChainingContextLookupSub&>(reverse.AddSubTable());
  TAbstractFeatureSetLookup& single = AddSingle({{36, 100}, {37, 101}});
  // The subtable holds no pairs of its own yet; they come from the single substitution lookup that
  // its rule refers to. That record is enough for Empty to be false.
  sub.Rule().SubstTables().Add(single, 0);
  EXPECT_FALSE(sub.Empty());
  // Only the reverse lookup is given to a feature; the single one is reached through the rule.
  AddFeature(LayoutTag("arab"), 0, "rlig", {&reverse});
  TMemoryStream table;
  Write(table);
  EXPECT_TRUE(sub.PreparedForExport);
  EXPECT_FALSE(sub.Empty());
  // Writing prepared the subtable and put both pairs of the referenced lookup into List, so the
  // model is changed by the save.
  EXPECT_EQ(sub.List.Count(), 2);
  auto back = ReadBack(table);
  TOpenTypeFeatureSet& read = back->FeatureSet();
  // The reader needs a second lookup to hold the substitutions that the rule refers to, hence at
  // least two.
  ASSERT_GE(read.Lookups().Count(), 2);
  ASSERT_EQ(read.Lookups().Items(0).GetLookupKind(), 17);
  auto& readSub = static_cast<TGSUBRevChainingContextLookupSub&>(read.Lookups().Items(0).SubTables().Items(0));
  ASSERT_EQ(readSub.Rule().SubstTables().Count(), 1);
  EXPECT_EQ(SinglePairs(*readSub.Rule().SubstTables().Items(0).Table),
            (std::vector<std::pair<int32_t, int32_t>>{{36, 100}, {37, 101}}));
  // Once prepared, the subtable depends on List: clearing it is enough to make Empty true.
  sub.List.Clear();
  EXPECT_TRUE(sub.Empty());
}

// A mark filtering set used by a GSUB and a GPOS lookup gets one index in
// both tables and in GDEF; GPOS's own sets come behind GSUB's.
TEST_F(LayoutWriter, AFilteringSetOfBothTablesHasOneIndex) {
  // Each call makes a new class, so the two sets of 600 and 601 are distinct objects, and sharing
  // an index depends on their glyphs and not on identity.
  const auto marks = [&](std::initializer_list<int32_t> aGlyphs) -> TGlyphClass& {
    auto cls = std::make_unique<TGlyphClass>(Model(), gcsUser);
    for (int32_t g : aGlyphs)
      cls->Glyphs().Add(Font->Glyphs(g));
    return Model().GlyphClasses().Add(std::move(cls));
  };
  TAbstractFeatureSetLookup& gsub = AddSingle({{36, 100}});
  gsub.SetFilterClass(&marks({600, 601}));
  TAbstractFeatureSetLookup& gposOwn = AddLookup(1);
  gposOwn.SetFilterClass(&marks({602}));
  TAbstractFeatureSetLookup& gposShared = AddLookup(1);
  gposShared.SetFilterClass(&marks({600, 601}));
  AddFeature(LayoutTag("latn"), 0, "ccmp", {&gsub});
  AddFeature(LayoutTag("latn"), 0, "mark", {&gposOwn, &gposShared});
  TLayoutTableWriter writer(Model());
  TMemoryStream gsubTable, gposTable, gdefTable;
  // One writer plans the three tables together; two separate writers could not agree on set
  // indexes.
  writer.SaveToStreams(gsubTable, gposTable, gdefTable);
  ASSERT_TRUE(writer.WroteGSUB() && writer.WroteGPOS() && writer.WroteGDEF());
  // The last word of a Lookup table with a filtering set is the set index.
  const auto setIndex = [](const TMemoryStream& aTable, int32_t aLookup) {
    const int64_t list = U16(aTable, 8);
    const int64_t lookup = list + U16(aTable, list + 2 + 2 * aLookup);
    // Bit 0x10 of the lookup flags says that a filtering set index follows; without it the word
    // read next would belong to something else.
    EXPECT_EQ(U16(aTable, lookup + 2) & 0x10, 0x10);
    // Type, flags and count take 6 bytes and each subtable offset takes 2, so with one subtable
    // the index lies at +8.
    return U16(aTable, lookup + 6 + 2 * U16(aTable, lookup + 4));
  };
  EXPECT_EQ(setIndex(gsubTable, 0), 0);
  // GSUB numbers 600, 601 as set 0. The first GPOS lookup brings in a new set, which becomes 1,
  // and the second finds its glyphs in set 0.
  EXPECT_EQ(setIndex(gposTable, 0), 1);
  EXPECT_EQ(setIndex(gposTable, 1), 0);
  EXPECT_EQ(U16(gdefTable, 2), 2);  // version 1.2
  auto back = Import(qv::testing::CorpusFile("fonts-dejavu-core", kDejaVu));
  back->FeatureSet().Clear(true);
  gdefTable.SetPosition(0);
  TGDEFOpenTypeFeatureSetReader(back->FeatureSet()).LoadFromStream(gdefTable);
  const TGlyphClassReferenceList& sets = back->FeatureSet().FilterClasses();
  ASSERT_EQ(sets.Count(), 2);
  EXPECT_EQ(sets.Items(0).Glyphs().Count(), 2);
  // The order in GDEF must match the indexes found in the lookups, so set 0 starts at glyph 600
  // and set 1 at 602.
  EXPECT_EQ(sets.Items(0).PrimaryGlyphIndex(), 600);
  EXPECT_EQ(sets.Items(1).PrimaryGlyphIndex(), 602);
}

// --- Real fonts ---------------------------------------------------------------------------

// Each font's GSUB, GPOS and GDEF read and written back, spliced into a
// copy: fontTools decompiles them, ots-sanitize takes them, every script,
// language system and feature has the same lookups at glyph level, GDEF
// classifies the glyphs as the font does, and hb-shape shapes the texts
// alike, Inter at each of its named instances (layout_roundtrip.py).
TEST(LayoutWriterRealFonts, GsubAndGdefRoundTripThroughFontToolsOtsAndHbShape) {
  struct TFont {
    const char* Package;
    const char* Path;
  };
  const TFont fonts[] = {
      {"fonts-dejavu-core", kDejaVu},
      {"fonts-noto-core", kNaskh},
      {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
      {"fonts-inter-variable", kInter},
      {"fonts-sil-alkalami", "usr/share/fonts/truetype/alkalami/Alkalami-Regular.ttf"},
      {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNastaliqUrdu-Regular.ttf"},
  };
  for (const TFont& f : fonts) {
    QV_CORPUS_FILE(path, f.Package, f.Path);
    SCOPED_TRACE(path.filename().string());
    // Each font gets a directory of its own, so files of one round trip cannot be mistaken for
    // another's.
    qv::testing::TempRoot root;
    int code = -1;
    // The sample texts are found by the font file's stem: DejaVuSans.ttf uses DejaVuSans.txt, so a
    // new font in the list needs a text file of that name.
    const std::string texts = std::string(kTexts) + path.stem().string() + ".txt";
    const std::string report = qv::testing::RunProgram(
        {"/usr/bin/python3", kRoundTrip, QV_ENGINE_PROBE, path.string(), root.Path().string(), texts}, &code);
    // The report goes into the failure message, since the exit code alone would not show which
    // step failed.
    EXPECT_EQ(code, 0) << report;
    EXPECT_NE(report.find("0 differed"), std::string::npos) << report;
  }
}

// The GDEF version follows what the font holds: 1.0 for DejaVu Sans (no
// mark glyph sets, no variation store), 1.2 for Noto Naskh (mark glyph
// sets), 1.3 for Inter (a variation store).
TEST(LayoutWriterRealFonts, GdefVersionByContent) {
  struct TCase {
    const char* Package;
    const char* Path;
    uint16_t Minor;
  };
  const TCase cases[] = {{"fonts-dejavu-core", kDejaVu, 0}, {"fonts-noto-core", kNaskh, 2}, {"fonts-inter-variable", kInter, 3}};
  for (const TCase& c : cases) {
    QV_CORPUS_FILE(path, c.Package, c.Path);
    SCOPED_TRACE(path.filename().string());
    auto font = Import(path);
    TLayoutTableWriter writer(font->FeatureSet());
    TMemoryStream gsub, gpos, gdef;
    writer.SaveToStreams(gsub, gpos, gdef);
    ASSERT_TRUE(writer.WroteGDEF());
    EXPECT_EQ(U16(gdef, 0), 1);
    // The minor version is the second word, so 1.0, 1.2 and 1.3 differ there while the major
    // version stays 1.
    EXPECT_EQ(U16(gdef, 2), c.Minor);
  }
}

// A glyph keeps the class the font gave it, none included; one the model
// classifies itself is written with its computed class. Inter leaves
// U+030A's glyph out of its glyph classes, though its code point makes it
// a mark.
TEST(LayoutWriterRealFonts, GlyphClassesAsReadOrAsComputed) {
  QV_CORPUS_FILE(path, "fonts-inter-variable", kInter);
  auto font = Import(path);
  TGlyphContainer* ring = nullptr;
  ASSERT_TRUE(font->GlyphByCodepoint(0x30A, ring));
  TGlyphContainer* acute = nullptr;
  ASSERT_TRUE(font->GlyphByCodepoint(0x301, acute));
  // A precondition of the cases: if the computed class were not mark, "automatic" could not be
  // told from "as read".
  ASSERT_EQ(ring->OTTypeCalc(), gotMark);
  // Writes the tables anew on each call, so it sees the type set just before. The word at 4 in
  // GDEF is the offset of the glyph class definition, and ClassOf gives -1 for a glyph that it
  // does not list.
  const auto written = [&](const TGlyphContainer& aGlyph) {
    TLayoutTableWriter writer(font->FeatureSet());
    TMemoryStream gsub, gpos, gdef;
    writer.SaveToStreams(gsub, gpos, gdef);
    EXPECT_TRUE(writer.WroteGDEF());
    TOTClassDef classes;
    gdef.SetPosition(U16(gdef, 4));
    classes.LoadFromStream(gdef);
    return classes.ClassOf(GlyphID(aGlyph.GlyphIndex()));
  };
  struct TCase {
    const char* Name;
    std::optional<TGlyphOpenTypeType> Set;  // none: left as read
    int32_t Ring;                           // its class in the written table; -1 none
  };
  // The cases run in order on one font and nothing restores the glyph, so "as read" must stay
  // first.
  const TCase cases[] = {{"as read", std::nullopt, -1},
                         {"automatic", gotAuto, gotMark},
                         {"set by hand", gotLigature, gotLigature},
                         {"unassigned by hand", gotUnassigned, -1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Set)
      ring->SetOTType(*c.Set);
    EXPECT_EQ(written(*ring), c.Ring);
    // The acute accent is left alone throughout, which shows that changing one glyph's type does
    // not disturb another's class.
    EXPECT_EQ(written(*acute), gotMark);
  }
}

// Inter's stylistic set and character variant names go into the name
// table under ids that were free before, and the features name them.
TEST(LayoutWriterRealFonts, InterFeatureNamesUnderFreshNameIds) {
  QV_CORPUS_FILE(path, "fonts-inter-variable", kInter);
  auto font = std::make_unique<TFontContainer>();
  // The importer is kept alive here because the name table that it read is used to the end of the
  // test.
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  TMemoryStream file;
  file.LoadFromFile(path.string());
  importer.ImportFromStream(file, TImportContext::Normal);
  TTableName* name = importer.FontTables().Table<TTableName>("name");
  ASSERT_NE(name, nullptr);
  TNamePlatformList* windows = name->NameList.GetNamePlatformList(3, 1);
  ASSERT_NE(windows, nullptr);
  // Taken before the save, as writing adds names and would move this limit.
  const uint16_t firstFree = name->NameList.GetNextAvailableFontSpecificNameId();
  TFeatureParams& params = font->FeatureSet().FeatureParams();
  const int32_t oldSs01 = params.StylisticSets().Ids[0];
  std::string ss01;
  ASSERT_TRUE(windows->GetNameStringEx(0x409, uint16_t(oldSs01), ss01));
  const uint16_t oldCv01 = params.CharacterVariants().Items(0).FeatUiLabelNameId;
  std::string cv01;
  ASSERT_TRUE(windows->GetNameStringEx(0x409, oldCv01, cv01));

  TLayoutTableWriter writer(font->FeatureSet());
  // The writer adds its names to this very list, so the windows list fetched above shows them
  // after the save.
  writer.SetNames(&name->NameList);
  TMemoryStream gsub, gpos, gdef;
  writer.SaveToStreams(gsub, gpos, gdef);
  auto back = Import(path);
  back->FeatureSet().Clear(true);
  TFeatureParams& read = back->FeatureSet().FeatureParams();
  // The second import filled these from the font file. Resetting them means that an id found
  // afterwards was read from the written GSUB.
  read.StylisticSets().Ids.fill(-1);
  for (int32_t i = 0; i < TFeatureParamCharacterVariants::kCount; ++i)
    read.CharacterVariants().Items(i).IsAvailable = false;
  gsub.SetPosition(0);
  TGSUBOpenTypeFeatureSetReader(back->FeatureSet()).LoadFromStream(gsub);
  const int32_t newSs01 = read.StylisticSets().Ids[0];
  const uint16_t newCv01 = read.CharacterVariants().Items(0).FeatUiLabelNameId;
  EXPECT_GE(newSs01, firstFree);
  EXPECT_GE(newCv01, firstFree);
  // The two texts are separate names, so one must not overwrite the other under a shared id.
  EXPECT_NE(newSs01, newCv01);
  std::string text;
  // The new id must lead to the text that the old id led to before the save.
  ASSERT_TRUE(windows->GetNameStringEx(0x409, uint16_t(newSs01), text));
  EXPECT_EQ(text, ss01);
  ASSERT_TRUE(windows->GetNameStringEx(0x409, newCv01, text));
  EXPECT_EQ(text, cv01);
}

// A variable font's feature variation makes a version 1.1 table whose
// FeatureVariations read back as written.
TEST(LayoutWriterRealFonts, FeatureVariationsWrittenAsVersion11) {
  QV_CORPUS_FILE(path, "fonts-inter-variable", kInter);
  auto font = Import(path);
  TOpenTypeFeatureSet& model = font->FeatureSet();
  ASSERT_TRUE(font->IsVariable());
  // The font brings no variations of its own, so the one counted after the round trip is the one
  // added here.
  ASSERT_EQ(model.Variations().Count(), 0);
  // Looked up before the second "ss01" is added, so the tag can only find the font's own feature.
  TOpenTypeFeature* from = model.Features().FindByTag(TOpenTypeFeatureTagRec::FromTag("ss01"));
  ASSERT_NE(from, nullptr);
  TOpenTypeFeature& to = model.AddFeature(TOpenTypeFeatureTagRec::FromTag("ss01"), false);
  TOpenTypeFeature* tnum = model.Features().FindByTag(TOpenTypeFeatureTagRec::FromTag("tnum"));
  ASSERT_NE(tnum, nullptr);
  // The replacement borrows a lookup that the font already has, so nothing new has to be built for
  // it.
  to.Lookups().AddRef(tnum->Lookups().Items(0));
  TOpenTypeFeatureVariation& variation = model.Variations().AddVariation();
  TVariationAxis& axis = font->VariationAxes().Items(0);
  // AddCondition takes normalized bounds, as the checks after reading show, whereas
  // AddConditionUser takes axis values.
  variation.AddCondition(&axis, 0.5, 1.0);
  variation.Substitutions().AddSubstitution(from, &to);
  TLayoutTableWriter writer(model);
  TMemoryStream gsub, gpos, gdef;
  writer.SaveToStreams(gsub, gpos, gdef);
  EXPECT_EQ(U16(gsub, 0), 1);
  EXPECT_EQ(U16(gsub, 2), 1);
  // The version 1.1 header adds a 32-bit FeatureVariations offset to the 10 bytes of 1.0, so the
  // ScriptList moves to 14.
  EXPECT_EQ(U16(gsub, 4), 14);
  auto back = Import(path);
  back->FeatureSet().Clear(true);
  gsub.SetPosition(0);
  TGSUBOpenTypeFeatureSetReader(back->FeatureSet()).LoadFromStream(gsub);
  ASSERT_EQ(back->FeatureSet().Variations().Count(), 1);
  TOpenTypeFeatureVariation& read = back->FeatureSet().Variations().Items(0);
  ASSERT_EQ(read.Conditions().Count(), 1);
  // The table stores the bounds as 2.14 fixed-point numbers in steps of 1/16384, well within the
  // tolerance.
  EXPECT_NEAR(read.Conditions().Items(0).NormalizedMinValue(), 0.5, 1e-3);
  EXPECT_NEAR(read.Conditions().Items(0).NormalizedMaxValue(), 1.0, 1e-3);
  ASSERT_EQ(read.Substitutions().Count(), 1);
  EXPECT_EQ(read.Substitutions().Items(0).FeatureFrom->Tag(), TOpenTypeFeatureTagRec::FromTag("ss01"));
  EXPECT_EQ(read.Substitutions().Items(0).FeatureTo->Lookups().Count(), 1);
}

// --- The table optimiser ------------------------------------------------------------------

// Candidates of the given bytes placed behind aPrefix bytes of data; the
// destination afterwards and each candidate's offset.
struct TPlacement {
  std::vector<uint8_t> Dest;
  std::vector<int64_t> Offsets;
};

TPlacement Place(size_t aPrefix, const std::vector<std::vector<uint8_t>>& aCandidates) {
  TMemoryStream dest;
  std::vector<uint8_t> prefix(aPrefix, 0xEE);
  if (aPrefix)
    dest.WriteBuffer(prefix.data(), int64_t(aPrefix));
  TTableOptimizer optimizer(dest, 0);
  std::vector<int64_t> fields;
  for (const auto& bytes : aCandidates) {
    TMemoryStream candidate;
    candidate.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // OptStoreBytes returns a placeholder, not an offset. It is written where the offset belongs,
    // and ProcessAll later puts the real value at the position recorded here.
    const int64_t at = dest.Position();
    fields.push_back(at);
    WriteUInt16BE(dest, optimizer.OptStoreBytes(dest, at, candidate, ofuint16));
  }
  // The candidate streams are gone by now, so the optimizer has to work from bytes of its own.
  // Until this call the fields are not valid offsets.
  optimizer.ProcessAll();
  TPlacement result;
  result.Dest.assign(dest.Memory(), dest.Memory() + dest.Size());
  for (int64_t field : fields)
    result.Offsets.push_back(int64_t(dest.Memory()[field]) << 8 | dest.Memory()[field + 1]);
  return result;
}

TEST(TableOptimizer, EqualCandidatesShareAndOverlappingOnesShareTheirBytes) {
  // The longest first (after the two 16-bit fields of the three
  // candidates: 6 bytes); the one that starts with its last two bytes
  // overlaps it, the one inside it and the equal one add nothing.
  const TPlacement p = Place(0, {{0x01, 0x02, 0x03}, {0x0A, 0x0B, 0x01, 0x02}, {0x0B, 0x01}, {0x0A, 0x0B, 0x01, 0x02}});
  // Four fields take bytes 0 to 7. The longest candidate goes to 8, and 01 02 03 starts on its
  // last two bytes at 10, adding just 03. The pair 0B 01 lies inside at 9, and the equal candidate
  // is at 8 again.
  EXPECT_EQ(p.Dest, (std::vector<uint8_t>{0, 10, 0, 8, 0, 9, 0, 8, 0x0A, 0x0B, 0x01, 0x02, 0x03}));
  EXPECT_EQ(p.Offsets, (std::vector<int64_t>{10, 8, 9, 8}));
}

TEST(TableOptimizer, SubtablesWithEqualCoveragesShareOne) {
  TMemoryStream dest;
  TTableOptimizer optimizer(dest, 0);
  TOpenTypeCoverageTable coverage;
  for (GlyphID g : {5, 9, 12})
    coverage.Add(g);
  for (int i = 0; i < 2; ++i) {
    // Sets the base of the offsets that follow, so it must be called at the start of each
    // subtable, before its coverage is stored.
    optimizer.SetSubOffset(dest.Position());
    WriteUInt16BE(dest, 1);
    WriteUInt16BE(dest, optimizer.OptStoreCoverage(dest, dest.Position(), coverage, ofuint16));
  }
  // Three scattered glyphs need 4 + 2 * 3 = 10 bytes. The size counts the shared coverage once,
  // even before it is placed.
  EXPECT_EQ(optimizer.StreamSize(), 10);
  optimizer.ProcessAll();
  ASSERT_EQ(dest.Size(), 8 + 10);
  // Each offset from its own subtable to the one coverage at 8.
  EXPECT_EQ(U16(dest, 2), 8);
  // The second subtable starts at 4, so the coverage at 8 is 4 away from it, and 8 away from the
  // first.
  EXPECT_EQ(U16(dest, 6), 4);
}

TEST(TableOptimizer, AnOffsetOf65536Raises) {
  struct TCase {
    size_t Prefix;
    bool Fits;
  };
  // The 2-byte field follows the prefix and the candidate follows the field, so the offset is the
  // prefix plus 2: 65535 is the largest that 16 bits hold, and 65536 is one too many.
  for (const TCase& c : {TCase{65535 - 2, true}, TCase{65536 - 2, false}}) {
    SCOPED_TRACE(c.Prefix);
    if (c.Fits) {
      EXPECT_EQ(Place(c.Prefix, {{1, 2}}).Offsets, (std::vector<int64_t>{65535}));
      continue;
    }
    try {
      Place(c.Prefix, {{1, 2}});
      FAIL() << "placed";
    } catch (const TableOptimizerOffsetException& e) {
      EXPECT_EQ(std::string(e.what()), "TTableOptimizerBase Offset out of ofuint16 bounds (65536)!");
    }
  }
  // An optimizer made without a destination has nothing stored and reports size 0.
  TTableOptimizer empty;
  EXPECT_EQ(empty.StreamSize(), 0);
}

// Anchors come from the model's anchor store: absent optional ones give no
// offset, base arrays of the same glyphs and classes are one table, and a
// variable font's varying anchor is a format 3 anchor whose variation
// indexes give the masters' positions.
TEST_F(LayoutWriter, AnchorsFromTheStoreSharedBaseArraysAndVariableAnchors) {
  TAnchorClass& top = Model().AnchorClasses().ForceClass("top");
  Model().Anchors().ForceAnchor(Font->Glyphs(36), top, nullptr, 0, false).SetXCoord(250);
  // Asking again with the same arguments gives the anchor that already exists, so X and Y end up
  // in one anchor.
  Model().Anchors().ForceAnchor(Font->Glyphs(36), top, nullptr, 0, false).SetYCoord(700);
  TMemoryStream dest;
  TTableOptimizer optimizer(dest, 0);
  optimizer.SetFeatureSet(Model());
  optimizer.SetSubOffset(0);
  // Glyph 37 has no anchor in this class. With the optional argument true the result is 0, which
  // is an empty offset and not a placeholder.
  EXPECT_EQ(optimizer.OptStoreAnchorEx(dest, 0, true, 0, false, top, Font->Glyphs(37), ofuint16), 0u);
  // The placeholder is made before this runs and nothing is written in between, so the position
  // passed to the optimizer is the one where the field lands.
  const auto field = [&](uint32_t aPlaceholder) {
    const int64_t at = dest.Position();
    WriteUInt16BE(dest, aPlaceholder);
    return at;
  };
  const int64_t present = field(optimizer.OptStoreAnchorEx(dest, dest.Position(), true, 0, false, top, Font->Glyphs(36), ofuint16));
  // The same missing anchor stored as not optional still gets a table, a format 1 anchor whose X
  // is 0.
  const int64_t zero = field(optimizer.OptStoreAnchorEx(dest, dest.Position(), false, 0, false, top, Font->Glyphs(37), ofuint16));
  TGlyphClass& bases = Model().GlyphClasses().Add(std::make_unique<TGlyphClass>(Model(), gcsUser));
  bases.Glyphs().Add(Font->Glyphs(36));
  bases.Glyphs().Add(Font->Glyphs(37));
  const int64_t first = field(optimizer.OptStoreBaseArray(dest, dest.Position(), {&top}, bases, ofuint16));
  const int64_t second = field(optimizer.OptStoreBaseArray(dest, dest.Position(), {&top}, bases, ofuint16));
  optimizer.ProcessAll();
  const auto at = [&](int64_t aField) { return int64_t(U16(dest, aField)); };
  EXPECT_EQ(U16(dest, at(present)), 1);
  EXPECT_EQ(int16_t(U16(dest, at(present) + 2)), 250);
  EXPECT_EQ(int16_t(U16(dest, at(present) + 4)), 700);
  EXPECT_EQ(U16(dest, at(zero)), 1);
  EXPECT_EQ(U16(dest, at(zero) + 2), 0);
  EXPECT_EQ(at(first), at(second));
  // The array is a count and then one offset per base glyph and class, so with one class glyph 36
  // has the field at +2 and glyph 37 the one at +4, in the order of the base class.
  const int64_t array = at(first);
  ASSERT_EQ(U16(dest, array), 2);
  EXPECT_EQ(array + U16(dest, array + 2), at(present));  // one anchor for both
  EXPECT_EQ(U16(dest, array + 4), 0);                     // glyph 37 has none
}

TEST(LayoutWriterRealFonts, InterVaryingAnchorsBecomeFormat3) {
  QV_CORPUS_FILE(path, "fonts-inter-variable", kInter);
  auto font = Import(path);
  TOpenTypeFeatureSet& model = font->FeatureSet();
  // A base anchor with layers at several masters.
  TVarAnchorSet* varying = nullptr;
  TAnchorClass* cls = nullptr;
  TGlyphContainer* glyph = nullptr;
  // Stops at the first anchor set that has several layers and a valid anchor at the default
  // master, since the checks below need defaults to measure from.
  for (int32_t c = 0; c < model.AnchorClasses().Count() && !varying; ++c)
    for (int32_t g = 0; g < font->Count() && !varying; ++g)
      if (TVarAnchorSet* set = model.Anchors().FindAnchorSetBase(font->Glyphs(g), model.AnchorClasses().Items(c)))
        if (set->AnchorsLayers().Count() > 1 && set->AnchorsLayers().DefaultMaster() &&
            set->AnchorsLayers().DefaultMaster()->Anchors().ValidAnchor(0)) {
          varying = set;
          cls = &model.AnchorClasses().Items(c);
          glyph = &font->Glyphs(g);
        }
  ASSERT_NE(varying, nullptr);
  TMemoryStream dest;
  TTableOptimizer optimizer(dest, 0);
  optimizer.SetFeatureSet(model);
  optimizer.SetSubOffset(0);
  // The field is the first word of the empty stream, so the anchor's offset is read back from 0.
  WriteUInt16BE(dest, optimizer.OptStoreAnchorEx(dest, 0, false, 0, false, *cls, *glyph, ofuint16));
  optimizer.ProcessAll();
  const int64_t anchor = U16(dest, 0);
  ASSERT_EQ(U16(dest, anchor), 3);
  const int16_t x = int16_t(U16(dest, anchor + 2));
  const int16_t y = int16_t(U16(dest, anchor + 4));
  const TVarAnchorLayerPrimary& defaults = *varying->AnchorsLayers().DefaultMaster();
  // The coordinates in the table are those of the default master; the other masters are reached by
  // adding deltas.
  EXPECT_EQ(x, defaults.Anchors().Items(0).fXCoord);
  EXPECT_EQ(y, defaults.Anchors().Items(0).fYCoord);
  // Without at least one real difference the loop would compare zeros with zeros and prove
  // nothing.
  bool varies = false;
  for (int32_t i = 0; i < varying->AnchorsLayers().Count(); ++i) {
    const TVarAnchorLayerPrimary& layer = varying->AnchorsLayers().Items(i);
    // A master may lack this anchor, and then there is no position to compare with.
    if (!layer.Anchors().ValidAnchor(0))
      continue;
    const TOTGPOSAnchor& master = layer.Anchors().Items(0);
    for (int32_t k = 0; k < 2; ++k) {
      // A format 3 anchor has its X and Y variation offsets at +6 and +8, counted from the anchor
      // itself.
      const int64_t offset = U16(dest, anchor + 6 + 2 * k);
      const int32_t expected = (k == 0 ? master.fXCoord - x : master.fYCoord - y);
      varies = varies || expected != 0;
      // Offset 0 means that the coordinate does not vary, so its delta is 0 at each master.
      // Otherwise the two words found there are the outer and inner index into the variation
      // store.
      const int32_t delta = offset == 0 ? 0
                                        : font->ItemVariationStore().GetDelta(layer.Master().Tuple(),
                                                                              U16(dest, anchor + offset),
                                                                              U16(dest, anchor + offset + 2));
      // If the default X is 250 and a master has 262, the delta must be 12, give or take one unit
      // for rounding.
      EXPECT_NEAR(delta, expected, 1) << "master " << i << " coordinate " << k;
    }
  }
  EXPECT_TRUE(varies);
}

} // namespace

} // namespace layoutwriter_test
} // namespace
