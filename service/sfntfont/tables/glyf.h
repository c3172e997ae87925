#pragma once
#include "service/sfntfont/tables.h"

namespace qv {

// "glyf": the font information uses its presence and size only.
class TSFNTGlyfTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTGlyfTable, TSFNTTable, "glyf")
};

} // namespace qv
