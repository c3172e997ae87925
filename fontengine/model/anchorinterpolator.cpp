/*
 * Turns the enabled masters of one anchor set into variation headers and evaluates those headers
 * at a location. A header stores, per anchor, what is left of its master's point after the headers
 * already in the list have been evaluated at that master's location, so masters must be added in
 * an order where the earlier ones can be built upon. Evaluation copies the default layer's anchors
 * and moves them by the summed, scaled deltas. The same evaluation serves both building, without
 * extrapolation, and Generate, with it.
 */
#include "fontengine/model/anchorinterpolator.h"

#include "fontengine/layout/anchors.h"
#include "fontengine/model/variationaxes.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

bool TAnchorVariationHeaderEx::Useless() const {
  // A header with no deltas counts as useless too. A delta of (0.4, -0.4) is dropped, while (0.5,
  // 0) keeps the whole header.
  return std::all_of(fDeltas.begin(), fDeltas.end(),
                     [](const TCoordinatePoint& d) { return std::fabs(d.X) < 0.5 && std::fabs(d.Y) < 0.5; });
}

TCoordinatePoint TAnchorVariationHeaderEx::GetSingleDelta(int32_t aComponentIndex) const {
  if (aComponentIndex < 0 || aComponentIndex >= static_cast<int32_t>(fDeltas.size()))
    throw EArgumentOutOfRangeException("Argument out of range");
  return fDeltas[size_t(aComponentIndex)];
}

void TAnchorVariationHeaderEx::Apply(std::vector<TCoordinatePoint>& aAccumulators, const TVarTuple& aTuple,
                                     bool aAllowExtrapolation) const {
  const double s = CalcAxisScalar(aTuple, aAllowExtrapolation);
  // A scalar of practically zero leaves before the size check, so a header with too many deltas
  // throws only where it has influence.
  if (SameValueCoarse(s, 0))
    return;
  // More deltas than the default layer has anchors is the list's index error.
  if (fDeltas.size() > aAccumulators.size())
    throw EArgumentOutOfRangeException("Argument out of range");
  for (size_t i = 0; i < fDeltas.size(); ++i) {
    aAccumulators[i].X += s * fDeltas[i].X;
    aAccumulators[i].Y += s * fDeltas[i].Y;
  }
}

TAnchorVariationHeaderEx& TAnchorVariationHeadersEx::Add(std::unique_ptr<TAnchorVariationHeaderEx> aHeader) {
  // The reference is taken before the pointer moves into the list; the header stays at its
  // address, owned by the list.
  TAnchorVariationHeaderEx& header = *aHeader;
  fItems.push_back(std::move(aHeader));
  return header;
}

double TAnchorVariationHeadersEx::MaxDeviation(int32_t aRemove, int32_t aKeep, double aFactor) const {
  const auto& removed = Items(aRemove).Deltas();
  const auto& kept = Items(aKeep).Deltas();
  double deviation = 0;
  for (size_t i = 0; i < removed.size(); ++i) {
    // A delta missing on the kept side counts as (0, 0). With removed (10, 0), kept (20, 4) and
    // factor 0.5 the differences are 0 and 2, so the deviation is 2.
    const TCoordinatePoint k = i < kept.size() ? kept[i] : TCoordinatePoint{};
    deviation = std::max({deviation, std::fabs(removed[i].X - aFactor * k.X), std::fabs(removed[i].Y - aFactor * k.Y)});
  }
  return deviation;
}

void TAnchorVariationHeadersEx::InterpolateFromDeltas(TVarAnchorLayerMaster& aTarget, bool aAllowExtrapolation) const {
  if (!fDefault)
    return;
  const TOTGPOSAnchorList& defaults = fDefault->Anchors();
  // Contributions are summed as doubles first, so an anchor is moved once by the total and not
  // once per header.
  std::vector<TCoordinatePoint> sums(size_t(defaults.Count()), TCoordinatePoint{});
  const TVarTuple& tuple = aTarget.BaseLayer().Tuple();
  for (int32_t i = 0; i < Count(); ++i)
    Items(i).Apply(sums, tuple, aAllowExtrapolation);
  TOTGPOSAnchorList& target = aTarget.Anchors();
  target.Assign(defaults);
  for (int32_t i = 0; i < target.Count(); ++i)
    target.Items(i).Move(sums[size_t(i)].X, sums[size_t(i)].Y);
}

// --- TAnchorLayerInterpolator ---------------------------------------------------------------------------

namespace {
const TVarAnchorLayerMaster* DefaultLayerOf(const TVarAnchorLayers& aLayers) { return aLayers.DefaultMaster(); }
} // namespace

// The headers take the default layer at construction and keep that pointer, whereas
// GetDefaultMaster looks it up anew.
TAnchorLayerInterpolator::TAnchorLayerInterpolator(TVariationAxes& aVariationAxes, TVarAnchorLayers& aLayers)
    : TGlyphLayerInterpolatorBase(aVariationAxes), fLayers(aLayers), fAnchorVariationHeaders(DefaultLayerOf(aLayers)) {}

void TAnchorLayerInterpolator::Generate(TVarAnchorLayerMaster& aInstance) const {
  fAnchorVariationHeaders.InterpolateFromDeltas(aInstance, true);
}

TFontMaster* TAnchorLayerInterpolator::GetDefaultMaster() const {
  TVarAnchorLayerPrimary* layer = fLayers.DefaultMaster();
  return layer ? &layer->Master() : nullptr;
}

void TAnchorLayerInterpolator::BeginPrepare() {
  for (int32_t i = 0; i < fLayers.Count(); ++i) {
    TVarAnchorLayerPrimary& layer = fLayers.Items(i);
    if (!layer.fIgnore && layer.Master().Enabled() && layer.Anchors().ContainsExistingAnchors())
      fMasters.Add(&layer.Master());
  }
}

void TAnchorLayerInterpolator::AddMasterVariation(TFontMaster& aMaster, const TVarTuple& aStart,
                                                  const TVarTuple& aEnd) {
  TVarAnchorLayerPrimary* own = fLayers.FindByLayer(aMaster);
  if (!own)
    return;
  auto header = std::make_unique<TAnchorVariationHeaderEx>(aStart, aMaster.Tuple(), aEnd, &fVariationAxes);
  TVarAnchorLayerInterpolated current(aMaster.Tuple());
  fAnchorVariationHeaders.InterpolateFromDeltas(current, false);
  const TOTGPOSAnchorList& interpolated = current.Anchors();
  for (int32_t i = 0; i < interpolated.Count(); ++i) {
    TOTGPOSAnchor* mine = nullptr;
    const TOTGPOSAnchor& there = interpolated.Items(i);
    // An anchor undefined on either side still gets a zero delta, because deltas are matched to
    // anchors by index. A master at x 120 where the earlier headers give 100 stores 20.
    if (there.IsDefined() && own->Anchors().ValidAnchor(i, mine))
      header->Deltas().push_back({double(mine->fXCoord - there.fXCoord), double(mine->fYCoord - there.fYCoord)});
    else
      header->Deltas().push_back({0, 0});
  }
  if (!header->Useless())
    fAnchorVariationHeaders.Add(std::move(header));
}

} // namespace qv::fontengine
