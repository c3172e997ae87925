// The element list: ownership and notification, caches, copying,
// decomposition, drawing, transformation, queries and the composite
// connections. The streams are in outlinestreams.cpp.
#include "fontengine/geometry/outlineelements.h"

#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/selection.h"
#include "foundation/utils/garbagecollector.h"

#include <cmath>

namespace qv::fontengine {

// Holds the ordered list of paths and components that make up an outline, and runs copying,
// decomposition, hit testing and composite upkeep on it. Insertions and removals pass through
// Insert and Extract, which keep fComponentCount in step and call Notify; that marks the contour
// and component caches stale and reaches OnChange, or is held back while fQuiet is above zero. The
// caches are rebuilt on demand by UpdateLists. Queries that need component shapes first have the
// elements prepare decomposed copies and release them afterwards. Work on components reaches other
// glyphs through their bound glyph pointers, so operations that need the font or the own glyph
// require a parent.
void RaiseInvalidCast() { throw EInvalidCast("Invalid class typecast"); }

TOutlineElements::TOutlineElements(TOutlineOwner* aParent) : fParent(aParent) {}

// The elements go without notifications: the owner is going away.
TOutlineElements::~TOutlineElements() {
  // The caches refer to contours and components that live inside the elements, so they are emptied
  // before the element list itself is destroyed.
  fOutlineContours.Clear();
  fOutlineComponents.Clear();
}

// Raises an invalid cast when the list has no parent. Callers that must work on a parentless list
// test fParent first, as WouldReferToItself and AssignUniversal do.
TOutlineGlyph& TOutlineElements::GetGlyph() const {
  if (!fParent)
    RaiseInvalidCast();
  return fParent->OwnerGlyph();
}

TOutlineFont& TOutlineElements::GetFontContainer() const { return GetGlyph().FontContainer(); }

TBaseLayer* TOutlineElements::GetBaseLayer() const {
  if (!fParent)
    RaiseInvalidCast();
  return fParent->GetBaseLayer();
}

// --- List ----------------------------------------------------------------------------------------

TOutlineElement& TOutlineElements::Items(int32_t aIndex) const {
  if (!ValidIndex(aIndex))
    RaiseListIndexError();
  return *fItems[size_t(aIndex)];
}

TOutlineElement& TOutlineElements::Add(std::unique_ptr<TOutlineElement> aElement) {
  return Insert(Count(), std::move(aElement));
}

// Takes ownership of aElement, which must not be null because its type is read at once. An index
// equal to Count() appends; anything beyond that raises a list index error before the list
// changes.
TOutlineElement& TOutlineElements::Insert(int32_t aIndex, std::unique_ptr<TOutlineElement> aElement) {
  if (aIndex < 0 || aIndex > Count())
    RaiseListIndexError();
  // The type is read before the move, since aElement is empty afterwards.
  const bool component = aElement->GetElementType() == etComponent;
  // The reference is to the element, not to the slot holding its pointer, so it stays valid when
  // the vector later reallocates.
  TOutlineElement& e = **fItems.insert(fItems.begin() + aIndex, std::move(aElement));
  if (component)
    ++fComponentCount;
  Notify();
  return e;
}

// The element leaves the list and the change is notified inside Extract, and only then is it
// destroyed. An OnChange handler therefore runs while the element still exists but can no longer
// be found in the list.
void TOutlineElements::Delete(int32_t aIndex) {
  std::unique_ptr<TOutlineElement> e = Extract(aIndex);
  e.reset();
}

// Hands ownership to the caller. The removed element may still be named by the cached lists until
// the next UpdateLists, so use the caches through OutlineContours() and OutlineComponents(), and
// don't hold on to earlier contents across a removal.
std::unique_ptr<TOutlineElement> TOutlineElements::Extract(int32_t aIndex) {
  // Called only for its range check, which raises before anything is moved out.
  Items(aIndex);
  std::unique_ptr<TOutlineElement> e = std::move(fItems[size_t(aIndex)]);
  fItems.erase(fItems.begin() + aIndex);
  if (e->GetElementType() == etComponent)
    --fComponentCount;
  Notify();
  return e;
}

// Removes from the end one element at a time, so three elements give three notifications unless
// the list is quiet. fComponentCount is correct at each of them.
void TOutlineElements::Clear() {
  while (!fItems.empty())
    Delete(Count() - 1);
}

// aNewIndex is the final position, counted after the removal: with A, B, C, D, Move(0, 2) erases A
// and inserts it at 2 of the remaining three, giving B, C, A, D. Both indexes are checked before
// anything changes.
void TOutlineElements::Move(int32_t aCurIndex, int32_t aNewIndex) {
  Items(aCurIndex);
  Items(aNewIndex);
  if (aCurIndex == aNewIndex)
    return;
  std::unique_ptr<TOutlineElement> e = std::move(fItems[size_t(aCurIndex)]);
  fItems.erase(fItems.begin() + aCurIndex);
  fItems.insert(fItems.begin() + aNewIndex, std::move(e));
  // No notification, but the caches follow the element order.
  fListsValid = false;
}

int32_t TOutlineElements::IndexOf(const TOutlineElement* aElement) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].get() == aElement)
      return int32_t(i);
  return -1;
}

