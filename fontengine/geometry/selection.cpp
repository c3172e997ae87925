/*
 * Keeps what is selected in a glyph layer and the boxes and control point derived from it. The
 * generic list holds the items, and its four concrete kinds add sorting and a binary stream form
 * that also serves for copying. TGlyphLayerSelection ties the lists together, forwards their
 * changes to one OnChange and empties the lists that do not fit a newly chosen mode.
 * TSelectionBoundingBoxes computes its boxes on first request and answers later requests from
 * stored fields.
 */
#include "fontengine/geometry/selection.h"

#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/intersecting.h"
#include "fontengine/geometry/outlineelements.h"

#include <algorithm>
#include <tuple>

namespace qv::fontengine {

// --- TSelectionList --------------------------------------------------------------------------------

template <class TItem>
const TItem& TSelectionList<TItem>::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fItems[size_t(aIndex)];
}

template <class TItem>
int32_t TSelectionList<TItem>::IndexOf(const TItem& aItem) const {
  const auto it = std::find(fItems.begin(), fItems.end(), aItem);
  return it == fItems.end() ? -1 : int32_t(it - fItems.begin());
}

template <class TItem>
void TSelectionList<TItem>::Add(const TItem& aItem) {
  if (!Exists(aItem))
    Insert(Count(), aItem);
}

// Checks neither the index nor duplicates: the caller passes 0..Count(), and Add looks for an
// existing item first.
template <class TItem>
void TSelectionList<TItem>::Insert(int32_t aIndex, const TItem& aItem) {
  fItems.insert(fItems.begin() + aIndex, aItem);
  Notify();
}

template <class TItem>
void TSelectionList<TItem>::Remove(const TItem& aItem) {
  const int32_t i = IndexOf(aItem);
  if (i >= 0)
    Delete(i);
}

template <class TItem>
void TSelectionList<TItem>::Toggle(const TItem& aItem) {
  const int32_t i = IndexOf(aItem);
  if (i >= 0)
    Delete(i);
  else
    Insert(Count(), aItem);
}

template <class TItem>
void TSelectionList<TItem>::Delete(int32_t aIndex) {
  // Called only for its range check, so that erase is not reached with a bad index.
  Items(aIndex);
  fItems.erase(fItems.begin() + aIndex);
  Notify();
}

// Removes items one by one from the end, so each removal notifies and nothing has to shift. Three
// items give three notifications, an empty list none.
template <class TItem>
void TSelectionList<TItem>::Clear() {
  while (!fItems.empty())
    Delete(Count() - 1);
}

// The result is a position in this list, not in aOther: {4, 7, 9} against {9, 7} gives 1, and no
// common item gives -1.
template <class TItem>
int32_t TSelectionList<TItem>::FindFirst(const TSelectionList& aOther) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (aOther.Exists(fItems[size_t(i)]))
      return i;
  return -1;
}

// The loaders call this before they clear the list, so an error raised here leaves the old items
// in place. A negative count that passes CheckStreamItems is returned as 0.
template <class TItem>
int32_t TSelectionList<TItem>::ReadCount(TStream& aStream, int64_t aItemSize) {
  if (StreamRemaining(aStream) < 4)
    throw EReadError("Stream read error");
  const int32_t count = ReadInt32(aStream);
  CheckStreamItems(aStream, count, aItemSize);
  return std::max(count, 0);
}

// The member templates are defined in this source file, so other units can link only against the
// item types instantiated here. A new item type needs its own line.
template class TSelectionList<TElementSelectionItem>;
template class TSelectionList<TContourSelectionItem>;
template class TSelectionList<TPointSelectionItem>;
template class TSelectionList<TAnchorSelectionItem>;

namespace {

// Copies through the copy stream, modes included.
template <class TList>
void AssignByStream(TList& aTarget, const TList& aSource) {
  if (&aTarget == &aSource)
    return;
  TMemoryStream s;
  aSource.SaveToStream(s);
  // Writing left the position at the end of the data; reading has to start at the beginning.
  s.SetPosition(0);
  aTarget.LoadFromStream(s);
}

template <class TMode>
TMode ReadMode(TStream& aStream) {
  if (StreamRemaining(aStream) < 1)
    throw EReadError("Stream read error");
  return static_cast<TMode>(ReadByte(aStream));
}

} // namespace

