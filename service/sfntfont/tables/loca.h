#pragma once
#include "service/sfntfont/tables.h"

#include <vector>

namespace qv {

enum TIndexToLocFormat : uint8_t { ilfUndefined, ilfShort, ilfLong, ilfInvalid };

// "loca": a copy of the whole table; the glyph count follows from the head
// table's offset format (SetIndexToLocFormat).
class TSFNTLocaTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTLocaTable, TSFNTTable, "loca")

public:
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;
  void SetIndexToLocFormat(int aFormat);

  std::vector<uint8_t> fTableData;
  uint16_t fGlyphCount = 0;
  TIndexToLocFormat fIndexToLocFormat = ilfUndefined;
};

} // namespace qv
