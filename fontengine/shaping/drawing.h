#pragma once
// The drawing of glyphs over the engine's own canvas interface: the engine
// hands finished paths to a canvas and never links a GUI toolkit; the
// desktop program implements the canvas over its painter, tests use the
// recording canvas. Also the entries that paint glyph layers and runs of
// positioned glyphs onto screen bitmaps through pooled drawing bitmaps.
#include "fontengine/base/types.h"
#include "fontengine/geometry/pathdata.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TBaseGlyphLayer;
class TBaseLayer;
class TBGRABitmap;
class TGlyphPositioningList;
class TGlyphRun;
class TOutlineElements;

// Where a glyph lands on a canvas: design units times Scale, the glyph's
// origin at (OriginX, OriginY) of the canvas; with FlipY the y axis points
// down on the canvas (screens), else up (the design space itself). Layer is
// the location the glyph is drawn at, when the caller knows it.
struct TOutlinePositionScaleTransformData {
  const TBaseLayer* Layer = nullptr;
  double Scale = 1;
  double OriginX = 0;
  double OriginY = 0;
  bool FlipY = true;
  TCM Matrix() const;
};

enum TFillRule : uint8_t { frNonZero, frEvenOdd };
enum TStrokeCap : uint8_t { scFlat, scRound };
enum TStrokeJoin : uint8_t { sjMiter, sjRound };

struct TStrokeStyle {
  float Width = 1;
  TStrokeCap Cap = scRound;
  TStrokeJoin Join = sjRound;
};

// A surface of Width x Height device pixels. Drawing goes through the
// current matrix (identity unless set); opacities are 0..1 on top of the
// colour's own alpha. Drawing happens between BeginScene and EndScene;
// scenes nest, the outermost one ending finishes the drawing.
class TGlyphCanvas {
public:
  virtual ~TGlyphCanvas() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
  // False when the canvas cannot draw now; then nothing is drawn and no
  // EndScene follows.
  virtual bool BeginScene() = 0;
  virtual void EndScene() = 0;
  virtual void SetMatrix(const TCM& aMatrix) = 0;
  // Every pixel set to the colour, whatever the matrix.
  virtual void Clear(uint32_t aColor) = 0;
  virtual void FillPath(const TRecordingPathData& aPath, uint32_t aColor, double aOpacity, TFillRule aRule) = 0;
  virtual void StrokePath(const TRecordingPathData& aPath, uint32_t aColor, double aOpacity,
                          const TStrokeStyle& aStyle) = 0;
  virtual void FillRect(const TDoubleRect& aRect, uint32_t aColor, double aOpacity) = 0;
  virtual void FillEllipse(const TDoubleRect& aRect, uint32_t aColor, double aOpacity) = 0;
  virtual void StrokeEllipse(const TDoubleRect& aRect, uint32_t aColor, double aOpacity,
                             const TStrokeStyle& aStyle) = 0;
  // Paints an SVG glyph document (font units, y up, origin at the glyph
  // origin) at aOrigin with aScale device pixels per unit; answers whether
  // it drew. A canvas without SVG support answers false.
  virtual bool CanDrawSVG() const = 0;
  virtual bool DrawSVGDocument(const std::string& aDocument, const TCoordinatePoint& aOrigin, double aScale,
                               int32_t aUnitsPerEm) = 0;
};

// Keeps every drawing call in order, with the matrix it was made under; the
// scene brackets and matrix changes are counted, not listed. Over a bitmap
// it takes the bitmap's size and clears the bitmap's pixels; without one it
// is a surface of the given size.
class TRecordingCanvas : public TGlyphCanvas {
public:
  enum TKind : uint8_t { ckFill, ckStroke, ckRect, ckClear, ckFillEllipse, ckStrokeEllipse, ckSVG };
  struct TCall {
    TKind Kind = ckFill;
    TRecordingPathData Path;
    TDoubleRect Rect;
    uint32_t Color = 0;
    float Width = 0;
    double Opacity = 1;
    TFillRule Rule = frNonZero;
    TStrokeCap Cap = scRound;
    TStrokeJoin Join = sjRound;
    TCM Matrix{};
    std::string Document;  // SVG documents
    int32_t UnitsPerEm = 0;
  };

  explicit TRecordingCanvas(int32_t aWidth = 4096, int32_t aHeight = 4096);
  explicit TRecordingCanvas(TBGRABitmap& aBitmap);

  int32_t Width() const override;
  int32_t Height() const override;
  bool BeginScene() override;
  void EndScene() override;
  void SetMatrix(const TCM& aMatrix) override { fMatrix = aMatrix; }
  void Clear(uint32_t aColor) override;
  void FillPath(const TRecordingPathData& aPath, uint32_t aColor, double aOpacity, TFillRule aRule) override;
  void StrokePath(const TRecordingPathData& aPath, uint32_t aColor, double aOpacity,
                  const TStrokeStyle& aStyle) override;
  void FillRect(const TDoubleRect& aRect, uint32_t aColor, double aOpacity) override;
  void FillEllipse(const TDoubleRect& aRect, uint32_t aColor, double aOpacity) override;
  void StrokeEllipse(const TDoubleRect& aRect, uint32_t aColor, double aOpacity, const TStrokeStyle& aStyle) override;
  bool CanDrawSVG() const override { return fDrawsSVG; }
  // Records the document and answers true when it is not empty.
  bool DrawSVGDocument(const std::string& aDocument, const TCoordinatePoint& aOrigin, double aScale,
                       int32_t aUnitsPerEm) override;

