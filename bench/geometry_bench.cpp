// Bounding boxes (point, ink, on-curve) and contour directions for every
// glyph of a large CJK face (NotoSansCJK-Regular, 65535 glyphs of cubic
// outlines), as glyphs per second and as a ratio to a baseline measured in
// the same run: one pass over the same points that only takes their box.
//
// The outlines are exported once with fontTools (about half a minute) into
// bench-data/ beside this program and read from there afterwards.
#include "bench/outline_cache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace qv::fontengine;
using namespace qv::fontengine::testing;

namespace {

constexpr const char* kPackage = "fonts-noto-cjk";
constexpr const char* kFont = "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

const std::vector<TGlyphOutline>* Glyphs(std::string& aError) {
  static std::vector<TGlyphOutline> glyphs;
  static std::string error;
  static const std::vector<TGlyphOutline>* loaded =
      ::qv::bench::CachedGlyphOutlines(kPackage, kFont, "NotoSansCJK-Regular", glyphs, error);
  aError = error;
  return loaded;
}

// The baseline: the box of every point, straight from the point lists.
void PointBoxes(const std::vector<TGlyphOutline>& aGlyphs) {
  for (const TGlyphOutline& g : aGlyphs) {
    TDoubleRect r{1e300, 1e300, -1e300, -1e300};
    for (int32_t i = 0; i < g.Contours->Count(); ++i)
      for (const TTrueTypePoint* p : *(*g.Contours)[i])
        r = {std::min(r.Left, p->Coordinate.X), std::min(r.Top, p->Coordinate.Y),
             std::max(r.Right, p->Coordinate.X), std::max(r.Bottom, p->Coordinate.Y)};
    benchmark::DoNotOptimize(r);
  }
}

void BoxesAndDirections(const std::vector<TGlyphOutline>& aGlyphs) {
  for (const TGlyphOutline& g : aGlyphs) {
    const TBoundingRects boxes = g.Contours->CalcBoundings(0);
    benchmark::DoNotOptimize(boxes);
    for (int32_t i = 0; i < g.Contours->Count(); ++i)
      benchmark::DoNotOptimize((*g.Contours)[i]->ContourDirection());
  }
}

void BM_CjkBoxesAndDirections(benchmark::State& state) {
  std::string error;
  const std::vector<TGlyphOutline>* glyphs = Glyphs(error);
  if (!glyphs) {
    state.SkipWithError(error.c_str());
    return;
  }
  ::qv::bench::TimeAgainstBaseline(state, *glyphs, PointBoxes, BoxesAndDirections, "ratio_to_point_box_pass");
}
BENCHMARK(BM_CjkBoxesAndDirections)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
