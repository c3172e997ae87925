#pragma once
#include "service/sfntfont/tables/otlfcommon.h"

namespace qv {

// "GPOS": its feature tags.
class TSFNTGposTable : public TSFNTOtlfCommonTable {
  QV_SFNT_TABLE(TSFNTGposTable, TSFNTOtlfCommonTable, "GPOS")
};

} // namespace qv
