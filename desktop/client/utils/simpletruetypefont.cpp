/*
 * Splits an sfnt font into tables, gives it a private name and writes it back with matching
 * offsets and checksums. TSimpleTrueTypeFont works through streams: load, SetFontName, then
 * SaveToStream, which lays out the whole font anew. TSimpleTrueTypeFontRenamer works on the font's
 * bytes: its constructor checks the directory, SetFontName builds the new table and picks its
 * place, and WriteTo copies the font and patches only what changed. Both get the table from
 * WritePrivateNameTable, which uses the name model at the end: names are grouped by platform and
 * language, flattened into fields, given offsets and saved.
 */
#include "desktop/client/utils/simpletruetypefont.h"

#include "fontengine/base/streams.h"
#include "platform/codepage.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv {

namespace {

constexpr uint32_t kTagName = MakeTableTag("name");
constexpr uint32_t kTagHead = MakeTableTag("head");
constexpr uint32_t kTagStat = MakeTableTag("STAT");
constexpr uint32_t kTagCff = MakeTableTag("CFF ");
constexpr uint32_t kTagCff2 = MakeTableTag("CFF2");
constexpr uint32_t kVersionOtto = MakeTableTag("OTTO");
constexpr uint32_t kVersionTrueType = 0x00010000;
// With the adjustment field in 'head' filled in, the 32-bit words of the whole font sum to this
// value.
constexpr uint32_t kHeadChecksumConstant = 0xB1B0AFBA;
// Must stay a multiple of four, because CalcTableChecksum cuts its input into pieces of this size
// and sums whole words.
constexpr int64_t kCopyBuffer = 1 << 20;

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// 0 when no bytes could be read, as the unit's callers expect of a short table.
uint16_t ReadWordBE(TStream& aStream) {
  uint8_t b[2] = {0, 0};
  // A word cut off after its first byte counts as 0 too.
  if (aStream.Read(b, 2) != 2)
    return 0;
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

void WriteWordBE(TStream& aStream, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  aStream.WriteBuffer(b, 2);
}

void WriteDWordBE(TStream& aStream, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  aStream.WriteBuffer(b, 4);
}

void WriteWideBE(TStream& aStream, std::u16string_view aText) {
  for (char16_t c : aText)
    WriteWordBE(aStream, static_cast<uint16_t>(c));
}

// One byte per UTF-16 unit in the ANSI code page; characters it lacks become "?".
void WriteAnsi(TStream& aStream, std::u16string_view aText) {
  // The output has one byte for each UTF-16 unit, matching the length UpdateLength gives narrow
  // fields. Units are converted one by one, so half of a surrogate pair, or a character needing
  // several bytes, keeps the "?".
  std::vector<uint8_t> bytes(aText.size(), '?');
  std::string one;
  for (size_t i = 0; i < aText.size(); ++i)
    if (platform::Utf16ToMultiByte(platform::CP_ACP, aText.substr(i, 1), one) && one.size() == 1)
      bytes[i] = static_cast<uint8_t>(one[0]);
  if (!bytes.empty())
    aStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void PadToFour(TStream& aStream) {
  static constexpr uint8_t kZero[3] = {0, 0, 0};
  // The padding follows the size of the whole stream, so the table has to start at a multiple of
  // four in it. A size of 10 leaves 2 and adds two zeros.
  const int64_t rest = aStream.Size() % 4;
  aStream.Seek(0, soEnd);
  if (rest != 0)
    aStream.WriteBuffer(kZero, 4 - rest);
}

} // namespace

void SwapTrueTypeFontHeader(TTrueTypeFontHeader& h) {
  h.SFNTVersion = fontengine::TFixedRec::FromPattern(Swap32(h.SFNTVersion.Pattern()));
  h.numTables = Swap16(h.numTables);
  h.searchRange = Swap16(h.searchRange);
  h.entrySelector = Swap16(h.entrySelector);
  h.rangeShift = Swap16(h.rangeShift);
}

void SwapTrueTypeTableEntry(TTrueTypeTableEntry& e) {
  e.Tag = Swap32(e.Tag);
  e.CheckSum = Swap32(e.CheckSum);
  e.Offset = Swap32(e.Offset);
  e.Length = Swap32(e.Length);
}

// Adds up big-endian words modulo 2^32 and leaves the stream behind the last one. One to three
// bytes left over are not counted (a length of 10 sums 8 bytes), so callers pass a length rounded
// up to four over padded data.
uint32_t CalcTableChecksum(TStream& aStream, int64_t aPosition, uint32_t aLength) {
  aStream.SetPosition(aPosition);
  uint32_t sum = 0;
  std::vector<uint8_t> buffer;
  for (uint32_t left = aLength / 4; left > 0;) {
    const uint32_t words = std::min<uint32_t>(left, kCopyBuffer / 4);
    buffer.resize(size_t{words} * 4);
    aStream.ReadBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
    for (uint32_t i = 0; i < words; ++i) {
      const uint8_t* p = buffer.data() + size_t{i} * 4;
      sum += uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    left -= words;
  }
  return sum;
}

// --- TTrueTypeTableInfo / TTrueTypeTableInfoList ---------------------------------------

std::string TTrueTypeTableInfo::TagText() const {
  // The highest byte of the tag is the first letter: 0x6E616D65 gives "name".
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i)
    text[static_cast<size_t>(i)] = static_cast<char>(Entry.Tag >> (24 - 8 * i));
  return text;
}

TTrueTypeTableInfo& TTrueTypeTableInfoList::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fItems[static_cast<size_t>(aIndex)];
}

TTrueTypeTableInfo& TTrueTypeTableInfoList::Add() {
  auto info = std::make_unique<TTrueTypeTableInfo>();
  // Delete does not give numbers back, so ids keep rising and SortByIndex can restore the order in
  // which tables were added.
  info->fId = ++fLastId;
  fItems.push_back(std::move(info));
  return *fItems.back();
}

void TTrueTypeTableInfoList::Delete(int32_t aIndex) {
  // Called only for its range check, which throws before erase could get a bad iterator.
  Items(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

TTrueTypeTableInfo* TTrueTypeTableInfoList::Find(uint32_t aTag) const {
  // Searches from the back, so the last table added wins when a tag occurs twice.
  for (auto it = fItems.rbegin(); it != fItems.rend(); ++it)
    if ((*it)->Entry.Tag == aTag)
      return it->get();
  return nullptr;
}

bool TTrueTypeTableInfoList::TruncTable(std::string_view aTag) {
  // Short tags are filled up with spaces, so "CFF" finds 'CFF '; longer ones are cut after four
  // letters.
  char tag[5] = {' ', ' ', ' ', ' ', 0};
  std::copy_n(aTag.begin(), std::min<size_t>(aTag.size(), 4), tag);
  TTrueTypeTableInfo* table = Find(MakeTableTag(tag));
  if (table == nullptr)
    return false;
  table->fStream->Clear();
  // The table shrinks to two zero bytes and its length becomes 2. The checksum in the entry is
  // stale until SaveToStream computes it again.
  WriteWordBE(*table->fStream, 0);
  table->Entry.Length = static_cast<uint32_t>(table->fStream->Size());
  return true;
}

void TTrueTypeTableInfoList::SortByIndex() {
  std::sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) { return a->fId < b->fId; });
}

// Stable, so tables that share an offset keep their relative order.
void TTrueTypeTableInfoList::SortByOffset() {
  std::stable_sort(fItems.begin(), fItems.end(),
                   [](const auto& a, const auto& b) { return a->Entry.Offset < b->Entry.Offset; });
}

// --- TSimpleTrueTypeFont ---------------------------------------------------------------

bool TSimpleTrueTypeFont::LoadFromStream(TStream& aStream) {
  const int64_t size = aStream.Size();
  if (size < 12)
    RaiseError("Not a valid TrueTypeFont");
  fSize = size;
  fTables.Clear();
  // This pointer leads into the list just cleared, so it has to go as well.
  fTableName = nullptr;

  fontengine::TStreamGuard guard(aStream);
  guard.SetPosition(0);
  uint8_t header[12];
  guard.ReadBuffer(header, 12);
  // Put together byte by byte, so the header needs no swap on any host, unlike the entries below,
  // which are read as raw structs.
  fHeader.SFNTVersion = fontengine::TFixedRec::FromPattern(uint32_t{header[0]} << 24 | uint32_t{header[1]} << 16 |
                                                           uint32_t{header[2]} << 8 | header[3]);
  fHeader.numTables = static_cast<uint16_t>(header[4] << 8 | header[5]);
  fHeader.searchRange = static_cast<uint16_t>(header[6] << 8 | header[7]);
  fHeader.entrySelector = static_cast<uint16_t>(header[8] << 8 | header[9]);
  fHeader.rangeShift = static_cast<uint16_t>(header[10] << 8 | header[11]);

  for (uint16_t i = 0; i < fHeader.numTables; ++i) {
    TTrueTypeTableInfo& table = fTables.Add();
    guard.ReadBuffer(&table.Entry, sizeof(TTrueTypeTableEntry));
    if constexpr (std::endian::native == std::endian::little)
      SwapTrueTypeTableEntry(table.Entry);
    LogText("Table found: %-4s", {table.TagText()});
  }

  std::vector<uint8_t> buffer;
  // The directory is read completely before this pass, which jumps to each table's offset and
  // would lose the place in the directory.
  for (int32_t i = 0; i < fTables.Count(); ++i) {
    TTrueTypeTableInfo& table = fTables.Items(i);
    guard.SetPosition(table.Entry.Offset);
    for (int64_t left = table.Entry.Length; left > 0;) {
      // Copying in pieces of at most 1 MiB keeps the buffer small whatever length the directory
      // states.
      const int64_t chunk = std::min(left, kCopyBuffer);
      buffer.resize(static_cast<size_t>(chunk));
      guard.ReadBuffer(buffer.data(), chunk);
      table.fStream->WriteBuffer(buffer.data(), chunk);
      left -= chunk;
    }
    table.fStream->SetPosition(0);
    // With several name tables the last one is kept, as in Find.
    if (table.Entry.Tag == kTagName)
      fTableName = &table;
  }
  return true;
}

bool TSimpleTrueTypeFont::LoadFromFile(const std::string& aFileName) {
  TMemoryStream memory;
  memory.LoadFromFile(aFileName);
  return LoadFromStream(memory);
}

bool TSimpleTrueTypeFont::CanChangeFontName() const {
  // Callers ask here first, because SetFontName itself checks only that there is a name table and
  // not whether 'STAT' is present.
  return fTableName != nullptr && fTables.Find(kTagStat) == nullptr;
}

namespace {

// The private name table for aName with the platforms of the old table
// (read from aOldName's position), written to aOut and padded to four bytes.
void WritePrivateNameTable(TStream& aOldName, std::u16string_view aName, TMemoryStream& aOut) {
  // Only the pairs of platform and encoding come over from the old table. Its strings are dropped,
  // so each pair ends up with just the six names set below.
  simpletruetypefont::TTableName table;
  table.LoadFromStream(aOldName);

  const std::u16string name(aName);
  std::u16string unique(u"UNIQUE");
  unique.append(name);
  for (auto& platform : table.NameList.NamePlatformList) {
    // Platform 3 is Windows, where 1033 means US English; the other platforms get language 0.
    const uint16_t language = platform->PlatformID == 3 ? 1033 : 0;
    // Ids 1, 4 and 6 are the family, full and PostScript names. All three become aName, so the
    // font answers to it whichever of them is looked up.
    platform->SetNameStringEx(language, 1, name);
    platform->SetNameStringEx(language, 2, u"Regular");
    platform->SetNameStringEx(language, 4, name);
    platform->SetNameStringEx(language, 3, unique);
    platform->SetNameStringEx(language, 5, u"V1");
    platform->SetNameStringEx(language, 6, name);
  }
  aOut.Clear();
  table.SaveToStream(aOut);
  // After this the size is a multiple of four, so a checksum over it misses no bytes.
  PadToFour(aOut);
}

// The sum modulo 2^32 of the big-endian 32-bit words of aData, a last
// partial word padded with zeros.
uint32_t WordSum(const uint8_t* aData, size_t aSize) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= aSize; i += 4) {
    uint32_t word;
    // Copied instead of read through a cast pointer, since aData need not be aligned.
    std::memcpy(&word, aData + i, 4);
    if constexpr (std::endian::native == std::endian::little)
      word = __builtin_bswap32(word);
    sum += word;
  }
  // The bytes left over fill the word from the top: AB CD counts as 0xABCD0000.
  for (unsigned k = 0; i < aSize; ++i, ++k)  // at most three bytes
    sum += uint32_t{aData[i]} << (24 - 8 * (k & 3));
  return sum;
}

