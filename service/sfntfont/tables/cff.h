#pragma once
#include "service/sfntfont/tables.h"

namespace qv {

// "CFF ": the font information uses its presence and size only.
class TSFNTCFFTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTCFFTable, TSFNTTable, "CFF ")
};

} // namespace qv
