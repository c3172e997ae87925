/*
 * Holds one glyph outline, a list of contour paths and component references plus its hinting
 * bytes, and converts it to and from glyf entries and several other stream formats. Edits of the
 * element list arrive at Changed() through a callback; it marks the cached boxes outdated and
 * tells the listener, and the box getters recompute on the next request. Counts, nesting depth and
 * cycle checks recurse through the outlines of the member glyphs. Decomposing and loading empty
 * the outline, hinting included, before refilling it. An outline without a parent layer has no
 * glyph, font or box cache, so many methods branch on that.
 */
#include "fontengine/model/outlinebase.h"

#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/shaping/drawing.h"
#include "foundation/utils/garbagecollector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv::fontengine {

namespace {

// glyf flags of simple glyphs.
constexpr uint8_t kOnCurve = 0x01, kXShort = 0x02, kYShort = 0x04, kRepeat = 0x08, kXSame = 0x10, kYSame = 0x20,
                  kOverlapSimple = 0x40;
// glyf flags of composite glyphs.
constexpr uint16_t kArgWords = 0x0001, kArgsAreXY = 0x0002, kRoundXY = 0x0004, kHaveScale = 0x0008,
                   kMoreComponents = 0x0020, kHaveXYScale = 0x0040, kHaveTwoByTwo = 0x0080,
                   kHaveInstructions = 0x0100, kUseMyMetrics = 0x0200, kOverlapCompound = 0x0400,
                   kScaledOffset = 0x0800, kUnscaledOffset = 0x1000;

// Reads one glyf entry and nothing beyond it: past the end every value is
// 0, while the position keeps counting so that the overrun can be told.
// The bytes of a memory stream (the glyf table's) are read in place, other
// streams' are copied.
class TGlyfEntry {
public:
  // The readable window is cut to both aEnd and the end of the stream, and is empty rather than
  // negative when aStart lies beyond them. With aStart 100, aEnd 180 and a stream of 150 bytes, 50
  // bytes are readable.
  TGlyfEntry(TStream& aStream, int64_t aStart, int64_t aEnd) : fStart(aStart) {
    const int64_t size = std::max<int64_t>(0, std::min(aEnd, aStream.Size()) - aStart);
    fSize = size_t(size);
    // With a memory stream fData points into the stream's own buffer, so that buffer must stay in
    // place and unchanged as long as this reader is used.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&aStream); memory && aStart >= 0) {
      fData = size ? memory->Memory() + aStart : nullptr;
      // The stream is left at the end of the window; ReadGlyfEntry sets the final position itself
      // from Position().
      aStream.SetPosition(aStart + size);
      return;
    }
    fBytes.resize(fSize);
    aStream.SetPosition(aStart);
    if (size)
      aStream.ReadBuffer(fBytes.data(), size);
    fData = fBytes.data();
  }
  // A read past the end still advances fPos. That is what lets Position() exceed the entry's end
  // and ReadGlyfEntry reject the data once, after parsing, instead of testing after every value.
  uint8_t U8() { return fPos < fSize ? fData[fPos++] : (++fPos, 0); }
  uint16_t U16() {
    // The high byte is fetched in its own statement because C++ does not fix the order in which
    // the two operands of | are evaluated, and both calls move the position.
    const uint16_t hi = U8();
    return uint16_t(hi << 8 | U8());
  }
  int16_t I16() { return int16_t(U16()); }
  double F2Dot14() { return F2Dot14ToDouble(U16()); }
  size_t Remaining() const { return fPos < fSize ? fSize - fPos : 0; }
  // The next n bytes, passed over; null (and nothing passed) when fewer remain.
  const uint8_t* Take(size_t n) {
    if (n > Remaining())
      return nullptr;
    const uint8_t* bytes = fData + fPos;
    fPos += n;
    return bytes;
  }
  // Unlike Take(), this goes past the end without complaint, which counts as an overrun.
  void Skip(size_t n) { fPos += n; }
  void Copy(TStream& aTarget, size_t n) {
    // What remains is copied, but the position moves by the full n, so a length that is too large
    // shows up in the final bounds check.
    const size_t k = std::min(n, Remaining());
    if (k)
      aTarget.WriteBuffer(fData + fPos, int64_t(k));
    fPos += n;
  }
  // Expressed in stream coordinates, so it can be compared directly with the entry's end position.
  int64_t Position() const { return fStart + int64_t(fPos); }

private:
  std::vector<uint8_t> fBytes;
  const uint8_t* fData = nullptr;
  size_t fSize = 0;
  size_t fPos = 0;
  int64_t fStart;
};

// Takes 64 bits so that a value far outside the 16-bit range is still pinned to the nearest limit:
// 40000 becomes 32767 and does not wrap to a negative number.
int16_t Clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

void WriteBytes(TStream& s, const std::vector<uint8_t>& aBytes) {
  if (!aBytes.empty())
    s.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
}

// The components of a list in element order, with their elements.
std::vector<const TOutlineComponent*> Components(const TOutlineElements& aElements) {
  std::vector<const TOutlineComponent*> result;
  for (const auto& e : aElements)
    if (const auto* c = e->AsComponent())
      result.push_back(c);
  return result;
}

} // namespace

// The element list receives this outline as its parent, and the callback is attached before
// anything can be added, so the first edit already marks the boxes outdated.
TOutlineBase::TOutlineBase(TBaseGlyphLayer* aParent)
    : fElements(std::make_unique<TOutlineElements>(this)),
      fParent(aParent) {
  ConnectElements();
}

// Both callbacks are cut first: whatever the element list does while it is torn down must not call
// Changed() on an outline in destruction, nor reach a listener.
TOutlineBase::~TOutlineBase() {
  OnChange = nullptr;
  fElements->OnChange = nullptr;
}

// The lambda captures this outline's address. A list that replaces fElements needs the same
// callback, as FlattenComponents shows, or its edits would leave stale boxes behind.
void TOutlineBase::ConnectElements() {
  fElements->OnChange = [this](TOutlineElements&) { Changed(); };
}

TGlyphContainer* TOutlineBase::Glyph() const { return fParent ? fParent->Glyph() : nullptr; }

TFontContainer* TOutlineBase::Font() const {
  TGlyphContainer* glyph = Glyph();
  return glyph ? &glyph->Font() : nullptr;
}

TBaseLayer* TOutlineBase::BaseLayer() const { return fParent ? fParent->BaseLayer() : nullptr; }

// For callers that cannot go on without a glyph: an outline with no parent, or whose parent has no
// glyph, raises an invalid cast instead of yielding null.
TOutlineGlyph& TOutlineBase::OwnerGlyph() {
  TGlyphContainer* glyph = Glyph();
  if (!glyph)
    RaiseInvalidCast();
  return *glyph;
}

// --- Life cycle ----------------------------------------------------------------------------------

void TOutlineBase::Changed() {
  // The flag is set before the listener runs, so a listener that asks for a box gets freshly
  // computed values.
  fBoundingBoxesOutdated = true;
  if (OnChange)
    OnChange(*this);
}

void TOutlineBase::Clear() {
  fInstructionStream.Clear();
  fElements->Clear();
}

namespace {

// A count of 0 stands for the whole source here, as it does where the glyf writer copies the
// instructions. The size test skips the copy for an empty source, leaving the target empty.
void CopyInstructions(TMemoryStream& aTarget, TMemoryStream& aSource) {
  aTarget.Clear();
  if (aSource.Size())
    aTarget.CopyFrom(aSource, 0);
}

} // namespace

void TOutlineBase::Assign(const TOutlineBase& aSource) {
  // Self-assignment has to stop here, since CopyInstructions clears its target before reading the
  // source and would lose the hinting bytes.
  if (&aSource == this)
    return;
  fElements->AssignUniversal(*aSource.fElements);
  CopyInstructions(fInstructionStream, aSource.fInstructionStream);
}

