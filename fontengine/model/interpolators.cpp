/*
 * Turns masters into regions with deltas, shrinks the header lists and evaluates the font-wide
 * metrics. Prepare drives the work: it collects masters, finds a region for each one besides the
 * default, and has the derived class store what the headers so far fail to reproduce there.
 * Because each header depends on those before it, masters are handled in order of distance from
 * the default. Combining comes last, as it changes regions the earlier steps relied on.
 */
#include "fontengine/model/interpolators.h"

#include "fontengine/model/variationaxes.h"

#include <algorithm>

namespace qv::fontengine {

// --- Headers ----------------------------------------------------------------------------

bool TVarSingleHeader::Useless() const {
  return std::all_of(fDeltas.Values().begin(), fDeltas.Values().end(), [](float d) { return std::fabs(d) < 0.5f; });
}

void TFontMetricsHeader::BuildDeltas(const TVariationMetrics& aMasterDefault, const TVariationMetrics& aMasterPeak) {
  // The deltas go in by metric index, the same order in which InterpolateFromDeltas pairs the sums
  // with kVariationMetricTags.
  fDeltas.Clear();
  for (int32_t i = 0; i < kVariationMetricCount; ++i)
    fDeltas.Add(aMasterPeak.ValueAt(i) - aMasterDefault.ValueAt(i));
}

void TFontMetricsExHeader::BuildDeltas(const TMetricsExtended& aMasterDefault, const TMetricsExtended& aMasterPeak) {
  fDeltas.Clear();
  // These four positions are read back by number in TFontMetricsExHeaders::InterpolateFromDeltas,
  // so both places must change together.
  fDeltas.Add(static_cast<float>(aMasterPeak.Ascender() - aMasterDefault.Ascender()));
  fDeltas.Add(static_cast<float>(aMasterPeak.Descender() - aMasterDefault.Descender()));
  fDeltas.Add(static_cast<float>(aMasterPeak.LineGap() - aMasterDefault.LineGap()));
  fDeltas.Add(static_cast<float>(aMasterPeak.ItalicAngle() - aMasterDefault.ItalicAngle()));
}

// --- Header lists ------------------------------------------------------------------------------

void TObjectVarHeaderListBase::Delete(int32_t aIndex) {
  Header(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

bool TObjectVarHeaderListBase::Useless() const {
  // An empty list also counts as useless, which makes HasVariableMetrics false for a font without
  // headers.
  return std::all_of(fItems.begin(), fItems.end(), [](const auto& header) { return header->Useless(); });
}

void TObjectVarHeaderListBase::SortForCombine() {
  std::sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) {
    return a->PeakTuple().DistanceToDefault() > b->PeakTuple().DistanceToDefault();
  });
}

void TObjectVarHeaderListBase::DoCombineEx() {
  if (Count() < 2)
    return;
  SortForCombine();
  // Walking backwards tries the headers nearest the default first, and erasing item c leaves the
  // indices still to be visited unchanged. A header widened here can itself be absorbed later in
  // the same pass.
  for (int32_t c = Count() - 1; c >= 0; --c) {
    if (fItems[size_t(c)]->Incompatible())
      continue;
    for (int32_t k = 0; k < Count(); ++k)
      if (k != c && !fItems[size_t(k)]->Incompatible() && Absorb(k, c)) {
        fItems.erase(fItems.begin() + c);
        break;
      }
  }
}

// Tries to let the kept header stand in for the other by widening its region on one axis. Its
// deltas and peak stay as they are, and nothing is modified when the result is false; erasing the
// absorbed header is left to DoCombineEx.
bool TObjectVarHeaderListBase::Absorb(int32_t aKeep, int32_t aRemove) {
  TVarBaseHeader& k = *fItems[size_t(aKeep)];
  const TVarBaseHeader& c = *fItems[size_t(aRemove)];
  const TVarTuple &ks = k.StartTuple(), &kp = k.PeakTuple(), &ke = k.EndTuple();
  const TVarTuple &cs = c.StartTuple(), &cp = c.PeakTuple(), &ce = c.EndTuple();
  // The loop below indexes all six tuples with one count, so their lengths must agree first.
  if (ks.Count() != cs.Count() || kp.Count() != cp.Count() || ke.Count() != ce.Count() || cs.Count() != cp.Count() ||
      cp.Count() != ce.Count())
    return false;

  // The regions must differ on exactly one axis.
  int32_t a = -1;
  for (int32_t i = 0; i < cp.Count(); ++i) {
    if (SameValueFine(ks[i], cs[i]) && SameValueFine(kp[i], cp[i]) && SameValueFine(ke[i], ce[i]))
      continue;
    if (a >= 0)
      return false;
    a = i;
  }
  // Equal regions stay two headers, because merging them would mean adding deltas and this method
  // only widens.
  if (a < 0)
    return false;

  // C's peak at K's end: K widened up to C's end.
  if (SameValueFine(cp[a], ke[a]) && (SameValueFine(cs[a], ks[a]) || SameValueFine(cs[a], kp[a]))) {
    // The factor is what the widened K would yield at C's peak. With K at 0, 0.5, 0.75 and C at
    // 0.5, 0.75, 1, the widened K runs from 0 to 1 and gives 0.5 at 0.75. K's delta 40 then
    // predicts 20, and C may differ from that by less than 0.125. A factor of 0 can't pass, as no
    // deviation is below 0.
    const double f = TVariationRegion(ks, kp, ce, nullptr).CalcAxisScalar(cp, false);
    if (MaxDeviation(aRemove, aKeep, f) < f / 4) {
      k.EndTuple().Assign(ce);
      return true;
    }
  }
  // C's peak at K's start: K widened down to C's start.
  if (SameValueFine(cp[a], ks[a]) && (SameValueFine(ce[a], ke[a]) || SameValueFine(ce[a], kp[a]))) {
    const double f = TVariationRegion(cs, kp, ke, nullptr).CalcAxisScalar(cp, false);
    if (MaxDeviation(aRemove, aKeep, f) < f / 4) {
      k.StartTuple().Assign(cs);
      return true;
    }
  }
  // K below the default, C above it, both peaking at the default on this axis.
  if (LessValue(ks[a], 0) && SameValueFine(kp[a], 0) && SameValueFine(ke[a], 0) && SameValueFine(cs[a], 0) &&
      SameValueFine(cp[a], 0) && GreaterValue(ce[a], 0) && MaxDeviation(aRemove, aKeep, 1) < 0.25) {
    k.EndTuple()[a] = ce[a];
    return true;
  }
  return false;
}

const TVariationMetrics& TFontMetricsHeaders::MasterValues(const TFontMaster& aMaster) { return aMaster.Metrics(); }

void TFontMetricsHeaders::InterpolateFromDeltas(TVariationMetrics& aTarget, bool aAllowExtrapolation) const {
  if (!fDefault)
    return;
  const std::vector<float> sums = Accumulate(aTarget.Tuple(), aAllowExtrapolation, kVariationMetricCount);
  aTarget.Assign(*fDefault);
  for (int32_t i = 0; i < kVariationMetricCount; ++i)
    aTarget.ProcessDelta(kVariationMetricTags[size_t(i)], static_cast<int32_t>(RoundToInt(sums[size_t(i)])));
}

const TMetricsExtended& TFontMetricsExHeaders::MasterValues(const TFontMaster& aMaster) {
  return aMaster.MetricsEx();
}

void TFontMetricsExHeaders::InterpolateFromDeltas(TMetricsExtended& aTarget, bool aAllowExtrapolation) const {
  if (!fDefault)
    return;
  const std::vector<float> sums = Accumulate(aTarget.Tuple(), aAllowExtrapolation, 4);
  aTarget.Assign(*fDefault);
  aTarget.SetAscender(aTarget.Ascender() + static_cast<int32_t>(RoundToInt(sums[0])));
  aTarget.SetDescender(aTarget.Descender() + static_cast<int32_t>(RoundToInt(sums[1])));
  aTarget.SetLineGap(aTarget.LineGap() + static_cast<int32_t>(RoundToInt(sums[2])));
  aTarget.SetItalicAngle(aTarget.ItalicAngle() + sums[3]);
}

// --- TGlyphLayerInterpolatorBase ------------------------------------------------------------------

int TGlyphLayerInterpolatorBase::GetLogTag() const {
  static const int tag = RegLogTag("Interpolator");
  return tag;
}

// Runs once per object, since fMasters and the headers are only added to. The default master gets
// no header because its values are the base of every evaluation. A master without a region is
// passed over, and EndPrepare runs even when there was nothing to build.
void TGlyphLayerInterpolatorBase::Prepare() {
  BeginPrepare();
  TFontMaster* origin = GetDefaultMaster();
  if (!fMasters.Empty() && origin) {
    TFontMasterReferenceList others;
    for (TFontMaster* master : fMasters.Values())
      if (master != origin)
        others.Add(master);
    others.SortByOrigin(*origin);
    for (TFontMaster* master : others.Values()) {
      TVarTuple start, end;
      if (FindRegion(*master, start, end))
        AddMasterVariation(*master, start, end);
    }
  }
  EndPrepare();
}

// Tries every ordered pair of masters as bounds and keeps the one with the highest score, then the
// smallest summed squared distance. With masters at 0, 0.5 and 1 on one axis, 0.5 gets the region
// 0 to 1. For 1 nothing lies beyond, so the master serves as its own end and the nearer 0.5 as
// start.
bool TGlyphLayerInterpolatorBase::FindRegion(const TFontMaster& aMaster, TVarTuple& aStart, TVarTuple& aEnd) const {
  const TVarTuple& m = aMaster.Tuple();
  aStart.Assign(m);
  aEnd.Assign(m);
  int32_t bestScore = -1;
  double bestDistance = 123456789012345.0;
  bool found = false;
  // A bound must be 0 wherever the master is: every pair with another
  // master is rejected, so those are left out before pairing (in order).
  std::vector<const TFontMaster*> candidates;
  for (const TFontMaster* x : fMasters.Values()) {
    bool fits = true;
    for (int32_t a = 0; a < m.Count() && fits; ++a)
      fits = !SameValueFine(m[a], 0) || SameValueFine(x->Tuple()[a], 0);
    if (fits)
      candidates.push_back(x);
  }
  for (const TFontMaster* p : candidates)
    for (const TFontMaster* q : candidates) {
      const TVarTuple &pt = p->Tuple(), &qt = q->Tuple();
      int32_t score = 0;
      double distance = 0;
      bool rejected = false;
      for (int32_t a = 0; a < m.Count() && !rejected; ++a) {
        const double v = m[a], pv = pt[a], qv = qt[a];
        if (SameValueFine(v, 0)) {
          // The master does not vary on this axis: neither may its bounds.
          rejected = !(SameValueFine(pv, 0) && SameValueFine(qv, 0));
        } else if ((LessValue(pv, 0) && GreaterValue(qv, 0)) || (GreaterValue(pv, 0) && LessValue(qv, 0))) {
          // OpenType ignores an axis whose region has a nonzero peak but reaches to both sides of
          // 0, so such bounds would not limit the master's influence.
          rejected = true;
        } else if (SameValueFine(pv, v)) {
          // One bound may sit on the master itself, but two would leave a region without width on
          // this axis.
          rejected = SameValueFine(qv, v);
          score += 2;
        } else {
          // Bounds strictly on both sides earn 3, a bound on the master only 2, so true enclosure
          // beats closeness.
          score += SameValueFine(qv, v) ? 2 : 3;
          rejected = (GreaterValue(pv, v) && GreaterValue(qv, v)) || (LessValue(pv, v) && LessValue(qv, v));
        }
        distance += (v - pv) * (v - pv) + (v - qv) * (v - qv);
      }
      if (rejected || score < bestScore || (score == bestScore && distance > bestDistance))
        continue;
      bestScore = score;
      bestDistance = distance;
      aStart.Assign(pt);
      aEnd.Assign(qt);
      found = true;
    }
  // The pair is unordered and may be mixed across axes: bounds (1, 0) and (0, 1) around (0.5, 0.5)
  // become start (0, 0) and end (1, 1).
  if (found)
    for (int32_t a = 0; a < aStart.Count(); ++a)
      if (aStart[a] > aEnd[a])
        std::swap(aStart[a], aEnd[a]);
  return found;
}

// --- Metrics interpolators --------------------------------------------------------------------------

template <class THeaders>
TMasterMetricsInterpolator<THeaders>::TMasterMetricsInterpolator(TVariationAxes& aVariationAxes,
                                                                 TFontMasters& aMasters)
    : TGlyphLayerInterpolatorBase(aVariationAxes),
      fFontMasters(aMasters),
      fHeaders(aMasters.DefaultMaster() ? &THeaders::MasterValues(*aMasters.DefaultMaster()) : nullptr) {}

template <class THeaders>
void TMasterMetricsInterpolator<THeaders>::BeginPrepare() {
  for (int32_t i = 0; i < fFontMasters.Count(); ++i) {
    TFontMaster& master = fFontMasters.Items(i);
    if (master.Enabled() && master.IsPrimary())
      fMasters.Add(&master);
  }
}

template <class THeaders>
void TMasterMetricsInterpolator<THeaders>::AddMasterVariation(TFontMaster& aMaster, const TVarTuple& aStart,
                                                              const TVarTuple& aEnd) {
  auto header = std::make_unique<typename THeaders::THeader>(aStart, aMaster.Tuple(), aEnd, &fVariationAxes);
  typename THeaders::TInterpolated current(aMaster.Tuple());
  // What the earlier headers give at this master takes the place of the default values in
  // BuildDeltas. If they already reach 720 and the master has 750, only 30 is stored. Adding the
  // header before this point would count it in its own base.
  fHeaders.InterpolateFromDeltas(current, false);
  header->BuildDeltas(current, THeaders::MasterValues(aMaster));
  if (!header->Useless())
    fHeaders.Add(std::move(header));
}

// The member definitions above live in this source file, so another header list type needs its own
// instantiation here.
template class TMasterMetricsInterpolator<TFontMetricsHeaders>;
template class TMasterMetricsInterpolator<TFontMetricsExHeaders>;

} // namespace qv::fontengine
