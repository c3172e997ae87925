#pragma once
#include "service/fontformats/sfntfont.h"

namespace qv {

// An OpenType font with CFF outlines: an sfnt file beginning "OTTO" (or "TOOT").
class TOpenTypeFont : public TSFNTFont {
public:
  static const TFontFormatClass Class;
  TFontFormatClassRef ClassType() const override { return &Class; }

  static bool CanLoadFromStream(const TPointerStream& aStream);
  static bool IsKnownFileExtension(std::string_view aExtension);
  void LoadFontData(TPointerStream& aStream, int aIndex) override;
};

} // namespace qv
