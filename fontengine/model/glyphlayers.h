#pragma once
// A glyph's layers: one master layer per font master for which the glyph
// has its own outline, each with its outline and metrics, a mask outline,
// the editor selection, a tag and state flags; and the glyph's layer at any
// other location, interpolated on demand (InstanceNeededEx).
//
// Pieces (little-endian):
// - layer RC14 record: tag object, main outline (RC14), mask outline
//   (RC14), metrics (RC14);
// - layers RC14: 32-bit count, per layer the master's item index (32-bit)
//   and its record;
// - universal layer: five 32-bit offsets from the record's start (tag,
//   outline, decomposed outline, mask, metrics), then those pieces;
// - universal layers: an offset table (32-bit count, 32-bit offsets), then
//   per layer its location (a TDSLocation) and its universal record.
#include "fontengine/base/lists.h"
#include "fontengine/base/tagsettings.h"
#include "fontengine/base/types.h"
#include "fontengine/geometry/outlinehost.h"
#include "fontengine/geometry/selection.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TBaseLayer;
class TContour;
class TFontContainer;
class TFontMaster;
class TFontMasterReferenceList;
class TGlyphCanvas;
class TGlyphContainer;
class TGlyphLayerInterpolator;
class TGlyphLayers;
class IAutoPositionLayout;
class TLayerInterpolated;
class TOutlineBase;
class TOutlineIssues;
class TOutlineMetrics;
class TVarTuple;
struct TOutlinePositionScaleTransformData;

enum TLayerState : uint8_t {
  lsSelectionChanged, lsOutlineChanged, lsUndoRedo, lsCustom, lsRemoveHinting, lsHasMemberRemoveHinting,
  lsInterpolating
};
using TLayerStates = TEnumSet<TLayerState>;

class TBaseGlyphLayer;
class TGlyphLayerNew;

struct TOutlineSelectionInfo {
  int32_t NumberOfColorGlyphs = 0;
  int32_t NumberOfComponents = 0;
  int32_t NumberOfConctours = 0;
  int32_t NumberOfPoints = 0;
};

// A layer's outline and metrics, their change events wired to the layer.
class TOutlineData : public TObjectEx {
public:
  explicit TOutlineData(TBaseGlyphLayer* aOwner);
  ~TOutlineData() override;
  TOutlineData(const TOutlineData&) = delete;
  TOutlineData& operator=(const TOutlineData&) = delete;

  TOutlineBase& Outline() const { return *fOutline; }
  TOutlineMetrics& Metrics() const { return *fMetrics; }
  // The outline's universal piece; from another font the instructions are dropped.
  void LoadFromUniversalStream(TStream& aStream, bool aSameFont, double aScale);
  void SaveToUniversalStream(TStream& aStream) const;

private:
  // The outline and the metrics are made together, in one block.
  struct TParts;

  TBaseGlyphLayer* fOwner;
  std::unique_ptr<TParts> fParts;
  TOutlineBase* fOutline;
  TOutlineMetrics* fMetrics;
};

class TBaseGlyphLayer : public TObjectEx, public TSelectionOwner {
  QV_OBJECT(TBaseGlyphLayer, FontException)

public:
  explicit TBaseGlyphLayer(TGlyphLayers* aOwner);
  ~TBaseGlyphLayer() override;
  TBaseGlyphLayer(const TBaseGlyphLayer&) = delete;
  TBaseGlyphLayer& operator=(const TBaseGlyphLayer&) = delete;

  TGlyphLayers* Owner() const { return fOwner; }
  TGlyphContainer* Glyph() const;
  TFontContainer* Font() const;
  TOutlineData& Main() const { return *fMain; }
  TOutlineBase& Outline() const { return *fOutline; }
  TOutlineMetrics& Metrics() const { return *fMetrics; }
  // Made on first use, as most layers carry no tag.
  TTagObject& TagObject() const;
  const TLayerStates& States() const { return fStates; }
  // The outline checks' findings on the main outline, computed on first read
  // (made then too: most layers are never checked).
  TOutlineIssues& Issues() const;
  // Forgets the findings, if any were made.
  void InvalidateIssues();

