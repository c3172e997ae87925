// The outline optimiser over the glyphs of DejaVu Sans (quadratic) and a CFF
// font (cubic): every optimised contour stays within the tolerance of its
// input, checked by dense sampling of both outlines; and the rules of the
// merging on small contours.
#include "fontengine/geometry/contour.h"
#include "fontengine/tests/glyph_outlines.h"
#include "fontengine/tests/outline_sampling.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {
namespace outlineoptimizer_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::testing;

// Optimises copies of contours and measures how far each result strays from its untouched input.
// The font tests send exported glyphs through OptimizeAll, which checks every contour against the
// tolerance and returns totals. The remaining tests build a few points with Make and check which
// points survive. In both groups the input has to be kept apart, because OptimizeContour changes
// the contour it is called on.
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNimbus = "usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

struct TStats {
  int Contours = 0;
  int64_t PointsBefore = 0;
  int64_t PointsAfter = 0;
  double Worst = 0;
};

// Takes every aStep-th glyph, so a large font can be sampled instead of run in full. Contours with
// fewer than three points are skipped and do not count in the totals.
TStats OptimizeAll(const std::vector<TGlyphOutline>& aGlyphs, double aTolerance, int aStep) {
  TStats stats;
  int reported = 0;
  for (size_t g = 0; g < aGlyphs.size(); g += size_t(aStep)) {
    const TOutlineContours& set = *aGlyphs[g].Contours;
    for (int32_t i = 0; i < set.Count(); ++i) {
      const TContour& input = *set[i];
      if (input.Count() < 3)
        continue;
      // The copy is made with the same curve kind as the input, which stays unchanged as the
      // reference for the deviation and the failure message.
      TContour work(input.BezierCurve());
      work.Assign(input);
      work.OptimizeContour(aTolerance, true);
      ++stats.Contours;
      stats.PointsBefore += input.Count();
      stats.PointsAfter += work.Count();
      const double d = OutlineDeviation(work, input, 32);
      stats.Worst = std::max(stats.Worst, d);
      // Only the first ten bad contours are printed, but the first already fails the test, so no
      // final count is needed. Worst is updated before this check and therefore includes the
      // failures.
      if (d > aTolerance && ++reported <= 10)
        ADD_FAILURE() << "glyph " << aGlyphs[g].GlyphId << " contour " << i << ": " << d << " from "
                      << input.ToPath(true) << " to " << work.ToPath(true);
    }
  }
  return stats;
}

std::unique_ptr<TContour> Make(TBezierCurve aKind, std::initializer_list<std::array<double, 3>> aPoints) {
  auto c = std::make_unique<TContour>(aKind);
  for (const auto& p : aPoints)
    c->AddNewPointDouble(p[0], p[1], p[2] != 0);
  return c;
}

TEST(OutlineOptimizerFonts, DejaVuSansContoursStayWithinTheTolerance) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  const auto glyphs = ExportGlyphOutlines(font, {0, 0, 0, false}, ::qv::testing::ScratchDir("optimizer") / "g.bin");
  for (double tolerance : {1.0, 4.0}) {
    // A step of 3 optimises a third of the glyphs for each tolerance. The minimum number of
    // contours makes sure that enough were really compared.
    const TStats s = OptimizeAll(glyphs, tolerance, 3);
    EXPECT_GT(s.Contours, 2000);
    EXPECT_LT(s.PointsAfter, s.PointsBefore) << tolerance << ": " << s.PointsBefore << " points, worst " << s.Worst;
    RecordProperty("worst deviation at " + std::to_string(tolerance), std::to_string(s.Worst));
  }
}

TEST(OutlineOptimizerFonts, CffContoursStayWithinTheTolerance) {
  QV_CORPUS_FILE(font, "fonts-urw-base35", kNimbus);
  const auto glyphs = ExportGlyphOutlines(font, {0, 0, 0, false}, ::qv::testing::ScratchDir("optimizer") / "g.bin");
  for (double tolerance : {1.0, 4.0}) {
    // Here every glyph is used. Fewer points are not demanded of this font, only that each contour
    // stays within the tolerance.
    const TStats s = OptimizeAll(glyphs, tolerance, 1);
    EXPECT_GT(s.Contours, 500);
    RecordProperty("worst deviation at " + std::to_string(tolerance), std::to_string(s.Worst));
  }
}

