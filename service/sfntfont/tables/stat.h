#pragma once
// "STAT": the design axes and the names of positions on them.
#include "service/sfntfont/tables.h"
#include "service/sfntfont/tables/stat/types.h"

namespace qv {

class TSFNTStatTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTStatTable, TSFNTTable, "STAT")

public:
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;

  bool Valid = true;
  int fAxisValueCount = 0;
  TAxisRecords fAxisRecords;
  TAxisValueTables fAxisValueTables;
};

} // namespace qv
