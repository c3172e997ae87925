#include "fontengine/shaping/glyphrun.h"

#include "fontengine/base/lists.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinemetrics.h"

namespace qv::fontengine {

TGlyphPositioning& TScriptSegment::Items(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fItems[size_t(aIndex)];
}

void TGlyphRun::AddGlyph(TGlyphContainer& aGlyph, const TBaseLayer& aLayer) { fGlyphs.emplace_back(&aGlyph, &aLayer); }

void TGlyphRun::Prepare(int32_t) {
  fSegments.clear();
  if (fGlyphs.empty())
    return;
  auto segment = std::make_unique<TScriptSegment>();
  for (const auto& [glyph, layer] : fGlyphs) {
    std::unique_ptr<TLayerInstance> instance = glyph->Layers().InstanceNeededEx(*layer);
    segment->Glyphs().push_back({glyph, instance->Layer().Metrics().IntValueAW(), 0, 0});
  }
  fSegments.push_back(std::move(segment));
}

TScriptSegment& TGlyphRun::Items(int32_t aIndex) { return OwnedItemAt(fSegments, aIndex); }

} // namespace qv::fontengine
