#pragma once
// The drawing helpers of the glyph views over the engine's own canvas
// interface: the engine hands finished paths to a canvas and never links a
// GUI toolkit; the desktop program implements the canvas over its painter,
// tests use the recording canvas.
#include "fontengine/base/types.h"
#include "fontengine/geometry/pathdata.h"

#include <cstdint>
#include <vector>

namespace qv::fontengine {

class TOutlineElements;

// Where a glyph lands on a canvas: design units times Scale, the glyph's
// origin at (OriginX, OriginY) of the canvas; with FlipY the y axis points
// down on the canvas (screens), else up (the design space itself).
struct TOutlinePositionScaleTransformData {
  double Scale = 1;
  double OriginX = 0;
  double OriginY = 0;
  bool FlipY = true;
  TCM Matrix() const;
};

class TGlyphCanvas {
public:
  virtual ~TGlyphCanvas() = default;
  // Fills the closed path (non-zero winding).
  virtual void FillPath(const TRecordingPathData& aPath, uint32_t aColor) = 0;
  virtual void StrokePath(const TRecordingPathData& aPath, uint32_t aColor, float aWidth) = 0;
  virtual void FillRect(const TDoubleRect& aRect, uint32_t aColor) = 0;
};

// Keeps every call in order.
class TRecordingCanvas : public TGlyphCanvas {
public:
  enum TKind : uint8_t { ckFill, ckStroke, ckRect };
  struct TCall {
    TKind Kind = ckFill;
    TRecordingPathData Path;
    TDoubleRect Rect;
    uint32_t Color = 0;
    float Width = 0;
  };

  void FillPath(const TRecordingPathData& aPath, uint32_t aColor) override;
  void StrokePath(const TRecordingPathData& aPath, uint32_t aColor, float aWidth) override;
  void FillRect(const TDoubleRect& aRect, uint32_t aColor) override;
  const std::vector<TCall>& Calls() const { return fCalls; }

private:
  std::vector<TCall> fCalls;
};

// The elements' closed paths filled (with FillOutline, in FillColor) and,
// with DrawLine, outlined in LineColor; open paths stroked in LineColor.
void DrawOutlineOnCanvas(TGlyphCanvas& aCanvas, const TOutlineElements& aElements,
                         const TOutlineDrawOptions& aOptions, const TOutlinePositionScaleTransformData& aTransform);
// With FillBackground the background colour over aRect; with ShowMetrics
// the origin and advance lines (one unit wide) in LineColor.
void DrawGlyphBackground(TGlyphCanvas& aCanvas, const TDoubleRect& aRect, const TOutlineDrawOptions& aOptions,
                         const TOutlinePositionScaleTransformData& aTransform);

} // namespace qv::fontengine