  virtual TBaseLayer* GetBaseLayer() const = 0;
  virtual void OutlineChanged(TOutlineBase& aSender) = 0;
  virtual void MetricsChanged() = 0;
  virtual void SelectionChanged() = 0;
  virtual TGlyphLayerSelection& GetSelection() = 0;
  // Tag object, outline and metrics without an offset header.
  virtual void SaveToUniversalStream(TStream& aStream);

  TBaseLayer* BaseLayer() const { return GetBaseLayer(); }
  TGlyphLayerSelection& Selection() { return GetSelection(); }
  std::string DisplayName() const;
  int32_t GlyphIndex() const;
  bool IsMaster() const;

  void DoStateChange(TLayerStates aEnter, TLayerStates aLeave);
  void MarkForUndoRedo() { fStates.Include(lsUndoRedo); }
  // In a COLR mode the COLR layers' box when there are layers; else the
  // ink box when the outline draws anything (not for SVG and bitmap
  // modes), else the advance between the Windows descent and ascent at
  // the layer's location.
  TDoubleRect BoundingBoxByMode(TGlyphDrawMode aMode);
  // By the glyph's resolved mode: the outline, the COLR layers in the
  // options' palette (outlined too in the developer mode; nothing for a
  // palette the font lacks) over the background, or the SVG document (on a
  // canvas that draws SVG). Bitmap strikes draw nothing here.
  void DrawOnBitmap(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOptions,
                    const TOutlinePositionScaleTransformData& aTransform);
  bool OutlineAtPos(const TCoordinatePoint& aPos);
  bool GlyphInContour(const TContour& aContour);
  // The glyph's COLR layers at this layer's location: the indexes of those
  // whose outline is at the point (topmost first), that lie wholly in the
  // contour, or whose ink box lies in the rectangle go to aGlyphs (cleared
  // first, when given).
  bool ColorGlyphAtPos(const TCoordinatePoint& aPos, TIntegerList* aGlyphs);
  bool ColorGlyphInContour(const TContour& aContour, TIntegerList* aGlyphs);
  bool ColorGlyphInRectangle(const TDoubleRect& aRect, TIntegerList* aGlyphs);
  TElementSelectionMode SelectionMode() { return Selection().SelectionModeForw(); }
  // Elements switch the contour mode to resize, points the point mode to move.
  void SetSelectionMode(TElementSelectionMode aValue);
  TContourSelectionMode ContourSelectionMode() { return Selection().ContourSelectionModeForw(); }
  // Rotate-and-skew first resets the control point of every layer.
  void SetContourSelectionMode(TContourSelectionMode aValue);
  TPointSelectionMode PointSelectionMode() { return Selection().PointSelectionMode(); }
  void SetPointSelectionMode(TPointSelectionMode aValue) { Selection().SetPointSelectionMode(aValue); }
  std::string OutlineTypeString() const;
  // Colour modes count the selected colour layers only; otherwise the
  // selected components, contours and points.
  TOutlineSelectionInfo GetSelectionInfo();
  // Metric sanity, computed on every call: the point box beyond the 16-bit
  // range or more than 0.9 em beyond the Windows ascent or descent at the
  // layer's location, a side bearing below -0.9 em on a glyph wider than
  // 0.1 em, an advance more than an em wider than the drawing, an advance
  // where a character of the glyph needs none (nonspacing marks) or none
  // where one needs it (letters and the like, unless the glyph is a mark).
  bool HasOutlineMetricsIssues();
  // A COLR layer glyph, at this layer's location, has another horizontal
  // offset or advance width.
  bool HasColorMetricsIssues();

