#pragma once
// The outline of one glyph layer: its outline elements (contour paths and
// component references), its TrueType instruction bytes and four cached
// boxes, with the counts, classification, transformations and the byte
// forms it is read from and written to.
//
// Boxes are computed lazily: a change makes them outdated, the next read
// (outside the glyph's loading) computes them once. In glyph space a box's
// Left/Right are the x extremes and Top/Bottom the y minimum/maximum.
//
// Byte forms:
// - glyf entry (big-endian, the TrueType glyf format), read within the
//   entry's bounds only and written for simple and composite glyphs;
// - hinting: the instructions as a sized stream (32-bit BE count, bytes);
// - RC13 project outline (older, big-endian), read only;
// - RC14 project outline: the element list's project piece, then the
//   instructions as a sized stream (older versions read only);
// - universal outline: the element list's universal piece (components by
//   name), then the instructions as a sized stream.
#include "fontengine/base/types.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/outlinehost.h"
#include "fontengine/geometry/selection.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv::fontengine {

class TBaseGlyphLayer;
class TFontContainer;
class TFontMasterReferenceList;
class TGlyphCanvas;
class TGlyphContainer;
struct TOutlinePositionScaleTransformData;

class TOutlineBase : public TObjectEx, public TOutlineOwner {
  QV_OBJECT(TOutlineBase, FontException)

public:
  using TChangeEvent = std::function<void(TOutlineBase& aSender)>;

  explicit TOutlineBase(TBaseGlyphLayer* aParent);
  ~TOutlineBase() override;
  TOutlineBase(const TOutlineBase&) = delete;
  TOutlineBase& operator=(const TOutlineBase&) = delete;

  TChangeEvent OnChange;

  TOutlineElements& Elements() const { return *fElements; }
  TMemoryStream& InstructionStream() const { return fInstructionStream; }
  TBaseGlyphLayer* Parent() const { return fParent; }
  THasOverlap HasOverlap2() const { return fHasOverlap2; }
  void SetHasOverlap2(THasOverlap aValue) { fHasOverlap2 = aValue; }
  bool BoundingBoxesOutdated() const { return fBoundingBoxesOutdated; }
  // The glyph and font of the owning layer; null for a free-standing outline.
  TGlyphContainer* Glyph() const;
  TFontContainer* Font() const;

  // --- Life cycle and change ---
  virtual void Changed();
  void Clear();
  // Elements copied by name (AssignUniversal), instructions copied.
  void Assign(const TOutlineBase& aSource);
  // Elements copied with their component connections, instructions copied.
  void CopyFromEx(const TOutlineBase& aSource);
  void AssignWithConnections(const TOutlineBase& aSource) { CopyFromEx(aSource); }

  // --- Boxes ---
  TDoubleRect BoundingBox();
  TDoubleRect BoundingBoxInk();
  TDoubleRect BoundingBoxOn();
  TDoubleRect BoundingBoxRevSlanted();
  void WOFF2ForceBoundingBox(int32_t axMin, int32_t ayMin, int32_t axMax, int32_t ayMax);
  virtual void CalcBoundingBoxes();
  // How often CalcBoundingBoxes ran (the cache's own measure).
  int64_t BoxCalculations() const { return fBoxCalculations; }

  // --- Counts ---
  int32_t NumberOfContours() const;
  int32_t NumberOfPoints() const;
  int32_t NumberOfComponentsElements() const;
  int32_t NumberOfCompositeContours() const;
  int32_t NumberOfCompositePoints() const;
  int32_t NumberOfComponentDepth() const;
  int64_t SizeOfInstructions() const { return fInstructionStream.Size(); }
  bool HasHintingData() const { return SizeOfInstructions() != 0; }