uint32_t ReadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void WriteBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

} // namespace

void TSimpleTrueTypeFont::SetFontName(std::u16string_view aName) {
  // Without a name table there is nothing to rewrite; the caller keeps the font's own name.
  if (fTableName == nullptr)
    RaiseError("The font has no name table");
  // The name table is parsed from the stream's current position, so it has to be rewound first.
  fTableName->fStream->SetPosition(0);
  TMemoryStream stream;
  WritePrivateNameTable(*fTableName->fStream, aName, stream);
  fTableName->fStream->Clear();
  fTableName->fStream->WriteBuffer(stream.Memory(), stream.Size());
  fTableName->Entry.Length = static_cast<uint32_t>(stream.Size());
  // The length includes the padding, so the sum covers the whole table. The entry's offset stays
  // the old one until SaveToStream lays the tables out.
  fTableName->Entry.CheckSum = CalcTableChecksum(stream, 0, fTableName->Entry.Length);
  fTableName->fStream->SetPosition(0);
}

// --- TSimpleTrueTypeFontRenamer --------------------------------------------------------

TSimpleTrueTypeFontRenamer::TSimpleTrueTypeFontRenamer(std::string_view aFont) : fFont(aFont), fSize(aFont.size()) {
  if (aFont.size() < 12)
    throw ESimpleTrueTypeFontException("Not a valid TrueTypeFont");
  const auto* bytes = reinterpret_cast<const uint8_t*>(aFont.data());
  const size_t numTables = size_t{bytes[4]} << 8 | bytes[5];
  // The directory is a 12-byte header and 16 bytes for each table, so 10 tables need 172 bytes.
  if (12 + 16 * numTables > aFont.size())
    throw ESimpleTrueTypeFontException("Stream index out of bounds");
  for (size_t i = 0; i < numTables; ++i) {
    const uint8_t* entry = bytes + 12 + 16 * i;
    const uint32_t tag = ReadBE32(entry);
    // Added in 64 bits, since 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass. SetFontName and
    // WriteTo use these offsets without checking them again.
    if (uint64_t{ReadBE32(entry + 8)} + ReadBE32(entry + 12) > aFont.size())
      throw ESimpleTrueTypeFontException("Stream index out of bounds");
    // The last table of a tag counts, as Find takes it.
    if (tag == kTagName)
      fName = static_cast<int>(i);
    else if (tag == kTagHead)
      fHead = static_cast<int>(i);
    else if (tag == kTagStat)
      fHasStat = true;
  }
}

