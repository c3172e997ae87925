// The whole font import over real fonts (the malformed ones of the corpus,
// a variable TrueType font, a colour font, CFF and CFF2 fonts), their table
// directories and table headers mutated and the files truncated: every
// failure must be one of the engine's own exceptions, never a crash, a read
// out of range or a huge allocation, and the container's update bracket is
// closed afterwards; what imports is shaped and drawn as a sample text.
// Run under AddressSanitizer in the sanitizer build.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/bitmappool.h"
#include "fontengine/shaping/drawing.h"
#include "fontengine/shaping/glyphrun.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {
namespace importer_fuzz {

using namespace qv;
using namespace qv::fontengine;

struct Source {
  const char* Package;
  const char* Path;
};

const Source kFonts[] = {
    {"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf"},
    {"fonts-dclfonts", "usr/share/fonts/truetype/dclfonts/DCLMarker-Regular.ttf"},
    {"fonts-povray", "usr/share/fonts/truetype/povray/timrom.ttf"},
    {"fonts-ldco", "usr/share/fonts/truetype/ldco/Kimchi.ttf"},
    {"fonts-urw-base35", "usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"},
    {"fonts-hosny-amiri", "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf"},
    {"pango1.0-tests", "usr/libexec/installed-tests/pango/fonts/Cantarell-VF.otf"},
};

// A sample text shaped, laid out and drawn as the sample panel does, on
// the recording canvas over a small bitmap: Latin with a ligature pair,
// digits, Arabic with a mark, a combining mark, a line break, mirrored
// brackets.
void ShapeAndDraw(TFontContainer& aFont) {
  const TFontMaster* master = aFont.FontMasters().DefaultMaster();
  if (!master)
    return;
  TGlyphRun run(aFont);
  run.AddString("Hamburg fi 12 \xD8\xA8\xD9\x8E\xD8\xB3 e\xCC\x81\n(x)", *master);
  run.Prepare(1000);
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  for (int32_t s = 0; s < run.Count(); ++s)
    aFont.FeatureSet().ApplyToRun(run.Items(s), tags, 0, true);
  TMetricsInstance metrics(aFont.FontMasters(), *master);
  run.CalcPositions({0, 0, 60, 30}, 0.02, {1, 1}, false, true, wmHorizontalTB, metrics.Metrics(), true, false,
                    gdmMonochrome);
  TBGRABitmap bitmap(64, 32);
  TPreviewColors colors;
  InitPreviewColors(colors);
  TOutlineDrawOptions options;
  InitOutlineDrawOptions(options, 96);
  int32_t entries = 0;
  for (int32_t s = 0; s < run.Count(); ++s)
    entries += run.Items(s).Count();
  EXPECT_EQ(DrawGlyphRunOnBitmap(bitmap, run, nullptr, colors, options, 0.02, {0, 0, 64, 32}), entries);
}

// Imports the bytes; only the engine's own exceptions may leave.
void Survives(const std::string& aBytes) {
  TMemoryStream stream;
  if (!aBytes.empty())
    stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  stream.SetPosition(0);
  TFontContainer container;
  TOpenTypeImporter importer(container);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  bool imported = false;
  try {
    importer.ImportFromStream(stream, TImportContext::Normal);
    imported = true;
  } catch (const Exception&) {
  }
  EXPECT_FALSE(container.IsUpdating());
  if (!imported)
    return;
  try {
    ShapeAndDraw(container);
  } catch (const Exception&) {
  }
}

uint32_t Get32(const std::string& aBytes, size_t aAt) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4 && aAt + k < aBytes.size(); ++k)
    v = (v << 8) | uint8_t(aBytes[aAt + k]);
  return v;
}

TEST(EngineImporterFuzz, MutatedDirectoriesAndTableHeaders) {
  std::vector<std::string> inputs;
  std::string missing;  // the seeds there are fuzzed all the same
  for (const auto& font : kFonts) {
    const auto path = qv::testing::CorpusFile(font.Package, font.Path);
    if (path.empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + font.Package + "/" + font.Path;
      continue;
    }
    TMemoryStream file;
    file.LoadFromFile(path);
    inputs.emplace_back(reinterpret_cast<const char*>(file.Memory()), size_t(file.Size()));
    Survives(inputs.back());
  }
  if (inputs.empty())
    QV_CORPUS_MISSING(missing);
  std::mt19937 rng(3602);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 3000 && std::chrono::steady_clock::now() < deadline; ++round) {
    std::string bytes = inputs[rng() % inputs.size()];
    const uint32_t tables = std::min<uint32_t>(Get32(bytes, 4) >> 16, 64);
    // Where the mutation lands: the directory, or the first bytes of one
    // table (its header, counts and offsets).
    size_t from = 0, span = 12 + 16 * size_t(tables);
    if (tables > 0 && rng() % 3 != 0) {
      const size_t record = 12 + 16 * (rng() % tables);
      from = Get32(bytes, record + 8);
      span = std::min<size_t>(Get32(bytes, record + 12), 96);
    }
    if (from >= bytes.size() || span == 0)
      continue;
    span = std::min(span, bytes.size() - from);
    switch (rng() % 4) {
    case 0:  // truncated
      bytes.resize(from + rng() % span);
      break;
    case 1:  // a few bytes changed, small values favoured
      for (int i = 0, n = 1 + int(rng() % 6); i < n; ++i)
        bytes[from + rng() % span] = char(rng() % 3 == 0 ? rng() % 4 : rng());
      break;
    case 2:  // a 16- or 32-bit field set to its largest value
      for (int k = 0, at = int(from + (rng() % span & ~size_t{1})), width = rng() % 2 ? 2 : 4; k < width; ++k)
        if (size_t(at + k) < bytes.size())
          bytes[size_t(at + k)] = char(0xFF);
      break;
    default:  // a directory record's offset or length moved
      if (tables > 0) {
        const size_t at = 12 + 16 * (rng() % tables) + 8 + 4 * (rng() % 2);
        const uint32_t value = rng() % 2 ? uint32_t(rng() % (bytes.size() + 64)) : uint32_t(rng());
        for (int k = 0; k < 4; ++k)
          bytes[at + size_t(k)] = char(value >> (24 - 8 * k));
      }
      break;
    }
    SCOPED_TRACE(round);
    Survives(bytes);
  }
  if (!missing.empty())
    QV_CORPUS_MISSING(missing);
}

} // namespace importer_fuzz
} // namespace
