/*
 * Reads the version and glyph count of "maxp", then checks the table size against what that
 * version requires. Only the first 6 bytes are read, even from the 32-byte version 1.0 table.
 */
#include "service/sfntfont/tables/maxp.h"

#include "service/fontformats/integrity.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTMaxpTable);

bool TSFNTMaxpTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  if (!aStream.TestSize(6))
    return false;
  ReadBE(aStream, fTableData.version);
  ReadBE(aStream, fTableData.numGlyphs);
  // An unknown version leaves this at 0, which turns off both size checks below.
  uint32_t needed = 0;
  if (IsVersion05())
    needed = 6;
  else if (IsVersion10())
    needed = 32;
  else
    fIntegrity.Warning("Unknown maxp table version %d.%d!", {fTableData.version.Whole, fTableData.version.Fraction});
  if (needed && fSize > needed)
    fIntegrity.Warning("maxp table is not %d bytes long %d!", {needed, fSize});
  else if (needed && fSize < needed)
    fIntegrity.Error("maxp table is not %d bytes long %d!", {needed, fSize});
  return true;
}

} // namespace qv
