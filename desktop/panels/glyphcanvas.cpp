/*
 * Draws glyph outlines, plain shapes and SVG documents into a premultiplied 32-bit image, behind
 * the font engine's canvas interface. A drawing call made outside a scene opens one for its own
 * duration; calls inside a scene share the image's row pointer and a painter that starts on first
 * need. Clears and simple solid fills write the rows directly, while the rest goes through the
 * painter. The matrix is kept apart from both, so it can be set before a scene and outlasts it.
 * SVG text loses its images with outside references before the renderer sees it. A registration
 * object makes this canvas the factory's product for as long as it lives.
 */
#include "desktop/panels/glyphcanvas.h"

#include "desktop/panels/coveragefill.h"
#include "fontengine/shaping/bitmappool.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRgb>
#include <QSvgRenderer>
#include <QTransform>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qv::desktop {

namespace fe = qv::fontengine;

namespace {

// The incoming matrix holds its translation in the third column (x' = m[0][0]x + m[0][1]y +
// m[0][2]), while QTransform multiplies row vectors, so the two off-diagonal terms change places.
QTransform ToTransform(const fe::TCM& m) {
  return QTransform(m[0][0], m[1][0], m[0][1], m[1][1], m[0][2], m[1][2]);
}

// The opacity scales the colour's own alpha instead of replacing it: 0x80FF0000 at 0.5 ends up
// with an alpha of about 0.25.
QColor ToColor(uint32_t aColor, double aOpacity) {
  QColor color = QColor::fromRgba(aColor);
  color.setAlphaF(float(color.alphaF() * std::clamp(aOpacity, 0.0, 1.0)));
  return color;
}

QPainterPath ToPath(const fe::TRecordingPathData& aPath, Qt::FillRule aRule) {
  QPainterPath path;
  path.setFillRule(aRule);
  // Curves take up to three elements each: one allocation, not many.
  path.reserve(qsizetype(aPath.Commands().size()) * 3);
  // A command with fewer points than its kind needs is skipped, so no point is read past the end
  // of the list.
  for (const fe::TPathCommand& c : aPath.Commands()) {
    const auto& p = c.Points;
    switch (c.Kind) {
      case fe::pcMoveTo:
        if (p.size() >= 1)
          path.moveTo(p[0].X, p[0].Y);
        break;
      case fe::pcLineTo:
        if (p.size() >= 1)
          path.lineTo(p[0].X, p[0].Y);
        break;
      case fe::pcQuadCurveTo:
        if (p.size() >= 2)
          path.quadTo(p[0].X, p[0].Y, p[1].X, p[1].Y);
        break;
      case fe::pcCurveTo:
        if (p.size() >= 3)
          path.cubicTo(p[0].X, p[0].Y, p[1].X, p[1].Y, p[2].X, p[2].Y);
        break;
      case fe::pcClose: path.closeSubpath(); break;
    }
  }
  return path;
}

// Edges given in either order are accepted: normalizing swaps them where the width or height would
// be negative.
QRectF ToRect(const fe::TDoubleRect& r) {
  return QRectF(QPointF(r.Left, r.Top), QPointF(r.Right, r.Bottom)).normalized();
}

// The width is in path units and grows with the painter's matrix, except 0, which Qt draws as a
// cosmetic line of one pixel.
QPen ToPen(uint32_t aColor, double aOpacity, const fe::TStrokeStyle& aStyle) {
  QPen pen(ToColor(aColor, aOpacity));
  pen.setWidthF(aStyle.Width);
  pen.setCapStyle(aStyle.Cap == fe::scFlat ? Qt::FlatCap : Qt::RoundCap);
  pen.setJoinStyle(aStyle.Join == fe::sjMiter ? Qt::MiterJoin : Qt::RoundJoin);
  return pen;
}

bool IsInlineData(QStringView aReference) {
  return aReference.trimmed().startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

// The href of an image element, in the XLink namespace or without one.
bool RefersOutside(const QXmlStreamAttributes& aAttributes) {
  // One outside reference is enough, even beside an inline one. An empty href counts as outside;
  // an element without href does not.
  for (const QXmlStreamAttribute& a : aAttributes)
    if (a.name() == QLatin1String("href") && !IsInlineData(a.value()))
      return true;
  return false;
}

// An explicit viewBox of the root element: its width and height.
std::optional<QSizeF> RootViewBox(const QByteArray& aDocument) {
  // Only the first start element is looked at. Commas count as spaces, so "0,-800,1000,1000" gives
  // 1000 by 1000; a missing, malformed or non-positive size gives no value.
  QXmlStreamReader reader(aDocument);
  while (!reader.atEnd())
    if (reader.readNext() == QXmlStreamReader::StartElement) {
      const QXmlStreamAttributes attributes = reader.attributes();
      QString text = attributes.value(QLatin1String("viewBox")).toString();
      if (text.isEmpty())
        return std::nullopt;
      text.replace(u',', u' ');
      const QStringList values = text.split(u' ', Qt::SkipEmptyParts);
      if (values.size() != 4)
        return std::nullopt;
      bool w = false, h = false;
      const QSizeF size(values[2].toDouble(&w), values[3].toDouble(&h));
      if (!w || !h || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
      return size;
    }
  return std::nullopt;
}

// Drawing outside a scene is a scene of its own.
class TCallScene {
public:
  // Opening can fail, so callers still have to check the depth or the painter afterwards. Only a
  // scene opened here is closed again, which leaves a caller's own scene running.
  TCallScene(fe::TGlyphCanvas& aCanvas, bool aOpen) : fCanvas(aCanvas), fOpen(aOpen && aCanvas.BeginScene()) {}
  ~TCallScene() {
    if (fOpen)
      fCanvas.EndScene();
  }
  TCallScene(const TCallScene&) = delete;
  TCallScene& operator=(const TCallScene&) = delete;

private:
  fe::TGlyphCanvas& fCanvas;
  bool fOpen;
};

} // namespace

// Copies the document token by token, leaving out image elements that refer outside together with
// their content. When nothing is left out the original text comes back, not the rewritten one. If
// reading fails after a removal the result is empty, since the original would bring the removed
// reference back.
std::string WithoutExternalImages(const std::string& aDocument) {
  // Most glyph documents hold no image at all.
  if (aDocument.find("image") == std::string::npos)
    return aDocument;
  // Wraps the text without copying it; aDocument outlives the reader, as this needs.
  const QByteArray input = QByteArray::fromRawData(aDocument.data(), qsizetype(aDocument.size()));
  QXmlStreamReader reader(input);
  QByteArray output;
  QXmlStreamWriter writer(&output);
  int skipDepth = 0;
  bool removed = false;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    // Counts the open elements inside a removed image. For an image holding one title it goes 1,
    // 2, 1, 0, and the image's own end tag is dropped as well before copying resumes.
    if (skipDepth > 0) {
      if (token == QXmlStreamReader::StartElement)
        ++skipDepth;
      else if (token == QXmlStreamReader::EndElement)
        --skipDepth;
      continue;
    }
    if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("image") &&
        RefersOutside(reader.attributes())) {
      skipDepth = 1;
      removed = true;
      continue;
    }
    writer.writeCurrentToken(reader);
  }
  // Unreadable XML draws nothing anyway: the renderer refuses it.
  if (reader.hasError())
    return removed ? std::string() : aDocument;
  if (!removed)
    return aDocument;
  return output.toStdString();
}

