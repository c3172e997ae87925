/*
 * Reads the "name" header and its 12-byte records, then files each record in a tree of platform,
 * encoding, language and string. The strings get their raw bytes here but are not decoded; that
 * waits for TNameIdString::GetValue. Suspicious formats, platforms and string positions are
 * reported through fIntegrity.
 */
#include "service/sfntfont/tables/name.h"

#include "service/fontformats/integrity.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTNameTable);

namespace {

struct NameRecord {
  uint16_t platformID, encodingID, languageID, nameID, length, offset;
};

} // namespace

bool TSFNTNameTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  uint16_t format, count, stringOffset;
  if (!aStream.TestSize(6))
    fIntegrity.Error("Unable to read nametable header!");
  ReadBE(aStream, format);
  ReadBE(aStream, count);
  ReadBE(aStream, stringOffset);
  if (format > 1)
    fIntegrity.Warning("Unknown name table format %d!", {format});
  fStringOffset = stringOffset;
  if (!aStream.TestSize(uint64_t{count} * 12))
    fIntegrity.Error("Unable to read name table records!");
  std::vector<NameRecord> records(count);
  // The pointer list follows the order of the fields in the file, so it must not be rearranged.
  for (NameRecord& r : records)
    for (uint16_t* v : {&r.platformID, &r.encodingID, &r.languageID, &r.nameID, &r.length, &r.offset})
      ReadBE(aStream, *v);
  bool symbol = false, unicode = false;
  for (const NameRecord& r : records) {
    // Each level is looked up before it is added, so records with the same ids share one node
    // however they are ordered in the table.
    int p = fPlatforms.IndexOf(r.platformID);
    if (p < 0)
      p = fPlatforms.Add(r.platformID);
    TPlatform* platform = fPlatforms.Items(p);
    int e = platform->IndexOf(r.encodingID);
    if (e < 0)
      e = platform->Add(r.encodingID);
    TEncoding* encoding = platform->Items(e);
    int l = encoding->IndexOf(r.languageID);
    if (l < 0)
      l = encoding->Add(r.languageID);
    // No lookup here: a repeated name id is appended as well, and GetNameIdString returns the
    // first.
    TNameIdString* string =
        encoding->Items(l)->Add(std::make_unique<TNameIdString>(r.platformID, r.encodingID, r.languageID, r.nameID));
    string->fRawSize = r.length;
    TPointerStream bytes(aStream);
    // Offsets count from the string storage: stringOffset 30 and r.offset 8 give byte 38. A string
    // out of bounds stays in the tree without bytes and decodes to empty text.
    if (SubStream(aStream, uint64_t{stringOffset} + r.offset, r.length, bytes))
      string->SetRawString(bytes.Memory(), bytes.Size());
    else
      fIntegrity.Warning("Name table (length %d, StringOffset %d) out of bounds! %d %d %d %d %d %d",
                         {fSize, stringOffset, r.platformID, r.encodingID, r.languageID, r.nameID, r.offset, r.length});
    if (r.platformID > piCustom)
      fIntegrity.Warning("Unknown platform \"%d\" in name table!", {r.platformID});
    if (r.platformID == piWindows && r.encodingID == 0)
      symbol = true;
    if (r.platformID == piWindows && r.encodingID == 1)
      unicode = true;
  }
  if (symbol && unicode)
    fIntegrity.Warning("Name table contains both Microsoft Symbol and Unicode subtables");
  return true;
}

} // namespace qv
