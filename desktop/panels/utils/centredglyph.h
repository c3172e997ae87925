#pragma once
// One glyph of a font, by its index, drawn centred on aX with its ascent
// starting at aY: how the zoom panel and the character grid show a glyph
// that no character of the font reaches.
#include <QtGlobal>

class QFont;
class QPainter;

namespace qv::desktop {

void DrawCentredGlyph(QPainter& aCanvas, const QFont& aFont, quint32 aGlyph, int aX, int aY);

} // namespace qv::desktop
