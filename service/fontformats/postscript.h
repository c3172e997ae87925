#pragma once
// A PostScript Type 1 font for Windows: a printer font metrics file (file
// index 0, by which the font is recognised) and its printer font binary
// (file index 1).
#include "service/fontformats.h"
#include "service/postscriptfont/sections/headerext.h"

#include <memory>

namespace qv {

struct TPostScriptFontPFBInfo {
  std::string FontName;
  uint32_t FontVersion = 0;  // version x 1000
  std::string Copyright;
  bool IsFixedPitch = false;
  uint32_t GlyphCount = 0;
};

// Recognised by at least 117 bytes and dfType (little-endian, offset 66)
// 129; ".pfm" in any case is its extension.
class TPostScriptFont : public TFontFormat {
  QV_FONT_FORMAT(TPostScriptFont)

public:
  TPostScriptFont();
  void LoadFontData(TPointerStream& aStream, int aIndex) override;

  std::unique_ptr<TPostScriptFontSectionHeaderExt> SectionHeaderExt;
  TPostScriptFontPFBInfo ResourcePFBInfo;
};

} // namespace qv
