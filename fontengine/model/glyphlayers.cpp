/*
 * Keeps a glyph's outlines and metrics per font master and delivers a layer for any design
 * location. TGlyphLayers owns the master layers; InstanceNeededEx hands out the stored layer for a
 * location, or one interpolated from the masters. The interpolator and the compatibility results
 * are built on demand and cached, so a change of a master's outline travels from the outline's
 * OnChange through the layer's OutlineChanged to the owner, which drops them. Code that changes
 * the set of layers has to invalidate them itself. Selections are shared through the default
 * master while the layers are compatible.
 */
#include "fontengine/model/glyphlayers.h"

#include "fontengine/base/streams.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/contourmsimanager.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayerinterpolator.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlineissues.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/drawing.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace qv::fontengine {

// --- TOutlineData --------------------------------------------------------------------------------

struct TOutlineData::TParts {
  explicit TParts(TBaseGlyphLayer* aOwner) : Outline(aOwner), Metrics(aOwner) {}
  TOutlineBase Outline;
  TOutlineMetrics Metrics;
};

TOutlineData::TOutlineData(TBaseGlyphLayer* aOwner)
    : fOwner(aOwner), fParts(std::make_unique<TParts>(aOwner)), fOutline(&fParts->Outline),
      fMetrics(&fParts->Metrics) {
  if (fOwner) {
    // The mask has a TOutlineData of its own with the same owner, so the sender is compared with
    // the layer's main outline; a mask change does not make the issues out of date.
    fOutline->OnChange = [this](TOutlineBase& aSender) {
      if (&aSender == &fOwner->Outline())
        fOwner->InvalidateIssues();
      fOwner->OutlineChanged(aSender);
    };
    fMetrics->OnChange = [this](TOutlineMetrics&) { fOwner->MetricsChanged(); };
  }
}

TOutlineData::~TOutlineData() {
  // Cuts the callbacks first: they capture this and reach the owner, which may already be in its
  // own destructor when the parts go.
  fOutline->OnChange = nullptr;
  fMetrics->OnChange = nullptr;
}

void TOutlineData::LoadFromUniversalStream(TStream& aStream, bool aSameFont, double aScale) {
  fOutline->LoadFromUniversalStream(aStream, aScale);
  // Glyph instructions depend on the control values and functions of the font they were written
  // for, so they are dropped when the outline comes from another one.
  if (!aSameFont)
    fOutline->InstructionStream().Clear();
}

void TOutlineData::SaveToUniversalStream(TStream& aStream) const { fOutline->SaveToUniversalStream(aStream); }

// --- TBaseGlyphLayer -----------------------------------------------------------------------------

TBaseGlyphLayer::TBaseGlyphLayer(TGlyphLayers* aOwner)
    : fOwner(aOwner), fMain(std::make_unique<TOutlineData>(this)), fOutline(&fMain->Outline()),
      fMetrics(&fMain->Metrics()) {}

// Made on first use, even from const callers. Without a font the tag list is null; with a glyph, a
// change of the tag is reported there as gsTagChanged.
TTagObject& TBaseGlyphLayer::TagObject() const {
  if (!fTagObject) {
    TFontContainer* font = Font();
    fTagObject = std::make_unique<TTagObject>(font ? &font->Tags() : nullptr);
    fTagObject->fOnChange = [this] {
      if (TGlyphContainer* glyph = Glyph())
        glyph->States.Include(gsTagChanged);
    };
  }
  return *fTagObject;
}

TOutlineIssues& TBaseGlyphLayer::Issues() const {
  if (!fIssues)
    fIssues = std::make_unique<TOutlineIssues>(const_cast<TBaseGlyphLayer&>(*this));
  return *fIssues;
}

void TBaseGlyphLayer::InvalidateIssues() {
  if (fIssues)
    fIssues->Invalidate();
}

// Members are destroyed only after this body, so the callbacks into the layer are cut here and
// nothing the helpers do while going away can reach it.
TBaseGlyphLayer::~TBaseGlyphLayer() {
  if (fSelection)
    fSelection->OnChange = nullptr;
  if (fSelectionBoundingBoxes)
    fSelectionBoundingBoxes->OnChange = nullptr;
  if (fTagObject)
    fTagObject->fOnChange = nullptr;
}

TGlyphLayerSelection& TBaseGlyphLayer::OwnSelection() {
  if (!fSelection) {
    fSelection = std::make_unique<TGlyphLayerSelection>(*this);
    fSelection->OnChange = [this](TGlyphLayerSelection&) { SelectionChanged(); };
  }
  return *fSelection;
}

TSelectionBoundingBoxes& TBaseGlyphLayer::OwnSelectionBoundingBoxes() {
  if (!fSelectionBoundingBoxes) {
    fSelectionBoundingBoxes = std::make_unique<TSelectionBoundingBoxes>(*this);
    fSelectionBoundingBoxes->OnChange = [this](TSelectionBoundingBoxes&) { SelectionChanged(); };
  }
  return *fSelectionBoundingBoxes;
}

TGlyphContainer* TBaseGlyphLayer::Glyph() const { return fOwner ? &fOwner->GlyphObject() : nullptr; }

TFontContainer* TBaseGlyphLayer::Font() const {
  TGlyphContainer* glyph = Glyph();
  return glyph ? &glyph->Font() : nullptr;
}

std::string TBaseGlyphLayer::DisplayName() const {
  TBaseLayer* layer = BaseLayer();
  return layer ? layer->Name() : std::string();
}

int32_t TBaseGlyphLayer::GlyphIndex() const {
  TGlyphContainer* glyph = Glyph();
  return glyph ? glyph->GlyphIndex() : -1;
}

bool TBaseGlyphLayer::IsMaster() const {
  TBaseLayer* layer = BaseLayer();
  return layer && layer->IsMaster();
}

void TBaseGlyphLayer::DoStateChange(TLayerStates aEnter, TLayerStates aLeave) {
  // Leaving wins over entering: a state in both sets ends up cleared.
  fStates = TLayerStates::FromBits((fStates.Bits() | aEnter.Bits()) & ~aLeave.Bits());
}

// Takes the first that fits: the colour layers' box when the glyph has any, then the ink box for
// modes that draw outlines, and the advance cell for the rest, such as SVG or an empty outline.
TDoubleRect TBaseGlyphLayer::BoundingBoxByMode(TGlyphDrawMode aMode) {
  const TGlyphDrawMode mode = ModeNormalized(aMode);
  TGlyphContainer* glyph = Glyph();
  TBaseLayer* layer = BaseLayer();
  if ((mode == gdmColorCOLR || mode == gdmColorDev) && glyph && layer && glyph->ColorGlyphs().Count() > 0)
    return glyph->ColorGlyphs().GetBoundingBox(*layer);
  if (mode != gdmColorSVG && mode != gdmColorSBIX && Outline().HasOutlines())
    return Outline().BoundingBoxInk();
  return AdvanceCell();
}

TDoubleRect TBaseGlyphLayer::AdvanceCell() {
  TFontContainer* font = Font();
  TBaseLayer* layer = BaseLayer();
  // Without a font there is no ascent or descent to use, so the cell has the advance width but no
  // height.
  if (!font || !layer)
    return MakeDoubleRect(0, 0, Metrics().IntValueAW(), 0);
  auto metrics = font->FontMasters().MetricsNeeded(*layer);
  return MakeDoubleRect(0, metrics->Metrics().WinDescent(), Metrics().IntValueAW(), metrics->Metrics().WinAscent());
}

void TBaseGlyphLayer::DrawOnBitmap(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOptions,
                                   const TOutlinePositionScaleTransformData& aTransform) {
  const TGlyphDrawMode mode = ModeNormalized(aOptions.GlyphDrawMode);
  if (mode == gdmMonochrome) {
    Outline().DrawOnBitmap(aCanvas, aOptions, aTransform);
    return;
  }
  TGlyphContainer* glyph = Glyph();
  TBaseLayer* layer = BaseLayer();
  if (!glyph || !layer)
    return;
  if (mode == gdmColorSVG) {
    TMemoryStream& svg = glyph->ColorSVGDocument();
    const std::string document(reinterpret_cast<const char*>(svg.Memory()), size_t(svg.Size()));
    DrawSVGGlyphOnCanvas(aCanvas, document, glyph->Font().UnitsPerEm(), aTransform, aOptions);
    return;
  }
  // Bitmap strikes have no drawing of their own here.
  if (mode != gdmColorCOLR && mode != gdmColorDev)
    return;
  const TPalettesList& palettes = glyph->Font().Palettes();
  if (!palettes.ValidIndex(aOptions.PaletteIndex))
    return;
  // A copy, because aOptions is const and the line setting follows the mode: gdmColorDev draws
  // lines, gdmColorCOLR does not.
  TOutlineDrawOptions options = aOptions;
  options.DrawLine = mode == gdmColorDev;
  glyph->ColorGlyphs().DrawOnBitmap(aCanvas, options, aTransform, *layer, palettes.Items(aOptions.PaletteIndex));
}

