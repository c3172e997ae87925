#include "fontengine/model/glyphcontainer.h"

#include "fontengine/layout/featureset.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variablefonts.h"

namespace qv::fontengine {

TGlyphContainer::TGlyphContainer(TFontContainer& aFont, std::string aName, int32_t aIndex)
    : fFont(aFont), fName(std::move(aName)), fIndex(aIndex), fLayers(std::make_unique<TGlyphLayers>(*this)) {}

TGlyphContainer::~TGlyphContainer() = default;

TOutlineBase* TGlyphContainer::MainOutlineBase() const { return fLayers->MainOutline(); }

void TGlyphContainer::UpdateLinkedMetrics() {
  if (States.Contains(gsProcessedLinkedMetrics))
    return;
  States.Include(gsProcessedLinkedMetrics);
  try {
    for (int32_t i = 0; i < fLayers->Count(); ++i)
      fLayers->Items(i).Metrics().UpdateLinkedMetrics();
  } catch (...) {
    States.Exclude(gsProcessedLinkedMetrics);
    throw;
  }
  States.Exclude(gsProcessedLinkedMetrics);
}

void TGlyphContainer::CollectMasters(TFontMasterReferenceList& aMasters) {
  for (int32_t i = 0; i < fLayers->Count(); ++i)
    aMasters.AddUnique(&fLayers->Items(i).Master());
  fFont.FeatureSet().GlyphAnchors().CollectMasters(*this, aMasters);
}

TOutlineFont& TGlyphContainer::FontContainer() { return fFont; }

std::unique_ptr<TOutlineInstance> TGlyphContainer::InstanceNeededEx(TBaseLayer* aBaseLayer) {
  if (!aBaseLayer)
    aBaseLayer = fFont.FontMasters().DefaultMaster();
  return fLayers->InstanceNeededEx(*aBaseLayer);
}

TOutlineElements* TGlyphContainer::MainOutline() {
  TOutlineBase* outline = MainOutlineBase();
  return outline ? &outline->Elements() : nullptr;
}

bool TGlyphContainer::UsesGlyph(int32_t aGlyphIndex) { return fLayers->UsesGlyph(aGlyphIndex); }

bool TGlyphContainer::MainOutlineUsesGlyph(int32_t aGlyphIndex) {
  TOutlineBase* outline = MainOutlineBase();
  return outline && outline->UsesGlyph(aGlyphIndex);
}

bool TGlyphContainer::HasChangedDependancy() { return fLayers->HasChangedDependancy(); }

TGlyphContainerStates TGlyphContainer::HasChangingDependancy() {
  return TGlyphContainerStates::FromBits(States.Bits() | fLayers->HasChangingDependancy().Bits());
}

bool TGlyphContainer::HasMemberChanges() { return fLayers->HasMemberChanges(); }

double TGlyphContainer::HorDiff() {
  TGlyphLayerMaster* layer = fLayers->DefaultMaster();
  return layer ? layer->Metrics().HorDiff() : 0;
}

} // namespace qv::fontengine
