// How fast Type 2 charstrings decode: every glyph of a CID-keyed CJK face
// (NotoSansCJK-Regular, 65535 glyphs, subroutines per Font DICT) read from
// its 'CFF ' table into cubic contours, against fontTools drawing the same
// glyphs with a RecordingPen in the same run. Both sides include reading
// the table; the best of three passes counts for each. Prints glyphs per
// second of both and their ratio.
//
//   cffdecoding-bench [FACE]
#include "bench/timedrun.h"
#include "fontengine/base/streams.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/tables/cfftable.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/corpus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace qv;
using namespace qv::fontengine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kDraw =
    "import sys\n"
    "from fontTools.ttLib import TTFont\n"
    "from fontTools.pens.recordingPen import RecordingPen\n"
    "font = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]), lazy=True)\n"
    "glyphs = font.getGlyphSet()\n"
    "for name in font.getGlyphOrder():\n"
    "    glyphs[name].draw(RecordingPen())\n";

// Seconds for one pass; aGlyphs and aFailed report what was decoded.
double DecodeAll(const std::string& aFile, uint32_t aFace, int32_t& aGlyphs, int32_t& aFailed) {
  const auto start = Clock::now();
  TMemoryStream bytes;
  if (!sfnttest::LoadTable(aFile, "CFF ", bytes, aFace))
    return -1;
  bytes.SetPosition(0);
  TTableCFF table;
  table.LoadFromStream(bytes);
  aGlyphs = table.GlyphCount();
  aFailed = 0;
  for (int32_t g = 0; g < aGlyphs; ++g) {
    TOutlineElements outline(nullptr);
    try {
      table.GetGlyphOutlines(g, nullptr, outline);
    } catch (const Exception&) {
      ++aFailed;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
  const uint32_t face = argc > 1 ? uint32_t(std::stoul(argv[1])) : 0;
  const auto file = qv::testing::CorpusFile("fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  if (file.empty()) {
    std::fprintf(stderr, "corpus missing (run scripts/corpus.sh)\n");
    return 1;
  }
  double ours = 1e300, theirs = 1e300;
  int32_t glyphs = 0, failed = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const double t = DecodeAll(file.string(), face, glyphs, failed);
    if (t < 0) {
      std::fprintf(stderr, "no CFF table in face %u\n", face);
      return 1;
    }
    ours = std::min(ours, t);
    const double r = qv::bench::TimedRun({"/usr/bin/python3", "-c", kDraw, file.string(), std::to_string(face)});
    if (r < 0) {
      std::fprintf(stderr, "fontTools did not run\n");
      return 1;
    }
    theirs = std::min(theirs, r);
  }
  std::printf("glyphs: %d (%d failed)\n", glyphs, failed);
  std::printf("engine:    %.3f s, %.0f glyphs/s\n", ours, glyphs / ours);
  std::printf("fontTools: %.3f s, %.0f glyphs/s\n", theirs, glyphs / theirs);
  std::printf("ratio (fontTools time / engine time): %.1f\n", theirs / ours);
  return 0;
}