// While quiet, the caches are still marked stale at once, so a query in the middle of a batch sees
// the current elements. Only the OnChange call is put off, with fQuietChanged recording that one
// is owed.
void TOutlineElements::Notify() {
  if (fQuiet > 0) {
    fListsValid = false;
    fQuietChanged = true;
    return;
  }
  Changed();
}

// Quiet sections nest. Going from 2 to 1 does nothing; going from 1 to 0 calls Changed once,
// however many changes were held back, and not at all if there were none. A call with the count
// already at zero is ignored.
void TOutlineElements::EndQuiet() {
  if (fQuiet == 0 || --fQuiet > 0 || !fQuietChanged)
    return;
  fQuietChanged = false;
  Changed();
}

// --- Caches ----------------------------------------------------------------------------------------

void TOutlineElements::Changed() {
  // Marked stale before the handler runs, so that a handler asking for the contours gets a rebuilt
  // list.
  fListsValid = false;
  if (OnChange)
    OnChange(*this);
}

// Rebuilds both caches in element order, so the index of a contour in the cache counts paths only:
// with path, component, path, the second path is contour 1 but element 2.
void TOutlineElements::UpdateLists() {
  if (fListsValid)
    return;
  fOutlineContours.Clear();
  fOutlineComponents.Clear();
  for (const auto& e : fItems) {
    if (auto* path = e->AsPath())
      fOutlineContours.AddReference(path->Contour());
    else if (auto* component = e->AsComponent())
      fOutlineComponents.Add(component->Component());
  }
  fListsValid = true;
}

TOutlineContours& TOutlineElements::OutlineContours() {
  UpdateLists();
  return fOutlineContours;
}

TOutlineComponents& TOutlineElements::OutlineComponents() {
  UpdateLists();
  return fOutlineComponents;
}

// Inserting, extracting and moving don't renumber the elements, so the index stored in an element
// can be out of date until this runs.
void TOutlineElements::ForceValidIndexes() {
  for (int32_t i = 0; i < Count(); ++i)
    fItems[size_t(i)]->SetElementIndex(i);
}

// --- Creating and removing ----------------------------------------------------------------------------

TOutlinePath& TOutlineElements::AddPath(TBezierCurve aBezierCurve) {
  return static_cast<TOutlinePath&>(Add(std::make_unique<TOutlinePath>(this, aBezierCurve)));
}

// Takes over the given contour instead of starting from an empty one of a given curve type.
TOutlinePath& TOutlineElements::AddPath(std::unique_ptr<TContour> aContour) {
  return static_cast<TOutlinePath&>(Add(std::make_unique<TOutlinePath>(this, std::move(aContour))));
}

TOutlinePath& TOutlineElements::InsertPath(int32_t aIndex, TBezierCurve aBezierCurve) {
  return static_cast<TOutlinePath&>(Insert(aIndex, std::make_unique<TOutlinePath>(this, aBezierCurve)));
}

TOutlineComponent& TOutlineElements::AddComponent() {
  return static_cast<TOutlineComponent&>(Add(std::make_unique<TOutlineComponent>(this)));
}

TOutlineComponent& TOutlineElements::InsertComponent(int32_t aIndex) {
  return static_cast<TOutlineComponent&>(Insert(aIndex, std::make_unique<TOutlineComponent>(this)));
}

void TOutlineElements::ClearPaths() {
  // Runs downwards because a deletion shifts only the elements above it, which have been visited
  // already.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i).ElementType() == etPath)
      Delete(i);
}

