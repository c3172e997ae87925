#pragma once
#include "service/sfntfont/tables/otlfcommon.h"

namespace qv {

// "GSUB": its feature tags.
class TSFNTGsubTable : public TSFNTOtlfCommonTable {
  QV_SFNT_TABLE(TSFNTGsubTable, TSFNTOtlfCommonTable, "GSUB")
};

} // namespace qv
