// Shaping with mutated GSUB tables of real fonts: the simple substitutions
// read from damaged subtables (coverages, sequences, alternate and ligature
// sets pointing anywhere) must be applied without a crash or a read out of
// range. Run under AddressSanitizer in the sanitizer build.
#include "fontengine/base/fonttable.h"
#include "fontengine/fuzz/layoutfuzz.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/gdefreader.h"
#include "fontengine/base/features.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/tables/fonttables.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

namespace {
namespace gsubshaping_fuzz {

using namespace qv;
using namespace qv::fontengine;

// Each listed font is imported once and its GDEF and GSUB bytes are kept; every round then damages
// a copy of the GSUB bytes, rebuilds the font's layout model from GDEF and that copy, and shapes
// the font's text with it. The kept bytes stay intact, so damage does not add up over rounds. The
// model is shared by the rounds on one font and has to be cleared before each reading. Engine
// exceptions are swallowed in reading and in shaping, so a model whose reading broke off is shaped
// as well.
const fuzzing::TFuzzFont kFonts[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "office flat ffi AVATAR \xC3\xA9\xCC\x81"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
     "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD9\x84\xD8\xA7 \xD8\xA8\xD9\x90\xD9\x86\xD8\xAA"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
     "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80"},
    {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", "office 1/2 -> Type ss01"},
};

// The container is held by pointer, so its address stays the same when the vector of fonts grows.
// Text only points at a literal in kFonts.
struct TFont {
  std::unique_ptr<TFontContainer> Container;
  std::string GDEF, GSUB;
  const char* Text;
};

void Mutate(std::mt19937& aRng, std::string& aBytes) {
  if (aBytes.size() < 8)
    return;
  // Changes anywhere: the subtables lie behind the lists, towards the end.
  for (int i = 0, n = 1 + int(aRng() % 6); i < n; ++i) {
    // The size check above keeps this modulus positive, and at + 1 stays in range: with 8 bytes,
    // at is 0 to 5.
    const size_t at = size_t(aRng() % (aBytes.size() - 2));
    switch (aRng() % 3) {
    case 0: aBytes[at] = char(aRng()); break;
    case 1: aBytes[at] = aBytes[at + 1] = char(0xFF); break;
    default: aBytes[at + 1] = char(aRng() % 4); break;
    }
  }
  // One time in eight the table is also cut, possibly to nothing. This must follow the edits,
  // which rely on the checked size.
  if (aRng() % 8 == 0)
    aBytes.resize(aRng() % aBytes.size());
}

// An exception ends the reading but nothing is rolled back here, and the caller goes on with the
// model as it is.
void Read(TOpenTypeFeatureSet& aModel, const std::string& aBytes, bool aGDEF) {
  TMemoryStream stream;
  stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  stream.SetPosition(0);
  try {
    if (aGDEF)
      TGDEFOpenTypeFeatureSetReader(aModel).LoadFromStream(stream);
    else
      TGSUBOpenTypeFeatureSetReader(aModel).LoadFromStream(stream);
  } catch (const Exception&) {
  }
}

TEST(GSUBShapingFuzz, MutatedSubstitutionsWhileShaping) {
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
    TMemoryStream file;
    file.LoadFromFile(path.string());
    importer.ImportFromStream(file, TImportContext::Normal);
    font.GDEF = fuzzing::TableBytes(importer, "GDEF");
    font.GSUB = fuzzing::TableBytes(importer, "GSUB");
    font.Text = source.Text;
    fonts.push_back(std::move(font));
  }
  std::mt19937 rng(4113);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int rounds = 0;
  for (; rounds < 600 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    TFont& font = fonts[rng() % fonts.size()];
    std::string gsub = font.GSUB;
    Mutate(rng, gsub);
    TOpenTypeFeatureSet& model = font.Container->FeatureSet();
    // Without this, lookups from the font's previous round would mix with the new ones.
    model.Clear(true);
    Read(model, font.GDEF, true);
    Read(model, gsub, false);
    TOpenTypeFeatureTagRecList tags;
    tags.AddDefaultFeatures();
    // About half the rounds also request features beyond the defaults, so that more of the damaged
    // lookups can be reached.
    const bool layoutMode = rng() % 2 == 0;
    if (!layoutMode)
      for (const char* tag : {"init", "medi", "fina", "liga", "rand", "salt", "smcp", "ss01"})
        tags.AddFeature(TOpenTypeFeatureTagRec::FromTag(tag));
    TGlyphRun run(*font.Container);
    run.AddString(font.Text, *font.Container->FontMasters().DefaultMaster());
    // Damaged contextual records may call lookups that call them back,
    // twice per match: the budget ends such runs.
    run.Prepare(250);
    for (int32_t s = 0; s < run.Count(); ++s)
      try {
        // The third argument cycles through -1, 0 and 1 with the round number. The try sits inside
        // the loop, so a failing item does not keep the later ones from being shaped.
        model.ApplyToRun(run.Items(s), tags, rounds % 3 - 1, layoutMode);
      } catch (const Exception&) {
      }
  }
  // A run so slow that the deadline leaves 50 rounds or fewer fails instead of passing with little
  // tested.
  EXPECT_GT(rounds, 50);
}

} // namespace gsubshaping_fuzz
} // namespace