  // --- Classification and references ---
  TGlyphType GlyphType() const;
  bool IsEmpty() const { return GlyphType() == gtEmpty; }
  bool HasContours() const;
  bool HasComposites() const;
  bool HasOutlines();
  // Reference cycles count as a use.
  bool UsesGlyph(int32_t aGlyphIndex);
  // False (nothing changes) for the own glyph or a glyph whose outline at
  // this location uses the own glyph; else a component is appended.
  bool AddGlyphMember(TGlyphContainer& aGlyph);
  void CollectMasters(TFontMasterReferenceList& aFontMasters);
  TBaseLayer* BaseLayer() const;
  void InitCompositeConnections() { fElements->InitCompositeConnections(); }
  void FixAllNotAreXYValues() { fElements->FixAllNotAreXYValues(); }
  bool HasChangedDependancy() const { return fElements->HasChangedDependancy(); }
  TGlyphContainerStates HasChangingDependancy() const { return fElements->HasChangingDependancy(); }
  bool HasMemberChanges();
  TInterpolationIssues Compatible(TOutlineBase& aOther) { return fElements->Compatible(*aOther.fElements); }
  TInterpolationIssuesExtended CompatibleEx(TOutlineBase& aOther) { return fElements->CompatibleEx(*aOther.fElements); }

  // --- Geometry queries ---
  bool IntersectsWithContour(const TContour& aContour, TCoordinateList* aIntersectingPoints);
  // Some path passes within aMargin of the point.
  bool PointOnOutline(const TCoordinatePoint& aPos, double aMargin) const;
  // The points of the paths inside the rectangle / the contour go to aSelection.
  bool PointsInRectangle(const TDoubleRect& aRect, TPointSelection& aSelection) const;
  bool PointsInContour(const TContour& aContour, TPointSelection& aSelection) const;
  bool ElementsInContour(const TContour& aContour, TElementSelection* aSelection) {
    return fElements->ElementsInContour(aContour, aSelection, false);
  }
  bool VisualBoundingBoxRangeSkewed(TDoubleRect& aBoundingBox, int32_t aIndex, int32_t aCount, double aAngleX) const {
    return fElements->OutlineContours().VisualBoundingBoxRangeSkewed(aBoundingBox, aIndex, aCount, aAngleX);
  }
  bool GlyphInContour(const TContour& aContour) { return fElements->ElementsInContour(aContour, nullptr, true); }
  // The list's index error outside the elements.
  TDoubleRect ElementVisualBoundingBox(int32_t aIndex) const;
  // Component number aIndex decomposed at the layer's location.
  TDoubleRect GlyphVisualBoundingBox(int32_t aIndex) const;
  // Component aMember decomposed at the layer's location, skewed on x by
  // aAngle degrees about the origin.
  TDoubleRect GetSkewedBoundingBox(int32_t aMember, double aAngle) const;
  TDoubleRect VisualBoundingBoxSkewedMember(int32_t aMemberIndex, double aAngleX) const {
    return GetSkewedBoundingBox(aMemberIndex, aAngleX);
  }
  TDoubleRect VisualBoundingBoxSkewed(double aAngleX) const;

  // --- Line probes (false when the probe line misses the outline) ---
  bool HasPointOnOutlineMostLeft(double aYPos, TCoordinatePoint& aPoint);
  bool HasPointOnOutlineMostRight(double aYPos, TCoordinatePoint& aPoint);
  bool HasPointOnCenterLeftStem(double aYPos, TCoordinatePoint& aPoint);
  bool HasPointOnOutlineMostTop(double aXPos, TCoordinatePoint& aPoint);
  // The only crossing, or else the second from the bottom.
  bool HasPointOnOutlineVertTopBot(double aXPos, TCoordinatePoint& aPoint);

