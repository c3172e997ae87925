// Context, chained context and reverse chaining subtables of real fonts
// mutated in place (formats, counts, offsets, class numbers, lookup
// records), read into the font's own model with the rest of its layout
// tables and used to shape text: every failure must be one of the engine's
// own exceptions, never a crash, a read out of range, a huge allocation or
// a hang. Lookup records pointing anywhere make nested calls that recurse;
// the depth limit and the run's budget end them. Run under
// AddressSanitizer in the sanitizer build.
#include "fontengine/base/features.h"
#include "fontengine/fuzz/layoutfuzz.h"
#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/gdefreader.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/tables/fonttables.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::fontengine;

namespace {

const fuzzing::TFuzzFont kFonts[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "office flat ffi AVATAR Type"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
     "\xD9\x84\xD8\xA7 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xA8\xD9\x84\xD8\xA3 \xD9\x84\xD9\x8E\xD8\xA7"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
     "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80 "
     "\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\x95"},
    {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", "12:30 (A-B) x --> 1:1 [HELLO]"},
};

// Long enough for any real run here, short enough for many rounds when a
// mutation makes nested calls branch.
constexpr int32_t kBudget = 250;

bool Contextual(bool aGPOS, uint32_t aType) {
  return aGPOS ? aType == 7 || aType == 8 : aType == 5 || aType == 6 || aType == 8;
}

bool HasRules(const TOpenTypeFeatureSet& aModel) {
  bool found = false;
  for (TAbstractFeatureSetLookup* lookup : aModel.Lookups().Values())
    lookup->SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
      if (auto* context = dynamic_cast<TAbstractContextBaseLookupSub*>(&aSub))
        found = found || context->Rules().Count() > 0;
    });
  return found;
}

struct TFont {
  std::unique_ptr<TFontContainer> Container;
  std::string GDEF, GSUB, GPOS;
  std::vector<uint32_t> GSUBSubtables, GPOSSubtables;
  const char* Text = "";
};

TEST(ContextLookupsFuzz, MutatedContextSubtablesReadAndShape) {
  std::vector<TFont> fonts;
  for (const fuzzing::TFuzzFont& source : kFonts) {
    const auto path = qv::testing::CorpusFile(source.Package, source.Path);
    if (path.empty())
      QV_CORPUS_MISSING(source.Package);
    TFont font;
    font.Container = std::make_unique<TFontContainer>();
    TOpenTypeImporter importer(*font.Container);
    importer.IsReadOnly = true;
    importer.FixGlyphNames = fgnNever;
    importer.ImportFromFile(path.string());
    font.GDEF = fuzzing::TableBytes(importer, "GDEF");
    font.GSUB = fuzzing::TableBytes(importer, "GSUB");
    font.GPOS = fuzzing::TableBytes(importer, "GPOS");
    font.GSUBSubtables = fuzzing::SubtableStarts(font.GSUB, false, [](uint32_t aKind) { return Contextual(false, aKind); });
    font.GPOSSubtables = fuzzing::SubtableStarts(font.GPOS, true, [](uint32_t aKind) { return Contextual(true, aKind); });
    font.Text = source.Text;
    ASSERT_FALSE(font.GSUBSubtables.empty()) << source.Path;
    fonts.push_back(std::move(font));
  }
  std::mt19937 rng(6117);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int rounds = 0, reached = 0, outOfTime = 0;
  for (; rounds < 800 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    TFont& font = fonts[size_t(rng()) % fonts.size()];
    std::string gsub = font.GSUB, gpos = font.GPOS;
    const bool inGPOS = !font.GPOSSubtables.empty() && rng() % 3 == 0;
    std::string& table = inGPOS ? gpos : gsub;
    const std::vector<uint32_t>& starts = inGPOS ? font.GPOSSubtables : font.GSUBSubtables;
    for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k)
      fuzzing::MutateSubtable(rng, table, starts[size_t(rng()) % starts.size()], 32, 2048, true);
    TOpenTypeFeatureSet& model = font.Container->FeatureSet();
    model.Clear(true);
    fuzzing::ReadLayoutTable(model, font.GDEF, fuzzing::TLayoutTable::GDEF);
    fuzzing::ReadLayoutTable(model, gsub, fuzzing::TLayoutTable::GSUB);
    fuzzing::ReadLayoutTable(model, gpos, fuzzing::TLayoutTable::GPOS);
    reached += HasRules(model) ? 1 : 0;
    TOpenTypeFeatureTagRecList tags;
    tags.AddDefaultFeatures();
    TGlyphRun run(*font.Container);
    run.AddString(font.Text, *font.Container->FontMasters().DefaultMaster());
    run.Prepare(kBudget);
    for (int32_t s = 0; s < run.Count(); ++s) {
      try {
        model.ApplyToRun(run.Items(s), tags, 0, rng() % 4 != 0);
      } catch (const Exception& e) {
        outOfTime += e.Message() == "Shaping engine out of time" ? 1 : 0;
      }
      EXPECT_EQ(run.Items(s).Depth, 0);
      EXPECT_EQ(run.Items(s).OperateRangeLength, 0);
    }
  }
  EXPECT_GT(rounds, 50);
  EXPECT_GT(reached, rounds / 2);
  std::cout << rounds << " rounds, " << reached << " with contextual rules, " << outOfTime
            << " segments out of time\n";
}

