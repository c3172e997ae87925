#pragma once
// One glyph of a font, by its index, drawn centred on aX with its ascent
// starting at aY: how the zoom panel and the character grid show a glyph
// that no character of the font reaches.
#include <QtGlobal>

class QFont;
class QPainter;
class QRawFont;

namespace qv::desktop {

void DrawCentredGlyph(QPainter& aCanvas, const QFont& aFont, quint32 aGlyph, int aX, int aY);
// The same with the font's raw form made once by the caller (a grid drawing
// many cells of one font).
void DrawCentredGlyph(QPainter& aCanvas, const QRawFont& aFont, quint32 aGlyph, int aX, int aY);

} // namespace qv::desktop