  // --- Editing ---
  // The hollow missing-glyph box, with aBearings on both sides.
  void AddMissingGlyphOutlines(int32_t aWidth, int32_t aHeight, int32_t aThickness, int32_t aBearings);
  // The selected elements decomposed; the element selection cleared.
  void Decompose(const TElementSelection& aSelectionIn, TElementSelection& aSelectionOut);
  // The selected paths united, intersected or excluded (quadratic unless
  // every one is cubic); components take no part. With a result every
  // selected element is replaced by the result's contours, which become
  // the selection; without one nothing changes. The operation's errors
  // (time limit, too complex) reach the caller. aTimeout in milliseconds.
  bool ContoursOperation(const TElementSelection& aSelection, TMSIOperation aOperation, uint64_t aTimeout);
  // Only when overlapping contours were found: everything united, errors
  // swallowed; the hinting goes then, whether the union succeeded or not.
  void RemoveOverlap();
  // Repairs of the main outline (true when something changed).
  bool FixDuplicateKnots();
  bool RemoveRedundantPoints(bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                             double TheMaximumRedundantOnCurvePointDistance,
                             double TheMaximumRedundantOffCurvePointDistance);
  bool RemoveDuplicateContours();
  bool RemoveDuplicateComponents();
  bool RemoveDuplicateElements();
  bool RemoveEmptyComponents();
  bool CorrectContourDirections();
  bool RemoveContoursWithOneAndTwoPoints();
  bool AddOnCurveExtremes(bool aLocal);
  bool DeleteOpenContours();
  bool DeleteSinglePointContours();
  // The element selection is cleared afterwards.
  bool ProcessElementsOutOfBounds();
  void CopyFrom(TBaseGlyphLayer& aSource);
  void Duplicate_C222(TBaseGlyphLayer* aSource, bool aDecomposeComposite, bool aIncludeMetrics);
  void DuplicateDefaultOutline_C111();
  void FixCompositeRecursion();
  void ProcessHorDiff();
  void PreventSelectionOutOfBounds();

  // Streams.
  void SaveToStreamTTF(TStream& StreamData, bool aIncludeHinting);
  void SaveOutlineToStream(TStream& aStream) const;
  void LoadOutlineFromStream(TStream& aStream, int32_t aVersion);

  // TSelectionOwner
  TOutlineElements& SelectionOutline() override;
  TElementSelection& ColorGlyphSelection() override;
  TAnchorSelection& AnchorSelection() override;
  int32_t ColorLayerCount() override;
  // The ink box of COLR layer aIndex's glyph at this layer's location.
  TDoubleRect ColorLayerInkBox(int32_t aIndex) override;
  TGlyphDrawMode ModeNormalized(TGlyphDrawMode aMode) override;
  void ResetControlPointContour() override;
  TGlyphLayerSelection& LayerSelection() override { return OwnSelection(); }
  TSelectionBoundingBoxes& SelectionBoundingBoxes() override { return OwnSelectionBoundingBoxes(); }

protected:
  // The advance between the Windows descent and ascent at the location.
  TDoubleRect AdvanceCell();
  // Every COLR layer's glyph at this layer's location, topmost first or
  // bottom first, put to aHit; the indexes hit go to aGlyphs.
  bool ColorLayersHit(TIntegerList* aGlyphs, bool aTopFirst, const std::function<bool(TGlyphLayerNew&)>& aHit);

  // The selection and its boxes are made on first use: most layers are
  // never selected in.
  TGlyphLayerSelection& OwnSelection();
  TSelectionBoundingBoxes& OwnSelectionBoundingBoxes();
  // Unmade boxes are as good as invalidated.
  void InvalidateSelectionBoundingBoxes() {
    if (fSelectionBoundingBoxes)
      fSelectionBoundingBoxes->Invalidate();
  }

  TGlyphLayers* fOwner;
  std::unique_ptr<TOutlineData> fMain;
  // fMain's outline and metrics, one step nearer for the walks over a
  // font's layers.
  TOutlineBase* fOutline;
  TOutlineMetrics* fMetrics;
  TLayerStates fStates;
  std::unique_ptr<TGlyphLayerSelection> fSelection;
  std::unique_ptr<TSelectionBoundingBoxes> fSelectionBoundingBoxes;
  mutable std::unique_ptr<TTagObject> fTagObject;
  mutable std::unique_ptr<TOutlineIssues> fIssues;
};

