#pragma once
// The anchor interpolator of one anchor set: its primary layers turned into
// variation headers (per anchor the master's point minus what the headers
// before it give there), evaluated at any location. Shaping, drawing and the
// writer take anchors at a location through it.
#include "fontengine/model/interpolators.h"

#include <vector>

namespace qv::fontengine {

class TVarAnchorLayerMaster;
class TVarAnchorLayers;

// One point delta per anchor of the list, in anchor order.
class TAnchorVariationHeaderEx : public TVarBaseHeader {
public:
  using TVarBaseHeader::TVarBaseHeader;

  std::vector<TCoordinatePoint>& Deltas() { return fDeltas; }
  const std::vector<TCoordinatePoint>& Deltas() const { return fDeltas; }
  // Every delta below 0.5 in both coordinates.
  bool Useless() const override;
  // The list's index error for a component without a delta.
  TCoordinatePoint GetSingleDelta(int32_t aComponentIndex) const;
  // Each accumulator grows by the scalar at the tuple times its delta.
  void Apply(std::vector<TCoordinatePoint>& aAccumulators, const TVarTuple& aTuple, bool aAllowExtrapolation) const;

private:
  std::vector<TCoordinatePoint> fDeltas;
};

class TAnchorVariationHeadersEx : public TObjectVarHeaderListBase {
public:
  // aDefault: the layer that holds the default anchors (none: evaluation
  // leaves its target alone).
  explicit TAnchorVariationHeadersEx(const TVarAnchorLayerMaster* aDefault) : fDefault(aDefault) {}

  const TVarAnchorLayerMaster* Default() const { return fDefault; }
  TAnchorVariationHeaderEx& Items(int32_t aIndex) const { return static_cast<TAnchorVariationHeaderEx&>(Header(aIndex)); }
  TAnchorVariationHeaderEx& Add(std::unique_ptr<TAnchorVariationHeaderEx> aHeader);
  double MaxDeviation(int32_t aRemove, int32_t aKeep, double aFactor) const override;
  // The target's anchors become the default ones, each moved by its summed
  // deltas at the target's location (locked anchors stay).
  void InterpolateFromDeltas(TVarAnchorLayerMaster& aTarget, bool aAllowExtrapolation) const;

private:
  const TVarAnchorLayerMaster* fDefault;
};

class TAnchorLayerInterpolator : public TGlyphLayerInterpolatorBase {
public:
  TAnchorLayerInterpolator(TVariationAxes& aVariationAxes, TVarAnchorLayers& aLayers);

  TAnchorVariationHeadersEx& AnchorVariationHeaders() { return fAnchorVariationHeaders; }
  const TAnchorVariationHeadersEx& AnchorVariationHeaders() const { return fAnchorVariationHeaders; }
  // The anchors at the instance's own location (extrapolating).
  void Generate(TVarAnchorLayerMaster& aInstance) const;

protected:
  TFontMaster* GetDefaultMaster() const override;
  void AddMasterVariation(TFontMaster& aMaster, const TVarTuple& aStart, const TVarTuple& aEnd) override;
  // Every primary layer not ignored whose master is enabled and which holds
  // a defined anchor.
  void BeginPrepare() override;
  void EndPrepare() override { fAnchorVariationHeaders.DoCombineEx(); }

private:
  TVarAnchorLayers& fLayers;
  TAnchorVariationHeadersEx fAnchorVariationHeaders;
};

} // namespace qv::fontengine