bool TBaseGlyphLayer::OutlineAtPos(const TCoordinatePoint& aPos) {
  TElementSelection hits;
  return Outline().Elements().ElementsAtPos(aPos, 0, hits, TElementTypes::FromBits(0b11));
}

bool TBaseGlyphLayer::GlyphInContour(const TContour& aContour) { return Outline().GlyphInContour(aContour); }

// Tests each colour layer's glyph at this layer's location and collects the positions of the hits
// in the colour list, not glyph indexes. It goes on after the first hit, so aGlyphs gets them all;
// the list is cleared first, even when there is no glyph to test.
bool TBaseGlyphLayer::ColorLayersHit(TIntegerList* aGlyphs, bool aTopFirst,
                                     const std::function<bool(TGlyphLayerNew&)>& aHit) {
  if (aGlyphs)
    aGlyphs->Clear();
  TGlyphContainer* glyph = Glyph();
  TBaseLayer* layer = BaseLayer();
  if (!glyph || !layer)
    return false;
  TColorGlyphs& colors = glyph->ColorGlyphs();
  bool found = false;
  for (int32_t k = 0; k < colors.Count(); ++k) {
    // Later layers are painted over earlier ones, so top first means counting down: with 3 layers
    // the order is 2, 1, 0.
    const int32_t i = aTopFirst ? colors.Count() - 1 - k : k;
    // Held for the whole round, since the instance may own the interpolated layer that aHit works
    // on.
    const std::unique_ptr<TLayerInstance> instance = colors.GetItem(i).Glyph->Layers().InstanceNeededEx(*layer);
    if (!aHit(instance->Layer()))
      continue;
    found = true;
    if (aGlyphs)
      aGlyphs->Add(i);
  }
  return found;
}

bool TBaseGlyphLayer::ColorGlyphAtPos(const TCoordinatePoint& aPos, TIntegerList* aGlyphs) {
  return ColorLayersHit(aGlyphs, true, [&](TGlyphLayerNew& aLayer) { return aLayer.OutlineAtPos(aPos); });
}

bool TBaseGlyphLayer::ColorGlyphInContour(const TContour& aContour, TIntegerList* aGlyphs) {
  return ColorLayersHit(aGlyphs, false, [&](TGlyphLayerNew& aLayer) { return aLayer.GlyphInContour(aContour); });
}

bool TBaseGlyphLayer::ColorGlyphInRectangle(const TDoubleRect& aRect, TIntegerList* aGlyphs) {
  // Both rectangles are normalised, so corners given in any order still compare; a layer counts
  // only when its whole ink box lies inside.
  const TDoubleRect rect = NormalizeDoubleRect(aRect);
  return ColorLayersHit(aGlyphs, false, [&](TGlyphLayerNew& aLayer) {
    return DoubleRectContains(rect, NormalizeDoubleRect(aLayer.Outline().BoundingBoxInk()));
  });
}

int32_t TBaseGlyphLayer::ColorLayerCount() {
  TGlyphContainer* glyph = Glyph();
  return glyph ? glyph->ColorGlyphs().Count() : 0;
}

TDoubleRect TBaseGlyphLayer::ColorLayerInkBox(int32_t aIndex) {
  TGlyphContainer* glyph = Glyph();
  TBaseLayer* layer = BaseLayer();
  if (!glyph || !layer)
    return {};
  return glyph->ColorGlyphs().GetItem(aIndex).Glyph->BoundingBoxInk(*layer);
}

// The glyph settles the mode; without one there is no colour data to look at, so
// gdmColorIfAvailable comes down to monochrome.
TGlyphDrawMode TBaseGlyphLayer::ModeNormalized(TGlyphDrawMode aMode) {
  if (TGlyphContainer* glyph = Glyph())
    return glyph->ModeNormalized(aMode);
  return aMode == gdmColorIfAvailable ? gdmMonochrome : aMode;
}

// Entering element or point mode also puts the finer mode back to its start, resize or move.
// Setting the mode that is already active returns early and keeps the finer mode.
void TBaseGlyphLayer::SetSelectionMode(TElementSelectionMode aValue) {
  TGlyphLayerSelection& selection = Selection();
  if (selection.SelectionModeForw() == aValue)
    return;
  selection.SetSelectionModeForw(aValue);
  if (aValue == smElement)
    SetContourSelectionMode(csmResize);
  else if (aValue == smPoint)
    selection.SetPointSelectionMode(psmMove);
}

void TBaseGlyphLayer::SetContourSelectionMode(TContourSelectionMode aValue) {
  TGlyphLayerSelection& selection = Selection();
  if (selection.ContourSelectionModeForw() == aValue)
    return;
  // Rotating and skewing start from a reset control point, not from one left by an earlier turn.
  if (aValue == csmRotateAndSkew)
    ResetControlPointContour();
  selection.SetContourSelectionModeForw(aValue);
}

TOutlineSelectionInfo TBaseGlyphLayer::GetSelectionInfo() {
  TOutlineSelectionInfo info;
  TGlyphLayerSelection& selection = Selection();
  const TElementSelectionMode mode = selection.SelectionModeForw();
  // In the colour modes the selection is the glyph's list of colour layers, so the element and
  // point counts stay 0.
  if (mode == smColorCOLR || mode == smColorSVG) {
    info.NumberOfColorGlyphs = ColorGlyphSelection().Count();
    return info;
  }
  TOutlineElements& elements = Outline().Elements();
  TElementSelection& selected = selection.ElementSelection();
  for (int32_t i = 0; i < selected.Count(); ++i) {
    if (!elements.ValidIndex(selected[i].ElementIndex))
      continue;
    if (elements[selected[i].ElementIndex].ElementType() == etComponent)
      ++info.NumberOfComponents;
    else
      ++info.NumberOfConctours;
  }
  info.NumberOfPoints = selection.PointSelection().Count();
  return info;
}

bool TBaseGlyphLayer::HasOutlineMetricsIssues() {
  TGlyphContainer* glyph = Glyph();
  TBaseLayer* layer = BaseLayer();
  if (!glyph || !layer)
    return false;
  TFontContainer& font = glyph->Font();
  const TDoubleRect box = Outline().BoundingBox();
  // Y grows upwards, so Top is the lower edge and Bottom the upper one, as the comparison with
  // descent and ascent below shows.
  if (box.Left < -16384 || box.Right > 16383 || box.Top < -16384 || box.Bottom > 16383)
    return true;
  const double em = font.UnitsPerEm();
  // With 1000 units per em this is 900: ink more than 900 above the ascent or below the descent is
  // reported, and so is a side bearing under -900 on a glyph wide enough.
  const double far = 0.9 * em;
  TOutlineMetrics& metrics = Metrics();
  const int32_t advance = metrics.IntValueAW();
  const std::unique_ptr<TMetricsInstance> fontMetrics = font.FontMasters().MetricsNeeded(*layer);
  if (box.Bottom > fontMetrics->Metrics().WinAscent() + far || box.Top < fontMetrics->Metrics().WinDescent() - far)
    return true;
  // Glyphs with an advance of up to a tenth of the em, such as combining marks, may hang far over
  // their cell, so the bearings do not count for them.
  if ((metrics.IntValueRSB() < -far || metrics.IntValueLSB() < -far) && advance > 0.1 * em)
    return true;
  // Looks for too much white space: at 1000 units per em, an advance of 1700 around an outline 600
  // wide leaves 1100 and is reported.
  if (em < advance - (box.Right - box.Left))
    return true;
  for (int32_t codePoint : glyph->CodePoints().Values()) {
    const TUnicodeMapping* info = UnicodeNames().GetUnicodeCodePointInfo(codePoint);
    if (!info)
      continue;
    if (info->RequiresZeroAW() && advance != 0)
      return true;
    // A glyph used as a mark may have no advance even when its character normally needs one.
    if (info->RequiresPositiveAW() && glyph->OTTypeUsed() != gotMark && advance == 0)
      return true;
  }
  return false;
}

