// COLR layers and CPAL palettes: colour look-ups, nearest colours, palette
// streams old and new, hostile counts, the SVG document made from layers.
#include "fontengine/base/streams.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/drawing.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
namespace colorglyphs_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::layertest;

// Exercises colour glyphs from the bottom up: palettes and their streams first, then glyphs whose
// layers pair another glyph with a palette entry index. Those layers are turned into SVG text,
// drawn on a recording canvas and hit-tested. The fonts are built in memory from squares of known
// size, so expected boxes, colours and draw calls can be worked out by hand. Index 0xFFFF stands
// for the palette's foreground colour throughout. The SVG checks compare the whole document stream
// as a string, read from its memory and so independent of the stream position.
std::string Document(TGlyphContainer& aGlyph) {
  TMemoryStream& s = aGlyph.ColorSVGDocument();
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(FontPalette, ColorsAndNearest) {
  TFontPalette palette;
  EXPECT_EQ(palette.GetColor(0xFFFF), 0xFF000000u);
  // An empty palette still answers 0, so the result of a nearest-colour search is not proof that
  // the entry exists.
  EXPECT_EQ(palette.FindClosestColor(0xFF123456), 0);
  palette.ForegroundColor = 0xFF112233;
  palette.Add(0x80000010);
  palette.Add(0xFF000011);
  palette.Add(0x00000011);
  EXPECT_EQ(palette.GetColor(0xFFFF), 0xFF112233u);
  EXPECT_EQ(palette.GetColor(1), 0xFF000011u);
  // An index past the end or below zero gives opaque black, not the foreground colour set above;
  // only 0xFFFF follows that.
  EXPECT_EQ(palette.GetColor(3), 0xFF000000u);
  EXPECT_EQ(palette.GetColor(-1), 0xFF000000u);
  EXPECT_TRUE(palette.IsValidEntry(0xFFFF));
  EXPECT_FALSE(palette.IsValidEntry(3));
  EXPECT_EQ(palette.FindClosestColor(0x00000011), 1);  // alpha never matters; ties to the first
  // Blue 0x0F is one step from entry 0 (0x10) and two from entries 1 and 2 (0x11), so entry 0 wins
  // despite its different alpha.
  EXPECT_EQ(palette.FindClosestColor(0xFF00000F), 0);

  TPalettesList list;
  // 0xFFFF is valid in a palette without entries, but a list without palettes accepts no index at
  // all, not even that one.
  EXPECT_FALSE(list.ValidEntryIndex(0xFFFF));
  EXPECT_FALSE(list.ValidEntryIndex(0));
  list.Add().Assign(palette);
  EXPECT_TRUE(list.ValidEntryIndex(2));
  EXPECT_FALSE(list.ValidEntryIndex(3));
}

TEST(FontPalette, StreamsOldAndNew) {
  TPalettesList list;
  TFontPalette& p = list.Add();
  p.ForegroundColor = 0xFF102030;
  p.BackgroundColor = 0x80FFFFFF;
  p.Add(0x7F010203);
  list.Add();
  TMemoryStream stream;
  list.SaveToStream(stream);
  // Two bytes for the number of palettes, then 12 fixed bytes per palette and 4 per colour: 16 for
  // the first, 12 for the empty second, 30 in all.
  EXPECT_EQ(stream.Size(), 2 + (12 + 4) + 12);
  stream.SetPosition(0);
  TPalettesList copy;
  copy.LoadFromStream(stream, 20);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0).ForegroundColor, 0xFF102030u);
  EXPECT_EQ(copy.Items(0).BackgroundColor, 0x80FFFFFFu);
  EXPECT_EQ(copy.Items(0).GetColor(0), 0x7F010203u);
  EXPECT_EQ(copy.Items(1).Count(), 0);

  // Version 19: Windows colour values for the two fixed colours.
  TMemoryStream old;
  WriteUInt16BE(old, 1);
  // Windows colour values keep red in the lowest byte, so 0x000000FF must come back as 0xFFFF0000
  // with red moved up and alpha made opaque.
  WriteInt32BE(old, 0x000000FF);  // pure red
  // The high byte 0xFF marks a system colour index instead of a colour; the loader has to resolve
  // it, here to opaque white.
  WriteInt32BE(old, static_cast<int32_t>(0xFF000005u));  // the system window colour
  // Palette entries were already stored with alpha on top, so this one is read back unchanged;
  // only the two fixed colours need converting.
  WriteUInt32BE(old, 0x80FF0000);
  old.SetPosition(0);
  TFontPalette palette;
  palette.LoadFromStream(old, 19);
  EXPECT_EQ(palette.ForegroundColor, 0xFFFF0000u);
  EXPECT_EQ(palette.BackgroundColor, 0xFFFFFFFFu);
  EXPECT_EQ(palette.GetColor(0), 0x80FF0000u);

  // Truncated data and inflated counts fail before anything is allocated.
  struct Bad {
    int32_t version;
    std::vector<uint8_t> bytes;
  };
  // Two cases per version. In the first and third the fixed part is complete, but the count
  // promises entries that the stream does not hold. The second ends after 7 of its 12 fixed bytes,
  // the fourth right after a count of 1.
  const Bad bad[] = {
      {20, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}},
      {20, {1, 0, 0, 0, 0, 0, 0}},
      {19, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {19, {0, 1}},
  };
  for (const Bad& b : bad) {
    TMemoryStream s;
    s.Write(b.bytes.data(), static_cast<int64_t>(b.bytes.size()));
    s.SetPosition(0);
    EXPECT_THROW(palette.LoadFromStream(s, b.version), EReadError);
  }
  TMemoryStream lists;
  // The same rule one level up: 65535 palettes are announced and no byte follows.
  WriteUInt16BE(lists, 0xFFFF);
  lists.SetPosition(0);
  EXPECT_THROW(copy.LoadFromStream(lists, 20), EReadError);
}