// --- TPainterGlyphCanvas ------------------------------------------------------

struct TPainterGlyphCanvas::TState {
  // Points to OwnImage or to the caller's image, which is not owned.
  QImage* Image = nullptr;
  std::unique_ptr<QImage> OwnImage;  // over a bitmap's pixels
  // Begun on the first drawing that needs it: a scene that only clears and
  // fills glyph outlines never starts the painter.
  std::unique_ptr<QPainter> Painter;
  QTransform Matrix;
  // The number of nested scenes; at 0 there is no painter and Bits is null.
  int32_t Depth = 0;
  // The image's rows while a scene is open.
  uint8_t* Bits = nullptr;
  TCoverageFill Fill;

  // Gives null outside a scene or when the painter cannot begin; after such a failure the next
  // call tries again.
  QPainter* ScenePainter() {
    if (Depth == 0)
      return nullptr;
    if (!Painter) {
      auto painter = std::make_unique<QPainter>();
      if (!painter->begin(Image))
        return nullptr;
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setRenderHint(QPainter::SmoothPixmapTransform);
      painter->setWorldTransform(Matrix);
      Painter = std::move(painter);
    }
    return Painter.get();
  }
};

// The image lies over the bitmap's own memory, so the bitmap must keep its pixels in place while
// the canvas lives. An empty bitmap gives a null image, on which no scene opens.
TPainterGlyphCanvas::TPainterGlyphCanvas(fe::TBGRABitmap& aBitmap) : f(std::make_unique<TState>()) {
  if (!aBitmap.IsEmpty())
    f->OwnImage = std::make_unique<QImage>(aBitmap.Bits().data(), aBitmap.Width(), aBitmap.Height(), aBitmap.Stride(),
                                           QImage::Format_ARGB32_Premultiplied);
  else
    f->OwnImage = std::make_unique<QImage>();
  f->Image = f->OwnImage.get();
}

