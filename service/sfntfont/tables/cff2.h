#pragma once
#include "service/sfntfont/tables.h"

namespace qv {

// "CFF2": the font information uses its presence and size only.
class TSFNTCFF2Table : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTCFF2Table, TSFNTTable, "CFF2")
};

} // namespace qv
