/*
 * Computes how much a region of the normalised design space contributes at a location, compares
 * regions, and reads and writes lists of tuples and regions. A scalar is the product of one factor
 * per axis, and axes on which the region does not vary are left out of it. CalcAxisScalar chooses
 * between the plain OpenType rule, which gives 0 outside the region, and a variant that continues
 * the slope past the end of an axis. In binary form tuples and regions consist of 2.14 values of
 * two bytes each, whose total size is checked before the lists grow.
 */
#include "fontengine/model/variationregions.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/variationaxes.h"

namespace qv::fontengine {

namespace {

// Axes on which a region does not vary: the OpenType rule ignores them.
bool AxisIgnored(double s, double p, double e) {
  // Covers tuples out of order, a region that spans 0 with its peak elsewhere, and a peak at 0.
  // For example start -0.5, peak 0.5, end 1 is ignored, while start 0, peak 0.5, end 1 counts.
  return s > p || p > e || (s < 0 && e > 0 && p != 0) || SameValueCoarse(p, 0);
}

// The factor of a location inside [s, e].
double InsideFactor(double v, double s, double p, double e) {
  // Testing the peak first also keeps the divisions below sound: where start equals peak, a
  // location inside the region cannot lie below the peak, so p - s is never used as a zero
  // divisor. With 0, 0.5, 1 and a location of 0.75 the factor is (1 - 0.75) / (1 - 0.5) = 0.5.
  if (SameValueCoarse(v, p))
    return 1;
  return v < p ? (v - s) / (p - s) : (e - v) / (e - p);
}

} // namespace

// --- TVariationRegion ----------------------------------------------------------------

TVariationRegion::TVariationRegion(const TVarTuple& aStartTuple, const TVarTuple& aPeakTuple,
                                   const TVarTuple& aEndTuple, const TVariationAxes* aVariationAxes)
    : fVariationAxes(aVariationAxes), fStartTuple(aStartTuple), fPeakTuple(aPeakTuple), fEndTuple(aEndTuple) {}

void TVariationRegion::Assign(const TVariationRegion& aSource) {
  fVariationAxes = aSource.fVariationAxes;
  fStartTuple.Assign(aSource.fStartTuple);
  fPeakTuple.Assign(aSource.fPeakTuple);
  fEndTuple.Assign(aSource.fEndTuple);
}

double TVariationRegion::CalcAxisScalar(const TVarTuple& aVarTuple, bool aAllowExtrapolation) const {
  // The extrapolating rule needs the axes for their minimum, default and maximum, so a region
  // without axes falls back to the OpenType rule even when extrapolation is asked for.
  return aAllowExtrapolation && fVariationAxes ? CalcExtrapolatingScalar(aVarTuple) : CalcOpenTypeScalar(aVarTuple);
}

double TVariationRegion::CalcOpenTypeScalar(const TVarTuple& aVarTuple) const {
  double scalar = 1;
  // The location decides how many axes are visited; the region's three tuples need at least as
  // many entries.
  for (int32_t i = 0; i < aVarTuple.Count(); ++i) {
    const double s = fStartTuple[i], p = fPeakTuple[i], e = fEndTuple[i], v = aVarTuple[i];
    if (AxisIgnored(s, p, e))
      continue;
    if (v < s || v > e)
      return 0;
    scalar *= InsideFactor(v, s, p, e);
  }
  return scalar;
}

// Multiplies the factors of the used axes, and may return values above 1 or below 0 for locations
// past the end of an axis. Between start and end it agrees with the OpenType rule.
double TVariationRegion::CalcExtrapolatingScalar(const TVarTuple& aVarTuple) const {
  double scalar = 1;
  for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
    const TVariationAxis& axis = fVariationAxes->Items(a);
    if (!axis.axisUsed)
      continue;
    // Tuples are indexed by the axis's location index, which need not equal its position a in the
    // axis list.
    const int32_t k = axis.LocationIndex();
    const double s = fStartTuple[k], p = fPeakTuple[k], e = fEndTuple[k];
    double v = aVarTuple[k];
    if (AxisIgnored(s, p, e))
      continue;
    if (LessValue(v, s)) {
      // An axis without extent below its default carries normalised values
      // offset by -1 there (see DesignSpaceToNormalized).
      double lower = -1;
      // Shifting by 1 makes the distance count from the default again. On such an axis, with start
      // 0 and peak and end 1, a value of -1.25 becomes -0.25 and the factor is -0.25.
      if (SameValueCoarse(axis.minValue, axis.defaultValue)) {
        lower = 0;
        v += 1;
      }
      // Only a region that starts at the end of the axis is continued; another one contributes 0.
      // Where start and peak coincide there is no slope between them, so the slope towards the end
      // tuple is extended: start and peak -1, end 0 and location -1.5 give 1.5.
      if (!SameValueCoarse(s, lower))
        scalar *= 0;
      else
        scalar *= SameValueCoarse(s, p) ? (v - e) / (p - e) : (v - s) / (p - s);
    } else if (v > e) {
      double upper = 1;
      // Mirror image of the lower side: without extent above the default, values there are offset
      // by +1.
      if (SameValueCoarse(axis.maxValue, axis.defaultValue)) {
        upper = 0;
        v -= 1;
      }
      // With start 0 and peak and end 1, location 1.2 gives 1.2. With the peak at 0.5 instead, the
      // falling slope goes on below zero: location 1.5 gives (1.5 - 1) / (0.5 - 1) = -1.
      if (!SameValueCoarse(e, upper))
        scalar *= 0;
      else
        scalar *= SameValueCoarse(e, p) ? (v - s) / (p - s) : (v - e) / (p - e);
    } else {
      scalar *= InsideFactor(v, s, p, e);
    }
  }
  return scalar;
}