void TOutlineElements::ClearComponents() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i).ElementType() == etComponent)
      Delete(i);
}

// --- Copying ------------------------------------------------------------------------------------------

bool TOutlineElements::WouldReferToItself(TOutlineGlyph& aGlyph) const {
  if (!fParent)
    return false;
  TOutlineGlyph& own = GetGlyph();
  return &aGlyph == &own || aGlyph.UsesGlyph(own.GlyphIndex());
}

// Copies one element, possibly from another font. Returns null when a component has no counterpart
// here or would create a cycle, so callers must expect fewer elements than they passed. A source
// component without a glyph raises instead, and copying a component needs a parent, because the
// font is reached through it.
TOutlineElement* TOutlineElements::AddElement(const TOutlineElement& aElement) {
  if (const auto* path = dynamic_cast<const TOutlinePath*>(&aElement)) {
    TOutlinePath& copy = AddPath(bcQuadraticTTF);
    copy.Flags = path->Flags;
    copy.Contour().Assign(path->Contour());
    return &copy;
  }
  const auto& component = static_cast<const TOutlineComponent&>(aElement);
  TOutlineGlyph* source = component.Component().GetGlyph();
  if (!source)
    RaiseInvalidCast();
  // Looked up by name, because the same glyph can have a different index in another font.
  TOutlineGlyph* glyph = GetFontContainer().GlyphByName(source->GlyphName());
  if (!glyph || WouldReferToItself(*glyph))
    return nullptr;
  TOutlineComponent& copy = AddComponent();
  copy.Flags = component.Flags;
  copy.Component().Assign(component.Component());
  // Comes after Assign so that the copy ends up bound to the glyph of this font, whatever binding
  // Assign brought along from the source.
  copy.Component().SetGlyph(glyph);
  return &copy;
}

void TOutlineElements::AddElements(const TOutlineElements& aElements) {
  // Adding to the list being iterated would invalidate the iterators, so adding a list to itself
  // does nothing.
  if (&aElements == this)
    return;
  for (const auto& e : aElements)
    AddElement(*e);
}

void TOutlineElements::AddComponents(const TOutlineElements& aSrc) {
  if (&aSrc == this)
    return;
  for (const auto& e : aSrc)
    if (e->ElementType() == etComponent)
      AddElement(*e);
}

void TOutlineElements::AddContours(const TOutlineContours& aOutlineContours) {
  for (int32_t i = 0; i < aOutlineContours.Count(); ++i)
    AddPath(bcQuadraticTTF).Contour().Assign(*aOutlineContours[i]);
}

// Replaces the content without the name lookup and cycle test of AddElement. AssignUniversal
// therefore picks it only when both lists belong to the same font. Assigning a list to itself must
// return before Clear, which would otherwise empty the source.
void TOutlineElements::Assign(const TOutlineElements& aSource) {
  if (&aSource == this)
    return;
  Clear();
  for (const auto& e : aSource) {
    if (const auto* path = e->AsPath())
      AddPath(bcQuadraticTTF).Contour().Assign(path->Contour());
    else
      AddComponent().Component().AssignEx(static_cast<const TOutlineComponent&>(*e).Component());
  }
}

void TOutlineElements::AssignUniversal(const TOutlineElements& aSource) {
  // With both parents present the fonts are compared. Otherwise the lists count as the same font
  // only if neither has a parent; one missing parent selects the copy by glyph name.
  const bool sameFont = fParent && aSource.fParent ? &GetFontContainer() == &aSource.GetFontContainer()
                                                   : fParent == aSource.fParent;
  if (sameFont) {
    Assign(aSource);
    return;
  }
  if (&aSource == this)
    return;
  Clear();
  for (const auto& e : aSource)
    AddElement(*e);
}

// --- Decomposition and flattening -------------------------------------------------------------------------

void TOutlineElements::Decompose(TOutlineElements& aDest) const {
  for (const auto& e : fItems)
    e->CopyDecomposed(aDest);
}

void TOutlineElements::DecomposeElement(int32_t aIndex) {
  // The element is taken out first and kept alive by the local pointer while it writes its
  // decomposed form into the list it came from.
  std::unique_ptr<TOutlineElement> e = Extract(aIndex);
  e->CopyDecomposed(*this);
}

