// The sfnt table readers over the tables of real fonts (the malformed ones
// of the corpus among them), truncated and mutated: every failure must be
// one of the readers' own exceptions, never a crash, a read out of range or
// a huge allocation; what was read must be writable again. Run under
// AddressSanitizer in the sanitizer build (scripts/test.sh).
#include "fontengine/base/streams.h"
#include "fontengine/tables/cmaptable.h"
#include "fontengine/tables/colortables.h"
#include "fontengine/tables/fonttables.h"
#include "fontengine/tables/kerntable.h"
#include "fontengine/tables/metrictables.h"
#include "fontengine/tables/posttable.h"
#include "fontengine/tests/exact_stream.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>

namespace {
namespace tables_fuzz {

using namespace qv;
using namespace qv::fontengine;
using qv::fontengine::testing::ExactStream;

struct Source {
  const char* Package;
  const char* Path;
};

const Source kFonts[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"fonts-hosny-amiri", "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf"},
    {"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf"},
    {"fonts-dclfonts", "usr/share/fonts/truetype/dclfonts/DCLMarker-Regular.ttf"},
    {"fonts-samyak-orya", "usr/share/fonts/truetype/samyak-fonts/Samyak-Oriya.ttf"},
    {"fonts-mona", "usr/share/fonts/truetype/mona/mona.ttf"},
    {"fonts-povray", "usr/share/fonts/truetype/povray/timrom.ttf"},
    {"fonts-ldco", "usr/share/fonts/truetype/ldco/Kimchi.ttf"},
};

using Reader = std::function<void(TStream&)>;

template <class T>
void ReadAndWrite(TStream& s) {
  T table;
  table.LoadFromStream(s);
  TMemoryStream out;
  table.SaveToStream(out);
}

// Each reader with the glyph counts the import gives it.
const std::vector<std::pair<const char*, Reader>>& Readers() {
  static const std::vector<std::pair<const char*, Reader>> kReaders = {
      {"head", ReadAndWrite<TTableHead>},
      {"hhea", ReadAndWrite<TTableHhea>},
      {"vhea", ReadAndWrite<TTableVhea>},
      {"maxp", [](TStream& s) { TTableMaxp().LoadFromStream(s); }},
      {"OS/2", ReadAndWrite<TTableOS_2>},
      {"hmtx", [](TStream& s) {
         TTableHmtx t;
         t.InitializeNumGlyphs(int32_t(s.Size() % 3000));
         t.SetNumberOfLongMetrics(int32_t(s.Size() % 700) + 1);
         t.LoadFromStream(s);
         TMemoryStream out;
         t.SaveToStream(out);
       }},
      {"loca", [](TStream& s) {
         TTableLoca t;
         t.NumGlyphs = int32_t(s.Size() / 3);
         t.indexToLocFormat = int16_t(s.Size() % 2);
         t.LoadFromStream(s);
       }},
      {"gasp", ReadAndWrite<TTableGasp>},
      {"meta", ReadAndWrite<TTableMeta>},
      {"cmap", [](TStream& s) {
         TTableCmap t;
         t.InitializeNumGlyphs(int32_t(s.Size() % 5) == 0 ? 0 : 2000);
         t.LoadFromStream(s);
         ImportCmap(t, 2000, true);
         TMemoryStream out;
         t.SaveToStream(out);
       }},
      {"post", ReadAndWrite<TTablePost>},
      {"COLR", ReadAndWrite<TTableCOLR>},
      {"CPAL", ReadAndWrite<TTableCPAL>},
      {"SVG ", ReadAndWrite<TTableSVG>},
      {"kern", ReadAndWrite<TTableKern>},
  };
  return kReaders;
}

void Survives(const Reader& aRead, const std::string& aBytes) {
  ExactStream s(aBytes);
  try {
    aRead(s);
  } catch (const EStreamError&) {
  } catch (const FontException&) {
  }
}

std::string TableBytes(const std::string& aFile, const char* aTag) {
  TMemoryStream table;
  if (!sfnttest::LoadTable(aFile, aTag, table))
    return {};
  return std::string(reinterpret_cast<const char*>(table.Memory()), size_t(table.Size()));
}

// The malformed fonts of the corpus read as they are.
TEST(EngineTablesFuzz, CorpusTablesAsTheyAre) {
  std::string missing;  // the fonts there are read all the same
  for (const auto& font : kFonts) {
    const auto path = qv::testing::CorpusFile(font.Package, font.Path);
    if (path.empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + font.Package + "/" + font.Path;
      continue;
    }
    for (const auto& [tag, read] : Readers()) {
      SCOPED_TRACE(std::string(font.Path) + " " + tag);
      const std::string bytes = TableBytes(path.string(), tag);
      if (!bytes.empty())
        Survives(read, bytes);
    }
  }
  if (!missing.empty())
    QV_CORPUS_MISSING(missing);
}

TEST(EngineTablesFuzz, TruncatedAndMutatedTables) {
  std::mt19937 rng(3601);
  std::vector<std::pair<const Reader*, std::string>> inputs;
  std::string missing;  // the fonts there are fuzzed all the same
  for (const auto& font : kFonts) {
    const auto path = qv::testing::CorpusFile(font.Package, font.Path);
    if (path.empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + font.Package + "/" + font.Path;
      continue;
    }
    for (const auto& [tag, read] : Readers()) {
      std::string bytes = TableBytes(path.string(), tag);
      // Long tables are cut, so that the loop spends its time on headers.
      if (bytes.size() > 20000)
        bytes.resize(20000);
      if (!bytes.empty())
        inputs.push_back({&read, bytes});
    }
  }
  if (inputs.empty())
    QV_CORPUS_MISSING(missing);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 4000 && std::chrono::steady_clock::now() < deadline; ++round) {
    const auto& [read, original] = inputs[rng() % inputs.size()];
    std::string bytes = original;
    switch (rng() % 4) {
    case 0:  // truncated
      bytes.resize(rng() % (bytes.size() + 1));
      break;
    case 1:  // a few bytes changed, small values favoured
      for (int i = 0, n = 1 + int(rng() % 8); i < n; ++i)
        bytes[rng() % bytes.size()] = char(rng() % 3 == 0 ? rng() % 4 : rng());
      break;
    case 2:  // a 16- or 32-bit field set to its largest value
      for (int i = 0, n = 1 + int(rng() % 3); i < n && bytes.size() >= 4; ++i) {
        const size_t at = (rng() % (bytes.size() - 3)) & ~size_t{1};
        const int width = rng() % 2 == 0 ? 2 : 4;
        for (int k = 0; k < width; ++k)
          bytes[at + size_t(k)] = char(0xFF);
      }
      break;
    default:  // a slice moved
      if (bytes.size() > 8) {
        const size_t from = rng() % (bytes.size() / 2), to = rng() % (bytes.size() / 2), n = rng() % 64;
        for (size_t k = 0; k < n && from + k < bytes.size() && to + k < bytes.size(); ++k)
          bytes[to + k] = bytes[from + k];
      }
      break;
    }
    Survives(*read, bytes);
  }
  if (!missing.empty())
    QV_CORPUS_MISSING(missing);
}

// Records that all point at one subtable covering the whole code space stay
// within the table's mapping budget (and time).
TEST(EngineTablesFuzz, CmapRecordsSharingAHugeSubtable) {
  std::string table;
  auto put16 = [&](uint32_t v) { table += char(v >> 8), table += char(v); };
  auto put32 = [&](uint32_t v) { put16(v >> 16), put16(v & 0xFFFF); };
  const uint32_t records = 40;
  put16(0), put16(records);
  for (uint32_t i = 0; i < records; ++i)
    put16(1), put16(0), put32(4 + 8 * records);
  put16(13), put16(0), put32(28), put32(0), put32(1);
  put32(0), put32(0x10FFFF), put32(1);
  ExactStream s(table);
  TTableCmap cmap;
  const auto start = std::chrono::steady_clock::now();
  cmap.LoadFromStream(s);
  size_t total = 0;
  for (int32_t i = 0; i < cmap.NumberOfEncodingTables(); ++i)
    total += size_t(cmap.GetCmapEncodingTableEntry(i).CmapEncodingSubTable->Count());
  EXPECT_EQ(total, 4u * 0x110000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

} // namespace tables_fuzz
} // namespace
