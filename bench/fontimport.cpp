// How fast a whole font imports: DejaVuSans read by the font importer into
// a font container (as the sample panel loads it), against fontTools
// decompiling every table of the same file (TTFont(path, lazy=False) and
// ensureDecompiled()) in the same run. fontTools times itself, so its
// interpreter start is not counted; the best of five passes counts for
// each. Prints both times and their ratio.
//
//   fontimport-bench [FONT]
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>

using namespace qv;
using namespace qv::fontengine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kDecompile =
    "import sys, time\n"
    "from fontTools.ttLib import TTFont\n"
    "best = 1e300\n"
    "for _ in range(5):\n"
    "    start = time.perf_counter()\n"
    "    font = TTFont(sys.argv[1], lazy=False)\n"
    "    font.ensureDecompiled()\n"
    "    best = min(best, time.perf_counter() - start)\n"
    "print(best)\n";

// Seconds for one import from the file's bytes in memory. The container
// outlives the clock: the loader hands it on, it is not freed after reading.
double ImportOnce(const std::string& aFile, int32_t& aGlyphs) {
  TMemoryStream bytes;
  bytes.LoadFromFile(aFile);
  auto container = std::make_unique<TFontContainer>();
  const auto start = Clock::now();
  bytes.SetPosition(0);
  {
    TOpenTypeImporter importer(*container);
    importer.IsReadOnly = true;
    importer.FixGlyphNames = fgnNever;
    importer.ImportFromStream(bytes, TImportContext::Normal);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  aGlyphs = container->Count();
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  std::string file = argc > 1 ? argv[1] : "";
  if (file.empty())
    file = qv::testing::CorpusFile("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").string();
  if (file.empty()) {
    std::fprintf(stderr, "corpus missing (run scripts/corpus.sh)\n");
    return 1;
  }
  double ours = 1e300;
  int32_t glyphs = 0;
  try {
    for (int pass = 0; pass < 5; ++pass)
      ours = std::min(ours, ImportOnce(file, glyphs));
  } catch (const Exception& e) {
    std::fprintf(stderr, "import failed: %s\n", e.Message().c_str());
    return 1;
  }
  int code = -1;
  const std::string output = qv::testing::RunProgram({"/usr/bin/python3", "-c", kDecompile, file}, &code);
  if (code != 0) {
    std::fprintf(stderr, "fontTools did not run: %s\n", output.c_str());
    return 1;
  }
  const double theirs = std::stod(output);
  std::printf("font: %s (%d glyphs)\n", file.c_str(), glyphs);
  std::printf("engine import:       %.4f s\n", ours);
  std::printf("fontTools decompile: %.4f s\n", theirs);
  std::printf("ratio (engine time / fontTools time): 1/%.1f\n", theirs / ours);
  return 0;
}
