/*
 * Holds axes and instances in memory as the fvar loader fills them, field by field in file order.
 */
#pragma once
// Records of the fvar table.
#include "service/fontformats/sfntfont/types.h"

#include <vector>

namespace qv {

struct TVariationAxisRecord {
  TTagNumber axisTag = 0;
  Fixed minValue, defaultValue, maxValue;
  uint16_t flags = 0;
  uint16_t axisNameID = 0;
};
using TVariationAxisRecords = std::vector<TVariationAxisRecord>;

using TCoordinates = std::vector<Fixed>;

struct TInstanceRecord {
  uint16_t subfamilyNameID = 0;
  uint16_t flags = 0;
  // One value per axis, in the order of the axis records.
  TCoordinates coordinates;
  uint16_t postScriptNameID = 0;
};

} // namespace qv
