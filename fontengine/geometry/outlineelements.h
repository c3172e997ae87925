#pragma once
// The outline of one glyph layer: an ordered, owning list of elements, each
// a path (one contour) or a component (a reference to another glyph through
// a TCompositeMember). The list keeps two caches, the contours of its paths
// and the members of its components, rebuilt on the first read after a
// change. It draws itself into 2-D paths, decomposes and flattens its
// components, transforms, answers hit and intersection tests, and writes
// and reads its streams and UFO glif lines.
//
// Streams (little-endian, counts signed 32-bit):
// - project stream: count, then per element its type byte (0 path,
//   1 component) and the contour's project form or the 77-byte component
//   record (glyph by index);
// - universal stream: the same with the universal component record (glyph
//   by name; components whose glyph is missing or would refer back to this
//   glyph are read and dropped);
// - index stream: every element's ElementIndex, no count;
// - deleted-points undo record: count, per element a state byte (components
//   0, paths their TContourDeletionState) and for states 1 and 2 the contour
//   in its element-stream form;
// - moved-points undo record: count, per point that carries a move mark its
//   element index, point index and the point in its element-stream form.
// An element count is checked against the bytes that remain (every element
// needs at least its type byte and the smallest record) before the list is
// touched; short data fails with the stream read error.
//
// Components reach the glyphs they refer to through the owner of the list
// (fontengine/geometry/outlinehost.h). Decomposition follows nested
// components at most kMaxComponentDepth levels deep, so a reference cycle in
// damaged data ends with a FontException instead of a stack overflow.
#include "fontengine/base/types.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlinecontours.h"
#include "fontengine/geometry/outlinehost.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TCoordinateList;
struct TComponentPlacement;
class TContour;
class TElementSelection;
class TPointSelection;
class TOutlineComponent;
class TOutlineElements;
class TOutlinePath;
class TPathData;
struct TPointSelectionItem;

enum TElementType : uint8_t { etPath, etComponent };
using TElementTypes = TEnumSet<TElementType>;
enum TElementFlag : uint8_t { efSelected, efMarkedForDeletion };
using TElementFlags = TEnumSet<TElementFlag>;

// What a selection holds of an outline: its paths and its components.
struct TElementSelectionInfo {
  int32_t SelectedContours = 0;
  int32_t SelectedComponents = 0;
};

class TOutlineElement {
public:
  explicit TOutlineElement(TOutlineElements* aParent) : fParent(aParent) {}
  virtual ~TOutlineElement() = default;
  TOutlineElement(const TOutlineElement&) = delete;
  TOutlineElement& operator=(const TOutlineElement&) = delete;

  TElementFlags Flags;

  TOutlineElements* Parent() const { return fParent; }
  int32_t ElementIndex() const { return fElementIndex; }
  void SetElementIndex(int32_t aValue) { fElementIndex = aValue; }
  int32_t RevertIndex() const { return fRevertIndex; }
  void SetRevertIndex(int32_t aValue) { fRevertIndex = aValue; }
  TElementType ElementType() const { return GetElementType(); }
  bool Selected() const { return Flags.Contains(efSelected); }

  void MarkSelected() { Flags.Include(efSelected); }
  void MarkForDeletion() { Flags.Include(efMarkedForDeletion); }
  void MoveElement(double aX, double aY);
  TOutlinePath* AsPath();
  TOutlineComponent* AsComponent();

