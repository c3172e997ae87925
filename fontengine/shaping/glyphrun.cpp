#include "fontengine/shaping/glyphrun.h"

#include "fontengine/base/lists.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinemetrics.h"

namespace qv::fontengine {

TScriptSegment::TScriptSegment() : fLocation(std::make_unique<TVarTuple>()) {}

TScriptSegment::~TScriptSegment() = default;

// Positional forms are not told apart yet: every feature may act anywhere.
bool TScriptSegment::DoProcess(uint32_t, int32_t) { return true; }

void TScriptSegment::TraceFeature(const TOpenTypeFeature* aFeature, const TAbstractFeatureSetLookup*) {
  fCurrentFeatureTag = aFeature ? aFeature->Tag().Signature : 0;
}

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
