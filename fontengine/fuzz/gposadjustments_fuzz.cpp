// Adjustment, cursive and mark attachment subtables of real fonts mutated
// in place (their counts, offsets, value formats, class counts and record
// blocks most of all), read into the font's own model and used to shape
// text with marks and cursive joins at several locations: every failure
// must be one of the engine's own exceptions, never a crash, a read out of
// range or a huge allocation. Run under AddressSanitizer in the sanitizer
// build.
#include "fontengine/base/features.h"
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

struct Source {
  const char* Package;
  const char* Path;
  const char* Text;
};

const Source kFonts[] = {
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

uint32_t U16(const std::string& aBytes, size_t aAt) {
  return aAt + 2 <= aBytes.size() ? (uint8_t(aBytes[aAt]) << 8 | uint8_t(aBytes[aAt + 1])) : 0;
}

std::vector<uint32_t> PositioningSubtables(const std::string& aGPOS) {
  std::vector<uint32_t> starts;
  const uint32_t list = U16(aGPOS, 8);
  for (uint32_t l = 0, n = U16(aGPOS, list); l < n; ++l) {
    const uint32_t lookup = list + U16(aGPOS, list + 2 + 2 * l);
    const uint32_t type = U16(aGPOS, lookup);
    for (uint32_t s = 0, m = U16(aGPOS, lookup + 4); s < m; ++s) {
      uint32_t at = lookup + U16(aGPOS, lookup + 6 + 2 * s);
      uint32_t kind = type;
      if (type == 9) {
        kind = U16(aGPOS, at + 2);
        at += U16(aGPOS, at + 4) << 16 | U16(aGPOS, at + 6);
      }
      if (kind >= 1 && kind <= 6 && at < aGPOS.size())
        starts.push_back(at);
    }
  }
  return starts;
}

std::string TableBytes(TOpenTypeImporter& aImporter, const char* aTag) {
  auto* table = aImporter.FontTables().Table<TTableOTBase>(aTag);
  return table ? std::string(reinterpret_cast<const char*>(table->Data().Memory()), size_t(table->Data().Size()))
               : std::string();
}

// Changes inside one subtable: header words (format, counts, offsets,
// value formats) above all.
void Mutate(std::mt19937& aRng, std::string& aBytes, uint32_t aStart) {
  const size_t span = std::min<size_t>(aBytes.size() - aStart, aRng() % 2 ? 24 : 4096);
  if (span < 2)
    return;
  for (int i = 0, n = 1 + int(aRng() % 4); i < n; ++i) {
    const size_t at = aStart + (aRng() % (span - 1));
    switch (aRng() % 4) {
    case 0: aBytes[at] = aBytes[at + 1] = char(0xFF); break;
    case 1: aBytes[at] = char(0), aBytes[at + 1] = char(aRng() % 4); break;
    case 2: aBytes[at] = char(aRng()); break;
    default: aBytes[at + 1] = char(aBytes[at + 1] + 1 + int(aRng() % 3)); break;
    }
  }
}

void ReadTable(TOpenTypeFeatureSet& aModel, const std::string& aBytes, int aKind) {
  if (aBytes.empty())
    return;
  TMemoryStream stream;
  stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  stream.SetPosition(0);
  try {
    if (aKind == 0)
      TGDEFOpenTypeFeatureSetReader(aModel).LoadFromStream(stream);
    else if (aKind == 1)
      TGSUBOpenTypeFeatureSetReader(aModel).LoadFromStream(stream);
    else
      TGPOSOpenTypeFeatureSetReader(aModel).LoadFromStream(stream);
  } catch (const Exception&) {
  }
}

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
  for (const Source& source : kFonts) {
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
    input.GDEF = TableBytes(importer, "GDEF");
    input.GSUB = TableBytes(importer, "GSUB");
    input.GPOS = TableBytes(importer, "GPOS");
    input.Subtables = PositioningSubtables(input.GPOS);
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
      Mutate(rng, gpos, input.Subtables[size_t(rng()) % input.Subtables.size()]);
    TOpenTypeFeatureSet& model = input.Font->FeatureSet();
    model.Clear(true);
    ReadTable(model, input.GDEF, 0);
    ReadTable(model, input.GSUB, 1);
    ReadTable(model, gpos, 2);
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