  virtual TElementType GetElementType() const = 0;
  // Components keep a decomposed copy of their glyph for hit and
  // intersection tests between these two calls.
  virtual void PrepareDecomposed() {}
  virtual void ReleaseDecomposed() {}
  virtual void LoadFromStream(TStream& aStream) = 0;
  virtual void SaveToStream(TStream& aStream) const = 0;
  // With the type byte.
  virtual void SaveToStreamUniversal(TStream& aStream) const = 0;
  virtual void ExportToUFO(std::vector<std::string>& aOutput) const = 0;
  virtual void CopyDecomposed(TOutlineElements& aDest) const = 0;
  virtual void CopyDecomposed(TOutlineContours& aDest) const = 0;
  virtual void AddFlattened(TOutlineElements& aDest, const TCM& aMatrix) const = 0;
  virtual void TransMatrix(const TCM& aMatrix) = 0;
  virtual void SetBezierCurve(TBezierCurve aBezierCurve, double aTolerance) = 0;
  virtual void OptimizeContour(double aTolerance) = 0;
  virtual void ChangeContourDirection() = 0;
  virtual void RoundCoordinates() = 0;
  virtual void RoundCoordinatesEx(int32_t aDecimals) = 0;
  virtual void ToggleOpenContour() = 0;
  virtual void AddToPath(TPathData& aPathDataClosed, TPathData& aPathDataOpen,
                         const TOutlineDrawOptions& aOutlineDrawOptions, const TCM& aMatrix) const = 0;
  virtual bool ElementInContour(const TContour& aContour) const = 0;
  // The contour hit within aMargin, or null.
  virtual const TContour* PointInElement(const TCoordinatePoint& aPoint, double aMargin) const = 0;
  virtual bool IntersectsWithContour(const TContour& aContour, TCoordinateList* aIntersectingPoints) const = 0;
  virtual bool IntersectsWithElement(const TOutlineElement& aElement, TCoordinateList* aPoints) const = 0;
  virtual bool CompatibleBasic(const TOutlineElement& aElement) const = 0;
  virtual bool IsEmpty() const = 0;
  virtual bool IsInvalid() const = 0;
  virtual TDoubleRect VisualBoundingBox() const = 0;
  virtual bool IsEqual(const TOutlineElement& aElement) const = 0;
  virtual bool OutOfBounds() const = 0;

protected:
  void Changed() const;
  TBaseLayer* GetBaseLayer() const;

private:
  TOutlineElements* fParent;
  int32_t fElementIndex = 0;
  int32_t fRevertIndex = 0;
};

class TOutlinePath : public TOutlineElement {
public:
  TOutlinePath(TOutlineElements* aParent, TBezierCurve aBezierCurve);
  // Takes ownership of the contour.
  TOutlinePath(TOutlineElements* aParent, std::unique_ptr<TContour> aContour);
  ~TOutlinePath() override;

  TContour& Contour() const { return *fContour; }

  TElementType GetElementType() const override { return etPath; }
  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) const override;
  void SaveToStreamUniversal(TStream& aStream) const override;
  void ExportToUFO(std::vector<std::string>& aOutput) const override;
  void CopyDecomposed(TOutlineElements& aDest) const override;
  void CopyDecomposed(TOutlineContours& aDest) const override;
  void AddFlattened(TOutlineElements& aDest, const TCM& aMatrix) const override;
  void TransMatrix(const TCM& aMatrix) override;
  void SetBezierCurve(TBezierCurve aBezierCurve, double aTolerance) override;
  void OptimizeContour(double aTolerance) override;
  void ChangeContourDirection() override;
  void RoundCoordinates() override;
  void RoundCoordinatesEx(int32_t aDecimals) override;
  void ToggleOpenContour() override;
  void AddToPath(TPathData& aPathDataClosed, TPathData& aPathDataOpen, const TOutlineDrawOptions& aOutlineDrawOptions,
                 const TCM& aMatrix) const override;
  bool ElementInContour(const TContour& aContour) const override;
  const TContour* PointInElement(const TCoordinatePoint& aPoint, double aMargin) const override;
  bool IntersectsWithContour(const TContour& aContour, TCoordinateList* aIntersectingPoints) const override;
  bool IntersectsWithElement(const TOutlineElement& aElement, TCoordinateList* aPoints) const override;
  bool CompatibleBasic(const TOutlineElement& aElement) const override;
  bool IsEmpty() const override;
  bool IsInvalid() const override { return IsEmpty(); }
  TDoubleRect VisualBoundingBox() const override;
  bool IsEqual(const TOutlineElement& aElement) const override;
  bool OutOfBounds() const override;

private:
  std::unique_ptr<TContour> fContour;
};

class TOutlineComponent : public TOutlineElement {
public:
  explicit TOutlineComponent(TOutlineElements* aParent);
  ~TOutlineComponent() override;

  TCompositeMember& Component() const { return *fComponent; }
  // The decomposed copy, null outside PrepareDecomposed / ReleaseDecomposed.
  const TOutlineElements* Decomposed() const { return fDecomposed.get(); }