  // Whether DrawSVGDocument draws (off: a canvas without SVG support).
  void SetDrawsSVG(bool aDraws) { fDrawsSVG = aDraws; }
  const std::vector<TCall>& Calls() const { return fCalls; }
  int32_t Scenes() const { return fScenes; }
  // Scenes begun and not yet ended.
  int32_t OpenScenes() const { return fOpenScenes; }

private:
  TCall& Add(TKind aKind, uint32_t aColor, double aOpacity);

  TBGRABitmap* fBitmap = nullptr;
  int32_t fWidth, fHeight;
  TCM fMatrix;
  std::vector<TCall> fCalls;
  int32_t fScenes = 0;
  int32_t fOpenScenes = 0;
  bool fDrawsSVG = false;
};

// The canvas the bitmap entries paint a drawing bitmap with. The desktop
// program installs its painter's; until then a recording canvas.
using TCanvasFactory = std::function<std::shared_ptr<TGlyphCanvas>(TBGRABitmap&)>;
// Answers the factory it replaces; an empty one restores the recording canvas.
TCanvasFactory SetCanvasFactory(TCanvasFactory aFactory);
std::shared_ptr<TGlyphCanvas> CanvasForBitmap(TBGRABitmap& aBitmap);

// Device width of a nominal stroke width: small scales keep lines visible.
float StrokeWidthAtScale(double aScale, float aWidth);

// Paints an outline: background and tags, metric lines, then the outline by
// GlyphOutlineMode (1 filled non-zero, 2 filled even-odd, 3 outline only),
// its lines, decorations and nodes. Raises "Invalid GlyphOutlineMode" for
// another mode.
void DrawOutlineOnCanvas(TGlyphCanvas& aCanvas, const TOutlineElements& aElements,
                         const TOutlineDrawOptions& aOptions, const TOutlinePositionScaleTransformData& aTransform);
// In one scene: background and tags, then metric lines (before colour
// layers are painted).
void DrawGlyphBackground(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOptions,
                         const TOutlinePositionScaleTransformData& aTransform);
// Paints an SVG colour glyph with background, tags and metric lines; false
// when the canvas draws no SVG or nothing was drawn.
bool DrawSVGGlyphOnCanvas(TGlyphCanvas& aCanvas, const std::string& aSvgDocument, int32_t aUnitsPerEm,
                          const TOutlinePositionScaleTransformData& aTransform, const TOutlineDrawOptions& aOptions);

// Paints one glyph layer onto a screen bitmap through a pooled drawing bitmap.
void DrawGlyphLayerOnBitmap(TBGRABitmap& aBitmap, TBaseGlyphLayer& aLayer, const TOutlineDrawOptions& aOptions,
                            const TOutlinePositionScaleTransformData& aTransform);

// One positioned entry of a run as the drawing sees it: widths in design
// units, the draw position of the glyph origin in device pixels.
struct TRunDrawEntry {
  TBaseGlyphLayer* Layer = nullptr;  // none for line breaks
  int32_t AdvanceWidth = 0;
  int32_t XAdvance = 0;
  double Left = 0;
  double Base = 0;
  bool IsMark = false;
  bool IsLineBreak = false;
  bool Selected = false;
};

struct TRunDrawSegment {
  const TBaseLayer* Location = nullptr;
  bool Underline = false;
  bool StrikeThrough = false;
  int32_t UnderlineThickness = 0, UnderlinePosition = 0;
  int32_t StrikethroughSize = 0, StrikethroughPosition = 0;
  std::vector<TRunDrawEntry> Entries;
};

using TDrawingClock = std::function<std::chrono::steady_clock::time_point()>;

// Paints positioned entries onto a screen bitmap (origin of each entry at
// its Left and Base, design units times aScale, y down); answers the entries
// handled, line breaks included: once 200 are done, drawing stops when more
// than 1000 ms have passed (or the clock went back). 0 for an empty bitmap.
int32_t DrawRunSegmentsOnBitmap(TBGRABitmap& aBitmap, const std::vector<TRunDrawSegment>& aSegments,
                                const TPreviewColors& aColors, const TOutlineDrawOptions& aOptions, double aScale,
                                const TDrawingClock& aClock = std::chrono::steady_clock::now);

// Paints a shaped and positioned run onto a screen bitmap: each segment at
// its location, with the run's underline and strikethrough from the
// segment's metrics, each entry at its draw position; entries in aSelection
// (may be null) take the selected colour. aRect is accepted and not used.
// Answers as DrawRunSegmentsOnBitmap.
int32_t DrawGlyphRunOnBitmap(TBGRABitmap& aBitmap, const TGlyphRun& aRun, const TGlyphPositioningList* aSelection,
                             const TPreviewColors& aColors, const TOutlineDrawOptions& aOptions, double aScale,
                             const TIntRect& aRect, const TDrawingClock& aClock = std::chrono::steady_clock::now);

// Start-up warm-up: one tiny scene painted and copied both ways.
void WarmUpDrawing();

} // namespace qv::fontengine