// Differs from Assign() in the element copy alone: Assign() goes through the list's universal
// form, this one through its direct assignment.
void TOutlineBase::CopyFromEx(const TOutlineBase& aSource) {
  if (&aSource == this)
    return;
  fElements->Assign(*aSource.fElements);
  CopyInstructions(fInstructionStream, aSource.fInstructionStream);
}

// --- Boxes ---------------------------------------------------------------------------------------

void TOutlineBase::UpdateBoundingBoxes() {
  // Without a parent the cache is not maintained at all, and the getters return whatever the
  // fields hold. Callers with a free-standing outline compute the box themselves, as
  // SaveToStreamTTF does.
  if (!fParent || !fBoundingBoxesOutdated)
    return;
  TGlyphContainer* glyph = Glyph();
  // While the glyph is loading, the outdated flag stays set and the old values are returned; the
  // calculation happens at the first request after loading has ended.
  if (glyph && glyph->States.Contains(gsLoading))
    return;
  CalcBoundingBoxes();
  fBoundingBoxesOutdated = false;
}

void TOutlineBase::CalcBoundingBoxes() {
  ++fBoxCalculations;
  TFontContainer* font = Font();
  TBaseLayer* layer = BaseLayer();
  // The italic angle belongs to a location in the design space, so it takes both the font and the
  // layer; if either is missing, 0 is passed and the slant is ignored.
  const double angle = font && layer ? font->ItalicAngle(*layer) : 0;
  const TBoundingRects r = fElements->CalcBoundings(angle);
  fBoundingBoxPoint = r.BoundingBoxPoint;
  fBoundingBoxInk = r.BoundingBoxInk;
  fBoundingBoxOn = r.BoundingBoxOn;
  fBoundingBoxRevSlanted = r.BoundingBoxRevSlanted;
}

TDoubleRect TOutlineBase::BoundingBox() {
  UpdateBoundingBoxes();
  return fBoundingBoxPoint;
}

TDoubleRect TOutlineBase::BoundingBoxInk() {
  UpdateBoundingBoxes();
  return fBoundingBoxInk;
}

TDoubleRect TOutlineBase::BoundingBoxOn() {
  UpdateBoundingBoxes();
  return fBoundingBoxOn;
}

TDoubleRect TOutlineBase::BoundingBoxRevSlanted() {
  UpdateBoundingBoxes();
  return fBoundingBoxRevSlanted;
}

// Replaces the point box with a given one and declares the cache current, so the next glyf entry
// is written with this box and not a computed one. It holds until the next Changed(); the other
// three boxes keep their previous values.
void TOutlineBase::WOFF2ForceBoundingBox(int32_t axMin, int32_t ayMin, int32_t axMax, int32_t ayMax) {
  fBoundingBoxPoint = MakeDoubleRect(axMin, ayMin, axMax, ayMax);
  fBoundingBoxesOutdated = false;
}

// --- Counts --------------------------------------------------------------------------------------

int32_t TOutlineBase::NumberOfContours() const { return fElements->OutlineContours().Count(); }

int32_t TOutlineBase::NumberOfPoints() const {
  int32_t n = 0;
  TOutlineContours& contours = fElements->OutlineContours();
  for (int32_t i = 0; i < contours.Count(); ++i)
    n += contours[i]->Count();
  return n;
}

int32_t TOutlineBase::NumberOfComponentsElements() const { return fElements->OutlineComponents().Count(); }

// Null when the member is not connected to a glyph container. The counting methods then pass over
// the member, so an unresolved reference contributes nothing.
TOutlineBase* TOutlineBase::MemberOutline(const TCompositeMember& aMember) {
  auto* glyph = dynamic_cast<TGlyphContainer*>(aMember.GetGlyph());
  return glyph ? glyph->MainOutlineBase() : nullptr;
}

// Adds up, for each member, its own contours and those nested below it; this outline's contours
// are left out. A composite of a 2-contour glyph and of another composite that refers to a
// 3-contour glyph gives 2 + 0 + 0 + 3 = 5.
int32_t TOutlineBase::NumberOfCompositeContours() const {
  // One guard object exists per level of the recursion, because each nested call constructs its
  // own and releases it on return.
  TComponentDepthGuard guard;
  int32_t n = 0;
  for (TCompositeMember* member : fElements->OutlineComponents())
    if (TOutlineBase* outline = MemberOutline(*member))
      n += outline->NumberOfContours() + outline->NumberOfCompositeContours();
  return n;
}

int32_t TOutlineBase::NumberOfCompositePoints() const {
  TComponentDepthGuard guard;
  int32_t n = 0;
  for (TCompositeMember* member : fElements->OutlineComponents())
    if (TOutlineBase* outline = MemberOutline(*member))
      n += outline->NumberOfPoints() + outline->NumberOfCompositePoints();
  return n;
}

// Counts levels of references: 0 without components, 1 when the members are plain glyphs, 2 when
// some member is itself a composite of plain glyphs. Unresolved members still make the result at
// least 1.
int32_t TOutlineBase::NumberOfComponentDepth() const {
  TOutlineComponents& components = fElements->OutlineComponents();
  if (components.Count() == 0)
    return 0;
  TComponentDepthGuard guard;
  int32_t depth = 0;
  for (TCompositeMember* member : components)
    if (TOutlineBase* outline = MemberOutline(*member))
      depth = std::max(depth, outline->NumberOfComponentDepth());
  return depth + 1;
}

// --- Classification and references ---------------------------------------------------------------

TGlyphType TOutlineBase::GlyphType() const {
  const bool contours = NumberOfContours() > 0, components = NumberOfComponentsElements() > 0;
  return contours ? (components ? gtHybrid : gtSimple) : (components ? gtComposite : gtEmpty);
}

bool TOutlineBase::HasContours() const {
  const TGlyphType t = GlyphType();
  return t == gtSimple || t == gtHybrid;
}

bool TOutlineBase::HasComposites() const {
  const TGlyphType t = GlyphType();
  return t == gtComposite || t == gtHybrid;
}

// Tells whether anything would be visible, which a component reference alone does not guarantee:
// the members are searched until one with a contour is found.
bool TOutlineBase::HasOutlines() {
  if (NumberOfContours() > 0)
    return true;
  TComponentDepthGuard guard;
  TBaseLayer* layer = BaseLayer();
  for (TCompositeMember* member : fElements->OutlineComponents()) {
    auto* glyph = dynamic_cast<TGlyphContainer*>(member->GetGlyph());
    if (!glyph)
      continue;
    // The member's outline at this outline's own location is preferred. If the member has no
    // master there, or this outline has no layer, the member's main outline decides.
    TGlyphLayerMaster* master = layer ? glyph->Layers().FindByLayer(*layer) : nullptr;
    TOutlineBase* outline = master ? &master->Outline() : glyph->MainOutlineBase();
    if (outline && outline->HasOutlines())
      return true;
  }
  return false;
}

// Searches through nested members for the glyph index. Coming back to an outline whose search is
// still running means the references form a circle; that is answered with true, which ends the
// recursion and makes AddGlyphMember refuse the glyph.
bool TOutlineBase::UsesGlyph(int32_t aGlyphIndex) {
  if (fState.Contains(osRecursiveCheck))
    return true;
  fState.Include(osRecursiveCheck);
  bool uses = false;
  try {
    uses = fElements->UsesGlyph(aGlyphIndex);
  } catch (...) {
    // The mark must also go when the search throws; left behind, it would make each later call
    // answer true without searching.
    fState.Exclude(osRecursiveCheck);
    throw;
  }
  fState.Exclude(osRecursiveCheck);
  return uses;
}

