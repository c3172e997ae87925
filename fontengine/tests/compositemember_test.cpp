// Component references: the matrix tests at their limits, rounding, the
// older project record, and the compatibility of two masters' components.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/tests/outline_font.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace compositemember_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::testing;

// Checks component references from the single matrix up to whole component lists. Members are
// built from a matrix and asked whether they are identity, scaled or out of bounds, then moved,
// rounded, copied and reset. A hand-written byte record tests loading the older project format,
// and lists of members from two masters are compared for interpolation. The helper takes the
// scales before the offsets, while MakeMatrix wants the offsets first.
TCompositeMember Member(double xScale, double yScale, double scale01, double scale10, double dx, double dy) {
  TCompositeMember m;
  m.SetMatrix(MakeMatrix(dx, dy, xScale, yScale, scale01, scale10));
  return m;
}

TEST(CompositeMember, MatrixTestsAtTheirLimits) {
  const TCompositeMember fresh;
  EXPECT_TRUE(fresh.AreXYValues);
  EXPECT_TRUE(SameMatrix(fresh.GetMatrix(), MakeMatrix(0, 0, 1, 1, 0, 0)));
  struct TCase {
    const char* Name;
    TCompositeMember M;
    bool Identity, Scaled, ScaleOut, Out;
  };
  // The tests differ in tolerance. An offset of 0.4 still counts as identity, and a scale of
  // 1.000009 is neither identity nor scaled, yet an off-diagonal value of 1e-12 already means
  // scaled. Scales must fit a signed 2.14 number, from -2 up to but not including 2. Offsets are
  // judged after rounding: 32767.6 becomes 32768 and no longer fits 16 bits, -32768.4 becomes
  // -32768 and does.
  const TCase cases[] = {
      {"offsets 0.4", Member(1, 1, 0, 0, 0.4, -0.4), true, false, false, false},
      {"offset 0.6", Member(1, 1, 0, 0, 0.6, 0), false, false, false, false},
      {"xScale 1.000009", Member(1.000009, 1, 0, 0, 0, 0), false, false, false, false},
      {"xScale 1.00002", Member(1.00002, 1, 0, 0, 0, 0), false, true, false, false},
      {"scale01 1e-12", Member(1, 1, 1e-12, 0, 0, 0), false, true, false, false},
      {"xScale 2", Member(2, 1, 0, 0, 0, 0), false, true, true, true},
      {"xScale -2", Member(-2, 1, 0, 0, 0, 0), false, true, false, false},
      {"offsetX 32767.6", Member(1, 1, 0, 0, 32767.6, 0), false, false, false, true},
      {"offsetX -32768.4", Member(1, 1, 0, 0, -32768.4, 0), false, false, false, false},
      {"offsetY not a number", Member(1, 1, 0, 0, 0, std::nan("")), false, false, false, true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.M.IdentityMatrix(), c.Identity) << c.Name;
    EXPECT_EQ(c.M.IsScaled(), c.Scaled) << c.Name;
    EXPECT_EQ(c.M.ScaleOutOfBounds(), c.ScaleOut) << c.Name;
    EXPECT_EQ(c.M.OutOfBounds(), c.Out) << c.Name;
  }
}

TEST(CompositeMember, TransformationRoundingAndCopies) {
  TCompositeMember m = Member(2, 2, 0, 0, 5, 0);
  TCM t;
  TranslationMatrix(t, 10, 0);
  m.TransMatrix(t);
  // The translation acts after the component's own scale: 5 + 10 = 15, not 5 + 2 * 10 = 25.
  EXPECT_EQ(m.offsetX, 15);
  EXPECT_EQ(m.xScale, 2);
  m.offsetX = 10.25;
  m.RoundOffsetEx(2);
  EXPECT_EQ(m.offsetX, 10);
  m.offsetX = 10.5;
  m.offsetY = 11.5;
  m.RoundOffset();
  // Halves go to the even neighbour: 10.5 down to 10, 11.5 up to 12.
  EXPECT_EQ(m.offsetX, 10);
  EXPECT_EQ(m.offsetY, 12);

  TTestFont font;
  TTestGlyph& a = font.AddGlyph("a");
  TTestGlyph& b = font.AddGlyph("b");
  m.SetGlyph(&b);
  EXPECT_EQ(m.GlyphIndexOrg, 1);
  m.UseMetrics = m.UseRound = m.OppositeDirection = true;
  TCompositeMember copy;
  // Assign leaves out the glyph pointer and the rounding and metrics flags, so the copy is not yet
  // equal; AssignEx brings those over too.
  copy.Assign(m);
  EXPECT_EQ(copy.GetGlyph(), nullptr);
  EXPECT_EQ(copy.GlyphIndexOrg, 1);
  EXPECT_TRUE(copy.OppositeDirection);
  EXPECT_FALSE(copy.UseRound || copy.UseMetrics);
  EXPECT_FALSE(copy.Equals(m));
  copy.AssignEx(m);
  EXPECT_TRUE(copy.Equals(m));
  copy.offsetX += 1e-6;
  // Equals has no tolerance for a shift of 1e-6, while SameScale ignores offsets.
  EXPECT_FALSE(copy.Equals(m));
  EXPECT_TRUE(copy.SameScale(m));
  copy.SetGlyphObject(&a);
  // SetGlyphObject changes the pointer only. Glyph a has index 0, but the stored index stays 1,
  // unlike after SetGlyph.
  EXPECT_EQ(copy.GlyphIndexOrg, 1);
  // Reset restores the identity matrix and the default flags, with rounding on, but keeps the
  // glyph.
  m.Reset();
  EXPECT_FALSE(m.UseMetrics);
  EXPECT_TRUE(m.UseRound);
  EXPECT_EQ(m.GetGlyph(), &b);
  EXPECT_TRUE(m.IdentityMatrix());
}