class TGlyphLayerNew : public TBaseGlyphLayer {
public:
  explicit TGlyphLayerNew(TGlyphLayers* aOwner);
  ~TGlyphLayerNew() override;

  // Made on first use: most glyphs never have a mask.
  TOutlineData& Mask() const;
  bool Ignore = false;

  TInterpolationIssues CompatibilityIssues();
  TInterpolationIssuesExtended CompatibilityIssuesExtended();
  bool CompatibleOutlines();
  // The outline reordered and adjusted to follow aMain's (components, then
  // contours: order, start point, direction), by default the glyph's
  // default master layer; nothing when that is this layer or there is none.
  void MakeCompatible(TGlyphLayerNew* aMain = nullptr);
  void ClearMask();
  void DecomposeComponentsMarkedForDeletion();
  // Marks lsHasMemberRemoveHinting when a component's master layer here
  // (recursively) carries lsRemoveHinting or lsHasMemberRemoveHinting;
  // lsCustom marks the layers visited.
  void SetHasMemberRemoveHinting();
  // The selected elements (all when none is selected) appended to the mask.
  void CopyToMask(bool aAdd);
  void SwapWithMask();

  void SaveToStreamRC14(TStream& aStream) const;
  void LoadFromStreamRC14(TStream& aStream, int32_t aVersion);
  void SaveToUniversalStream(TStream& aStream) override;
  void LoadFromUniversalStream(TStream& aStream, bool aSameFont, double aScale,
                               TGlyphPropertyFlags aGlyphPropertyFlags, TMetricsPropertyFlags aMetricsPropertyFlags);
  void SaveMaskToStream(TStream& aStream) const;
  void LoadMaskFromStream(TStream& aStream);

private:
  friend class TGlyphLayers;
  friend class TGlyphLayerMaster;
  mutable std::unique_ptr<TOutlineData> fMask;
  TInterpolationIssues fCompatibilityIssues;
  TInterpolationIssuesExtended fCompatibilityIssuesExtended;
};

class TGlyphLayerMaster : public TGlyphLayerNew {
public:
  TGlyphLayerMaster(TGlyphLayers* aOwner, TFontMaster& aMaster);

  TFontMaster& Master() const { return *fMaster; }

  TBaseLayer* GetBaseLayer() const override;
  void OutlineChanged(TOutlineBase& aSender) override;
  void MetricsChanged() override;
  void SelectionChanged() override;
  TGlyphLayerSelection& GetSelection() override;

private:
  TFontMaster* fMaster;
};

// A layer at a location of its own (a copy of the tuple).
class TGlyphLayerIntermediate : public TGlyphLayerNew {
public:
  TGlyphLayerIntermediate(TGlyphLayers* aOwner, const TVarTuple& aTuple);
  ~TGlyphLayerIntermediate() override;

  TBaseLayer* GetBaseLayer() const override;
  void OutlineChanged(TOutlineBase&) override {}
  void MetricsChanged() override {}
  void SelectionChanged() override;
  TGlyphLayerSelection& GetSelection() override;

private:
  std::unique_ptr<TLayerInterpolated> fLayer;
};

class TGlyphLayerInterpolated : public TGlyphLayerIntermediate {
public:
  using TGlyphLayerIntermediate::TGlyphLayerIntermediate;
};

class TGlyphLayerTemp : public TGlyphLayerIntermediate {
public:
  using TGlyphLayerIntermediate::TGlyphLayerIntermediate;
};

class TLayerInstance;

class TGlyphLayers : public TObjectEx {
  QV_OBJECT(TGlyphLayers, FontException)

public:
  explicit TGlyphLayers(TGlyphContainer& aGlyph);
  ~TGlyphLayers() override;
  TGlyphLayers(const TGlyphLayers&) = delete;
  TGlyphLayers& operator=(const TGlyphLayers&) = delete;

