#pragma once
#include "service/sfntfont/tables.h"

namespace qv {

// "kern": the font information uses its presence and size only.
class TSFNTKernTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTKernTable, TSFNTTable, "kern")
};

} // namespace qv