void TOutlineElements::AddFlattened(TOutlineElements& aDest, const TCM& aMatrix) const {
  for (const auto& e : fItems)
    e->AddFlattened(aDest, aMatrix);
}

void TOutlineElements::PrepareAllDecomposed() {
  for (const auto& e : fItems)
    e->PrepareDecomposed();
}

void TOutlineElements::ReleaseAllDecomposed() {
  for (const auto& e : fItems)
    e->ReleaseDecomposed();
}

namespace {

// Prepares the decomposed copies of a list for the lifetime of the guard.
class TDecomposedBracket {
public:
  explicit TDecomposedBracket(TOutlineElements& aElements) : fElements(aElements) {
    // A destructor doesn't run for an object whose constructor threw, so a failure part way
    // through is undone here. The release goes to the whole list, including elements whose
    // preparation was not reached, so ReleaseDecomposed has to tolerate those.
    try {
      fElements.PrepareAllDecomposed();
    } catch (...) {
      fElements.ReleaseAllDecomposed();
      throw;
    }
  }
  ~TDecomposedBracket() { fElements.ReleaseAllDecomposed(); }
  // A copied guard would release the same elements twice, and the first release would come too
  // early for the other guard.
  TDecomposedBracket(const TDecomposedBracket&) = delete;
  TDecomposedBracket& operator=(const TDecomposedBracket&) = delete;

private:
  TOutlineElements& fElements;
};

} // namespace

// --- Drawing and transformation -------------------------------------------------------------------------

void TOutlineElements::AddToPath(TPathData& aPathDataClosed, TPathData& aPathDataOpen,
                                 const TOutlineDrawOptions& aOutlineDrawOptions, const TCM& aMatrix) const {
  for (const auto& e : fItems)
    e->AddToPath(aPathDataClosed, aPathDataOpen, aOutlineDrawOptions, aMatrix);
}

void TOutlineElements::TransMatrix(const TCM& aMatrix) {
  for (const auto& e : fItems)
    e->TransMatrix(aMatrix);
}

// Gives each element its own matrix, built around the corner of its visual bounding box that
// aCornerKind selects. A scale thus resizes the elements in place, while TransMatrix applies one
// common matrix and also changes the distances between them.
void TOutlineElements::TransMatrixSolo(const TCM& aMatrix, TCornerKind aCornerKind) {
  for (const auto& e : fItems) {
    // Translate the anchor to the origin, apply the matrix, translate back.
    const TCoordinatePoint anchor = GetRectAnchorPoint(e->VisualBoundingBox(), aCornerKind);
    TCM m;
    TranslationMatrix(m, anchor.X, anchor.Y);
    m = MultiplyMatrices(m, aMatrix);
    MatrixTranslate(m, -anchor.X, -anchor.Y);
    e->TransMatrix(m);
  }
}

// --- Queries -----------------------------------------------------------------------------------------------

bool TOutlineElements::ElementAsPath(int32_t aElementIndex, TOutlinePath*& aElement) const {
  aElement = ValidIndex(aElementIndex) ? fItems[size_t(aElementIndex)]->AsPath() : nullptr;
  return aElement != nullptr;
}

bool TOutlineElements::ElementAsComponent(int32_t aElementIndex, TOutlineComponent*& aElement) const {
  aElement = ValidIndex(aElementIndex) ? fItems[size_t(aElementIndex)]->AsComponent() : nullptr;
  return aElement != nullptr;
}

bool TOutlineElements::FindFirstPath(TOutlinePath*& aElement) {
  // Renumbers first, so that the element handed back carries its current index.
  ForceValidIndexes();
  aElement = nullptr;
  for (const auto& e : fItems)
    if ((aElement = e->AsPath()))
      return true;
  return false;
}

bool TOutlineElements::FindFirstComponent(TOutlineComponent*& aElement) {
  ForceValidIndexes();
  aElement = nullptr;
  for (const auto& e : fItems)
    if ((aElement = e->AsComponent()))
      return true;
  return false;
}

namespace {

bool RefersTo(const TOutlineElement& aElement, std::string_view aGlyphName) {
  const auto* c = dynamic_cast<const TOutlineComponent*>(&aElement);
  if (!c)
    return false;
  // A component not bound to a glyph matches no name.
  const TOutlineGlyph* g = c->Component().GetGlyph();
  return g && g->GlyphName() == aGlyphName;
}

} // namespace

