#pragma once
// "name": every name record, kept in a tree by platform, encoding and
// language; strings are decoded when first asked for.
#include "service/sfntfont/tables.h"
#include "service/sfntfont/tables/name/strings.h"

namespace qv {

class TSFNTNameTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTNameTable, TSFNTTable, "name")

public:
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;

  TPlatform* GetPlatform(uint16_t aPlatformId) const { return fPlatforms.Find(aPlatformId); }

  uint32_t fStringOffset = 0;
  TPlatforms fPlatforms;
};

} // namespace qv
