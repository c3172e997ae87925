#pragma once
// The positioning-value interpolator of one GPOS value: its master layers
// turned into variation headers (per field the master's value minus what
// the headers before it give there), evaluated at any location. Shaping
// takes values at the segment's location through it; the writer takes the
// headers' deltas for the VariationIndex tables.
#include "fontengine/model/interpolators.h"

namespace qv::fontengine {

class TGPOSValueLayerMaster;
class TGPOSValueLayers;

// Four deltas: x placement, y placement, x advance, y advance.
class TGPOSValueHeader : public TVarIntegerHeader {
public:
  using TVarIntegerHeader::TVarIntegerHeader;
  // The delta of the field whose device bit number (4 .. 7) is given; 0 for
  // any other number.
  int32_t GetSingleValue(int32_t aValueFormat) const;
};

class TGPOSValueHeaders : public TObjectVarIntegerHeaderList<TGPOSValueHeader, TGPOSValueLayerMaster> {
public:
  using TObjectVarDeltaHeaderList::TObjectVarDeltaHeaderList;
  // The default value plus each field's summed deltas, rounded once (halves
  // to even), at the target's own location; 16-bit arithmetic.
  void InterpolateFromDeltas(TGPOSValueLayerMaster& aTarget, bool aAllowExtrapolation) const;
};

class TGPOSValueInterpolator : public TGlyphLayerInterpolatorBase {
public:
  TGPOSValueInterpolator(TVariationAxes& aVariationAxes, TGPOSValueLayers& aLayers);

  TGPOSValueHeaders& GPOSValueHeaders() { return fGPOSValueHeaders; }
  const TGPOSValueHeaders& GPOSValueHeaders() const { return fGPOSValueHeaders; }
  // The value at the instance's own location (extrapolating).
  void Generate(TGPOSValueLayerMaster& aInstance) const { fGPOSValueHeaders.InterpolateFromDeltas(aInstance, true); }

protected:
  TFontMaster* GetDefaultMaster() const override;
  void AddMasterVariation(TFontMaster& aMaster, const TVarTuple& aStart, const TVarTuple& aEnd) override;
  // Every layer not ignored whose master is enabled.
  void BeginPrepare() override;
  void EndPrepare() override { fGPOSValueHeaders.DoCombineEx(); }

private:
  TGPOSValueLayers& fLayers;
  TGPOSValueHeaders fGPOSValueHeaders;
};

} // namespace qv::fontengine
