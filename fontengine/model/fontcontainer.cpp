#include "fontengine/model/fontcontainer.h"

#include "fontengine/layout/featureset.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainereventmanager.h"
#include "fontengine/model/univarsequences.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/variationmetrics.h"

namespace qv::fontengine {

TFontContainer::TFontContainer()
    : fVariationAxes(std::make_unique<TVariationAxes>()),
      fFontMasters(std::make_unique<TFontMasters>(*fVariationAxes)),
      fTags(std::make_unique<TTagSettings>()),
      fFeatureSet(std::make_unique<TOpenTypeFeatureSet>(*this)),
      fEventManager(std::make_unique<TFontContainerEventManager>(*this)),
      fCharacters(std::make_unique<TCharacterList>(*this)),
      fUniVarSequences(std::make_unique<TUniVarSequences>(*this)),
      fPalettes(std::make_unique<TPalettesList>()) {
  fFontMasters->AddDefault();
}

void TFontContainer::AddListener(std::shared_ptr<IFontContainerEventListener> aListener) {
  fEventManager->AddListener(std::move(aListener));
}

void TFontContainer::RemoveListener(const IFontContainerEventListener* aListener) {
  fEventManager->RemoveListener(aListener);
}

TFontContainer::~TFontContainer() {
  // Characters and sequences refer to glyphs; glyphs' layers to the masters.
  fUniVarSequences.reset();
  fCharacters.reset();
  fGlyphs.clear();
}

TGlyphContainer& TFontContainer::Glyphs(int32_t aIndex) const { return OwnedItemAt(fGlyphs, aIndex); }

TGlyphContainer& TFontContainer::AddGlyph(std::string_view aName) {
  if (fByName.count(aName))
    RaiseError("Glyph name %s is not unique", {std::string(aName)});
  fGlyphs.push_back(std::make_unique<TGlyphContainer>(*this, std::string(aName), Count()));
  fByName.emplace(std::string(aName), Count() - 1);
  return *fGlyphs.back();
}

TGlyphContainer* TFontContainer::FindGlyph(std::string_view aName) const {
  auto it = fByName.find(aName);
  return it == fByName.end() ? nullptr : fGlyphs[size_t(it->second)].get();
}

double TFontContainer::ItalicAngle(const TBaseLayer& aLayer) const {
  return fFontMasters->MetricsNeeded(aLayer)->MetricsEx().ItalicAngle();
}

void TFontContainer::MoveCompositeMembers(TGlyphContainer& aMember, double aDiffX) {
  for (const auto& glyph : fGlyphs)
    if (TGlyphLayerMaster* layer = glyph->Layers().DefaultMaster())
      layer->Outline().MoveGlyph(&aMember, aDiffX, 0);
}

TOutlineGlyph& TFontContainer::Glyph(int32_t aGlyphIndex) { return Glyphs(aGlyphIndex); }

TOutlineGlyph* TFontContainer::GlyphByName(std::string_view aName) { return FindGlyph(aName); }

} // namespace qv::fontengine