// --- TElementSelection -------------------------------------------------------------------------------

void TElementSelection::AddFirstSelection(int32_t aElementIndex) {
  Remove({aElementIndex});
  Insert(0, {aElementIndex});
}

// Reorders the items in place without a notification, as the other SortByIndex methods do.
void TElementSelection::SortByIndex() {
  std::sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) { return a.ElementIndex < b.ElementIndex; });
}

void TElementSelection::FromPoints(const TPointSelection& aPointSelection) {
  Clear();
  for (const TPointSelectionItem& p : aPointSelection)
    AddSelection(p.ElementIndex);
}

void TElementSelection::Assign(const TElementSelection& aSource) { AssignByStream(*this, aSource); }

// Four bytes for the count, then four for each element index, so two elements take 12 bytes.
void TElementSelection::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& item : fItems)
    WriteInt32(aStream, item.ElementIndex);
}

void TElementSelection::LoadFromStream(TStream& aStream) {
  const int32_t count = ReadCount(aStream, 4);
  Clear();
  for (int32_t i = 0; i < count; ++i)
    Insert(Count(), {ReadInt32(aStream)});
}

// --- TContourSelection -------------------------------------------------------------------------------

void TContourSelection::AddFirstSelection(int32_t aContourIndex) {
  // An already selected contour keeps its place here, unlike in the element and point lists: {3,
  // 5} with 5 stays {3, 5}.
  if (!ContourSelectionExists(aContourIndex))
    Insert(0, {aContourIndex});
}

void TContourSelection::SortByIndex() {
  std::sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) { return a.ContourIndex < b.ContourIndex; });
}

void TContourSelection::Assign(const TContourSelection& aSource) { AssignByStream(*this, aSource); }

// The mode byte comes first, then the count and the indexes: three contours take 1 + 4 + 12 = 17
// bytes.
void TContourSelection::SaveToStream(TStream& aStream) const {
  WriteByte(aStream, fContourSelectionMode);
  WriteInt32(aStream, Count());
  for (const auto& item : fItems)
    WriteInt32(aStream, item.ContourIndex);
}

void TContourSelection::LoadFromStream(TStream& aStream) {
  // Mode and count are both read before anything changes, so a stream that ends inside them leaves
  // the items and the mode as they were.
  const TContourSelectionMode mode = ReadMode<TContourSelectionMode>(aStream);
  const int32_t count = ReadCount(aStream, 4);
  Clear();
  fContourSelectionMode = mode;
  for (int32_t i = 0; i < count; ++i)
    Insert(Count(), {ReadInt32(aStream)});
}

// --- TPointSelection ---------------------------------------------------------------------------------

void TPointSelection::AddFirstSelection(int32_t aElementIndex, int32_t aPointIndex) {
  Remove({aElementIndex, aPointIndex});
  Insert(0, {aElementIndex, aPointIndex});
}

void TPointSelection::SortByIndex() {
  std::sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) {
    return std::tie(a.ElementIndex, a.PointIndex) < std::tie(b.ElementIndex, b.PointIndex);
  });
}

// Keeps the selection on the same points after one was inserted at aPointIndex. With an insertion
// at 2 in element 1, the item (1, 2) becomes (1, 3) while (1, 1) and other elements stay. The new
// point is not selected, and no notification is sent.
void TPointSelection::PointInserted(int32_t aElementIndex, int32_t aPointIndex) {
  for (auto& item : fItems)
    if (item.ElementIndex == aElementIndex && item.PointIndex >= aPointIndex)
      ++item.PointIndex;
}

void TPointSelection::RestrictOnePerElement() {
  if (Count() < 2)
    return;
  // Sorting puts the points of one element side by side, lowest index first, so comparing
  // neighbours is enough and the lowest point survives: (0, 3), (2, 5), (2, 1) ends as (0, 3), (2,
  // 1).
  SortByIndex();
  // Runs backwards so that a deletion does not shift the items still to be compared.
  for (int32_t i = Count() - 1; i > 0; --i)
    if (fItems[size_t(i)].ElementIndex == fItems[size_t(i - 1)].ElementIndex)
      Delete(i);
}

