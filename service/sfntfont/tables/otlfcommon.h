#pragma once
#include "foundation/lists/cardinallist.h"
#include "service/sfntfont/tables.h"

namespace qv {

// What GPOS and GSUB share: the header and the feature list. Feature tags
// are kept as their four bytes in file order read little-endian ("kern" is
// 0x6E72656B), the form the font information compares against.
class TSFNTOtlfCommonTable : public TSFNTTable {
public:
  using TSFNTTable::TSFNTTable;
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;

  TCardinalList fFeatures;
};

// A tag text as the little-endian number feature lists keep.
constexpr uint32_t FeatureTag(const char (&aTag)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(aTag[0])) | static_cast<uint32_t>(static_cast<uint8_t>(aTag[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(aTag[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(aTag[3])) << 24;
}

} // namespace qv
