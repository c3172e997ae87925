/*
 * Reads the "STAT" header, then the design axes, then the axis value tables reached through an
 * array of 16-bit offsets. Positions are computed in 64 bits, so large offsets in the file cannot
 * wrap round to a valid place. Axis values of formats 1 to 3 are stored in fAxisValueTables.
 */
#include "service/sfntfont/tables/stat.h"

#include "service/fontformats/integrity.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTStatTable);

bool TSFNTStatTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  uint16_t majorVersion, minorVersion, designAxisSize, designAxisCount, axisValueCount, elidedFallbackNameID;
  uint32_t designAxesOffset, offsetToAxisValueOffsets;
  if (!aStream.TestSize(20))
    fIntegrity.Error("Unable to read stattable header!");
  ReadBE(aStream, majorVersion);
  ReadBE(aStream, minorVersion);
  ReadBE(aStream, designAxisSize);
  ReadBE(aStream, designAxisCount);
  ReadBE(aStream, designAxesOffset);
  ReadBE(aStream, axisValueCount);
  ReadBE(aStream, offsetToAxisValueOffsets);
  ReadBE(aStream, elidedFallbackNameID);
  // This is the header's count; fAxisValueTables can hold fewer, since format 4 and unknown
  // formats add nothing to it.
  fAxisValueCount = axisValueCount;
  if (majorVersion != 1)
    fIntegrity.Warning("Unsupported stat table version %d!", {majorVersion});
  // Every design axis record needs 8 bytes of the table; a count the table
  // cannot hold is refused before the array is sized.
  if (uint64_t{designAxisCount} * 8 > aStream.Size())
    fIntegrity.Error("Unable to read axis records!");
  fAxisRecords.resize(designAxisCount);
  for (uint32_t i = 0; i < designAxisCount; ++i) {
    // The step is the record size given by the file, though only 8 bytes of each record are used.
    // With an offset of 20 and a size of 8, axis 1 is at 28.
    const uint64_t position = uint64_t{designAxesOffset} + uint64_t{i} * designAxisSize;
    if (!MoveTo(aStream, position))
      fIntegrity.Error("STAT designAxesOffset %d out of range", {position});
    TAxisRecord& axis = fAxisRecords[i];
    if (!aStream.TestSize(8))
      fIntegrity.Error("Unable to read axis records!");
    ReadBE(aStream, axis.axisTag);
    ReadBE(aStream, axis.axisNameID);
    ReadBE(aStream, axis.axisOrdering);
  }
  if (axisValueCount == 0)
    return true;
  // The value offsets must begin exactly where the axis array ends: two 8-byte axes from 20 give
  // 20 + 2 * 8 = 36.
  if (uint64_t{designAxesOffset} + uint64_t{designAxisCount} * designAxisSize != offsetToAxisValueOffsets)
    fIntegrity.Error("Incorrect offsetToAxisValueOffsets offset %d!", {offsetToAxisValueOffsets});
  if (!aStream.TestSize(uint64_t{axisValueCount} * 2))
    fIntegrity.Error("Unable to read stattable header!");
  std::vector<uint16_t> offsets(axisValueCount);
  for (uint16_t& o : offsets)
    ReadBE(aStream, o);
  for (uint16_t o : offsets) {
    // Each offset counts from the start of the offset array, not of the table: array at 36 and
    // offset 4 give 40.
    const uint64_t position = uint64_t{offsetToAxisValueOffsets} + o;
    if (!MoveTo(aStream, position))
      fIntegrity.Error("STAT AxisValueOffset %d out of range", {position});
    uint16_t format;
    if (!ReadBE(aStream, format))
      fIntegrity.Error("Unable to read axis value table!");
    if (format >= 1 && format <= 3) {
      TAxisValueTable value;
      value.Format = format;
      // The reads follow the file's field order, and && stops at the first failure. The value is
      // built in a local, and the formats differ only in what follows Value: a range for 2, a
      // linked value for 3.
      bool ok = ReadBE(aStream, value.AxisIndex) && ReadBE(aStream, value.Flags) && ReadBE(aStream, value.ValueNameID) &&
                ReadBE(aStream, value.Value);
      if (ok && format == 2)
        ok = ReadBE(aStream, value.RangeMinValue) && ReadBE(aStream, value.RangeMaxValue);
      if (ok && format == 3)
        ok = ReadBE(aStream, value.LinkedValue);
      if (!ok)
        fIntegrity.Error("Unable to read axis value table!");
      *fAxisValueTables.AddAxisValueTable() = value;
    } else if (format == 4) {
      // Format 4 combines several axes, which TAxisValueTable has no room for; only its leading
      // fields are read and nothing is stored.
      uint16_t axisCount, flags;
      if (!ReadBE(aStream, axisCount) || !ReadBE(aStream, flags))
        fIntegrity.Error("Unable to read axis value table!");
    }
  }
  return true;
}

} // namespace qv