void TSimpleTrueTypeFontRenamer::SetFontName(std::u16string_view aName) {
  if (fName < 0)
    throw ESimpleTrueTypeFontException("The font has no name table");
  // An entry holds the tag at 0, the checksum at 4, the offset at 8 and the length at 12.
  const auto* entry = reinterpret_cast<const uint8_t*>(fFont.data()) + 12 + 16 * static_cast<size_t>(fName);
  const uint32_t offset = ReadBE32(entry + 8), length = ReadBE32(entry + 12);
  TMemoryStream old, table;
  // An empty old table yields no platforms, so the new one is just its 6-byte header, padded to 8.
  if (length > 0)
    old.WriteBuffer(fFont.data() + offset, length);
  old.SetPosition(0);
  WritePrivateNameTable(old, aName, table);
  // Never empty from here on, because a saved table has at least its header; WriteTo takes an
  // empty one to mean that no name was set.
  fNameTable.assign(reinterpret_cast<const char*>(table.Memory()), static_cast<size_t>(table.Size()));
  // The old place serves when the new table fits it and no other table
  // shares its bytes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(fFont.data());
  const size_t numTables = size_t{bytes[4]} << 8 | bytes[5];
  // The place must also be aligned to four, which the checksum arithmetic in WriteTo relies on,
  // and must lie behind the directory.
  bool fits = offset % 4 == 0 && fNameTable.size() <= length && offset >= 12 + 16 * numTables;
  for (size_t i = 0; fits && i < numTables; ++i) {
    const uint32_t otherOffset = ReadBE32(bytes + 12 + 16 * i + 8), otherLength = ReadBE32(bytes + 12 + 16 * i + 12);
    // Two ranges overlap when each starts before the other ends; tables that merely touch, such as
    // 100 to 200 and 200 to 300, do not.
    if (i != static_cast<size_t>(fName) && uint64_t{otherOffset} < uint64_t{offset} + length &&
        uint64_t{offset} < uint64_t{otherOffset} + otherLength)
      fits = false;
  }
  if (fits) {
    fNameOffset = offset;
    fSize = fFont.size();
  } else {
    // Otherwise the table goes behind the font at the next multiple of four (1001 becomes 1004),
    // and the old bytes stay, since another table may use them.
    fNameOffset = (fFont.size() + 3) & ~size_t{3};
    fSize = fNameOffset + fNameTable.size();
  }
}

