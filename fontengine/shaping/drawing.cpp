/*
 * Paints glyph outlines, SVG glyphs and whole glyph runs through the TGlyphCanvas interface, and
 * supplies a canvas that records its calls. Drawing onto a screen bitmap goes through a pooled
 * bitmap of the same size: screen pixels are copied in when no background is to be filled, a
 * canvas made by the current factory paints on it, and the result is copied back. A run is first
 * flattened into segments and entries, which are then drawn one by one under a time limit. Scenes
 * must end before the pixels are copied back.
 */
#include "fontengine/shaping/drawing.h"

#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/bitmappool.h"
#include "fontengine/shaping/glyphrun.h"
#include "foundation/utils/colors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::fontengine {

namespace {

TCM Identity() {
  TCM m;
  IdentityMatrix(m);
  return m;
}

// One scene on the canvas for the scope; Open() tells whether it began.
class TScene {
public:
  // A scene that did not begin is not ended either, so callers test Open() and simply return.
  explicit TScene(TGlyphCanvas& aCanvas) : fCanvas(aCanvas), fOpen(aCanvas.BeginScene()) {}
  ~TScene() {
    if (fOpen)
      fCanvas.EndScene();
  }
  TScene(const TScene&) = delete;
  TScene& operator=(const TScene&) = delete;
  bool Open() const { return fOpen; }

private:
  TGlyphCanvas& fCanvas;
  bool fOpen;
};

void AddRectangle(TRecordingPathData& aPath, double aLeft, double aTop, double aRight, double aBottom) {
  const auto f = [](double v) { return static_cast<float>(v); };
  aPath.MoveTo({f(aLeft), f(aTop)});
  aPath.LineTo({f(aRight), f(aTop)});
  aPath.LineTo({f(aRight), f(aBottom)});
  aPath.LineTo({f(aLeft), f(aBottom)});
  aPath.ClosePath();
}

void DrawBackgroundAndTags(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOptions) {
  // The tag colours count as part of the background, so without a background they are not painted
  // either.
  if (!aOptions.FillBackground)
    return;
  aCanvas.Clear(aOptions.BackgroundColor);
  const double w = aCanvas.Width(), h = aCanvas.Height();
  // With a layer tag the glyph's colour takes the left half and the layer's the right half;
  // otherwise the glyph's covers the whole canvas. Colour 0 means no tag.
  if (aOptions.IncludeLayerTag) {
    if (aOptions.GlyphTagColor != 0)
      aCanvas.FillRect(MakeDoubleRect(0, 0, w / 2, h), aOptions.GlyphTagColor, 1);
    if (aOptions.LayerTagColor != 0)
      aCanvas.FillRect(MakeDoubleRect(w / 2, 0, w, h), aOptions.LayerTagColor, 1);
  } else if (aOptions.GlyphTagColor != 0) {
    aCanvas.FillRect(MakeDoubleRect(0, 0, w, h), aOptions.GlyphTagColor, 1);
  }
}

// The metric area outside the advance darkened, or without an advance the
// area before the origin outlined; both leaning with the slant angle around
// the origin; then the baseline.
void DrawMetricLines(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOptions,
                     const TOutlinePositionScaleTransformData& aTransform) {
  if (!aOptions.ShowMetrics)
    return;
  // The areas reach far outside the canvas so that their outer edges stay out of sight when the
  // shear tilts them.
  constexpr double kReach = 50000;
  constexpr float kHairline = 0.1f;
  const TCM m = aTransform.Matrix();
  // The two metric edges on the baseline, in canvas coordinates: the origin and the end of the
  // advance, both moved by the slant offset.
  const TCoordinatePoint p0 = TransformPoint(m, {double(aOptions.SlantOffset), 0});
  const TCoordinatePoint p1 = TransformPoint(m, {double(aOptions.SlantOffset) + aOptions.AdvanceWidth, 0});
  const double w = aCanvas.Width(), h = aCanvas.Height();
  // Upwards on the canvas (y down) leans right for a positive angle.
  const double t = std::tan(aOptions.SlantAngle * std::numbers::pi / 180);
  // Moves x by t * (p0.Y - y), which is 0 on the baseline. At 45 degrees with the baseline at y =
  // 100, a point at y = 40 moves 60 to the right.
  const TCM shear = {{{1, -t, t * p0.Y}, {0, 1, 0}, {0, 0, 1}}};
  TRecordingPathData area;
  AddRectangle(area, -kReach, 0, p0.X, h);
  if (aOptions.AdvanceWidth != 0) {
    AddRectangle(area, p1.X, 0, w + kReach, h);
    aCanvas.SetMatrix(shear);
    aCanvas.FillPath(area, TransformColorChannels(aOptions.BackgroundColor, -30), 0.4, frNonZero);
  } else {
    // The faint tint covers the whole canvas and must not lean, so it is painted before the shear
    // is set.
    aCanvas.FillRect(MakeDoubleRect(0, 0, w, h), aOptions.LineColor, 0.04);
    aCanvas.SetMatrix(shear);
    aCanvas.StrokePath(area, aOptions.LineColor, 1, {kHairline, scRound, sjRound});
  }
  // The baseline and all later drawing expect plain canvas coordinates, so the shear must not stay
  // set.
  aCanvas.SetMatrix(Identity());
  TRecordingPathData baseline;
  baseline.MoveTo({0, float(p0.Y)});
  baseline.LineTo({float(w), float(p0.Y)});
  aCanvas.StrokePath(baseline, aOptions.LineColor, 1, {kHairline, scRound, sjRound});
}

void FillDecoration(TGlyphCanvas& aCanvas, const TCM& aMatrix, double aWidth, double aTop, double aBottom,
                    uint32_t aColor) {
  const TCoordinatePoint a = TransformPoint(aMatrix, {0, aTop});
  const TCoordinatePoint b = TransformPoint(aMatrix, {aWidth, aBottom});
  // Which corner ends up higher depends on FlipY, so the rectangle is put in order before it is
  // filled.
  aCanvas.FillRect(NormalizeDoubleRect(MakeDoubleRect(a.X, a.Y, b.X, b.Y)), aColor, 1);
}

// The points are already in canvas coordinates, so the node radii are canvas units and do not grow
// with the glyph's scale. Commands without points draw nothing.
void DrawNodes(TGlyphCanvas& aCanvas, const TRecordingPathData& aPath, const TOutlineDrawOptions& aOptions) {
  for (const TPathCommand& command : aPath.Commands())
    for (size_t i = 0; i < command.Points.size(); ++i) {
      // Only the last point of a command lies on the curve.
      const double r = i + 1 == command.Points.size() ? aOptions.NodeRadiusOn : aOptions.NodeRadiusOff;
      const TSinglePoint& p = command.Points[i];
      aCanvas.FillEllipse(MakeDoubleRect(p.X - r, p.Y - r, p.X + r, p.Y + r), aOptions.NodeColor, 1);
    }
}

// Created at the first call and empty until SetCanvasFactory fills it, which CanvasForBitmap takes
// as the sign to use the recording canvas.
TCanvasFactory& Factory() {
  static TCanvasFactory factory;
  return factory;
}

} // namespace