bool TBaseGlyphLayer::HasColorMetricsIssues() {
  TGlyphContainer* glyph = Glyph();
  TBaseLayer* layer = BaseLayer();
  if (!glyph || !layer)
    return false;
  TColorGlyphs& colors = glyph->ColorGlyphs();
  for (int32_t i = 0; i < colors.Count(); ++i) {
    const std::unique_ptr<TLayerInstance> instance = colors.GetItem(i).Glyph->Layers().InstanceNeededEx(*layer);
    TOutlineMetrics& other = instance->Layer().Metrics();
    // The offset is a floating-point value and gets a small tolerance; the advances are whole
    // numbers and have to match exactly.
    if (std::abs(other.HorizontalOffset() - Metrics().HorizontalOffset()) > 1e-4 ||
        other.IntValueAW() != Metrics().IntValueAW())
      return true;
  }
  return false;
}

std::string TBaseGlyphLayer::OutlineTypeString() const {
  static constexpr const char* kNames[] = {"Empty", "Simple", "Composite", "Hybrid"};
  return kNames[Outline().GlyphType()];
}

void TBaseGlyphLayer::CopyFrom(TBaseGlyphLayer& aSource) {
  Outline().Assign(aSource.Outline());
  Metrics().Assign(aSource.Metrics());
  InvalidateSelectionBoundingBoxes();
  OutlineChanged(Outline());
  // The interpolator and the compatibility results were built on the old outline, and not every
  // kind of layer drops them in its OutlineChanged, so it is done here.
  if (fOwner) {
    fOwner->InvalidateInstance();
    fOwner->InvalidateCompatibility();
  }
}

// A null source empties the outline and leaves the metrics; copying a layer to itself does
// nothing. Decompose runs after the copy, so the source keeps its components.
void TBaseGlyphLayer::Duplicate_C222(TBaseGlyphLayer* aSource, bool aDecomposeComposite, bool aIncludeMetrics) {
  if (aSource == this)
    return;
  if (!aSource) {
    Outline().Clear();
  } else {
    Outline().AssignWithConnections(aSource->Outline());
    if (aDecomposeComposite)
      Outline().Decompose();
    if (aIncludeMetrics)
      Metrics().Assign(aSource->Metrics());
  }
  InvalidateSelectionBoundingBoxes();
  OutlineChanged(Outline());
}

void TBaseGlyphLayer::DuplicateDefaultOutline_C111() {
  // On the default master itself source and target are the same, and nothing happens. Without a
  // default master the outline is cleared.
  Duplicate_C222(fOwner ? fOwner->DefaultMaster() : nullptr, false, true);
}

void TBaseGlyphLayer::FixCompositeRecursion() {
  // Only components can lead back to the glyph itself.
  if (Outline().Elements().HasComponents() && Outline().UsesGlyph(GlyphIndex()))
    Outline().Clear();
}

void TBaseGlyphLayer::ProcessHorDiff() {
  if (!SameValueCoarse(Metrics().HorDiff(), 0))
    Outline().MoveOutline(Metrics().HorDiff(), 0);
  // HasComponents is cached by the owner for all layers together, so a glyph without components
  // skips the pass over the elements; without an owner there is no such answer and the pass runs.
  if (!fOwner || fOwner->HasComponents())
    Outline().Elements().ProcessMemberHorDiff();
}

// One stale index drops the whole selection of its kind, points or elements, and not just that
// item. It works on the layer's own selection, because a shared one belongs to another layer's
// outline.
void TBaseGlyphLayer::PreventSelectionOutOfBounds() {
  TOutlineElements& elements = Outline().Elements();
  TPointSelection& points = OwnSelection().PointSelection();
  for (int32_t i = 0; i < points.Count(); ++i) {
    TTrueTypePoint* node = nullptr;
    const TPointSelectionItem& item = points[i];
    if (!elements.ValidIndex(item.ElementIndex) || !elements.GetNode(item, node)) {
      points.Clear();
      break;
    }
  }
  TElementSelection& selected = OwnSelection().ElementSelection();
  for (int32_t i = 0; i < selected.Count(); ++i)
    if (!elements.ValidIndex(selected[i].ElementIndex)) {
      selected.Clear();
      break;
    }
}

TOutlineElements& TBaseGlyphLayer::SelectionOutline() { return Outline().Elements(); }

// Colour layers belong to the glyph and not to a layer, so without an owner there is no selection
// to hand out and the call fails.
TElementSelection& TBaseGlyphLayer::ColorGlyphSelection() {
  TGlyphContainer* glyph = Glyph();
  if (!glyph)
    RaiseInvalidCast();
  return glyph->ColorGlyphSelection();
}

TAnchorSelection& TBaseGlyphLayer::AnchorSelection() {
  TGlyphContainer* glyph = Glyph();
  if (!glyph)
    RaiseInvalidCast();
  return glyph->AnchorSelection();
}

void TBaseGlyphLayer::AddMissingGlyphOutlines(int32_t aWidth, int32_t aHeight, int32_t aThickness,
                                              int32_t aBearings) {
  Outline().AddMissingGlyphOutlines(aWidth, aHeight, aThickness);
  Metrics().InitSB(aBearings, aBearings);
}

void TBaseGlyphLayer::Decompose(const TElementSelection& aSelectionIn, TElementSelection& aSelectionOut) {
  Outline().Decompose(aSelectionIn, aSelectionOut);
  Selection().ClearElementSelection();
}

bool TBaseGlyphLayer::ContoursOperation(const TElementSelection& aSelection, TMSIOperation aOperation,
                                        uint64_t aTimeout) {
  TOutlineElements& elements = Outline().Elements();
  // The operation works on copies, so a failed or empty one returns false with the outline
  // unchanged.
  TOutlineContours copies;
  for (const TElementSelectionItem& item : aSelection) {
    TOutlinePath* path = nullptr;
    if (elements.ElementAsPath(item.ElementIndex, path))
      copies.AddDuplicateFrom(path->Contour());
  }
  if (copies.Count() == 0)
    return false;
  // The operation needs one curve type for all contours: cubic if every copy is cubic, otherwise
  // all are turned into quadratic ones, and the results come back in that type.
  TBezierCurve mode = bcCubicCFF;
  if (!copies.AllBezierCurves(bcCubicCFF)) {
    copies.SetAllBezierCurves(bcQuadraticTTF, 1.0);
    mode = bcQuadraticTTF;
  }
  TContourMSIManager manager(mode, aTimeout);
  if (!manager.OverlapAdd(copies, aOperation) || manager.OutlineContours.Count() == 0)
    return false;
  // The selection is cleared only after the deletion, since aSelection could be the layer's own
  // selection and would be empty by then.
  elements.DeleteElements(aSelection);
  TGlyphLayerSelection& selection = Selection();
  selection.ClearElementSelection();
  for (int32_t i = 0; i < manager.OutlineContours.Count(); ++i) {
    auto contour = std::make_unique<TContour>(mode);
    contour->Assign(*manager.OutlineContours[i]);
    elements.AddPath(std::move(contour));
    selection.AddElementSelection(elements.Count() - 1);
  }
  Outline().Changed();
  return true;
}

void TBaseGlyphLayer::RemoveOverlap() {
  // Without overlapping contours the layer, hinting included, stays as it is.
  if (Issues().ContoursOverlapping().Count() == 0)
    return;
  TElementSelection all;
  const int32_t count = Outline().Elements().Count();
  for (int32_t i = 0; i < count; ++i)
    all.AddSelection(i);
  try {
    // The time limit grows with the outline: 5 elements give 3000 * 5 + 10000 = 25000.
    ContoursOperation(all, opUnion, uint64_t(3000) * uint64_t(count) + 10000);
  } catch (const Exception&) {
    // Too complex or too slow: the outline stays as it was.
  }
  Outline().RemoveHintingData();
}

bool TBaseGlyphLayer::FixDuplicateKnots() { return Outline().FixDuplicateKnots(); }

bool TBaseGlyphLayer::RemoveRedundantPoints(bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                                            double TheMaximumRedundantOnCurvePointDistance,
                                            double TheMaximumRedundantOffCurvePointDistance) {
  return Outline().RemoveRedundantPoints(AllowOnCurveDiagonals, AllowOffCurveDiagonals,
                                         TheMaximumRedundantOnCurvePointDistance,
                                         TheMaximumRedundantOffCurvePointDistance);
}

bool TBaseGlyphLayer::RemoveDuplicateContours() { return Outline().RemoveDuplicateContours(); }
bool TBaseGlyphLayer::RemoveDuplicateComponents() { return Outline().RemoveDuplicateComponents(); }
bool TBaseGlyphLayer::RemoveDuplicateElements() { return Outline().RemoveDuplicateElements(); }
bool TBaseGlyphLayer::RemoveEmptyComponents() { return Outline().RemoveEmptyComponents(); }
bool TBaseGlyphLayer::CorrectContourDirections() { return Outline().CorrectContourDirections(); }
bool TBaseGlyphLayer::RemoveContoursWithOneAndTwoPoints() { return Outline().RemoveContoursWithOneAndTwoPoints(); }
bool TBaseGlyphLayer::AddOnCurveExtremes(bool aLocal) { return Outline().AddOnCurveExtremes(aLocal); }
bool TBaseGlyphLayer::DeleteOpenContours() { return Outline().Elements().DeleteOpenContours(); }
bool TBaseGlyphLayer::DeleteSinglePointContours() { return Outline().Elements().DeleteSinglePointContours(); }