// aOut needs room for fSize bytes, which is more than the font's own size when SetFontName put the
// table at the end.
void TSimpleTrueTypeFontRenamer::WriteTo(char* aOut) const {
  auto* out = reinterpret_cast<uint8_t*>(aOut);
  std::memcpy(out, fFont.data(), fFont.size());
  if (fNameTable.empty())
    return;
  // The sum of the font's words is linear in its bytes, so the changes
  // alone give the new checksum adjustment: the renamed font sums to what
  // the font summed to (0xB1B0AFBA when it was right), without a pass over
  // its bytes.
  uint32_t delta = 0;
  uint8_t* entry = out + 12 + 16 * static_cast<size_t>(fName);
  const uint32_t oldOffset = ReadBE32(entry + 8), oldLength = ReadBE32(entry + 12);
  const auto* table = reinterpret_cast<const uint8_t*>(fNameTable.data());
  if (fNameOffset == oldOffset) {  // in the old table's place: what it leaves over becomes zeros
    // The old sum has to be taken before the bytes are wiped. As the place is a multiple of four,
    // each byte weighs the same in the table's words as in the font's.
    delta -= WordSum(out + oldOffset, oldLength);
    std::memset(out + oldOffset, 0, oldLength);
  } else {
    // The gap of at most three zeros completes the font's last word without changing its sum.
    std::memset(out + fFont.size(), 0, fNameOffset - fFont.size());
  }
  std::memcpy(out + fNameOffset, table, fNameTable.size());
  delta += WordSum(table, fNameTable.size());
  // Checksum, offset and length are taken out of the sum here, before they are overwritten, and
  // their new values are added afterwards. The tag stays, so it is left out.
  delta -= WordSum(entry + 4, 12);
  WriteBE32(entry + 4, WordSum(table, fNameTable.size()));
  WriteBE32(entry + 8, static_cast<uint32_t>(fNameOffset));
  WriteBE32(entry + 12, static_cast<uint32_t>(fNameTable.size()));  // padded, as the reader writes it
  delta += WordSum(entry + 4, 12);
  if (fHead < 0)
    return;
  const uint8_t* head = out + 12 + 16 * static_cast<size_t>(fHead);
  // The adjustment sits in bytes 8 to 11, so a shorter 'head' has none to correct.
  if (ReadBE32(head + 12) < 12)
    return;
  uint8_t* adjustment = out + ReadBE32(head + 8) + 8;
  // If the other words grew by 0x10 in total, the adjustment drops by 0x10 and the whole sum stays
  // the same, modulo 2^32.
  WriteBE32(adjustment, ReadBE32(adjustment) - delta);
}

