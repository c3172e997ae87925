/*
 * Loads one sfnt font in three steps that must keep their order: the offset table gives the record
 * count, the records give tags and ranges, and those ranges are cut out of the file to make the
 * table objects. Odd but readable values become warnings and loading goes on; data that runs past
 * the file is an error. The steps are virtual, so a derived reader can replace one and keep the
 * others.
 */
#include "service/fontformats/sfntfont/reader.h"

namespace qv {

void TSFNTFontReader::LoadFromStream(TPointerStream& aStream) {
  fStream = aStream;
  if (fStream.Size() == 0)
    fFont.Integrity().Error("Filesize is 0 bytes", {}, recZeroByteFile);
  ReadOffsetTable();
  ReadTableRecords();
  ReadTables();
}

void TSFNTFontReader::ReadOffsetTable() {
  // Covers the 4-byte version and four 2-byte fields, which is why the results of the reads below
  // are not checked.
  if (!fStream.TestSize(12))
    fFont.Integrity().Error("Failed to read offset table: Stream too short");
  ReadBE(fStream, fOffsetTable.sfnt_version);
  ReadBE(fStream, fOffsetTable.numTables);
  ReadBE(fStream, fOffsetTable.searchRange);
  ReadBE(fStream, fOffsetTable.entrySelector);
  ReadBE(fStream, fOffsetTable.rangeShift);
  CheckOffsetTable();
  if (fOffsetTable.numTables < 8)
    fFont.Integrity().Warning("offset table numTables suspiciously low (found %d)", {fOffsetTable.numTables});
  if (fOffsetTable.numTables > 30)
    fFont.Integrity().Warning("offset table numTables suspiciously high (found %d)", {fOffsetTable.numTables});
}

void TSFNTFontReader::CheckOffsetTable() {
  // A table record takes 16 bytes, hence the entry size. Differences are only warned about, since
  // the loader scans the records one by one and never uses these fields.
  const TBinarySearchFields should = BinarySearchFields(fOffsetTable.numTables, 16);
  TFontIntegrity& integrity = fFont.Integrity();
  if (fOffsetTable.searchRange != should.searchRange)
    integrity.Warning("offset table searchRange not correct (found %d but should be %d)",
                      {fOffsetTable.searchRange, should.searchRange});
  if (fOffsetTable.entrySelector != should.entrySelector)
    integrity.Warning("offset table entrySelector not correct (found %d but should be %d)",
                      {fOffsetTable.entrySelector, should.entrySelector});
  if (fOffsetTable.rangeShift != should.rangeShift)
    integrity.Warning("offset table rangeShift not correct (found %d but should be %d)",
                      {fOffsetTable.rangeShift, should.rangeShift});
}

void TSFNTFontReader::ReadTableRecords() {
  TFontIntegrity& integrity = fFont.Integrity();
  // Sized by what the stream can hold, not by the count alone.
  fTableRecordList.reserve(std::min<uint64_t>(fOffsetTable.numTables, fStream.Remaining() / 16));
  for (int i = 0; i < fOffsetTable.numTables; ++i) {
    TTableRecord record;
    if (!fStream.TestSize(16))
      integrity.Error("Failed to read table records: Stream too short");
    ReadBE(fStream, record.tag);
    ReadBE(fStream, record.checkSum);
    ReadBE(fStream, record.offset);
    ReadBE(fStream, record.length);
    // Offsets count from the start of the file, not from this directory. An offset equal to the
    // size passes, which an empty table at the end needs.
    if (record.offset > fStream.Size())
      integrity.Error("Table offset (%d) is out of range. Table tag: %s", {record.offset, TagToString(record.tag)});
    // Added in 64 bits: in 32 bits, offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 and
    // pass.
    if (uint64_t{record.offset} + record.length > fStream.Size())
      integrity.Error("Table length is out of range: " + TagToString(record.tag));
    fTableRecordList.push_back(record);
  }
}

void TSFNTFontReader::ReadTables() {
  TFontIntegrity& integrity = fFont.Integrity();
  // Runs backwards, so of several records with one tag the last in the file is kept. With head,
  // cmap, cmap the second cmap is loaded and the first is reported and skipped.
  for (auto it = fTableRecordList.rbegin(); it != fTableRecordList.rend(); ++it) {
    const TTableRecord& record = *it;
    if (!IsValidTag(record.tag))
      integrity.Warning("Invalid table tag. Table tag: %s", {TagToString(record.tag)});
    if (fFont.fTables.Exists(record.tag)) {
      integrity.Warning("Duplicate table found (%s)", {TagToString(record.tag)});
      continue;
    }
    TSFNTTable* table = fFont.fTables.Add(LoadTable(record));
    if (table->fChecksum != record.checkSum)
      DoTableChecksumFailed(*table, record.checkSum);
  }
}

void TSFNTFontReader::DoTableChecksumFailed(const TSFNTTable& aTable, uint32_t aExpected) {
  fFont.Integrity().Warning("Table checksum for %s failed. 0x%.8x expected but 0x%.8x found",
                            {TagToString(aTable.GetSignature()), aExpected, aTable.fChecksum});
}

std::unique_ptr<TSFNTTable> TSFNTFontReader::LoadTable(const TTableRecord& aRecord) {
  TFontIntegrity& integrity = fFont.Integrity();
  const std::string tag = TagToString(aRecord.tag);
  // A tag with no registered class still gets an object, so the font lists that table as well.
  std::unique_ptr<TSFNTTable> table = TSFNTTables::Registered(tag)
                                          ? TSFNTTables::CreateInstance(tag, integrity)
                                          : std::make_unique<TSFNTUnknownTable>(integrity, aRecord.tag);
  // An empty table goes back unloaded, before its offset is set or a checksum is calculated.
  if (aRecord.length == 0) {
    integrity.Warning("Table 0x%.5x has a size of 0 bytes", {aRecord.tag});
    return table;
  }
  // The directory reader checked offset + length against the file.
  TPointerStream bytes(fStream);
  SubStream(fStream, aRecord.offset, aRecord.length, bytes);
  table->LoadFromStream(bytes, fFont.LoadFlags());
  table->fOffset = aRecord.offset;
  // sfnt checksums run over whole 4-byte words, so the length is rounded up: 54 becomes 56, while
  // 56 stays 56.
  const uint64_t padded = (uint64_t{aRecord.length} + 3) & ~uint64_t{3};
  TPointerStream checksummed(fStream);
  // The last table may lack its padding, so the range is cut at the end of the file. Without that
  // SubStream would refuse it and checksummed would remain a copy of the whole stream. The
  // records' range check keeps the subtraction from going below 0.
  SubStream(fStream, aRecord.offset, std::min<uint64_t>(padded, fStream.Size() - uint64_t{aRecord.offset}), checksummed);
  table->CalculateChecksum(checksummed);
  return table;
}

} // namespace qv
