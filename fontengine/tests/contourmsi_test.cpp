// Boolean operations on contours: the working contours' own tests, then
// union, intersection and exclusion of hand-made fixtures and of real glyphs
// overlapping a shifted copy of themselves, measured against shapely over
// the outlines flattened (boolean_reference.py), then every error text and
// the cuts along a line.
#include "fontengine/geometry/contourmsi.h"
#include "fontengine/geometry/contourmsimanager.h"
#include "fontengine/tests/glyph_outlines.h"
#include "fontengine/tests/outline_sampling.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace contourmsi_test {

using testing::SampleContour;

struct TPt {
  double X, Y;
  bool On = true;
};

std::unique_ptr<TContour> MakeContour(const std::vector<TPt>& aPoints, TBezierCurve aKind = bcQuadraticTTF) {
  auto c = std::make_unique<TContour>(aKind);
  for (const TPt& p : aPoints)
    c->AddNewPointDouble(p.X, p.Y, p.On);
  return c;
}

// Clockwise (Y up) unless aClockwise is false.
std::unique_ptr<TContour> Rect(double x0, double y0, double x1, double y1, bool aClockwise = true) {
  std::vector<TPt> p = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
  if (!aClockwise)
    std::reverse(p.begin(), p.end());
  return MakeContour(p);
}

// A circle of off-curve points only (quadratic) or of four cubic arcs.
std::unique_ptr<TContour> Circle(double cx, double cy, double r, TBezierCurve aKind = bcQuadraticTTF) {
  std::vector<TPt> p;
  if (aKind == bcQuadraticTTF) {
    const double R = r / std::cos(M_PI / 8);
    for (int k = 0; k < 8; ++k) {  // clockwise: the angle falls
      const double a = -k * M_PI / 4;
      p.push_back({cx + R * std::cos(a), cy + R * std::sin(a), false});
    }
  } else {
    const double k = 0.5523 * r;  // counter-clockwise, as cubic outlines run
    p = {{cx + r, cy},     {cx + r, cy + k, false}, {cx + k, cy + r, false}, {cx, cy + r},
         {cx - k, cy + r, false}, {cx - r, cy + k, false}, {cx - r, cy},     {cx - r, cy - k, false},
         {cx - k, cy - r, false}, {cx, cy - r},     {cx + k, cy - r, false}, {cx + r, cy - k, false}};
  }
  return MakeContour(p, aKind);
}

void AddAll(TOutlineContours& aSet, std::vector<std::unique_ptr<TContour>> aContours) {
  for (auto& c : aContours)
    aSet.Add(std::move(c));
}

std::vector<std::unique_ptr<TContour>> List(std::unique_ptr<TContour> a, std::unique_ptr<TContour> b = nullptr,
                                            std::unique_ptr<TContour> c = nullptr) {
  std::vector<std::unique_ptr<TContour>> v;
  for (auto* p : {&a, &b, &c})
    if (*p)
      v.push_back(std::move(*p));
  return v;
}

const char* OpName(TMSIOperation aOperation) {
  return aOperation == opUnion ? "union" : (aOperation == opIntersection ? "intersection" : "exclusion");
}

void WriteRings(std::ostream& aOut, const TOutlineContours& aSet) {
  for (int32_t i = 0; i < aSet.Count(); ++i) {
    aOut << "ring";
    for (const TCoordinatePoint& p : SampleContour(*aSet[i], 32))
      aOut << ' ' << p.X << ' ' << p.Y;
    aOut << '\n';
  }
}

struct TReference {
  double Ratio = 1, RefArea = 0, Area = 0;
  int MinW = 0, MaxW = 0;
};

// Collects cases (input, operation, result) and measures them in one run of
// the reference script.
class TReferenceBatch {
public:
  void Add(const std::string& aName, const TOutlineContours& aInput, TMSIOperation aOperation,
           const TOutlineContours& aResult) {
    fText << "case " << aName << "\nop " << OpName(aOperation) << "\ninput\n";
    WriteRings(fText, aInput);
    fText << "result\n";
    WriteRings(fText, aResult);
  }

