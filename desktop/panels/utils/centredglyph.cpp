/*
 * Both overloads end in a single-glyph run painted with the canvas's current pen; the QFont one
 * first resolves its raw font.
 */
#include "desktop/panels/utils/centredglyph.h"

#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>

namespace qv::desktop {

void DrawCentredGlyph(QPainter& aCanvas, const QFont& aFont, quint32 aGlyph, int aX, int aY) {
  DrawCentredGlyph(aCanvas, QRawFont::fromFont(aFont), aGlyph, aX, aY);
}

void DrawCentredGlyph(QPainter& aCanvas, const QRawFont& aFont, quint32 aGlyph, int aX, int aY) {
  const QList<QPointF> advances = aFont.advancesForGlyphIndexes(QList<quint32>{aGlyph});
  const int advance = advances.isEmpty() ? 0 : qRound(advances.front().x());
  QGlyphRun run;
  run.setRawFont(aFont);
  run.setGlyphIndexes({aGlyph});
  run.setPositions({QPointF(0, 0)});
  // The run's origin lies on the baseline, hence the added ascent; an advance of 51 at aX 200
  // starts at 175.
  aCanvas.drawGlyphRun(QPointF(aX - advance / 2, aY + qRound(aFont.ascent())), run);
}

} // namespace qv::desktop
