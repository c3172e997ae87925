#pragma once
// The engine's glyph canvas over Qt's raster painter: paths, rectangles and
// ellipses filled and stroked, SVG glyph documents through Qt's SVG module,
// on a 32-bit premultiplied image whose rows are the engine's BGRA rows (on
// a little-endian machine ARGB32 words are stored blue, green, red, alpha).
// A canvas made for a drawing bitmap paints straight into the bitmap's
// pixels; nothing is copied. The program installs the canvas for every
// drawing bitmap before its first window (TPainterCanvasRegistration).
#include "fontengine/shaping/drawing.h"

#include <cstdint>
#include <memory>
#include <string>

class QImage;

namespace qv::desktop {

class TPainterGlyphCanvas : public fontengine::TGlyphCanvas {
public:
  // Paints into the bitmap's own pixels; the bitmap keeps its size while
  // the canvas lives.
  explicit TPainterGlyphCanvas(fontengine::TBGRABitmap& aBitmap);
  // Paints into the image, which must be Format_ARGB32_Premultiplied (else
  // the canvas cannot draw: BeginScene answers false).
  explicit TPainterGlyphCanvas(QImage& aImage);
  ~TPainterGlyphCanvas() override;
  TPainterGlyphCanvas(const TPainterGlyphCanvas&) = delete;
  TPainterGlyphCanvas& operator=(const TPainterGlyphCanvas&) = delete;

  int32_t Width() const override;
  int32_t Height() const override;
  bool BeginScene() override;
  void EndScene() override;
  void SetMatrix(const fontengine::TCM& aMatrix) override;
  void Clear(uint32_t aColor) override;
  void FillPath(const fontengine::TRecordingPathData& aPath, uint32_t aColor, double aOpacity,
                fontengine::TFillRule aRule) override;
  void StrokePath(const fontengine::TRecordingPathData& aPath, uint32_t aColor, double aOpacity,
                  const fontengine::TStrokeStyle& aStyle) override;
  void FillRect(const fontengine::TDoubleRect& aRect, uint32_t aColor, double aOpacity) override;
  void FillEllipse(const fontengine::TDoubleRect& aRect, uint32_t aColor, double aOpacity) override;
  void StrokeEllipse(const fontengine::TDoubleRect& aRect, uint32_t aColor, double aOpacity,
                     const fontengine::TStrokeStyle& aStyle) override;
  bool CanDrawSVG() const override { return true; }
  // Qt's SVG module draws the static subset of SVG (no filters, no
  // scripting); what it cannot draw stays away and the rest is drawn. The
  // document's user units are font units; an explicit viewBox is scaled so
  // that its size spans the em. Images that name files are left out; a
  // gzip-compressed document is not drawn.
  bool DrawSVGDocument(const std::string& aDocument, const fontengine::TCoordinatePoint& aOrigin, double aScale,
                       int32_t aUnitsPerEm) override;

private:
  struct TState;
  std::unique_ptr<TState> f;
};

// The document without the images that refer to anything but inline data
// (an SVG glyph document comes from a font file: it must not make the
// program read other files). Answers the document itself when it holds no
// such image; an unreadable document comes back as it is.
std::string WithoutExternalImages(const std::string& aDocument);

// Installs the painter canvas for the engine's drawing bitmaps for its
// lifetime, and puts back the canvas factory it replaced.
class TPainterCanvasRegistration {
public:
  TPainterCanvasRegistration();
  ~TPainterCanvasRegistration();
  TPainterCanvasRegistration(const TPainterCanvasRegistration&) = delete;
  TPainterCanvasRegistration& operator=(const TPainterCanvasRegistration&) = delete;

private:
  fontengine::TCanvasFactory fPrevious;
};

} // namespace qv::desktop
