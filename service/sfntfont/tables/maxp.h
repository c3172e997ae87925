/*
 * Holds the two leading "maxp" fields and the version tests that the loader uses to pick the
 * expected table size.
 */
#pragma once
#include "service/sfntfont/tables.h"

namespace qv {

struct TMaxpTable {
  Fixed version;
  uint16_t numGlyphs = 0;
};

// "maxp": version and glyph count.
class TSFNTMaxpTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTMaxpTable, TSFNTTable, "maxp")

public:
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;
  // Version 0.5 is stored as 0x00005000, so the fraction is compared with 0x5000, not 0x8000.
  bool IsVersion05() const { return fTableData.version.Whole == 0 && fTableData.version.Fraction == 0x5000; }
  bool IsVersion10() const { return fTableData.version.Whole == 1 && fTableData.version.Fraction == 0; }

  TMaxpTable fTableData;
};

} // namespace qv