TEST(ColorGlyphs, LayersAndSvgDocument) {
  auto font = MakeFont(0);
  TFontMaster& master = *font->FontMasters().DefaultMaster();
  TGlyphContainer& base = font->AddGlyph("base");
  TGlyphContainer& square = font->AddGlyph("square");
  // The third argument is the side of the square and the fourth the advance width.
  AddSquareLayer(square, master, 100, 100);
  TGlyphContainer& small = font->AddGlyph("small");
  AddSquareLayer(small, master, 10, 10);
  TGlyphContainer& empty = font->AddGlyph("empty");
  TFontPalette& palette = font->Palettes().Add();
  palette.Add(0xFF0A0B0C);
  palette.Add(0x80FFEEDD);

  // Without layers the document is emptied and the glyph marked changed.
  base.ColorSVGDocument().Write("<svg/>", 6);
  base.ConvertCOLRtoSVG(true, false, 0, 0);
  EXPECT_EQ(Document(base), "");
  EXPECT_TRUE(base.States.Contains(gsPropertyChanged));

  TColorGlyphs& layers = base.ColorGlyphs();
  layers.Add(square, 0);
  layers.Add(empty, 1);  // no outline: no line
  layers.Add(small, 0xFFFF);
  // The same glyph is used twice with different entries, so later checks on order must look at the
  // entry index as well as the glyph.
  layers.Add(square, 1);
  EXPECT_EQ(base.ModeNormalized(gdmColorIfAvailable), gdmColorCOLR);
  EXPECT_TRUE(base.UsesColor(0xFFFF));
  // Entry 2 is used by no layer; the indices in use are 0, 1 and 0xFFFF.
  EXPECT_FALSE(base.UsesColor(2));

  const std::string big = square.MainOutlineBase()->ToPath(false, "");
  const std::string tiny = small.MainOutlineBase()->ToPath(false, "");
  // Replaces the last three characters of the plain path element, its closing, with the colour
  // attributes and a new closing. The expected text thus follows whatever ToPath writes for the
  // outline.
  auto with = [](std::string aPath, const std::string& aAttributes) {
    return aPath.substr(0, aPath.size() - 3) + " " + aAttributes + "/>\r\n";
  };
  // Font coordinates run upwards and SVG coordinates downwards, hence the group that flips y.
  const std::string head = "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\"><g transform=\"scale(1,-1)\">\r\n";
  // With the first argument true, colours are written as CSS variables with the palette colour as
  // fallback, and the foreground as currentColor. Opacity appears only for a colour that is not
  // opaque: 0x80 / 255 = 0.50196078.
  base.ConvertCOLRtoSVG(true, false, 0, 0);
  EXPECT_EQ(Document(base), head + with(big, "fill=\"var(--color0, #0A0B0C)\"") + with(tiny, "fill=\"currentColor\"") +
                                with(big, "fill=\"var(--color1, #FFEEDD)\" fill-opacity=\"0.50196078\"") +
                                "</g></svg>\r\n");
  base.ConvertCOLRtoSVG(false, false, 0, 0);
  EXPECT_NE(Document(base).find("fill=\"#0A0B0C\"/>"), std::string::npos);
  const std::string bigLine = square.MainOutlineBase()->ToPath(true, "");
  // The second argument switches from filling to stroking and the third is the stroke width.
  // Colour and opacity move to the stroke attributes, and the path is the one ToPath gives for
  // true.
  base.ConvertCOLRtoSVG(false, true, 3, 0);
  EXPECT_NE(Document(base).find(bigLine.substr(0, bigLine.size() - 3) +
                                " fill=\"none\" stroke=\"#FFEEDD\" stroke-opacity=\"0.50196078\" stroke-width=\"3\" "
                                "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\r\n"),
            std::string::npos);

  // The layer without an outline must not widen the box, so the union of the two squares is the
  // whole result.
  EXPECT_EQ(layers.GetBoundingBox(master), UnionDoubleRect(square.BoundingBoxInk(master), small.BoundingBoxInk(master)));
  layers.ChangeGlyphOrder(0, 3);
  EXPECT_EQ(layers.GetItem(3).Glyph, &square);
  // The item last in the list before the call was also the square, but with entry 1. Only the
  // index 0 shows that the first layer really arrived here.
  EXPECT_EQ(layers.GetItem(3).PaletteEntryIndex, 0);
  // Four layers have indices 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(layers.Delete(4), EArgumentOutOfRangeException);
  base.UpdateGlyphMemberFlags();
  // The flag is set on the glyph used as a layer, although the update is called on the glyph that
  // owns the layers.
  EXPECT_TRUE(small.Flags().Contains(gfIsColorGlyphMember));
  empty.MarkForDeletion();
  // Marking alone leaves the layer in place; this call drops layers whose glyph is marked, taking
  // the count from 4 to 3.
  base.RemoveDeletedGlyphsFromColor();
  EXPECT_EQ(layers.Count(), 3);

  // Copying a glyph replaces the SVG document it held.
  TGlyphContainer& copy = font->AddGlyph("copy");
  copy.ColorSVGDocument().Write("<old/>", 6);
  copy.AssignRC14(base);
  EXPECT_EQ(Document(copy), Document(base));
  EXPECT_EQ(copy.ColorGlyphs().Count(), 3);
  base.ClearColor();
  EXPECT_FALSE(base.HasColor());
}