void TPointSelection::Assign(const TPointSelection& aSource) { AssignByStream(*this, aSource); }

void TPointSelection::SaveToStream(TStream& aStream) const {
  WriteByte(aStream, fPointSelectionMode);
  WriteInt32(aStream, Count());
  // Eight bytes an item, the size LoadFromStream passes to ReadCount; a change to the item layout
  // must change both.
  for (const auto& item : fItems) {
    WriteInt32(aStream, item.ElementIndex);
    WriteInt32(aStream, item.PointIndex);
  }
}

void TPointSelection::LoadFromStream(TStream& aStream) {
  const TPointSelectionMode mode = ReadMode<TPointSelectionMode>(aStream);
  const int32_t count = ReadCount(aStream, 8);
  Clear();
  fPointSelectionMode = mode;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t element = ReadInt32(aStream);
    Insert(Count(), {element, ReadInt32(aStream)});
  }
}

// --- TAnchorSelection --------------------------------------------------------------------------------

void TAnchorSelection::SortByIndex() {
  // Orders by class, then mark, then component; false sorts before true, so within one class the
  // items without a mark come first.
  std::sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) {
    return std::tie(a.AnchorClassIndex, a.Mark, a.ComponentIndex) <
           std::tie(b.AnchorClassIndex, b.Mark, b.ComponentIndex);
  });
}

// Compares regardless of order by sorting both lists, which is why the argument is not const. The
// previous order of both is lost, except when the counts differ and the method returns early.
bool TAnchorSelection::EqualAnchorSelection(TAnchorSelection& aAnchorSelection) {
  if (Count() != aAnchorSelection.Count())
    return false;
  SortByIndex();
  aAnchorSelection.SortByIndex();
  return fItems == aAnchorSelection.fItems;
}

void TAnchorSelection::Assign(const TAnchorSelection& aSource) { AssignByStream(*this, aSource); }

void TAnchorSelection::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  // Each item takes 4 + 1 + 4 = 9 bytes, matching the size given to ReadCount when loading.
  for (const auto& item : fItems) {
    WriteInt32(aStream, item.AnchorClassIndex);
    WriteBoolean(aStream, item.Mark);
    WriteInt32(aStream, item.ComponentIndex);
  }
}

void TAnchorSelection::LoadFromStream(TStream& aStream) {
  const int32_t count = ReadCount(aStream, 9);
  Clear();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t anchorClass = ReadInt32(aStream);
    const bool mark = ReadByte(aStream) != 0;
    Insert(Count(), {anchorClass, mark, ReadInt32(aStream)});
  }
}

// --- TGlyphLayerSelection ------------------------------------------------------------------------------

TGlyphLayerSelection::TGlyphLayerSelection(TSelectionOwner& aOwner)
    : fOwner(aOwner),
      fElementSelection(std::make_unique<TElementSelection>()),
      fContourSelection(std::make_unique<TContourSelection>()),
      fPointSelection(std::make_unique<TPointSelection>()) {
  fElementSelection->OnChange = [this] { Changed(); };
  fPointSelection->OnChange = [this] { Changed(); };
  // The owner's control point is reset before the change is passed on, so a handler that runs from
  // Changed comes after the reset.
  fContourSelection->OnChange = [this] {
    fOwner.ResetControlPointContour();
    Changed();
  };
}

TGlyphLayerSelection::~TGlyphLayerSelection() {
  // The handlers capture this, and the lists are destroyed only after this body. Detaching them
  // first keeps a late notification from calling into an object that is going away.
  fElementSelection->OnChange = nullptr;
  fContourSelection->OnChange = nullptr;
  fPointSelection->OnChange = nullptr;
}

void TGlyphLayerSelection::Changed() {
  if (OnChange)
    OnChange(*this);
}

