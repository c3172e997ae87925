#pragma once
// The selection model of a glyph layer: the lists of selected elements,
// contours, points and anchors (also used on their own by the outline checks
// to report what they found), the layer selection that ties them to an
// editing mode and a transformation handle, and the cached boxes of the
// selection with the control point of resize and rotation.
//
// Copy stream of the lists (little-endian; modes and Booleans one byte):
// elements: count, indexes; contours: mode, count, indexes; points: mode,
// count, (element, point) pairs; anchors: count, (class, mark byte,
// component) triples. A count is checked against the bytes that remain
// before the list is touched.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TGlyphLayerSelection;
class TOutlineElements;
class TSelectionBoundingBoxes;

struct TElementSelectionItem {
  int32_t ElementIndex = 0;
  bool operator==(const TElementSelectionItem&) const = default;
};

struct TContourSelectionItem {
  int32_t ContourIndex = 0;
  bool operator==(const TContourSelectionItem&) const = default;
};

struct TPointSelectionItem {
  int32_t ElementIndex = 0;
  int32_t PointIndex = 0;
  bool operator==(const TPointSelectionItem&) const = default;
};

struct TAnchorSelectionItem {
  int32_t AnchorClassIndex = 0;
  bool Mark = false;  // the mark side rather than the base side
  int32_t ComponentIndex = 0;
  bool operator==(const TAnchorSelectionItem&) const = default;
};

// An ordered list of distinct items. Every added and every removed item is
// reported through OnChange (clearing reports each item).
template <class TItem>
class TSelectionList {
public:
  using TChangeEvent = std::function<void()>;

  TSelectionList() = default;
  TSelectionList(const TSelectionList&) = delete;
  TSelectionList& operator=(const TSelectionList&) = delete;
  virtual ~TSelectionList() = default;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  bool Empty() const { return fItems.empty(); }
  // The list's index error outside 0..Count-1.
  const TItem& Items(int32_t aIndex) const;
  const TItem& operator[](int32_t aIndex) const { return Items(aIndex); }
  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }

  bool Exists(const TItem& aItem) const { return IndexOf(aItem) >= 0; }
  int32_t IndexOf(const TItem& aItem) const;
  // Appends unless an equal item is present.
  void Add(const TItem& aItem);
  void Remove(const TItem& aItem);
  void Toggle(const TItem& aItem);
  void Delete(int32_t aIndex);
  void Clear();
  // Index of the first own item that aOther also holds; -1 when none.
  int32_t FindFirst(const TSelectionList& aOther) const;

  TChangeEvent OnChange;

protected:
  void Insert(int32_t aIndex, const TItem& aItem);
  void Notify() const {
    if (OnChange)
      OnChange();
  }
  // Reads a count written before aItemSize-byte items, checked against the rest of the stream.
  static int32_t ReadCount(TStream& aStream, int64_t aItemSize);

  std::vector<TItem> fItems;
};

class TElementSelection : public TSelectionList<TElementSelectionItem> {
public:
  void AddSelection(int32_t aElementIndex) { Add({aElementIndex}); }
  // Moves an equal item to the front, or inserts the item there.
  void AddFirstSelection(int32_t aElementIndex);
  void RemoveSelection(int32_t aElementIndex) { Remove({aElementIndex}); }
  void ToggleSelection(int32_t aElementIndex) { Toggle({aElementIndex}); }
  bool SelectionExists(int32_t aElementIndex) const { return Exists({aElementIndex}); }
  void SortByIndex();
  void FromPoints(const class TPointSelection& aPointSelection);
  void Assign(const TElementSelection& aSource);
  void SaveToStream(TStream& aStream) const;
  void LoadFromStream(TStream& aStream);
};

class TContourSelection : public TSelectionList<TContourSelectionItem> {
public:
  TContourSelectionMode ContourSelectionMode() const { return fContourSelectionMode; }
  void SetContourSelectionMode(TContourSelectionMode aValue) { fContourSelectionMode = aValue; }

  void AddSelection(int32_t aContourIndex) { Add({aContourIndex}); }
  // Inserts at the front only when no equal item is present.
  void AddFirstSelection(int32_t aContourIndex);
  void RemoveSelection(int32_t aContourIndex) { Remove({aContourIndex}); }
  void ToggleSelection(int32_t aContourIndex) { Toggle({aContourIndex}); }
  bool ContourSelectionExists(int32_t aContourIndex) const { return Exists({aContourIndex}); }
  void SortByIndex();
  void Assign(const TContourSelection& aSource);
  void SaveToStream(TStream& aStream) const;
  void LoadFromStream(TStream& aStream);

private:
  TContourSelectionMode fContourSelectionMode = csmResize;
};

class TPointSelection : public TSelectionList<TPointSelectionItem> {
public:
  TPointSelectionMode PointSelectionMode() const { return fPointSelectionMode; }
  void SetPointSelectionMode(TPointSelectionMode aValue) { fPointSelectionMode = aValue; }