bool TBaseGlyphLayer::ProcessElementsOutOfBounds() {
  const bool changed = Outline().ProcessElementsOutOfBounds();
  Selection().ClearElementSelection();
  return changed;
}

void TBaseGlyphLayer::ResetControlPointContour() {
  // A layer with an owner resets the boxes of all master layers and not its own alone; a layer
  // without one has only its own.
  if (!fOwner) {
    OwnSelectionBoundingBoxes().ResetControlPointContour();
    return;
  }
  for (int32_t i = 0; i < fOwner->Count(); ++i)
    fOwner->Items(i).SelectionBoundingBoxes().ResetControlPointContour();
}

void TBaseGlyphLayer::SaveToStreamTTF(TStream& StreamData, bool aIncludeHinting) {
  // Marking overlaps is a process-wide setting that starts off.
  Outline().SaveToStreamTTF(StreamData, false, aIncludeHinting, false);
}

void TBaseGlyphLayer::SaveOutlineToStream(TStream& aStream) const { Outline().PreciseSaveToStreamEx(aStream); }

void TBaseGlyphLayer::LoadOutlineFromStream(TStream& aStream, int32_t aVersion) {
  Outline().PreciseLoadFromStreamEx(aStream, aVersion);
  OwnSelection().Clear();
}

// Tag, outline and metrics follow each other without an offset table. TGlyphLayerNew writes
// another layout with offsets, so the two cannot be read for each other.
void TBaseGlyphLayer::SaveToUniversalStream(TStream& aStream) {
  TagObject().SaveToStream(aStream);
  fMain->SaveToUniversalStream(aStream);
  Metrics().SaveToUniversalStream(aStream);
}

// --- TGlyphLayerNew ------------------------------------------------------------------------------

TGlyphLayerNew::TGlyphLayerNew(TGlyphLayers* aOwner) : TBaseGlyphLayer(aOwner) {}

TGlyphLayerNew::~TGlyphLayerNew() = default;

TOutlineData& TGlyphLayerNew::Mask() const {
  if (!fMask)
    fMask = std::make_unique<TOutlineData>(const_cast<TGlyphLayerNew*>(this));
  return *fMask;
}

TInterpolationIssues TGlyphLayerNew::CompatibilityIssues() {
  // Asking the owner brings the results of its layers up to date; it writes them into each layer's
  // fCompatibilityIssues, which is then read here.
  if (fOwner)
    fOwner->InterpolationIssues();
  return fCompatibilityIssues;
}

TInterpolationIssuesExtended TGlyphLayerNew::CompatibilityIssuesExtended() {
  if (fOwner)
    fOwner->InterpolationIssuesExtended();
  return fCompatibilityIssuesExtended;
}

// Only issues that concern the build of the outline count; others the set may hold do not make the
// outlines incompatible here.
bool TGlyphLayerNew::CompatibleOutlines() {
  const TInterpolationIssues issues = CompatibilityIssues();
  return !issues.Contains(lciOutlines) && !issues.Contains(lciOutlineContourFlavour) &&
         !issues.Contains(lciOutlineNodeType) && !issues.Contains(lciOutlineGlyphMatrix);
}

// Without a given main layer the default master serves as the model. The model itself is left
// alone, and without any model nothing happens.
void TGlyphLayerNew::MakeCompatible(TGlyphLayerNew* aMain) {
  if (!aMain && fOwner)
    aMain = fOwner->DefaultMaster();
  if (!aMain || aMain == this)
    return;
  Outline().Elements().PerformMakeCompatible(aMain->Outline().Elements());
}

void TGlyphLayerNew::ClearMask() {
  if (fMask)
    fMask->Outline().Clear();
}

void TGlyphLayerNew::DecomposeComponentsMarkedForDeletion() {
  Outline().DecomposeComponentsMarkedForDeletion();
  OwnSelection().ClearElementSelection();
  Mask().Outline().DecomposeComponentsMarkedForDeletion();
}

void TGlyphLayerNew::SetHasMemberRemoveHinting() {
  // lsCustom marks layers already visited, so shared or circular components are walked once. The
  // mark stays set, so it has to be cleared before a new pass, or the call returns at once.
  if (fStates.Contains(lsCustom))
    return;
  fStates.Include(lsCustom);
  TBaseLayer* location = BaseLayer();
  if (!location)
    return;
  TComponentDepthGuard guard;
  for (TCompositeMember* member : Outline().Elements().OutlineComponents()) {
    auto* glyph = dynamic_cast<TGlyphContainer*>(member->GetGlyph());
    // A component counts only where its glyph has a stored layer at the same location; nothing is
    // interpolated for this.
    TGlyphLayerMaster* layer = glyph ? glyph->Layers().FindByLayer(*location) : nullptr;
    if (!layer)
      continue;
    layer->SetHasMemberRemoveHinting();
    if (layer->States().Contains(lsRemoveHinting) || layer->States().Contains(lsHasMemberRemoveHinting))
      fStates.Include(lsHasMemberRemoveHinting);
  }
}

void TGlyphLayerNew::CopyToMask(bool aAdd) {
  TOutlineElements& elements = Outline().Elements();
  TElementSelection& selected = OwnSelection().ElementSelection();
  // Looks up every selected element before the mask is cleared, so an index that Items refuses
  // fails while the mask is still whole.
  for (int32_t i = 0; i < selected.Count(); ++i)
    elements.Items(selected[i].ElementIndex);
  if (!aAdd)
    ClearMask();
  TOutlineElements& mask = Mask().Outline().Elements();
  if (selected.Count() == 0) {
    mask.AddElements(elements);
    return;
  }
  for (int32_t i = 0; i < selected.Count(); ++i)
    mask.AddElement(elements.Items(selected[i].ElementIndex));
}

void TGlyphLayerNew::SwapWithMask() {
  TOutlineBase& main = Outline();
  TOutlineBase& mask = Mask().Outline();
  TMemoryStream a, b;
  main.PreciseSaveToStreamEx(a);
  mask.PreciseSaveToStreamEx(b);
  a.SetPosition(0);
  b.SetPosition(0);
  main.PreciseLoadFromStreamEx(b, 10);
  mask.PreciseLoadFromStreamEx(a, 10);
  OwnSelection().Clear();
  OutlineChanged(main);
}

void TGlyphLayerNew::SaveToStreamRC14(TStream& aStream) const {
  TagObject().SaveToStream(aStream);
  Outline().PreciseSaveToStreamEx(aStream);
  Mask().Outline().PreciseSaveToStreamEx(aStream);
  Metrics().SaveToStreamRC14(aStream);
}

void TGlyphLayerNew::LoadFromStreamRC14(TStream& aStream, int32_t aVersion) {
  TagObject().LoadFromStream(aStream);
  Outline().PreciseLoadFromStreamEx(aStream, aVersion);
  OwnSelection().Clear();
  // Records up to version 9 hold no mask, and their metrics follow the outline directly.
  if (aVersion > 9)
    Mask().Outline().PreciseLoadFromStreamEx(aStream, aVersion);
  Metrics().LoadFromStreamRC14(aStream, aVersion);
}

void TGlyphLayerNew::SaveToUniversalStream(TStream& aStream) {
  // Five offsets lead the record: tag, outline, outline without components, mask and metrics. The
  // table takes 20 bytes, so the tag starts at 20.
  const int64_t p = aStream.Position();
  for (int i = 0; i < 5; ++i)
    WriteInt32(aStream, 0);
  int32_t offsets[5] = {};
  offsets[0] = int32_t(aStream.Position() - p);
  TagObject().SaveToStream(aStream);
  offsets[1] = int32_t(aStream.Position() - p);
  fMain->SaveToUniversalStream(aStream);
  // Without components the plain outline also serves as the decomposed one and is not written
  // twice.
  offsets[2] = offsets[1];
  if (Outline().NumberOfComponentsElements() > 0) {
    offsets[2] = int32_t(aStream.Position() - p);
    // A scratch outline without an owner, so building it notifies no layer, and this layer keeps
    // its components.
    TOutlineBase decomposed(nullptr);
    TOutlineContours contours;
    Outline().ConvertToSimple(contours);
    decomposed.Elements().AddContours(contours);
    decomposed.SaveToUniversalStream(aStream);
  }
  offsets[3] = int32_t(aStream.Position() - p);
  Mask().SaveToUniversalStream(aStream);
  offsets[4] = int32_t(aStream.Position() - p);
  Metrics().SaveToUniversalStream(aStream);
  const int64_t end = aStream.Position();
  aStream.SetPosition(p);
  for (int32_t offset : offsets)
    WriteInt32(aStream, offset);
  aStream.SetPosition(end);
}