// Adds a reference to another glyph unless that would close a circle: the glyph itself is refused,
// and so is one that already uses this glyph directly or through its members. The result tells
// whether the component was added.
bool TOutlineBase::AddGlyphMember(TGlyphContainer& aGlyph) {
  TGlyphContainer* own = Glyph();
  if (own == &aGlyph)
    return false;
  if (own) {
    TBaseLayer* layer = BaseLayer();
    // The check runs on the member's instance at this layer's location. memberOutline refers into
    // that instance, which therefore has to stay alive until the check is done.
    std::unique_ptr<TOutlineInstance> instance = aGlyph.InstanceNeededEx(layer);
    auto& memberOutline = static_cast<TLayerInstance&>(*instance).Layer().Outline();
    if (memberOutline.UsesGlyph(own->GlyphIndex()))
      return false;
  }
  fElements->AddComponent().Component().SetGlyph(&aGlyph);
  Changed();
  return true;
}

void TOutlineBase::CollectMasters(TFontMasterReferenceList& aFontMasters) {
  TComponentDepthGuard guard;
  for (TCompositeMember* member : fElements->OutlineComponents())
    if (auto* glyph = dynamic_cast<TGlyphContainer*>(member->GetGlyph()))
      glyph->CollectMasters(aFontMasters);
}

// Not a pure query: if a member has changed, the boxes computed from it no longer hold, so this
// outline reports a change of its own.
bool TOutlineBase::HasMemberChanges() {
  const bool changes = fElements->HasMemberChanges();
  if (changes)
    Changed();
  return changes;
}

// --- Geometry queries ----------------------------------------------------------------------------

bool TOutlineBase::IntersectsWithContour(const TContour& aContour, TCoordinateList* aIntersectingPoints) {
  return fElements->IntersectsWithContour(aContour, aIntersectingPoints);
}

bool TOutlineBase::PointOnOutline(const TCoordinatePoint& aPos, double aMargin) const {
  TOutlineContours& contours = fElements->OutlineContours();
  for (int32_t c = 0; c < contours.Count(); ++c)
    if (contours[c]->PointOnOutline(aPos, aMargin))
      return true;
  return false;
}

// Shared loop of the two point selections. Entries are pairs of element index and point index
// within that element; components take up an element index but contribute no points. Hits are
// added to what aSelection already holds.
template <class F>
bool TOutlineBase::SelectPoints(TPointSelection& aSelection, F aInside) const {
  bool any = false;
  for (int32_t e = 0; e < fElements->Count(); ++e) {
    const TOutlinePath* path = dynamic_cast<const TOutlinePath*>(&fElements->Items(e));
    if (!path)
      continue;
    for (int32_t i = 0; i < path->Contour().Count(); ++i)
      if (aInside(path->Contour().Items(i)->Coordinate)) {
        aSelection.AddSelection(e, i);
        any = true;
      }
  }
  return any;
}

bool TOutlineBase::PointsInRectangle(const TDoubleRect& aRect, TPointSelection& aSelection) const {
  // The corners may come in any order, for instance from a rectangle dragged up and to the left;
  // the containment test gets them sorted.
  const TDoubleRect r = NormalizeDoubleRect(aRect);
  return SelectPoints(aSelection, [&](const TCoordinatePoint& p) { return CoordinatePointInDoubleRect(p, r); });
}

bool TOutlineBase::PointsInContour(const TContour& aContour, TPointSelection& aSelection) const {
  return SelectPoints(aSelection, [&](const TCoordinatePoint& p) { return aContour.PointInContourInternally(p, 0); });
}

TDoubleRect TOutlineBase::ElementVisualBoundingBox(int32_t aIndex) const {
  return fElements->Items(aIndex).VisualBoundingBox();
}

namespace {

// The index counts components alone, not elements. With a path, a component and another component
// in the list, index 1 is the third element. ElementVisualBoundingBox, in contrast, takes an
// element index.
const TOutlineComponent& ComponentAt(const TOutlineElements& aElements, int32_t aIndex) {
  const auto components = Components(aElements);
  if (aIndex < 0 || size_t(aIndex) >= components.size())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *components[size_t(aIndex)];
}

} // namespace

TDoubleRect TOutlineBase::GlyphVisualBoundingBox(int32_t aIndex) const {
  TOutlineContours contours;
  // Works on a decomposed copy of the component's contours, so the reference in the outline is
  // left as it is.
  ComponentAt(*fElements, aIndex).CopyDecomposed(contours);
  return contours.CalculateContourVisualBoundings();
}

TDoubleRect TOutlineBase::GetSkewedBoundingBox(int32_t aMember, double aAngle) const {
  TOutlineContours contours;
  ComponentAt(*fElements, aMember).CopyDecomposed(contours);
  TSkewRecord skew;
  // Angles arrive in degrees and the skew record takes radians: 45 becomes about 0.785.
  skew.AngleX = aAngle * M_PI / 180;
  contours.TransMatrix(SkewMatrix(skew));
  return contours.CalculateContourVisualBoundings();
}

TDoubleRect TOutlineBase::VisualBoundingBoxSkewed(double aAngleX) const {
  TSkewRecord skew;
  skew.AngleX = aAngleX * M_PI / 180;
  TOutlineContours contours;
  // Measures the whole outline, components included, after skewing a decomposed copy.
  ConvertToSimple(contours, SkewMatrix(skew), false);
  return contours.CalculateContourVisualBoundings();
}

// --- Line probes ---------------------------------------------------------------------------------

bool TOutlineBase::Probe(bool aHorizontal, double aPos, TCoordinateList& aPoints) {
  // The probe is a closed rectangle with one edge on the tested line and the other three 50000
  // units out. As long as the outline stays well inside that distance, just the edge at aPos can
  // cut it. For aPos 300, horizontal, the corners are (-50000, 300), (50000, 300), (50000, 50000)
  // and (-50000, 50000).
  TContour probe(bcQuadraticTTF);
  const std::vector<TCoordinatePoint> corners =
      aHorizontal ? std::vector<TCoordinatePoint>{{-50000, aPos}, {50000, aPos}, {50000, 50000}, {-50000, 50000}}
                  : std::vector<TCoordinatePoint>{{aPos, -50000}, {aPos, 50000}, {50000, 50000}, {50000, -50000}};
  for (const TCoordinatePoint& p : corners)
    probe.AddNewPointDouble(p.X, p.Y, true);
  // Success implies at least one point in the list, which the callers rely on when they pick one
  // without checking.
  return IntersectsWithContour(probe, &aPoints) && !aPoints.Empty();
}

bool TOutlineBase::HasPointOnOutlineMostLeft(double aYPos, TCoordinatePoint& aPoint) {
  TCoordinateList points;
  // On a miss aPoint is left untouched, here and in the sibling methods, so its value counts only
  // after a true result.
  if (!Probe(true, aYPos, points))
    return false;
  aPoint = points.PointMostLeft();
  return true;
}

bool TOutlineBase::HasPointOnOutlineMostRight(double aYPos, TCoordinatePoint& aPoint) {
  TCoordinateList points;
  if (!Probe(true, aYPos, points))
    return false;
  aPoint = points.PointMostRight();
  return true;
}

bool TOutlineBase::HasPointOnCenterLeftStem(double aYPos, TCoordinatePoint& aPoint) {
  TCoordinateList points;
  if (!Probe(true, aYPos, points))
    return false;
  aPoint = points.PointCenterLeft();
  return true;
}

bool TOutlineBase::HasPointOnOutlineMostTop(double aXPos, TCoordinatePoint& aPoint) {
  TCoordinateList points;
  if (!Probe(false, aXPos, points))
    return false;
  aPoint = points.PointMostTop();
  return true;
}

bool TOutlineBase::HasPointOnOutlineVertTopBot(double aXPos, TCoordinatePoint& aPoint) {
  TCoordinateList points;
  if (!Probe(false, aXPos, points))
    return false;
  points.SortVertical();
  // The second point in vertical order, or the sole one there is. Probe() has ruled out an empty
  // list, so index 0 exists.
  aPoint = points.Count() == 1 ? points[0] : points[1];
  return true;
}