void TGlyphLayerSelection::Assign(TGlyphLayerSelection& aSource) {
  if (&aSource == this)
    return;
  ColorGlyphSelection().Assign(aSource.ColorGlyphSelection());
  fElementSelection->Assign(*aSource.fElementSelection);
  fPointSelection->Assign(*aSource.fPointSelection);
  // Set directly, because SetSelectionModeForw would empty some of the lists just filled; smPoint,
  // for example, clears the color glyphs.
  fSelectionMode = aSource.fSelectionMode;
}

// Also puts the contour and point modes back to their defaults, which ClearSelections leaves
// alone. fSelectionMode is kept by both.
void TGlyphLayerSelection::Clear() {
  ClearSelections();
  fContourSelection->SetContourSelectionMode(csmResize);
  fPointSelection->SetPointSelectionMode(psmMove);
}

void TGlyphLayerSelection::ClearSelections() {
  ColorGlyphSelection().Clear();
  fElementSelection->Clear();
  fContourSelection->Clear();
  fPointSelection->Clear();
  AnchorSelection().Clear();
}

void TGlyphLayerSelection::SelectAllElements() {
  fElementSelection->Clear();
  for (int32_t i = 0; i < fOwner.SelectionOutline().Count(); ++i)
    fElementSelection->AddSelection(i);
}

// Fills the element selection, not the contour selection: it picks the indexes of the path
// elements and leaves out components and other kinds.
void TGlyphLayerSelection::SelectAllContours() {
  fElementSelection->Clear();
  const TOutlineElements& outline = fOwner.SelectionOutline();
  for (int32_t i = 0; i < outline.Count(); ++i)
    if (outline[i].ElementType() == etPath)
      fElementSelection->AddSelection(i);
}

// Toggles each element of the outline once: with three elements, {0, 2} becomes {1}. Newly
// selected elements are appended, so the list need not end up in index order.
void TGlyphLayerSelection::InvertAllElements() {
  for (int32_t i = 0; i < fOwner.SelectionOutline().Count(); ++i)
    fElementSelection->ToggleSelection(i);
}

namespace {

// Calls aAction with element and point index, in outline order, skipping elements that are not
// paths. The counts are read again at each step, so the action should change the selection and not
// the outline.
template <class F>
void ForEveryPathPoint(const TOutlineElements& aOutline, F aAction) {
  for (int32_t i = 0; i < aOutline.Count(); ++i)
    if (const TOutlinePath* path = aOutline[i].AsPath())
      for (int32_t p = 0; p < path->Contour().Count(); ++p)
        aAction(i, p);
}

} // namespace

// Nothing is cleared first, unlike in SelectAllElements.
void TGlyphLayerSelection::SelectAllPoints() {
  ForEveryPathPoint(fOwner.SelectionOutline(), [&](int32_t e, int32_t p) { fPointSelection->AddSelection(e, p); });
}

void TGlyphLayerSelection::InvertAllPoints() {
  ForEveryPathPoint(fOwner.SelectionOutline(), [&](int32_t e, int32_t p) { fPointSelection->ToggleSelection(e, p); });
}

void TGlyphLayerSelection::SelectAllColorGlyphs() {
  for (int32_t i = 0; i < fOwner.ColorLayerCount(); ++i)
    ColorGlyphSelection().AddSelection(i);
}

void TGlyphLayerSelection::InvertAllColorGlyphs() {
  for (int32_t i = 0; i < fOwner.ColorLayerCount(); ++i)
    ColorGlyphSelection().ToggleSelection(i);
}

void TGlyphLayerSelection::SelectFirstElement() {
  fElementSelection->Clear();
  if (fOwner.SelectionOutline().Count() > 0)
    fElementSelection->AddSelection(0);
}

void TGlyphLayerSelection::SelectFirstComponent() {
  fElementSelection->Clear();
  TOutlineComponent* component = nullptr;
  // The pointer is used only after a successful search; without a component the selection stays
  // empty.
  if (fOwner.SelectionOutline().FindFirstComponent(component))
    fElementSelection->AddSelection(component->ElementIndex());
}