  TElementType GetElementType() const override { return etComponent; }
  // A copy prepared earlier is released first.
  void PrepareDecomposed() override;
  void ReleaseDecomposed() override;
  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) const override;
  void SaveToStreamUniversal(TStream& aStream) const override;
  void ExportToUFO(std::vector<std::string>& aOutput) const override;
  void CopyDecomposed(TOutlineElements& aDest) const override;
  void CopyDecomposed(TOutlineContours& aDest) const override;
  void AddFlattened(TOutlineElements& aDest, const TCM& aMatrix) const override;
  void TransMatrix(const TCM& aMatrix) override;
  void SetBezierCurve(TBezierCurve, double) override {}
  void OptimizeContour(double) override {}
  void ChangeContourDirection() override;
  void RoundCoordinates() override;
  void RoundCoordinatesEx(int32_t aDecimals) override;
  void ToggleOpenContour() override {}
  void AddToPath(TPathData& aPathDataClosed, TPathData& aPathDataOpen, const TOutlineDrawOptions& aOutlineDrawOptions,
                 const TCM& aMatrix) const override;
  bool ElementInContour(const TContour& aContour) const override;
  const TContour* PointInElement(const TCoordinatePoint& aPoint, double aMargin) const override;
  bool IntersectsWithContour(const TContour& aContour, TCoordinateList* aIntersectingPoints) const override;
  bool IntersectsWithElement(const TOutlineElement& aElement, TCoordinateList* aPoints) const override;
  bool CompatibleBasic(const TOutlineElement& aElement) const override;
  bool IsEmpty() const override;
  bool IsInvalid() const override { return fComponent->GetGlyph() == nullptr; }
  TDoubleRect VisualBoundingBox() const override;
  bool IsEqual(const TOutlineElement& aElement) const override;
  bool OutOfBounds() const override { return fComponent->OutOfBounds(); }

private:
  // The bound glyph; the invalid-cast error for an unbound member.
  TOutlineGlyph& Glyph() const;
  // The referenced glyph's outline at this layer's location, decomposed
  // into a new list (paths only) and transformed by the member.
  std::unique_ptr<TOutlineElements> DecomposedCopy() const;
  // AddToPath with the placements of the components around this one
  // (aOuter, innermost first, null at the top) and whether their directions
  // reverse the contours so far.
  void AddPlacedToPath(TPathData& aPathDataClosed, TPathData& aPathDataOpen,
                       const TOutlineDrawOptions& aOutlineDrawOptions, const TCM& aMatrix, const TComponentPlacement* aOuter,
                       bool aReversed) const;

  std::unique_ptr<TCompositeMember> fComponent;
  std::unique_ptr<TOutlineElements> fDecomposed;
};

class TOutlineElements {
public:
  using TChangeEvent = std::function<void(TOutlineElements& aSender)>;

  // aParent may be null for a list that never needs its layer, glyph or
  // font; operations that do fail with EInvalidCast.
  explicit TOutlineElements(TOutlineOwner* aParent);
  ~TOutlineElements();
  TOutlineElements(const TOutlineElements&) = delete;
  TOutlineElements& operator=(const TOutlineElements&) = delete;

  TChangeEvent OnChange;

  TOutlineOwner* Parent() const { return fParent; }
  TOutlineGlyph& GetGlyph() const;
  TOutlineFont& GetFontContainer() const;
  TBaseLayer* GetBaseLayer() const;