// --- Transformations -----------------------------------------------------------------------------

void TOutlineBase::TransMatrix(const TCM& aMatrix) {
  // The glyph's anchors at this layer receive the same matrix, so marks stay attached where they
  // were relative to the shape. A free-standing outline has no anchors to move.
  fElements->TransMatrix(aMatrix);
  if (TGlyphContainer* glyph = Glyph())
    glyph->Font().FeatureSet().GlyphAnchors().TransMatrix(*glyph, BaseLayer(), aMatrix);
  Changed();
}

void TOutlineBase::MoveOutline(double aDiffX, double aDiffY) { TransMatrix(MakeMatrix(aDiffX, aDiffY, 1, 1, 0, 0)); }

void TOutlineBase::ScaleOutline(double aScale) { TransMatrix(MakeMatrix(0, 0, aScale, aScale, 0, 0)); }

// Scales around aPoint, which stays in place. It works on the elements directly and, unlike
// ScaleOutline, does not touch the anchors.
void TOutlineBase::DoTransformScale(double aScaleX, double aScaleY, const TCoordinatePoint& aPoint) {
  fElements->TransMatrix(ScaleAroundMatrix(aPoint, aScaleX, aScaleY));
  Changed();
}

void TOutlineBase::DoTransformScalePerContour(double aScaleX, double aScaleY, TCornerKind aCornerKind) {
  fElements->TransMatrixSolo(MakeMatrix(0, 0, aScaleX, aScaleY, 0, 0), aCornerKind);
  Changed();
}

void TOutlineBase::MoveGlyph(const TOutlineGlyph* aGlyph, double aDiffX, double aDiffY) {
  fElements->MoveGlyph(aGlyph, aDiffX, aDiffY);
  Changed();
}

void TOutlineBase::ConvertToSimple(TOutlineContours& aOutlineContours) const {
  TCM identity;
  IdentityMatrix(identity);
  ConvertToSimple(aOutlineContours, identity, false);
}

void TOutlineBase::ConvertToSimple(TOutlineContours& aOutlineContours, const TCM& aMatrix,
                                   bool aOppositeDirection) const {
  // All changes happen on a scratch list, so the outline itself is not altered. Finished contours
  // are added to aOutlineContours, which is not emptied first.
  auto decomposed = std::make_unique<TOutlineElements>(fElements->Parent());
  fElements->Decompose(*decomposed);
  TOutlineContours& contours = decomposed->OutlineContours();
  for (int32_t i = 0; i < contours.Count(); ++i) {
    // The direction is reversed per contour on request, for callers whose matrix mirrors the shape
    // or that need the opposite winding.
    if (aOppositeDirection)
      contours[i]->ChangeDirection();
    contours[i]->TransMatrix(aMatrix);
    aOutlineContours.AddDuplicateFrom(*contours[i]);
  }
  TGarbageCollector::Collect(std::move(decomposed));
}

// Copies the elements, breaking up just the selected ones, and returns the indexes their pieces
// have in the new list. For path, component with 2 contours, path and a selection of 1, the result
// has 4 elements and aSelectionOut holds 1 and 2.
void TOutlineBase::ConvertToSimple(TOutlineElements& aElements, const TElementSelection& aSelectionIn,
                                   TElementSelection& aSelectionOut) const {
  // Cleared before the input selection is read, so the two selections must be different objects.
  aSelectionOut.Clear();
  fElements->ForceValidIndexes();
  for (int32_t i = 0; i < fElements->Count(); ++i) {
    const int32_t first = aElements.Count();
    const TOutlineElement& element = fElements->Items(i);
    if (!aSelectionIn.SelectionExists(i)) {
      aElements.AddElement(element);
      continue;
    }
    element.CopyDecomposed(aElements);
    for (int32_t k = first; k < aElements.Count(); ++k)
      aSelectionOut.AddSelection(k);
  }
}

void TOutlineBase::Decompose(const TElementSelection& aSelectionIn, TElementSelection& aSelectionOut) {
  // With nothing selected the outline and its hinting stay untouched, and aSelectionOut is not
  // cleared either.
  if (aSelectionIn.Count() == 0)
    return;
  TOutlineElements result(this);
  // The result has to be complete before Clear(), because it is built from the elements that
  // Clear() removes. Clear() drops the instructions too; they address points by number, and
  // decomposing changes the numbering.
  ConvertToSimple(result, aSelectionIn, aSelectionOut);
  Clear();
  fElements->Assign(result);
  Changed();
}

namespace {

bool MarkedForDeletion(const TCompositeMember& aMember) {
  const auto* glyph = dynamic_cast<const TGlyphContainer*>(aMember.GetGlyph());
  return glyph && glyph->States.Contains(gsDeletePending);
}

} // namespace

// Prepares for the removal of glyphs: references to glyphs awaiting deletion are replaced by their
// contours, while other components remain references. Without such a reference nothing changes.
void TOutlineBase::DecomposeComponentsMarkedForDeletion() {
  TElementSelection marked, out;
  for (int32_t i = 0; i < fElements->Count(); ++i)
    if (auto* c = fElements->Items(i).AsComponent(); c && MarkedForDeletion(c->Component()))
      marked.AddSelection(i);
  Decompose(marked, out);
}

bool TOutlineBase::HasComponentsMarkedForDeletion() const {
  for (TCompositeMember* member : fElements->OutlineComponents())
    if (MarkedForDeletion(*member))
      return true;
  return false;
}

bool TOutlineBase::ContainsScaledComponent() const {
  for (TCompositeMember* member : fElements->OutlineComponents())
    if (member->IsScaled())
      return true;
  return false;
}

bool TOutlineBase::NeedsSimplification(TFontMasterReferenceList& aMasters, bool aAllMembers) const {
  bool found = false;
  for (TCompositeMember* member : fElements->OutlineComponents()) {
    auto* glyph = dynamic_cast<TGlyphContainer*>(member->GetGlyph());
    if (!glyph || !(aAllMembers || MarkedForDeletion(*member)))
      continue;
    // No early return at the first hit: the masters of the remaining members have to be gathered
    // as well. They are added to aMasters without duplicates.
    found = true;
    for (int32_t i = 0; i < glyph->Layers().Count(); ++i)
      aMasters.AddUnique(&glyph->Layers().Items(i).Master());
  }
  return found;
}

bool TOutlineBase::CheckIntersectingElements(TElementSelection& aIntersectingElements,
                                             TElementSelection& aIntersectingComponents,
                                             TCoordinateList* aContoursPoints, TCoordinateList* aComponentsPoints) {
  return fElements->CheckIntersectingElements(aIntersectingElements, aIntersectingComponents, aContoursPoints,
                                              aComponentsPoints);
}

// The dry run of AddOnCurveExtremes: the first argument false makes the list report the places in
// aOffCurveExtremePoints instead of inserting points there.
bool TOutlineBase::NeedsAddOnCurveExtremes(TCoordinateList& aOffCurveExtremePoints, bool aLocal) {
  const TDoubleRect box = fParent ? BoundingBoxOn() : fElements->OutlineContours().CalculateContourOnBoundings();
  return fElements->InsertOnCurveExtremePoints(false, &aOffCurveExtremePoints, aLocal, true, box);
}

bool TOutlineBase::CheckRedundantPoints(TPointSelection& aRedundantPoints, TPointSelection& aSuspiciousPoints,
                                        bool aAllowOnCurveDiagonals, bool aAllowOffCurveDiagonals,
                                        double aMaximumRedundantOnCurvePointDistance,
                                        double aMaximumRedundantOffCurvePointDistance) {
  return fElements->CheckRedundantPoints(aRedundantPoints, aSuspiciousPoints, aAllowOnCurveDiagonals,
                                         aAllowOffCurveDiagonals, aMaximumRedundantOnCurvePointDistance,
                                         aMaximumRedundantOffCurvePointDistance);
}