TCM TOutlinePositionScaleTransformData::Matrix() const {
  // FlipY negates only the vertical scale, turning the upward y axis of font units into the
  // downward one of the canvas: a scale of 0.1 becomes 0.1 across and -0.1 down.
  return MakeMatrix(OriginX, OriginY, Scale, FlipY ? -Scale : Scale, 0, 0);
}

// --- TRecordingCanvas ---------------------------------------------------------

TRecordingCanvas::TRecordingCanvas(int32_t aWidth, int32_t aHeight)
    : fWidth(aWidth), fHeight(aHeight), fMatrix(Identity()) {}

// The stored size stays 0 because Width and Height ask the bitmap itself and so follow later size
// changes. The canvas does not own the bitmap, which must outlive it.
TRecordingCanvas::TRecordingCanvas(TBGRABitmap& aBitmap) : fBitmap(&aBitmap), fWidth(0), fHeight(0), fMatrix(Identity()) {}

int32_t TRecordingCanvas::Width() const { return fBitmap ? fBitmap->Width() : fWidth; }

int32_t TRecordingCanvas::Height() const { return fBitmap ? fBitmap->Height() : fHeight; }

bool TRecordingCanvas::BeginScene() {
  ++fScenes;
  // fScenes counts all scenes ever begun, fOpenScenes those not yet ended; it is back at 0 once
  // every begin has had its end.
  ++fOpenScenes;
  return true;
}

void TRecordingCanvas::EndScene() { --fOpenScenes; }