  std::map<std::string, TReference> Run(const char* aScratch) {
    const auto file = ::qv::testing::ScratchDir(aScratch) / "cases.txt";
    std::ofstream(file) << fText.str();
    std::istringstream out(::qv::testing::RunProgram({"/usr/bin/python3", QV_BOOLEAN_REFERENCE_SCRIPT, file.string()}));
    std::map<std::string, TReference> result;
    std::string name, key;
    while (out >> name) {
      TReference r;
      out >> key >> r.Ratio >> key >> r.MinW >> key >> r.MaxW >> key >> r.RefArea >> key >> r.Area;
      result[name] = r;
    }
    return result;
  }

private:
  std::ostringstream fText;
};

// --- Working contours ---

TEST(ContourMSI, TimeLimits) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 5000}, {1, 1}, {4999, 4999}, {5000, 5000}, {(1ULL << 32) + 1, 5000}};
  for (const auto& [requested, limit] : cases) {
    EXPECT_EQ(TContourMSIManager(bcQuadraticTTF, requested).Timeout(), limit) << requested;
    EXPECT_EQ(TContourMSIList(requested).Timeout(), limit) << requested;
  }
}

TEST(ContourMSI, QuadraticCopyGetsVirtualMidpointsAndWritesBackOnlyRealPoints) {
  const auto source = MakeContour({{0, 0, false}, {0, 100, false}, {100, 100, false}, {100, 0, false}});
  TContourMSI c(bcCubicCFF);
  c.Assign(*source);
  EXPECT_EQ(c.BezierCurve(), bcQuadraticTTF);
  ASSERT_EQ(c.Count(), 8);
  EXPECT_TRUE(c.Items(0).OnCurve);  // starts on a (virtual) on-curve point
  int virtuals = 0;
  for (int32_t i = 0; i < c.Count(); ++i)
    virtuals += c.Items(i).IsVirtual() ? 1 : 0;
  EXPECT_EQ(virtuals, 4);
  TContour back(bcCubicCFF);
  c.AssignTo(back);
  EXPECT_EQ(back.BezierCurve(), bcQuadraticTTF);
  EXPECT_TRUE(back.Equals(*source));

  // Copies share their points; a point lives while any contour holds it.
  auto copy = std::make_unique<TContourMSI>(bcCubicCFF);
  copy->ListCopy(c);
  EXPECT_EQ(c.PointRefCount(0), 2);
  copy.reset();
  EXPECT_EQ(c.PointRefCount(0), 1);
}