TPainterGlyphCanvas::TPainterGlyphCanvas(QImage& aImage) : f(std::make_unique<TState>()) { f->Image = &aImage; }

// A scene left open still has its painter, which must end before the image under it goes.
TPainterGlyphCanvas::~TPainterGlyphCanvas() {
  if (f->Painter)
    f->Painter->end();
}

int32_t TPainterGlyphCanvas::Width() const { return f->Image->width(); }

int32_t TPainterGlyphCanvas::Height() const { return f->Image->height(); }

// Nested calls only count, and each successful one needs its EndScene. The format is checked here
// because the direct writes assume premultiplied 32-bit pixels.
bool TPainterGlyphCanvas::BeginScene() {
  if (f->Depth > 0) {
    ++f->Depth;
    return true;
  }
  if (IsEmpty() || f->Image->format() != QImage::Format_ARGB32_Premultiplied)
    return false;
  // Taken before any painter holds the image: the rows stay where they are.
  f->Bits = f->Image->bits();
  if (!f->Bits)
    return false;
  f->Depth = 1;
  return true;
}

// A surplus call at depth 0 does nothing and an inner one only counts down. The outermost ends the
// painter and drops the row pointer, which holds only for the scene.
void TPainterGlyphCanvas::EndScene() {
  if (f->Depth == 0 || --f->Depth > 0)
    return;
  if (f->Painter) {
    f->Painter->end();
    f->Painter.reset();
  }
  f->Bits = nullptr;
}

// Replaces the matrix, without combining it with the old one. A running painter takes it at once,
// a later one when it begins.
void TPainterGlyphCanvas::SetMatrix(const fe::TCM& aMatrix) {
  f->Matrix = ToTransform(aMatrix);
  if (f->Painter)
    f->Painter->setWorldTransform(f->Matrix);
}

// Fills the whole image whatever the matrix is, replacing pixels without blending. 0x80FF0000 is
// stored as 0x80800000.
void TPainterGlyphCanvas::Clear(uint32_t aColor) {
  TCallScene scene(*this, f->Depth == 0);
  if (f->Depth == 0)
    return;
  // What the painter's source fill of the whole image writes.
  const uint32_t pixel = qPremultiply(aColor);
  const int32_t width = Width(), height = Height();
  const qsizetype stride = f->Image->bytesPerLine();
  // A single memset is right only when rows have no padding; otherwise the loop below leaves the
  // padding bytes alone. Any colour with alpha 0 premultiplies to 0 and qualifies.
  if (pixel == 0 && stride == qsizetype(width) * 4) {
    std::memset(f->Bits, 0, size_t(stride) * size_t(height));
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(f->Bits + y * stride);
    std::fill(row, row + width, pixel);
  }
}

void TPainterGlyphCanvas::FillPath(const fe::TRecordingPathData& aPath, uint32_t aColor, double aOpacity,
                                   fe::TFillRule aRule) {
  TCallScene scene(*this, f->Depth == 0);
  if (f->Depth == 0)
    return;
  // A solid non-zero fill without shear or rotation, the drawing of every
  // glyph, goes through the coverage fill; the painter draws the rest.
  if (aRule == fe::frNonZero && aOpacity >= 1 && f->Matrix.type() <= QTransform::TxScale) {
    const TCoverageTarget target{f->Bits, Width(), Height(), ptrdiff_t(f->Image->bytesPerLine())};
    // Up to TxScale the off-diagonal terms are zero, so four numbers carry the whole matrix, flips
    // included. With scales 0.02 and -0.02 and offsets 3 and 20, the point (500, 700) lands on
    // (13, 6).
    const TScaleTranslate transform{f->Matrix.m11(), f->Matrix.m22(), f->Matrix.dx(), f->Matrix.dy()};
    // False means the fill did not take the path, and the painter below draws it instead.
    if (f->Fill.Fill(target, aPath, transform, qPremultiply(aColor)))
      return;
  }
  if (QPainter* p = f->ScenePainter())
    p->fillPath(ToPath(aPath, aRule == fe::frEvenOdd ? Qt::OddEvenFill : Qt::WindingFill), ToColor(aColor, aOpacity));
}

void TPainterGlyphCanvas::StrokePath(const fe::TRecordingPathData& aPath, uint32_t aColor, double aOpacity,
                                     const fe::TStrokeStyle& aStyle) {
  TCallScene scene(*this, f->Depth == 0);
  QPainter* painter = f->ScenePainter();
  if (!painter)
    return;
  QPainter& p = *painter;
  p.strokePath(ToPath(aPath, Qt::WindingFill), ToPen(aColor, aOpacity, aStyle));
}