// Judges a rounded copy, so the coordinates of this outline keep their precision. The copy has no
// parent and therefore no layer that could be notified.
bool TOutlineBase::CheckContourDirection(TElementSelection& aContoursWrongDirection,
                                         TElementSelection& aContoursOverlapping) {
  // Tiny coordinate noise must not flip a verdict.
  TOutlineBase copy(nullptr);
  copy.CopyFromEx(*this);
  copy.Elements().RoundCoordinatesEx(3);
  return copy.Elements().CheckContourDirection(aContoursWrongDirection, aContoursOverlapping);
}

bool TOutlineBase::AddOnCurveExtremes(bool Local) {
  // The box is taken once, before the first insertion, so the contours are compared against the
  // same extremes. Without a parent there is no maintained cache and it is computed from the
  // contours.
  const TDoubleRect box = fParent ? BoundingBoxOn() : fElements->OutlineContours().CalculateContourOnBoundings();
  bool inserted = false;
  TOutlineContours& contours = fElements->OutlineContours();
  for (int32_t c = 0; c < contours.Count(); ++c)
    inserted = contours[c]->InsertOnCurveExtremePoints(true, nullptr, Local, true, box) || inserted;
  if (inserted)
    fElements->Changed();
  return inserted;
}

// Replaces components by contours throughout and discards the hinting. The contours are collected
// before Clear() takes their source away.
void TOutlineBase::Decompose() {
  TOutlineContours contours;
  ConvertToSimple(contours);
  Clear();
  fElements->AddContours(contours);
  Changed();
}

// The glyf format has no entry that mixes contours and components, and SaveToStreamTTF raises for
// such a glyph; after this call the outline is no longer a hybrid.
void TOutlineBase::DecomposeHybrids() {
  if (GlyphType() == gtHybrid)
    Decompose();
}

// Turns nested references into a single level: a member that is itself a composite is replaced by
// that composite's members with their transformations combined. At depth 0 or 1 there is nothing
// to do. The hinting bytes are kept.
void TOutlineBase::FlattenComponents() {
  if (NumberOfComponentDepth() < 2)
    return;
  auto flat = std::make_unique<TOutlineElements>(this);
  flat->OnChange = [this](TOutlineElements&) { Changed(); };
  TCM identity;
  IdentityMatrix(identity);
  fElements->AddFlattened(*flat, identity);
  // The old list loses its callback before it is handed on, since it may be destroyed later, when
  // this outline could be gone. After the swap, flat holds that old list, and references obtained
  // from it earlier no longer describe this outline.
  fElements->OnChange = nullptr;
  std::swap(fElements, flat);
  TGarbageCollector::Collect(std::move(flat));
  Changed();
}

// Draws a hollow box from two rectangles. For width 500, height 700 and thickness 50 the outer one
// spans (256, 0) to (756, 700) and the inner one (306, 50) to (706, 650). The outer runs clockwise
// and the inner counter-clockwise, so the inner area stays empty under the nonzero winding rule.
void TOutlineBase::AddMissingGlyphOutlines(int32_t TheWidth, int32_t TheHeight, int32_t Thickness) {
  Clear();
  const double x0 = 256, x1 = 256 + TheWidth;
  auto rectangle = [this](std::initializer_list<TCoordinatePoint> aPoints) {
    auto contour = std::make_unique<TContour>(bcQuadraticTTF);
    for (const TCoordinatePoint& p : aPoints)
      contour->AddNewPointDouble(p.X, p.Y, true);
    fElements->AddPath(std::move(contour));
  };
  rectangle({{x0, 0}, {x0, double(TheHeight)}, {x1, double(TheHeight)}, {x1, 0}});
  rectangle({{x0 + Thickness, double(Thickness)},
             {x1 - Thickness, double(Thickness)},
             {x1 - Thickness, double(TheHeight - Thickness)},
             {x0 + Thickness, double(TheHeight - Thickness)}});
}

void TOutlineBase::RemoveHintingData() {
  fInstructionStream.Clear();
  Changed();
}

int64_t TOutlineBase::HintingDataCopyFrom(TStream& Source, int64_t Count) {
  // A count of 0 must not get through to CopyFrom, where it would mean the whole source stream.
  if (Count <= 0)
    return 0;
  return fInstructionStream.CopyFrom(Source, Count);
}

// --- Drawing and text ----------------------------------------------------------------------------

void TOutlineBase::DrawOnBitmap(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOptions,
                                const TOutlinePositionScaleTransformData& aTransform) const {
  DrawOutlineOnCanvas(aCanvas, *fElements, aOptions, aTransform);
}

// Components are resolved first, then the curves become cubic, so the path text needs neither
// references nor quadratic segments.
std::string TOutlineBase::ToPath(bool aSingleLine, std::string_view aFill) const {
  TOutlineContours contours;
  ConvertToSimple(contours);
  contours.SetAllBezierCurves(bcCubicCFF, 1.0);
  contours.OrderBySVG();
  return contours.ToPath(aSingleLine, aFill);
}

// --- glyf entries --------------------------------------------------------------------------------

void TOutlineBase::LoadFromGlyfStream(TStream& StreamData, int32_t aGlyphId, int64_t StartPos, int64_t EndPos) {
  // The layer hears of the new outline once, not once per contour.
  fElements->BeginQuiet();
  // BeginQuiet and EndQuiet have to be paired on the error path as well, or the list would stay
  // silent for later edits.
  try {
    ReadGlyfEntry(StreamData, aGlyphId, StartPos, EndPos);
  } catch (...) {
    fElements->EndQuiet();
    throw;
  }
  fElements->EndQuiet();
}