void TSimpleTrueTypeFont::SaveToStream(TStream& aStream) {
  // Table offsets are taken from stream positions, so the font has to start at position 0.
  aStream.SetPosition(0);
  const auto numTables = static_cast<uint16_t>(fTables.Count());
  TTrueTypeFontHeader header = fHeader;
  header.numTables = numTables;
  header.searchRange = header.entrySelector = header.rangeShift = 0;
  if (numTables > 0) {
    // The search fields come from the largest power of two not above the table count: 10 tables
    // give 8, so searchRange is 128, entrySelector 3 and rangeShift 160 - 128 = 32.
    const uint16_t power = std::bit_floor(numTables);
    header.searchRange = static_cast<uint16_t>(16 * power);
    header.entrySelector = static_cast<uint16_t>(std::countr_zero(power));
    header.rangeShift = static_cast<uint16_t>(16 * numTables - header.searchRange);
  }
  // A CFF2 font has no 'CFF ' table but is no TrueType font either: it keeps
  // the version it came with.
  uint32_t version = kVersionTrueType;
  // Without either CFF table the font gets the TrueType version, whatever version it was loaded
  // with.
  if (fTables.Find(kTagCff) != nullptr)
    version = kVersionOtto;
  else if (fTables.Find(kTagCff2) != nullptr)
    version = fHeader.SFNTVersion.Pattern();
  WriteDWordBE(aStream, version);
  WriteWordBE(aStream, header.numTables);
  WriteWordBE(aStream, header.searchRange);
  WriteWordBE(aStream, header.entrySelector);
  WriteWordBE(aStream, header.rangeShift);

  // Zeros hold the place of the directory, which can only be written once all offsets and
  // checksums are known.
  static constexpr uint8_t kZero[16] = {};
  for (uint16_t i = 0; i < numTables; ++i)
    aStream.WriteBuffer(kZero, 16);

  int64_t adjustmentPosition = -1;
  for (int32_t i = 0; i < fTables.Count(); ++i) {
    TTrueTypeTableInfo& table = fTables.Items(i);
    const int64_t start = aStream.Position();
    table.Entry.Offset = static_cast<uint32_t>(start);
    TMemoryStream& bytes = *table.fStream;
    if (table.Entry.Tag == kTagHead && bytes.Size() >= 12) {
      // Both the checksum of 'head' and the sum of the font are taken with this field at zero. The
      // loaded table itself is changed, not a copy.
      std::fill_n(bytes.Memory() + 8, 4, uint8_t{0});
      adjustmentPosition = start + 8;
    }
    if (bytes.Size() > 0)
      aStream.WriteBuffer(bytes.Memory(), bytes.Size());
    // The zeros align the next table but do not enter Entry.Length.
    const int64_t rest = bytes.Size() % 4;
    if (rest != 0)
      aStream.WriteBuffer(kZero, 4 - rest);
  }
  const int64_t end = aStream.Position();

  for (int32_t i = 0; i < fTables.Count(); ++i) {
    TTrueTypeTableEntry& entry = fTables.Items(i).Entry;
    // Read back from aStream, which must therefore be readable too. A length of 54 is rounded up
    // to 56, taking in the padding just written.
    entry.CheckSum = CalcTableChecksum(aStream, entry.Offset, (entry.Length + 3) & ~uint32_t{3});
  }
  aStream.SetPosition(12);
  for (int32_t i = 0; i < fTables.Count(); ++i) {
    const TTrueTypeTableEntry& entry = fTables.Items(i).Entry;
    WriteDWordBE(aStream, entry.Tag);
    WriteDWordBE(aStream, entry.CheckSum);
    WriteDWordBE(aStream, entry.Offset);
    WriteDWordBE(aStream, entry.Length);
  }
  if (adjustmentPosition >= 0) {
    // Comes last because the sum includes the directory with its checksums. Header, entries and
    // padded tables are all multiples of four long, so no byte is left out.
    const uint32_t sum = CalcTableChecksum(aStream, 0, static_cast<uint32_t>(end));
    aStream.SetPosition(adjustmentPosition);
    WriteDWordBE(aStream, kHeadChecksumConstant - sum);
  }
  aStream.SetPosition(end);
}