TEST(ContourMSI, PointInContourCountsLowerEndsOnly) {
  TContourMSI square(bcQuadraticTTF);
  square.Assign(*MakeContour({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  const struct {
    double X, Y;
    bool Inside;
  } cases[] = {{0.5, 0.5, true}, {0.5, 0, true}, {1, 0.5, false}, {0.5, 1, false}, {2, 0.5, false}};
  for (const auto& c : cases)
    EXPECT_EQ(square.PointInContour(c.X, c.Y), c.Inside) << c.X << "," << c.Y;
}

TEST(ContourMSI, OverlapStatus) {
  auto msi = [](std::unique_ptr<TContour> c) {
    auto m = std::make_unique<TContourMSI>(bcQuadraticTTF);
    m->Assign(*c);
    return m;
  };
  const auto big = msi(Rect(0, 0, 100, 100)), small = msi(Rect(25, 25, 75, 75)), far = msi(Rect(200, 0, 300, 100));
  const auto crossing = msi(Rect(50, 20, 150, 80)), same = msi(Rect(0, 0, 100, 100, false));
  EXPECT_EQ(big->OverlapStatus(*small), osOutside);
  EXPECT_EQ(small->OverlapStatus(*big), osInside);
  EXPECT_EQ(big->OverlapStatus(*far), osNotOverlapping);
  EXPECT_EQ(big->OverlapStatus(*crossing), osOverlapping);
  EXPECT_EQ(big->OverlapStatus(*same), osEqual);

  TContourMSIList list(0);
  list.Add(*Rect(0, 0, 100, 100));
  list.Add(*Rect(10, 10, 90, 90, false));
  list.Add(*Rect(20, 20, 80, 80));
  list.CalculateElementDepth2();
  EXPECT_EQ(list[0].ElementDepth2, 0);
  EXPECT_EQ(list[2].ElementDepth2, 2);
  EXPECT_EQ(list.GetParentContour(list[2]), &list[1]);
  EXPECT_EQ(list.GetParentContour(list[0]), nullptr);
  EXPECT_EQ(list.GetLocationUnitedDirection({50, 50}), 1);
  EXPECT_EQ(list.GetLocationUnitedDirection({15, 50}), 0);
}

// --- Operations against the reference ---

struct TFixture {
  const char* Name;
  std::vector<std::unique_ptr<TContour>> (*Make)();
  // Bounds of the winding inside the result (its directions).
  int MinW, MaxW;
};

const TFixture kFixtures[] = {
    {"two_squares", [] { return List(Rect(0, 0, 100, 100), Rect(50, 50, 150, 150)); }, 0, 1},
    {"shared_edge", [] { return List(Rect(0, 0, 100, 100), Rect(100, 0, 200, 100)); }, 0, 1},
    {"partly_shared_edge", [] { return List(Rect(0, 0, 100, 100), Rect(100, 50, 200, 150)); }, 0, 1},
    {"touching_corners", [] { return List(Rect(0, 0, 100, 100), Rect(100, 100, 200, 200)); }, 0, 1},
    {"equal_squares", [] { return List(Rect(0, 0, 100, 100), Rect(0, 0, 100, 100)); }, 0, 1},
    {"nested_squares", [] { return List(Rect(0, 0, 100, 100), Rect(25, 25, 75, 75)); }, 0, 1},
    {"ring_and_bar",
     [] { return List(Rect(0, 0, 300, 300), Rect(100, 100, 200, 200, false), Rect(-50, 130, 350, 170)); }, 0, 1},
    {"figure_eight", [] { return List(MakeContour({{0, 0}, {0, 100}, {100, 0}, {100, 100}})); }, -1, 1},
    {"quadratic_circles", [] { return List(Circle(0, 0, 100), Circle(120, 30, 80), Circle(60, -60, 50)); }, 0, 1},
    {"cubic_circles",
     [] { return List(Circle(0, 0, 100, bcCubicCFF), Circle(120, 30, 80, bcCubicCFF)); }, -1, 0},
    {"circle_touching_square", [] { return List(Circle(0, 0, 100), Rect(100, -50, 200, 50)); }, 0, 1},
};

TEST(ContourMSIManager, FixturesMatchTheReference) {
  TReferenceBatch batch;
  std::map<std::string, const TFixture*> fixtures;
  for (const TFixture& f : kFixtures)
    for (TMSIOperation op : {opUnion, opIntersection, opExclusion}) {
      TOutlineContours input;
      AddAll(input, f.Make());
      TOutlineContours copy;
      copy.Assign(input);
      TContourMSIManager m(bcQuadraticTTF, 0);
      ASSERT_TRUE(m.OverlapAdd(copy, op)) << f.Name;
      for (int32_t i = 0; i < m.OutlineContours.Count(); ++i) {
        EXPECT_TRUE(m.OutlineContours[i]->Closed());
        EXPECT_GE(m.OutlineContours[i]->Count(), 3);
      }
      const std::string name = std::string(f.Name) + "_" + OpName(op);
      batch.Add(name, input, op, m.OutlineContours);
      fixtures[name] = &f;
    }
  const auto refs = batch.Run("boolean-fixtures");
  ASSERT_EQ(refs.size(), fixtures.size());
  for (const auto& [name, r] : refs) {
    // Areas that only touch differ by less than the flattening can resolve.
    EXPECT_TRUE(r.Ratio < 0.005 || r.Ratio * r.RefArea < 0.1)
        << name << ": reference area " << r.RefArea << ", result " << r.Area;
    EXPECT_GE(r.MinW, fixtures[name]->MinW) << name;
    EXPECT_LE(r.MaxW, fixtures[name]->MaxW) << name;
  }
}

TEST(ContourMSIManager, ShapesOfTheResults) {
  auto run = [](std::vector<std::unique_ptr<TContour>> aInput, TMSIOperation aOperation) {
    TOutlineContours input;
    AddAll(input, std::move(aInput));
    auto m = std::make_unique<TContourMSIManager>(bcQuadraticTTF, 0);
    m->OverlapAdd(input, aOperation);
    return m;
  };
  // Squares sharing an edge join into one rectangle.
  auto m = run(List(Rect(0, 0, 100, 100), Rect(100, 0, 200, 100)), opUnion);
  ASSERT_EQ(m->OutlineContours.Count(), 1);
  EXPECT_TRUE(m->OutlineContours[0]->Equals(*Rect(0, 0, 200, 100)));
  // One clockwise square: union gives it back, intersection nothing.
  m = run(List(Rect(0, 0, 100, 100)), opUnion);
  ASSERT_EQ(m->OutlineContours.Count(), 1);
  EXPECT_TRUE(m->OutlineContours[0]->Equals(*Rect(0, 0, 100, 100)));
  EXPECT_EQ(m->OutlineContours[0]->ContourDirection(), cdClockwise);
  EXPECT_EQ(run(List(Rect(0, 0, 100, 100)), opIntersection)->OutlineContours.Count(), 0);
  // A hole stays a hole: outer clockwise, inner counter-clockwise.
  m = run(List(Rect(0, 0, 100, 100), Rect(25, 25, 75, 75, false)), opUnion);
  ASSERT_EQ(m->OutlineContours.Count(), 2);
  int clockwise = 0;
  for (int32_t i = 0; i < 2; ++i)
    clockwise += m->OutlineContours[i]->ContourDirection() == cdClockwise ? 1 : 0;
  EXPECT_EQ(clockwise, 1);
  // A figure eight comes out as its two loops; squares touching at a corner stay apart.
  EXPECT_EQ(run(List(MakeContour({{0, 0}, {0, 100}, {100, 0}, {100, 100}})), opUnion)->OutlineContours.Count(), 2);
  EXPECT_EQ(run(List(Rect(0, 0, 100, 100), Rect(100, 100, 200, 200)), opUnion)->OutlineContours.Count(), 2);
  // An empty source adds nothing.
  TOutlineContours empty;
  TContourMSIManager none(bcQuadraticTTF, 0);
  EXPECT_FALSE(none.OverlapAdd(empty, opUnion));
  EXPECT_EQ(none.OutlineContours.Count(), 0);
}

// Every glyph with contours among a font's first glyphs, with a copy of
// itself shifted so that their curves cross.
void GlyphsAgainstTheReference(const std::filesystem::path& aFont, const char* aScratch, int aLimit) {
  const auto glyphs =
      testing::ExportGlyphOutlines(aFont, {0, aLimit, 0, false}, ::qv::testing::ScratchDir(aScratch) / "g.bin");
  TReferenceBatch batch;
  int cases = 0;
  for (const auto& g : glyphs) {
    if (g.Contours->Count() == 0)
      continue;
    for (TMSIOperation op : {opUnion, opIntersection, opExclusion}) {
      TOutlineContours input;
      input.Assign(*g.Contours);
      TOutlineContours shifted;
      shifted.Assign(*g.Contours);
      TCM shift;
      TranslationMatrix(shift, 37, 23);
      shifted.TransMatrix(shift);
      input.AddContours(shifted);
      TOutlineContours copy;
      copy.Assign(input);
      TContourMSIManager m(bcQuadraticTTF, 0);
      ASSERT_TRUE(m.OverlapAdd(copy, op)) << g.GlyphId;
      batch.Add("g" + std::to_string(g.GlyphId) + "_" + OpName(op), input, op, m.OutlineContours);
      ++cases;
    }
  }
  const auto refs = batch.Run(aScratch);
  ASSERT_EQ(static_cast<int>(refs.size()), cases);
  EXPECT_GT(cases, 100);
  for (const auto& [name, r] : refs)
    EXPECT_LT(r.Ratio, 0.005) << name << ": reference area " << r.RefArea << ", result " << r.Area;
}

TEST(ContourMSIManager, DejaVuGlyphsMatchTheReference) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  GlyphsAgainstTheReference(font, "boolean-dejavu", 120);
}

TEST(ContourMSIManager, CffGlyphsMatchTheReference) {
  QV_CORPUS_FILE(font, "fonts-urw-base35", "usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
  GlyphsAgainstTheReference(font, "boolean-nimbus", 120);
}

// --- Errors ---

// A comb of aTeeth teeth standing on a spine, clockwise.
std::unique_ptr<TContour> Comb(int aTeeth) {
  std::vector<TPt> p = {{0, 0}};
  for (int i = 0; i < aTeeth; ++i) {
    p.push_back({4.0 * i, 100});
    p.push_back({4.0 * i + 2, 100});
    p.push_back({4.0 * i + 2, 10});
    p.push_back({4.0 * i + 4, 10});
  }
  p.back() = {4.0 * aTeeth, 0};
  return MakeContour(p);
}

// A clockwise star of aCount points, every other one 10 units further in.
std::unique_ptr<TContour> Star(int aCount, double r) {
  std::vector<TPt> p;
  for (int i = 0; i < aCount; ++i) {
    const double a = -2 * M_PI * i / aCount, ri = i % 2 ? r - 10 : r;
    p.push_back({ri * std::cos(a), ri * std::sin(a)});
  }
  return MakeContour(p);
}

// Holds the time the run-time limits read still while it lives: work of any
// length then stays within every limit.
class FrozenMSITime {
public:
  FrozenMSITime() { SetMSITimeSource([] { return std::chrono::steady_clock::time_point{}; }); }
  ~FrozenMSITime() { SetMSITimeSource(nullptr); }
  FrozenMSITime(const FrozenMSITime&) = delete;
  FrozenMSITime& operator=(const FrozenMSITime&) = delete;
};

void ExpectError(const char* aText, std::vector<std::unique_ptr<TContour>> aInput, TMSIOperation aOperation,
                 uint64_t aTimeout = 0, std::chrono::milliseconds aIdle = {}) {
  TOutlineContours input;
  AddAll(input, std::move(aInput));
  TContourMSIManager m(bcQuadraticTTF, aTimeout);
  // Time between creation and the call counts against the limit.
  const auto until = std::chrono::steady_clock::now() + aIdle;
  while (std::chrono::steady_clock::now() < until) {
  }
  try {
    m.OverlapAdd(input, aOperation);
    ADD_FAILURE() << "no error, expected " << aText;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), aText);
  }
  EXPECT_EQ(m.OutlineContours.Count(), 0);
}

TEST(ContourMSIManager, ErrorTexts) {
  // The run-time limit, counted from the manager's creation on the steady
  // clock: time only adds to the 5 ms spent before the call.
  ExpectError(kMSITimeoutE8140, List(Rect(0, 0, 100, 100), Rect(50, 50, 150, 150)), opUnion, 1,
              std::chrono::milliseconds(5));

  // The other limits, with the time held still: the default 5 s limit is
  // otherwise within reach of the larger cases on a slow (sanitized) build of
  // a loaded machine, and its E8140 would stand in for the error looked for.
  const FrozenMSITime frozen;
  // More than 400 pieces made at crossings.
  ExpectError(kMSITooComplexE8131, List(Comb(401), Rect(-10, 50, 1700, 60)), opIntersection);
  // 400 are still fine.
  {
    TOutlineContours input;
    AddAll(input, List(Comb(400), Rect(-10, 50, 1700, 60)));
    TContourMSIManager m(bcQuadraticTTF, 0);
    EXPECT_TRUE(m.OverlapAdd(input, opIntersection));
    EXPECT_EQ(m.OutlineContours.Count(), 400);
  }
  // A point that is not a number (damaged data) leaves no way to decide.
  ExpectError(kMSITooComplexE8132, List(Rect(0, 0, 100, 100), MakeContour({{0, 0}, {NAN, 5}, {50, 50}})), opUnion);
  // A joined contour of more than 20500 points.
  ExpectError(kMSITooComplexE8137, List(Star(21000, 10000), Rect(9000, -100, 11000, 100)), opUnion);
  // A quadratic curve and a cubic one, even far apart; lines meet either.
  ExpectError(kMSIMixedCurves, List(Circle(0, 0, 100), Circle(1000, 0, 100, bcCubicCFF)), opUnion);
  TOutlineContours lines;
  AddAll(lines, List(Rect(0, 0, 100, 100), Circle(100, 0, 50, bcCubicCFF)));
  TContourMSIManager m(bcCubicCFF, 0);
  EXPECT_TRUE(m.OverlapAdd(lines, opUnion));

  // Held still, not even a limit of 1 ms passes.
  ExpectError(kMSITooComplexE8131, List(Comb(401), Rect(-10, 50, 1700, 60)), opIntersection, 1,
              std::chrono::milliseconds(5));
}

// --- Cutting along a line ---

double Area(const TContour& c) {
  const auto p = SampleContour(c, 32);
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i)
    a += p[i].X * p[(i + 1) % p.size()].Y - p[(i + 1) % p.size()].X * p[i].Y;
  return a / 2;
}

