#pragma once
// "fvar": the design axes and named instances of a variable font.
#include "service/sfntfont/tables.h"
#include "service/sfntfont/tables/fvar/types.h"

namespace qv {

class TSFNTFvarTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTFvarTable, TSFNTTable, "fvar")

public:
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;

  // False when the weight axis leaves the range the catalogue accepts (1 to 1000).
  bool Valid = true;
  TVariationAxisRecords VariationAxisRecords;
  int fVariationAxisRecordCount = 0;
  std::vector<TInstanceRecord> vInstanceRecords;
  int fInstanceRecordCount = 0;
};

} // namespace qv