void TGlyphLayerSelection::SelectFirstPoint() {
  fPointSelection->Clear();
  TOutlinePath* path = nullptr;
  // Only the first path is looked at, so if its contour has no points the selection stays empty.
  if (fOwner.SelectionOutline().FindFirstPath(path) && path->Contour().Count() > 0)
    fPointSelection->AddSelection(path->ElementIndex(), 0);
}

// True when the selected elements are exactly the paths. For path, component, path, the selection
// {0, 2} gives true, while {0} and {0, 1, 2} give false; an outline without elements gives true.
// The efSelected flags serve as working marks and are overwritten, so they match the element list
// afterwards.
bool TGlyphLayerSelection::AllContoursSelected() {
  TOutlineElements& outline = fOwner.SelectionOutline();
  for (const auto& e : outline)
    e->Flags.Exclude(efSelected);
  for (const TElementSelectionItem& item : *fElementSelection)
    outline[item.ElementIndex].MarkSelected();
  for (const auto& e : outline)
    if (e->Selected() != (e->ElementType() == etPath))
      return false;
  return true;
}

// Settles an unknown mode on first use from the owner's normalized mode. The field is written
// directly, so no list is cleared and no change is reported. For a mode not listed it stays
// smUnknown, and the next call asks again.
TElementSelectionMode TGlyphLayerSelection::SelectionModeForw() {
  if (fSelectionMode == smUnknown) {
    switch (fOwner.ModeNormalized(gdmColorIfAvailable)) {
    case gdmMonochrome: fSelectionMode = smElement; break;
    case gdmColorCOLR: fSelectionMode = smColorCOLR; break;
    case gdmColorSVG: fSelectionMode = smColorSVG; break;
    default: break;
    }
  }
  return fSelectionMode;
}

void TGlyphLayerSelection::SetSelectionModeForw(TElementSelectionMode aValue) {
  if (aValue == fSelectionMode)
    return;
  // Stored before the lists are cleared, because clearing can already report changes and a handler
  // should then see the new mode.
  fSelectionMode = aValue;
  // Each mode drops the selections that do not belong to it. The element selection is cleared in
  // no case and so survives a switch of mode.
  switch (aValue) {
  case smElement:
    fPointSelection->Clear();
    ColorGlyphSelection().Clear();
    break;
  case smPoint:
    fContourSelection->Clear();
    ColorGlyphSelection().Clear();
    break;
  case smColorCOLR:
    fPointSelection->Clear();
    fContourSelection->Clear();
    break;
  case smColorSVG:
    fPointSelection->Clear();
    fContourSelection->Clear();
    ColorGlyphSelection().Clear();
    break;
  case smUnknown: break;
  }
  // Needed even after the clears, since lists that were already empty report nothing.
  Changed();
}

void TGlyphLayerSelection::SetContourSelectionModeForw(TContourSelectionMode aValue) {
  if (aValue == fContourSelection->ContourSelectionMode())
    return;
  fContourSelection->SetContourSelectionMode(aValue);
  Changed();
}

void TGlyphLayerSelection::SetPointSelectionMode(TPointSelectionMode aValue) {
  if (aValue == fPointSelection->PointSelectionMode())
    return;
  fPointSelection->SetPointSelectionMode(aValue);
  // The returned box is not used; the call makes sure the boxes are calculated before the change
  // is reported.
  if (aValue == psmRotateAndSkew)
    fOwner.SelectionBoundingBoxes().Point();
  Changed();
}

TUserSelector TGlyphLayerSelection::UserSelector() {
  switch (SelectionModeForw()) {
  case smElement: return ContourSelectionModeForw() == csmResize ? usResize : usRotateAndSkew;
  case smPoint:
    switch (PointSelectionMode()) {
    case psmMove: return usMove;
    case psmResize: return usResize;
    case psmRotateAndSkew: return usRotateAndSkew;
    }
    // Reached when the stored point mode is none of the three listed values.
    return usNone;
  default: return usNone;
  }
}

// --- TSelectionBoundingBoxes ------------------------------------------------------------------------------