TEST(ContourMSIManager, CutThroughContours) {
  {
    TContourMSIManager m(bcQuadraticTTF, 0);
    auto square = Rect(0, 0, 100, 100);
    EXPECT_TRUE(m.CutThroughContour(*square, {TCoordinatePoint{30, -50}, TCoordinatePoint{30, 150}}));
    ASSERT_EQ(m.OutlineContours.Count(), 2);
    std::vector<double> areas = {Area(*m.OutlineContours[0]), Area(*m.OutlineContours[1])};
    std::sort(areas.begin(), areas.end());
    EXPECT_NEAR(areas[0], -7000, 1);  // both clockwise
    EXPECT_NEAR(areas[1], -3000, 1);
  }
  {
    // A ring cut across both of its contours gives two closed halves.
    TOutlineContours ring;
    AddAll(ring, List(Rect(0, 0, 300, 300), Rect(100, 100, 200, 200, false), Rect(500, 0, 600, 100)));
    TContourMSIManager m(bcQuadraticTTF, 0);
    EXPECT_TRUE(m.CutThroughContours(ring, {TCoordinatePoint{-10, 150}, TCoordinatePoint{310, 150}}));
    ASSERT_EQ(m.OutlineContours.Count(), 3);  // two halves and the square the line missed
    double total = 0;
    for (int32_t i = 0; i < 3; ++i)
      total += Area(*m.OutlineContours[i]);
    EXPECT_NEAR(total, -(90000 - 10000 + 10000), 1);
  }
  {
    // A line that crosses nothing leaves the contour whole.
    TContourMSIManager m(bcQuadraticTTF, 0);
    auto square = Rect(0, 0, 100, 100);
    EXPECT_FALSE(m.CutThroughContour(*square, {TCoordinatePoint{200, -50}, TCoordinatePoint{200, 150}}));
    ASSERT_EQ(m.OutlineContours.Count(), 1);
    auto dot = MakeContour({{5, 5}});
    EXPECT_FALSE(m.CutThroughContour(*dot, {TCoordinatePoint{0, 0}, TCoordinatePoint{10, 10}}));
    TOutlineContours empty;
    EXPECT_FALSE(m.CutThroughContours(empty, {TCoordinatePoint{0, 0}, TCoordinatePoint{10, 10}}));
  }
  {
    // Overlapping contours both crossed by the line are refused.
    TOutlineContours two;
    AddAll(two, List(Rect(0, 0, 100, 100), Rect(50, 20, 150, 80)));
    TContourMSIManager m(bcQuadraticTTF, 0);
    try {
      m.CutThroughContours(two, {TCoordinatePoint{75, -10}, TCoordinatePoint{75, 200}});
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), kMSIIntersectingE8138);
    }
  }
}

} // namespace contourmsi_test
} // namespace
} // namespace qv::fontengine