// Stores the matrix in force at this moment, so a later matrix change does not affect calls
// already recorded. Callers fill in the remaining fields through the returned reference before
// another call is added.
TRecordingCanvas::TCall& TRecordingCanvas::Add(TKind aKind, uint32_t aColor, double aOpacity) {
  TCall& call = fCalls.emplace_back();
  call.Kind = aKind;
  call.Color = aColor;
  call.Opacity = aOpacity;
  call.Matrix = fMatrix;
  return call;
}

void TRecordingCanvas::Clear(uint32_t aColor) {
  Add(ckClear, aColor, 1);
  // Clearing is the one drawing call that also changes the bitmap's pixels; fills, strokes and
  // ellipses are only recorded. Fill premultiplies the colour, while the recorded call keeps it as
  // given.
  if (fBitmap)
    fBitmap->Fill(aColor);
}

void TRecordingCanvas::FillPath(const TRecordingPathData& aPath, uint32_t aColor, double aOpacity, TFillRule aRule) {
  TCall& call = Add(ckFill, aColor, aOpacity);
  call.Path = aPath;
  call.Rule = aRule;
}

void TRecordingCanvas::StrokePath(const TRecordingPathData& aPath, uint32_t aColor, double aOpacity,
                                  const TStrokeStyle& aStyle) {
  TCall& call = Add(ckStroke, aColor, aOpacity);
  call.Path = aPath;
  call.Width = aStyle.Width;
  call.Cap = aStyle.Cap;
  call.Join = aStyle.Join;
}

void TRecordingCanvas::FillRect(const TDoubleRect& aRect, uint32_t aColor, double aOpacity) {
  Add(ckRect, aColor, aOpacity).Rect = aRect;
}

void TRecordingCanvas::FillEllipse(const TDoubleRect& aRect, uint32_t aColor, double aOpacity) {
  Add(ckFillEllipse, aColor, aOpacity).Rect = aRect;
}

void TRecordingCanvas::StrokeEllipse(const TDoubleRect& aRect, uint32_t aColor, double aOpacity,
                                     const TStrokeStyle& aStyle) {
  TCall& call = Add(ckStrokeEllipse, aColor, aOpacity);
  call.Rect = aRect;
  call.Width = aStyle.Width;
  call.Cap = aStyle.Cap;
  call.Join = aStyle.Join;
}

bool TRecordingCanvas::DrawSVGDocument(const std::string& aDocument, const TCoordinatePoint& aOrigin, double aScale,
                                       int32_t aUnitsPerEm) {
  // A refused document leaves no trace in the recorded calls.
  if (!fDrawsSVG || aDocument.empty())
    return false;
  TCall& call = Add(ckSVG, 0, 1);
  call.Document = aDocument;
  call.UnitsPerEm = aUnitsPerEm;
  // The call has no fields of its own for a position and a scale: the origin is kept as an empty
  // rectangle and the scale in Width.
  call.Rect = MakeDoubleRect(aOrigin.X, aOrigin.Y, aOrigin.X, aOrigin.Y);
  call.Width = static_cast<float>(aScale);
  return true;
}

// --- Canvases for bitmaps -----------------------------------------------------

TCanvasFactory SetCanvasFactory(TCanvasFactory aFactory) {
  // The old factory is moved out before the new one takes its place, so the caller can put it back
  // later. Setting an empty factory brings the recording canvas back.
  TCanvasFactory previous = std::move(Factory());
  Factory() = std::move(aFactory);
  return previous;
}

std::shared_ptr<TGlyphCanvas> CanvasForBitmap(TBGRABitmap& aBitmap) {
  if (Factory())
    return Factory()(aBitmap);
  return std::make_shared<TRecordingCanvas>(aBitmap);
}

// --- Drawing ------------------------------------------------------------------

float StrokeWidthAtScale(double aScale, float aWidth) {
  // Below a scale of 0.25 the width shrinks with the scale; the factor 4 makes both cases meet at
  // 0.25 without a jump. A width of 2 gives 1.6 at scale 0.2, while at 0.1 the computed 0.8 is
  // raised to the minimum of 1.
  if (aScale < 0.25)
    return std::max(1.0f, static_cast<float>(aScale * aWidth * 4));
  return std::max(1.0f, aWidth);
}

