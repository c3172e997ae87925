// How fast the layout writer writes real tables: DejaVu Sans's and Noto
// Nastaliq Urdu's GSUB (221 KB, mostly Extension lookups) written from the
// model the importer read (the table's copy of the model, its preparation
// and the writing), against fontTools compiling the same tables, decompiled
// beforehand, in the same run (a python3 program that times only the
// compile). The best of three passes counts for each. Prints both times and
// their ratio (engine / fontTools; below 1 is faster).
//
//   layoutwriter-bench
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/layouttablewriter.h"
#include "fontengine/model/fontcontainer.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::fontengine;
using Clock = std::chrono::steady_clock;

namespace {

// GPOS joins the comparison once its subtables write themselves.
constexpr bool kWithGPOS = false;

constexpr const char* kCompile =
    "import sys, time\n"
    "from fontTools.ttLib import TTFont\n"
    "font = TTFont(sys.argv[1], lazy=False)\n"
    "best = {}\n"
    "for tag in sys.argv[2:]:\n"
    "    table = font[tag]\n"
    "    table.table.ensureDecompiled(recurse=True)\n"
    "    for _ in range(3):\n"
    "        start = time.perf_counter()\n"
    "        table.compile(font)\n"
    "        best[tag] = min(best.get(tag, 1e300), time.perf_counter() - start)\n"
    "print(sum(best.values()))\n";

// Seconds to write the tables once.
double WriteOnce(TOpenTypeFeatureSet& aModel, size_t& aBytes) {
  const auto start = Clock::now();
  aBytes = 0;
  for (TLayoutTableType table : {ltGSUB, ltGPOS}) {
    if (table == ltGPOS && !kWithGPOS)
      continue;
    auto copy = TLayoutTableWriter::TableModel(aModel, table);
    TMemoryStream out;
    copy->SaveToFontStream(out);
    aBytes += size_t(out.Size());
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
  struct TFont {
    const char* Package;
    const char* Path;
  };
  const TFont fonts[] = {
      {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNastaliqUrdu-Regular.ttf"},
  };
  double oursTotal = 0, theirsTotal = 0;
  for (const TFont& f : fonts) {
    const auto file = qv::testing::CorpusFile(f.Package, f.Path);
    if (file.empty()) {
      std::fprintf(stderr, "corpus missing (run scripts/corpus.sh)\n");
      return 1;
    }
    TFontContainer font;
    TOpenTypeImporter importer(font);
    importer.IsReadOnly = true;
    importer.FixGlyphNames = fgnNever;
    TMemoryStream bytes;
    bytes.LoadFromFile(file.string());
    importer.ImportFromStream(bytes, TImportContext::Normal);
    double ours = 1e300;
    size_t written = 0;
    for (int pass = 0; pass < 3; ++pass)
      ours = std::min(ours, WriteOnce(font.FeatureSet(), written));
    std::vector<std::string> args = {"/usr/bin/python3", "-c", kCompile, file.string(), "GSUB"};
    if (kWithGPOS)
      args.push_back("GPOS");
    int code = -1;
    const std::string out = qv::testing::RunProgram(args, &code);
    if (code != 0) {
      std::fprintf(stderr, "fontTools did not run: %s\n", out.c_str());
      return 1;
    }
    const double theirs = std::stod(out);
    std::printf("%s: engine %.3f s (%zu bytes), fontTools %.3f s, ratio %.2f\n", file.filename().c_str(), ours, written,
                theirs, ours / theirs);
    oursTotal += ours;
    theirsTotal += theirs;
  }
  std::printf("ratio (engine time / fontTools time): %.2f\n", oursTotal / theirsTotal);
  return 0;
}
