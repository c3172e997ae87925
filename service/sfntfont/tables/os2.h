/*
 * Declares the "OS/2" record in host byte order and the table class that fills it. The loader
 * converts field by field from big-endian data, and the members start at zero so that fields a
 * version lacks read as 0.
 */
#pragma once
#include "service/sfntfont/tables.h"

namespace qv {

// Ten single bytes, read in one block without conversion, so their order must match the file.
struct TOS2Panose {
  uint8_t FamilyType, SerifStyle, Weight, Proportion, Contrast, StrokeVariation, ArmStyle, Letterform, Midline, XHeight;
};

struct TOS2Table {
  uint16_t version = 0;
  int16_t xAvgCharWidth = 0;
  uint16_t usWeightClass = 0;
  uint16_t usWidthClass = 0;
  uint16_t fsType = 0;
  int16_t ySubscriptXSize = 0, ySubscriptYSize = 0, ySubscriptXOffset = 0, ySubscriptYOffset = 0;
  int16_t ySuperscriptXSize = 0, ySuperscriptYSize = 0, ySuperscriptXOffset = 0, ySuperscriptYOffset = 0;
  int16_t yStrikeoutSize = 0, yStrikeoutPosition = 0;
  int16_t sFamilyClass = 0;
  TOS2Panose panose{};
  uint32_t UnicodeRange[4] = {};
  uint8_t achVendID[4] = {};
  uint16_t fsSelection = 0;
  uint16_t usFirstCharIndex = 0, usLastCharIndex = 0;
  int16_t sTypoAscender = 0, sTypoDescender = 0, sTypoLineGap = 0;
  uint16_t usWinAscent = 0, usWinDescent = 0;
  // Stays 0 for version 0, which is why IsSymbolFont tests the version first.
  uint32_t CodePageRange[2] = {};
  int16_t sxHeight = 0, sCapHeight = 0;
  uint16_t usDefaultChar = 0, usBreakChar = 0, usMaxContext = 0;
  uint16_t usLowerOpticalPS = 0, usUpperOpticalPS = 0;
};

// "OS/2": up to 100 bytes, converted as far as the version defines them.
class TSFNTOS2Table : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTOS2Table, TSFNTTable, "OS/2")

public:
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;
  bool IsSymbolFont() const;

  TOS2Table fTableData;
  bool fKnownVersion = true;
  // Cleared when the table's size does not fit its version; the fields are filled all the same.
  bool fValid = true;
};

} // namespace qv
