#pragma once
// The desktop's font constructors: a QFont for a face at a point size or a
// pixel height, with the screen's vertical resolution read once. The font
// types and usage states live in foundation/fontlibrary.h.
#include "foundation/fontlibrary.h"

#include <QFont>

#include <string_view>

namespace qv {

// Rendering qualities of a font request.
enum TFontQuality : int {
  fqDefault = 0,
  fqDraft = 1,
  fqProof = 2,
  fqNonAntialiased = 3,
  fqAntialiased = 4,
  fqClearType = 5,
  fqClearTypeNatural = 6,
};

// Reads the primary screen's vertical pixels per inch (96 without a screen)
// once; later calls keep the first figure.
int InitScreenPixelsPerInch();

// Height aPointSize * pixels per inch / 72 (rounded as MulDiv) in pixels;
// face name cut to 31 UTF-16 units; aWeight 100..900 (0: normal).
QFont CreateFontByPoints(std::u16string_view aFaceName, int aPointSize, int aWeight, bool aItalic, int aQuality);
QFont CreateFontByHeight(std::u16string_view aFaceName, int aPixelHeight, int aWeight, bool aItalic, int aQuality);

} // namespace qv
