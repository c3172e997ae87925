#pragma once
#include "service/sfntfont/tables.h"

namespace qv {

using THeadFlags = uint16_t;
using THeadMacStyle = uint16_t;

struct THeadTable {
  Fixed version;
  Fixed fontRevision;
  uint32_t checkSumAdjustment = 0;
  uint32_t magicNumber = 0;
  THeadFlags flags = 0;
  uint16_t unitsPerEm = 0;
  LONGDATETIME created = 0;
  LONGDATETIME modified = 0;
  int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  THeadMacStyle macStyle = 0;
  uint16_t lowestRecPPEM = 0;
  int16_t fontDirectionHint = 0;
  int16_t indexToLocFormat = 0;
  int16_t glyphDataFormat = 0;
};

// "head": the first 54 bytes; a shorter table stays zero.
class TSFNTHeadTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTHeadTable, TSFNTTable, "head")

public:
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;
  // The sum leaves out checkSumAdjustment, so a correct table matches its record.
  void CalculateChecksum(TPointerStream& aStream) override;

  THeadTable fTableData;
};

} // namespace qv