int32_t TOutlineElements::FindFirst(std::string_view aGlyphName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (RefersTo(*fItems[size_t(i)], aGlyphName))
      return i;
  return -1;
}

int32_t TOutlineElements::FindLast(std::string_view aGlyphName) const {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (RefersTo(*fItems[size_t(i)], aGlyphName))
      return i;
  return -1;
}

// aPointIndex counts through the points of the paths in element order. With paths of 4 and 3
// points, index 5 passes the first, becomes 1 and yields the second point of the second path.
// Components are skipped and use up no indexes, so to count their points as well, decompose first
// as FixAllNotAreXYValues does. A negative index raises, while one past the end returns false.
bool TOutlineElements::GetNode(int32_t aPointIndex, TTrueTypePoint*& aNode) const {
  aNode = nullptr;
  if (aPointIndex < 0)
    RaiseListIndexError();
  for (const auto& e : fItems) {
    const TOutlinePath* path = e->AsPath();
    if (!path)
      continue;
    const int32_t n = path->Contour().Count();
    if (aPointIndex < n) {
      aNode = path->Contour()[aPointIndex];
      return true;
    }
    aPointIndex -= n;
  }
  return false;
}

// Addresses a point inside one element. A bad element index, a component or a bad point index
// gives false with aNode null.
bool TOutlineElements::GetNode(int32_t aElementIndex, int32_t aPointIndex, TTrueTypePoint*& aNode) const {
  aNode = nullptr;
  TOutlinePath* path = nullptr;
  if (!ElementAsPath(aElementIndex, path) || !path->Contour().ValidIndex(aPointIndex))
    return false;
  aNode = path->Contour()[aPointIndex];
  return true;
}

bool TOutlineElements::GetNode(const TPointSelectionItem& aItem, TTrueTypePoint*& aNode) const {
  return GetNode(aItem.ElementIndex, aItem.PointIndex, aNode);
}

bool TOutlineElements::FindPoint(const TOutlineElements& aList, int32_t aPointIndex, TCoordinatePoint& aPoint) {
  TTrueTypePoint* node = nullptr;
  // The sign is tested here because GetNode would raise on a negative index, and callers of this
  // method expect a plain false.
  if (aPointIndex < 0 || !aList.GetNode(aPointIndex, node))
    return false;
  aPoint = node->Coordinate;
  return true;
}

bool TOutlineElements::IntersectsWithContour(const TContour& aContour, TCoordinateList* aPoints) {
  const TDecomposedBracket bracket(*this);
  bool any = false;
  // The call stands to the left of the or, so that each element is tested and can add its points
  // to aPoints. The other way round, the search would stop at the first hit.
  for (const auto& e : fItems)
    any = e->IntersectsWithContour(aContour, aPoints) || any;
  return any;
}

bool TOutlineElements::IntersectsWithElement(const TOutlineElement& aElement, TCoordinateList* aPoints) {
  const TDecomposedBracket bracket(*this);
  bool any = false;
  for (const auto& e : fItems)
    any = e->IntersectsWithElement(aElement, aPoints) || any;
  return any;
}

// Selects the elements of the wanted types under aPos, and uses AddFirstSelection for one that
// beats the best hit so far. The result is thus meant to favour the smaller or inner shape where
// several lie under the position.
bool TOutlineElements::ElementsAtPos(const TCoordinatePoint& aPos, double aMargin, TElementSelection& aSelection,
                                     TElementTypes aElementTypes) {
  aSelection.Clear();
  // best is kept from one round to the next, so the decomposed copies have to stay in place for
  // the whole loop and not just for one element.
  const TDecomposedBracket bracket(*this);
  const TContour* best = nullptr;
  TCoordinateList touching;
  for (int32_t i = 0; i < Count(); ++i) {
    const TOutlineElement& e = *fItems[size_t(i)];
    if (!aElementTypes.Contains(e.ElementType()))
      continue;
    const TContour* hit = e.PointInElement(aPos, aMargin);
    if (!hit)
      continue;
    bool wins = best == nullptr;
    if (!wins) {
      // Points left from comparing an earlier pair would distort the test against this one.
      touching.Clear();
      if (best->OverlapsWithContourInternaly(*hit, false, nullptr, &touching)) {
        // Where the outlines overlap, the shorter one wins: a hit of length 400 replaces a best of
        // length 900.
        wins = hit->CalcContourLength() < best->CalcContourLength();
      } else {
        TCoordinatePoint p;
        // Without an overlap one contour may lie inside the other. A point of the hit that isn't a
        // shared touching point decides: if it is inside best, the hit is the inner contour and
        // wins.
        wins = hit->GetPointNotInList(touching, p) && best->PointInContourInternally(p, aMargin);
      }
    }
    if (wins) {
      best = hit;
      aSelection.AddFirstSelection(i);
    } else {
      aSelection.AddSelection(i);
    }
  }
  return !aSelection.Empty();
}

