/*
 * Reads the fields of the head table in file order and adapts the checksum to the adjustment field
 * that the table itself contains.
 */
#include "service/sfntfont/tables/head.h"

#include "service/fontformats/integrity.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTHeadTable);

bool TSFNTHeadTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  // The fields read below take 54 bytes together. A shorter table is accepted without a message;
  // its size is recorded and the fields keep their initial values.
  if (!aStream.TestSize(54))
    return true;
  THeadTable& t = fTableData;
  ReadBE(aStream, t.version);
  ReadBE(aStream, t.fontRevision);
  ReadBE(aStream, t.checkSumAdjustment);
  ReadBE(aStream, t.magicNumber);
  ReadBE(aStream, t.flags);
  ReadBE(aStream, t.unitsPerEm);
  ReadBE(aStream, t.created);
  ReadBE(aStream, t.modified);
  for (int16_t* v : {&t.xMin, &t.yMin, &t.xMax, &t.yMax})
    ReadBE(aStream, *v);
  ReadBE(aStream, t.macStyle);
  ReadBE(aStream, t.lowestRecPPEM);
  for (int16_t* v : {&t.fontDirectionHint, &t.indexToLocFormat, &t.glyphDataFormat})
    ReadBE(aStream, *v);
  if (t.magicNumber != 0x5F0F3CF5)
    fIntegrity.Warning("Magic number of head table is invalid %x expected but %x found.", {0x5F0F3CF5u, t.magicNumber});
  return true;
}

// The adjustment is the word at byte 8, so subtracting it gives the sum as if that field were
// zero. It is read from the stream, not from fTableData, so the result does not depend on
// LoadFromStream. If the table is too short, value stays 0 and the plain sum remains.
void TSFNTHeadTable::CalculateChecksum(TPointerStream& aStream) {
  TSFNTTable::CalculateChecksum(aStream);
  TPointerStream adjustment(aStream);
  uint32_t value = 0;
  if (MoveTo(adjustment, 8) && adjustment.TestSize(4))
    ReadBE(adjustment, value);
  fChecksum -= value;
}

} // namespace qv
