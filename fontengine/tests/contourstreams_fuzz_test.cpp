// The point and contour stream readers over truncated, mutated and random
// bytes: every failure is the stream read error, a count never allocates
// more than the remaining bytes can hold, and whatever loads can be measured,
// walked, converted and written without a crash, a hang or NaN in a box of
// finite points. Also runs in the sanitizer build (cmake -DQV_SANITIZE=ON).
#include "fontengine/tests/exact_stream.h"
#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlinecontours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace {
namespace contourstreams_fuzz_test {

using namespace qv;
using namespace qv::fontengine;

using TBlockStream = qv::fontengine::testing::ExactStream;

// A third of the draws take a special value, among them both huge signs, infinity, NaN and the
// smallest denormal. The rest are whole or quarter units from -2000 to 2000.
double Coordinate(std::mt19937& rng) {
  static const double kSpecial[] = {0, 1, -1, 0.5, 16383, -16384, 32767.5, 1e6, -1e9, 1e300, -1e300,
                                    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::denorm_min()};
  if (rng() % 3 == 0)
    return kSpecial[rng() % std::size(kSpecial)];
  // The cast to int comes before the subtraction, because an unsigned difference would wrap. A
  // remainder of 501 gives -1499, or -374.75 when divided by 4.
  return double(int(rng() % 4001) - 2000) / (rng() % 2 ? 1 : 4);
}

// The count runs from 0 to aMaxPoints inclusive, so empty contours occur. One contour in four is
// left open.
std::unique_ptr<TContour> RandomContour(std::mt19937& rng, int aMaxPoints) {
  auto c = std::make_unique<TContour>(rng() % 2 ? bcCubicCFF : bcQuadraticTTF);
  c->SetClosed(rng() % 4 != 0);
  for (int n = int(rng() % (aMaxPoints + 1)); n > 0; --n)
    c->AddNewPointDouble(Coordinate(rng), Coordinate(rng), rng() % 2);
  return c;
}

// The bytes are copied into the string before the stream that owns them goes out of scope.
std::string Saved(const TContour& c, bool aProject) {
  TMemoryStream s;
  aProject ? c.SaveToProjectStream(s) : c.SaveToStream(s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// Stricter than finite: 1e300 and -1e9 fail the 1e7 limit too, while 1e6 passes. An empty contour
// counts as finite.
bool AllFinite(const TContour& c) {
  return std::all_of(c.begin(), c.end(), [](const TTrueTypePoint* p) {
    return std::isfinite(p->Coordinate.X) && std::isfinite(p->Coordinate.Y) && std::fabs(p->Coordinate.X) < 1e7 &&
           std::fabs(p->Coordinate.Y) < 1e7;
  });
}

// Everything the engine asks of a loaded contour.
void Exercise(const TContour& aContour, std::mt19937& rng) {
  const TDoubleRect box = aContour.CalculateVisualBoundingBox();
  if (AllFinite(aContour)) {
    EXPECT_FALSE(std::isnan(box.Left) || std::isnan(box.Top) || std::isnan(box.Right) || std::isnan(box.Bottom));
    EXPECT_TRUE(std::isfinite(aContour.CalcContourAngleInternal()));
  }
  // The results are dropped from here on; the calls only have to return, whatever coordinates were
  // loaded.
  aContour.CalculateFullBoundingBox();
  aContour.CalculateBoundingBoxOn();
  aContour.ContourDirection();
  aContour.CalcContourLength();
  aContour.ToPath(false);
  aContour.OutOfBounds();
  aContour.PointInContour({Coordinate(rng), Coordinate(rng)}, 1);
  aContour.SelfIntersecting(nullptr);
  aContour.CompareEx(aContour);
  // The conversion needs a copy, since the loaded contour is const. It goes to the other curve
  // kind, so both directions are run.
  TContour converted(aContour.BezierCurve());
  converted.Assign(aContour);
  converted.SetBezierCurve(aContour.BezierCurve() == bcCubicCFF ? bcQuadraticTTF : bcCubicCFF, 1);
  converted.InsertOnCurveExtremePoints(true, nullptr, true, false, {});
  TOutlineContours set;
  set.AddDuplicateFrom(aContour);
  set.AddDuplicateFrom(converted);
  set.OrderBySVG();
  set.CalcBoundings(12);
}

enum class Outcome { Loaded, ReadError };

// Only the read error is caught; another exception leaves Load and fails the test. Forms 3 and 4
// read a single point and leave aTarget untouched.
Outcome Load(const std::string& aBytes, int aForm, TContour& aTarget) {
  TBlockStream s(aBytes);
  try {
    switch (aForm) {
    case 0: aTarget.LoadFromStream(s); break;
    case 1: aTarget.LoadFromProjectStream(s, 3); break;
    case 2: aTarget.LoadFromProjectStream(s, 2); break;
    default: {
      TTrueTypePoint p;
      aForm == 3 ? p.LoadFromStream(s) : p.LoadFromProjectStream(s);
      break;
    }
    }
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
    return Outcome::ReadError;
  }
  return Outcome::Loaded;
}

TEST(ContourStreamsFuzz, TruncatedStreamsFailWithTheStreamReadError) {
  std::mt19937 rng(2901);
  for (int round = 0; round < 300; ++round) {
    const auto c = RandomContour(rng, 12);
    for (const bool project : {false, true}) {
      const std::string bytes = Saved(*c, project);
      TContour read(bcQuadraticTTF);
      ASSERT_EQ(Load(bytes, project ? 1 : 0, read), Outcome::Loaded);
      // Comparing bytes rather than coordinates also works for NaN, which never equals itself.
      ASSERT_EQ(Saved(read, project), bytes);
      // The cuts go from no bytes at all to one byte short.
      for (size_t cut = 0; cut < bytes.size(); ++cut) {
        TContour target(bcCubicCFF);
        // The target starts with one point, so a failed load that cleared or extended it would
        // change the count.
        target.AddNewPoint(1, 2, true);
        ASSERT_EQ(Load(bytes.substr(0, cut), project ? 1 : 0, target), Outcome::ReadError) << cut;
        ASSERT_EQ(target.Count(), 1);  // left as it was
      }
    }
  }
}

TEST(ContourStreamsFuzz, MutatedAndRandomStreamsNeverEscapeTheReader) {
  std::mt19937 rng(2902);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const int form = int(rng() % 5);
    if (round % 3 == 0) {
      bytes.resize(rng() % 80);
      for (char& b : bytes)
        b = char(rng());
    } else {
      // Forms 0 and 3 read the plain format, the others the project format, so the bytes begin
      // well-formed for their reader.
      bytes = Saved(*RandomContour(rng, 8), form == 0 || form == 3 ? false : true);
      for (int n = 1 + int(rng() % 4); n > 0 && !bytes.empty(); --n)
        bytes[rng() % bytes.size()] = char(rng());
      // The + 1 lets the full length come up and keeps the modulus above zero.
      if (rng() % 4 == 0)
        bytes.resize(rng() % (bytes.size() + 1));
    }
    TContour target(bcQuadraticTTF);
    // The single-point forms are left out because target stays empty there. In form 0, 79 bytes
    // allow at most 4 points, as 5 would need 85.
    if (Load(bytes, form, target) == Outcome::Loaded && form <= 2) {
      // A stored count never claims more points than the bytes held.
      ASSERT_LE(int64_t(target.Count()) * (form == 0 ? 17 : 18), int64_t(bytes.size()));
      if (round % 8 == 1)
        Exercise(target, rng);
    }
  }
}

// The lengths are given explicitly because the strings begin with zero bytes, which would
// otherwise end them at once.
TEST(ContourStreamsFuzz, HostileCountsAreRefusedBeforeAllocating) {
  // The largest counts each form can state, over a few bytes.
  for (const std::string& bytes : {std::string("\0\0\x01\xFF\xFF", 5), std::string("\0\0\x01\x7F\xFF\xFF\xFF", 7)}) {
    TContour target(bcQuadraticTTF);
    // The length selects the reader: five bytes go to the plain form, seven to the project form.
    EXPECT_EQ(Load(bytes, bytes.size() == 5 ? 0 : 1, target), Outcome::ReadError);
  }
}

} // namespace contourstreams_fuzz_test
} // namespace
