#pragma once
#include "service/fontformats/sfntfont.h"

namespace qv {

// A TrueType font: an sfnt file beginning 00 01 00 00.
class TTrueTypeFont : public TSFNTFont {
public:
  static const TFontFormatClass Class;
  TFontFormatClassRef ClassType() const override { return &Class; }

  static bool CanLoadFromStream(const TPointerStream& aStream);
  // ".ttf" or ".otf", exactly.
  static bool IsKnownFileExtension(std::string_view aExtension);
  void LoadFontData(TPointerStream& aStream, int aIndex) override;
};

// True when at least aMinimum bytes remain and they begin with one of the
// four-byte signatures.
bool StartsWithSignature(const TPointerStream& aStream, uint32_t aMinimum, std::initializer_list<std::string_view> aSignatures);

} // namespace qv
