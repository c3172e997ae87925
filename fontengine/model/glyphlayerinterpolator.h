#pragma once
// The outline interpolator of one glyph: its master layers turned into
// tuple variation headers (each master's outline and metrics minus what the
// headers before it give there), evaluated at any location.
#include "fontengine/model/interpolators.h"
#include "fontengine/model/tuplevariations.h"

#include <memory>

namespace qv::fontengine {

class TGlyphLayerNew;
class TGlyphLayers;

class TGlyphLayerInterpolatorEx : public TGlyphLayerInterpolatorBase {
public:
  TGlyphLayerInterpolatorEx(TVariationAxes& aVariationAxes, TGlyphLayers& aLayers)
      : TGlyphLayerInterpolatorBase(aVariationAxes), fLayers(aLayers) {}

protected:
  TFontMaster* GetDefaultMaster() const override;
  // Every master layer not ignored whose master is enabled.
  void BeginPrepare() override;

  TGlyphLayers& fLayers;
};

class TGlyphLayerInterpolatorGen : public TGlyphLayerInterpolatorEx {
public:
  using TGlyphLayerInterpolatorEx::TGlyphLayerInterpolatorEx;
  // The instance's outline and metrics at its own location, lsInterpolating
  // set meanwhile.
  void Generate(TGlyphLayerNew& aInstance);

protected:
  virtual void InterpolateLayer(TGlyphLayerNew& aGlyphOutlineLayer) = 0;
};

class TGlyphLayerInterpolator : public TGlyphLayerInterpolatorGen {
public:
  TGlyphLayerInterpolator(TVariationAxes& aVariationAxes, TGlyphLayers& aLayers);
  TTupleVariationHeaders& TupleVariationHeaders() { return fTupleVariationHeaders; }

protected:
  void AddMasterVariation(TFontMaster& aMaster, const TVarTuple& aStart, const TVarTuple& aEnd) override;
  void EndPrepare() override { fTupleVariationHeaders.DoCombineEx(); }
  void InterpolateLayer(TGlyphLayerNew& aGlyphOutlineLayer) override;

private:
  TTupleVariationHeaders fTupleVariationHeaders;
};

} // namespace qv::fontengine