void TGlyphLayerNew::LoadFromUniversalStream(TStream& aStream, bool aSameFont, double aScale,
                                             TGlyphPropertyFlags aGlyphPropertyFlags,
                                             TMetricsPropertyFlags aMetricsPropertyFlags) {
  const int64_t p = aStream.Position();
  int32_t offsets[5];
  for (int32_t& offset : offsets)
    offset = ReadInt32(aStream);
  if (aGlyphPropertyFlags.Contains(gpNoteTagExport)) {
    aStream.SetPosition(p + offsets[0]);
    TFontContainer* tagFont = Font();
    // Read into a temporary object, because an index tag refers to a tag list: its colour is
    // passed to ForceColor to get the index for this font.
    TTagObject tag(tagFont ? &tagFont->Tags() : nullptr);
    tag.LoadFromStream(aStream);
    TFontContainer* font = Font();
    if (tag.TagType() == ttIndex && font)
      TagObject().SetTagIndex(font->Tags().ForceColor(tag.GetTagColor()));
    else
      TagObject().Assign(tag);
  }
  if (aGlyphPropertyFlags.Contains(gpOutline)) {
    // gpOutlineDecomposed picks the copy without components, for instance when the target font
    // lacks the component glyphs; it has no effect here unless gpOutline is set too.
    aStream.SetPosition(p + (aGlyphPropertyFlags.Contains(gpOutlineDecomposed) ? offsets[2] : offsets[1]));
    fMain->LoadFromUniversalStream(aStream, aSameFont, aScale);
    OwnSelection().Clear();
  }
  if (aGlyphPropertyFlags.Contains(gpMask) && offsets[3] > 0) {
    aStream.SetPosition(p + offsets[3]);
    Mask().LoadFromUniversalStream(aStream, aSameFont, aScale);
  }
  // Unlike the other parts, the metrics are loaded without a test of the flags here; the flags go
  // along with the call.
  aStream.SetPosition(p + offsets[4]);
  Metrics().LoadFromUniversalStream(aStream, aScale, aGlyphPropertyFlags, aMetricsPropertyFlags);
}

void TGlyphLayerNew::SaveMaskToStream(TStream& aStream) const { Mask().Outline().PreciseSaveToStreamEx(aStream); }

void TGlyphLayerNew::LoadMaskFromStream(TStream& aStream) { Mask().Outline().PreciseLoadFromStreamEx(aStream, 20); }

// --- Master and intermediate layers --------------------------------------------------------------

TGlyphLayerMaster::TGlyphLayerMaster(TGlyphLayers* aOwner, TFontMaster& aMaster)
    : TGlyphLayerNew(aOwner), fMaster(&aMaster) {}

TBaseLayer* TGlyphLayerMaster::GetBaseLayer() const { return fMaster; }

void TGlyphLayerMaster::OutlineChanged(TOutlineBase& aSender) {
  if (&aSender == &Outline())
    InvalidateIssues();
  // While the layer is being interpolated the reset must not happen: the interpolator is then
  // causing this very change, and InvalidateInstance would destroy it in mid-call. A mask change
  // does not reset it either, because masks take no part in interpolation.
  if (&aSender == &Outline() && !fStates.Contains(lsInterpolating) && fOwner)
    fOwner->InvalidateInstance();
  InvalidateSelectionBoundingBoxes();
  fStates.Include(lsOutlineChanged);
  if (fOwner)
    fOwner->Changed();
}

void TGlyphLayerMaster::MetricsChanged() { fStates.Include(lsOutlineChanged); }

void TGlyphLayerMaster::SelectionChanged() {
  // Compatible layers can share the default master's selection, so a change makes the boxes of all
  // of them out of date; for an incompatible layer only its own boxes are.
  if (fCompatibilityIssues.Contains(lciOutlines) || !fOwner) {
    InvalidateSelectionBoundingBoxes();
  } else {
    for (int32_t i = 0; i < fOwner->Count(); ++i)
      fOwner->Items(i).SelectionBoundingBoxes().Invalidate();
  }
  fStates.Include(lsSelectionChanged);
}

TGlyphLayerSelection& TGlyphLayerMaster::GetSelection() {
  // An index means the same point in every layer only while all of them are compatible; then the
  // default master's selection serves them all, otherwise each layer keeps its own.
  if (fOwner && fOwner->CompatibleLayers())
    if (TGlyphLayerMaster* main = fOwner->DefaultMaster())
      return main->LayerSelection();
  return OwnSelection();
}

TGlyphLayerIntermediate::TGlyphLayerIntermediate(TGlyphLayers* aOwner, const TVarTuple& aTuple)
    : TGlyphLayerNew(aOwner), fLayer(std::make_unique<TLayerInterpolated>(aTuple)) {}

TGlyphLayerIntermediate::~TGlyphLayerIntermediate() = default;

TBaseLayer* TGlyphLayerIntermediate::GetBaseLayer() const { return fLayer.get(); }

void TGlyphLayerIntermediate::SelectionChanged() {
  if (fOwner)
    for (int32_t i = 0; i < fOwner->Count(); ++i)
      fOwner->Items(i).SelectionBoundingBoxes().Invalidate();
  InvalidateSelectionBoundingBoxes();
  fStates.Include(lsSelectionChanged);
}

TGlyphLayerSelection& TGlyphLayerIntermediate::GetSelection() {
  // An intermediate layer takes the default master's selection without a compatibility test, and
  // its own only when there is no owner or no default master.
  if (fOwner)
    if (TGlyphLayerMaster* main = fOwner->DefaultMaster())
      return main->LayerSelection();
  return OwnSelection();
}

// --- TGlyphLayers --------------------------------------------------------------------------------

TGlyphLayers::TGlyphLayers(TGlyphContainer& aGlyph) : fGlyph(aGlyph) {}

TGlyphLayers::~TGlyphLayers() {
  // The interpolator refers to this object and its layers, so it goes first; the layers follow
  // while the members they may call back into still exist.
  fInterpolator.reset();
  fItems.clear();
}

TGlyphLayerMaster& TGlyphLayers::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

TGlyphLayerMaster& TGlyphLayers::Append(std::unique_ptr<TGlyphLayerMaster> aLayer) {
  fItems.push_back(std::move(aLayer));
  ForgetComponents();
  Changed();
  return *fItems.back();
}

TGlyphLayerMaster& TGlyphLayers::AddMaster(TFontMaster& aFontMaster) {
  return Append(std::make_unique<TGlyphLayerMaster>(this, aFontMaster));
}

TGlyphLayerMaster& TGlyphLayers::ForceMaster(TFontMaster& aMaster, bool aInterpolate) {
  if (TGlyphLayerMaster* layer = FindByMaster(aMaster))
    return *layer;
  auto layer = std::make_unique<TGlyphLayerMaster>(this, aMaster);
  // Interpolated before it is appended, so the new, still empty layer is not one of the sources.
  // With no layers yet there is nothing to interpolate from, and the layer stays empty.
  if (aInterpolate && !fItems.empty())
    InterpolateLayer(*layer);
  return Append(std::move(layer));
}

TGlyphLayerMaster& TGlyphLayers::Reinterpolate(TFontMaster& aMaster) {
  if (TGlyphLayerMaster* layer = FindByMaster(aMaster)) {
    // Ignoring the layer keeps its old outline out of the result: AddMasterVariation skips it, and
    // the interpolator is dropped so that it is rebuilt without this layer.
    layer->Ignore = true;
    InvalidateInstance();
    InvalidateCompatibility();
    try {
      InterpolateLayer(*layer);
    } catch (...) {
      // Puts the layer back among the sources and drops the interpolator that was built without
      // it.
      layer->Ignore = false;
      InvalidateInstance();
      throw;
    }
    // The interpolator built without this layer must not outlive the call.
    InvalidateInstance();
    layer->Ignore = false;
    return *layer;
  }
  auto layer = std::make_unique<TGlyphLayerMaster>(this, aMaster);
  InterpolateLayer(*layer);
  return Append(std::move(layer));
}

TGlyphLayerMaster* TGlyphLayers::FindByMaster(const TFontMaster& aMaster) const {
  for (const auto& layer : fItems)
    if (&layer->Master() == &aMaster)
      return layer.get();
  return nullptr;
}

