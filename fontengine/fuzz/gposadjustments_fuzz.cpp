// Adjustment, cursive and mark attachment subtables of real fonts mutated
// in place (their counts, offsets, value formats, class counts and record
// blocks most of all), read into the font's own model and used to shape
// text with marks and cursive joins at several locations: every failure
// must be one of the engine's own exceptions, never a crash, a read out of
// range or a huge allocation. Run under AddressSanitizer in the sanitizer
// build.
#include "fontengine/base/features.h"
#include "fontengine/fuzz/layoutfuzz.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/gdefreader.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/tables/fonttables.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
namespace gposadjustments_fuzz {

using namespace qv;
using namespace qv::fontengine;

const fuzzing::TFuzzFont kFonts[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
     "AVATAR Type Wave, To Vy. x\xCC\xA3 q\xCC\x82\xCC\x81 \xD9\x84\xD9\x8E\xD8\xA7\xD9\x8E"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
     "\xD9\x83\xD9\x8E\xD8\xAA\xD9\x8E\xD8\xA8\xD9\x8E \xD8\xA7\xD9\x84\xD9\x84\xD9\x91\xD9\x8E\xD9\x87 "
     "\xEF\xB7\xB2\xD9\x8E"},
    {"fonts-sil-alkalami", "usr/share/fonts/truetype/alkalami/Alkalami-Regular.ttf",
     "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD9\x87\xD9\x85\xD8\xAC\xD8\xAD \xD9\x84\xD9\x8E\xD8\xA7"},
    {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", "AVATAR Type Wave 1/2"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
     "\xe0\xa4\x95\xe0\xa4\xbf \xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\x82\xe0\xa4\xa6\xe0\xa5\x80"},
};

struct Input {
  std::unique_ptr<TFontContainer> Font;
  std::string GDEF, GSUB, GPOS;
  // Where the GPOS table's adjustment, cursive and mark attachment subtables start.
  std::vector<uint32_t> Subtables;
  const char* Text = "";
};

void Shape(TFontContainer& aFont, const char* aText, const TBaseLayer& aLayer) {
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  TGlyphRun run(aFont);
  run.AddString(aText, aLayer);
  run.Prepare(0);
  for (int32_t s = 0; s < run.Count(); ++s) {
    try {
      aFont.FeatureSet().ApplyToRun(run.Items(s), tags, 0, true);
    } catch (const Exception&) {
    }
    for (int32_t i = 0; i < run.Items(s).Count(); ++i)
      ASSERT_GE(run.Items(s).Items(i).Glyph().GlyphIndex(), 0);
  }
}

TEST(GPOSAdjustmentsFuzz, MutatedSubtablesReadAndShape) {
  std::vector<Input> inputs;
  std::string missing;
  for (const fuzzing::TFuzzFont& source : kFonts) {
    const auto path = qv::testing::CorpusFile(source.Package, source.Path);
    if (path.empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + source.Package;
      continue;
    }
    Input input;
    input.Font = std::make_unique<TFontContainer>();
    TOpenTypeImporter importer(*input.Font);
    importer.IsReadOnly = true;
    importer.FixGlyphNames = fgnNever;
    importer.ImportFromFile(path.string());
    input.GDEF = fuzzing::TableBytes(importer, "GDEF");
    input.GSUB = fuzzing::TableBytes(importer, "GSUB");
    input.GPOS = fuzzing::TableBytes(importer, "GPOS");
    input.Subtables = fuzzing::SubtableStarts(input.GPOS, true, [](uint32_t aKind) { return aKind >= 1 && aKind <= 6; });
    input.Text = source.Text;
    ASSERT_FALSE(input.Subtables.empty()) << source.Path;
    inputs.push_back(std::move(input));
  }
  if (inputs.empty())
    QV_CORPUS_MISSING(missing);
  std::mt19937 rng(1520);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int rounds = 0;
  for (; rounds < 600 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    Input& input = inputs[size_t(rng()) % inputs.size()];
    std::string gpos = input.GPOS;
    for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k)
      fuzzing::MutateSubtable(rng, gpos, input.Subtables[size_t(rng()) % input.Subtables.size()], 24, 4096, false);
    TOpenTypeFeatureSet& model = input.Font->FeatureSet();
    model.Clear(true);
    fuzzing::ReadLayoutTable(model, input.GDEF, fuzzing::TLayoutTable::GDEF);
    fuzzing::ReadLayoutTable(model, input.GSUB, fuzzing::TLayoutTable::GSUB);
    fuzzing::ReadLayoutTable(model, gpos, fuzzing::TLayoutTable::GPOS);
    TFontMasters& masters = input.Font->FontMasters();
    Shape(*input.Font, input.Text, *masters.DefaultMaster());
    // Between the masters too, where values are interpolated.
    TVarTuple half;
    for (int32_t a = 0; a < masters.DefaultMaster()->Tuple().Count(); ++a)
      half.Add(a % 2 ? -0.5 : 0.5);
    const TLayerInterpolated between(half);
    Shape(*input.Font, input.Text, between);
  }
  EXPECT_GT(rounds, 50);
  if (!missing.empty())
    QV_CORPUS_MISSING(missing);
}

} // namespace gposadjustments_fuzz
} // namespace
