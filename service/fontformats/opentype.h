#pragma once
#include "service/fontformats/sfntfont.h"

namespace qv {

// An OpenType font with CFF outlines: an sfnt file of at least 50 bytes
// beginning "OTTO" (or "TOOT"), with the extensions of TrueType fonts.
class TOpenTypeFont : public TSFNTFont {
  QV_FONT_FORMAT(TOpenTypeFont)

public:
  void LoadFontData(TPointerStream& aStream, int aIndex) override;
};

} // namespace qv