// A master is matched by identity, anything else by equal coordinates, so an interpolated location
// that falls on a master finds that master's layer.
TGlyphLayerMaster* TGlyphLayers::FindByLayer(const TBaseLayer& aLayer) const {
  if (aLayer.IsMaster())
    return FindByMaster(aLayer.AsMaster());
  for (const auto& layer : fItems)
    if (layer->Master().Tuple().Equals(aLayer.Tuple()))
      return layer.get();
  return nullptr;
}

int32_t TGlyphLayers::IndexByLayer(const TBaseLayer* aLayer) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i]->BaseLayer() == aLayer)
      return int32_t(i);
  return -1;
}

// Prefers the layer of the font's default master and falls back to the first one not ignored; null
// when there is no such layer. While Reinterpolate ignores the default layer, another layer can
// stand in for it.
TGlyphLayerMaster* TGlyphLayers::DefaultMaster() const {
  const TFontMaster* fontDefault = fGlyph.Font().FontMasters().DefaultMaster();
  TGlyphLayerMaster* first = nullptr;
  for (const auto& layer : fItems) {
    if (layer->Ignore)
      continue;
    if (&layer->Master() == fontDefault)
      return layer.get();
    if (!first)
      first = layer.get();
  }
  return first;
}

TOutlineBase* TGlyphLayers::MainOutline() const {
  TGlyphLayerMaster* layer = DefaultMaster();
  return layer ? &layer->Outline() : nullptr;
}

void TGlyphLayers::DeleteMaster(const TFontMaster& aFontMaster) {
  std::erase_if(fItems, [&](const auto& layer) { return &layer->Master() == &aFontMaster; });
  InvalidateInstance();
  Changed();
}

// Goes by the font's default master and not by DefaultMaster() with its fallback, so a glyph
// without a layer for that master ends up with none.
void TGlyphLayers::DeleteVarLayers() {
  const TFontMaster* fontDefault = fGlyph.Font().FontMasters().DefaultMaster();
  std::erase_if(fItems, [&](const auto& layer) { return &layer->Master() != fontDefault; });
  InvalidateInstance();
  Changed();
}

std::unique_ptr<TLayerInstance> TGlyphLayers::InstanceNeededEx(const TBaseLayer& aLayer) {
  return std::make_unique<TLayerInstance>(*this, aLayer);
}

// The next GetInterpolator rebuilds it; a reference taken earlier is dead after this call.
void TGlyphLayers::InvalidateInstance() { fInterpolator.reset(); }

void TGlyphLayers::InvalidateCompatibility() {
  fCalcCompatibleLayers = fCalcInterpolationIssues = fCalcInterpolationIssuesExtended = true;
}

// Does not touch the interpolator: callers that change what interpolation is built on call
// InvalidateInstance as well.
void TGlyphLayers::Changed() {
  ForgetComponents();
  fStates.Include(lsOutlineChanged);
  InvalidateCompatibility();
}

void TGlyphLayers::UpdateInterpolationIssues() {
  if (!fCalcInterpolationIssues)
    return;
  // Cleared before the work, so a call that comes back here through a layer's CompatibilityIssues
  // would return at once.
  fCalcInterpolationIssues = false;
  TGlyphLayerMaster* main = DefaultMaster();
  TInterpolationIssues all;
  for (const auto& layer : fItems) {
    // Without a default master there is nothing to compare with, and every layer counts as
    // incompatible.
    if (!main)
      layer->fCompatibilityIssues = TInterpolationIssues::FromBits(1u << lciOutlines);
    else if (layer.get() == main)
      layer->fCompatibilityIssues = {};
    else
      layer->fCompatibilityIssues = layer->Outline().Compatible(main->Outline());
    all = TInterpolationIssues::FromBits(all.Bits() | layer->fCompatibilityIssues.Bits());
  }
  fInterpolationIssues = all;
}

void TGlyphLayers::UpdateInterpolationIssuesExtended() {
  // The basic issues come first, because the closer comparison is made only for layers without
  // lciOutlines.
  UpdateInterpolationIssues();
  if (!fCalcInterpolationIssuesExtended)
    return;
  fCalcInterpolationIssuesExtended = false;
  TGlyphLayerMaster* main = DefaultMaster();
  TInterpolationIssuesExtended all;
  for (const auto& layer : fItems) {
    layer->fCompatibilityIssuesExtended = {};
    if (!layer->fCompatibilityIssues.Contains(lciOutlines) && main && layer.get() != main)
      layer->fCompatibilityIssuesExtended = layer->Outline().CompatibleEx(main->Outline());
    all = TInterpolationIssuesExtended::FromBits(all.Bits() | layer->fCompatibilityIssuesExtended.Bits());
  }
  fInterpolationIssuesExtended = all;
}

TInterpolationIssues TGlyphLayers::InterpolationIssues() {
  UpdateInterpolationIssues();
  return fInterpolationIssues;
}

TInterpolationIssuesExtended TGlyphLayers::InterpolationIssuesExtended() {
  UpdateInterpolationIssuesExtended();
  return fInterpolationIssuesExtended;
}

bool TGlyphLayers::CompatibleLayers() {
  if (fCalcCompatibleLayers) {
    fCalcCompatibleLayers = false;
    // Also true for a glyph without layers.
    fCompatibleLayers = std::all_of(fItems.begin(), fItems.end(), [](const auto& l) { return l->CompatibleOutlines(); });
  }
  return fCompatibleLayers;
}

bool TGlyphLayers::AllowMakeCompatible() {
  return Count() > 1 && DefaultMaster() && (!InterpolationIssues().Empty() || !InterpolationIssuesExtended().Empty());
}

TLayerStates TGlyphLayers::CalcCombinedStates() {
  uint64_t bits = fStates.Bits();
  for (const auto& layer : fItems)
    bits |= layer->States().Bits();
  const TLayerStates result = TLayerStates::FromBits(bits);
  // MetricsChanged sets this state without calling Changed, so the compatibility results are
  // marked stale here as well.
  if (result.Contains(lsOutlineChanged))
    InvalidateCompatibility();
  return result;
}

void TGlyphLayers::ResetStates() {
  fStates = {};
  for (const auto& layer : fItems)
    layer->DoStateChange({}, TLayerStates::FromBits(~uint64_t(0)));
}

bool TGlyphLayers::HasTags() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const auto& l) { return l->TagObject().TagType() != ttNone; });
}

// aColor takes the first layer's colour before the others are compared, so it has a meaning only
// when the result is true. One layer without a tag is enough for false.
bool TGlyphLayers::SameTagColor(uint32_t& aColor) const {
  if (fItems.empty())
    return false;
  for (size_t i = 0; i < fItems.size(); ++i) {
    const TTagObject& tag = fItems[i]->TagObject();
    if (tag.TagType() == ttNone)
      return false;
    if (i == 0)
      aColor = tag.GetTagColor();
    else if (tag.GetTagColor() != aColor)
      return false;
  }
  return true;
}

void TGlyphLayers::ClearTags() {
  for (const auto& layer : fItems)
    layer->TagObject().SetTagType(ttNone);
}

// fHasComponents has three states: below 0 not known yet, 0 no, 1 yes. ForgetComponents has to be
// called when components come or go, or the old answer stays.
bool TGlyphLayers::HasComponents() const {
  if (fHasComponents < 0)
    fHasComponents = std::any_of(fItems.begin(), fItems.end(),
                                 [](const auto& l) { return l->Outline().Elements().HasComponents(); });
  return fHasComponents != 0;
}

bool TGlyphLayers::UsesGlyph(int32_t aGlyphIndex) const {
  if (!HasComponents())
    return false;
  return std::any_of(fItems.begin(), fItems.end(), [&](const auto& l) { return l->Outline().UsesGlyph(aGlyphIndex); });
}

bool TGlyphLayers::HasChangedDependancy() const {
  if (!HasComponents())
    return false;
  return std::any_of(fItems.begin(), fItems.end(), [](const auto& l) { return l->Outline().HasChangedDependancy(); });
}

TGlyphContainerStates TGlyphLayers::HasChangingDependancy() const {
  if (!HasComponents())
    return {};
  uint64_t bits = 0;
  for (const auto& layer : fItems)
    bits |= layer->Outline().HasChangingDependancy().Bits();
  return TGlyphContainerStates::FromBits(bits);
}

bool TGlyphLayers::HasMemberChanges() const {
  const bool components = HasComponents();
  return std::any_of(fItems.begin(), fItems.end(), [components](const auto& l) {
    return l->States().Contains(lsOutlineChanged) || (components && l->Outline().HasMemberChanges());
  });
}

bool TGlyphLayers::ContainsScaledComponent() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const auto& l) { return l->Outline().ContainsScaledComponent(); });
}

