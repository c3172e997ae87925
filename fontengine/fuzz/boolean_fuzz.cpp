// The boolean operations and cuts over random contours: points of both
// kinds, repeated and collinear points, contours that touch, cross and
// coincide, huge and tiny coordinates and points that are no numbers (as
// damaged fonts give them). Every operation either succeeds with closed
// contours of at least 3 points or fails with one of its fixed texts.
// Run under AddressSanitizer in the sanitizer build (scripts/test.sh).
#include "fontengine/geometry/contourmsimanager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>

namespace {
namespace boolean_fuzz {

using namespace qv;
using namespace qv::fontengine;

const std::set<std::string> kTexts = {kMSITooComplexE8131, kMSITooComplexE8132, kMSITooComplexE8137,
                                      kMSIIntersectingE8138, kMSITimeoutE8140,    kMSIMixedCurves};

double Coordinate(std::mt19937& rng) {
  const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
  if (kind == 0)
    return NAN;
  if (kind == 1)
    return std::uniform_int_distribution<int>(0, 1)(rng) ? 1e300 : -1e300;
  if (kind < 5)
    return std::uniform_real_distribution<double>(-1e-6, 1e-6)(rng);
  // Mostly a coarse grid, so points repeat and edges coincide.
  return 10.0 * std::uniform_int_distribution<int>(0, 20)(rng);
}

std::unique_ptr<TContour> RandomContour(std::mt19937& rng, TBezierCurve aKind) {
  auto c = std::make_unique<TContour>(aKind);
  const int n = std::uniform_int_distribution<int>(0, 9)(rng);
  for (int i = 0; i < n; ++i)
    c->AddNewPointDouble(Coordinate(rng), Coordinate(rng), std::uniform_int_distribution<int>(0, 2)(rng) != 0);
  return c;
}

void Check(const TContourMSIManager& m) {
  for (int32_t i = 0; i < m.OutlineContours.Count(); ++i) {
    EXPECT_TRUE(m.OutlineContours[i]->Closed());
    EXPECT_GE(m.OutlineContours[i]->Count(), 3);
  }
}

TEST(BooleanFuzz, RandomContoursEndInResultsOrFixedErrors) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 4000; ++round) {
    const TBezierCurve kind = round % 3 == 0 ? bcCubicCFF : bcQuadraticTTF;
    TOutlineContours source;
    const int contours = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < contours; ++i)
      source.Add(RandomContour(rng, round % 7 == 0 && i == 1 ? bcCubicCFF : kind));
    TContourMSIManager m(kind, 0);
    try {
      if (round % 4 == 3) {
        const TLineDouble line = {TCoordinatePoint{Coordinate(rng), Coordinate(rng)},
                                  TCoordinatePoint{Coordinate(rng), Coordinate(rng)}};
        m.CutThroughContours(source, line);
      } else {
        m.OverlapAdd(source, static_cast<TMSIOperation>(round % 3));
      }
      Check(m);
    } catch (const Exception& e) {
      EXPECT_TRUE(kTexts.count(e.Message())) << round << ": " << e.Message();
    }
  }
}

} // namespace boolean_fuzz
} // namespace