// The largest x the recorded path reaches.
float PathRight(const TRecordingPathData& aPath) {
  // Lies below any coordinate used here, and is what a path without points returns.
  float right = -1e9f;
  for (const TPathCommand& c : aPath.Commands())
    for (const TSinglePoint& p : c.Points)
      right = std::max(right, p.X);
  return right;
}

TEST(ColorGlyphs, DrawOnBitmapLayerByLayer) {
  auto font = MakeFont(1);
  TFontMaster& origin = *font->FontMasters().DefaultMaster();
  // The second master puts the square at twice its size, so the right edge of a drawn path tells
  // which master was used.
  TFontMaster& full = font->FontMasters().AddMaster(Tuple({1}));
  TGlyphContainer& base = font->AddGlyph("base");
  TGlyphContainer& square = font->AddGlyph("square");
  AddSquareLayer(square, origin, 100, 100);
  AddSquareLayer(square, full, 200, 200);
  TGlyphContainer& dot = font->AddGlyph("dot");
  AddSquareLayer(dot, origin, 10, 10);
  // A palette outside the font's own list; DrawOnBitmap takes its colours from the palette passed
  // in.
  TFontPalette palette;
  palette.ForegroundColor = 0xFF0000FF;
  palette.Add(0xFF00FF00);

  TOutlineDrawOptions options;
  options.FillOutline = true;
  // Appears in no expectation below: filled layers take their colour from the palette, never from
  // the options.
  options.FillColor = 0xFF123456;
  options.FillBackground = true;
  options.BackgroundColor = 0xFFEEEEEE;
  options.ShowMetrics = true;
  options.AdvanceWidth = 100;
  TOutlinePositionScaleTransformData position;
  position.FlipY = false;

  // Without layers: the background and metric lines alone.
  TRecordingCanvas empty(300, 300);
  base.ColorGlyphs().DrawOnBitmap(empty, options, position, origin, palette);
  // One clear for the background, one fill for the metric area and one stroke for the baseline.
  ASSERT_EQ(empty.Calls().size(), 3u);
  EXPECT_EQ(empty.Calls()[0].Kind, TRecordingCanvas::ckClear);
  EXPECT_EQ(empty.Calls()[0].Color, 0xFFEEEEEEu);

  base.ColorGlyphs().Add(square, 0);
  base.ColorGlyphs().Add(dot, 0xFFFF);
  base.ColorGlyphs().Add(square, 7);  // no such entry: opaque black
  struct Case {
    TFontMaster* layer;
    bool fill;
    float squareRight;
  };
  for (const Case& c : {Case{&origin, true, 100}, Case{&full, true, 200}, Case{&origin, false, 100}}) {
    // Unfilled, the layers are outlined in the line colour.
    options.FillOutline = c.fill;
    options.DrawLine = !c.fill;
    options.LineColor = 0xFF654321;
    TRecordingCanvas canvas(300, 300);
    base.ColorGlyphs().DrawOnBitmap(canvas, options, position, *c.layer, palette);
    const auto& calls = canvas.Calls();
    // Background, metric area and baseline once, under the first layer.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].Kind, TRecordingCanvas::ckClear);
    EXPECT_EQ(calls[1].Kind, TRecordingCanvas::ckFill);
    EXPECT_EQ(calls[2].Kind, TRecordingCanvas::ckStroke);
    for (size_t i = 3; i < 6; ++i)
      EXPECT_EQ(calls[i].Kind, c.fill ? TRecordingCanvas::ckFill : TRecordingCanvas::ckStroke);
    // Filled, the colours are entry 0, the foreground for 0xFFFF and black for the missing entry
    // 7. Outlined, all three layers use the line colour and the palette plays no part.
    const std::vector<uint32_t> colors =
        c.fill ? std::vector<uint32_t>{0xFF00FF00, 0xFF0000FF, 0xFF000000} : std::vector<uint32_t>(3, 0xFF654321);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(calls[3 + i].Color, colors[i]) << i;
    // Each layer glyph at the layer's location (the dot has no second master: interpolated from its only one).
    EXPECT_FLOAT_EQ(PathRight(calls[3].Path), c.squareRight);
    EXPECT_FLOAT_EQ(PathRight(calls[4].Path), 10);
    EXPECT_FLOAT_EQ(PathRight(calls[5].Path), c.squareRight);
  }
}