  // --- Transformations ---
  // Also moves the glyph's anchors at this location.
  void TransMatrix(const TCM& aMatrix);
  void MoveOutline(double aDiffX, double aDiffY);
  void ScaleOutline(double aScale);
  void DoTransformScale(double aScaleX, double aScaleY, const TCoordinatePoint& aPoint);
  void DoTransformScalePerContour(double aScaleX, double aScaleY, TCornerKind aCornerKind);
  void MoveGlyph(const TOutlineGlyph* aGlyph, double aDiffX, double aDiffY);
  // The decomposed contours, reversed with aOppositeDirection, through aMatrix.
  void ConvertToSimple(TOutlineContours& aOutlineContours) const;
  void ConvertToSimple(TOutlineContours& aOutlineContours, const TCM& aMatrix, bool aOppositeDirection) const;
  // Every element appended to aElements, the selected ones decomposed; the
  // indexes of what a selected element became go to aSelectionOut.
  void ConvertToSimple(TOutlineElements& aElements, const TElementSelection& aSelectionIn,
                       TElementSelection& aSelectionOut) const;
  // The selected elements decomposed in place (instructions dropped).
  void Decompose(const TElementSelection& aSelectionIn, TElementSelection& aSelectionOut);
  // Every component replaced by its contours; instructions dropped.
  void Decompose();
  // Components whose glyph is about to be deleted become contours.
  void DecomposeComponentsMarkedForDeletion();
  bool HasComponentsMarkedForDeletion() const;
  bool ContainsScaledComponent() const;
  // On-curve points at the extremes of every contour (each on its own with
  // Local, else against the on-curve box); true when any was inserted.
  bool AddOnCurveExtremes(bool Local);
  void DecomposeHybrids();
  // Nested components become direct components (depth 2 and more only).
  void FlattenComponents();
  // The hollow box of a missing glyph.
  void AddMissingGlyphOutlines(int32_t TheWidth, int32_t TheHeight, int32_t Thickness);
  void RemoveHintingData();
  int64_t HintingDataCopyFrom(TStream& Source, int64_t Count);

  // --- Outline checks (true when something was found) and repairs (true
  //     when something changed); the element list's unless said ---
  bool CheckIntersectingElements(TElementSelection& aIntersectingElements, TElementSelection& aIntersectingComponents,
                                 TCoordinateList* aContoursPoints, TCoordinateList* aComponentsPoints);
  bool CheckDuplicateKnots(TPointSelection& aSelection) { return fElements->CheckDuplicateKnots(aSelection); }
  // Off-curve extremes without an on-curve point, found without inserting,
  // rounded, against the on-curve box.
  bool NeedsAddOnCurveExtremes(TCoordinateList& aOffCurveExtremePoints, bool aLocal);
  bool CheckRedundantPoints(TPointSelection& aRedundantPoints, TPointSelection& aSuspiciousPoints,
                            bool aAllowOnCurveDiagonals, bool aAllowOffCurveDiagonals,
                            double aMaximumRedundantOnCurvePointDistance,
                            double aMaximumRedundantOffCurvePointDistance);
  bool NeedsRemoveContoursWithOneAndTwoPoints(TElementSelection& aSelection) {
    return fElements->NeedsRemoveContoursWithOneAndTwoPoints(aSelection);
  }
  // Judged on a copy rounded to 3 decimals.
  bool CheckContourDirection(TElementSelection& aContoursWrongDirection, TElementSelection& aContoursOverlapping);
  bool CheckDuplicateCompositeGlyphs(TElementSelection& aSelection) {
    return fElements->CheckDuplicateComponents(aSelection);
  }
  bool CheckEmptyComposites(TElementSelection& aSelection) { return fElements->CheckEmptyComposites(aSelection); }
  bool CheckScaledComponents(TElementSelection& aSelection) { return fElements->CheckScaledComponents(&aSelection); }
  bool CheckDuplicateContours(TElementSelection& aSelection) { return fElements->CheckDuplicateContours(aSelection); }
  bool FixDuplicateKnots() { return fElements->FixDuplicateKnots(); }
  bool RemoveRedundantPoints(bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                             double TheMaximumRedundantOnCurvePointDistance,
                             double TheMaximumRedundantOffCurvePointDistance) {
    return fElements->RemoveRedundantPoints(AllowOnCurveDiagonals, AllowOffCurveDiagonals,
                                            TheMaximumRedundantOnCurvePointDistance,
                                            TheMaximumRedundantOffCurvePointDistance);
  }
  bool RemoveDuplicateContours() { return fElements->RemoveDuplicateContours(); }
  bool RemoveDuplicateComponents() { return fElements->RemoveDuplicateComponents(); }
  // Duplicate contours first, then duplicate components.
  bool RemoveDuplicateElements() {
    const bool contours = RemoveDuplicateContours();
    return RemoveDuplicateComponents() || contours;
  }
  bool RemoveEmptyComponents() { return fElements->RemoveEmptyComponents(); }
  bool CorrectContourDirections() { return fElements->CorrectContourDirections(0); }
  bool RemoveContoursWithOneAndTwoPoints() { return fElements->RemoveContoursWithOneAndTwoPoints(); }
  bool ProcessElementsOutOfBounds() { return fElements->ProcessElementsOutOfBounds(); }
  // The masters of every member glyph's layers (every member's with
  // aAllMembers, else only those of glyphs about to be deleted) join
  // aMasters; true when some component qualified.
  bool NeedsSimplification(TFontMasterReferenceList& aMasters, bool aAllMembers) const;

