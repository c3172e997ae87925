#pragma once
// The placement of another glyph in an outline (a component reference): the
// referenced glyph, the glyph index it was read under, the TrueType composite
// flags and the affine transformation, with its stream records and the
// compatibility tests between the components of two masters.
//
// A component point (x, y) maps to (xScale x + scale10 y + offsetX,
// scale01 x + yScale y + offsetY); as a TCM: xScale scale10 offsetX /
// scale01 yScale offsetY / 0 0 1.
//
// Records:
// - older project record (read only), 62 bytes: glyph index (16-bit BE),
//   AreXYValues, two ignored bytes, UseRound, UseMetrics, six LE doubles
//   (xScale, yScale, scale01, scale10, offsetX, offsetY), Match1 and Match2
//   (16-bit BE each, low 8 bits kept), OverlapCompound, ScaledComponentOffset,
//   UnscaledComponentOffset;
// - project record, 77 bytes: glyph index (32-bit LE, 16 bits kept on
//   reading), the matrix as nine LE doubles, OppositeDirection;
// - universal record: the glyph name (32-bit count of UTF-16 units and the
//   units), the nine doubles, OppositeDirection.
// A record is read whole or not at all: fewer bytes than it needs fail with
// the stream read error and leave the member unchanged.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <vector>

namespace qv::fontengine {

class TBaseLayer;
class TOutlineContours;
class TOutlineGlyph;

inline constexpr int kCompositeRecordRC13Size = 62;
inline constexpr int kCompositeRecordSize = 77;
// Nested components are followed this deep at most.
inline constexpr int kMaxComponentDepth = 64;

// Counts the nesting of component resolution on this thread; one level more
// than kMaxComponentDepth fails with FontException.
class TComponentDepthGuard {
public:
  TComponentDepthGuard();
  ~TComponentDepthGuard();
  TComponentDepthGuard(const TComponentDepthGuard&) = delete;
  TComponentDepthGuard& operator=(const TComponentDepthGuard&) = delete;
};

class TCompositeMember {
public:
  TCompositeMember() = default;

  uint16_t GlyphIndexOrg = 0;
  bool AreXYValues = true;
  bool UseRound = false;
  bool UseMetrics = false;
  double xScale = 1;
  double yScale = 1;
  double scale01 = 0;
  double scale10 = 0;
  double offsetX = 0;
  double offsetY = 0;
  int8_t Match1 = 0;
  int8_t Match2 = 0;
  bool OverlapCompound = false;
  bool ScaledComponentOffset = false;
  bool UnscaledComponentOffset = false;
  bool OppositeDirection = false;

  // Null while unbound.
  TOutlineGlyph* GetGlyph() const { return fGlyph; }
  // Binds the glyph and takes its current index into GlyphIndexOrg.
  void SetGlyph(TOutlineGlyph* aGlyph);
  // Binds the glyph only.
  void SetGlyphObject(TOutlineGlyph* aGlyph) { fGlyph = aGlyph; }

  // UseMetrics off and the identity matrix; glyph, index and other flags stay.
  void Reset();
  TCM GetMatrix() const;
  // The last row is ignored.
  void SetMatrix(const TCM& Value);
  // GlyphIndexOrg, the matrix and OppositeDirection.
  void Assign(const TCompositeMember& Source);
  // Assign and the glyph.
  void AssignEx(const TCompositeMember& Source);
  // Same glyph object and matrices equal within 1e-7.
  bool Equals(const TCompositeMember& aOther) const;
  // The four scale values within 1e-4.
  bool SameScale(const TCompositeMember& aOther) const;
  bool Is2By2() const { return scale01 != 0 || scale10 != 0; }
  bool IsScaled() const;
  // Some scale value does not fit a 2.14 number.
  bool ScaleOutOfBounds() const;
  bool OutOfBounds() const;
  // The identity once the offsets are rounded to whole units.
  bool IdentityMatrix() const;
  void Move(double aDiffX, double aDiffY) {
    offsetX += aDiffX;
    offsetY += aDiffY;
  }
  // member := aTransformationMatrix x member (the member's own placement first).
  void TransMatrix(const TCM& aTransformationMatrix);
  void RoundOffset();
  // Whole units whatever aDecimals.
  void RoundOffsetEx(int32_t aDecimals);

  // Appends the referenced glyph's contours at aBaseLayer, every nested
  // component resolved, transformed by this member and reversed when
  // OppositeDirection is set.
  void ConvertCompositeIndexToSimpleEx(TOutlineContours& aOutlineContours, TBaseLayer* aBaseLayer) const;

  void LoadFromStream(TStream& StreamData);
  void LoadFromStreamEx(TStream& aStream);
  void SaveToStreamEx(TStream& aStream) const;
  // The glyph must be bound (its name is written).
  void SaveToStreamUniversal(TStream& aStream) const;

private:
  TOutlineGlyph* fGlyph = nullptr;
};

// The members of one outline's components, in element order (not owned).
class TOutlineComponents {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TCompositeMember* Items(int32_t aIndex) const;
  TCompositeMember* operator[](int32_t aIndex) const { return Items(aIndex); }
  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }
  void Add(TCompositeMember& aMember) { fItems.push_back(&aMember); }
  void Clear() { fItems.clear(); }

  // Empty when the two outlines' components can be interpolated.
  TInterpolationIssues Compatible(const TOutlineComponents& aOutlineComponents) const;
  // Two uses of one glyph that swapped places; expects lists of equal length.
  TInterpolationIssuesExtended CompatibleExtended(const TOutlineComponents& aOutlineComponents) const;
  void ResetUseMyMetrics();

private:
  std::vector<TCompositeMember*> fItems;
};

} // namespace qv::fontengine
