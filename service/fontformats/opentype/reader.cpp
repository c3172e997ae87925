/*
 * Records a table checksum mismatch as a warning, which raises no exception, so this finding alone
 * does not end the reading.
 */
#include "service/fontformats/opentype/reader.h"

namespace qv {

void TOpenTypeFontReader::DoTableChecksumFailed(const TSFNTTable& aTable, uint32_t aExpected) {
  fFont.Integrity().Warning(
      "TOpenTypeFontReader.DoTableChecksumFailed - Table checksum for %s failed. 0x%x expected but 0x%x found",
      {TagToString(aTable.GetSignature()), aExpected, aTable.fChecksum});
}

} // namespace qv
