#pragma once
#include "service/fontformatinformation.h"

namespace qv {

// Font information of a PostScript Type 1 font from its metrics file and
// its font program.
class TPostScriptFontInformation : public TFontFormatInformation {
public:
  static const TFontFormatInformationClass Class;
  void ExtractFromFont(TFontFormat& aFont) override;
};

} // namespace qv
