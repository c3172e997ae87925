// The font container's whole-font outline passes: each visits every glyph
// in index order and hands the work to the glyph or its layer list; the
// decisions made here are which glyphs decompose and what a missing
// outline becomes.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variationmetrics.h"

namespace qv::fontengine {

// Applies one operation to a whole font by running a small function on every glyph through
// ForEachGlyph. Many passes just forward to the glyph or its layers, while FixLSB and
// DecomposeCompositesThatUseGlyph work on the default master's layer and ProcessComponentAction
// picks the glyphs to decompose. ForceNotdefOutline differs in that it takes a single glyph and
// rebuilds its layers for all font masters.
void TFontContainer::ForceCubicBezierCurves() { ForEachGlyph([](TGlyphContainer& g) { g.ForceCubicBezierCurves(); }); }

void TFontContainer::ForceQuadraticBezierCurves() {
  ForEachGlyph([](TGlyphContainer& g) { g.ForceQuadraticBezierCurves(); });
}

void TFontContainer::DecomposeHybrids() { ForEachGlyph([](TGlyphContainer& g) { g.DecomposeHybrids(); }); }

void TFontContainer::ConvertVariableComposites() {
  ForEachGlyph([](TGlyphContainer& g) { g.ConvertVariableComposites(); });
}

void TFontContainer::ForceSupportedComponents() {
  ForEachGlyph([](TGlyphContainer& g) { g.Layers().ForceSupportedComponents(); });
}

void TFontContainer::FlattenComponents() { ForEachGlyph([](TGlyphContainer& g) { g.Layers().FlattenComponents(); }); }

void TFontContainer::DeleteOpenContours() { ForEachGlyph([](TGlyphContainer& g) { g.DeleteOpenContours(); }); }

void TFontContainer::PerformSingleStroke() { ForEachGlyph([](TGlyphContainer& g) { g.PerformSingleStroke(); }); }

void TFontContainer::PerformDoubleStroke() { ForEachGlyph([](TGlyphContainer& g) { g.PerformDoubleStroke(); }); }

void TFontContainer::ProcessElementsOutOfBounds() {
  ForEachGlyph([](TGlyphContainer& g) { g.ProcessElementsOutOfBounds(); });
}

void TFontContainer::UpdateUseMyMetrics() { ForEachGlyph([](TGlyphContainer& g) { g.UpdateUseMyMetrics(); }); }

// Only the default master's layer is corrected; a glyph without that layer is skipped.
void TFontContainer::FixLSB() {
  ForEachGlyph([](TGlyphContainer& g) {
    if (TGlyphLayerMaster* layer = g.Layers().DefaultMaster())
      layer->Metrics().FixLSB();
  });
}

void TFontContainer::InvalidateValidationIssues() {
  ForEachGlyph([](TGlyphContainer& g) { g.Layers().InvalidateValidationIssues(); });
}

void TFontContainer::ProcessComponentAction(TComponentAction aComponentAction) {
  if (aComponentAction == comNoChange)
    return;
  // The combined action switches on both tests, so a glyph that meets either one is decomposed.
  const bool scaled = aComponentAction == comDecomposeScaled || aComponentAction == comDecomposeOverScal;
  const bool overlapping = aComponentAction == comDecomposeOverlapping || aComponentAction == comDecomposeOverScal;
  ForEachGlyph([&](TGlyphContainer& g) {
    TGlyphLayers& layers = g.Layers();
    // One matching component is enough to decompose the glyph's layers as a whole; the components
    // are not picked out singly.
    if (aComponentAction == comDecomposeAll || (scaled && layers.ContainsScaledComponent()) ||
        (overlapping && layers.ContainsOverlappingComponents()))
      layers.Decompose();
  });
}

// Cuts the references to one glyph by decomposing the composites that use it. The test looks at
// the default master's outline, so use in another layer alone does not count.
void TFontContainer::DecomposeCompositesThatUseGlyph(int32_t aGlyphIndex) {
  ForEachGlyph([&](TGlyphContainer& g) {
    TGlyphLayerMaster* layer = g.Layers().DefaultMaster();
    if (layer && layer->Outline().UsesGlyph(aGlyphIndex)) {
      layer->Outline().Decompose();
      // The selection referred to elements from before the decomposition, so it is dropped, and
      // the instance built from the old outline is invalidated.
      layer->Selection().ClearElementSelection();
      g.Layers().InvalidateInstance();
    }
  });
}

void TFontContainer::ForceNotdefOutline(TGlyphContainer& aGlyph) {
  // A glyph with a non-empty main outline is left untouched; both a missing and an empty outline
  // are replaced.
  TOutlineBase* main = aGlyph.MainOutlineBase();
  if (main && !main->IsEmpty())
    return;
  TGlyphLayers& layers = aGlyph.Layers();
  // Deleting from the end until the count reaches zero avoids stepping over layers as the list
  // shrinks.
  while (layers.Count() > 0)
    layers.DeleteMaster(layers.Items(layers.Count() - 1).Master());
  const int32_t upm = UnitsPerEm();
  for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
    TFontMaster& master = fFontMasters->Items(m);
    int32_t h = fFontMasters->MetricsNeeded(master)->Metrics().CapHeight();
    // A missing or implausibly small cap height is replaced by 0.7 of the em. At 1000 units, any
    // value below 250 becomes 700.
    if (h < upm / 4.0)
      h = int32_t(RoundToInt(0.7 * upm));
    // The thickness is a multiple of 10. A height of 700 gives 8.75, rounded to 9, hence 90, and
    // the box below becomes 525 wide.
    const int32_t b = 10 * int32_t(RoundToInt(0.0125 * h));
    // The box's stroke is as thick as its bearings are wide.
    layers.ForceMaster(master, false).AddMissingGlyphOutlines(h * 3 / 4, h, b, b);
  }
  // Done once after the loop, when the layers of all masters are in place.
  layers.InvalidateInstance();
  layers.Changed();
}

} // namespace qv::fontengine