// Matches are added to aSelection even when the result is false; the selection isn't cleared
// first. With 2 of 3 elements inside, the result is true normally and false with aAll. An empty
// list gives true with aAll and false without.
bool TOutlineElements::ElementsInContour(const TContour& aContour, TElementSelection* aSelection, bool aAll) {
  const TDecomposedBracket bracket(*this);
  int32_t count = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->ElementInContour(aContour)) {
      ++count;
      if (aSelection)
        aSelection->AddSelection(i);
    }
  return aAll ? count == Count() : count > 0;
}

TBoundingRects TOutlineElements::CalcBoundings(double aAngle) {
  if (OutlineComponents().Count() == 0)
    return OutlineContours().CalcBoundings(aAngle);
  // Components have to be turned into contours for measuring, which is done in a temporary list so
  // that this one keeps its components.
  auto copy = std::make_unique<TOutlineElements>(fParent);
  Decompose(*copy);
  // The result is taken by value before the temporary list is handed to the collector.
  const TBoundingRects r = copy->OutlineContours().CalcBoundings(aAngle);
  TGarbageCollector::Collect(std::move(copy));
  return r;
}

// The issues of components and contours are joined, so a bit is set if either comparison reports
// it.
TInterpolationIssues TOutlineElements::Compatible(TOutlineElements& aElements) {
  const TInterpolationIssues a = OutlineComponents().Compatible(aElements.OutlineComponents());
  const TInterpolationIssues b = OutlineContours().Compatible(aElements.OutlineContours());
  return TInterpolationIssues::FromBits(a.Bits() | b.Bits());
}

TInterpolationIssuesExtended TOutlineElements::CompatibleEx(TOutlineElements& aElements) {
  const TInterpolationIssuesExtended a = OutlineComponents().CompatibleExtended(aElements.OutlineComponents());
  const TInterpolationIssuesExtended b = OutlineContours().CompatibleExtended(aElements.OutlineContours());
  return TInterpolationIssuesExtended::FromBits(a.Bits() | b.Bits());
}

// --- Composite connections and dependencies ----------------------------------------------------------------

namespace {

// Calls aAction for the components that have a glyph and skips unbound ones. The component count
// saves the walk for outlines made of paths only. The vector is iterated directly, so neither
// aAction nor an OnChange handler it triggers may add or remove elements.
template <class F>
void ForEachBound(const std::vector<std::unique_ptr<TOutlineElement>>& aItems, int32_t aComponentCount, F aAction) {
  if (aComponentCount == 0)
    return;
  for (const auto& e : aItems)
    if (auto* c = e->AsComponent())
      if (TOutlineGlyph* g = c->Component().GetGlyph())
        aAction(c->Component(), *g);
}

} // namespace

void TOutlineElements::InitCompositeConnections() {
  // The font is fetched only when there are components, so a list of paths works without a parent.
  if (fComponentCount > 0) {
    TOutlineFont& font = GetFontContainer();
    for (const auto& e : fItems)
      if (auto* c = e->AsComponent())
        if (font.ValidGlyphId(c->Component().GlyphIndexOrg))
          c->Component().SetGlyph(&font.Glyph(c->Component().GlyphIndexOrg));
  }
  // Runs after binding, so that components are judged by their new connection. It covers paths
  // too, and therefore also runs when there are no components.
  DeleteInvalidElements();
}

