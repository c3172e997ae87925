/*
 * Copies the whole "loca" table into memory, then derives the glyph count from its size. The count
 * depends on the offset format, so it stays 0 until SetIndexToLocFormat is given one.
 */
#include "service/sfntfont/tables/loca.h"

#include "service/fontformats/integrity.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTLocaTable);

bool TSFNTLocaTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  std::vector<uint8_t> data(aStream.Size());
  aStream.Rewind();
  if (!aStream.TryRead(data.data(), data.size()))
    return false;
  fTableData = std::move(data);
  return true;
}

void TSFNTLocaTable::SetIndexToLocFormat(int aFormat) {
  if (aFormat == 0 || aFormat == 1) {
    const uint32_t entry = aFormat == 0 ? 2 : 4;
    fIndexToLocFormat = aFormat == 0 ? ilfShort : ilfLong;
    // The table holds one offset more than there are glyphs: 1026 bytes of 2-byte entries give
    // 1026 / 2 - 1 = 512.
    fGlyphCount = static_cast<uint16_t>(fSize / entry - 1);
    if (fSize % entry != 0)
      fIntegrity.Warning("IndexToLocFormat %d incompatible with Loca table size %d", {aFormat, fSize});
  } else {
    fIndexToLocFormat = ilfInvalid;
    fGlyphCount = 0;
    fIntegrity.Warning("IndexToLocFormat %d invalid", {aFormat});
  }
}

} // namespace qv