// Parses one entry: 1 or more contours is a simple glyph, -1 a composite, anything else gives a
// warning and an empty outline. Reads past the end return 0, so parsing runs to its end and the
// overrun is judged once at the bottom.
void TOutlineBase::ReadGlyfEntry(TStream& StreamData, int32_t aGlyphId, int64_t StartPos, int64_t EndPos) {
  Clear();
  TGlyfEntry entry(StreamData, StartPos, EndPos);
  const int16_t numberOfContours = entry.I16();
  auto readBox = [&] {
    const int16_t xMin = entry.I16(), yMin = entry.I16(), xMax = entry.I16(), yMax = entry.I16();
    fBoundingBoxPoint = MakeDoubleRect(xMin, yMin, xMax, yMax);
  };
  if (numberOfContours >= 1) {
    readBox();
    // The working lists live on with the thread: a font's glyphs are read
    // one after another.
    thread_local std::vector<uint16_t> tEndPts;
    thread_local std::vector<uint8_t> tFlags;
    thread_local std::vector<int32_t> tXs, tYs;
    std::vector<uint16_t>& endPts = tEndPts;
    endPts.assign(static_cast<size_t>(numberOfContours), 0);
    for (uint16_t& e : endPts)
      e = entry.U16();
    // The last end point plus one is the number of points. 65535 wraps to 0 in 16 bits and is
    // refused in the next step.
    const uint16_t pointCount = uint16_t(endPts.back() + 1);
    if (pointCount == 0)
      RaiseFontExceptionFmt("Simple Glyph with %d number of points", {int32_t(pointCount)});
    // Strictly rising end points, together with pointCount taken from the last one, guarantee that
    // the contour loop below indexes the flag and coordinate lists inside their size.
    for (size_t i = 1; i < endPts.size(); ++i)
      if (endPts[i] <= endPts[i - 1]) {
        // A contour would have no points or a negative size: malformed.
        TWarningCollector::AddFmt("Contour end points do not increase in glyph %d", {aGlyphId});
        StreamData.SetPosition(std::min(entry.Position(), EndPos));
        return;
      }
    const uint16_t instructionLength = entry.U16();
    // An oversized length copies nothing, yet it still moves the position, so the data counts as
    // overrun.
    if (instructionLength <= entry.Remaining())
      entry.Copy(fInstructionStream, instructionLength);
    else
      entry.Skip(instructionLength);
    // Old values from the previous glyph may remain after resize; the loop below overwrites each
    // of them, as n ends exactly at pointCount.
    tFlags.resize(pointCount);
    uint8_t* const flags = tFlags.data();
    size_t coordinateBytes = 0;
    for (size_t n = 0; n < pointCount;) {
      const uint8_t flag = entry.U8();
      uint32_t repeat = 0;
      if (flag & kRepeat) {
        repeat = entry.U8();
        // Keeps the fill inside the list. With 10 points, n = 7 and a repeat of 5, 13 exceeds 10
        // and the repeat is cut to 2, which covers points 8 and 9.
        if (n + 1 + repeat > pointCount) {
          TWarningCollector::AddFmt("Invalid repeat count in glyf data! Pos %d", {entry.Position()});
          repeat = uint32_t(pointCount - n - 1);
        }
      }
      flags[n] = flag;
      if (repeat > 0)
        std::memset(flags + n + 1, flag, repeat);
      n += repeat + 1;
      // Bytes the point's coordinates take: 1 short, 0 same, else 2, for x and for y.
      const size_t each = size_t((flag & kXShort) ? 1 : (flag & kXSame) ? 0 : 2) +
                          size_t((flag & kYShort) ? 1 : (flag & kYSame) ? 0 : 2);
      // Summed up so that the later Take() can test the coordinate block in one go. Flag 0x09 with
      // repeat 3 stands for 4 points with two-byte x and y: 4 * 4 = 16 bytes.
      coordinateBytes += each * (repeat + 1);
    }
    tXs.resize(pointCount);
    tYs.resize(pointCount);
    int32_t* const xs = tXs.data();
    int32_t* const ys = tYs.data();
    // All x coordinates, then all y coordinates, each a delta from the one before.
    auto decode = [&](auto aByte, auto aWord) {
      auto axis = [&](uint8_t aShort, uint8_t aSame, int32_t* aValues) {
        int32_t value = 0;
        for (size_t i = 0; i < pointCount; ++i) {
          // With a one-byte delta the "same" bit is the sign: set means plus, clear means minus.
          // Without the short bit it means the coordinate is unchanged and no byte is stored.
          if (flags[i] & aShort)
            value += (flags[i] & aSame) ? aByte() : -int32_t(aByte());
          else if (!(flags[i] & aSame))
            value += aWord();
          aValues[i] = value;
        }
      };
      axis(kXShort, kXSame, xs);
      axis(kYShort, kYSame, ys);
    };
    if (const uint8_t* p = entry.Take(coordinateBytes)) {
      // All coordinates lie inside the entry: read them without a check each.
      decode([&p]() -> int32_t { return *p++; },
             [&p]() -> int32_t {
               // The cast through int16_t restores the sign: the bytes FE D4 give -300.
               const int32_t word = int16_t(uint16_t(p[0] << 8 | p[1]));
               p += 2;
               return word;
             });
    } else {
      // The block is truncated: each value is read with its own check, missing ones become 0, and
      // the position runs past the end.
      decode([&entry]() -> int32_t { return entry.U8(); }, [&entry]() -> int32_t { return entry.I16(); });
    }
    size_t first = 0;
    fElements->Reserve(numberOfContours);
    // End points are inclusive. For end points 3 and 7 the first contour takes points 0 to 3 and
    // the second 4 to 7.
    for (uint16_t last : endPts) {
      auto contour = std::make_unique<TContour>(bcQuadraticTTF);
      contour->Reserve(int32_t(last - first + 1));
      // Room was reserved: adding cannot fail once the point is made.
      for (size_t i = first; i <= last; ++i)
        contour->Add(new TTrueTypePoint({double(xs[i]), double(ys[i])}, (flags[i] & kOnCurve) != 0));
      fElements->AddPath(std::move(contour));
      first = size_t(last) + 1;
    }
  } else if (numberOfContours == -1) {
    readBox();
    // Most composites have two members.
    fElements->Reserve(2);
    uint16_t flags = 0;
    // Adds at least one member, then goes on while the flags announce another and bytes remain;
    // data that ends early does not produce an extra empty member.
    do {
      flags = entry.U16();
      TCompositeMember& m = fElements->AddComponent().Component();
      m.GlyphIndexOrg = entry.U16();
      if (flags & kArgsAreXY) {
        m.AreXYValues = true;
        // Both offsets have the same width, given by one flag. Single bytes are signed, so 0xFF
        // moves by -1 and not by 255.
        m.offsetX = (flags & kArgWords) ? entry.I16() : int8_t(entry.U8());
        m.offsetY = (flags & kArgWords) ? entry.I16() : int8_t(entry.U8());
      } else {
        TWarningCollector::Add("no flagXYValues");
        m.AreXYValues = false;
        m.offsetX = m.offsetY = 0;
        m.Match1 = int8_t((flags & kArgWords) ? entry.U16() : entry.U8());
        m.Match2 = int8_t((flags & kArgWords) ? entry.U16() : entry.U8());
      }
      // The three scale flags exclude one another in a well-formed entry; if several are set, the
      // first one tested decides how many values are read. In F2Dot14, 0x4000 is 1.0.
      if (flags & kHaveScale) {
        m.xScale = m.yScale = entry.F2Dot14();
      } else if (flags & kHaveXYScale) {
        m.xScale = entry.F2Dot14();
        m.yScale = entry.F2Dot14();
      } else if (flags & kHaveTwoByTwo) {
        m.xScale = entry.F2Dot14();
        m.scale01 = entry.F2Dot14();
        m.scale10 = entry.F2Dot14();
        m.yScale = entry.F2Dot14();
        // Quarter turns and mirrorings along the diagonal have both values at 1 or -1 and pass
        // without a warning.
        if (std::fabs(m.scale01) != 1 || std::fabs(m.scale10) != 1)
          TWarningCollector::AddFmt("Composite glyph member with rare scale (%.2f, %.2f)", {m.scale01, m.scale10});
      }
      m.UseRound = (flags & kRoundXY) != 0;
      m.UseMetrics = (flags & kUseMyMetrics) != 0;
      m.OverlapCompound = (flags & kOverlapCompound) != 0;
      m.ScaledComponentOffset = (flags & kScaledOffset) != 0;
      m.UnscaledComponentOffset = (flags & kUnscaledOffset) != 0;
    } while ((flags & kMoreComponents) && entry.Remaining() > 0);
    // flags still holds those of the last member read, which is where WriteComposites sets this
    // bit too.
    if (flags & kHaveInstructions) {
      const uint16_t length = entry.U16();
      entry.Copy(fInstructionStream, length);
    }
  } else {
    TWarningCollector::AddFmt("Unexpected number of contours %d in glyph %d", {int32_t(numberOfContours), aGlyphId});
  }
  // An entry that ran past its end may contain invented zeros, so contours, components and
  // instructions are dropped as a whole.
  if (entry.Position() > EndPos) {
    fInstructionStream.Clear();
    fElements->Clear();
    TWarningCollector::AddFmt("Invalid outline data, as it exceeds boundary %d, %d", {entry.Position(), EndPos});
  }
  // The stream never ends up beyond the entry, even after an overrun.
  StreamData.SetPosition(std::min(entry.Position(), EndPos));
}

