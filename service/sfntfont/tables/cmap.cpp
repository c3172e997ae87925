/*
 * Reads the cmap directory, groups its subtables by platform and encoding, and counts the
 * characters that each one covers. The table's LoadFromStream finds or adds the entry for a record
 * and hands it the whole table with an offset; the entry cuts out its own bytes and passes them to
 * the reader for its format. Failed checks have no path of their own after Error, so the reading
 * that follows relies on Error not returning, while Warning lets loading go on. A reader that
 * returns false has its entry removed again.
 */
#include "service/sfntfont/tables/cmap.h"

#include "service/fontformats/integrity.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTCmapTable);

namespace {

// One directory record, 2 + 2 + 4 = 8 bytes in the font, which is the factor used in the size
// check before reading.
struct EncodingRecord {
  uint16_t platformID;
  uint16_t encodingID;
  uint32_t offset;
};

} // namespace

namespace {
uint16_t EncodingOf(const std::unique_ptr<TCmapEncoding>& aEncoding) { return aEncoding->fEncodingID; }
uint16_t PlatformOf(const std::unique_ptr<TCmapPlatform>& aPlatform) { return aPlatform->fPlatformID; }
} // namespace

int TCmapPlatform::IndexOf(uint16_t aEncodingID) const { return fIndex.Find(aEncodingID, fEncodings, EncodingOf); }

// Returns the position of the new entry. The index is updated after the append, so that IndexOf
// finds it for the next record.
int TCmapPlatform::Add(uint16_t aEncodingID) {
  fEncodings.push_back(std::make_unique<TCmapEncoding>(aEncodingID, this));
  fIndex.Update(fEncodings, EncodingOf);
  return Count() - 1;
}

// Entries behind aIndex move down by one, so positions obtained earlier are no longer valid and
// the index has to be brought in line.
void TCmapPlatform::Delete(int aIndex) {
  fEncodings.erase(fEncodings.begin() + aIndex);
  fIndex.Update(fEncodings, EncodingOf, true);
}

int TCmapPlatforms::IndexOf(uint16_t aPlatformID) const { return fIndex.Find(aPlatformID, fPlatforms, PlatformOf); }

int TCmapPlatforms::Add(uint16_t aPlatformID) {
  fPlatforms.push_back(std::make_unique<TCmapPlatform>(static_cast<TPlatformID>(aPlatformID)));
  fIndex.Update(fPlatforms, PlatformOf);
  return Count() - 1;
}

bool TSFNTCmapTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) {
  TSFNTTable::LoadFromStream(aStream, aFlags);
  uint16_t version, numTables;
  if (!aStream.TestSize(4))
    fIntegrity.Error("Unable to read cmaptable header!");
  ReadBE(aStream, version);
  ReadBE(aStream, numTables);
  if (version != 0)
    fIntegrity.Error("Unknown cmap table version %d!", {version});
  // Tested before the vector is sized, so a record count that the table cannot hold causes no
  // allocation.
  if (!aStream.TestSize(uint64_t{numTables} * 8))
    fIntegrity.Error("Unable to read cmap table records!");
  std::vector<EncodingRecord> records(numTables);
  for (EncodingRecord& r : records) {
    ReadBE(aStream, r.platformID);
    ReadBE(aStream, r.encodingID);
    ReadBE(aStream, r.offset);
  }
  bool symbol = false, unicode = false;
  for (const EncodingRecord& r : records) {
    int p = fPlatforms.IndexOf(r.platformID);
    if (p < 0)
      p = fPlatforms.Add(r.platformID);
    TCmapPlatform* platform = fPlatforms.Items(p);
    // A repeated pair of platform and encoding is reported and then read into the entry that
    // already exists; no second entry is made.
    int e = platform->IndexOf(r.encodingID);
    if (e < 0)
      e = platform->Add(r.encodingID);
    else
      fIntegrity.Warning("Duplicate cmap subtable %d %d!", {r.platformID, r.encodingID});
    if (r.offset > aStream.Size())
      fIntegrity.Error("Subtable %d %d offset %d out of range", {r.platformID, r.encodingID, r.offset});
    // Only the encoding is removed. Its platform stays in the list, so GetPlatform can return a
    // platform whose Count is 0.
    if (!platform->Items(e)->LoadFromStream(aStream, r.offset, fIntegrity, aFlags))
      platform->Delete(e);
    // Both flags come from the directory records, so a subtable that was dropped still counts for
    // the warning below.
    if (r.platformID == piWindows && r.encodingID == 0)
      symbol = true;
    if (r.platformID == piWindows && r.encodingID == 1)
      unicode = true;
  }
  if (symbol && unicode)
    fIntegrity.Warning("Cmap table contains both Microsoft Symbol and Unicode subtables");
  return true;
}