// A GSUB table of two lookups in DejaVu Sans's glyphs: reverse chaining
// (a before a becomes b; c after x or y becomes d) and a chained context
// that calls it at a. Mutated anywhere and applied lookup by lookup.
std::string ReverseChainingTable(TFontContainer& aFont) {
  auto gid = [&](const char* aName) {
    TGlyphContainer* glyph = nullptr;
    return aFont.GlyphByName(aName, glyph) && glyph ? uint16_t(glyph->GlyphIndex()) : uint16_t(0);
  };
  const uint16_t a = gid("a"), b = gid("b"), c = gid("c"), d = gid("d"), x = gid("x"), y = gid("y");
  const std::vector<uint16_t> lookahead = {1, 20, 0, 1, 14, 1, b, 1, 1, a, 1, 1, a};
  const std::vector<uint16_t> backtrack = {1, 22, 1, 14, 0, 1, d, 1, 2, x, y, 1, 1, c};
  std::vector<uint16_t> reverse = {8, 0, 2, 10, uint16_t(10 + 2 * lookahead.size())};
  reverse.insert(reverse.end(), lookahead.begin(), lookahead.end());
  reverse.insert(reverse.end(), backtrack.begin(), backtrack.end());
  const std::vector<uint16_t> chained = {6, 0, 1, 8, 3, 0, 1, 16, 0, 1, 0, 0, 1, 1, a};
  std::vector<uint16_t> words = {1, 0, 0, 0, 10, 2, 6, uint16_t(6 + 2 * reverse.size())};
  words.insert(words.end(), reverse.begin(), reverse.end());
  words.insert(words.end(), chained.begin(), chained.end());
  std::string bytes;
  for (uint16_t w : words) {
    bytes += char(w >> 8);
    bytes += char(w & 0xFF);
  }
  return bytes;
}

TEST(ContextLookupsFuzz, MutatedReverseChainingApplied) {
  const auto path = qv::testing::CorpusFile(kFonts[0].Package, kFonts[0].Path);
  if (path.empty())
    QV_CORPUS_MISSING(kFonts[0].Package);
  TFontContainer font;
  TOpenTypeImporter importer(font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(path.string());
  const std::string table = ReverseChainingTable(font);
  std::mt19937 rng(8191);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int rounds = 0, substituted = 0;
  for (; rounds < 1500 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    std::string gsub = table;
    if (rounds > 0)
      fuzzing::MutateSubtable(rng, gsub, 16, 32, 2048, true);
    TOpenTypeFeatureSet& model = font.FeatureSet();
    model.Clear(true);
    fuzzing::ReadLayoutTable(model, gsub, fuzzing::TLayoutTable::GSUB);
    TGlyphRun run(font);
    run.AddString("aaa xc yc cc aacaa", *font.FontMasters().DefaultMaster());
    run.Prepare(kBudget);
    // The contextual lookups; the single substitutions they call follow
    // them in the list.
    for (TAbstractFeatureSetLookup* lookup : model.Lookups().Values())
      try {
        if (lookup->IsChainedContext())
          lookup->ApplyToRunFull(run.Items(0), 0);
      } catch (const Exception&) {
      }
    std::string names;
    for (int32_t i = 0; i < run.Items(0).Count(); ++i)
      names += run.Items(0).Items(i).GlyphName() + " ";
    if (rounds == 0) {
      ASSERT_EQ(model.Lookups().Count(), 4);
      EXPECT_EQ(names, "a b a space x d space y d space c c space b a c b a ");
    }
    substituted += names.find(" b ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(run.Items(0).Depth, 0);
  }
  EXPECT_GT(rounds, 50);
  EXPECT_GT(substituted, rounds / 10);
}

} // namespace