// Writes the part after the header: end points, instructions, flags, then x and y bytes. These
// blocks are collected separately because the flags come first but depend on the deltas.
void TOutlineBase::WriteSimple(TStream& StreamData, bool aHasOverlap, bool aIncludeHinting) {
  TOutlineContours& contours = fElements->OutlineContours();
  int32_t total = 0;
  for (int32_t c = 0; c < contours.Count(); ++c) {
    if (contours[c]->Count() == 0)
      RaiseFontException("Simple Glyph with 0 number of points");
    total += contours[c]->Count();
    // The format stores the index of each contour's last point, counted over the whole glyph:
    // contours of 4 and 3 points give 3 and 6.
    WriteUInt16BE(StreamData, uint32_t(total - 1));
  }
  const bool hinting = aIncludeHinting && HasHintingData();
  // The length field is mandatory, so 0 is written when there is no hinting or it is not wanted.
  WriteUInt16BE(StreamData, hinting ? uint32_t(SizeOfInstructions()) : 0);
  if (hinting)
    StreamData.CopyFrom(fInstructionStream, 0);
  std::vector<uint8_t> flags, xBytes, yBytes;
  flags.reserve(size_t(total));
  int32_t lastX = 0, lastY = 0;
  // Appends one delta in its shortest form and returns the matching flag bits. 0 takes no byte and
  // sets "same"; 100 takes one byte with both bits set; -100 takes the byte 100 with the short bit
  // alone; -300 takes the bytes FE D4 and sets no bit.
  auto coordinate = [](std::vector<uint8_t>& aBytes, int32_t aDelta, uint8_t aShort, uint8_t aSame) -> uint8_t {
    if (aDelta == 0)
      return aSame;
    if (std::abs(aDelta) <= 255) {
      aBytes.push_back(uint8_t(std::abs(aDelta)));
      return uint8_t(aShort | (aDelta > 0 ? aSame : 0));
    }
    aBytes.push_back(uint8_t(uint16_t(aDelta) >> 8));
    aBytes.push_back(uint8_t(aDelta));
    return 0;
  };
  for (int32_t c = 0; c < contours.Count(); ++c)
    for (int32_t i = 0; i < contours[c]->Count(); ++i) {
      const TTrueTypePoint& p = *contours[c]->Items(i);
      // Deltas are formed between rounded positions, not rounded themselves, so rounding errors do
      // not add up along the contour.
      const int32_t x = Clamp16(RoundToInt(p.Coordinate.X)), y = Clamp16(RoundToInt(p.Coordinate.Y));
      uint8_t flag = p.OnCurve ? kOnCurve : 0;
      // The overlap bit belongs on the glyph's first flag; flags is empty just for that point.
      if (flags.empty() && aHasOverlap)
        flag |= kOverlapSimple;
      flag |= coordinate(xBytes, int16_t(x - lastX), kXShort, kXSame);
      flag |= coordinate(yBytes, int16_t(y - lastY), kYShort, kYSame);
      lastX = x;
      lastY = y;
      flags.push_back(flag);
    }
  std::vector<uint8_t> packed;
  for (size_t i = 0; i < flags.size();) {
    size_t run = 1;
    // The count byte holds the additional repetitions, at most 255, hence runs of up to 256. Five
    // equal flags become the flag with the repeat bit and the byte 4.
    while (i + run < flags.size() && flags[i + run] == flags[i] && run < 256)
      ++run;
    if (run == 1) {
      packed.push_back(flags[i]);
    } else {
      packed.push_back(flags[i] | kRepeat);
      packed.push_back(uint8_t(run - 1));
    }
    i += run;
  }
  WriteBytes(StreamData, packed);
  WriteBytes(StreamData, xBytes);
  WriteBytes(StreamData, yBytes);
}

// Writes one record per component, in element order. The flags go out first, so they are worked
// out completely before the offsets and scales that they describe.
void TOutlineBase::WriteComposites(TStream& StreamData, bool aHasOverlap, bool aInstructions, bool aWoff) const {
  const auto components = Components(*fElements);
  for (size_t i = 0; i < components.size(); ++i) {
    const TCompositeMember& m = components[i]->Component();
    const int64_t x = RoundToInt(m.offsetX), y = RoundToInt(m.offsetY);
    uint16_t flags = kArgsAreXY;
    // One offset outside the signed byte range makes both of them words: x = 200, y = 5 is stored
    // in 4 bytes.
    const bool words = x < -128 || x > 127 || y < -128 || y > 127;
    if (words)
      flags |= kArgWords;
    if (m.UseRound)
      flags |= kRoundXY;
    // The smallest form that fits is chosen: no scale for 1 and 1, one value for equal factors
    // (0.5 is 0x2000), two for different ones, and the full matrix as soon as there is a
    // noticeable skew.
    const bool noSkew = std::fabs(m.scale01) < 1e-7 && std::fabs(m.scale10) < 1e-7;
    if (noSkew) {
      if (m.xScale != 1 || m.yScale != 1)
        flags |= m.xScale == m.yScale ? kHaveScale : kHaveXYScale;
    } else {
      flags |= kHaveTwoByTwo;
    }
    const bool last = i + 1 == components.size();
    if (!last)
      flags |= kMoreComponents;
    if (last && aInstructions)
      flags |= kHaveInstructions;
    if (m.UseMetrics)
      flags |= kUseMyMetrics;
    if (i == 0 && aHasOverlap && !aWoff)
      flags |= kOverlapCompound;
    if (m.ScaledComponentOffset)
      flags |= kScaledOffset;
    if (m.UnscaledComponentOffset)
      flags |= kUnscaledOffset;
    WriteUInt16BE(StreamData, flags);
    const TOutlineGlyph* glyph = m.GetGlyph();
    // A connected glyph supplies its present index, which may have changed since loading. The
    // index read from the file serves only unresolved members.
    WriteUInt16BE(StreamData, uint32_t(glyph ? glyph->GlyphIndex() : m.GlyphIndexOrg));
    if (words) {
      WriteInt16BE(StreamData, Clamp16(x));
      WriteInt16BE(StreamData, Clamp16(y));
    } else {
      WriteByte(StreamData, uint8_t(int8_t(x)));
      WriteByte(StreamData, uint8_t(int8_t(y)));
    }
    if (flags & kHaveScale) {
      WriteF2Dot14BE(StreamData, m.xScale);
    } else if (flags & kHaveXYScale) {
      WriteF2Dot14BE(StreamData, m.xScale);
      WriteF2Dot14BE(StreamData, m.yScale);
    } else if (flags & kHaveTwoByTwo) {
      WriteF2Dot14BE(StreamData, m.xScale);
      WriteF2Dot14BE(StreamData, m.scale01);
      WriteF2Dot14BE(StreamData, m.scale10);
      WriteF2Dot14BE(StreamData, m.yScale);
    }
  }
}

void TOutlineBase::SaveToStreamTTF(TStream& StreamData, bool aHasOverlap, bool aIncludeHinting, bool) {
  const TGlyphType type = GlyphType();
  // An empty glyph is stored as an entry of length zero, without even a header.
  if (type == gtEmpty)
    return;
  if (type == gtHybrid)
    RaiseFontException("Glyph with both contours and composite glyph members not supported");
  WriteInt16BE(StreamData, type == gtSimple ? Clamp16(NumberOfContours()) : int16_t(-1));
  // A free-standing outline has no cache: its box is computed here.
  TDoubleRect box;
  if (fParent) {
    box = BoundingBox();
  } else {
    const_cast<TOutlineBase*>(this)->CalcBoundingBoxes();
    box = fBoundingBoxPoint;
  }
  // Rounded outwards to whole units so that the stored box still encloses the outline. In font
  // coordinates Top carries the smallest y, which gives the order xMin, yMin, xMax, yMax.
  const TIntRect outer = DoubleRectToOuterRect(box);
  WriteInt16BE(StreamData, Clamp16(outer.Left));
  WriteInt16BE(StreamData, Clamp16(outer.Top));
  WriteInt16BE(StreamData, Clamp16(outer.Right));
  WriteInt16BE(StreamData, Clamp16(outer.Bottom));
  if (type == gtSimple) {
    WriteSimple(StreamData, aHasOverlap, aIncludeHinting);
  } else {
    const bool instructions = aIncludeHinting && HasHintingData();
    WriteComposites(StreamData, aHasOverlap, instructions, false);
    // In a composite the instructions follow the last member, whose flags have already announced
    // them, so both steps must use the same condition.
    if (instructions) {
      WriteUInt16BE(StreamData, uint32_t(SizeOfInstructions()));
      StreamData.CopyFrom(fInstructionStream, 0);
    }
  }
}