  void AddSelection(int32_t aElementIndex, int32_t aPointIndex) { Add({aElementIndex, aPointIndex}); }
  void AddFirstSelection(int32_t aElementIndex, int32_t aPointIndex);
  void RemoveSelection(int32_t aElementIndex, int32_t aPointIndex) { Remove({aElementIndex, aPointIndex}); }
  void ToggleSelection(int32_t aElementIndex, int32_t aPointIndex) { Toggle({aElementIndex, aPointIndex}); }
  bool PointSelectionExists(int32_t aElementIndex, int32_t aPointIndex) const {
    return Exists({aElementIndex, aPointIndex});
  }
  // By element, then point.
  void SortByIndex();
  // Selected points of the element at or after aPointIndex move up by one.
  void PointInserted(int32_t aElementIndex, int32_t aPointIndex);
  // Sorted; only the lowest point of each element stays.
  void RestrictOnePerElement();
  void Assign(const TPointSelection& aSource);
  void SaveToStream(TStream& aStream) const;
  void LoadFromStream(TStream& aStream);

private:
  TPointSelectionMode fPointSelectionMode = psmMove;
};

class TAnchorSelection : public TSelectionList<TAnchorSelectionItem> {
public:
  void AddSelection(int32_t aAnchorClassIndex, bool aMark, int32_t aComponentIndex) {
    Add({aAnchorClassIndex, aMark, aComponentIndex});
  }
  void RemoveSelection(int32_t aAnchorClassIndex, bool aMark, int32_t aComponentIndex) {
    Remove({aAnchorClassIndex, aMark, aComponentIndex});
  }
  void ToggleSelection(int32_t aAnchorClassIndex, bool aMark, int32_t aComponentIndex) {
    Toggle({aAnchorClassIndex, aMark, aComponentIndex});
  }
  bool AnchorSelectionExists(int32_t aAnchorClassIndex, bool aMark, int32_t aComponentIndex) const {
    return Exists({aAnchorClassIndex, aMark, aComponentIndex});
  }
  // By class, then base side before mark side, then component.
  void SortByIndex();
  // Same items whatever their order (both lists end sorted).
  bool EqualAnchorSelection(TAnchorSelection& aAnchorSelection);
  void Assign(const TAnchorSelection& aSource);
  void SaveToStream(TStream& aStream) const;
  void LoadFromStream(TStream& aStream);
};

// What the selection needs of its glyph layer (TBaseGlyphLayer) and, through
// it, of the glyph; the layer implements it.
class TSelectionOwner {
public:
  virtual ~TSelectionOwner() = default;
  // The layer's outline.
  virtual TOutlineElements& SelectionOutline() = 0;
  // The glyph's colour layer selection and anchor selection, shared by its layers.
  virtual TElementSelection& ColorGlyphSelection() = 0;
  virtual TAnchorSelection& AnchorSelection() = 0;
  virtual int32_t ColorLayerCount() = 0;
  // The ink box of colour layer aIndex's glyph at this layer's location.
  virtual TDoubleRect ColorLayerInkBox(int32_t aIndex) = 0;
  // The glyph's colour kind (TGlyphContainer.ModeNormalized).
  virtual TGlyphDrawMode ModeNormalized(TGlyphDrawMode aMode) = 0;
  // Every layer of the glyph lets its control point follow the element box.
  virtual void ResetControlPointContour() = 0;
  // The layer's own selection and selection boxes.
  virtual TGlyphLayerSelection& LayerSelection() = 0;
  virtual TSelectionBoundingBoxes& SelectionBoundingBoxes() = 0;
};

class TGlyphLayerSelection {
public:
  using TChangeEvent = std::function<void(TGlyphLayerSelection& aSender)>;

  explicit TGlyphLayerSelection(TSelectionOwner& aOwner);
  ~TGlyphLayerSelection();
  TGlyphLayerSelection(const TGlyphLayerSelection&) = delete;
  TGlyphLayerSelection& operator=(const TGlyphLayerSelection&) = delete;

  TChangeEvent OnChange;

  TElementSelection& ElementSelection() { return *fElementSelection; }
  TContourSelection& ContourSelection() { return *fContourSelection; }
  TPointSelection& PointSelection() { return *fPointSelection; }
  TElementSelection& ColorGlyphSelection() { return fOwner.ColorGlyphSelection(); }
  TAnchorSelection& AnchorSelection() { return fOwner.AnchorSelection(); }

  // Colour layer, element and point selections and the mode of aSource.
  void Assign(TGlyphLayerSelection& aSource);
  void Clear();
  void ClearSelections();