  // --- Drawing and text ---
  void DrawOnBitmap(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOptions,
                    const TOutlinePositionScaleTransformData& aTransform) const;
  std::string ToPath(bool aSingleLine, std::string_view aFill) const;

  // --- Streams ---
  void LoadFromGlyfStream(TStream& StreamData, int32_t aGlyphId, int64_t StartPos, int64_t EndPos);
  void SaveToStreamTTF(TStream& StreamData, bool aHasOverlap, bool aIncludeHinting, bool aInternal);
  void SaveToStreamWoffComposite(TStream& StreamData);
  void LoadHintingDataFromStream(TStream& StreamData);
  void SaveHintingDataToStream(TStream& StreamData) const;
  void LoadFromProjectStream(TStream& aStream, int32_t aVersion);
  void PreciseLoadFromStreamEx(TStream& aStream, int32_t aVersion);
  void PreciseSaveToStreamEx(TStream& aStream) const;
  void LoadFromUniversalStream(TStream& aStream, double aScale);
  void SaveToUniversalStream(TStream& aStream) const;

  // TOutlineOwner
  TOutlineGlyph& OwnerGlyph() override;
  TBaseLayer* GetBaseLayer() override { return BaseLayer(); }

private:
  void UpdateBoundingBoxes();
  // The crossings of the outline with a rectangle from the probe line to
  // 50000 units; false when there are none.
  bool Probe(bool aHorizontal, double aPos, TCoordinateList& aPoints);
  template <class F>
  bool SelectPoints(TPointSelection& aSelection, F aInside) const;
  // The composite members' outline (the referenced glyph's main outline).
  static TOutlineBase* MemberOutline(const TCompositeMember& aMember);
  void ConnectElements();
  // LoadFromGlyfStream's reading, inside its quiet bracket.
  void ReadGlyfEntry(TStream& StreamData, int32_t aGlyphId, int64_t StartPos, int64_t EndPos);
  void WriteComposites(TStream& StreamData, bool aHasOverlap, bool aInstructions, bool aWoff) const;
  void WriteSimple(TStream& StreamData, bool aHasOverlap, bool aIncludeHinting);

  // What the walks over all of a font's outlines read comes first.
  std::unique_ptr<TOutlineElements> fElements;
  TBaseGlyphLayer* fParent;
  TOutlineStates fState;
  THasOverlap fHasOverlap2 = hoUnknown;
  bool fBoundingBoxesOutdated = false;
  // A member, not a heap object: every outline of a font has one.
  mutable TMemoryStream fInstructionStream;
  TDoubleRect fBoundingBoxPoint, fBoundingBoxInk, fBoundingBoxOn, fBoundingBoxRevSlanted;
  int64_t fBoxCalculations = 0;
};

} // namespace qv::fontengine
