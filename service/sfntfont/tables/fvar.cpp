/*
 * Reads the axes and named instances of a variable font into arrays, checking that the records fit
 * the table before memory is taken for them. The axes come first, because their number sets the
 * size of an instance record and their array's extent sets where the instances begin.
 */
#include "service/sfntfont/tables/fvar.h"

#include "service/fontformats/integrity.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTFvarTable);

bool TSFNTFvarTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  uint16_t majorVersion, minorVersion, axesArrayOffset, reserved, axisCount, axisSize, instanceCount, instanceSize;
  if (!aStream.TestSize(16))
    fIntegrity.Error("Unable to read fvartable header!");
  for (uint16_t* v :
       {&majorVersion, &minorVersion, &axesArrayOffset, &reserved, &axisCount, &axisSize, &instanceCount, &instanceSize})
    ReadBE(aStream, *v);
  // Another major version is only reported, and reading goes on with the same layout.
  if (majorVersion != 1)
    fIntegrity.Warning("Unsupported fvar table version %d!", {majorVersion});
  if (axisCount != 0) {
    if (!MoveTo(aStream, axesArrayOffset))
      fIntegrity.Error("fvar variation axis offset %d out of range", {axesArrayOffset});
    fVariationAxisRecordCount = axisCount;
    // Every record must be there before the array is sized.
    if (!aStream.TestSize(uint64_t{axisCount} * 20))
      fIntegrity.Error("Unable to read axis records!");
    VariationAxisRecords.resize(axisCount);
    // One axis takes 20 bytes: the tag, three 4-byte values and two 2-byte fields.
    for (TVariationAxisRecord& axis : VariationAxisRecords) {
      ReadBE(aStream, axis.axisTag);
      ReadBE(aStream, axis.minValue);
      ReadBE(aStream, axis.defaultValue);
      ReadBE(aStream, axis.maxValue);
      ReadBE(aStream, axis.flags);
      ReadBE(aStream, axis.axisNameID);
      // Raw values are 16.16 fixed point, so 0x10000 stands for 1. A failing axis only clears
      // Valid; the rest of the table is still loaded.
      if (axis.axisTag == TagNumber("wght") && (axis.minValue.Raw() < 0x10000 || axis.maxValue.Raw() > 1000 * 0x10000))
        Valid = false;
    }
  }
  if (instanceCount != 0) {
    fInstanceRecordCount = instanceCount;
    // Each instance needs its name ID, flags and one coordinate per axis;
    // instances that cannot all be in the table are refused before the
    // array is sized (overlapping records could otherwise multiply it).
    const uint64_t recordSize = 4 + 4 * uint64_t{axisCount};
    if (uint64_t{instanceCount} * recordSize > aStream.Size())
      fIntegrity.Error("Unable to read axis records!");
    vInstanceRecords.reserve(instanceCount);
    for (uint32_t i = 0; i < instanceCount; ++i) {
      // With the axes at 16, two axes of 20 bytes and 14-byte instances, instance 1 starts at 16 +
      // 40 + 14 = 70. The 64-bit terms keep the products from wrapping.
      const uint64_t position =
          uint64_t{axesArrayOffset} + uint64_t{axisCount} * axisSize + uint64_t{i} * instanceSize;
      if (!MoveTo(aStream, position))
        fIntegrity.Error("fvar instances offset %d out of range", {position});
      TInstanceRecord& instance = vInstanceRecords.emplace_back();
      if (!aStream.TestSize(recordSize))
        fIntegrity.Error("Unable to read axis records!");
      ReadBE(aStream, instance.subfamilyNameID);
      ReadBE(aStream, instance.flags);
      instance.coordinates.resize(axisCount);
      for (Fixed& c : instance.coordinates)
        ReadBE(aStream, c);
      // The PostScript name ID is optional and shows only in the record size: with two axes the
      // fixed part is 12 bytes, so a size of 14 includes it and a size of 12 leaves the ID at 0.
      if (instanceSize > recordSize && !ReadBE(aStream, instance.postScriptNameID))
        fIntegrity.Error("Unable to read axis records!");
    }
  }
  return true;
}

} // namespace qv