  // --- List (every add, insert, delete, extract and clear notifies once per element,
  // outside a quiet bracket) ---
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  bool HasComponents() const { return fComponentCount > 0; }
  // The list's index error outside 0..Count-1.
  TOutlineElement& Items(int32_t aIndex) const;
  TOutlineElement& operator[](int32_t aIndex) const { return Items(aIndex); }
  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }
  TOutlineElement& Add(std::unique_ptr<TOutlineElement> aElement);
  TOutlineElement& Insert(int32_t aIndex, std::unique_ptr<TOutlineElement> aElement);
  void Delete(int32_t aIndex);
  std::unique_ptr<TOutlineElement> Extract(int32_t aIndex);
  void Clear();
  // Does not notify.
  void Move(int32_t aCurIndex, int32_t aNewIndex);
  // Room for aCount elements in all, for a reader that knows the count.
  void Reserve(int32_t aCount) {
    if (aCount > 0)
      fItems.reserve(static_cast<size_t>(aCount));
  }
  // Between BeginQuiet and EndQuiet the list's changes notify once, at
  // EndQuiet, when there were any (a reader filling the list in one go);
  // until then its owners have not heard of them. Brackets nest.
  void BeginQuiet() { ++fQuiet; }
  void EndQuiet();
  int32_t IndexOf(const TOutlineElement* aElement) const;
  bool ValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }

  // --- Caches ---
  void Changed();
  TOutlineContours& OutlineContours();
  TOutlineComponents& OutlineComponents();
  void ForceValidIndexes();

  // --- Creating and removing ---
  TOutlinePath& AddPath(TBezierCurve aBezierCurve);
  TOutlinePath& AddPath(std::unique_ptr<TContour> aContour);
  TOutlinePath& InsertPath(int32_t aIndex, TBezierCurve aBezierCurve);
  TOutlineComponent& AddComponent();
  TOutlineComponent& InsertComponent(int32_t aIndex);
  void ClearPaths();
  void ClearComponents();

  // --- Copying ---
  // A copy of an element of any list; components are bound by name in this
  // list's font and refused (null) when the name is missing or the glyph
  // would come to refer to itself.
  TOutlineElement* AddElement(const TOutlineElement& aElement);
  void AddElements(const TOutlineElements& aElements);
  void AddComponents(const TOutlineElements& aSrc);
  void AddContours(const TOutlineContours& aOutlineContours);
  // Same font assumed: components keep their glyph objects; flags are not copied.
  void Assign(const TOutlineElements& aSource);
  void AssignUniversal(const TOutlineElements& aSource);

  // --- Decomposition and flattening ---
  void Decompose(TOutlineElements& aDest) const;
  // The element's contours go to the end of the list.
  void DecomposeElement(int32_t aIndex);
  void AddFlattened(TOutlineElements& aDest, const TCM& aMatrix) const;
  void PrepareAllDecomposed();
  void ReleaseAllDecomposed();

  // --- Drawing ---
  void AddToPath(TPathData& aPathDataClosed, TPathData& aPathDataOpen, const TOutlineDrawOptions& aOutlineDrawOptions,
                 const TCM& aMatrix) const;

  // --- Transformation ---
  void TransMatrix(const TCM& aMatrix);
  // Each element about the aCornerKind anchor of its own visual box.
  void TransMatrixSolo(const TCM& aMatrix, TCornerKind aCornerKind);

  // --- Queries ---
  bool ElementAsPath(int32_t aElementIndex, TOutlinePath*& aElement) const;
  bool ElementAsComponent(int32_t aElementIndex, TOutlineComponent*& aElement) const;
  bool FindFirstPath(TOutlinePath*& aElement);
  bool FindFirstComponent(TOutlineComponent*& aElement);
  int32_t FindFirst(std::string_view aGlyphName) const;
  int32_t FindLast(std::string_view aGlyphName) const;
  // Running index over the points of all paths; the list's index error for
  // a negative index.
  bool GetNode(int32_t aPointIndex, TTrueTypePoint*& aNode) const;
  bool GetNode(int32_t aElementIndex, int32_t aPointIndex, TTrueTypePoint*& aNode) const;
  bool GetNode(const TPointSelectionItem& aItem, TTrueTypePoint*& aNode) const;
  bool IntersectsWithContour(const TContour& aContour, TCoordinateList* aPoints);
  bool IntersectsWithElement(const TOutlineElement& aElement, TCoordinateList* aPoints);
  // Hit test: the elements of the given types hit within aMargin, the best
  // hit first (of two crossing contours the shorter, else the inner one).
  bool ElementsAtPos(const TCoordinatePoint& aPos, double aMargin, TElementSelection& aSelection,
                     TElementTypes aElementTypes);
  // The elements that lie in aContour go to aSelection when given; with
  // aAll true when all do, else when any does.
  bool ElementsInContour(const TContour& aContour, TElementSelection* aSelection, bool aAll);
  // aAngle in degrees.
  TBoundingRects CalcBoundings(double aAngle);
  TInterpolationIssues Compatible(TOutlineElements& aElements);
  TInterpolationIssuesExtended CompatibleEx(TOutlineElements& aElements);

  // --- Composite connections and dependencies ---
  void InitCompositeConnections();
  void FixAllNotAreXYValues();
  bool UsesGlyph(int32_t aGlyphIndex) const;
  bool HasChangedDependancy() const;
  TGlyphContainerStates HasChangingDependancy() const;
  bool HasMemberChanges();
  void ProcessMemberHorDiff();
  void ComponentsAutoAttach() const;
  void ResetComposites();
  void MoveGlyph(const TOutlineGlyph* aGlyph, double aDiffX, double aDiffY);
  // Removes, from the last to the first, every element whose IsInvalid holds.
  void DeleteInvalidElements();

  // --- Streams ---
  void SaveToStreamEx(TStream& aStream) const;
  void LoadFromStreamEx(TStream& aStream);
  void SaveElementToStream(TStream& aStream, int32_t aIndex) const;
  void LoadElementFromStream(TStream& aStream, int32_t aIndex);
  void SaveToStreamUniversal(TStream& aStream) const;
  void LoadFromStreamUniversal(TStream& aStream);
  void SaveElementToStreamUniversal(TStream& aStream, int32_t aIndex) const;
  void LoadElementFromStreamUniversal(TStream& aStream);
  void SaveIndexesToStream(TStream& aStream) const;
  void RestoreIndexesFromStream(TStream& aStream);
  // The deleted-points undo record; then the paths whose every point is
  // marked for deletion leave the list.
  void SaveDeletedPointsUndo(TStream& aStream);
  // Puts back what a deleted-points record holds: paths of state 2 are
  // inserted again, paths of state 1 take their stored contour.
  void RestoreDeletedPointsUndo(TStream& aStream);
  // The moved-points undo record of every point with a move mark.
  void SaveMovedPointsUndo(TStream& aStream) const;
  // Every recorded point takes its stored position and kind again.
  void RestoreMovedPointsUndo(TStream& aStream);

  // UFO glif lines of every element.
  void ExportToUFO(std::vector<std::string>& aOutput) const;

  // --- Checks (outlinechecks.cpp; true when something was found; paths only
  //     unless components are named; the selections filled are not cleared
  //     unless said) ---
  // Quadratic outer contours must run clockwise and their holes counter-
  // clockwise, cubic ones the reverse; contours that cross others go to
  // aContoursOverlapping, and a contour both surely and maybe inside others
  // is never reported.
  bool CheckContourDirection(TElementSelection& aContoursWrongDirection, TElementSelection& aContoursOverlapping);
  // Every later element equal to an earlier one (both of the given types).
  bool CheckDuplicateElements(TElementSelection& aSelection, TElementTypes aElementTypes);
  bool CheckDuplicateContours(TElementSelection& aSelection);
  bool CheckDuplicateComponents(TElementSelection& aSelection);
  // Clears the selection first.
  bool CheckDuplicateKnots(TPointSelection& aDuplicateKnots);
  // Clears both selections first.
  bool CheckRedundantPoints(TPointSelection& aRedundantPoints, TPointSelection& aSuspiciousPoints,
                            bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                            double TheMaximumRedundantOnCurvePointDistance,
                            double TheMaximumRedundantOffCurvePointDistance);
  // Clears the selection first: components that draw nothing.
  bool CheckEmptyComposites(TElementSelection& aSelection);
  // Clears the selection first when given: components whose member scales.
  bool CheckScaledComponents(TElementSelection* aSelection);
  bool ContainsScaledComponent() { return CheckScaledComponents(nullptr); }
  // Self-crossing paths and crossing pairs of elements (duplicates left out).
  bool CheckIntersectingElements(TElementSelection& aIntersectingElements, TElementSelection& aIntersectingComponents,
                                 TCoordinateList* aContoursPoints, TCoordinateList* aComponentsPoints);
  // Clears the selection first: paths of fewer than 3 points.
  bool NeedsRemoveContoursWithOneAndTwoPoints(TElementSelection& aSelection);
  // Some component refers to a glyph that carries the used-by mark.
  bool ContainsMarkedComponent() const;

  // --- Repairs (true when something changed) ---
  bool RemoveDuplicateContours();
  bool RemoveDuplicateComponents();
  bool RemoveEmptyComponents();
  bool RemoveContoursWithOneAndTwoPoints();
  bool DeleteSinglePointContours();
  bool DeleteOpenContours();
  bool FixDuplicateKnots();
  bool RemoveRedundantPoints(bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                             double TheMaximumRedundantOnCurvePointDistance,
                             double TheMaximumRedundantOffCurvePointDistance);
  // Reverses every contour CheckContourDirection reports at or after aStartIndex.
  bool CorrectContourDirections(int32_t aStartIndex);
  bool ProcessElementsOutOfBounds();

  // --- Marks and selections ---
  void ClearMarks();
  void MarkAllSelected();
  // The list's index error for an index outside the list.
  void DeleteElements(const TElementSelection& aSelection);
  void DeleteMarkedElements();
  void UpdateSelection(TElementSelection& aSelection);
  // The selected indexes that name paths and components (others skipped).
  TElementSelectionInfo SelectionInfo(const TElementSelection& aSelection) const;
  bool PointsInContour(const TContour& aContour, TPointSelection& aSelection);
  // Edges included.
  bool PointsInRectangle(const TDoubleRect& aRect, TPointSelection& aSelection);
  bool PointOnOutline(const TCoordinatePoint& aPos, double aMargin) const;

  // --- Point editing (invalid selection items are skipped) ---
  // Flags the selected points, prepares the move, writes the moved-points
  // undo record when aUndoStream is given, then moves.
  void DoMovePoints(const TPointSelection& aPointSelection, double aOffsetX, double aOffsetY, TPointActions aActions,
                    TStream* aUndoStream);
  // Marks the selected points, writes the deleted-points undo record when
  // aUndoStream is given (paths whose every point goes leave the list), then deletes.
  void DoDeletePoints(const TPointSelection& aPointSelection, bool aSmart, double aMargin, TStream* aUndoStream);
  void MoveEx(int32_t CurIndex, int32_t NewIndex);
  // The first path whose segment under aPosStart moves ends the search.
  void PerformSegmentMove(const TCoordinatePoint& aPosStart, const TCoordinatePoint& aPosEnd, double aMargin);
  // Splits the first segment under aPos; the new point becomes the selection.
  void SplitContourSegmentAtPos(const TCoordinatePoint& aPos, double aMargin, TPointSelection& aPointSelection);

  // --- Bulk contour operations ---
  void InitContourFlags();
  void ExtendCorners();
  void PerformSingleStroke();
  void PerformDoubleStroke();
  void RoundCoordinatesEx(int32_t aDecimals);
  void SetAllBezierCurves(TBezierCurve aBezierCurve, double aTolerance);
  void OptimizeContours(double aTolerance);
  // Tolerance 2 on every selected element; the list's index error for an invalid index.
  void OptimizeSelectedContours(const TElementSelection& aSelection);
  bool InsertOnCurveExtremePoints(bool aPerform, TCoordinateList* aIntersectingPoints, bool aLocal, bool aRound,
                                  const TDoubleRect& aBoundingBox);
  // Empty components go; components that scale beyond 2.14 numbers or run
  // the other way are replaced by their contours (at the end of the list).
  void ForceSupportedComponents();
  void ChangeThickness(int32_t SizeX, int32_t SizeY);
  // Each path becomes two: a copy grown by half the sizes and the contour
  // shrunk by half, running opposite ways.
  void MakeHollow(int32_t SizeX, int32_t SizeY);
  void ChangeContourDirections();
  void RoundCoordinates();
  // Joins contours at points flagged ttpfCornerStart, two at a time: the
  // nearest flagged point's contour is spliced in after the first one.
  void AddOverlap();

  // --- Components and names ---
  // Every selected component is replaced by the elements of its glyph at
  // this list's location, one level deep (nested components stay
  // components), placed by the member's matrix and direction; the new
  // elements go to the end of the list, selected. Components whose glyph
  // is not bound stay as they are.
  void DecomposeSelectedComponents(const TElementSelection& aSelection);
  // The components' glyph names (each the standard name of its glyph's
  // preferred code point when there is one) joined into one ligature name
  // (a_acutecomb, f_f_i.sc); empty without components or when two names
  // belong to different scripts.
  std::string GenerateGlyphName() const;

  // --- Matching another outline (outlinecompatible.cpp) ---
  // Reorders and adjusts this outline's components and contours to follow
  // aMainElements: same components in the same order, same contours in the
  // same order, each starting at the matching point and running the same way.
  void PerformMakeCompatible(TOutlineElements& aMainElements);

private:
  friend class TOutlineElement;

  void Notify();
  void UpdateLists();
  // Both element stream readers: the count, checked against what remains.
  int32_t ReadElementCount(TStream& aStream) const;
  // The glyph this list belongs to when it has an owner.
  bool WouldReferToItself(TOutlineGlyph& aGlyph) const;
  // Point aPointIndex of a list of paths (the running index of GetNode).
  static bool FindPoint(const TOutlineElements& aList, int32_t aPointIndex, TCoordinatePoint& aPoint);

  TOutlineOwner* fParent;
  std::vector<std::unique_ptr<TOutlineElement>> fItems;
  // Components among the items: the walks over a font's composite
  // connections pass a list without any at once.
  int32_t fComponentCount = 0;
  bool fListsValid = false;
  int32_t fQuiet = 0;
  bool fQuietChanged = false;
  TOutlineContours fOutlineContours{false};
  TOutlineComponents fOutlineComponents;
};

} // namespace qv::fontengine