void TSimpleTrueTypeFont::SaveToFile(const std::string& aFileName) {
  // Goes through memory because SaveToStream seeks back and reads what it has written.
  TMemoryStream memory;
  SaveToStream(memory);
  memory.SaveToFile(aFileName);
}

// --- name table model ------------------------------------------------------------------

namespace simpletruetypefont {

// Replaces the text of an existing id or appends a new entry, so setting an id twice does not
// store it twice.
void TNameLanguageList::SetNameString(uint16_t aNameID, std::u16string_view aNameString) {
  for (auto it = NameLanguageList.rbegin(); it != NameLanguageList.rend(); ++it)
    if ((*it)->NameID == aNameID) {
      (*it)->NameString = aNameString;
      return;
    }
  auto field = std::make_unique<TNameField>();
  field->NameID = aNameID;
  field->NameString = aNameString;
  NameLanguageList.push_back(std::move(field));
}

// Finds the language or creates it. The reference stays valid when more languages are added, as
// the vector holds pointers to the lists.
TNameLanguageList& TNamePlatformList::GetNameLanguageList(uint16_t aLanguageID) {
  for (auto it = NameLanguageList.rbegin(); it != NameLanguageList.rend(); ++it)
    if ((*it)->LanguageID == aLanguageID)
      return **it;
  auto list = std::make_unique<TNameLanguageList>();
  list->LanguageID = aLanguageID;
  NameLanguageList.push_back(std::move(list));
  return *NameLanguageList.back();
}

void TNamePlatformList::SetNameStringEx(uint16_t aLanguageID, uint16_t aNameID, std::u16string_view aNameString) {
  GetNameLanguageList(aLanguageID).SetNameString(aNameID, aNameString);
}

// Platform and encoding form the key together, so one platform with two encodings has two entries.
TNamePlatformList& TNameList::GetNamePlatformList(uint16_t aPlatformID, uint16_t aEncodingID) {
  for (auto it = NamePlatformList.rbegin(); it != NamePlatformList.rend(); ++it)
    if ((*it)->PlatformID == aPlatformID && (*it)->PlatformSpecificEncodingID == aEncodingID)
      return **it;
  auto list = std::make_unique<TNamePlatformList>();
  list->PlatformID = aPlatformID;
  list->PlatformSpecificEncodingID = aEncodingID;
  NamePlatformList.push_back(std::move(list));
  return *NamePlatformList.back();
}

void TNameList::SetNameString(uint16_t aPlatformID, uint16_t aEncodingID, std::u16string_view aNameString,
                              uint16_t aNameID, uint16_t aLanguageID) {
  GetNamePlatformList(aPlatformID, aEncodingID).SetNameStringEx(aLanguageID, aNameID, aNameString);
}

TExtendedNameField::TExtendedNameField(uint16_t aPlatformID, uint16_t aEncodingID, std::u16string_view aNameString,
                                       uint16_t aNameID, uint16_t aLanguageID)
    : PlatformSpecificEncodingID(aEncodingID), LanguageID(aLanguageID), NameID(aNameID), FNameString(aNameString),
      FPlatformID(aPlatformID) {
  UpdateLength();
}

void TExtendedNameField::SetNameString(std::u16string_view aNameString) {
  FNameString = aNameString;
  UpdateLength();
}

void TExtendedNameField::SetPlatformID(uint16_t aPlatformID) {
  FPlatformID = aPlatformID;
  UpdateLength();
}

// Length in bytes as stored: "Arial" takes 10 when wide and 5 otherwise. The constructor and both
// setters call this, since text and platform both count.
void TExtendedNameField::UpdateLength() {
  StringLength = static_cast<uint32_t>(FNameString.size()) * (IsWide() ? 2 : 1);
}

uint32_t TExtendedNameField::GetEmbeddedFieldStringOffset() const {
  uint32_t offset = 0;
  // Follows the containers up to the field with storage of its own, adding each position in bytes.
  // Wide "Foo" at unit 6 of "UNIQUEFoo", itself stored at 20, gives 12 + 20 = 32.
  const TExtendedNameField* field = this;
  while (field->EmbeddedField != nullptr) {
    offset += field->EmbeddedOffset * (field->IsWide() ? 2 : 1);
    field = field->EmbeddedField;
  }
  return offset + field->StringOffset;
}

TExtendedNameFieldList::TExtendedNameFieldList(const TNameList& aNameList) {
  for (const auto& platform : aNameList.NamePlatformList)
    for (const auto& language : platform->NameLanguageList)
      for (const auto& field : language->NameLanguageList)
        AddExtendedNameField(platform->PlatformID, platform->PlatformSpecificEncodingID, field->NameString,
                             field->NameID, language->LanguageID);
}

void TExtendedNameFieldList::AddExtendedNameField(uint16_t aPlatformID, uint16_t aEncodingID,
                                                  std::u16string_view aNameString, uint16_t aNameID,
                                                  uint16_t aLanguageID) {
  TheExtendedNameFields.push_back(
      std::make_unique<TExtendedNameField>(aPlatformID, aEncodingID, aNameString, aNameID, aLanguageID));
}

void TExtendedNameFieldList::CalculateOffsets(bool aCompressed) {
  auto& fields = TheExtendedNameFields;
  if (aCompressed) {
    // Longest first, so a container always stands before what it contains and the links cannot
    // form a circle. Of two equal strings the later one is embedded in the earlier at 0.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return a->StringLength > b->StringLength; });
    for (size_t i = 0; i < fields.size(); ++i)
      for (size_t j = i + 1; j < fields.size(); ++j) {
        TExtendedNameField& inner = *fields[j];
        // The first container found is kept, and wide and narrow texts never share bytes, as they
        // are stored differently.
        if (inner.EmbeddedField != nullptr || inner.IsWide() != fields[i]->IsWide())
          continue;
        const size_t p = fields[i]->NameString().find(inner.NameString());
        if (p != std::u16string::npos) {
          // For the private name "Foo" on one wide platform, all three uses lie inside
          // "UNIQUEFoo"; only that, "Regular" and "V1" need storage, 18 + 14 + 4 = 36 bytes.
          inner.EmbeddedField = fields[i].get();
          inner.EmbeddedOffset = static_cast<uint32_t>(p);
        }
      }
  }
  // The name table format wants its records in this order. Sorting moves the owning pointers and
  // not the fields, so the EmbeddedField links stay valid.
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) {
    return std::tuple(a->PlatformID(), a->PlatformSpecificEncodingID, a->LanguageID, a->NameID) <
           std::tuple(b->PlatformID(), b->PlatformSpecificEncodingID, b->LanguageID, b->NameID);
  });
  // Only fields with storage of their own get an offset; embedded ones derive theirs from the
  // container.
  uint32_t offset = 0;
  for (auto& field : fields)
    if (field->EmbeddedField == nullptr) {
      field->StringOffset = offset;
      offset += field->StringLength;
    }
}

