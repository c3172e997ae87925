// The selection model on a fixture layer of two squares and a component:
// the list operations, the copy stream, the layer selection's modes and
// notifications, conversions between element, contour and point
// selections, box selection, and the selection boxes with the control point.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/tests/outline_font.h"

#include <gtest/gtest.h>

namespace {
namespace selection_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::testing;

// Keeps the list order, so comparisons against an expected vector check the sequence as well as
// the members.
std::vector<std::pair<int32_t, int32_t>> Points(const TPointSelection& s) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const TPointSelectionItem& i : s)
    out.emplace_back(i.ElementIndex, i.PointIndex);
  return out;
}

// List order is kept here too: {2, 0} and {0, 2} count as different results.
std::vector<int32_t> Elements(const TElementSelection& s) {
  std::vector<int32_t> out;
  for (const TElementSelectionItem& i : s)
    out.push_back(i.ElementIndex);
  return out;
}

// Layer "a": square (0,0)-(100,100), component of "b" at (300, 0), square (500,500)-(600,600).
class TLayer : public TSelectionOwner {
public:
  // Selection and Boxes get the owner while Outline is still null, so SelectionOutline may be
  // called only once this body has set it. They are declared last, after the lists and counters
  // they reach through the owner, so they are built after those and destroyed before them.
  TLayer() : Selection(*this), Boxes(*this) {
    // "b" comes first so that the component can point at it. Its reference is used again after "a"
    // is added, so AddGlyph has to leave earlier glyphs where they are.
    TTestGlyph& b = Font.AddGlyph("b");
    Square(b.Outline(), 0, 0, 50);
    TTestGlyph& a = Font.AddGlyph("a");
    Outline = &a.Outline();
    Square(*Outline, 0, 0, 100);
    TCompositeMember& m = Outline->AddComponent().Component();
    m.SetGlyph(&b);
    // The matrix moves b's square of side 50 to (300,0)-(350,50), the extent that the box tests
    // below count on.
    m.SetMatrix(MakeMatrix(300, 0, 1, 1, 0, 0));
    // The order of adding fixes the element indexes used throughout: 0 is the first square, 1 the
    // component, 2 this square.
    Square(*Outline, 500, 500, 100);
  }
  // Point indexes run from the lower left corner: 0 lower left, 1 upper left, 2 upper right, 3
  // lower right. So point 2 of element 0 is (100, 100) and point 0 of element 2 is (500, 500).
  static void Square(TOutlineElements& aOutline, double x, double y, double aSide) {
    TContour& c = aOutline.AddPath(bcQuadraticTTF).Contour();
    c.AddNewPointDouble(x, y, true);
    c.AddNewPointDouble(x, y + aSide, true);
    c.AddNewPointDouble(x + aSide, y + aSide, true);
    c.AddNewPointDouble(x + aSide, y, true);
  }

  TOutlineElements& SelectionOutline() override { return *Outline; }
  TElementSelection& ColorGlyphSelection() override { return ColorLayers; }
  TAnchorSelection& AnchorSelection() override { return Anchors; }
  int32_t ColorLayerCount() override { return 2; }
  // Layer 0 gives (0,0)-(5,5) and layer 1 gives (10,0)-(15,5). An index past the count would still
  // get a box, so a caller that fails to skip it shows up in the united box.
  TDoubleRect ColorLayerInkBox(int32_t aIndex) override { return MakeDoubleRect(aIndex * 10, 0, aIndex * 10 + 5, 5); }
  // The argument is ignored, so a test picks the draw mode by setting Mode.
  TGlyphDrawMode ModeNormalized(TGlyphDrawMode) override { return Mode; }
  // Counts the call and also passes it on, so tests can check both how often a reset was asked for
  // and where the control point ends up.
  void ResetControlPointContour() override {
    ++Resets;
    Boxes.ResetControlPointContour();
  }
  TGlyphLayerSelection& LayerSelection() override { return Selection; }
  TSelectionBoundingBoxes& SelectionBoundingBoxes() override { return Boxes; }

  TTestFont Font;
  TOutlineElements* Outline = nullptr;
  TElementSelection ColorLayers;
  TAnchorSelection Anchors;
  TGlyphDrawMode Mode = gdmMonochrome;
  int Resets = 0;
  TGlyphLayerSelection Selection;
  TSelectionBoundingBoxes Boxes;
};