void DrawOutlineOnCanvas(TGlyphCanvas& aCanvas, const TOutlineElements& aElements,
                         const TOutlineDrawOptions& aOptions, const TOutlinePositionScaleTransformData& aTransform) {
  TRecordingPathData closed, open;
  // Room for most glyphs at once, not a list grown step by step.
  closed.Reserve(128);
  // The outline is split into closed and open contours and transformed here, so the fills and
  // strokes below need no canvas matrix.
  aElements.AddToPath(closed, open, aOptions, aTransform.Matrix());
  const TGlyphOutlineMode mode = aOptions.GlyphOutlineMode;
  // Checked before the canvas is looked at, so a wrong mode raises even when nothing would be
  // drawn, and no scene is open at that point.
  if (mode != gomFMX_Winding && mode != gomFMX_Alternate && mode != gomFMX_OpenContours)
    RaiseFontException("Invalid GlyphOutlineMode");
  if (aCanvas.IsEmpty())
    return;
  TScene scene(aCanvas);
  if (!scene.Open())
    return;
  // Later steps paint over earlier ones: background, metrics, fill, outline, decorations and
  // finally the nodes.
  DrawBackgroundAndTags(aCanvas, aOptions);
  DrawMetricLines(aCanvas, aOptions, aTransform);
  const bool hasClosed = !closed.Commands().empty(), hasOpen = !open.Commands().empty();
  const auto stroke = [&](float aWidth) { return TStrokeStyle{StrokeWidthAtScale(aTransform.Scale, aWidth)}; };
  if (aOptions.FillOutline) {
    // This mode has no area to fill; both kinds of contour are stroked in the fill colour, whether
    // or not the glyph is being edited.
    if (mode == gomFMX_OpenContours) {
      for (const TRecordingPathData* path : {&closed, &open})
        if (!path->Commands().empty())
          aCanvas.StrokePath(*path, aOptions.FillColor, 1, stroke(aOptions.StrokeWidth));
    } else {
      const TFillRule rule = mode == gomFMX_Alternate ? frEvenOdd : frNonZero;
      if (hasClosed)
        aCanvas.FillPath(closed, aOptions.FillColor, 1, rule);
      // Open contours are filled only while editing with ocmClose; otherwise the fill leaves them
      // out.
      if (hasOpen && aOptions.EditMode && aOptions.OpenContourMode == ocmClose)
        aCanvas.FillPath(open, aOptions.FillColor, 1, rule);
    }
  }
  if (aOptions.DrawLine) {
    if (hasClosed)
      aCanvas.StrokePath(closed, aOptions.LineColor, 1, stroke(aOptions.PenWidth));
    // Outside edit mode open contours get no line.
    if (hasOpen && aOptions.EditMode)
      aCanvas.StrokePath(open, aOptions.LineColor, 1, stroke(aOptions.PenWidth));
  }
  const TCM m = aTransform.Matrix();
  // The position is the upper edge and the thickness goes down from it: position -100 with
  // thickness 50 spans -100 to -150 in font units.
  if (aOptions.ShowUnderline)
    FillDecoration(aCanvas, m, aOptions.AdvanceWidth, aOptions.UnderlinePosition,
                   aOptions.UnderlinePosition - aOptions.UnderlineThickness, aOptions.FillColor);
  if (aOptions.ShowStrikethrough)
    FillDecoration(aCanvas, m, aOptions.AdvanceWidth, aOptions.StrikethroughPosition,
                   aOptions.StrikethroughPosition - aOptions.StrikethroughSize, aOptions.FillColor);
  if (aOptions.ShowNodes) {
    DrawNodes(aCanvas, closed, aOptions);
    DrawNodes(aCanvas, open, aOptions);
  }
}

void DrawGlyphBackground(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOptions,
                         const TOutlinePositionScaleTransformData& aTransform) {
  TScene scene(aCanvas);
  if (!scene.Open())
    return;
  DrawBackgroundAndTags(aCanvas, aOptions);
  DrawMetricLines(aCanvas, aOptions, aTransform);
}

bool DrawSVGGlyphOnCanvas(TGlyphCanvas& aCanvas, const std::string& aSvgDocument, int32_t aUnitsPerEm,
                          const TOutlinePositionScaleTransformData& aTransform, const TOutlineDrawOptions& aOptions) {
  // Refused before anything is painted, so the caller can draw the glyph another way on an
  // untouched canvas. A false from DrawSVGDocument further down comes after the background and
  // metrics are already there.
  if (!aCanvas.CanDrawSVG())
    return false;
  TScene scene(aCanvas);
  if (!scene.Open())
    return false;
  DrawBackgroundAndTags(aCanvas, aOptions);
  DrawMetricLines(aCanvas, aOptions, aTransform);
  return aCanvas.DrawSVGDocument(aSvgDocument, {aTransform.OriginX, aTransform.OriginY}, aTransform.Scale,
                                 aUnitsPerEm);
}