void TTableName::LoadFromStream(TStream& aStream) {
  const int64_t start = aStream.Position();
  ReadWordBE(aStream);  // format
  const uint16_t count = ReadWordBE(aStream);
  ReadWordBE(aStream);  // string storage offset
  for (uint16_t i = 0; i < count; ++i) {
    // Records are 12 bytes long, but only their first four are read, so each one is sought from
    // the start of the table.
    aStream.SetPosition(start + 6 + 12 * int64_t{i});
    const uint16_t platform = ReadWordBE(aStream);
    const uint16_t encoding = ReadWordBE(aStream);
    const bool seen = std::any_of(NameList.NamePlatformList.begin(), NameList.NamePlatformList.end(),
                                  [&](const auto& p) {
                                    return p->PlatformID == platform && p->PlatformSpecificEncodingID == encoding;
                                  });
    if (!seen)
      NameList.GetNamePlatformList(platform, encoding);
  }
}

void TTableName::SaveToStream(TStream& aStreamData) {
  TExtendedNameFieldList list(NameList);
  list.CalculateOffsets(FCompressTable);
  const auto& fields = list.TheExtendedNameFields;
  uint32_t storageSize = 0;
  for (const auto& field : fields) {
    // An embedded string takes no space of its own, so compression can bring a table under the
    // limit below.
    if (field->EmbeddedField == nullptr)
      storageSize += field->StringLength;
    if (field->StringLength > 0xFFFF)
      RaiseError("Name string too long");
  }
  const size_t count = fields.size();
  // Counts, lengths and offsets are 16-bit fields, and the records alone allow at most 5460 names
  // (65526 bytes). All limits are checked before the first write, so a refused table leaves the
  // stream as it was.
  if (count > 0xFFFF || count * 12 + 6 > 0xFFFF || storageSize > 0xFFFF)
    RaiseError("Name table too large");

  const int64_t start = aStreamData.Position();
  // The strings begin right behind the records: 6 names give 78.
  const auto storage = static_cast<uint16_t>(count * 12 + 6);
  WriteWordBE(aStreamData, 0);
  WriteWordBE(aStreamData, static_cast<uint16_t>(count));
  WriteWordBE(aStreamData, storage);
  for (const auto& field : fields) {
    WriteWordBE(aStreamData, field->PlatformID());
    WriteWordBE(aStreamData, field->PlatformSpecificEncodingID);
    WriteWordBE(aStreamData, field->LanguageID);
    WriteWordBE(aStreamData, field->NameID);
    WriteWordBE(aStreamData, static_cast<uint16_t>(field->StringLength));
    const uint32_t offset =
        field->EmbeddedField != nullptr ? field->GetEmbeddedFieldStringOffset() : field->StringOffset;
    WriteWordBE(aStreamData, static_cast<uint16_t>(offset));
  }
  for (const auto& field : fields) {
    if (field->EmbeddedField != nullptr)
      continue;
    // The stored offsets count from the start of the string storage, not from the start of the
    // table.
    aStreamData.SetPosition(start + storage + field->StringOffset);
    if (field->IsWide())
      WriteWideBE(aStreamData, field->NameString());
    else
      WriteAnsi(aStreamData, field->NameString());
  }
  aStreamData.Seek(0, soEnd);
}

} // namespace simpletruetypefont

} // namespace qv
