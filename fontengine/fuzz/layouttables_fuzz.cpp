// The GDEF, GSUB and GPOS readers over the tables of real fonts, truncated
// and mutated (their headers and lists most of all), and the layout model's
// project block of a real font mutated: every failure must be one of the
// engine's own exceptions, never a crash, a read out of range or a huge
// allocation. Run under AddressSanitizer in the sanitizer build.
#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/gdefreader.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/tables/fonttables.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {
namespace layouttables_fuzz {

using namespace qv;
using namespace qv::fontengine;

struct Source {
  const char* Package;
  const char* Path;
};

const Source kFonts[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNastaliqUrdu-Regular.ttf"},
    {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf"},
    {"fonts-sil-alkalami", "usr/share/fonts/truetype/alkalami/Alkalami-Regular.ttf"},
};

constexpr std::array<const char*, 3> kTags = {"GDEF", "GSUB", "GPOS"};

struct Input {
  int32_t Glyphs = 0;
  std::array<std::string, 3> Tables;
};

Input ReadFont(const std::string& aPath) {
  TFontContainer font;
  TOpenTypeImporter importer(font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  TMemoryStream file;
  file.LoadFromFile(aPath);
  importer.ImportFromStream(file, TImportContext::Normal);
  Input input;
  input.Glyphs = font.Count();
  for (size_t i = 0; i < kTags.size(); ++i)
    if (auto* table = importer.FontTables().Table<TTableOTBase>(kTags[i]))
      input.Tables[i].assign(reinterpret_cast<const char*>(table->Data().Memory()), size_t(table->Data().Size()));
  return input;
}

void Mutate(std::mt19937& aRng, std::string& aBytes) {
  if (aBytes.empty())
    return;
  // Half the changes land in the first bytes, where headers and lists are.
  auto position = [&] {
    const size_t span = aRng() % 2 == 0 ? std::min<size_t>(aBytes.size(), 2048) : aBytes.size();
    return size_t(aRng() % span);
  };
  switch (aRng() % 4) {
  case 0:  // truncated
    aBytes.resize(aRng() % (aBytes.size() + 1));
    break;
  case 1:  // a few bytes changed, small values favoured
    for (int i = 0, n = 1 + int(aRng() % 8); i < n; ++i)
      aBytes[position()] = char(aRng() % 3 == 0 ? aRng() % 4 : aRng());
    break;
  case 2:  // a 16- or 32-bit field set to its largest value
    for (int i = 0, n = 1 + int(aRng() % 3); i < n && aBytes.size() >= 4; ++i) {
      const size_t at = std::min(position(), aBytes.size() - 4) & ~size_t{1};
      const int width = aRng() % 2 == 0 ? 2 : 4;
      for (int k = 0; k < width; ++k)
        aBytes[at + size_t(k)] = char(0xFF);
    }
    break;
  default:  // a slice moved
    if (aBytes.size() > 8) {
      const size_t from = position(), to = position(), n = aRng() % 64;
      for (size_t k = 0; k < n && from + k < aBytes.size() && to + k < aBytes.size(); ++k)
        aBytes[to + k] = aBytes[from + k];
    }
    break;
  }
}

// GDEF, GSUB and GPOS read in turn into one model, as the import does;
// only the engine's own exceptions may leave a reader.
void ReadTables(int32_t aGlyphs, const std::array<std::string, 3>& aTables) {
  TFontContainer font;
  font.SetGlyphCount(aGlyphs);
  TOpenTypeFeatureSet& model = font.FeatureSet();
  for (size_t i = 0; i < kTags.size(); ++i) {
    if (aTables[i].empty())
      continue;
    TMemoryStream stream;
    stream.WriteBuffer(aTables[i].data(), int64_t(aTables[i].size()));
    stream.SetPosition(0);
    try {
      if (i == 0)
        TGDEFOpenTypeFeatureSetReader(model).LoadFromStream(stream);
      else if (i == 1)
        TGSUBOpenTypeFeatureSetReader(model).LoadFromStream(stream);
      else
        TGPOSOpenTypeFeatureSetReader(model).LoadFromStream(stream);
    } catch (const Exception&) {
    }
  }
  // What was read must be whole enough to be written and compared.
  TMemoryStream block;
  model.SaveToProjectStreamEx(block);
  model.UpdateReferenceCounters();
}

TEST(LayoutTablesFuzz, MutatedLayoutTables) {
  std::mt19937 rng(1511);
  std::vector<Input> inputs;
  std::string missing;
  for (const Source& font : kFonts) {
    const auto path = qv::testing::CorpusFile(font.Package, font.Path);
    if (path.empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + font.Package + "/" + font.Path;
      continue;
    }
    inputs.push_back(ReadFont(path.string()));
  }
  if (inputs.empty())
    QV_CORPUS_MISSING(missing);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int rounds = 0;
  for (; rounds < 3000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    const Input& input = inputs[rng() % inputs.size()];
    std::array<std::string, 3> tables = input.Tables;
    // One table or several at once.
    for (std::string& table : tables)
      if (rng() % 3 == 0)
        Mutate(rng, table);
    Mutate(rng, tables[rng() % tables.size()]);
    ReadTables(input.Glyphs, tables);
  }
  EXPECT_GT(rounds, 100);
  if (!missing.empty())
    QV_CORPUS_MISSING(missing);
}

// A real model's project block and undo records, mutated, read into a font
// with its glyphs and model.
TEST(LayoutTablesFuzz, MutatedProjectBlockOfARealModel) {
  const auto path = qv::testing::CorpusFile(kFonts[0].Package, kFonts[0].Path);
  if (path.empty())
    QV_CORPUS_MISSING(kFonts[0].Package);
  const Input input = ReadFont(path.string());
  std::string block;
  {
    TFontContainer font;
    font.SetGlyphCount(input.Glyphs);
    for (size_t i = 0; i < kTags.size(); ++i) {
      TMemoryStream stream;
      stream.WriteBuffer(input.Tables[i].data(), int64_t(input.Tables[i].size()));
      stream.SetPosition(0);
      if (i == 0)
        TGDEFOpenTypeFeatureSetReader(font.FeatureSet()).LoadFromStream(stream);
      else if (i == 1)
        TGSUBOpenTypeFeatureSetReader(font.FeatureSet()).LoadFromStream(stream);
      else
        TGPOSOpenTypeFeatureSetReader(font.FeatureSet()).LoadFromStream(stream);
    }
    TMemoryStream stream;
    font.FeatureSet().SaveToProjectStreamEx(stream);
    block.assign(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
  }
  std::string undo;
  std::string masters;
  {
    TFontContainer font;
    font.SetGlyphCount(input.Glyphs);
    TMemoryStream stream;
    stream.WriteBuffer(block.data(), int64_t(block.size()));
    stream.SetPosition(0);
    font.FeatureSet().LoadFromProjectStreamEx(stream);
    TMemoryStream u;
    font.FeatureSet().SaveToUndoStream(u);
    undo.assign(reinterpret_cast<const char*>(u.Memory()), size_t(u.Size()));
    TMemoryStream m;
    font.FeatureSet().SaveToUndoStreamMasters(m);
    masters.assign(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
  }
  std::mt19937 rng(1512);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 2000 && std::chrono::steady_clock::now() < deadline; ++round) {
    std::string bytes = block;
    Mutate(rng, bytes);
    TFontContainer font;
    font.SetGlyphCount(input.Glyphs);
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    try {
      font.FeatureSet().LoadFromProjectStreamEx(stream);
    } catch (const Exception&) {
    }
    // The undo records read into the whole model.
    font.FeatureSet().Clear(true);
    stream.SetPosition(0);
    stream.SetSize(0);
    stream.WriteBuffer(block.data(), int64_t(block.size()));
    stream.SetPosition(0);
    font.FeatureSet().LoadFromProjectStreamEx(stream);
    for (const std::string* record : {&undo, &masters}) {
      std::string changed = *record;
      Mutate(rng, changed);
      TMemoryStream u;
      u.WriteBuffer(changed.data(), int64_t(changed.size()));
      u.SetPosition(0);
      try {
        if (record == &undo)
          font.FeatureSet().LoadFromUndoStream(u);
        else
          font.FeatureSet().LoadFromUndoStreamMasters(u);
      } catch (const Exception&) {
      }
    }
  }
}

} // namespace layouttables_fuzz
} // namespace
