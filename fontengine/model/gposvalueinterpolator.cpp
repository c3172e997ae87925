/*
 * Builds the variation headers of one GPOS value and evaluates them at a location. Preparing
 * gathers the masters of the usable layers, then stores for masters other than the default the
 * four deltas that the earlier headers leave unexplained. Evaluation adds the scaled deltas to the
 * default layer's value, so without a default layer the target stays as it was.
 */
#include "fontengine/model/gposvalueinterpolator.h"

#include "fontengine/layout/gposvalues.h"
#include "fontengine/model/masters.h"

namespace qv::fontengine {

int32_t TGPOSValueHeader::GetSingleValue(int32_t aValueFormat) const {
  if (aValueFormat < vfXPlaDevice || aValueFormat > vfYAdvDevice)
    return 0;
  // Numbers 4 to 7 map to slots 0 to 3: 6 reads the third delta, x advance.
  return fDeltas[aValueFormat - vfXPlaDevice];
}

void TGPOSValueHeaders::InterpolateFromDeltas(TGPOSValueLayerMaster& aTarget, bool aAllowExtrapolation) const {
  if (!fDefault)
    return;
  const std::vector<float> sums = Accumulate(aTarget.BaseLayer().Tuple(), aAllowExtrapolation, 4);
  TOTGPOSValue& value = aTarget.Value();
  value.Assign(fDefault->Value());
  // The casts make the sum wrap at 16 bits: 32767 plus 1 is stored as -32768.
  for (int32_t i = 0; i < 4; ++i)
    value.SetValueByFormat(i, static_cast<int16_t>(static_cast<uint16_t>(
                                  value.ValueByFormat(i) + static_cast<int32_t>(RoundToInt(sums[size_t(i)])))));
}

namespace {
const TGPOSValueLayerMaster* DefaultLayerOf(const TGPOSValueLayers& aLayers) { return aLayers.DefaultMaster(); }
} // namespace

TGPOSValueInterpolator::TGPOSValueInterpolator(TVariationAxes& aVariationAxes, TGPOSValueLayers& aLayers)
    : TGlyphLayerInterpolatorBase(aVariationAxes), fLayers(aLayers), fGPOSValueHeaders(DefaultLayerOf(aLayers)) {}

TFontMaster* TGPOSValueInterpolator::GetDefaultMaster() const {
  TGPOSValueLayerMasterPrimary* layer = fLayers.DefaultMaster();
  return layer ? &layer->Master() : nullptr;
}

void TGPOSValueInterpolator::BeginPrepare() {
  for (int32_t i = 0; i < fLayers.Count(); ++i) {
    TGPOSValueLayerMasterPrimary& layer = fLayers.Items(i);
    if (!layer.Ignore && layer.Master().Enabled())
      fMasters.Add(&layer.Master());
  }
}

void TGPOSValueInterpolator::AddMasterVariation(TFontMaster& aMaster, const TVarTuple& aStart, const TVarTuple& aEnd) {
  TGPOSValueLayerMasterPrimary* own = fLayers.FindByLayer(aMaster);
  if (!own)
    return;
  auto header = std::make_unique<TGPOSValueHeader>(aStart, aMaster.Tuple(), aEnd, &fVariationAxes);
  TGPOSValueLayerInterpolated current(aMaster.Tuple());
  // Evaluated before the new header joins the list: with 50 in the layer and 30 from earlier
  // headers, the delta is 20.
  fGPOSValueHeaders.InterpolateFromDeltas(current, false);
  for (int32_t i = 0; i < 4; ++i)
    header->Deltas().Add(int32_t{own->Value().ValueByFormat(i)} - current.Value().ValueByFormat(i));
  if (!header->Useless())
    fGPOSValueHeaders.Add(std::move(header));
}

} // namespace qv::fontengine
