/*
 * Loads a collection in two stages: the header and all member offsets are checked first, then each
 * member is read at its own offset. Tables are owned by the collection and looked up by file
 * offset, so a table that an earlier member loaded is referenced again instead of being read
 * twice. A running total of directory sizes is passed from member to member.
 */
#include "service/fontformats/ttcollection/reader.h"

#include <unordered_map>
#include <vector>

namespace qv {

void TTTCReader::LoadFromStream(TPointerStream& aStream) {
  fStream = aStream;
  TFontIntegrity& integrity = fFont.Integrity();
  if (fStream.Size() == 0)
    integrity.Error("Filesize is 0 bytes", {}, recZeroByteFile);
  uint32_t tag, numFonts;
  uint16_t majorVersion, minorVersion;
  if (!fStream.TestSize(12))
    integrity.Error("Failed to read TTC header: Stream too short");
  // Unlike the other fields the tag is read little-endian, so the bytes "ttcf" (74 74 63 66)
  // arrive as 0x66637474.
  fStream.ReadCardinal(tag);
  ReadBE(fStream, majorVersion);
  ReadBE(fStream, minorVersion);
  ReadBE(fStream, numFonts);
  if (tag != 0x66637474)
    integrity.Error("TTC magic bytes are invalid %x expected but %x found", {0x66637474u, tag});
  if (numFonts == 0)
    integrity.Error("Collection does not contain any fonts!");
  if (numFonts > 23)
    integrity.Warning("Collection contains suspiciously high amount of fonts \"%d", {numFonts});
  // Checked before the count sizes the offset list or is cast to int.
  if (numFonts > 32767)
    integrity.Error("Collection contains insanely high amount of fonts \"%d\"", {numFonts});
  fNumFonts = static_cast<int>(numFonts);
  // The offsets must all be in the file before the members are made.
  if (!fStream.TestSize(uint64_t{numFonts} * 4))
    integrity.Error("Failed to read TTC header: Stream too short");
  fOffsetTable.resize(numFonts);
  for (uint32_t& offset : fOffsetTable)
    ReadBE(fStream, offset);
  // Members that share an offset are reported once each, with the first
  // member at that offset, when that first member is checked.
  std::unordered_map<uint32_t, std::vector<int>> membersAt;
  // Filled in rising order, so front() is the lowest member at an offset. If members 0, 2 and 5
  // share one, the warnings name 0 and 2, then 0 and 5.
  for (int i = 0; i < fNumFonts; ++i)
    membersAt[fOffsetTable[i]].push_back(i);
  for (int i = 0; i < fNumFonts; ++i) {
    const uint32_t offset = fOffsetTable[i];
    if (offset >= fStream.Size())
      integrity.Error("OffsetTable offset (%d) for font index %d is out of range", {offset, i + 1});
    const std::vector<int>& same = membersAt[offset];
    if (same.front() == i)
      for (size_t k = 1; k < same.size(); ++k)
        integrity.Warning("Duplicate OffsetTable offset (%d) found for font index %d and %d", {offset, i, same[k]});
  }
  // Version 2.0 adds three 4-byte signature fields after the offsets. They are only checked for
  // presence; members are found by offset, not from this position.
  if (majorVersion == 2 && minorVersion == 0) {
    if (!fStream.TestSize(12))
      integrity.Error("Failed to read TTC header: Stream too short");
    fStream.Seek(12, soCurrent);
  } else if (!(majorVersion == 1 && minorVersion == 0)) {
    integrity.Warning("Unknown TTC header version %d!", {majorVersion + 65536u * minorVersion});
  }
  // Members' directories lie side by side in a sound file; together they
  // never need more bytes than the file has.
  uint64_t directoryBytes = 0;
  for (int i = 0; i < fNumFonts; ++i) {
    auto member = std::make_unique<TTrueTypeCollectionFont>(&fFont);
    TPointerStream memberStream(fStream);
    // The copy spans the whole file and only its position changes, because table offsets inside a
    // member count from the start of the file.
    memberStream.SetPosition(fOffsetTable[i]);
    TTTCFontReader reader(*member, fFont);
    // A member that fails is destroyed as the exception leaves the loop, and its findings would go
    // with it.
    try {
      reader.LoadMember(memberStream, directoryBytes);
    } catch (...) {
      // The member's findings go with the collection's, then the error passes on.
      member->Integrity().CopyTo(integrity);
      throw;
    }
    // Added only after a complete load, so fFonts holds no half-read member.
    fFont.fFonts.push_back(std::move(member));
  }
}

void TTTCFontReader::LoadMember(TPointerStream& aStream, uint64_t& aDirectoryBytes) {
  fStream = aStream;
  ReadOffsetTable();
  // 12 bytes of offset table and 16 for each record: 10 tables count 172. Members sharing a
  // directory each count it in full, and the test comes before the records are read, which limits
  // the total work by the file's size.
  aDirectoryBytes += 12 + 16 * uint64_t{fOffsetTable.numTables};
  if (aDirectoryBytes > fStream.Size())
    fFont.Integrity().Error("Failed to read table records: Stream too short");
  ReadTableRecords();
  ReadTables();
}

void TTTCFontReader::ReadTables() {
  TFontIntegrity& integrity = fFont.Integrity();
  // Backwards as in the base reader, so the last of several records with one tag comes first here
  // too.
  for (auto it = fTableRecordList.rbegin(); it != fTableRecordList.rend(); ++it) {
    const TTableRecord& record = *it;
    // Set before the lookup below, so a member whose outlines were already loaded by another
    // member is marked as well.
    if (record.tag == TagNumber("CFF ") || record.tag == TagNumber("CFF2"))
      fFont.fContainsCFFBasedOutlines = true;
    // Reuse needs the same offset and the same tag. With a different tag the record is reported
    // and then goes on to be loaded as a table of its own.
    if (TSFNTTable* shared = fCollection.fTables.GetTableByOffset(record.offset)) {
      if (shared->GetSignature() == record.tag) {
        fFont.fTables.AddReference(shared);
        continue;
      }
      integrity.Warning("Tables of different types referenced at same offset (%d)", {record.offset});
    }
    // Unlike in the base reader, a tag with no registered class gets no object and is left out of
    // the member's list.
    if (!TSFNTTables::Registered(TagToString(record.tag)))
      continue;
    if (fFont.fTables.Exists(record.tag)) {
      integrity.Warning("Duplicate table found (%s)", {TagToString(record.tag)});
      continue;
    }
    // The collection takes ownership and the member gets a reference; being in the collection's
    // list is what lets later members find the table by offset.
    TSFNTTable* table = fCollection.fTables.Add(LoadTable(record));
    fFont.fTables.AddReference(table);
  }
}

} // namespace qv
