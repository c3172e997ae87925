/*
 * Turns a glyph's master layers into tuple variation headers and evaluates them at any location.
 * BeginPrepare collects the masters that take part, AddMasterVariation adds a header with what the
 * earlier headers do not yet give at that master, and Generate writes the result into an instance.
 * The order of the masters matters, because each header's deltas depend on the headers added
 * before it.
 */
#include "fontengine/model/glyphlayerinterpolator.h"

#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"

namespace qv::fontengine {

TFontMaster* TGlyphLayerInterpolatorEx::GetDefaultMaster() const {
  TGlyphLayerMaster* layer = fLayers.DefaultMaster();
  return layer ? &layer->Master() : nullptr;
}

void TGlyphLayerInterpolatorEx::BeginPrepare() {
  for (int32_t i = 0; i < fLayers.Count(); ++i) {
    TGlyphLayerMaster& layer = fLayers.Items(i);
    if (!layer.Ignore && layer.Master().Enabled())
      fMasters.AddUnique(&layer.Master());
  }
}

// lsInterpolating keeps a master layer's OutlineChanged from resetting the owner's interpolator,
// which is the object running here; the flag is therefore taken back on an exception too.
void TGlyphLayerInterpolatorGen::Generate(TGlyphLayerNew& aInstance) {
  const TLayerStates interpolating = TLayerStates::FromBits(uint64_t{1} << lsInterpolating);
  aInstance.DoStateChange(interpolating, {});
  try {
    InterpolateLayer(aInstance);
  } catch (...) {
    aInstance.DoStateChange({}, interpolating);
    throw;
  }
  aInstance.DoStateChange({}, interpolating);
}

TGlyphLayerInterpolator::TGlyphLayerInterpolator(TVariationAxes& aVariationAxes, TGlyphLayers& aLayers)
    : TGlyphLayerInterpolatorGen(aVariationAxes, aLayers), fTupleVariationHeaders(&aLayers) {}

namespace {

// Same contours with the same point counts and the same number of components.
bool SameStructure(TOutlineElements& a, TOutlineElements& b) {
  TOutlineContours& ca = a.OutlineContours();
  TOutlineContours& cb = b.OutlineContours();
  if (ca.Count() != cb.Count() || a.OutlineComponents().Count() != b.OutlineComponents().Count())
    return false;
  for (int32_t i = 0; i < ca.Count(); ++i)
    if (ca[i]->Count() != cb[i]->Count())
      return false;
  return true;
}

} // namespace

void TGlyphLayerInterpolator::AddMasterVariation(TFontMaster& aMaster, const TVarTuple& aStart, const TVarTuple& aEnd) {
  TGlyphLayerMaster* layer = fLayers.FindByMaster(aMaster);
  if (!layer || layer->Ignore)
    return;
  auto header =
      std::make_unique<TTupleVariationHeader>(&fLayers, aStart, aMaster.Tuple(), aEnd, &fVariationAxes);
  // Evaluated at this master's own location, with the headers added so far.
  TGlyphLayerInterpolated interpolated(&fLayers, aMaster.Tuple());
  TOutlineElements& master = layer->Outline().Elements();
  TOutlineElements& guess = interpolated.Outline().Elements();
  // A master that cannot be compared point by point still gets a header, marked incompatible and
  // without deltas.
  if (layer->CompatibilityIssues().Contains(lciOutlines) ||
      !fTupleVariationHeaders.InterpolateFromDeltas(interpolated, false) || !SameStructure(master, guess)) {
    header->SetIncompatible(true);
    fTupleVariationHeaders.Add(std::move(header));
    return;
  }
  TDeltaList& deltas = header->Deltas();
  TOutlineContours& mc = master.OutlineContours();
  TOutlineContours& gc = guess.OutlineContours();
  for (int32_t c = 0; c < mc.Count(); ++c)
    for (int32_t i = 0; i < mc[c]->Count(); ++i) {
      // With X at 520 in the master and 500 from the earlier headers, the delta is 20.
      const TCoordinatePoint m = mc[c]->Items(i)->Coordinate, g = gc[c]->Items(i)->Coordinate;
      deltas.AddDelta(m.X - g.X, m.Y - g.Y);
    }
  TOutlineComponents& mm = master.OutlineComponents();
  TOutlineComponents& gm = guess.OutlineComponents();
  for (int32_t i = 0; i < mm.Count(); ++i) {
    deltas.AddDelta(mm[i]->offsetX - gm[i]->offsetX, mm[i]->offsetY - gm[i]->offsetY);
    // Scale differences have no place among the point deltas and go to Transform, one entry per
    // component in the same order.
    header->Transform().push_back({mm[i]->xScale - gm[i]->xScale, mm[i]->yScale - gm[i]->yScale,
                                   mm[i]->scale01 - gm[i]->scale01, mm[i]->scale10 - gm[i]->scale10});
  }
  TOutlineMetrics& a = layer->Metrics();
  TOutlineMetrics& b = interpolated.Metrics();
  // Four metrics deltas close the list, behind the points and the component offsets, each moving
  // one axis only.
  deltas.AddDelta(a.HorizontalOffset() - b.HorizontalOffset(), 0);
  deltas.AddDelta(a.IntValueAW() - b.IntValueAW(), 0);
  deltas.AddDelta(0, a.VerticalOffset() - b.VerticalOffset());
  deltas.AddDelta(0, a.IntValueAH() - b.IntValueAH());
  if (!header->Useless())
    fTupleVariationHeaders.Add(std::move(header));
}

void TGlyphLayerInterpolator::InterpolateLayer(TGlyphLayerNew& aGlyphOutlineLayer) {
  fTupleVariationHeaders.InterpolateFromDeltas(aGlyphOutlineLayer, true);
}

} // namespace qv::fontengine
