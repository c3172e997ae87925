/*
 * Reads "OS/2" through a fixed 100-byte image, so that short tables can be converted by the same
 * code as full ones. The version decides both the expected size and which of the later fields are
 * converted. A size mismatch clears fValid but does not stop loading. IsSymbolFont then answers
 * from the loaded fields.
 */
#include "service/sfntfont/tables/os2.h"

#include "service/fontformats/integrity.h"

#include <cstring>

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTOS2Table);

namespace {

uint32_t SizeOfVersion(uint16_t aVersion) {
  switch (aVersion) {
  case 0: return 78;
  case 1: return 86;
  case 2:
  case 3:
  case 4: return 96;
  // Version 5 and anything above it are measured against 100 bytes.
  default: return 100;
  }
}

} // namespace

bool TSFNTOS2Table::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  // Up to 100 bytes into a zeroed record image; what the table lacks reads as 0.
  uint8_t image[100] = {};
  aStream.Rewind();
  const uint32_t read = static_cast<uint32_t>(aStream.Read(image, sizeof image));
  TOS2Table& t = fTableData;
  // Without anything beyond the version field, the weight is set to 400 and the other fields keep
  // their defaults.
  if (read <= 2) {
    fIntegrity.Warning("OS/2 table invalid; table size: %d", {fSize});
    t.usWeightClass = 400;
    return true;
  }
  // The image always has its full 100 bytes, so the reads below can go without result checks.
  TPointerStream s(image, sizeof image);
  ReadBE(s, t.version);
  const uint32_t needed = SizeOfVersion(t.version);
  // Both comparisons count: read stops at 100, so only fSize shows that a table is longer than
  // that.
  if (read != needed || needed != fSize) {
    fValid = false;
    fIntegrity.Warning("OS/2 version (%d) size mismatch; expected %d read %d table size: %d",
                       {t.version, needed, read, fSize});
  }
  ReadBE(s, t.xAvgCharWidth);
  ReadBE(s, t.usWeightClass);
  ReadBE(s, t.usWidthClass);
  ReadBE(s, t.fsType);
  for (int16_t* v : {&t.ySubscriptXSize, &t.ySubscriptYSize, &t.ySubscriptXOffset, &t.ySubscriptYOffset,
                     &t.ySuperscriptXSize, &t.ySuperscriptYSize, &t.ySuperscriptXOffset, &t.ySuperscriptYOffset,
                     &t.yStrikeoutSize, &t.yStrikeoutPosition, &t.sFamilyClass})
    ReadBE(s, *v);
  s.TryRead(&t.panose, sizeof t.panose);
  for (uint32_t& range : t.UnicodeRange)
    ReadBE(s, range);
  s.TryRead(t.achVendID, sizeof t.achVendID);
  ReadBE(s, t.fsSelection);
  ReadBE(s, t.usFirstCharIndex);
  ReadBE(s, t.usLastCharIndex);
  ReadBE(s, t.sTypoAscender);
  ReadBE(s, t.sTypoDescender);
  ReadBE(s, t.sTypoLineGap);
  ReadBE(s, t.usWinAscent);
  ReadBE(s, t.usWinDescent);
  // The fields up to usWinDescent fill 78 bytes, the whole of version 0. The code page ranges
  // bring that to 86, and the five version 2 fields to 96.
  if (t.version >= 1)
    for (uint32_t& range : t.CodePageRange)
      ReadBE(s, range);
  if (t.version >= 2) {
    ReadBE(s, t.sxHeight);
    ReadBE(s, t.sCapHeight);
    ReadBE(s, t.usDefaultChar);
    ReadBE(s, t.usBreakChar);
    ReadBE(s, t.usMaxContext);
  }
  // After a size mismatch the zeros may only be padding from the image, so the check is skipped.
  if (fValid && t.usWinAscent == 0 && t.usWinDescent == 0)
    fIntegrity.Error("OS/2 (%d) usWinAscent and usWinDescent both 0!", {t.version});
  return true;
}

bool TSFNTOS2Table::IsSymbolFont() const {
  // Version 0 has no code page ranges, so the class in the high byte of sFamilyClass decides:
  // 0x0C00 >> 8 is 12, symbolic. Later versions use bit 31 of the first range.
  if (fTableData.version == 0)
    return (static_cast<uint16_t>(fTableData.sFamilyClass) >> 8) == 12;
  return (fTableData.CodePageRange[0] >> 31) != 0;
}

} // namespace qv
