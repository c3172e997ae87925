// The CFF and CFF2 readers over real tables (fonts-ldco's malformed ones
// among them), truncated and mutated: every failure must be one of the
// readers' own exceptions, never a crash, a read out of range or a huge
// allocation; every glyph of a table that reads is decoded. Run under
// AddressSanitizer in the sanitizer build (scripts/test.sh).
#include "fontengine/base/streams.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/tables/cff2importer.h"
#include "fontengine/tables/cfftable.h"
#include "fontengine/tests/exact_stream.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {
namespace cff_fuzz {

using namespace qv;
using namespace qv::fontengine;
using qv::fontengine::testing::ExactStream;

std::string TableBytes(const std::string& aFile, const char* aTag) {
  TMemoryStream table;
  if (!sfnttest::LoadTable(aFile, aTag, table))
    return {};
  return std::string(reinterpret_cast<const char*>(table.Memory()), size_t(table.Size()));
}

void Mutate(std::mt19937& rng, std::string& bytes) {
  switch (rng() % 4) {
  case 0:  // truncated
    bytes.resize(rng() % (bytes.size() + 1));
    break;
  case 1:  // a few bytes changed, small values favoured
    for (int i = 0, n = 1 + int(rng() % 8); i < n && !bytes.empty(); ++i)
      bytes[rng() % bytes.size()] = char(rng() % 3 == 0 ? rng() % 4 : rng());
    break;
  case 2:  // a 16- or 32-bit field set to its largest value
    for (int i = 0, n = 1 + int(rng() % 3); i < n && bytes.size() >= 4; ++i) {
      const size_t at = rng() % (bytes.size() - 3);
      const int width = rng() % 2 == 0 ? 2 : 4;
      for (int k = 0; k < width; ++k)
        bytes[at + size_t(k)] = char(0xFF);
    }
    break;
  default:  // a slice moved
    if (bytes.size() > 8) {
      const size_t from = rng() % bytes.size(), to = rng() % bytes.size(), n = rng() % 64;
      for (size_t k = 0; k < n && from + k < bytes.size() && to + k < bytes.size(); ++k)
        bytes[to + k] = bytes[from + k];
    }
    break;
  }
}

// The header and DICT area is where a mutation matters most: half of the
// mutations go to the first kilobytes.
void MutateFavouringTheStart(std::mt19937& rng, std::string& bytes) {
  if (rng() % 2 == 0 || bytes.size() < 4096) {
    Mutate(rng, bytes);
    return;
  }
  std::string head = bytes.substr(0, 2048);
  Mutate(rng, head);
  if (head.size() == 2048)
    bytes.replace(0, 2048, head);
  else
    bytes.resize(head.size()), bytes.replace(0, head.size(), head);
}

void ReadCFF(const std::string& aBytes) {
  ExactStream s(aBytes);
  TTableCFF table;
  try {
    table.LoadFromStream(s);
  } catch (const Exception&) {
    return;
  }
  for (int32_t g = 0; g < table.GlyphCount(); ++g) {
    TOutlineElements outline(nullptr);
    try {
      table.GetGlyphOutlines(g, nullptr, outline);
    } catch (const Exception&) {
    }
    table.GetGlyphName(g);
  }
}

TEST(EngineCFFFuzz, MutatedCFFTables) {
  std::vector<std::string> inputs;
  std::string missing;  // the seeds there are fuzzed all the same
  for (const auto& [package, path] : std::vector<std::pair<const char*, const char*>>{
           {"fonts-urw-base35", "usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"},
           {"fonts-ldco", "usr/share/fonts/opentype/ldco/Sticks.otf"},
           {"fonts-ldco", "usr/share/fonts/opentype/ldco/Noam.otf"},
           {"fonts-allerta", "usr/share/fonts/opentype/allerta/allerta_medium.otf"}}) {
    const auto file = qv::testing::CorpusFile(package, path);
    if (file.empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + package + "/" + path;
      continue;
    }
    const std::string bytes = TableBytes(file.string(), "CFF ");
    if (!bytes.empty())
      inputs.push_back(bytes);
  }
  if (inputs.empty())
    QV_CORPUS_MISSING(missing);
  for (const auto& bytes : inputs)
    ReadCFF(bytes);
  std::mt19937 rng(3707);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  for (int round = 0; round < 3000 && std::chrono::steady_clock::now() < deadline; ++round) {
    std::string bytes = inputs[rng() % inputs.size()];
    MutateFavouringTheStart(rng, bytes);
    ReadCFF(bytes);
  }
  if (!missing.empty())
    QV_CORPUS_MISSING(missing);
}

TEST(EngineCFFFuzz, MutatedCFF2Tables) {
  QV_CORPUS_FILE(file, "pango1.0-tests", "usr/libexec/installed-tests/pango/fonts/Cantarell-VF.otf");
  const std::string original = TableBytes(file.string(), "CFF2");
  ASSERT_FALSE(original.empty());
  TMemoryStream maxp;
  ASSERT_TRUE(sfnttest::LoadTable(file.string(), "maxp", maxp));
  maxp.SetPosition(4);
  const int32_t glyphs = ReadUInt16BE(maxp);
  std::mt19937 rng(3708);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  for (int round = 0; round < 1500 && std::chrono::steady_clock::now() < deadline; ++round) {
    std::string bytes = original;
    if (round > 0)
      MutateFavouringTheStart(rng, bytes);
    TFontContainer font;
    // Cantarell's one axis: the importer needs only the count of used axes.
    TVariationAxis& axis = font.VariationAxes().AddVariationAxis(-1);
    axis.InitByTag("wght");
    axis.minValue = 100;
    axis.defaultValue = 400;
    axis.maxValue = 800;
    font.VariationAxes().RebuildIds();
    TVarTuple origin;
    origin.Add(0);
    font.FontMasters().DefaultMaster()->SetTuple(origin);
    for (int32_t g = 0; g < glyphs; ++g)
      font.AddGlyph("g" + std::to_string(g));
    ExactStream s(bytes);
    TCFF2Importer importer(font);
    try {
      importer.LoadFromCFF2Table(s);
      EXPECT_TRUE(round > 0 || font.FontMasters().Count() == 3);
    } catch (const Exception&) {
      EXPECT_GT(round, 0) << "the unchanged table reads";
    }
  }
}

} // namespace cff_fuzz
} // namespace