TEST(SelectionLists, AddToggleFirstAndRestrict) {
  TPointSelection points;
  int changes = 0;
  points.OnChange = [&] { ++changes; };
  points.AddSelection(1, 2);
  // Adding a pair that is already there neither grows the list nor notifies.
  points.AddSelection(1, 2);
  EXPECT_EQ(points.Count(), 1);
  EXPECT_EQ(changes, 1);
  points.ToggleSelection(3, 4);
  points.ToggleSelection(3, 4);
  EXPECT_EQ(Points(points), (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
  points.AddSelection(5, 6);
  // An existing point is moved to the front, not added twice.
  points.AddFirstSelection(5, 6);
  EXPECT_EQ(Points(points), (std::vector<std::pair<int32_t, int32_t>>{{5, 6}, {1, 2}}));

  TContourSelection contours;
  contours.AddSelection(1);
  contours.AddSelection(2);
  // Unlike the point list, the contour list leaves an entry it already has in place: the result is
  // 7, 1, 2, not 7, 2, 1.
  contours.AddFirstSelection(2);
  contours.AddFirstSelection(7);
  EXPECT_EQ(contours[0].ContourIndex, 7);
  EXPECT_EQ(contours[2].ContourIndex, 2);

  TPointSelection r;
  for (auto [e, p] : {std::pair{2, 5}, {1, 3}, {2, 1}})
    r.AddSelection(e, p);
  // Element 2 holds points 5 and 1, and only (2, 1) is left of them; element 1 keeps its single
  // point.
  r.RestrictOnePerElement();
  EXPECT_EQ(Points(r), (std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {2, 1}}));
  TPointSelection inserted;
  for (auto [e, p] : {std::pair{2, 2}, {2, 3}, {1, 7}})
    inserted.AddSelection(e, p);
  // A point inserted at index 3 of element 2 pushes (2, 3) to (2, 4). The lower index (2, 2) and
  // the point of element 1 stay as they are.
  inserted.PointInserted(2, 3);
  EXPECT_EQ(Points(inserted), (std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {2, 4}, {1, 7}}));
  EXPECT_EQ(inserted.FindFirst(r), -1);
  EXPECT_EQ(r.FindFirst(inserted), -1);
  inserted.AddSelection(1, 3);
  // The result is an index into the list that is asked, not into the argument: (1, 3) is the
  // fourth item here but the first in r.
  EXPECT_EQ(inserted.FindFirst(r), 3);
  changes = 0;
  points.Clear();
  // Clearing notifies once for each item removed, and two points were left.
  EXPECT_EQ(changes, 2);

  TAnchorSelection x, y;
  x.AddSelection(1, true, 0);
  x.AddSelection(1, false, 2);
  y.AddSelection(1, false, 2);
  // Holding only part of the other list's anchors is not equality.
  EXPECT_FALSE(x.EqualAnchorSelection(y));
  y.AddSelection(1, true, 0);
  // The two lists were filled in opposite orders and still compare equal. The check below shows
  // that the first item of x is the one added second.
  EXPECT_TRUE(x.EqualAnchorSelection(y));
  EXPECT_FALSE(x[0].Mark);
}

TEST(SelectionLists, CopyStreamsRoundTripAndRefuseShortData) {
  TPointSelection points;
  points.SetPointSelectionMode(psmRotateAndSkew);
  points.AddSelection(3, 4);
  // A negative element index has to survive both Assign and the stream.
  points.AddSelection(-1, 7);
  TPointSelection copy;
  copy.Assign(points);
  EXPECT_EQ(copy.PointSelectionMode(), psmRotateAndSkew);
  EXPECT_EQ(Points(copy), Points(points));
  TAnchorSelection anchors;
  anchors.AddSelection(2, true, 9);
  TContourSelection contours;
  contours.SetContourSelectionMode(csmRotateAndSkew);
  contours.AddSelection(12);
  TElementSelection elements;
  elements.AddSelection(8);
  struct TList {
    const char* Name;
    std::function<void(TStream&)> Save;
    std::function<void(TStream&)> Load;
    int64_t Size;
  };
  TPointSelection p2;
  TAnchorSelection a2;
  TContourSelection c2;
  TElementSelection e2;
  // The sizes are sums: one byte for the mode where the list has one, four bytes that every list
  // has, then the items. Two points take 16 bytes, an anchor 9, a contour or an element 4.
  const TList lists[] = {
      {"points", [&](TStream& s) { points.SaveToStream(s); }, [&](TStream& s) { p2.LoadFromStream(s); }, 1 + 4 + 16},
      {"anchors", [&](TStream& s) { anchors.SaveToStream(s); }, [&](TStream& s) { a2.LoadFromStream(s); }, 4 + 9},
      {"contours", [&](TStream& s) { contours.SaveToStream(s); }, [&](TStream& s) { c2.LoadFromStream(s); }, 1 + 4 + 4},
      {"elements", [&](TStream& s) { elements.SaveToStream(s); }, [&](TStream& s) { e2.LoadFromStream(s); }, 4 + 4}};
  for (const TList& l : lists) {
    TMemoryStream s;
    l.Save(s);
    EXPECT_EQ(s.Size(), l.Size) << l.Name;
    // Each proper prefix, down to the empty stream at cut 0, must throw. The loads go into the
    // same list that takes the full data afterwards, so a failed load must not spoil the next one.
    for (int64_t cut = 0; cut < s.Size(); ++cut) {
      TMemoryStream part;
      part.WriteBuffer(s.Memory(), cut);
      part.SetPosition(0);
      EXPECT_THROW(l.Load(part), EReadError) << l.Name << " cut at " << cut;
    }
    // Saving leaves the position at the end, so the stream is rewound before it is read.
    s.SetPosition(0);
    l.Load(s);
  }
  EXPECT_EQ(Points(p2), Points(points));
  EXPECT_TRUE(a2.EqualAnchorSelection(anchors));
  EXPECT_EQ(c2.ContourSelectionMode(), csmRotateAndSkew);
  EXPECT_EQ(c2[0].ContourIndex, 12);
  EXPECT_EQ(Elements(e2), std::vector<int32_t>{8});
}

