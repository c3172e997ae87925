/*
 * Reads the version, italic angle, underline metrics and fixed-pitch flag of "post". A table under
 * 32 bytes still returns true, with none of these fields read.
 */
#include "service/sfntfont/tables/post.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTPostTable);

bool TSFNTPostTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  if (!aStream.TestSize(32))
    return true;
  TPostTable& t = fTableData;
  ReadBE(aStream, t.Version);
  ReadBE(aStream, t.italicAngle);
  ReadBE(aStream, t.underlinePosition);
  ReadBE(aStream, t.underlineThinkness);
  ReadBE(aStream, t.isFixedPitch);
  return true;
}

} // namespace qv
