#pragma once
#include "service/sfntfont/tables.h"

namespace qv {

struct TPostTable {
  Fixed Version;
  Fixed italicAngle;
  int16_t underlinePosition = 0;
  int16_t underlineThinkness = 0;
  uint32_t isFixedPitch = 0;
  uint32_t minMemType42 = 0, maxMemType42 = 0, minMemType1 = 0, maxMemType1 = 0;
};

// "post": the first 32 bytes; a shorter table stays zero.
class TSFNTPostTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTPostTable, TSFNTTable, "post")

public:
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;

  TPostTable fTableData;
};

} // namespace qv