TEST(ColorGlyphs, LayerOfAColourGlyphDrawsAndHitsItsColrLayers) {
  auto font = MakeFont(0);
  TFontMaster& master = *font->FontMasters().DefaultMaster();
  master.Metrics().SetWinAscent(800);
  master.Metrics().SetWinDescent(-200);
  TGlyphContainer& base = font->AddGlyph("base");
  // The colour glyph has an outline of its own, 30 units wide, so that monochrome results differ
  // from those of its layers.
  TGlyphLayerMaster& layer = AddSquareLayer(base, master, 30, 300);
  TGlyphContainer& square = font->AddGlyph("square");
  AddSquareLayer(square, master, 100, 100);
  TGlyphContainer& dot = font->AddGlyph("dot");
  AddSquareLayer(dot, master, 10, 10);
  font->Palettes().Add().Add(0xFF00FF00);
  base.ColorGlyphs().Add(square, 0);
  base.ColorGlyphs().Add(dot, 0xFFFF);

  EXPECT_EQ(layer.ModeNormalized(gdmColorIfAvailable), gdmColorCOLR);
  EXPECT_EQ(layer.ColorLayerCount(), 2);
  EXPECT_EQ(layer.ColorLayerInkBox(1), dot.BoundingBoxInk(master));
  // The dot of 10 units lies within the square of 100, so the union of the layers is the square's
  // box.
  EXPECT_EQ(layer.BoundingBoxByMode(gdmColorIfAvailable), square.BoundingBoxInk(master));
  EXPECT_EQ(layer.BoundingBoxByMode(gdmMonochrome), layer.Outline().BoundingBoxInk());
  // In SVG mode the box comes from metrics, not outlines: the advance width 300 across, and from
  // the Windows descent -200 to the ascent 800.
  EXPECT_EQ(layer.BoundingBoxByMode(gdmColorSVG), MakeDoubleRect(0, -200, 300, 800));

  struct Case {
    TGlyphDrawMode mode;
    int32_t palette;
    std::vector<TRecordingCanvas::TKind> kinds;
    std::vector<uint32_t> colors;
  };
  using K = TRecordingCanvas::TKind;
  // Monochrome fills the glyph's own outline with the fill colour. The colour modes fill once per
  // layer, with entry 0 and then the palette's default foreground, black. The SVG mode records no
  // call for this glyph, which was given layers but no SVG document.
  const Case cases[] = {
      {gdmMonochrome, 0, {K::ckFill}, {0xFF222222}},
      {gdmColorIfAvailable, 0, {K::ckFill, K::ckFill}, {0xFF00FF00, 0xFF000000}},
      // The developer mode outlines each layer in the line colour too.
      {gdmColorDev, 0, {K::ckFill, K::ckStroke, K::ckFill, K::ckStroke}, {0xFF00FF00, 0xFF333333, 0xFF000000, 0xFF333333}},
      {gdmColorIfAvailable, 1, {}, {}},  // no such palette
      {gdmColorSVG, 0, {}, {}},
  };
  for (const Case& c : cases) {
    TOutlineDrawOptions options;
    options.GlyphDrawMode = c.mode;
    options.PaletteIndex = c.palette;
    options.FillOutline = true;
    options.FillColor = 0xFF222222;
    options.LineColor = 0xFF333333;
    TRecordingCanvas canvas;
    layer.DrawOnBitmap(canvas, options, TOutlinePositionScaleTransformData{});
    ASSERT_EQ(canvas.Calls().size(), c.kinds.size()) << c.mode;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(canvas.Calls()[i].Kind, c.kinds[i]) << c.mode << " " << i;
      EXPECT_EQ(canvas.Calls()[i].Color, c.colors[i]) << c.mode << " " << i;
    }
  }
  // The background clears the whole canvas before the layers.
  TOutlineDrawOptions options;
  options.GlyphDrawMode = gdmColorCOLR;
  options.FillBackground = true;
  options.BackgroundColor = 0xFFABCDEF;
  TOutlinePositionScaleTransformData position;
  position.Scale = 2;
  position.OriginX = 10;
  position.OriginY = 1000;
  TRecordingCanvas canvas;
  layer.DrawOnBitmap(canvas, options, position);
  // Neither filling nor lines are switched on here, so the layers add no calls and the clear
  // stands alone.
  ASSERT_EQ(canvas.Calls().size(), 1u);
  EXPECT_EQ(canvas.Calls()[0].Kind, TRecordingCanvas::ckClear);
  EXPECT_EQ(canvas.Calls()[0].Color, 0xFFABCDEFu);

  // Hit tests over the layers: at a point topmost first, else bottom first.
  struct Hit {
    int which;  // 0 point, 1 rectangle, 2 contour
    TDoubleRect area;
    std::vector<int32_t> layers;
  };
  // Layer 0 is the square of 100, layer 1 the dot of 10. A rectangle or contour must enclose a
  // layer completely: one from -1 to 20 cuts through the square and finds only the dot. A
  // rectangle with its corners given in reverse, 200 to -1, counts like the normal one.
  const Hit hits[] = {
      {0, MakeDoubleRect(5, 5, 5, 5), {1, 0}},
      {0, MakeDoubleRect(50, 50, 50, 50), {0}},
      {0, MakeDoubleRect(500, 500, 500, 500), {}},
      {1, MakeDoubleRect(-1, -1, 20, 20), {1}},
      {1, MakeDoubleRect(200, 200, -1, -1), {0, 1}},
      {2, MakeDoubleRect(-1, -1, 200, 200), {0, 1}},
      {2, MakeDoubleRect(-1, -1, 50, 50), {1}},
  };
  for (const Hit& h : hits) {
    TIntegerList found;
    found.Add(99);  // cleared first
    bool any = false;
    if (h.which == 0) {
      any = layer.ColorGlyphAtPos(h.area.TopLeft(), &found);
    } else if (h.which == 1) {
      any = layer.ColorGlyphInRectangle(h.area, &found);
    } else {
      TContour contour(bcQuadraticTTF);
      // The corners are added in order around the rectangle, so the contour does not cross itself.
      for (const TCoordinatePoint& p : {TCoordinatePoint{h.area.Left, h.area.Top}, {h.area.Left, h.area.Bottom},
                                        {h.area.Right, h.area.Bottom}, {h.area.Right, h.area.Top}})
        contour.AddNewPointDouble(p.X, p.Y, true);
      any = layer.ColorGlyphInContour(contour, &found);
    }
    std::vector<int32_t> got;
    for (int32_t i = 0; i < found.Count(); ++i)
      got.push_back(found[i]);
    EXPECT_EQ(got, h.layers) << h.which << " " << h.area.Left;
    // The return value has to agree with the list: true exactly when a layer was found.
    EXPECT_EQ(any, !h.layers.empty());
  }
}

} // namespace colorglyphs_test
} // namespace
