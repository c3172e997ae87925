/*
 * Reads the layout header and collects the tags of the feature list into fFeatures. The script and
 * lookup offsets are read only to step through the header. Tags are kept in list order, including
 * repeated ones.
 */
#include "service/sfntfont/tables/otlfcommon.h"

#include "service/fontformats/integrity.h"

namespace qv {

bool TSFNTOtlfCommonTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  uint16_t majorVersion, minorVersion, scriptList, featureList, lookupList;
  if (!aStream.TestSize(10))
    fIntegrity.Error("Unable to read opentype layout feature table header!");
  ReadBE(aStream, majorVersion);
  ReadBE(aStream, minorVersion);
  ReadBE(aStream, scriptList);
  ReadBE(aStream, featureList);
  ReadBE(aStream, lookupList);
  if (minorVersion > 1)
    fIntegrity.Warning("Unsupported opentype layout feature table version %d!", {minorVersion});
  // The header takes 10 bytes, so a smaller offset, such as 0, cannot point to a list; the table
  // loads with no features.
  if (featureList < 10)
    return true;
  if (!MoveTo(aStream, featureList))
    fIntegrity.Error("opentype layout feature featurelist offset %d out of range", {featureList});
  uint16_t count;
  if (!ReadBE(aStream, count))
    fIntegrity.Error("Unable to read feature count!");
  // Every record must be there before the list grows.
  if (!aStream.TestSize(uint64_t{count} * 6))
    fIntegrity.Error("Unable to read feature table records!");
  fFeatures.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t record[6];
    aStream.TryRead(record, sizeof record);
    // The bytes of "liga" give 0x6167696C, matching FeatureTag. The last two bytes of the record,
    // an offset, are ignored.
    fFeatures.push_back(static_cast<uint32_t>(record[0]) | static_cast<uint32_t>(record[1]) << 8 |
                        static_cast<uint32_t>(record[2]) << 16 | static_cast<uint32_t>(record[3]) << 24);
  }
  return true;
}

} // namespace qv