TEST(LayerSelection, SelectExtendAndConvert) {
  TLayer layer;
  TGlyphLayerSelection& s = layer.Selection;
  int changes = 0;
  s.OnChange = [&](TGlyphLayerSelection& aSender) {
    EXPECT_EQ(&aSender, &s);
    ++changes;
  };
  s.SelectAllElements();
  EXPECT_EQ(Elements(s.ElementSelection()), (std::vector<int32_t>{0, 1, 2}));
  // One notification per element added, not one for the whole call.
  EXPECT_EQ(changes, 3);
  // The component is selected as well, and that alone makes the answer false; the same happens
  // again below once element 1 is added.
  EXPECT_FALSE(s.AllContoursSelected());
  s.SelectAllContours();
  // Selecting all contours also drops the component that was selected before.
  EXPECT_EQ(Elements(s.ElementSelection()), (std::vector<int32_t>{0, 2}));
  EXPECT_TRUE(s.AllContoursSelected());
  // The outline element itself reports the selection, so the list and the elements have to agree.
  EXPECT_TRUE((*layer.Outline)[2].Selected());
  s.AddElementSelection(1);
  EXPECT_FALSE(s.AllContoursSelected());
  s.InvertAllElements();
  EXPECT_EQ(Elements(s.ElementSelection()), std::vector<int32_t>{});
  s.SelectFirstComponent();
  EXPECT_EQ(Elements(s.ElementSelection()), std::vector<int32_t>{1});

  // Points: the first point, then extended, then every point of the paths.
  s.SelectFirstPoint();
  EXPECT_EQ(Points(s.PointSelection()), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
  s.AddPointSelection(2, 3);
  s.AddFirstPointSelection(2, 3);
  EXPECT_EQ(Points(s.PointSelection()), (std::vector<std::pair<int32_t, int32_t>>{{2, 3}, {0, 0}}));
  s.SelectAllPoints();
  // Four points from each square; the component adds none.
  EXPECT_EQ(s.PointSelection().Count(), 8);
  s.InvertAllPoints();
  EXPECT_EQ(s.PointSelection().Count(), 0);
  s.AddPointSelection(2, 1);
  s.AddPointSelection(0, 3);
  // Points to elements.
  s.ElementSelection().FromPoints(s.PointSelection());
  // Elements come in the order in which their points were selected, hence 2 before 0.
  EXPECT_EQ(Elements(s.ElementSelection()), (std::vector<int32_t>{2, 0}));

  // Contour changes reset the control point to the contour box first.
  const int resets = layer.Resets;
  s.AddContourSelection(0);
  s.RemoveContourSelection(0);
  // One reset for the addition and one for the removal, counted from the value taken just before,
  // since earlier steps may have reset too.
  EXPECT_EQ(layer.Resets, resets + 2);

  s.SelectAllColorGlyphs();
  EXPECT_EQ(Elements(layer.ColorLayers), (std::vector<int32_t>{0, 1}));
  s.InvertAllColorGlyphs();
  EXPECT_TRUE(layer.ColorLayers.Empty());
  layer.Anchors.AddSelection(1, false, 0);
  s.AddColorGlyphSelection(1);
  // Clear also empties the anchor and colour layer lists, which belong to the owner and not to the
  // selection.
  s.Clear();
  EXPECT_TRUE(s.ElementSelection().Empty() && s.PointSelection().Empty() && layer.Anchors.Empty() &&
              layer.ColorLayers.Empty());
}

TEST(LayerSelection, ModesDecideWhatStaysSelected) {
  TLayer layer;
  TGlyphLayerSelection& s = layer.Selection;
  layer.Mode = gdmColorDev;
  EXPECT_EQ(s.SelectionModeForw(), smUnknown);
  layer.Mode = gdmColorCOLR;
  EXPECT_EQ(s.SelectionModeForw(), smColorCOLR);
  layer.Mode = gdmMonochrome;
  // Back in monochrome, the mode reported under COLR still holds until another one is set.
  EXPECT_EQ(s.SelectionModeForw(), smColorCOLR);

  // Each of the four lists gets one item, so the switch to element mode shows which lists it
  // empties: points and colour layers go, contours and elements stay.
  s.SetSelectionModeForw(smPoint);
  s.AddElementSelection(0);
  s.AddPointSelection(0, 1);
  s.AddContourSelection(0);
  s.AddColorGlyphSelection(1);
  int changes = 0;
  s.OnChange = [&](TGlyphLayerSelection&) { ++changes; };
  s.SetSelectionModeForw(smElement);
  EXPECT_TRUE(s.PointSelection().Empty());
  EXPECT_TRUE(layer.ColorLayers.Empty());
  EXPECT_EQ(s.ContourSelection().Count(), 1);
  EXPECT_EQ(Elements(s.ElementSelection()), std::vector<int32_t>{0});
  EXPECT_EQ(changes, 2);  // the point removed, then the mode
  // Setting the mode already in force does not notify.
  s.SetSelectionModeForw(smElement);
  EXPECT_EQ(changes, 2);

  // The selector follows the contour mode in element mode and the point mode in point mode,
  // whatever the other one says. The SVG colour mode has none.
  struct TCase {
    TElementSelectionMode Mode;
    TContourSelectionMode Contour;
    TPointSelectionMode Point;
    TUserSelector Expected;
  };
  for (const TCase& c : {TCase{smElement, csmResize, psmMove, usResize},
                         TCase{smElement, csmRotateAndSkew, psmMove, usRotateAndSkew},
                         TCase{smPoint, csmResize, psmMove, usMove},
                         TCase{smPoint, csmResize, psmResize, usResize},
                         TCase{smPoint, csmResize, psmRotateAndSkew, usRotateAndSkew},
                         TCase{smColorSVG, csmResize, psmMove, usNone}}) {
    s.SetSelectionModeForw(c.Mode);
    s.SetContourSelectionModeForw(c.Contour);
    s.SetPointSelectionMode(c.Point);
    EXPECT_EQ(s.UserSelector(), c.Expected) << int(c.Mode) << " " << int(c.Contour) << " " << int(c.Point);
  }
  s.Clear();
  EXPECT_EQ(s.ContourSelectionModeForw(), csmResize);
  EXPECT_EQ(s.PointSelectionMode(), psmMove);

  TLayer other;
  other.Selection.AddElementSelection(2);
  other.Selection.AddPointSelection(2, 2);
  other.Selection.AddContourSelection(5);
  other.Selection.AddColorGlyphSelection(0);
  // Elements, points and colour layers are copied, the last into this layer's own list through its
  // owner. The contour given to the other selection does not come along.
  s.Assign(other.Selection);
  EXPECT_EQ(Elements(s.ElementSelection()), std::vector<int32_t>{2});
  EXPECT_EQ(s.PointSelection().Count(), 1);
  EXPECT_TRUE(s.ContourSelection().Empty());
  EXPECT_EQ(Elements(layer.ColorLayers), std::vector<int32_t>{0});
}

TEST(LayerSelection, BoxesAndControlPoint) {
  TLayer layer;
  TGlyphLayerSelection& s = layer.Selection;
  TSelectionBoundingBoxes& boxes = layer.Boxes;
  s.AddElementSelection(1);
  s.AddElementSelection(2);
  s.AddElementSelection(9);  // no longer valid: passed over
  s.AddPointSelection(0, 2);
  s.AddPointSelection(2, 0);
  s.AddPointSelection(1, 0);  // a component has no points
  s.AddColorGlyphSelection(1);
  s.AddColorGlyphSelection(4);
  // The union of the component's (300,0)-(350,50) and the second square's (500,500)-(600,600).
  EXPECT_EQ(boxes.Elements(), MakeDoubleRect(300, 0, 600, 600));
  EXPECT_EQ(boxes.Point(), MakeDoubleRect(100, 100, 500, 500));
  // Only layer 1 counts. Index 4 is beyond the two layers; its box would have stretched the result
  // to x = 45.
  EXPECT_EQ(boxes.ColorGlyph(), MakeDoubleRect(10, 0, 15, 5));
  // Cached until invalidated.
  s.AddElementSelection(0);
  EXPECT_EQ(boxes.Elements(), MakeDoubleRect(300, 0, 600, 600));
  boxes.Invalidate();
  // Element 0 was selected before the previous check, but its box joins the union only now, after
  // Invalidate.
  EXPECT_EQ(boxes.Elements(), MakeDoubleRect(0, 0, 600, 600));
  EXPECT_EQ(boxes.ElementCorner(ckLeftBottom), (TCoordinatePoint{0, 0}));

  boxes.ResetControlPointPoint();
  // The centre of the point box (100,100)-(500,500): (100 + 500) / 2 = 300 on both axes.
  EXPECT_EQ(boxes.ControlPoint(), (TCoordinatePoint{300, 300}));
  int changes = 0;
  boxes.OnChange = [&](TSelectionBoundingBoxes&) { ++changes; };
  boxes.SetControlPoint({1, 2});
  // The same position again is no change, so the count stays at one.
  boxes.SetControlPoint({1, 2});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(boxes.ControlPoint(), (TCoordinatePoint{1, 2}));
  // A contour selection change lets the control point follow the element box.
  s.AddContourSelection(0);
  // The element box (0,0)-(600,600) has its centre at (300, 300) as well, so the point (1, 2) set
  // by hand is what makes the move visible.
  EXPECT_EQ(boxes.ControlPoint(), (TCoordinatePoint{300, 300}));
  EXPECT_EQ(boxes.PointCorner(ckRightBottom), (TCoordinatePoint{500, 100}));
}

TEST(LayerSelection, BoxSelectTakesWhatLiesInsideTheBox) {
  TLayer layer;
  // Takes left, bottom, right and top, and goes round the corners in the same order as Square. The
  // caller owns the contour, which lets each case below keep its own.
  auto box = [](double l, double b, double r, double t) {
    auto c = std::make_unique<TContour>(bcQuadraticTTF);
    c->AddNewPointDouble(l, b, true);
    c->AddNewPointDouble(l, t, true);
    c->AddNewPointDouble(r, t, true);
    c->AddNewPointDouble(r, b, true);
    return c;
  };
  struct TCase {
    const char* Name;
    std::unique_ptr<TContour> Box;
    std::vector<int32_t> Inside;
  };
  // The component spans x from 300 to 350. A box from 290 to 360 holds it, while one ending at 330
  // cuts it and must not select it.
  const TCase cases[] = {
      {"around the first square", box(-10, -10, 110, 110), {0}},
      // The component's glyph placed at (300, 0) counts, not its origin.
      {"around the component", box(290, -10, 360, 60), {1}},
      {"component cut by the box", box(290, -10, 330, 60), {}},
      {"around everything", box(-10, -10, 700, 700), {0, 1, 2}},
      {"empty space", box(150, 150, 250, 250), {}},
  };
  for (const TCase& c : cases) {
    TElementSelection found;
    const bool any = layer.Outline->ElementsInContour(*c.Box, &found, false);
    EXPECT_EQ(Elements(found), c.Inside) << c.Name;
    EXPECT_EQ(any, !c.Inside.empty()) << c.Name;
    // With the last argument true and no list to fill, the call answers whether all elements lie
    // inside, which holds only for the case that finds all three.
    EXPECT_EQ(layer.Outline->ElementsInContour(*c.Box, nullptr, true), c.Inside.size() == 3) << c.Name;
    // Every component's decomposed copy is released again.
    EXPECT_EQ((*layer.Outline)[1].AsComponent()->Decomposed(), nullptr) << c.Name;
  }
  // The found elements become the layer's selection, and its points.
  TElementSelection found;
  // The temporary box lives until the end of this statement, and only the indexes in the list are
  // used afterwards.
  layer.Outline->ElementsInContour(*box(-10, -10, 700, 700), &found, false);
  layer.Selection.ElementSelection().Assign(found);
  EXPECT_TRUE(layer.Selection.ElementSelectionExists(1));
  layer.Selection.SelectAllPoints();
  EXPECT_EQ(layer.Selection.PointSelection().Count(), 8);
}

} // namespace selection_test
} // namespace