void TPainterGlyphCanvas::FillRect(const fe::TDoubleRect& aRect, uint32_t aColor, double aOpacity) {
  TCallScene scene(*this, f->Depth == 0);
  QPainter* painter = f->ScenePainter();
  if (!painter)
    return;
  QPainter& p = *painter;
  p.fillRect(ToRect(aRect), ToColor(aColor, aOpacity));
}

void TPainterGlyphCanvas::FillEllipse(const fe::TDoubleRect& aRect, uint32_t aColor, double aOpacity) {
  TCallScene scene(*this, f->Depth == 0);
  QPainter* painter = f->ScenePainter();
  if (!painter)
    return;
  QPainter& p = *painter;
  p.setPen(Qt::NoPen);
  p.setBrush(ToColor(aColor, aOpacity));
  p.drawEllipse(ToRect(aRect));
  // The painter is shared by the whole scene, so the brush does not stay set for later calls.
  p.setBrush(Qt::NoBrush);
}

void TPainterGlyphCanvas::StrokeEllipse(const fe::TDoubleRect& aRect, uint32_t aColor, double aOpacity,
                                        const fe::TStrokeStyle& aStyle) {
  TCallScene scene(*this, f->Depth == 0);
  QPainter* painter = f->ScenePainter();
  if (!painter)
    return;
  QPainter& p = *painter;
  // The line is centred on the ellipse's edge: a width of 2 reaches 1 unit beyond the rectangle.
  p.setPen(ToPen(aColor, aOpacity, aStyle));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(ToRect(aRect));
  p.setPen(Qt::NoPen);
}

// The document is checked and parsed before a scene opens, so a refused one leaves the image
// untouched and returns false.
bool TPainterGlyphCanvas::DrawSVGDocument(const std::string& aDocument, const fe::TCoordinatePoint& aOrigin,
                                          double aScale, int32_t aUnitsPerEm) {
  // Documents arrive inflated; Qt would inflate a compressed one itself,
  // past the image filter.
  const bool gzip = aDocument.size() >= 2 && uint8_t(aDocument[0]) == 0x1F && uint8_t(aDocument[1]) == 0x8B;
  if (aDocument.empty() || gzip)
    return false;
  const std::string safe = WithoutExternalImages(aDocument);
  // Refers to the text in safe without a copy, so safe has to stay alive and unchanged until the
  // drawing is done.
  const QByteArray bytes = QByteArray::fromRawData(safe.data(), qsizetype(safe.size()));
  QSvgRenderer renderer(bytes);
  if (!renderer.isValid())
    return false;
  TCallScene scene(*this, f->Depth == 0);
  QPainter* painter = f->ScenePainter();
  if (!painter)
    return false;
  QPainter& p = *painter;
  {
    double sx = aScale, sy = aScale;
    // Fits the view box to the em, each axis by itself. A box 2048 wide with 1000 units per em and
    // a scale of 0.02 gives sx = 0.02 * 1000 / 2048, so the box comes out 20 wide. Without a
    // usable view box, document units are scaled by aScale alone.
    if (const std::optional<QSizeF> box = RootViewBox(bytes); box && aUnitsPerEm > 0) {
      sx *= aUnitsPerEm / box->width();
      sy *= aUnitsPerEm / box->height();
    }
    p.save();
    // The left factor applies first: the document is scaled and moved to the origin, then the
    // canvas matrix acts on the result. The save and restore around it keep the scene's matrix for
    // later drawing.
    p.setWorldTransform(QTransform(sx, 0, 0, sy, aOrigin.X, aOrigin.Y) * f->Matrix);
    // The view box as the target: the document's units stay as they are.
    renderer.render(&p, renderer.viewBoxF());
    p.restore();
  }
  return true;
}

// --- TPainterCanvasRegistration -----------------------------------------------

TPainterCanvasRegistration::TPainterCanvasRegistration()
    : fPrevious(fe::SetCanvasFactory([](fe::TBGRABitmap& aBitmap) -> std::shared_ptr<fe::TGlyphCanvas> {
        return std::make_shared<TPainterGlyphCanvas>(aBitmap);
      })) {}

// Puts back the factory that was set before, so nested registrations must end in reverse order;
// otherwise an ended one's factory would return.
TPainterCanvasRegistration::~TPainterCanvasRegistration() { fe::SetCanvasFactory(std::move(fPrevious)); }

} // namespace qv::desktop