bool TVariationRegion::EqualsEx(const TVariationRegion& aOther) const {
  // The axes pointer takes no part, so regions tied to different axes, or to none, can be equal.
  return fStartTuple.Equals(aOther.fStartTuple) && fPeakTuple.Equals(aOther.fPeakTuple) &&
         fEndTuple.Equals(aOther.fEndTuple);
}

bool TVariationRegion::HoldsRegion(const TVariationRegion& aOther, int32_t aIgnoreIndex) const {
  if (fStartTuple.Count() != aOther.fStartTuple.Count())
    return false;
  for (int32_t i = 0; i < fStartTuple.Count(); ++i) {
    if (i == aIgnoreIndex)
      continue;
    // Only the outer bounds count; the peaks of the two regions may lie anywhere.
    if (GreaterValue(fStartTuple[i], aOther.fStartTuple[i]) || LessValue(fEndTuple[i], aOther.fEndTuple[i]))
      return false;
  }
  return true;
}

bool TVariationRegion::GetExtremeTuples(const TVarTuple*& aTupleFar, const TVarTuple*& aTupleClose) const {
  // At equal distances the start tuple is reported as the far one. The pointers handed out refer
  // to this region's members and last only as long as it does.
  const bool endFarther = fEndTuple.DistanceToDefault() > fStartTuple.DistanceToDefault();
  aTupleFar = endFarther ? &fEndTuple : &fStartTuple;
  aTupleClose = endFarther ? &fStartTuple : &fEndTuple;
  return true;
}

// --- TVarTuples / TVarTupleRefs ------------------------------------------------------------

void TVarTuples::LoadFromStream(TStream& aStream, int32_t aTupleCount, int32_t aAxisCount) {
  if (aTupleCount <= 0 || aAxisCount <= 0)
    return;
  // Two bytes per value, so a tuple of three axes takes 6. The product is formed in 64 bits to
  // keep a large axis count from overflowing.
  CheckStreamItems(aStream, aTupleCount, int64_t{aAxisCount} * 2);
  for (int32_t i = 0; i < aTupleCount; ++i) {
    auto tuple = std::make_unique<TVarTuple>();
    tuple->LoadFromStream(aStream, aAxisCount);
    fItems.push_back(std::move(tuple));
  }
}

void TVarTuples::SaveToStream(TStream& aStream) const {
  for (const auto& tuple : fItems)
    tuple->SaveToStream(aStream);
}

int32_t TVarTuples::Force(const TVarTuple& aVarTuple) {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->Equals(aVarTuple))
      return i;
  fItems.push_back(std::make_unique<TVarTuple>(aVarTuple));
  return Count() - 1;
}

const TVarTuple& TVarTupleRefs::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fItems[size_t(aIndex)];
}

void TVarTupleRefs::AddUnique(const TVarTuple& aVarTuple) {
  for (const TVarTuple* t : fItems)
    if (t->Equals(aVarTuple))
      return;
  // Keeps the address of the caller's tuple, not a copy; of several equal tuples the first one
  // added stays.
  fItems.push_back(&aVarTuple);
}

// --- TVariationRegionList ----------------------------------------------------------------------

bool TVariationRegionList::LoadFromStream(TStream& aStream, int32_t aAxesCount) {
  const uint16_t axisCount = ReadUInt16BE(aStream);
  const uint16_t regionCount = ReadUInt16BE(aStream);
  if (axisCount != aAxesCount || regionCount == 0)
    return true;
  // Each axis of a region takes three values of two bytes. Both counts can reach 65535, which
  // makes over 25 billion bytes, hence the 64-bit product.
  if (int64_t{regionCount} * axisCount * 6 > StreamRemaining(aStream))
    return false;
  for (uint16_t r = 0; r < regionCount; ++r) {
    // The region gets no axes here, so CalcAxisScalar applies the OpenType rule to it whatever its
    // second argument says.
    auto region = std::make_unique<TVariationRegion>();
    for (uint16_t a = 0; a < axisCount; ++a) {
      region->StartTuple().Add(ReadF2Dot14BE(aStream));
      region->PeakTuple().Add(ReadF2Dot14BE(aStream));
      region->EndTuple().Add(ReadF2Dot14BE(aStream));
    }
    fItems.push_back(std::move(region));
  }
  return true;
}

void TVariationRegionList::SaveToStream(TStream& aStream, const TVariationAxes& aVariationAxes) const {
  // Entries 0 to axisCount - 1 of each tuple are written, so the used axes must occupy the first
  // positions.
  const int32_t axisCount = aVariationAxes.Used();
  WriteUInt16BE(aStream, static_cast<uint32_t>(axisCount));
  WriteUInt16BE(aStream, static_cast<uint32_t>(Count()));
  for (const auto& region : fItems)
    for (int32_t a = 0; a < axisCount; ++a) {
      WriteF2Dot14BE(aStream, region->StartTuple()[a]);
      WriteF2Dot14BE(aStream, region->PeakTuple()[a]);
      WriteF2Dot14BE(aStream, region->EndTuple()[a]);
    }
}

int32_t TVariationRegionList::FindEqualRegion(const TVariationRegion& aVariationRegion) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->EqualsEx(aVariationRegion))
      return i;
  return -1;
}

} // namespace qv::fontengine
