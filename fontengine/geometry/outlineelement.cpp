// The two element classes of an outline: a path owns one contour and
// forwards to it; a component resolves its glyph at the location of its own
// layer and works on that glyph's outline.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/pathdata.h"
#include "fontengine/geometry/selection.h"
#include "foundation/rtl/format.h"
#include "foundation/utils/garbagecollector.h"

#include <cmath>

namespace qv::fontengine {

// The component levels a contour is placed by, innermost first.
struct TComponentPlacement {
  TCM Matrix;
  // Points at the placement of the enclosing component, which sits in the stack frame of the
  // AddPlacedToPath call that is still running. A chain is therefore valid only while that drawing
  // lasts; null marks the outermost level.
  const TComponentPlacement* Outer;
};

namespace {

// An index a contour's drawing asks for, -1 to Count + 1, wrapped into the
// contour without a division; anything else the long way.
inline int32_t Wrap(int32_t i, int32_t n) {
  // The count must be above zero. With 4 points, -1 becomes 3 and 5 becomes 1.
  if (i >= 0 && i < n)
    return i;
  if (i < 0 && i >= -n)
    return i + n;
  if (i >= n && i < 2 * n)
    return i - n;
  // The remainder keeps the sign of the index in C++, so the count is added before the second
  // remainder: with 4 points, -6 gives -2 and then 2.
  return (n + i % n) % n;
}

// A contour's points as they are.
struct TPlainPoints {
  // Taking the address of the first entry needs a contour with at least one point, so callers turn
  // empty ones away first. The pointer reaches into the contour's own storage, so the contour must
  // not change while this view is in use.
  explicit TPlainPoints(const TContour& aContour) : Points(&*aContour.begin()), N(aContour.Count()) {
    // Each point is an object of its own: ask for all of them at once
    // rather than wait for each in turn.
    for (int32_t i = 0; i < N; ++i)
      __builtin_prefetch(Points[i]);
  }
  const TTrueTypePoint* const* Points;
  int32_t N;
  int32_t Count() const { return N; }
  bool OnCurve(int32_t i) const { return Points[i]->OnCurve; }
  // Takes an index already inside the contour; only the Near methods wrap.
  TCoordinatePoint At(int32_t i) const { return Points[i]->Coordinate; }
  // Any index, wrapped around the contour.
  TCoordinatePoint Near(int32_t i) const { return Points[Wrap(i, N)]->Coordinate; }
  bool NearOnCurve(int32_t i) const { return Points[Wrap(i, N)]->OnCurve; }
};

// A component glyph's contour read through its placements, as a decomposed
// copy would hold it: each level's matrix applied in turn, from the
// innermost out, and with Reversed the points of a contour of three or more
// in the opposite order from the same first point.
struct TPlacedPoints {
  TPlacedPoints(const TContour& aContour, const TComponentPlacement* aPlacement, bool aReversed)
      : Points(&*aContour.begin()), N(aContour.Count()), Placement(aPlacement), Reversed(aReversed) {
    for (int32_t i = 0; i < N; ++i)
      __builtin_prefetch(Points[i]);
  }
  const TTrueTypePoint* const* Points;
  int32_t N;
  const TComponentPlacement* Placement;
  bool Reversed;
  int32_t Count() const { return N; }
  int32_t Index(int32_t i) const {
    i = Wrap(i, N);
    // Point 0 keeps its place and the others are mirrored: with 4 points the order becomes 0, 3,
    // 2, 1. Two points stay as they are, since 2 - 1 is 1 again.
    return Reversed && i != 0 ? N - i : i;
  }
  bool OnCurve(int32_t i) const { return Points[Index(i)]->OnCurve; }
  TCoordinatePoint At(int32_t i) const {
    TCoordinatePoint p = Points[Index(i)]->Coordinate;
    for (const TComponentPlacement* level = Placement; level; level = level->Outer) {
      const TCM& m = level->Matrix;
      // Both new coordinates are computed before p is replaced, so the second row still reads the
      // old X. The order of levels matters: an inner scale of 2 and an outer shift of 10 take X
      // from 3 to 6 to 16, while the opposite order would give 26.
      p = {m[0][0] * p.X + m[0][1] * p.Y + m[0][2], m[1][0] * p.X + m[1][1] * p.Y + m[1][2]};
    }
    return p;
  }
  TCoordinatePoint Near(int32_t i) const { return At(i); }
  bool NearOnCurve(int32_t i) const { return OnCurve(i); }
};

// Draws one contour: quadratic contours from the last point backwards,
// cubic ones forwards; a lone point as a move and a line to itself.
template <class TPoints, class TPath>
void EmitContourTo(const TPoints& C, const TBezierCurve aCurve, TPath& aPath, const TCM& aMatrix) {
  const int32_t n = C.Count();
  // TransformPoint and PointToSinglePoint, in place.
  const double m00 = aMatrix[0][0], m01 = aMatrix[0][1], m02 = aMatrix[0][2];
  const double m10 = aMatrix[1][0], m11 = aMatrix[1][1], m12 = aMatrix[1][2];
  // The sums are done in double and narrowed to float only at the end. Midpoints are taken before
  // this step, in the contour's own coordinates.
  auto device = [&](const TCoordinatePoint& p) {
    return TSinglePoint{float(m00 * p.X + m01 * p.Y + m02), float(m10 * p.X + m11 * p.Y + m12)};
  };
  // Reads through Near, because the cubic branch asks for indexes up to n + 1.
  auto P = [&](int32_t i) { return device(C.Near(i)); };
  if (n == 1) {
    aPath.MoveTo(P(0));
    aPath.LineTo(P(0));
    return;
  }
  if (aCurve == bcQuadraticTTF) {
    // The path must start on the curve. If the last point is off the curve, the start is the first
    // point when that one is on it, or else the point midway between the two, and the last point
    // is then the first control point to draw.
    int32_t i;
    TCoordinatePoint start;
    if (C.OnCurve(n - 1)) {
      start = C.At(n - 1);
      i = n - 2;
    } else {
      start = C.OnCurve(0) ? C.At(0) : MidPoint(C.At(0), C.At(n - 1));
      i = n - 1;
    }
    aPath.MoveTo(device(start));
    while (i >= 0) {
      const TCoordinatePoint q = C.At(i);
      const bool qOn = C.OnCurve(i);
      --i;
      if (qOn) {
        aPath.LineTo(device(q));
        continue;
      }
      // Two neighbouring off-curve points imply an on-curve point halfway between them. At point 0
      // the neighbour is index -1, which wraps to the last point, so the final curve ends where
      // the path began. With points on, off, on, off the curves are 3 to 2 and 1 to 0, starting
      // from 0.
      TCoordinatePoint end;
      if (C.NearOnCurve(i)) {
        end = C.Near(i);
        --i;
      } else {
        end = MidPoint(q, C.Near(i));
      }
      aPath.QuadCurveTo(device(q), device(end));
    }
    return;
  }
  // c is the first point after the start. If neither of the first two points is on the curve, they
  // are the controls of a segment that leaves the last point, so the path starts there.
  int32_t c;
  if (C.OnCurve(0)) {
    aPath.MoveTo(P(0));
    c = 1;
  } else if (C.OnCurve(1)) {
    aPath.MoveTo(P(1));
    c = 2;
  } else {
    aPath.MoveTo(P(n - 1));
    c = 0;
  }
  while (c < n) {
    if (C.OnCurve(c)) {
      aPath.LineTo(P(c));
      ++c;
    } else {
      // Off-curve points must come in pairs followed by an on-curve point. The last segment may
      // wrap: with points off, on, off, off, on, off the path starts at 1, draws 2, 3, 4 and then
      // 5, 0, 1.
      aPath.CurveTo(P(c), P(c + 1), P(c + 2));
      c += 3;
    }
  }
}

// The recording path, the one every drawing fills, takes its commands
// without a virtual call each.
template <class TPoints>
void EmitContour(const TPoints& C, const TBezierCurve aCurve, TPathData& aPath, const TCM& aMatrix) {
  if (auto* recording = dynamic_cast<TRecordingPathData*>(&aPath))
    EmitContourTo(C, aCurve, *recording, aMatrix);
  else
    EmitContourTo(C, aCurve, aPath, aMatrix);
}

std::string UfoPointType(const TContour& C, int32_t i) {
  const TTrueTypePoint& p = *C[i];
  // Off-curve points carry no type attribute. The other results start with a space, so ExportToUFO
  // can append them directly after the y value.
  if (!p.OnCurve)
    return {};
  if (i == 0 && !C.Closed())
    return " type=\"move\"";
  // The type describes the segment arriving at this point, so the point before it decides between
  // a line and a curve.
  if (C.PointNear(i, -1)->OnCurve)
    return " type=\"line\"";
  return C.BezierCurve() == bcQuadraticTTF ? " type=\"qcurve\"" : " type=\"curve\"";
}

} // namespace

// --- TOutlineElement --------------------------------------------------------------------------------

void TOutlineElement::Changed() const {
  if (fParent)
    fParent->Changed();
}

TBaseLayer* TOutlineElement::GetBaseLayer() const {
  // An element without a parent has no layer to resolve against and raises here, whereas Changed
  // simply does nothing in that case.
  if (!fParent)
    RaiseInvalidCast();
  return fParent->GetBaseLayer();
}

void TOutlineElement::MoveElement(double aX, double aY) {
  // Goes through the element's own TransMatrix, so a path moves its points while a component
  // changes only its placement and leaves the shared glyph alone.
  TCM m;
  TranslationMatrix(m, aX, aY);
  TransMatrix(m);
}

// The element type names the class (paths and components have no
// subclasses): a virtual call instead of a dynamic_cast in the outline
// walks that run over every element of a font.
TOutlinePath* TOutlineElement::AsPath() {
  return GetElementType() == etPath ? static_cast<TOutlinePath*>(this) : nullptr;
}

TOutlineComponent* TOutlineElement::AsComponent() {
  return GetElementType() == etComponent ? static_cast<TOutlineComponent*>(this) : nullptr;
}

// --- TOutlinePath ------------------------------------------------------------------------------------

TOutlinePath::TOutlinePath(TOutlineElements* aParent, TBezierCurve aBezierCurve)
    : TOutlineElement(aParent), fContour(std::make_unique<TContour>(aBezierCurve)) {}

// Takes over the contour, which must not be null: the methods below use it without a check.
TOutlinePath::TOutlinePath(TOutlineElements* aParent, std::unique_ptr<TContour> aContour)
    : TOutlineElement(aParent), fContour(std::move(aContour)) {}

TOutlinePath::~TOutlinePath() = default;

void TOutlinePath::LoadFromStream(TStream& aStream) {
  fContour->LoadFromProjectStream(aStream, 10);
  Changed();
}

void TOutlinePath::SaveToStream(TStream& aStream) const { fContour->SaveToProjectStream(aStream); }

void TOutlinePath::SaveToStreamUniversal(TStream& aStream) const {
  WriteByte(aStream, etPath);
  SaveToStream(aStream);
}

void TOutlinePath::ExportToUFO(std::vector<std::string>& aOutput) const {
  aOutput.push_back("    <contour>");
  for (int32_t i = 0; i < fContour->Count(); ++i) {
    // Coordinates are written as whole numbers; the rounding affects the text only and leaves the
    // contour as it is.
    const TIntPoint p = RoundPoint((*fContour)[i]->Coordinate);
    aOutput.push_back(
        Format("      <point x=\"%d\" y=\"%d\"%s/>", {int64_t(p.X), int64_t(p.Y), UfoPointType(*fContour, i)}));
  }
  aOutput.push_back("    </contour>");
}

void TOutlinePath::CopyDecomposed(TOutlineElements& aDest) const {
  aDest.AddPath(bcQuadraticTTF).Contour().Assign(*fContour);
}

void TOutlinePath::CopyDecomposed(TOutlineContours& aDest) const { aDest.AddDuplicateFrom(*fContour); }

void TOutlinePath::AddFlattened(TOutlineElements& aDest, const TCM& aMatrix) const {
  TContour& c = aDest.AddPath(bcQuadraticTTF).Contour();
  // The matrix carries the placement of the enclosing components. It is applied to the copy, so
  // the glyph that supplied the contour stays unchanged.
  c.Assign(*fContour);
  c.TransMatrixComplete(aMatrix);
}

void TOutlinePath::TransMatrix(const TCM& aMatrix) {
  fContour->TransMatrixComplete(aMatrix);
  Changed();
}

void TOutlinePath::SetBezierCurve(TBezierCurve aBezierCurve, double aTolerance) {
  fContour->SetBezierCurve(aBezierCurve, aTolerance);
  Changed();
}

void TOutlinePath::OptimizeContour(double aTolerance) {
  fContour->OptimizeContour(aTolerance, true);
  Changed();
}

void TOutlinePath::ChangeContourDirection() {
  fContour->ChangeDirection();
  Changed();
}

void TOutlinePath::RoundCoordinates() {
  fContour->RoundCoordinates();
  Changed();
}

void TOutlinePath::RoundCoordinatesEx(int32_t aDecimals) { fContour->RoundCoordinatesEx(aDecimals); }

void TOutlinePath::ToggleOpenContour() { fContour->ToggleOpenContour(); }

void TOutlinePath::AddToPath(TPathData& aPathDataClosed, TPathData& aPathDataOpen,
                             const TOutlineDrawOptions& aOutlineDrawOptions, const TCM& aMatrix) const {
  // The point view below needs a first point, so an empty contour has to leave here.
  if (fContour->Count() == 0)
    return;
  // One decision picks both the target path and whether the contour is closed. An open contour
  // drawn in ocmClose mode therefore joins the closed ones.
  const bool close = fContour->Closed() || aOutlineDrawOptions.OpenContourMode == ocmClose;
  TPathData& path = close ? aPathDataClosed : aPathDataOpen;
  EmitContour(TPlainPoints(*fContour), fContour->BezierCurve(), path, aMatrix);
  if (close)
    path.ClosePath();
}

bool TOutlinePath::ElementInContour(const TContour& aContour) const { return fContour->InContour(aContour); }

const TContour* TOutlinePath::PointInElement(const TCoordinatePoint& aPoint, double aMargin) const {
  // The result points at the path's own contour and lasts only as long as the path keeps it.
  return fContour->PointInContour(aPoint, aMargin) ? fContour.get() : nullptr;
}

bool TOutlinePath::IntersectsWithContour(const TContour& aContour, TCoordinateList* aIntersectingPoints) const {
  return fContour->OverlapsWithContourInternaly(aContour, true, aIntersectingPoints, nullptr);
}

bool TOutlinePath::IntersectsWithElement(const TOutlineElement& aElement, TCoordinateList* aPoints) const {
  // Hands this contour to the other element, whose own class then decides how to test it; a
  // component, for instance, checks it against its decomposed outline.
  return aElement.IntersectsWithContour(*fContour, aPoints);
}

bool TOutlinePath::CompatibleBasic(const TOutlineElement& aElement) const {
  // Compares only the class and the number of points. Point types, curve kind and closedness can
  // still differ.
  const auto* other = dynamic_cast<const TOutlinePath*>(&aElement);
  return other && other->Contour().Count() == fContour->Count();
}

bool TOutlinePath::IsEmpty() const { return fContour->Count() == 0; }

TDoubleRect TOutlinePath::VisualBoundingBox() const { return fContour->CalculateVisualBoundingBox(); }

bool TOutlinePath::IsEqual(const TOutlineElement& aElement) const {
  const auto* other = dynamic_cast<const TOutlinePath*>(&aElement);
  return other && fContour->Equals(other->Contour());
}

bool TOutlinePath::OutOfBounds() const { return fContour->OutOfBounds(); }

// --- TOutlineComponent --------------------------------------------------------------------------------

TOutlineComponent::TOutlineComponent(TOutlineElements* aParent)
    : TOutlineElement(aParent), fComponent(std::make_unique<TCompositeMember>()) {}

TOutlineComponent::~TOutlineComponent() = default;

TOutlineGlyph& TOutlineComponent::Glyph() const {
  // A component whose glyph is not resolved raises here, so the methods that go through Glyph need
  // no null test of their own.
  TOutlineGlyph* g = fComponent->GetGlyph();
  if (!g)
    RaiseInvalidCast();
  return *g;
}

std::unique_ptr<TOutlineElements> TOutlineComponent::DecomposedCopy() const {
  const TComponentDepthGuard depth;
  const std::unique_ptr<TOutlineInstance> instance = Glyph().InstanceNeededEx(GetBaseLayer());
  // The copy gets the parent of the outline this component sits in, but is not added to it. Nested
  // components are resolved first, in the glyph's own coordinates, and only then is this
  // component's matrix applied to the whole result.
  auto copy = std::make_unique<TOutlineElements>(Parent() ? Parent()->Parent() : nullptr);
  instance->Elements().Decompose(*copy);
  copy->TransMatrix(fComponent->GetMatrix());
  return copy;
}

// Between this call and ReleaseDecomposed, the hit and intersection tests answer from a snapshot.
// Later changes to the glyph or to this component's matrix do not show in it until it is prepared
// again.
void TOutlineComponent::PrepareDecomposed() {
  // A copy left from an earlier bracket is not lost.
  ReleaseDecomposed();
  fDecomposed = DecomposedCopy();
}

void TOutlineComponent::ReleaseDecomposed() {
  // The copy is handed to the collector instead of being destroyed on the spot. Calling this with
  // nothing prepared has no effect.
  if (fDecomposed)
    TGarbageCollector::Collect(std::move(fDecomposed));
}

void TOutlineComponent::LoadFromStream(TStream& aStream) {
  if (!Parent())
    RaiseInvalidCast();
  TOutlineFont& font = Parent()->GetFontContainer();
  // The data is read into a temporary and the glyph looked up before fComponent is touched, so an
  // exception from either step leaves the component as it was. The glyph link is set after Assign
  // so that Assign cannot replace it.
  TCompositeMember member;
  member.LoadFromStreamEx(aStream);
  TOutlineGlyph& glyph = font.Glyph(member.GlyphIndexOrg);
  fComponent->Assign(member);
  fComponent->SetGlyphObject(&glyph);
}

void TOutlineComponent::SaveToStream(TStream& aStream) const { fComponent->SaveToStreamEx(aStream); }

void TOutlineComponent::SaveToStreamUniversal(TStream& aStream) const {
  WriteByte(aStream, etComponent);
  fComponent->SaveToStreamUniversal(aStream);
}

void TOutlineComponent::ExportToUFO(std::vector<std::string>& aOutput) const {
  const TCompositeMember& m = *fComponent;
  std::string attributes;
  // Appends one attribute to the text gathered so far, and only when its value departs from the
  // identity placement. A yScale of 0.5 with an xOffset of 12.4 and nothing else gives
  // yScale="0.5" xOffset="12".
  auto add = [&](bool aCondition, std::string_view aFormat, TVarRec aValue) {
    if (aCondition)
      attributes = Format(aFormat, {attributes, aValue});
  };
  add(std::fabs(m.xScale - 1) > 1e-7, "%s xScale=\"%g\"", m.xScale);
  add(std::fabs(m.scale01) > 1e-7, "%s xyScale=\"%g\"", m.scale01);
  add(std::fabs(m.scale10) > 1e-7, "%s yxScale=\"%g\"", m.scale10);
  add(std::fabs(m.yScale - 1) > 1e-7, "%s yScale=\"%g\"", m.yScale);
  // Rounded before the zero test, so an offset of 0.3 is left out and not written as 0.
  const int64_t x = RoundToInt(m.offsetX), y = RoundToInt(m.offsetY);
  add(x != 0, "%s xOffset=\"%d\"", x);
  add(y != 0, "%s yOffset=\"%d\"", y);
  aOutput.push_back(Format("  <component base=\"%s\"%s/>", {XmlEscape(Glyph().GlyphName()), attributes}));
}

void TOutlineComponent::CopyDecomposed(TOutlineElements& aDest) const {
  // Uses the overload below to resolve the component into a temporary owning list, then copies
  // each contour into the outline. The list frees its contours on return.
  TOutlineContours contours;
  CopyDecomposed(contours);
  for (int32_t i = 0; i < contours.Count(); ++i)
    aDest.AddPath(bcQuadraticTTF).Contour().Assign(*contours[i]);
}

void TOutlineComponent::CopyDecomposed(TOutlineContours& aDest) const {
  fComponent->ConvertCompositeIndexToSimpleEx(aDest, GetBaseLayer());
}

void TOutlineComponent::AddFlattened(TOutlineElements& aDest, const TCM& aMatrix) const {
  const TComponentDepthGuard depth;
  const TCM combined = MultiplyMatrices(aMatrix, fComponent->GetMatrix());
  const std::unique_ptr<TOutlineInstance> instance = Glyph().InstanceNeededEx(GetBaseLayer());
  TOutlineElements& outline = instance->Elements();
  // A glyph that contains components is flattened further with the joined matrix. One without them
  // is added as a single component and not as copied contours, so nested references come out one
  // level deep: A using B using C yields C placed directly, with both placements joined.
  if (outline.OutlineComponents().Count() > 0) {
    outline.AddFlattened(aDest, combined);
    return;
  }
  TCompositeMember& member = aDest.AddComponent().Component();
  member.SetMatrix(combined);
  member.SetGlyph(&Glyph());
}

void TOutlineComponent::TransMatrix(const TCM& aMatrix) { fComponent->TransMatrix(aMatrix); }

void TOutlineComponent::ChangeContourDirection() {
  // Only the flag flips, because the glyph's points are shared with its other uses. Drawing
  // applies it when the points are read, and a second call restores the first direction.
  fComponent->OppositeDirection = !fComponent->OppositeDirection;
  Changed();
}

void TOutlineComponent::RoundCoordinates() { fComponent->RoundOffset(); }

void TOutlineComponent::RoundCoordinatesEx(int32_t aDecimals) { fComponent->RoundOffsetEx(aDecimals); }

void TOutlineComponent::AddToPath(TPathData& aPathDataClosed, TPathData& aPathDataOpen,
                                  const TOutlineDrawOptions& aOutlineDrawOptions, const TCM& aMatrix) const {
  // Starts the walk at the outermost level, with no enclosing placement and no reversal inherited.
  AddPlacedToPath(aPathDataClosed, aPathDataOpen, aOutlineDrawOptions, aMatrix, nullptr, false);
}

// Draws the glyph's outline where a decomposed copy would put it, straight
// from the glyph's own contours: drawing a composite copies nothing and
// leaves nothing to free later.
void TOutlineComponent::AddPlacedToPath(TPathData& aPathDataClosed, TPathData& aPathDataOpen,
                                        const TOutlineDrawOptions& aOutlineDrawOptions, const TCM& aMatrix,
                                        const TComponentPlacement* aOuter, bool aReversed) const {
  const TComponentDepthGuard depth;
  // The instance must be held until the loop ends, since the contours being drawn are read from it
  // in place.
  const std::unique_ptr<TOutlineInstance> instance = Glyph().InstanceNeededEx(GetBaseLayer());
  // Kept on the stack and linked to the enclosing level by pointer. The calls below use it and
  // return before it goes away.
  const TComponentPlacement placement{fComponent->GetMatrix(), aOuter};
  // Two reversals cancel out: inside a reversed component, another component marked reversed draws
  // its glyph in the original direction.
  const bool reversed = aReversed != fComponent->OppositeDirection;
  for (const auto& e : instance->Elements()) {
    if (const TOutlinePath* path = e->AsPath()) {
      const TContour& contour = path->Contour();
      if (contour.Count() == 0)
        continue;
      // Follows the same rule as TOutlinePath::AddToPath, so a glyph's open contours land in the
      // same path whether it is drawn directly or as a component. The two should be changed
      // together.
      const bool close = contour.Closed() || aOutlineDrawOptions.OpenContourMode == ocmClose;
      TPathData& target = close ? aPathDataClosed : aPathDataOpen;
      EmitContour(TPlacedPoints(contour, &placement, reversed), contour.BezierCurve(), target, aMatrix);
      if (close)
        target.ClosePath();
    } else if (const TOutlineComponent* component = e->AsComponent()) {
      // Passes on this level's placement and the combined direction, so a nested glyph's points go
      // through its own matrix first and then through each enclosing one.
      component->AddPlacedToPath(aPathDataClosed, aPathDataOpen, aOutlineDrawOptions, aMatrix, &placement, reversed);
    }
  }
}

namespace {

// The prepared copy when there is one, else a temporary one: a test outside
// the prepare bracket gives the same answer, only slower.
template <class F>
auto WithDecomposed(const TOutlineElements* aPrepared, const std::function<std::unique_ptr<TOutlineElements>()>& aMake,
                    F aTest) {
  if (aPrepared)
    return aTest(*aPrepared);
  // The temporary copy is given up before the result is returned, so a test must not return a
  // pointer or reference into the outline it was given.
  std::unique_ptr<TOutlineElements> copy = aMake();
  auto result = aTest(*copy);
  TGarbageCollector::Collect(std::move(copy));
  return result;
}

} // namespace

bool TOutlineComponent::ElementInContour(const TContour& aContour) const {
  return WithDecomposed(fDecomposed.get(), [this] { return DecomposedCopy(); }, [&](const TOutlineElements& d) {
    // One element outside the contour settles the answer as false. A glyph with no elements counts
    // as inside.
    for (const auto& e : d)
      if (!e->ElementInContour(aContour))
        return false;
    return true;
  });
}

const TContour* TOutlineComponent::PointInElement(const TCoordinatePoint& aPoint, double aMargin) const {
  // The contour must outlive the call: only the prepared copy can answer.
  if (!fDecomposed)
    return nullptr;
  TElementSelection hits;
  fDecomposed->ElementsAtPos(aPoint, aMargin, hits, {etPath, etComponent});
  if (hits.Empty())
    return nullptr;
  // The cast relies on the prepared copy holding paths only, since Decompose has resolved the
  // components. Of several contours under the point, the first hit is returned, and it is valid
  // until ReleaseDecomposed or the next PrepareDecomposed.
  return &static_cast<const TOutlinePath&>(fDecomposed->Items(hits[0].ElementIndex)).Contour();
}

bool TOutlineComponent::IntersectsWithContour(const TContour& aContour, TCoordinateList* aIntersectingPoints) const {
  return WithDecomposed(fDecomposed.get(), [this] { return DecomposedCopy(); }, [&](const TOutlineElements& d) {
    // The cast is allowed because DecomposedCopy creates the outline as a non-const object; only
    // the helper's parameter makes it const.
    return const_cast<TOutlineElements&>(d).IntersectsWithContour(aContour, aIntersectingPoints);
  });
}

bool TOutlineComponent::IntersectsWithElement(const TOutlineElement& aElement, TCoordinateList* aPoints) const {
  return WithDecomposed(fDecomposed.get(), [this] { return DecomposedCopy(); }, [&](const TOutlineElements& d) {
    return const_cast<TOutlineElements&>(d).IntersectsWithElement(aElement, aPoints);
  });
}

bool TOutlineComponent::CompatibleBasic(const TOutlineElement& aElement) const {
  // The same glyph is enough here. The placements may differ, while IsEqual compares the whole
  // component record.
  const auto* other = dynamic_cast<const TOutlineComponent*>(&aElement);
  return other && other->Component().GetGlyph() == fComponent->GetGlyph();
}

bool TOutlineComponent::IsEmpty() const {
  // Looks at the glyph's main outline and not at the instance for this layer. Elements are counted
  // without looking into them, so a glyph built from empty glyphs is not empty, and neither is one
  // that has no main outline.
  const TOutlineElements* main = Glyph().MainOutline();
  return main && main->Count() == 0;
}

TDoubleRect TOutlineComponent::VisualBoundingBox() const {
  // Resolves the component afresh on each call and ignores a prepared copy, so the box reflects
  // the present placement. Contours of fewer than two points do not count towards it.
  TOutlineContours contours;
  CopyDecomposed(contours);
  return contours.CalculateContourVisualBoundings();
}

bool TOutlineComponent::IsEqual(const TOutlineElement& aElement) const {
  const auto* other = dynamic_cast<const TOutlineComponent*>(&aElement);
  return other && fComponent->Equals(other->Component());
}

} // namespace qv::fontengine