void TSelectionBoundingBoxes::Calculate() {
  if (fFieldsCalculated)
    return;
  fColorGlyphSelectionBoundingBoxUnits = {};
  fSelectionBoundingBoxUnitsElements = {};
  fPointSelectionBoundingBoxUnits = {};
  auto merge = [](TDoubleRect& aBox, bool& aAny, const TDoubleRect& aNew) {
    // The first box replaces the default one instead of being merged with it. Otherwise, with a
    // zero default, an element spanning 100 to 200 would get a box from 0 to 200.
    aBox = aAny ? TIntersecting::MergeBoundingBoxes(aBox, aNew) : aNew;
    aAny = true;
  };
  TGlyphLayerSelection& selection = fOwner.LayerSelection();
  bool any = false;
  for (const TElementSelectionItem& item : selection.ColorGlyphSelection())
    if (item.ElementIndex >= 0 && item.ElementIndex < fOwner.ColorLayerCount())
      merge(fColorGlyphSelectionBoundingBoxUnits, any, fOwner.ColorLayerInkBox(item.ElementIndex));
  TOutlineElements& outline = fOwner.SelectionOutline();
  any = false;
  // A selection may still hold an index the outline no longer has; such items are passed over, as
  // are color layers out of range and points GetNode does not find.
  for (const TElementSelectionItem& item : selection.ElementSelection())
    if (outline.ValidIndex(item.ElementIndex))
      merge(fSelectionBoundingBoxUnitsElements, any, outline[item.ElementIndex].VisualBoundingBox());
  any = false;
  for (const TPointSelectionItem& item : selection.PointSelection()) {
    TTrueTypePoint* node = nullptr;
    if (outline.GetNode(item, node))
      merge(fPointSelectionBoundingBoxUnits, any, TIntersecting::MakeBoundingBoxFromSinglePoint(node->Coordinate));
  }
  // Set last, so that if a step above throws, the next request calculates again.
  fFieldsCalculated = true;
}

// Returns a reference to the stored field, so a later recalculation changes what the caller sees;
// copy the box to keep it.
const TDoubleRect& TSelectionBoundingBoxes::ColorGlyph() {
  Calculate();
  return fColorGlyphSelectionBoundingBoxUnits;
}

const TDoubleRect& TSelectionBoundingBoxes::Elements() {
  Calculate();
  return fSelectionBoundingBoxUnitsElements;
}

const TDoubleRect& TSelectionBoundingBoxes::Point() {
  Calculate();
  return fPointSelectionBoundingBoxUnits;
}

TCoordinatePoint TSelectionBoundingBoxes::ElementCorner(TCornerKind aCornerKind) {
  return GetRectAnchorPoint(Elements(), aCornerKind);
}

TCoordinatePoint TSelectionBoundingBoxes::PointCorner(TCornerKind aCornerKind) {
  return GetRectAnchorPoint(Point(), aCornerKind);
}

// Only marks the work; ControlPoint does it on the next request. Setting one flag clears the
// other, so of two resets in a row the later decides whether the elements or the points supply the
// centre.
void TSelectionBoundingBoxes::ResetControlPointContour() {
  fRecalcControlPointContour = true;
  fRecalcControlPointPoint = false;
}

void TSelectionBoundingBoxes::ResetControlPointPoint() {
  fRecalcControlPointPoint = true;
  fRecalcControlPointContour = false;
}

// After a reset, takes the middle of the matching box once and stores it. The point then stays put
// while the selection box changes, until another reset or SetControlPoint. Recalculating does not
// call OnChange.
TCoordinatePoint TSelectionBoundingBoxes::ControlPoint() {
  if (fRecalcControlPointContour) {
    fRecalcControlPointContour = false;
    fControlPointUnits = ElementCorner(ckMiddle);
  }
  if (fRecalcControlPointPoint) {
    fRecalcControlPointPoint = false;
    fControlPointUnits = PointCorner(ckMiddle);
  }
  return fControlPointUnits;
}

void TSelectionBoundingBoxes::SetControlPoint(const TCoordinatePoint& aValue) {
  if (aValue == fControlPointUnits)
    return;
  fControlPointUnits = aValue;
  if (OnChange)
    OnChange(*this);
}

} // namespace qv::fontengine