  TGlyphContainer& GlyphObject() const { return fGlyph; }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TGlyphLayerMaster& Items(int32_t aIndex) const;
  const TLayerStates& States() const { return fStates; }

  TGlyphLayerMaster& AddMaster(TFontMaster& aFontMaster);
  TGlyphLayerMaster& ForceMaster(TFontMaster& aMaster, bool aInterpolate);
  TGlyphLayerMaster& Reinterpolate(TFontMaster& aMaster);
  TGlyphLayerMaster* FindByMaster(const TFontMaster& aMaster) const;
  TGlyphLayerMaster* FindByLayer(const TBaseLayer& aLayer) const;
  int32_t IndexByLayer(const TBaseLayer* aLayer) const;
  TGlyphLayerMaster* DefaultMaster() const;
  TOutlineBase* MainOutline() const;
  void DeleteMaster(const TFontMaster& aFontMaster);
  void DeleteVarLayers();
  // The caller frees it.
  std::unique_ptr<TLayerInstance> InstanceNeededEx(const TBaseLayer& aLayer);

  void InvalidateInstance();
  void InvalidateCompatibility();
  void Changed();
  bool CompatibleLayers();
  TInterpolationIssues InterpolationIssues();
  TInterpolationIssuesExtended InterpolationIssuesExtended();
  bool AllowMakeCompatible();
  TLayerStates CalcCombinedStates();
  void ResetStates();
  bool HasTags() const;
  bool SameTagColor(uint32_t& aColor) const;
  void ClearTags();
  bool UsesGlyph(int32_t aGlyphIndex) const;
  // Whether a layer's outline holds a component: the answer is kept until
  // the layers or an outline change, so that the walks over a font's glyphs
  // pass the many glyphs without components at once.
  bool HasComponents() const;
  bool HasChangedDependancy() const;
  TGlyphContainerStates HasChangingDependancy() const;
  bool HasMemberChanges() const;
  bool ContainsScaledComponent() const;
  bool HasComponentsMarkedForDeletion() const;
  // Some layer's components cross other elements.
  bool ContainsOverlappingComponents() const;
  // Every layer's outline findings invalidated.
  void InvalidateValidationIssues();
  // The glyph's colour layer selection changed: a selection change of
  // every layer.
  void ColorSelectionChanged();
  // TOutlineBase::NeedsSimplification over the main outline of every layer.
  bool NeedsSimplification(TFontMasterReferenceList& aMasters, bool aAllMembers) const;
  // Components whose glyph is about to be deleted become contours in
  // every layer (main and mask), after a layer was forced for every master
  // those glyphs have.
  void DecomposedComponentsMarkedForDeletion();

  // --- Editing on every master layer ---
  // Components become contours; element selections cleared.
  void Decompose();
  // Outlines holding both contours and components are decomposed;
  // element selections cleared.
  void DecomposeHybrids();
  // Elements beyond the 16-bit range go; element selections cleared.
  void ProcessElementsOutOfBounds();
  void DeleteSinglePointContours();
  void DeleteOpenContours();
  void ForceSupportedComponents();
  void FlattenComponents();
  void RemoveOverlap();
  void ResetComposites();
  void PreventSelectionOutOfBounds();
  void ResetControlPointContour();
  void ClearInvalidExpressions();
  // Every font master without a layer gets one (interpolated when the
  // glyph has layers); then Changed.
  void ForceIntersections();
  // Nothing for an empty list; otherwise a layer for each master
  // (interpolated), every layer decomposed, the interpolator dropped.
  void ForceDecomposedInstances(const std::vector<TFontMaster*>& aMasters);