TEST(OutlineOptimizer, TwoSmoothQuadraticsMergeIntoOne) {
  // Two halves of one parabola: the join point is no extreme.
  const TQuadraticSplit h = QuadraticSplit({0, 0}, {100, 300}, {400, 400}, 0.5);
  auto c = Make(bcQuadraticTTF, {{h[0].X, h[0].Y, 1}, {h[1].X, h[1].Y, 0}, {h[2].X, h[2].Y, 1}, {h[3].X, h[3].Y, 0},
                                 {h[4].X, h[4].Y, 1}, {400, 0, 1}});
  auto before = std::make_unique<TContour>(bcQuadraticTTF);
  before->Assign(*c);
  c->OptimizeContour(1, true);
  EXPECT_EQ(c->Count(), 4) << c->ToPath(true);
  EXPECT_LT(OutlineDeviation(*c, *before), 1);
}

TEST(OutlineOptimizer, CubicCornersAreNeverMergedAcross) {
  // At (50, 100) the curve arrives horizontally from (20, 100) and leaves downwards to (100, 80),
  // which makes a corner.
  auto corner = Make(bcCubicCFF, {{0, 0, 1}, {0, 50, 0}, {20, 100, 0}, {50, 100, 1}, {100, 80, 0}, {150, 50, 0},
                                  {200, 0, 1}, {100, -50, 1}});
  auto before = std::make_unique<TContour>(bcCubicCFF);
  before->Assign(*corner);
  // The tolerance is generous on purpose: at 50 the distance alone would hardly hold the point, so
  // it has to survive because it is a corner.
  corner->OptimizeContour(50, false);
  bool cornerKept = false;
  for (const TTrueTypePoint* p : *corner)
    cornerKept = cornerKept || (p->OnCurve && p->Coordinate == TCoordinatePoint{50, 100});
  EXPECT_TRUE(cornerKept) << corner->ToPath(true);

  // A smooth join of two cubics of one curve goes.
  const TCubicSplit k = CubicSplit({0, 0}, {50, 150}, {150, 200}, {300, 250}, 0.5);
  // The two halves share the point k[3]. Merging removes it and puts two control points in place
  // of four, so 8 points become 5.
  auto smooth = Make(bcCubicCFF, {{k[0].X, k[0].Y, 1}, {k[1].X, k[1].Y, 0}, {k[2].X, k[2].Y, 0}, {k[3].X, k[3].Y, 1},
                                  {k[4].X, k[4].Y, 0}, {k[5].X, k[5].Y, 0}, {k[6].X, k[6].Y, 1}, {300, 0, 1}});
  before->Assign(*smooth);
  smooth->OptimizeContour(1, false);
  EXPECT_EQ(smooth->Count(), 5) << smooth->ToPath(true);
  EXPECT_LT(OutlineDeviation(*smooth, *before), 1);
}

TEST(OutlineOptimizer, SmallContoursAndToleranceLimits) {
  // Few points: only the preparation and the redundant points.
  auto small = Make(bcQuadraticTTF, {{0, 0, 1}, {50, 0, 1}, {100, 0, 1}, {50, 80, 1}});
  small->OptimizeContour(1, true);
  EXPECT_EQ(small->Count(), 3) << small->ToPath(true);

  TContour circle(bcQuadraticTTF);
  circle.AsEllipse(0, 0, 300, 300);
  // Each call starts from a fresh copy of the circle, so the results differ only through the
  // tolerance.
  auto result = [&](double aTolerance) {
    TContour c(bcQuadraticTTF);
    c.Assign(circle);
    c.OptimizeContour(aTolerance, true);
    return c.ToPath(true);
  };
  // Equal results show the tolerance being held within limits: 0.1 works like 0.25, and 1000 like
  // 500.
  EXPECT_EQ(result(0.1), result(0.25));
  EXPECT_EQ(result(1000), result(500));
  TContour one(bcCubicCFF);
  one.AddNewPointDouble(1, 2, true);
  // A single point has no segment to merge and must come through unchanged in number.
  one.OptimizeContour(1, true);
  EXPECT_EQ(one.Count(), 1);
}

} // namespace outlineoptimizer_test
} // namespace