// Component records alone, without contour count, box or instruction bytes. The last record still
// tells through its flag whether hinting exists, and the overlap bit is left out.
void TOutlineBase::SaveToStreamWoffComposite(TStream& StreamData) {
  WriteComposites(StreamData, false, HasHintingData(), true);
}

// --- Project and universal pieces ----------------------------------------------------------------

void TOutlineBase::LoadHintingDataFromStream(TStream& StreamData) {
  ReadSizedStream(StreamData, fInstructionStream);
  Changed();
}

void TOutlineBase::SaveHintingDataToStream(TStream& StreamData) const {
  WriteSizedStream(StreamData, fInstructionStream);
}

namespace {

void ReadInstructionBytes(TStream& aStream, TMemoryStream& aTarget, uint32_t aLength) {
  aTarget.Clear();
  // The length is compared with the bytes left before anything is copied, so a damaged length
  // raises a read error. The later test keeps a length of 0 from copying the entire stream.
  if (aLength > uint32_t(std::max<int64_t>(0, aStream.Size() - aStream.Position())))
    TStream::RaiseError("Stream read error");
  if (aLength)
    aTarget.CopyFrom(aStream, aLength);
}

} // namespace

// Kind 1 is a glyph of contours, kind 2 one of components; any other kind leaves the outline
// empty.
void TOutlineBase::LoadFromProjectStream(TStream& aStream, int32_t aVersion) {
  Clear();
  const uint16_t kind = ReadUInt16BE(aStream);
  if (kind == 1) {
    fBoundingBoxPoint = ReadDoubleRect(aStream);
    const int32_t count = int32_t(ReadUInt32BE(aStream));
    if (count <= 0)
      RaiseFontExceptionFmt("Simple Glyph with %d number of contours", {count});
    for (int32_t i = 0; i < count; ++i) {
      auto contour = std::make_unique<TContour>(bcQuadraticTTF);
      contour->LoadFromProjectStream(aStream, uint32_t(aVersion));
      fElements->AddPath(std::move(contour));
    }
    ReadSizedStream(aStream, fInstructionStream);
    // Versions above 3 carry one more byte here. Its value is not used, but it has to be consumed
    // or the next record would start one byte off.
    if (aVersion > 3)
      ReadByte(aStream);
  } else if (kind == 2) {
    fBoundingBoxPoint = ReadDoubleRect(aStream);
    const uint32_t count = ReadUInt32BE(aStream);
    // The announced count must fit into the remaining bytes before any member is created. The
    // product is formed in 64 bits, as a 32-bit count times the record size could overflow.
    if (int64_t(count) * kCompositeRecordRC13Size > std::max<int64_t>(0, aStream.Size() - aStream.Position()))
      TStream::RaiseError("Stream read error");
    for (uint32_t i = 0; i < count; ++i)
      fElements->AddComponent().Component().LoadFromStream(aStream);
    ReadSizedStream(aStream, fInstructionStream);
  }
}

void TOutlineBase::PreciseSaveToStreamEx(TStream& aStream) const {
  fElements->SaveToStreamEx(aStream);
  WriteSizedStream(aStream, fInstructionStream);
}

// Reads three generations: above 8 the element list's own format, matching PreciseSaveToStreamEx;
// 7 and 8 with four boxes and the outdated flag; up to 6 with the contour count first and a single
// box.
void TOutlineBase::PreciseLoadFromStreamEx(TStream& aStream, int32_t aVersion) {
  Clear();
  if (aVersion > 8) {
    fElements->LoadFromStreamEx(aStream);
    ReadSizedStream(aStream, fInstructionStream);
    return;
  }
  const uint8_t kind = ReadByte(aStream);
  if (kind == 1) {
    int32_t count = 0;
    if (aVersion <= 6) {
      count = ReadInt16BE(aStream);
      if (count <= 0)
        RaiseFontExceptionFmt("Simple Glyph with %d number of contours", {count});
      fBoundingBoxPoint = ReadDoubleRect(aStream);
    } else {
      fBoundingBoxPoint = ReadDoubleRect(aStream);
      fBoundingBoxInk = ReadDoubleRect(aStream);
      fBoundingBoxOn = ReadDoubleRect(aStream);
      fBoundingBoxRevSlanted = ReadDoubleRect(aStream);
      // Bytes above hoNo are pulled down to it, so the cast does not yield a larger value than
      // that.
      fHasOverlap2 = THasOverlap(std::min<uint8_t>(ReadByte(aStream), hoNo));
      const bool outdated = ReadBoolean(aStream);
      count = ReadInt16BE(aStream);
      if (count <= 0)
        RaiseFontExceptionFmt("Simple Glyph with %d number of contours", {count});
      for (int32_t i = 0; i < count; ++i) {
        auto contour = std::make_unique<TContour>(bcQuadraticTTF);
        contour->LoadFromStream(aStream);
        fElements->AddPath(std::move(contour));
      }
      fElements->DeleteInvalidElements();
      ReadSizedStream(aStream, fInstructionStream);
      // The stored boxes stand until the next change.
      fBoundingBoxesOutdated = outdated;
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      auto contour = std::make_unique<TContour>(bcQuadraticTTF);
      contour->LoadFromStream(aStream);
      fElements->AddPath(std::move(contour));
    }
    // This older layout stores the instruction length in 16 bits, unlike the sized stream of
    // versions 7 and 8.
    ReadInstructionBytes(aStream, fInstructionStream, ReadUInt16BE(aStream));
  } else if (kind == 2) {
    const int32_t contours = ReadInt16BE(aStream);
    if (contours != -1)
      RaiseFontExceptionFmt("Composite Glyph with %d number of contours", {contours});
    fBoundingBoxPoint = ReadDoubleRect(aStream);
    const uint16_t count = ReadUInt16BE(aStream);
    if (int64_t(count) * kCompositeRecordRC13Size > std::max<int64_t>(0, aStream.Size() - aStream.Position()))
      TStream::RaiseError("Stream read error");
    for (uint16_t i = 0; i < count; ++i)
      fElements->AddComponent().Component().LoadFromStream(aStream);
    ReadInstructionBytes(aStream, fInstructionStream, ReadUInt16BE(aStream));
    // Connecting members to their glyphs needs the font, which is reached through the parent; a
    // free-standing outline keeps the bare glyph indexes.
    if (fParent)
      fElements->InitCompositeConnections();
  }
}

void TOutlineBase::SaveToUniversalStream(TStream& aStream) const {
  fElements->SaveToStreamUniversal(aStream);
  WriteSizedStream(aStream, fInstructionStream);
}

void TOutlineBase::LoadFromUniversalStream(TStream& aStream, double aScale) {
  Clear();
  fElements->LoadFromStreamUniversal(aStream);
  // Skipped when the scale is practically 1, so the loaded coordinates stay exactly as stored.
  // Otherwise ScaleOutline also scales the glyph's anchors at this layer. The instruction bytes
  // come after the elements and are not scaled.
  if (!SameValueCoarse(aScale, 1))
    ScaleOutline(aScale);
  ReadSizedStream(aStream, fInstructionStream);
}

} // namespace qv::fontengine
