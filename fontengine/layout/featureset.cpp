#include "fontengine/layout/featureset.h"

#include <algorithm>

namespace qv::fontengine {

void TOTGPOSAnchor::Move(double aDiffX, double aDiffY) {
  if (Locked)
    return;
  auto clamp16 = [](int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); };
  fXCoord = clamp16(RoundToInt(fXCoord + aDiffX));
  fYCoord = clamp16(RoundToInt(fYCoord + aDiffY));
}

bool TOTGPOSAnchorList::ValidAnchor(int32_t aIndex, TOTGPOSAnchor& aAnchor) const {
  aAnchor = TOTGPOSAnchor{};
  if (aIndex < 0 || aIndex >= Count())
    return false;
  aAnchor = fItems[size_t(aIndex)];
  return aAnchor.Exists();
}

bool TOTGPOSAnchorList::ContainsExistingAnchors() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const TOTGPOSAnchor& a) { return a.Exists(); });
}

std::unique_ptr<TVarAnchorLayerInstance> TGlyphAnchors::InstanceNeededEx(TOutlineGlyph&, TAnchorClass*, bool,
                                                                         const TBaseLayer* aLayer) const {
  return std::make_unique<TVarAnchorLayerInstance>(aLayer);
}

std::unique_ptr<TVarAnchorLayerInstance> TGlyphAnchors::InstanceNeededEntry(TOutlineGlyph&,
                                                                            const TBaseLayer* aLayer) const {
  return std::make_unique<TVarAnchorLayerInstance>(aLayer);
}

std::unique_ptr<TVarAnchorLayerInstance> TGlyphAnchors::InstanceNeededExit(TOutlineGlyph&,
                                                                           const TBaseLayer* aLayer) const {
  return std::make_unique<TVarAnchorLayerInstance>(aLayer);
}

} // namespace qv::fontengine
