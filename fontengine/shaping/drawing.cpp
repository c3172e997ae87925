#include "fontengine/shaping/drawing.h"

#include "fontengine/geometry/outlineelements.h"

namespace qv::fontengine {

TCM TOutlinePositionScaleTransformData::Matrix() const {
  return MakeMatrix(OriginX, OriginY, Scale, FlipY ? -Scale : Scale, 0, 0);
}

void TRecordingCanvas::FillPath(const TRecordingPathData& aPath, uint32_t aColor) {
  fCalls.push_back({ckFill, aPath, {}, aColor, 0});
}

void TRecordingCanvas::StrokePath(const TRecordingPathData& aPath, uint32_t aColor, float aWidth) {
  fCalls.push_back({ckStroke, aPath, {}, aColor, aWidth});
}

void TRecordingCanvas::FillRect(const TDoubleRect& aRect, uint32_t aColor) {
  fCalls.push_back({ckRect, {}, aRect, aColor, 0});
}

void DrawOutlineOnCanvas(TGlyphCanvas& aCanvas, const TOutlineElements& aElements,
                         const TOutlineDrawOptions& aOptions, const TOutlinePositionScaleTransformData& aTransform) {
  TRecordingPathData closed, open;
  aElements.AddToPath(closed, open, aOptions, aTransform.Matrix());
  if (!closed.Commands().empty()) {
    if (aOptions.FillOutline)
      aCanvas.FillPath(closed, aOptions.FillColor);
    if (aOptions.DrawLine)
      aCanvas.StrokePath(closed, aOptions.LineColor, aOptions.PenWidth);
  }
  if (!open.Commands().empty())
    aCanvas.StrokePath(open, aOptions.LineColor, aOptions.PenWidth);
}

void DrawGlyphBackground(TGlyphCanvas& aCanvas, const TDoubleRect& aRect, const TOutlineDrawOptions& aOptions,
                         const TOutlinePositionScaleTransformData& aTransform) {
  if (aOptions.FillBackground)
    aCanvas.FillRect(aRect, aOptions.BackgroundColor);
  if (!aOptions.ShowMetrics)
    return;
  const TCM m = aTransform.Matrix();
  for (double x : {0.0, double(aOptions.AdvanceWidth)}) {
    const TCoordinatePoint p = TransformPoint(m, {x, 0});
    aCanvas.FillRect(MakeDoubleRect(p.X, aRect.Top, p.X + 1, aRect.Bottom), aOptions.LineColor);
  }
}

} // namespace qv::fontengine