TCmapPlatform* TSFNTCmapTable::GetPlatform(uint16_t aPlatformID) const {
  const int p = fPlatforms.IndexOf(aPlatformID);
  return p < 0 ? nullptr : fPlatforms.Items(p);
}

// Gives nullptr both for an unknown platform and for an encoding the platform lacks, which
// includes one dropped while loading.
TCmapEncoding* TSFNTCmapTable::GetSubTable(uint16_t aPlatformID, uint16_t aEncodingID) const {
  TCmapPlatform* platform = GetPlatform(aPlatformID);
  if (!platform)
    return nullptr;
  const int e = platform->IndexOf(aEncodingID);
  return e < 0 ? nullptr : platform->Items(e);
}

void TCmapEncoding::AddCount(uint64_t aCharacters) {
  // A count beyond 32 bits stays at the largest value instead of wrapping.
  const uint64_t sum = fCharCount + aCharacters;
  fCharCount = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

// Works in two passes: the first reads just enough of the header to learn the length, the second
// walks a stream limited to that length. Both use streams of their own, so the caller's position
// in the table does not move.
bool TCmapEncoding::LoadFromStream(const TPointerStream& aTable, uint32_t aOffset, TFontIntegrity& aIntegrity,
                                   TFontFormatLoadFlags aFlags) {
  const uint16_t platformID = fPlatForm->fPlatformID;
  TPointerStream s(aTable);
  MoveTo(s, aOffset);
  if (!ReadBE(s, fFormat))
    aIntegrity.Error("Unable to read cmap subtable header!");
  uint64_t length;
  // These formats carry a 16-bit length right after the format number, and that stored length
  // bounds the subtable.
  if (fFormat == 0 || fFormat == 2 || fFormat == 4) {
    uint16_t length16;
    if (!ReadBE(s, length16))
      aIntegrity.Error("Unable to read cmap subtable!");
    length = length16;
  } else if (fFormat == 12 || fFormat == 13) {
    uint16_t reserved;
    uint32_t length32, numGroups;
    if (!ReadBE(s, reserved))
      aIntegrity.Error("Unable to read cmap subtable!");
    if (reserved != 0)
      aIntegrity.Warning("cmap subtable reserved field is set!");
    if (!ReadBE(s, length32))
      aIntegrity.Error("Unable to read cmap subtable!");
    if (!s.TestSize(4))
      aIntegrity.Error("Subtable %d %d offset out of range", {platformID, fEncodingID});
    // Skips the 32-bit language field between the length and the group count.
    s.Seek(4, soCurrent);
    if (!ReadBE(s, numGroups))
      aIntegrity.Error("Unable to read vNumGroups!");
    // 64-bit, so that no group count can wrap the position.
    length = 16 + 12 * uint64_t{numGroups};
    // The length computed from the group count is the one used from here on; a differing stored
    // length only causes a warning. Three groups give 16 + 12 * 3 = 52 bytes.
    if (length32 != length)
      aIntegrity.Warning("cmap subtable length %d is invalid, expecting %d!", {length32, length});
  } else {
    // Other formats are kept with their format number, but with no character count and no copied
    // bytes.
    return true;
  }
  TPointerStream sub(aTable);
  if (!SubStream(aTable, aOffset, length, sub))
    aIntegrity.Error("cmap subtable length is not within the table");
  // A copy of the bytes is made only on request.
  if (aFlags.Contains(lfCharacterInformation))
    fTableData.assign(reinterpret_cast<const char*>(sub.Memory()), sub.Size());
  // The format readers run even when no count is wanted, so their checks, and the dropping of an
  // unordered format 4 subtable, do not depend on this flag.
  const bool count = aFlags.Contains(lfCharacterCount);
  switch (fFormat) {
  case 0:
    // Format 0 has one entry for each single-byte code, and the count takes all 256 without
    // looking at the glyphs.
    if (count)
      fCharCount = 256;
    return true;
  case 2: return ReadFormat2(sub, aIntegrity, count);
  case 4: return ReadFormat4(sub, aIntegrity, count);
  default: return ReadGroups(sub, aIntegrity, count);
  }
}

// Adds up the entry counts of the subheaders that the 256 keys, one per high byte, point to.
bool TCmapEncoding::ReadFormat2(TPointerStream& aSub, TFontIntegrity& aIntegrity, bool aCount) {
  const uint16_t platformID = fPlatForm->fPlatformID;
  if (!MoveTo(aSub, 6))
    aIntegrity.Error("Subtable %d %d offset %d out of range", {platformID, fEncodingID, 6});
  uint16_t keys[256];
  for (int i = 0; i < 256; ++i)
    if (!ReadBE(aSub, keys[i]))
      aIntegrity.Error("Unable to read SubHeaderKey %d!", {i});
  bool zeroSeen = false;
  for (uint16_t key : keys) {
    // Key 0 selects the subheader for single-byte codes, which many high bytes share, so it is
    // counted once. With 200 zero keys and 56 others, 57 entry counts are added.
    if (key == 0) {
      if (zeroSeen)
        continue;
      zeroSeen = true;
    }
    uint16_t firstCode, entryCount;
    // The subheaders begin after the 6 header bytes and 256 two-byte keys, at 6 + 512 = 518. A key
    // is already a byte offset from there, so key 8 leads to 526, the second subheader.
    const bool there = MoveTo(aSub, 518 + uint32_t{key});
    if (!there || !ReadBE(aSub, firstCode))
      aIntegrity.Error("Unable to read vFirstCode!");
    if (!ReadBE(aSub, entryCount))
      aIntegrity.Error("Unable to read vEntryCount!");
    if (aCount)
      AddCount(entryCount);
  }
  return true;
}

// Checks the search fields and the order of the segments, and sums the segment sizes if asked.
// Wrong search fields are only reported, since nothing here searches with them.
bool TCmapEncoding::ReadFormat4(TPointerStream& aSub, TFontIntegrity& aIntegrity, bool aCount) {
  const uint16_t platformID = fPlatForm->fPlatformID;
  if (!MoveTo(aSub, 6))
    aIntegrity.Error("Subtable %d %d offset to SegCountX2 %d out of range", {platformID, fEncodingID, 6});
  uint16_t segCountX2, searchRange, entrySelector, rangeShift;
  if (!ReadBE(aSub, segCountX2))
    aIntegrity.Error("Unable to read SegCountX2!");
  // The font stores twice the segment count; an odd value is rounded down, so 7 gives 3 segments.
  const uint32_t segCount = segCountX2 / 2;
  if (segCountX2 % 2 != 0)
    aIntegrity.Warning("SegCountX2 is not even");
  if (segCount < 2)
    aIntegrity.Warning("cmap subtable vNumberOfSegments too low %d ???", {segCount});
  if (!ReadBE(aSub, searchRange))
    aIntegrity.Error("Unable to read SearchRange!");
  if (!ReadBE(aSub, entrySelector))
    aIntegrity.Error("Unable to read EntrySelector!");
  if (!ReadBE(aSub, rangeShift))
    aIntegrity.Error("Unable to read RangeShift!");
  // For 5 segments the largest power of two that fits is 4, so the format expects searchRange 8,
  // entrySelector 2 and rangeShift 10 - 8 = 2.
  const TBinarySearchFields should = BinarySearchFields(segCount, 2);
  if (searchRange != should.searchRange)
    aIntegrity.Warning("offset cmap subtable searchRange not correct (found %d but should be %d)",
                       {searchRange, should.searchRange});
  if (entrySelector != should.entrySelector)
    aIntegrity.Warning("offset cmap subtable entrySelector not correct (found %d but should be %d)",
                       {entrySelector, should.entrySelector});
  if (rangeShift != should.rangeShift)
    aIntegrity.Warning("offset cmap subtable rangeShift not correct (found %d but should be %d)",
                       {rangeShift, should.rangeShift});
  bool ordered = true;
  uint16_t previousEnd = 0;
  // End codes start at byte 14 and start codes follow after a two-byte pad: with 3 segments the
  // ends are at 14, 16 and 18, the pad at 20 and the starts from 22. The last segment is left out
  // of the count because the format reserves it as the terminator.
  for (uint32_t i = 0; i < segCount; ++i) {
    uint16_t endCode, startCode;
    if (!MoveTo(aSub, 14 + 2 * i))
      aIntegrity.Error("Subtable %d %d offset to SegCountX2 %d out of range", {platformID, fEncodingID, 6});
    if (!ReadBE(aSub, endCode))
      aIntegrity.Error("Unable to read EndCount!");
    if (!MoveTo(aSub, 16 + 2 * segCount + 2 * i))
      aIntegrity.Error("Subtable %d %d offset to SegCountX2 %d out of range", {platformID, fEncodingID, 6});
    if (!ReadBE(aSub, startCode))
      aIntegrity.Error("Unable to read StartCount!");
    // A segment that ends below its start covers nothing.
    if (aCount && i + 1 < segCount && endCode >= startCode)
      AddCount(uint32_t{endCode} - startCode + 1);
    // Equal end codes pass; only a decrease marks the array as unordered.
    if (i > 0 && endCode < previousEnd)
      ordered = false;
    previousEnd = endCode;
  }
  if (!ordered) {
    aIntegrity.Warning("The endCode array is not in ascending order PlatID = %d, EncID = %d, Fmt = %d",
                       {platformID, fEncodingID, 4});
    // Makes the table's LoadFromStream delete this entry, whatever has been counted so far.
    return false;
  }
  return true;
}

// Formats 12 and 13 share this reader because their groups have the same layout of three 32-bit
// fields.
bool TCmapEncoding::ReadGroups(TPointerStream& aSub, TFontIntegrity& aIntegrity, bool aCount) {
  const uint16_t platformID = fPlatForm->fPlatformID;
  if (!MoveTo(aSub, 12))
    aIntegrity.Error("Subtable %d %d 12 offset %d out of range", {platformID, fEncodingID, 12});
  uint32_t numGroups;
  if (!ReadBE(aSub, numGroups))
    aIntegrity.Error("Unable to read vNumGroups!");
  for (uint32_t i = 0; i < numGroups; ++i) {
    uint32_t startCharCode, endCharCode;
    if (!ReadBE(aSub, startCharCode))
      aIntegrity.Error("Unable to read vStartCharCode!");
    if (!ReadBE(aSub, endCharCode))
      aIntegrity.Error("Unable to read vEndCharCode!");
    if (!aSub.TestSize(4))
      aIntegrity.Error("Subtable %d %d offset out of range", {platformID, fEncodingID});
    // The glyph field of the group is skipped, as only the character range matters. The size is
    // computed in 64 bits: a range from 0 to 0xFFFFFFFF has 4294967296 characters, which AddCount
    // then limits.
    aSub.Seek(4, soCurrent);
    // A group that ends below its start covers nothing.
    if (aCount && endCharCode >= startCharCode)
      AddCount(uint64_t{endCharCode} - startCharCode + 1);
  }
  return true;
}

} // namespace qv