bool TGlyphLayers::HasComponentsMarkedForDeletion() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const auto& l) {
    return l->Outline().HasComponentsMarkedForDeletion() || l->Mask().Outline().HasComponentsMarkedForDeletion();
  });
}

// --- Editing on every master layer --------------------------------------------------------------------------

void TGlyphLayers::Decompose() {
  for (const auto& layer : fItems) {
    layer->Outline().Decompose();
    // Element indexes shift when components give way to contours, so the selection cannot stay.
    // Selection() can be the same shared one for several layers; clearing it again changes
    // nothing.
    layer->Selection().ClearElementSelection();
  }
  InvalidateInstance();
}

void TGlyphLayers::DecomposeHybrids() {
  for (const auto& layer : fItems) {
    layer->Outline().DecomposeHybrids();
    layer->Selection().ClearElementSelection();
  }
  InvalidateInstance();
}

void TGlyphLayers::ProcessElementsOutOfBounds() {
  for (const auto& layer : fItems) {
    layer->Outline().Elements().ProcessElementsOutOfBounds();
    layer->Selection().ClearElementSelection();
  }
  InvalidateInstance();
}

void TGlyphLayers::DeleteSinglePointContours() {
  for (const auto& layer : fItems)
    layer->Outline().Elements().DeleteSinglePointContours();
  InvalidateInstance();
}

void TGlyphLayers::DeleteOpenContours() {
  for (const auto& layer : fItems)
    layer->Outline().Elements().DeleteOpenContours();
}

void TGlyphLayers::ForceSupportedComponents() {
  for (const auto& layer : fItems)
    layer->Outline().Elements().ForceSupportedComponents();
  InvalidateInstance();
}

void TGlyphLayers::FlattenComponents() {
  for (const auto& layer : fItems)
    layer->Outline().FlattenComponents();
  InvalidateInstance();
}

void TGlyphLayers::RemoveOverlap() {
  for (const auto& layer : fItems)
    layer->RemoveOverlap();
  InvalidateInstance();
}

void TGlyphLayers::ResetComposites() {
  for (const auto& layer : fItems)
    layer->Outline().Elements().ResetComposites();
}

void TGlyphLayers::PreventSelectionOutOfBounds() {
  for (const auto& layer : fItems)
    layer->PreventSelectionOutOfBounds();
}

void TGlyphLayers::ResetControlPointContour() {
  for (const auto& layer : fItems)
    layer->SelectionBoundingBoxes().ResetControlPointContour();
}

void TGlyphLayers::ClearInvalidExpressions() {
  for (const auto& layer : fItems)
    layer->Metrics().ClearInvalidExpressions();
}

void TGlyphLayers::ForceIntersections() {
  TFontContainer& font = fGlyph.Font();
  // Decided once before the loop. Starting from no layers, the first one added is empty, and
  // testing again would interpolate the others from that empty layer.
  const bool interpolate = !fItems.empty();
  for (int32_t m = 0; m < font.FontMasters().Count(); ++m) {
    TFontMaster& master = font.FontMasters().Items(m);
    if (!FindByMaster(master))
      ForceMaster(master, interpolate);
  }
  Changed();
}

void TGlyphLayers::ForceDecomposedInstances(const std::vector<TFontMaster*>& aMasters) {
  if (aMasters.empty())
    return;
  // Layers for the missing masters are added while the outlines still have their components, and
  // are then decomposed like the rest, each as a layer of its own.
  for (TFontMaster* master : aMasters)
    ForceMaster(*master, true);
  for (const auto& layer : fItems) {
    layer->Outline().Decompose();
    layer->Selection().ClearElementSelection();
  }
  InvalidateInstance();
}

void TGlyphLayers::InvalidateValidationIssues() {
  for (const auto& layer : fItems)
    layer->InvalidateIssues();
}

void TGlyphLayers::ColorSelectionChanged() {
  for (const auto& layer : fItems)
    layer->SelectionChanged();
}

bool TGlyphLayers::NeedsSimplification(TFontMasterReferenceList& aMasters, bool aAllMembers) const {
  bool found = false;
  // The call stands before the || so that it runs for every layer: each can add to aMasters, and
  // the other order would stop calling after the first hit.
  for (const auto& layer : fItems)
    found = layer->Outline().NeedsSimplification(aMasters, aAllMembers) || found;
  return found;
}

void TGlyphLayers::DecomposedComponentsMarkedForDeletion() {
  TFontMasterReferenceList masters;
  if (!NeedsSimplification(masters, false))
    return;
  // The masters collected by NeedsSimplification get their layers before the components are
  // decomposed, so the shape at those locations is still taken from the components.
  for (int32_t m = 0; m < masters.Count(); ++m)
    ForceMaster(*masters[m], true);
  for (const auto& layer : fItems) {
    layer->Outline().DecomposeComponentsMarkedForDeletion();
    layer->Selection().ClearElementSelection();
    layer->Mask().Outline().DecomposeComponentsMarkedForDeletion();
  }
  InvalidateInstance();
}

bool TGlyphLayers::ContainsOverlappingComponents() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const auto& l) {
    TElementSelection paths, components;
    l->Outline().Elements().CheckIntersectingElements(paths, components, nullptr, nullptr);
    return components.Count() > 0;
  });
}

void TGlyphLayers::ConvertContourCompatibly(const std::vector<TGlyphLayerMaster*>& aLayers, int32_t aIndex,
                                            double aTolerance, TBezierCurve aBezierCurve) {
  // The main outline decides: if its contour already has the wanted curve type, or the element is
  // no path, no layer is touched.
  TOutlineBase* main = MainOutline();
  TOutlinePath* mainPath = nullptr;
  if (!main || !main->Elements().ElementAsPath(aIndex, mainPath) || mainPath->Contour().BezierCurve() == aBezierCurve)
    return;
  std::vector<std::pair<TGlyphLayerMaster*, TContour*>> contours;
  for (TGlyphLayerMaster* layer : aLayers) {
    TOutlinePath* path = nullptr;
    if (layer->Outline().Elements().ElementAsPath(aIndex, path))
      contours.emplace_back(layer, &path->Contour());
  }
  // A quadratic curve can be written exactly as a cubic one, so each contour is converted on its
  // own without a common list of segments.
  if (aBezierCurve == bcCubicCFF) {
    for (auto& [layer, contour] : contours)
      contour->SetBezierCurve(bcCubicCFF, 0.5);
    return;
  }
  // Every split removes an inflection and adds one point to each contour;
  // the bound only guards against a split that finds its inflection again.
  size_t points = 0;
  for (auto& [layer, contour] : contours)
    points += size_t(contour->Count());
  // Three contours of 10 points give 4 * 30 + 8 = 128 rounds at most.
  for (size_t round = 0; round < 4 * points + 8; ++round) {
    TInflectionItem inflection;
    // The first contour with an inflection decides where all are split, also those that have none
    // there, which keeps the point counts equal.
    for (auto& [layer, contour] : contours) {
      inflection = contour->FindFirstInflection();
      if (inflection.Found)
        break;
    }
    if (!inflection.Found)
      break;
    for (auto& [layer, contour] : contours)
      contour->SplitCubicCurve(inflection);
  }
  // Two passes are needed: the first takes the list through all contours, the second converts with
  // the finished list. In a single pass the early contours could get other point counts than the
  // later ones.
  std::vector<int32_t> segments;
  for (auto& [layer, contour] : contours)
    contour->CompatConvertToQuadraticInit(segments, aTolerance);
  for (auto& [layer, contour] : contours) {
    contour->CompatConvertToQuadraticApply(segments, aTolerance);
    layer->Outline().Changed();
  }
  InvalidateInstance();
}

// All layers go in without a compatibility test, so the caller must know that an element index
// means the same contour in each.
void TGlyphLayers::KeepCompatibleCurves(const TElementSelection& aElementSelection, TBezierCurve aBezierCurve) {
  std::vector<TGlyphLayerMaster*> layers;
  for (const auto& layer : fItems)
    layers.push_back(layer.get());
  for (const TElementSelectionItem& item : aElementSelection)
    ConvertContourCompatibly(layers, item.ElementIndex, 0.5, aBezierCurve);
}

