#pragma once
#include "service/fontformats/sfntfont.h"

namespace qv {

// A TrueType font: an sfnt file of at least 50 bytes beginning 00 01 00 00;
// its extensions are ".ttf" and ".otf", exactly.
class TTrueTypeFont : public TSFNTFont {
  QV_FONT_FORMAT(TTrueTypeFont)

public:
  void LoadFontData(TPointerStream& aStream, int aIndex) override;
};

// True when at least aMinimum bytes remain and they begin with one of the
// four-byte signatures.
bool StartsWithSignature(const TPointerStream& aStream, uint32_t aMinimum, std::initializer_list<std::string_view> aSignatures);

} // namespace qv