TEST(CompositeMember, OlderProjectRecordIsReadWholeOrNotAtAll) {
  TMemoryStream s;
  WriteUInt16BE(s, 0x1234);
  // AreXYValues, two bytes no check below looks at, then the rounding and metrics flags.
  for (uint8_t v : {0, 9, 9, 1, 1})
    WriteByte(s, v);
  // The record holds the four scale values before the two offsets.
  for (double v : {0.5, -1.0, 0.25, 0.0, 12.0, -34.0})
    WriteDouble(s, v);
  // Only the low byte counts, as a signed number: 0xFF gives -1, where the whole word would give
  // 511.
  WriteUInt16BE(s, 0x01FF);
  WriteUInt16BE(s, 0x0005);
  for (uint8_t v : {1, 0, 1})
    WriteByte(s, v);
  // 2 + 5 + 48 + 4 + 3 = 62 bytes; a layout that drifts from the constant stops the test here.
  ASSERT_EQ(s.Size(), kCompositeRecordRC13Size);
  s.SetPosition(0);
  TCompositeMember m;
  m.LoadFromStream(s);
  EXPECT_EQ(m.GlyphIndexOrg, 0x1234);
  EXPECT_FALSE(m.AreXYValues);
  EXPECT_TRUE(m.UseRound && m.UseMetrics);
  EXPECT_TRUE(SameMatrix(m.GetMatrix(), MakeMatrix(12, -34, 0.5, -1, 0.25, 0)));
  EXPECT_EQ(m.Match1, -1);
  EXPECT_EQ(m.Match2, 5);
  EXPECT_TRUE(m.OverlapCompound && !m.ScaledComponentOffset && m.UnscaledComponentOffset);

  TCompositeMember untouched;
  // Starting one byte in leaves the record one byte short. The load must fail before it changes
  // any field.
  s.SetPosition(1);
  EXPECT_THROW(untouched.LoadFromStream(s), EReadError);
  EXPECT_EQ(untouched.GlyphIndexOrg, 0);
  EXPECT_TRUE(untouched.AreXYValues);
}

TEST(CompositeMember, CompatibilityOfTwoMastersComponents) {
  TTestFont font;
  TTestGlyph& A = font.AddGlyph("A");
  TTestGlyph& B = font.AddGlyph("B");
  TTestGlyph& C = font.AddGlyph("C");
  auto list = [](std::vector<TCompositeMember>& aMembers) {
    TOutlineComponents l;
    for (TCompositeMember& m : aMembers)
      l.Add(m);
    return l;
  };
  auto member = [](TTestGlyph& g, double scale, double dx) {
    TCompositeMember m = Member(scale, scale, 0, 0, dx, 0);
    m.SetGlyph(&g);
    return m;
  };
  std::vector<TCompositeMember> ab = {member(A, 1, 0), member(B, 1, 0)};
  std::vector<TCompositeMember> a = {member(A, 1, 0)};
  std::vector<TCompositeMember> ac = {member(A, 1, 0), member(C, 1, 0)};
  std::vector<TCompositeMember> abScaled = {member(A, 1, 0), member(B, 1.001, 0)};
  std::vector<TCompositeMember> abNearly = {member(A, 1, 0), member(B, 1.00001, 30)};
  const TOutlineComponents own = list(ab);
  // A different number of components is reported as an outline issue alone, with no glyph
  // mismatch.
  EXPECT_EQ(own.Compatible(list(a)), TInterpolationIssues{lciOutlines});
  EXPECT_EQ(own.Compatible(list(ac)), (TInterpolationIssues{lciOutlines, lciOutlineGlyphMismatch}));
  EXPECT_EQ(own.Compatible(list(abScaled)), TInterpolationIssues{lciOutlineGlyphMatrix});
  // A scale difference of 0.00001 is tolerated, 0.001 above is not, and offsets may differ freely
  // between masters.
  EXPECT_EQ(own.Compatible(list(abNearly)), TInterpolationIssues{});

  std::vector<TCompositeMember> twice = {member(A, 1, 0), member(A, 1, 500)};
  std::vector<TCompositeMember> swapped = {member(A, 1, 500), member(A, 1, 0)};
  std::vector<TCompositeMember> moved = {member(A, 1, 20), member(A, 1, 520)};
  // The same glyph appears twice, at 0 and 500. In the swapped list the two offsets have changed
  // places; in the moved one both shift by 20 and keep their order, which is no issue.
  EXPECT_EQ(list(twice).CompatibleExtended(list(swapped)), TInterpolationIssuesExtended{lciOutlineGlyphSwapped});
  EXPECT_EQ(list(twice).CompatibleExtended(list(moved)), TInterpolationIssuesExtended{});
  // The extended test needs lists of equal length; two components against one throw.
  EXPECT_THROW(list(twice).CompatibleExtended(list(a)), EArgumentOutOfRangeException);
}

} // namespace compositemember_test
} // namespace
