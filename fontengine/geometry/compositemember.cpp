/*
 * Places one glyph inside another through a 2 by 2 scale and an offset, and compares lists of such
 * placements for interpolation. The matrix is assembled from the separate scale and offset fields
 * on demand, and transforms are written back into them. Loading restores only a glyph index, so
 * the glyph pointer has to be set before a member can be turned into contours or saved by name.
 * That conversion resolves nested components under a per-thread depth limit.
 */
#include "fontengine/geometry/compositemember.h"

#include "fontengine/base/streams.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/outlinehost.h"
#include "foundation/utils/garbagecollector.h"

#include <cmath>

namespace qv::fontengine {

namespace {

[[noreturn]] void ShortData() { throw EReadError("Stream read error"); }

// The finite test comes first because NaN and infinity have no integer to round to. The rounded
// value decides, so 32767.3 fits and 32768 does not.
bool OutsideInt16(double aValue) {
  if (!std::isfinite(aValue))
    return true;
  const int64_t v = RoundToInt(aValue);
  return v < -32768 || v > 32767;
}

} // namespace

// A null glyph leaves GlyphIndexOrg at its last value; otherwise the index is cut to 16 bits.
void TCompositeMember::SetGlyph(TOutlineGlyph* aGlyph) {
  fGlyph = aGlyph;
  if (aGlyph)
    GlyphIndexOrg = static_cast<uint16_t>(aGlyph->GlyphIndex());
}

void TCompositeMember::Reset() {
  UseMetrics = false;
  xScale = yScale = 1;
  scale01 = scale10 = offsetX = offsetY = 0;
}

TCM TCompositeMember::GetMatrix() const {
  return {{{xScale, scale10, offsetX}, {scale01, yScale, offsetY}, {0, 0, 1}}};
}

void TCompositeMember::SetMatrix(const TCM& Value) {
  xScale = Value[0][0];
  scale10 = Value[0][1];
  offsetX = Value[0][2];
  scale01 = Value[1][0];
  yScale = Value[1][1];
  offsetY = Value[1][2];
}

// The glyph pointer is left alone here and copied only by AssignEx. Neither of them copies
// UseMetrics.
void TCompositeMember::Assign(const TCompositeMember& Source) {
  GlyphIndexOrg = Source.GlyphIndexOrg;
  SetMatrix(Source.GetMatrix());
  OppositeDirection = Source.OppositeDirection;
}

void TCompositeMember::AssignEx(const TCompositeMember& Source) {
  Assign(Source);
  fGlyph = Source.fGlyph;
}

bool TCompositeMember::Equals(const TCompositeMember& aOther) const {
  return fGlyph == aOther.fGlyph && SameMatrix(GetMatrix(), aOther.GetMatrix());
}

bool TCompositeMember::SameScale(const TCompositeMember& aOther) const {
  return SameValueCoarse(xScale, aOther.xScale) && SameValueCoarse(yScale, aOther.yScale) &&
         SameValueCoarse(scale01, aOther.scale01) && SameValueCoarse(scale10, aOther.scale10);
}

bool TCompositeMember::IsScaled() const {
  return Is2By2() || std::fabs(xScale - 1) > 1e-5 || std::fabs(yScale - 1) > 1e-5;
}

bool TCompositeMember::ScaleOutOfBounds() const {
  for (double v : {xScale, yScale, scale01, scale10})
    if (!IsF2Dot14(v))
      return true;
  return false;
}

bool TCompositeMember::OutOfBounds() const {
  return ScaleOutOfBounds() || OutsideInt16(offsetX) || OutsideInt16(offsetY);
}

// Rounds the offsets in a copy of the matrix: an offset of 0.3 counts as 0, while the member keeps
// 0.3.
bool TCompositeMember::IdentityMatrix() const {
  TCM m = GetMatrix();
  m[0][2] = double(RoundToInt(offsetX));
  m[1][2] = double(RoundToInt(offsetY));
  return IsIdentityMatrix(m);
}

// The new transform is the left factor, so it acts after the member's own placement: scaling by 2
// turns an offset of 10 into 20. Swapping the operands would change the result.
void TCompositeMember::TransMatrix(const TCM& aTransformationMatrix) {
  SetMatrix(MultiplyMatrices(aTransformationMatrix, GetMatrix()));
}

void TCompositeMember::RoundOffset() {
  offsetX = double(RoundToInt(offsetX));
  offsetY = double(RoundToInt(offsetY));
}

void TCompositeMember::RoundOffsetEx(int32_t) { RoundOffset(); }

void TCompositeMember::ConvertCompositeIndexToSimpleEx(TOutlineContours& aOutlineContours,
                                                       TBaseLayer* aBaseLayer) const {
  if (!fGlyph)
    RaiseInvalidCast();
  // Held until the method returns, so conversions started on this thread meanwhile count on top of
  // it. A reference cycle then ends in an exception instead of using up the stack.
  const TComponentDepthGuard depth;
  const std::unique_ptr<TOutlineInstance> instance = fGlyph->InstanceNeededEx(aBaseLayer);
  TOutlineElements& source = instance->Elements();
  // The instance's outline with every nested component resolved, placed by
  // this member (the layer outline's ConvertToSimple).
  auto decomposed = std::make_unique<TOutlineElements>(source.Parent());
  source.Decompose(*decomposed);
  const TCM matrix = GetMatrix();
  for (const auto& e : *decomposed) {
    // The cast is unchecked and relies on Decompose having left only paths, with no components
    // among them.
    TContour& c = static_cast<TOutlinePath&>(*e).Contour();
    if (OppositeDirection)
      c.ChangeDirection();
    c.TransMatrix(matrix);
    // A duplicate is added because the decomposed outline is handed to the collector after the
    // loop.
    aOutlineContours.AddDuplicateFrom(c);
  }
  TGarbageCollector::Collect(std::move(decomposed));
}

// --- Nesting depth -----------------------------------------------------------------------------

namespace {
thread_local int gComponentDepth = 0;
} // namespace

TComponentDepthGuard::TComponentDepthGuard() {
  // The test precedes the increment: when a constructor throws, its destructor does not run, so a
  // count raised earlier would stay too high for this thread.
  if (gComponentDepth >= kMaxComponentDepth)
    RaiseFontExceptionFmt("Components nested more than %d levels deep (a reference cycle?)", {kMaxComponentDepth});
  ++gComponentDepth;
}

TComponentDepthGuard::~TComponentDepthGuard() { --gComponentDepth; }

// --- Streams -------------------------------------------------------------------------------------

void TCompositeMember::LoadFromStream(TStream& StreamData) {
  if (StreamRemaining(StreamData) < kCompositeRecordRC13Size)
    ShortData();
  GlyphIndexOrg = ReadUInt16BE(StreamData);
  AreXYValues = ReadByte(StreamData) != 0;
  // These two bytes are read and dropped to keep the later fields at their positions; the reads
  // add up to 62 bytes.
  ReadByte(StreamData);
  ReadByte(StreamData);
  UseRound = ReadByte(StreamData) != 0;
  UseMetrics = ReadByte(StreamData) != 0;
  xScale = ReadDouble(StreamData);
  yScale = ReadDouble(StreamData);
  scale01 = ReadDouble(StreamData);
  scale10 = ReadDouble(StreamData);
  offsetX = ReadDouble(StreamData);
  offsetY = ReadDouble(StreamData);
  // Only the low byte is kept and taken as signed, so 0x00FF becomes -1.
  Match1 = static_cast<int8_t>(ReadInt16BE(StreamData) & 0xFF);
  Match2 = static_cast<int8_t>(ReadInt16BE(StreamData) & 0xFF);
  OverlapCompound = ReadByte(StreamData) != 0;
  ScaledComponentOffset = ReadByte(StreamData) != 0;
  UnscaledComponentOffset = ReadByte(StreamData) != 0;
}

void TCompositeMember::LoadFromStreamEx(TStream& aStream) {
  if (StreamRemaining(aStream) < kCompositeRecordSize)
    ShortData();
  GlyphIndexOrg = static_cast<uint16_t>(ReadInt32(aStream) & 0xFFFF);
  SetMatrix(ReadMatrix(aStream));
  OppositeDirection = ReadByte(aStream) != 0;
}

void TCompositeMember::SaveToStreamEx(TStream& aStream) const {
  // The glyph's current index wins over the stored one, which is written only when no glyph is
  // set.
  WriteInt32(aStream, fGlyph ? fGlyph->GlyphIndex() : GlyphIndexOrg);
  WriteMatrix(aStream, GetMatrix());
  WriteBoolean(aStream, OppositeDirection);
}

void TCompositeMember::SaveToStreamUniversal(TStream& aStream) const {
  if (!fGlyph)
    RaiseInvalidCast();
  WriteUnicodeString(aStream, fGlyph->GlyphName());
  WriteMatrix(aStream, GetMatrix());
  WriteBoolean(aStream, OppositeDirection);
}

// --- TOutlineComponents ------------------------------------------------------------------------------

TCompositeMember* TOutlineComponents::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fItems[size_t(aIndex)];
}

