#pragma once
// Records of the STAT table.
#include "service/fontformats/sfntfont/types.h"

#include <memory>
#include <vector>

namespace qv {

struct TAxisRecord {
  TTagNumber axisTag = 0;
  uint16_t axisNameID = 0;
  uint16_t axisOrdering = 0;
};
using TAxisRecords = std::vector<TAxisRecord>;

// One axis value table of format 1, 2 or 3; fields a format lacks stay 0.
class TAxisValueTable {
public:
  uint16_t Format = 0, AxisIndex = 0, Flags = 0, ValueNameID = 0;
  Fixed Value, RangeMinValue, RangeMaxValue, LinkedValue;
};

class TAxisValueTables {
public:
  TAxisValueTable* AddAxisValueTable() {
    fItems.push_back(std::make_unique<TAxisValueTable>());
    return fItems.back().get();
  }
  int Count() const { return static_cast<int>(fItems.size()); }
  TAxisValueTable* Items(int aIndex) const { return fItems[static_cast<size_t>(aIndex)].get(); }

private:
  std::vector<std::unique_ptr<TAxisValueTable>> fItems;
};

} // namespace qv