void TGlyphLayers::ForceCompatibleCurves(TBezierCurve aBezierCurve, double aTolerance) {
  // Sorted out before anything is converted, because the conversion can reset the compatibility
  // results this is based on.
  std::vector<TGlyphLayerMaster*> compatible, others;
  for (const auto& layer : fItems)
    (layer->CompatibleOutlines() ? compatible : others).push_back(layer.get());
  if (TOutlineBase* main = MainOutline())
    for (int32_t i = 0; i < main->Elements().Count(); ++i)
      ConvertContourCompatibly(compatible, i, aTolerance, aBezierCurve);
  bool separate = false;
  // These layers do not match the main outline anyway, so each contour is converted on its own and
  // the point counts may come out differently.
  for (TGlyphLayerMaster* layer : others) {
    bool changed = false;
    for (const auto& element : layer->Outline().Elements()) {
      TOutlinePath* path = element->AsPath();
      if (!path || path->Contour().BezierCurve() == aBezierCurve)
        continue;
      path->Contour().SetBezierCurve(aBezierCurve, aTolerance);
      path->Contour().OptimizeContour(0.5, true);
      changed = true;
    }
    if (changed)
      layer->Outline().Changed();
    separate = separate || changed;
  }
  if (separate) {
    Changed();
    InterpolationIssues();
  }
}

TGlyphLayerInterpolator& TGlyphLayers::GetInterpolator() {
  if (!fInterpolator) {
    InterpolationIssues();
    // Stored only once Prepare has succeeded: an exception leaves no half-built interpolator
    // behind, and the next call starts again.
    auto interpolator = std::make_unique<TGlyphLayerInterpolator>(fGlyph.Font().VariationAxes(), *this);
    interpolator->Prepare();
    fInterpolator = std::move(interpolator);
  }
  return *fInterpolator;
}

void TGlyphLayers::InterpolateLayer(TGlyphLayerNew& aLayer) { GetInterpolator().Generate(aLayer); }

// --- Streams -------------------------------------------------------------------------------------

void TGlyphLayers::SaveToStreamRC14(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& layer : fItems) {
    // The master goes out as its index in the font's list, so that list must be in place, in the
    // same order, before the glyphs are loaded.
    WriteInt32(aStream, layer->Master().ItemIndex());
    layer->SaveToStreamRC14(aStream);
  }
}

void TGlyphLayers::LoadGlyphFromStreamRC14(TStream& aStream, int32_t aVersion) {
  fItems.clear();
  ForgetComponents();
  InvalidateInstance();
  // A count beyond the bytes left or a master that is not there fails
  // with the stream read error.
  const int32_t count = ReadCountChecked(aStream, 8);
  TFontMasters& masters = fGlyph.Font().FontMasters();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t index = ReadInt32Checked(aStream);
    if (index < 0 || index >= masters.Count())
      FailStreamRead();
    AddMaster(masters.Items(index)).LoadFromStreamRC14(aStream, aVersion);
  }
  InvalidateCompatibility();
  InvalidateInstance();
}

void TGlyphLayers::SaveToUndoStreamMasters(TStream& aStream) const {
  const int64_t start = aStream.Position();
  // Room for the count, which is known only after the loop.
  WriteInt32(aStream, 0);
  int32_t count = 0;
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (!fItems[i]->Master().MarkedForDeletion())
      continue;
    // The position among all layers is stored with each one. From A, B, C, D with B and D marked,
    // 1 and 3 go out; loading into A, C puts B at 1 and then D at 3, which restores the order.
    WriteInt32(aStream, int32_t(i));
    WriteInt32(aStream, fItems[i]->Master().ItemIndex());
    fItems[i]->SaveToStreamRC14(aStream);
    ++count;
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(start);
  WriteInt32(aStream, count);
  aStream.SetPosition(end);
}

void TGlyphLayers::LoadFromUndoStreamMasters(TStream& aStream) {
  const int32_t count = ReadInt32(aStream);
  TFontMasters& masters = fGlyph.Font().FontMasters();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t index = ReadInt32(aStream);
    TFontMaster& master = masters.Items(ReadInt32(aStream));
    // An index equal to Count() is allowed and appends at the end.
    if (index < 0 || index > Count())
      throw EArgumentOutOfRangeException("Argument out of range");
    auto layer = std::make_unique<TGlyphLayerMaster>(this, master);
    layer->LoadFromStreamRC14(aStream, 10);
    fItems.insert(fItems.begin() + index, std::move(layer));
    ForgetComponents();
  }
  InvalidateInstance();
  Changed();
}

// Neither a count nor the masters are written: OutlinesLoadFromStream has to find the same layers
// in the same order.
void TGlyphLayers::OutlinesSaveToStream(TStream& aStream) const {
  for (const auto& layer : fItems)
    layer->SaveOutlineToStream(aStream);
}

void TGlyphLayers::OutlinesLoadFromStream(TStream& aStream) {
  for (const auto& layer : fItems)
    layer->LoadOutlineFromStream(aStream, 10);
}

void TGlyphLayers::SaveToUniversalStream(TStream& aStream) const {
  const int64_t p = aStream.Position();
  TIntegerList offsets;
  // One number more than there are layers, for the list's own count: 3 layers reserve 16 bytes,
  // and the first offset is 16.
  for (int32_t i = 0; i <= Count(); ++i)
    WriteInt32(aStream, 0);
  const TVariationAxes& axes = fGlyph.Font().VariationAxes();
  for (const auto& layer : fItems) {
    offsets.Add(int32_t(aStream.Position() - p));
    TDSLocation location;
    // The layer is stored under its design location and not under a master index, so that the
    // loader can match it to a master by place through ForceByLocation.
    axes.SetLocation(location, *layer->BaseLayer());
    location.SaveToStream(aStream);
    layer->SaveToUniversalStream(aStream);
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(p);
  offsets.SaveToStream(aStream);
  aStream.SetPosition(end);
}

void TGlyphLayers::LoadFromUniversalStream(TStream& aStream, bool aSameFont, double aScale,
                                           TGlyphPropertyFlags aGlyphPropertyFlags,
                                           TMetricsPropertyFlags aMetricsPropertyFlags) {
  const int64_t p = aStream.Position();
  TIntegerList offsets;
  offsets.LoadFromStream(aStream);
  TFontMasters& masters = fGlyph.Font().FontMasters();
  const bool outline = aGlyphPropertyFlags.Contains(gpOutline);
  // lsCustom serves as a mark for this call: taken from all layers, set on those the stream
  // delivers, and read at the end to find the layers to remove.
  for (const auto& layer : fItems)
    layer->DoStateChange({}, TLayerStates::FromBits(1u << lsCustom));
  for (int32_t i = 0; i < offsets.Count(); ++i) {
    aStream.SetPosition(p + offsets[i]);
    TDSLocation location;
    location.LoadFromStream(aStream);
    TFontMaster& master = masters.ForceByLocation(location, true);
    // Layers are added only when outlines are loaded. Without gpOutline the other properties go
    // just to layers that exist already.
    TGlyphLayerMaster* layer = outline ? &ForceMaster(master, false) : FindByMaster(master);
    if (!layer)
      continue;
    layer->DoStateChange(TLayerStates::FromBits(1u << lsCustom), {});
    layer->LoadFromUniversalStream(aStream, aSameFont, aScale, aGlyphPropertyFlags, aMetricsPropertyFlags);
  }
  // After an outline load only layers delivered by the stream remain. Counting down keeps the
  // indexes still to be visited valid while erasing.
  if (outline)
    for (int32_t i = Count() - 1; i >= 0; --i)
      if (!fItems[size_t(i)]->States().Contains(lsCustom))
        fItems.erase(fItems.begin() + i);
  ForgetComponents();
  InvalidateInstance();
  Changed();
}

// --- TLayerInstance ------------------------------------------------------------------------------

TLayerInstance::TLayerInstance(TGlyphLayers& aGlyphLayers, const TBaseLayer& aLayer) {
  // A stored layer is lent out, so changes made through the instance go into the glyph. A disabled
  // layer is not looked up and gets an interpolated result even if the glyph has a layer there.
  if (aLayer.Enabled())
    fLayer = aGlyphLayers.FindByLayer(aLayer);
  if (fLayer)
    return;
  fOwnsLayer = true;
  fOwned = std::make_unique<TGlyphLayerInterpolated>(&aGlyphLayers, aLayer.Tuple());
  fLayer = fOwned.get();
  // Without layers there is nothing to interpolate from; the instance then keeps the layer as it
  // was made.
  if (aGlyphLayers.Count() > 0)
    aGlyphLayers.InterpolateLayer(*fOwned);
}

TLayerInstance::~TLayerInstance() = default;

TOutlineElements& TLayerInstance::Elements() { return fLayer->Outline().Elements(); }

// --- TGlyphLayerList -----------------------------------------------------------------------------

void TGlyphLayerList::SortLogical() {
  // Layers that compare equal keep their order. Each entry must have a base layer, as the pointer
  // is dereferenced without a test.
  std::stable_sort(begin(), end(), [](TBaseGlyphLayer* a, TBaseGlyphLayer* b) {
    return a->BaseLayer()->Compare(*b->BaseLayer()) < 0;
  });
}

} // namespace qv::fontengine
