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
#include "fontengine/model/glyphcontainer.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using namespace qv::fontengine;

namespace {

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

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
    Model().Clear(true);
  }
  TOpenTypeFeatureSet& Model() { return Font->FeatureSet(); }
  TGlyphClass& Glyph(int32_t aIndex) { return Model().GlyphClasses().ForceByGlyphId(aIndex); }
  TAbstractFeatureSetLookup& AddLookup(int32_t aKind) { return Model().AddLookup(aKind); }
  // A single substitution lookup of glyph pairs.
  TAbstractFeatureSetLookup& AddSingle(const std::vector<std::pair<int32_t, int32_t>>& aPairs) {
    TAbstractFeatureSetLookup& lookup = AddLookup(11);
    auto& sub = static_cast<TGSUBSingleLookupSub&>(lookup.AddSubTable());
    for (auto [from, to] : aPairs)
      sub.AddItem({&Glyph(from)}, {&Glyph(to)});
    return lookup;
  }
  void AddFeature(uint32_t aScript, uint32_t aLanguage, const char* aTag,
                  std::vector<TAbstractFeatureSetLookup*> aLookups) {
    TOpenTypeFeatureTagRec tag = TOpenTypeFeatureTagRec::FromTag(aTag);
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
    TOpenTypeFeatureSetWriter writer(Model());
    writer.SaveToStream(aOut);
  }
  // A fresh model of the same font that reads aTable back.
  std::unique_ptr<TFontContainer> ReadBack(TMemoryStream& aTable, bool aGPOS = false) {
    auto font = Import(qv::testing::CorpusFile("fonts-dejavu-core", kDejaVu));
    font->FeatureSet().Clear(true);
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
  EXPECT_EQ(U16(table, 4), 10);
  auto back = ReadBack(table);
  TOpenTypeFeatureSet& read = back->FeatureSet();
  ASSERT_EQ(read.Lookups().Count(), 1);
  EXPECT_EQ(read.Lookups().Items(0).GetLookupKind(), 11);
  EXPECT_EQ(read.Lookups().Items(0).Flags(), kLookupIgnoreMarks);
  EXPECT_EQ(SinglePairs(read.Lookups().Items(0)), (std::vector<std::pair<int32_t, int32_t>>{{36, 100}, {37, 101}, {38, 140}}));
  ASSERT_EQ(read.Scripts().Count(), 1);
  TOpenTypeFeatureScript& latn = read.Scripts().Items(0);
  EXPECT_EQ(latn.Tag(), LayoutTag("latn"));
  ASSERT_NE(latn.DefaultLanguage(), nullptr);
  ASSERT_EQ(latn.DefaultLanguage()->Features().Count(), 1);
  EXPECT_EQ(latn.DefaultLanguage()->Features().Items(0).Tag(), TOpenTypeFeatureTagRec::FromTag("smcp"));
  EXPECT_EQ(&latn.DefaultLanguage()->Features().Items(0).Lookups().Items(0), &read.Lookups().Items(0));
}

} // namespace