void DrawGlyphLayerOnBitmap(TBGRABitmap& aBitmap, TBaseGlyphLayer& aLayer, const TOutlineDrawOptions& aOptions,
                            const TOutlinePositionScaleTransformData& aTransform) {
  if (aBitmap.IsEmpty())
    return;
  aBitmap.SetPixelFormat32();
  TPooledBitmap drawing(BitmapPool(), aBitmap.Width(), aBitmap.Height());
  // A pooled bitmap may still hold pixels of an earlier drawing. Without a background to cover
  // them, the screen's current pixels are needed as the starting point.
  if (!aOptions.FillBackground)
    CopyBitmapPixels(aBitmap, drawing.Bitmap(), true);
  // The temporary canvas pointer is released at the end of this statement, before the pixels are
  // copied back.
  aLayer.DrawOnBitmap(*CanvasForBitmap(drawing.Bitmap()), aOptions, aTransform);
  CopyBitmapPixels(aBitmap, drawing.Bitmap(), false);
}

namespace {

int32_t DrawRunEntries(TGlyphCanvas& aCanvas, const std::vector<TRunDrawSegment>& aSegments,
                       const TPreviewColors& aColors, const TOutlineDrawOptions& aOptions, double aScale,
                       const TDrawingClock& aClock) {
  TOutlineDrawOptions options = aOptions;
  // The caller has painted the background once for the whole run; clearing it again for each glyph
  // would wipe out the glyphs before it.
  options.FillBackground = false;
  TOutlinePositionScaleTransformData transform;
  transform.Scale = aScale;
  int32_t handled = 0;
  const auto start = aClock();
  for (const TRunDrawSegment& segment : aSegments) {
    if (segment.Underline) {
      options.ShowUnderline = true;
      options.UnderlineThickness = segment.UnderlineThickness;
      options.UnderlinePosition = segment.UnderlinePosition;
    }
    if (segment.StrikeThrough) {
      options.ShowStrikethrough = true;
      options.StrikethroughSize = segment.StrikethroughSize;
      options.StrikethroughPosition = segment.StrikethroughPosition;
    }
    transform.Layer = segment.Location;
    for (const TRunDrawEntry& entry : segment.Entries) {
      options.AdvanceWidth = entry.AdvanceWidth + entry.XAdvance;
      // With KeepFillColor the colour from the options stays for every entry. Otherwise a
      // selection wins over the mark and base colours, and those win over the text colour.
      if (!aColors.KeepFillColor) {
        if (entry.Selected)
          options.FillColor = aColors.SelectedColor;
        else if (aColors.ColorByClass)
          options.FillColor = entry.IsMark ? aColors.MarkColor : aColors.BaseColor;
        else
          options.FillColor = aColors.TextColor;
      }
      transform.OriginX = entry.Left;
      transform.OriginY = entry.Base;
      // Line breaks and entries without a layer draw nothing but still count as handled.
      if (!entry.IsLineBreak && entry.Layer)
        entry.Layer->DrawOnBitmap(aCanvas, options, transform);
      // A wrapped (earlier) reading ends the drawing as well.
      if (++handled > 200) {
        const auto now = aClock();
        if (now < start || now - start > std::chrono::milliseconds(1000))
          return handled;
      }
    }
  }
  return handled;
}

} // namespace

int32_t DrawRunSegmentsOnBitmap(TBGRABitmap& aBitmap, const std::vector<TRunDrawSegment>& aSegments,
                                const TPreviewColors& aColors, const TOutlineDrawOptions& aOptions, double aScale,
                                const TDrawingClock& aClock) {
  if (aBitmap.IsEmpty())
    return 0;
  aBitmap.SetPixelFormat32();
  TPooledBitmap drawing(BitmapPool(), aBitmap.Width(), aBitmap.Height());
  if (!aOptions.FillBackground)
    CopyBitmapPixels(aBitmap, drawing.Bitmap(), true);
  int32_t handled = 0;
  {
    // The canvas is declared before the scene, so at the closing brace the scene ends first and
    // the canvas pointer is released after it.
    const std::shared_ptr<TGlyphCanvas> canvas = CanvasForBitmap(drawing.Bitmap());
    // The scene ends before the pixels go back.
    TScene scene(*canvas);
    if (scene.Open()) {
      // The background and tags cover the whole bitmap once, whereas metric lines are left to the
      // entries' own layers because they depend on each glyph's origin and advance.
      DrawBackgroundAndTags(*canvas, aOptions);
      handled = DrawRunEntries(*canvas, aSegments, aColors, aOptions, aScale, aClock);
    }
  }
  CopyBitmapPixels(aBitmap, drawing.Bitmap(), false);
  return handled;
}

