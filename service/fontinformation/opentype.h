#pragma once
#include "service/fontinformation/sfntfont.h"

namespace qv {

// Font information of a font with CFF outlines.
class TOpenTypeFontInformation : public TSFNTFontInformation {
public:
  static const TFontFormatInformationClass Class;
  void ExtractFromFont(TFontFormat& aFont) override;
  void ReadNames(TPlatform* aPlatform, TEncoding* aEncoding, const TLanguageSlots& aSlots) override;
};

} // namespace qv