// Turns components placed by matching points into components placed by offsets. Match1 is looked
// up in the whole decomposed outline, Match2 in the component alone, and the offset is the
// difference: points (300, 200) and (100, 50) give an offset of (200, 150). If either point isn't
// found, the offsets stay as they are.
void TOutlineElements::FixAllNotAreXYValues() {
  if (fComponentCount == 0)
    return;
  bool any = false;
  for (const auto& e : fItems)
    if (auto* c = e->AsComponent())
      any = any || !c->Component().AreXYValues;
  if (!any)
    return;
  // Built once before the loop, so the lookups of Match1 are not affected by offsets changed in
  // earlier rounds.
  TOutlineElements built(fParent);
  Decompose(built);
  for (const auto& e : fItems) {
    auto* c = e->AsComponent();
    if (!c || c->Component().AreXYValues)
      continue;
    TCompositeMember& m = c->Component();
    m.AreXYValues = true;
    TCoordinatePoint p1, p2;
    if (!FindPoint(built, m.Match1, p1))
      continue;
    TOutlineElements alone(fParent);
    c->CopyDecomposed(alone);
    if (!FindPoint(alone, m.Match2, p2))
      continue;
    m.offsetX = p1.X - p2.X;
    m.offsetY = p1.Y - p2.Y;
  }
}

// Follows the references recursively: a glyph counts as used if a component is bound to it, or if
// the main outline of a bound glyph uses it.
bool TOutlineElements::UsesGlyph(int32_t aGlyphIndex) const {
  bool uses = false;
  ForEachBound(fItems, fComponentCount, [&](TCompositeMember&, TOutlineGlyph& g) {
    uses = uses || g.GlyphIndex() == aGlyphIndex || g.MainOutlineUsesGlyph(aGlyphIndex);
  });
  return uses;
}

bool TOutlineElements::HasChangedDependancy() const {
  bool changed = false;
  ForEachBound(fItems, fComponentCount,
               [&](TCompositeMember&, TOutlineGlyph& g) { changed = changed || g.HasChangedDependancy(); });
  return changed;
}

TGlyphContainerStates TOutlineElements::HasChangingDependancy() const {
  uint64_t bits = 0;
  ForEachBound(fItems, fComponentCount,
               [&](TCompositeMember&, TOutlineGlyph& g) { bits |= g.HasChangingDependancy().Bits(); });
  return TGlyphContainerStates::FromBits(bits);
}

bool TOutlineElements::HasMemberChanges() {
  bool changes = false;
  // The glyph is asked before the or, so each one gets the call even after a change has been
  // found. Changed then runs once after the loop, not once for each component.
  ForEachBound(fItems, fComponentCount,
               [&](TCompositeMember&, TOutlineGlyph& g) { changes = g.HasMemberChanges() || changes; });
  if (changes)
    Changed();
  return changes;
}

void TOutlineElements::ProcessMemberHorDiff() {
  ForEachBound(fItems, fComponentCount, [&](TCompositeMember& m, TOutlineGlyph& g) {
    const double diff = g.HorDiff();
    // Differences that are zero within the coarse tolerance cause neither a move nor a
    // notification.
    if (SameValueCoarse(diff, 0))
      return;
    // Moves against the difference: a HorDiff of 12 shifts the component by -12 horizontally.
    m.Move(-diff, 0);
    Changed();
  });
}

// Leaves this list alone but acts on the bound glyphs, which position their own members if they
// are set to attach automatically.
void TOutlineElements::ComponentsAutoAttach() const {
  ForEachBound(fItems, fComponentCount, [](TCompositeMember&, TOutlineGlyph& g) {
    if (g.AutoAttach())
      g.DoPositionGlyphMembers();
  });
}

// Also reaches components without a glyph, which ForEachBound would skip.
void TOutlineElements::ResetComposites() {
  for (const auto& e : fItems)
    if (auto* c = e->AsComponent())
      c->Component().Reset();
}

void TOutlineElements::MoveGlyph(const TOutlineGlyph* aGlyph, double aDiffX, double aDiffY) {
  ForEachBound(fItems, fComponentCount, [&](TCompositeMember& m, TOutlineGlyph& g) {
    // Compared by address, not by name or index. A glyph used by two components moves both, with a
    // notification for each.
    if (&g != aGlyph)
      return;
    m.Move(aDiffX, aDiffY);
    Changed();
  });
}

void TOutlineElements::DeleteInvalidElements() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->IsInvalid())
      Delete(i);
}

void TOutlineElements::ExportToUFO(std::vector<std::string>& aOutput) const {
  for (const auto& e : fItems)
    e->ExportToUFO(aOutput);
}

} // namespace qv::fontengine