int32_t DrawGlyphRunOnBitmap(TBGRABitmap& aBitmap, const TGlyphRun& aRun, const TGlyphPositioningList* aSelection,
                             const TPreviewColors& aColors, const TOutlineDrawOptions& aOptions, double aScale,
                             const TIntRect& /*aRect*/, const TDrawingClock& aClock) {
  if (aBitmap.IsEmpty())
    return 0;
  // Selections can be as long as the run: looked up sorted, not scanned.
  std::vector<const TGlyphPositioning*> selected;
  // Without a selection the list stays empty and no entry is marked as selected.
  if (aSelection)
    selected.assign(aSelection->begin(), aSelection->end());
  std::sort(selected.begin(), selected.end());
  std::vector<TRunDrawSegment> segments;
  segments.reserve(size_t(aRun.Count()));
  for (int32_t s = 0; s < aRun.Count(); ++s) {
    const TScriptSegment& segment = aRun.Items(s);
    TRunDrawSegment& draw = segments.emplace_back();
    // Only the address is kept, so the run must stay alive and unchanged until the drawing is
    // done.
    draw.Location = &segment.LayerRef();
    draw.Underline = aRun.Underline;
    draw.StrikeThrough = aRun.StrikeThrough;
    if (const TMetricsInstance* instance = segment.MetricsInstance()) {
      const TVariationMetrics& metrics = instance->Metrics();
      draw.UnderlineThickness = metrics.UnderlineThickness();
      draw.UnderlinePosition = metrics.UnderlinePosition();
      draw.StrikethroughSize = metrics.StrikeoutSize();
      draw.StrikethroughPosition = metrics.StrikeoutPosition();
    }
    draw.Entries.reserve(size_t(segment.Count()));
    for (int32_t i = 0; i < segment.Count(); ++i) {
      // The entry owns its layer at the segment's location for as long as the run lives.
      const TGlyphPositioning& e = segment.Items(i);
      TRunDrawEntry& entry = draw.Entries.emplace_back();
      entry.IsLineBreak = e.IsNewLine();
      // A line break gets no layer, and its Layer() is not even asked for.
      entry.Layer = entry.IsLineBreak ? nullptr : &e.Layer();
      entry.AdvanceWidth = e.AdvanceWidth();
      entry.XAdvance = e.XAdvance();
      entry.Left = e.Left();
      entry.Base = e.Base();
      entry.IsMark = e.ActsAsMark();
      // Entries are matched by address, so the selection must point at the run's own entries; an
      // equal copy would not be found.
      entry.Selected = std::binary_search(selected.begin(), selected.end(), &e);
    }
  }
  return DrawRunSegmentsOnBitmap(aBitmap, segments, aColors, aOptions, aScale, aClock);
}

// Goes once through making a canvas, a scene, a clear, both ellipse calls and the pixel copies in
// both directions. It works on two small bitmaps of its own, so no visible bitmap and no pooled
// one is touched.
void WarmUpDrawing() {
  TBGRABitmap screen(10, 10), drawing(10, 10);
  const std::shared_ptr<TGlyphCanvas> canvas = CanvasForBitmap(drawing);
  {
    TScene scene(*canvas);
    if (scene.Open()) {
      canvas->Clear(0xFF0000FF);
      const TDoubleRect ellipse = MakeDoubleRect(2, 2, 8, 8);
      canvas->FillEllipse(ellipse, 0xFFFF0000, 1);
      canvas->StrokeEllipse(ellipse, 0xFFFF0000, 1, {2.5f, scRound, sjRound});
    }
  }
  CopyBitmapPixels(screen, drawing, false);
  CopyBitmapPixels(screen, drawing, true);
}

} // namespace qv::fontengine