  void AddElementSelection(int32_t aIndex) { fElementSelection->AddSelection(aIndex); }
  void AddFirstElementSelection(int32_t aIndex) { fElementSelection->AddFirstSelection(aIndex); }
  void RemoveElementSelection(int32_t aIndex) { fElementSelection->RemoveSelection(aIndex); }
  bool ElementSelectionExists(int32_t aIndex) const { return fElementSelection->SelectionExists(aIndex); }
  void ClearElementSelection() { fElementSelection->Clear(); }
  void AddContourSelection(int32_t aIndex) { fContourSelection->AddSelection(aIndex); }
  void RemoveContourSelection(int32_t aIndex) { fContourSelection->RemoveSelection(aIndex); }
  bool ContourSelectionExists(int32_t aIndex) const { return fContourSelection->ContourSelectionExists(aIndex); }
  void ClearContourSelection() { fContourSelection->Clear(); }
  void AddPointSelection(int32_t aContourIndex, int32_t aPointIndex) {
    fPointSelection->AddSelection(aContourIndex, aPointIndex);
  }
  void AddFirstPointSelection(int32_t aContourIndex, int32_t aPointIndex) {
    fPointSelection->AddFirstSelection(aContourIndex, aPointIndex);
  }
  void RemovePointSelection(int32_t aContourIndex, int32_t aPointIndex) {
    fPointSelection->RemoveSelection(aContourIndex, aPointIndex);
  }
  bool PointSelectionExists(int32_t aContourIndex, int32_t aPointIndex) const {
    return fPointSelection->PointSelectionExists(aContourIndex, aPointIndex);
  }
  void ClearPointSelection() { fPointSelection->Clear(); }
  void AddColorGlyphSelection(int32_t TheSelectedGlyphIndex) { ColorGlyphSelection().AddSelection(TheSelectedGlyphIndex); }
  void RemoveColorGlyphSelection(int32_t TheSelectedGlyphIndex) {
    ColorGlyphSelection().RemoveSelection(TheSelectedGlyphIndex);
  }
  bool ColorGlyphSelectionExists(int32_t TheSelectedGlyphIndex) {
    return ColorGlyphSelection().SelectionExists(TheSelectedGlyphIndex);
  }
  void ClearColorGlyphSelection() { ColorGlyphSelection().Clear(); }

  void SelectAllElements();
  void SelectAllContours();
  void InvertAllElements();
  void SelectAllPoints();
  void InvertAllPoints();
  void SelectAllColorGlyphs();
  void InvertAllColorGlyphs();
  void SelectFirstElement();
  void SelectFirstComponent();
  void SelectFirstPoint();
  // Every path selected and no component; the elements' selected marks are
  // set from the element selection first.
  bool AllContoursSelected();

  // Decided from the glyph's colour kind while unknown.
  TElementSelectionMode SelectionModeForw();
  // Empties the selections the new mode does not use.
  void SetSelectionModeForw(TElementSelectionMode aValue);
  TContourSelectionMode ContourSelectionModeForw() const { return fContourSelection->ContourSelectionMode(); }
  void SetContourSelectionModeForw(TContourSelectionMode aValue);
  TPointSelectionMode PointSelectionMode() const { return fPointSelection->PointSelectionMode(); }
  // The rotate-and-skew mode computes the layer's point box.
  void SetPointSelectionMode(TPointSelectionMode aValue);
  TUserSelector UserSelector();

private:
  void Changed();

  TSelectionOwner& fOwner;
  std::unique_ptr<TElementSelection> fElementSelection;
  std::unique_ptr<TContourSelection> fContourSelection;
  std::unique_ptr<TPointSelection> fPointSelection;
  TElementSelectionMode fSelectionMode = smUnknown;
};

class TSelectionBoundingBoxes {
public:
  using TChangeEvent = std::function<void(TSelectionBoundingBoxes& aSender)>;

  explicit TSelectionBoundingBoxes(TSelectionOwner& aOwner) : fOwner(aOwner) {}

  TChangeEvent OnChange;

  void Invalidate() { fFieldsCalculated = false; }
  const TDoubleRect& ColorGlyph();
  const TDoubleRect& Elements();
  const TDoubleRect& Point();
  TCoordinatePoint ElementCorner(TCornerKind aCornerKind);
  TCoordinatePoint PointCorner(TCornerKind aCornerKind);
  void ResetControlPointContour();
  void ResetControlPointPoint();
  TCoordinatePoint ControlPoint();
  void SetControlPoint(const TCoordinatePoint& aValue);

private:
  void Calculate();

  TSelectionOwner& fOwner;
  bool fFieldsCalculated = false;
  bool fRecalcControlPointContour = false;
  bool fRecalcControlPointPoint = false;
  TDoubleRect fColorGlyphSelectionBoundingBoxUnits;
  TDoubleRect fSelectionBoundingBoxUnitsElements;
  TDoubleRect fPointSelectionBoundingBoxUnits;
  TCoordinatePoint fControlPointUnits;
};

} // namespace qv::fontengine
