// Overlap removal (the union of a glyph's contours) over every glyph of
// DejaVu Sans (about 6000 glyphs of quadratic outlines), as glyphs per
// second and as a ratio to a baseline measured in the same run: one pass
// that only copies every glyph's contours into the operation's working
// contours.
//
// The outlines are exported once with fontTools into bench-data/ beside
// this program and read from there afterwards.
#include "bench/outline_cache.h"
#include "fontengine/geometry/contourmsimanager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

using namespace qv::fontengine;
using namespace qv::fontengine::testing;

namespace {

const std::vector<TGlyphOutline>* Glyphs(std::string& aError) {
  static std::vector<TGlyphOutline> glyphs;
  static std::string error;
  static const std::vector<TGlyphOutline>* loaded = ::qv::bench::CachedGlyphOutlines(
      "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVuSans", glyphs, error);
  aError = error;
  return loaded;
}

void CopyOnly(const std::vector<TGlyphOutline>& aGlyphs) {
  for (const TGlyphOutline& g : aGlyphs) {
    TContourMSIList list(0);
    for (int32_t i = 0; i < g.Contours->Count(); ++i)
      list.Add(*(*g.Contours)[i]);
    benchmark::DoNotOptimize(list.Count());
  }
}

// Glyphs the operation refused (too complex) are counted, not fatal.
int RemoveOverlaps(const std::vector<TGlyphOutline>& aGlyphs) {
  int refused = 0;
  for (const TGlyphOutline& g : aGlyphs) {
    TOutlineContours source;
    source.Assign(*g.Contours);
    TContourMSIManager m(bcQuadraticTTF, 0);
    try {
      m.OverlapAdd(source, opUnion);
    } catch (const std::exception&) {
      ++refused;
    }
    benchmark::DoNotOptimize(m.OutlineContours.Count());
  }
  return refused;
}

void BM_RemoveOverlapsDejaVuSans(benchmark::State& state) {
  std::string error;
  const std::vector<TGlyphOutline>* glyphs = Glyphs(error);
  if (!glyphs) {
    state.SkipWithError(error.c_str());
    return;
  }
  int refused = 0;
  ::qv::bench::TimeAgainstBaseline(
      state, *glyphs, CopyOnly, [&](const std::vector<TGlyphOutline>& g) { refused = RemoveOverlaps(g); },
      "ratio_to_copy_pass");
  state.counters["refused"] = refused;
}
BENCHMARK(BM_RemoveOverlapsDejaVuSans)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
