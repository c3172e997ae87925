#pragma once
// The fixed header of a printer font metrics (PFM) file with the Windows
// face name, the PostScript font name and the copyright it points to.
#include "service/postscriptfont/sections.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// The first 147 bytes of a PFM file, little-endian, no padding.
struct TPFMSectionHeaderExt {
  uint16_t dfVersion = 0;
  uint32_t dfSize = 0;
  char dfCopyright[60] = {};
  uint16_t dfType = 0, dfPoints = 0, dfVertRes = 0, dfHorizRes = 0, dfAscent = 0, dfInternalLeading = 0,
           dfExternalLeading = 0;
  uint8_t dfItalic = 0, dfUnderline = 0, dfStrikeOut = 0;
  uint16_t dfWeight = 0;
  uint8_t dfCharSet = 0;
  uint16_t dfPixWidth = 0, dfPixHeight = 0;
  uint8_t dfPitchAndFamily = 0;
  uint16_t dfAvgWidth = 0, dfMaxWidth = 0;
  uint8_t dfFirstChar = 0, dfLastChar = 0, dfDefaultChar = 0, dfBreakChar = 0;
  uint16_t dfWidthBytes = 0;
  uint32_t dfDevice = 0, dfFace = 0, dfBitsPointer = 0, dfBitsOffset = 0;
  uint16_t dfSizeFields = 0;
  uint32_t dfExtMetricsOffset = 0, dfExtentTable = 0, dfOriginTable = 0, dfPairKernTable = 0, dfTrackKernTable = 0,
           dfDriverInfo = 0, dfReserved = 0;
};

class TPostScriptFontSectionHeaderExt : public TPostScriptFontSection {
public:
  using TPostScriptFontSection::TPostScriptFontSection;
  void LoadFromStream(TPointerStream& aStream) override;

  bool IsItalic() const { return fPFMSectionHeaderExt.dfItalic != 0; }
  bool IsRegular() const { return !IsItalic() && Weight() <= 500; }
  bool IsSymbol() const { return fPFMSectionHeaderExt.dfCharSet == 2; }
  int Weight() const { return fPFMSectionHeaderExt.dfWeight; }
  int Width() const { return fPFMSectionHeaderExt.dfAvgWidth; }
  // "Regular", "Italic", "Bold" or "Bold Italic".
  std::string SubFamily() const;

  TPFMSectionHeaderExt fPFMSectionHeaderExt;
  std::string fWindowsName;
  std::string fPostScriptName;
  std::string fCopyright;

private:
  struct NameFindings {
    const char* notValid;
    const char* cannotJump;
    const char* tooShort;
    const char* tooLong;
  };
  // The zero-ended name at aOffset, one character per byte.
  std::string ReadName(TPointerStream& aStream, uint32_t aOffset, const NameFindings& aFindings);
};

// PostScript-style escapes in a copyright text (UTF-8): "\ddd" is the
// character of that octal code in the Macintosh Roman code page, "\(",
// "\)" and "\\" the character itself; other escapes stay as written and an
// escape still open at the end is dropped.
std::string ResolveCopyrightEscapes(std::string_view aText);

// The character of one byte in the Macintosh Roman code page, as UTF-8.
std::string MacRomanChar(uint8_t aCode);
// Bytes read one character each (ISO-8859-1), as UTF-8.
std::string Latin1ToUtf8(std::string_view aBytes);

} // namespace qv