TInterpolationIssues TOutlineComponents::Compatible(const TOutlineComponents& aOther) const {
  if (Count() != aOther.Count())
    return {lciOutlines};
  // Glyphs are compared over the whole list before any scale, so a glyph mismatch is reported even
  // when an earlier component differs in scale. The equal counts checked above keep the other
  // list's indexes in range.
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i)->GetGlyph() != aOther.Items(i)->GetGlyph())
      return {lciOutlines, lciOutlineGlyphMismatch};
  for (int32_t i = 0; i < Count(); ++i)
    if (!Items(i)->SameScale(*aOther.Items(i)))
      return {lciOutlineGlyphMatrix};
  return {};
}

TInterpolationIssuesExtended TOutlineComponents::CompatibleExtended(const TOutlineComponents& aOther) const {
  auto d = [](const TCompositeMember* a, const TCompositeMember* b) {
    return std::hypot(a->offsetX - b->offsetX, a->offsetY - b->offsetY);
  };
  for (int32_t i = 0; i < Count(); ++i)
    for (int32_t j = i + 1; j < Count(); ++j) {
      if (Items(i)->GetGlyph() != Items(j)->GetGlyph())
        continue;
      // For one glyph used twice, at x 0 and 100 here and at 100 and 0 in the other list, same is
      // 100 and both crossed distances are 0, so a swap is reported. Identical lists give 0 > 0,
      // which is false.
      const double same = d(Items(i), aOther.Items(i));
      if (same > 2 * d(Items(i), aOther.Items(j)) && same > 2 * d(Items(j), aOther.Items(i)))
        return {lciOutlineGlyphSwapped};
    }
  return {};
}

void TOutlineComponents::ResetUseMyMetrics() {
  for (TCompositeMember* m : fItems)
    m->UseMetrics = false;
}

} // namespace qv::fontengine