  // --- Composite auto-positioning (autopositioning.cpp); the font's own
  //     layout model when none is given ---
  // Members reset; layers kept only for the masters that the members or
  // the glyph's anchors use, and each of those (but the default master's)
  // filled with the main outline's components.
  void PrepareAutoAttach(IAutoPositionLayout* aLayout = nullptr);
  // Members placed side by side, joined, kerned or attached to their base;
  // each layer's advance becomes the pen's end. Only for a composite.
  void DoPositionGlyphMembers(IAutoPositionLayout* aLayout = nullptr);
  // The contour at every selected element index becomes aBezierCurve in
  // every layer (tolerance 0.5), the layers keeping equal point counts.
  void KeepCompatibleCurves(const TElementSelection& aElementSelection, TBezierCurve aBezierCurve);
  // Every contour becomes aBezierCurve: in the layers compatible with the
  // default master together, point-compatibly; in the others each on its
  // own (then optimised at 0.5 with on-curve extremes).
  void ForceCompatibleCurves(TBezierCurve aBezierCurve, double aTolerance);

  // The glyph's interpolator, built and prepared on first use.
  TGlyphLayerInterpolator& GetInterpolator();
  bool HasInterpolator() const { return fInterpolator != nullptr; }
  // The outline and metrics of aLayer generated at its own location.
  void InterpolateLayer(TGlyphLayerNew& aLayer);

  // Streams.
  void SaveToStreamRC14(TStream& aStream) const;
  void LoadGlyphFromStreamRC14(TStream& aStream, int32_t aVersion);
  void SaveToUndoStreamMasters(TStream& aStream) const;
  void LoadFromUndoStreamMasters(TStream& aStream);
  void OutlinesSaveToStream(TStream& aStream) const;
  void OutlinesLoadFromStream(TStream& aStream);
  void SaveToUniversalStream(TStream& aStream) const;
  void LoadFromUniversalStream(TStream& aStream, bool aSameFont, double aScale,
                               TGlyphPropertyFlags aGlyphPropertyFlags, TMetricsPropertyFlags aMetricsPropertyFlags);

private:
  // The contour at aIndex in aLayers, when the default master's is a path
  // of another curve kind: to cubic each on its own; to quadratic split at
  // the same inflections and cut into the same numbers of pieces.
  void ConvertContourCompatibly(const std::vector<TGlyphLayerMaster*>& aLayers, int32_t aIndex, double aTolerance,
                                TBezierCurve aBezierCurve);
  void UpdateInterpolationIssues();
  void UpdateInterpolationIssuesExtended();
  TGlyphLayerMaster& Append(std::unique_ptr<TGlyphLayerMaster> aLayer);
  void ForgetComponents() { fHasComponents = -1; }

  // HasComponents' answer: -1 unknown, else 0 or 1.
  mutable int8_t fHasComponents = -1;
  TLayerStates fStates;
  TGlyphContainer& fGlyph;
  std::vector<std::unique_ptr<TGlyphLayerMaster>> fItems;
  bool fCalcCompatibleLayers = true;
  bool fCalcInterpolationIssues = true;
  bool fCalcInterpolationIssuesExtended = true;
  bool fCompatibleLayers = true;
  TInterpolationIssues fInterpolationIssues;
  TInterpolationIssuesExtended fInterpolationIssuesExtended;
  std::unique_ptr<TGlyphLayerInterpolator> fInterpolator;
};

// A glyph's layer at one location: a master layer by reference, or an
// interpolated layer of its own.
class TLayerInstance : public TObjectEx, public TOutlineInstance {
public:
  TLayerInstance(TGlyphLayers& aGlyphLayers, const TBaseLayer& aLayer);
  ~TLayerInstance() override;
  TLayerInstance(const TLayerInstance&) = delete;
  TLayerInstance& operator=(const TLayerInstance&) = delete;

  bool OwnsLayer() const { return fOwnsLayer; }
  TGlyphLayerNew& Layer() const { return *fLayer; }
  TOutlineElements& Elements() override;

private:
  bool fOwnsLayer = false;
  TGlyphLayerNew* fLayer = nullptr;
  std::unique_ptr<TGlyphLayerNew> fOwned;
};

// Layers by reference, sortable by location.
class TGlyphLayerList : public std::vector<TBaseGlyphLayer*> {
public:
  void SortLogical();
};

} // namespace qv::fontengine
