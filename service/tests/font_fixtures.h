/*
 * Every builder returns raw bytes in a std::string, so the order of concatenation is the file
 * layout and a field's offset is the sum of what stands before it. The table builders return bare
 * table bytes; a list of tagged tables then goes to Sfnt for a single font or to Collection for
 * several, which work out directories and offsets. TrueTypeParts holds editable defaults and joins
 * these steps in Tables and Build. The Type 1 side is separate and little-endian: PfmParts builds
 * the metrics file, and Pfb wraps a header and an encrypted part in segments. Nothing is shared
 * between calls, so equal arguments give equal bytes.
 */
#pragma once
// Small fonts built in the tests, byte by byte: big-endian values, the
// usual tables in their simplest valid form, an sfnt directory around them,
// collections, and the two files of a Type 1 font.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv::fixtures {

inline std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string U16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)) + U16(static_cast<uint16_t>(v)); }
// Little-endian twins of U16 and U32, for the PFM header and the PFB segment lengths; sfnt data
// must use the big-endian ones.
inline std::string LE16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string LE32(uint32_t v) { return LE16(static_cast<uint16_t>(v)) + LE16(static_cast<uint16_t>(v >> 16)); }
// A 16.16 number.
inline std::string Fixed(double v) { return U32(static_cast<uint32_t>(static_cast<int32_t>(v * 65536))); }

// UTF-16BE of an ASCII text.
inline std::string Utf16BE(const std::string& aText) {
  std::string out;
  // The cast to uint8_t keeps a char above 0x7F from being sign-extended into the high byte. 'A'
  // becomes 00 41.
  for (char c : aText)
    out += U16(static_cast<uint8_t>(c));
  return out;
}

// Adds the bytes up as big-endian 32-bit words, modulo 2^32. Missing bytes of a last short word
// count as zero, so padding a table does not change its sum: 00 00 00 01 02 gives 1 + 0x02000000 =
// 0x02000001. Empty input gives 0.
inline uint32_t Checksum(const std::string& aBytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < aBytes.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k)
      word = word << 8 | (i + k < aBytes.size() ? static_cast<uint8_t>(aBytes[i + k]) : 0);
    sum += word;
  }
  return sum;
}

// The tag has to be exactly four characters, since it is copied unchecked into 16-byte directory
// records. The bytes are unpadded; Sfnt and Collection pad them when storing.
struct Table {
  std::string tag;
  std::string bytes;
};

// The offset table of an sfnt font with n tables.
inline std::string OffsetTable(uint16_t n, uint32_t aVersion = 0x00010000) {
  // Finds p, the largest power of two not above n, and its logarithm for the binary search fields.
  // For n = 7, p is 4 and log is 2, which gives 64, 2 and 16 * (7 - 4) = 48. With no tables all
  // three fields are 0.
  uint16_t p = 1, log = 0;
  while (n && p * 2 <= n) {
    p = static_cast<uint16_t>(p * 2);
    ++log;
  }
  return U32(aVersion) + U16(n) + U16(n ? 16 * p : 0) + U16(n ? log : 0) + U16(n ? 16 * (n - p) : 0);
}

// An sfnt font: an offset table, one record per table in the given order
// and the tables, each padded to four bytes. Checksums are right unless a
// test changes them afterwards.
inline std::string Sfnt(const std::vector<Table>& aTables, uint32_t aVersion = 0x00010000, uint32_t aBase = 0) {
  const uint16_t n = static_cast<uint16_t>(aTables.size());
  std::string out = OffsetTable(n, aVersion);
  // Table offsets count from the start of the file, so aBase is the position at which the font
  // will be placed. With two tables and aBase 0 the first table lies at 12 + 32 = 44.
  uint32_t offset = aBase + 12 + 16 * n;
  std::string body;
  for (const Table& t : aTables) {
    // The head table's own checksum is defined with its adjustment field, bytes 8 to 11, taken as
    // zero. Subtracting that word gives the same result, as the sum is modular. The size test also
    // keeps substr from throwing on a truncated head.
    uint32_t sum = Checksum(t.bytes);
    if (t.tag == "head" && t.bytes.size() >= 12)
      sum -= Checksum(t.bytes.substr(8, 4));
    // The record holds the true length, while the offset advances by the padded one: a 5-byte
    // table at 44 is recorded with length 5 and the next one starts at 52.
    out += t.tag + U32(sum) + U32(offset) + U32(static_cast<uint32_t>(t.bytes.size()));
    std::string padded = t.bytes;
    padded.resize((padded.size() + 3) & ~size_t{3}, '\0');
    body += padded;
    offset += static_cast<uint32_t>(padded.size());
  }
  return out + body;
}

// head with the given macStyle, revision and loca format.
inline std::string Head(uint16_t aMacStyle = 0, double aRevision = 1.5, int16_t aIndexToLocFormat = 0,
                        uint32_t aMagic = 0x5F0F3CF5) {
  // The fields add up to 54 bytes. The zero after the revision is the checksum adjustment at byte
  // 8, where Sfnt expects it, so nothing may be inserted before it.
  return Fixed(1) + Fixed(aRevision) + U32(0) + U32(aMagic) + U16(0) + U16(1000) + U32(0) + U32(0xE0000000) +
         U32(0) + U32(0xE0000000) + U16(0) + U16(0) + U16(100) + U16(100) + U16(aMacStyle) + U16(8) + U16(2) +
         U16(static_cast<uint16_t>(aIndexToLocFormat)) + U16(0);
}

inline std::string Maxp10(uint16_t aGlyphs = 2) {
  // Only the version and glyph count are set; the rest of the 32 bytes of a version 1.0 table is
  // zero. The default of two glyphs matches the three loca entries in TrueTypeParts::Tables.
  std::string t = U32(0x00010000) + U16(aGlyphs);
  t.resize(32, '\0');
  return t;
}
inline std::string Maxp05(uint16_t aGlyphs = 2) { return U32(0x00005000) + U16(aGlyphs); }

// Defaults describe a regular face: weight 400, normal width 5 and the REGULAR bit 0x40 in
// fsSelection. A test that makes the face bold or italic has to change fsSelection and the head's
// macStyle separately, as nothing keeps them in step.
struct OS2Fields {
  uint16_t version = 4;
  uint16_t weight = 400;
  uint16_t width = 5;
  uint16_t fsType = 0;
  uint16_t fsSelection = 0x40;
  int16_t familyClass = 0;
  uint8_t panoseFamily = 2;
  uint8_t panoseSerif = 0;
  uint8_t panoseProportion = 3;
  std::string vendor = "TEST";
  uint16_t winAscent = 800;
  uint16_t winDescent = 200;
  uint32_t codePage1 = 1;
};

// An OS/2 table of the size its version needs (or aSize bytes).
inline std::string OS2(const OS2Fields& f = {}, size_t aSize = 0) {
  std::string t = U16(f.version) + U16(500) + U16(f.weight) + U16(f.width) + U16(f.fsType);
  // Eight subscript and superscript fields and two strikeout fields, all zero.
  for (int i = 0; i < 10; ++i)
    t += U16(0);
  t += U16(static_cast<uint16_t>(f.familyClass));
  t += U8(f.panoseFamily) + U8(f.panoseSerif) + U8(0) + U8(f.panoseProportion) + std::string(6, '\0');
  // The vendor field is exactly four bytes: a longer text is cut and a shorter one filled with
  // zeros. Any other width would shift all fields after it.
  t += std::string(16, '\0') + f.vendor.substr(0, 4) + std::string(4 - std::min<size_t>(4, f.vendor.size()), '\0');
  t += U16(f.fsSelection) + U16(32) + U16(126) + U16(800) + U16(0xFF38) + U16(0) + U16(f.winAscent) +
       U16(f.winDescent);
  t += U32(f.codePage1) + U32(0) + U16(500) + U16(700) + U16(0) + U16(32) + U16(2) + U16(0) + U16(0);
  // The full 100-byte layout is written first and then cut to the version's size, so version 0
  // ends after winDescent at 78 and version 1 after the code pages at 86. A nonzero aSize
  // overrides this and may truncate the table or extend it with zeros; 0 means the version's size.
  const size_t size = aSize ? aSize : f.version == 0 ? 78 : f.version == 1 ? 86 : f.version < 5 ? 96 : 100;
  t.resize(size, '\0');
  return t;
}

// The bytes must already be in the encoding that the platform and encoding imply; Name copies them
// unchanged.
struct NameRecord {
  uint16_t platform, encoding, language, nameId;
  std::string bytes;
};

// Windows Unicode English records for the texts (name ID -> ASCII text).
inline std::vector<NameRecord> WindowsNames(const std::map<uint16_t, std::string>& aNames, uint16_t aEncoding = 1,
                                            uint16_t aLanguage = 0x409) {
  // The map yields its keys in ascending order, so the records come out sorted by name ID.
  std::vector<NameRecord> records;
  for (const auto& [id, text] : aNames)
    records.push_back({3, aEncoding, aLanguage, id, Utf16BE(text)});
  return records;
}

// Writes the records in the given order, without sorting. String offsets count from the storage
// area at 6 + 12 * n, so with two records it begins at 30 and the first string has offset 0. Equal
// strings are stored again for each record. aFormat changes only the number in the header, not the
// layout.
inline std::string Name(const std::vector<NameRecord>& aRecords, uint16_t aFormat = 0) {
  std::string head = U16(aFormat) + U16(static_cast<uint16_t>(aRecords.size())) +
                     U16(static_cast<uint16_t>(6 + 12 * aRecords.size()));
  std::string strings;
  for (const NameRecord& r : aRecords) {
    head += U16(r.platform) + U16(r.encoding) + U16(r.language) + U16(r.nameId) +
            U16(static_cast<uint16_t>(r.bytes.size())) + U16(static_cast<uint16_t>(strings.size()));
    strings += r.bytes;
  }
  return head + strings;
}

// A format 4 subtable of the segments (first, last), closed by 0xFFFF.
inline std::string Cmap4(std::vector<std::pair<uint16_t, uint16_t>> aSegments, bool aCloseWithFFFF = true) {
  if (aCloseWithFFFF)
    aSegments.push_back({0xFFFF, 0xFFFF});
  // Counts the closing segment too. One given segment makes seg 2, p 2 and log 1, so the header
  // holds 4 for the doubled count, then 4, 1 and 0.
  const uint16_t seg = static_cast<uint16_t>(aSegments.size());
  uint16_t p = 1, log = 0;
  while (p * 2 <= seg) {
    p = static_cast<uint16_t>(p * 2);
    ++log;
  }
  std::string ends, starts, deltas, offsets;
  for (const auto& [first, last] : aSegments) {
    ends += U16(last);
    starts += U16(first);
    // With a range offset of 0, the glyph is the code plus the delta, modulo 65536. A delta of 1
    // therefore maps 0x20 to glyph 0x21 and the closing 0xFFFF to glyph 0, the missing glyph.
    deltas += U16(1);
    offsets += U16(0);
  }
  std::string body = U16(static_cast<uint16_t>(2 * seg)) + U16(static_cast<uint16_t>(2 * p)) + U16(log) +
                     U16(static_cast<uint16_t>(2 * (seg - p))) + ends + U16(0) + starts + deltas + offsets;
  // The length covers the whole subtable, including the three 16-bit fields in front of the body:
  // 32 bytes for two segments.
  return U16(4) + U16(static_cast<uint16_t>(6 + body.size())) + U16(0) + body;
}

// A format 12 subtable of the groups (first, last).
inline std::string Cmap12(const std::vector<std::pair<uint32_t, uint32_t>>& aGroups, int64_t aLength = -1) {
  std::string groups;
  for (const auto& [first, last] : aGroups)
    groups += U32(first) + U32(last) + U32(1);
  // A negative aLength means the real size, 16 bytes plus 12 per group. Any other value is written
  // as given, so a test can declare a length that differs from the bytes present.
  const uint32_t length = aLength >= 0 ? static_cast<uint32_t>(aLength) : static_cast<uint32_t>(16 + groups.size());
  return U16(12) + U16(0) + U32(length) + U32(0) + U32(static_cast<uint32_t>(aGroups.size())) + groups;
}

struct CmapRecord {
  uint16_t platform, encoding;
  std::string subtable;
};

// Subtable offsets count from the start of the cmap table. With two records the first subtable is
// at 4 + 16 = 20 and the second follows it directly, without padding.
inline std::string Cmap(const std::vector<CmapRecord>& aRecords) {
  std::string head = U16(0) + U16(static_cast<uint16_t>(aRecords.size()));
  std::string body;
  const uint32_t base = static_cast<uint32_t>(4 + 8 * aRecords.size());
  for (const CmapRecord& r : aRecords) {
    head += U16(r.platform) + U16(r.encoding) + U32(base + static_cast<uint32_t>(body.size()));
    body += r.subtable;
  }
  return head + body;
}

// Version 3.0 carries no glyph names, so the 32-byte header is the whole table.
inline std::string Post(double aItalicAngle = 0) { return U32(0x00030000) + Fixed(aItalicAngle) + std::string(24, '\0'); }

// A GPOS or GSUB table whose feature list holds the tags.
inline std::string Layout(const std::vector<std::string>& aFeatures) {
  // The feature list starts right after the 10-byte header, hence the U16(10). The script list,
  // lookup list and feature offsets are 0, so the tags are the only content to read.
  std::string list = U16(static_cast<uint16_t>(aFeatures.size()));
  for (const std::string& tag : aFeatures)
    list += tag + U16(0);
  return U32(0x00010000) + U16(0) + U16(10) + U16(0) + list;
}

struct FvarAxis {
  std::string tag;
  double min, def, max;
};
// Needs one coordinate per axis, in axis order; Fvar derives the record size from the axis count,
// not from this vector.
struct FvarInstance {
  uint16_t nameId;
  std::vector<double> coordinates;
};

inline std::string Fvar(const std::vector<FvarAxis>& aAxes, const std::vector<FvarInstance>& aInstances,
                        bool aPostScriptNames = false, uint16_t aAxesOffset = 16) {
  // Four bytes of name ID and flags, four per coordinate, and two more if a PostScript name ID
  // follows: two axes with such names make 14.
  const uint16_t instanceSize = static_cast<uint16_t>(4 + 4 * aAxes.size() + (aPostScriptNames ? 2 : 0));
  // aAxesOffset is only written into its field; the axes themselves stay at byte 16, right behind
  // the header. Another value thus makes the header point elsewhere.
  std::string t = U16(1) + U16(0) + U16(aAxesOffset) + U16(2) + U16(static_cast<uint16_t>(aAxes.size())) + U16(20) +
                  U16(static_cast<uint16_t>(aInstances.size())) + U16(instanceSize);
  for (const FvarAxis& a : aAxes)
    t += a.tag + Fixed(a.min) + Fixed(a.def) + Fixed(a.max) + U16(0) + U16(256);
  for (const FvarInstance& i : aInstances) {
    t += U16(i.nameId) + U16(0);
    for (double c : i.coordinates)
      t += Fixed(c);
    if (aPostScriptNames)
      t += U16(6);
  }
  return t;
}

struct StatAxis {
  std::string tag;
  uint16_t ordering;
};
struct StatValue {
  uint16_t format, axisIndex, flags, nameId;
  double value, second = 0, third = 0;  // range min/max (format 2) or linked value (3)
};

inline std::string Stat(const std::vector<StatAxis>& aAxes, const std::vector<StatValue>& aValues,
                        uint16_t aMajor = 1) {
  // The axes follow the 20-byte header at 8 bytes each, and the array of value offsets comes after
  // them: with two axes at 20 + 16 = 36.
  const uint32_t axesOffset = 20;
  const uint32_t valuesOffset = axesOffset + 8 * static_cast<uint32_t>(aAxes.size());
  std::string t = U16(aMajor) + U16(aMajor == 1 ? 2 : 0) + U16(8) + U16(static_cast<uint16_t>(aAxes.size())) +
                  U32(axesOffset) + U16(static_cast<uint16_t>(aValues.size())) + U32(valuesOffset) + U16(2);
  for (const StatAxis& a : aAxes)
    t += a.tag + U16(256) + U16(a.ordering);
  std::string offsets, tables;
  for (const StatValue& v : aValues) {
    // Value offsets count from the start of the offset array, not of the table, so the array's own
    // size is included. With two values of which the first is format 2 (20 bytes), they are 4 and
    // 24.
    offsets += U16(static_cast<uint16_t>(2 * aValues.size() + tables.size()));
    tables += U16(v.format) + U16(v.axisIndex) + U16(v.flags) + U16(v.nameId) + Fixed(v.value);
    if (v.format == 2)
      tables += Fixed(v.second) + Fixed(v.third);
    if (v.format == 3)
      tables += Fixed(v.second);
  }
  return t + offsets + tables;
}

// The parts of a small TrueType font; tests change what they look at.
struct TrueTypeParts {
  std::map<uint16_t, std::string> names = {{1, "Fixture Sans"}, {2, "Regular"}, {3, "Fixture Sans Regular 1.0"},
                                           {4, "Fixture Sans"},  {5, "Version 1.000"}, {6, "FixtureSans"}};
  std::vector<NameRecord> extraNames;
  std::string head = Head();
  std::string maxp = Maxp10();
  std::string os2 = OS2();
  std::string cmap = Cmap({{3, 1, Cmap4({{0x20, 0x7E}})}});
  std::string post = Post();
  std::vector<Table> extra;
  bool withOS2 = true;

  // Builds the list anew from the current fields at each call, so changes made before the call
  // take effect. The list can be altered further and passed to Sfnt or Collection.
  std::vector<Table> Tables() const {
    std::vector<NameRecord> records = WindowsNames(names);
    records.insert(records.end(), extraNames.begin(), extraNames.end());
    // The loca entries are in the short format, which stores half the offset: 0, 2 and 4 stand for
    // bytes 0, 4 and 8, two glyphs filling the 8-byte glyf table. This relies on the head's
    // default loca format 0.
    std::vector<Table> tables = {{"cmap", cmap}, {"glyf", std::string(8, '\0')}, {"head", head},
                                 {"loca", U16(0) + U16(2) + U16(4)}, {"maxp", maxp}, {"name", Name(records)},
                                 {"post", post}};
    // OS/2 goes in front because uppercase tags sort before lowercase ones, which keeps the
    // standard tables in ascending tag order. Extra tables are appended as they are, without
    // sorting or replacing a table of the same tag.
    if (withOS2)
      tables.insert(tables.begin(), {"OS/2", os2});
    tables.insert(tables.end(), extra.begin(), extra.end());
    return tables;
  }
  std::string Build() const { return Sfnt(Tables()); }
};

// A TrueType collection of member fonts given as table lists; tables with
// equal bytes and tag are stored once and shared.
inline std::string Collection(const std::vector<std::vector<Table>>& aMembers, uint16_t aMajor = 1,
                              uint16_t aMinor = 0) {
  const uint32_t count = static_cast<uint32_t>(aMembers.size());
  std::string header = "ttcf" + U16(aMajor) + U16(aMinor) + U32(count);
  uint32_t directoryStart = 12 + 4 * count;
  std::vector<uint32_t> directoryOffsets;
  // The first pass only places the directories, since their sizes must be known before any table
  // has an offset. Two members of eight tables have directories at 20 and 160, and at ends up at
  // 300, where the table data begins.
  uint32_t at = directoryStart;
  for (const auto& member : aMembers) {
    directoryOffsets.push_back(at);
    at += 12 + 16 * static_cast<uint32_t>(member.size());
  }
  std::map<std::string, uint32_t> stored;
  std::string body;
  std::string directories;
  for (const auto& member : aMembers) {
    directories += OffsetTable(static_cast<uint16_t>(member.size()));
    for (const Table& t : member) {
      // The tag is part of the key, so equal bytes under different tags are stored separately. A
      // table found here gets the offset of its first copy and adds nothing to the body.
      auto it = stored.find(t.tag + t.bytes);
      if (it == stored.end()) {
        it = stored.emplace(t.tag + t.bytes, at + static_cast<uint32_t>(body.size())).first;
        std::string padded = t.bytes;
        padded.resize((padded.size() + 3) & ~size_t{3}, '\0');
        body += padded;
      }
      // The checksum field is left at 0 here, unlike in Sfnt.
      directories += t.tag + U32(0) + U32(it->second) + U32(static_cast<uint32_t>(t.bytes.size()));
    }
  }
  for (uint32_t offset : directoryOffsets)
    header += U32(offset);
  return header + directories + body;
}

// A metrics file: the 147-byte header, the face name and the font name.
struct PfmParts {
  uint16_t weight = 400;
  uint8_t italic = 0;
  uint8_t charSet = 0;
  uint32_t dfFace = 0;  // 0: right after the header
  uint16_t sizeFields = 30;
  std::string copyright = "Copyright Fixture";
  std::string face = "Fixture";
  std::string postScriptName = "Fixture-Regular";

  std::string Build() const {
    const uint32_t size = static_cast<uint32_t>(147 + face.size() + 1 + postScriptName.size() + 1);
    std::string h = LE16(0x100) + LE32(size) + copyright.substr(0, 60) +
                    std::string(60 - std::min<size_t>(60, copyright.size()), '\0');
    h += LE16(129) + LE16(10) + LE16(300) + LE16(300) + LE16(800) + LE16(0) + LE16(0);
    h += U8(italic) + U8(0) + U8(0) + LE16(weight) + U8(charSet);
    h += LE16(0) + LE16(1000) + U8(0) + LE16(500) + LE16(1000) + U8(32) + U8(255) + U8(32) + U8(32) + LE16(0);
    // A nonzero dfFace changes only the stored offset; the face name still follows the header at
    // 147. The PostScript name comes after the face and its zero byte, with the defaults at 147 +
    // 7 + 1 = 155 in a file of 171 bytes.
    const uint32_t faceOffset = dfFace ? dfFace : 147;
    const uint32_t nameOffset = 147 + static_cast<uint32_t>(face.size()) + 1;
    h += LE32(0) + LE32(faceOffset) + LE32(0) + LE32(0) + LE16(sizeFields);
    h += LE32(0) + LE32(0) + LE32(0) + LE32(0) + LE32(0) + LE32(nameOffset) + LE32(0);
    return h + face + '\0' + postScriptName + '\0';
  }
};

// eexec encryption with the four random bytes in front.
inline std::string Encrypt(const std::string& aPlain) {
  // 55665 is the standard starting key for eexec; charstring encryption uses another.
  uint16_t key = 55665;
  std::string out;
  // The lead bytes are zeros, which keeps the output repeatable. The explicit length 4 is needed,
  // as the literal would otherwise end at its first zero.
  for (char c : std::string("\0\0\0\0", 4) + aPlain) {
    const uint8_t cipher = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ (key >> 8));
    // The key is fed by the cipher byte, so each byte depends on all before it. The unsigned
    // constants avoid signed overflow in the product, and the cast keeps the low 16 bits. The
    // first zero byte gives 0xD9 and the key 54849, the second gives 0xD6.
    key = static_cast<uint16_t>((cipher + key) * 52845u + 22719u);
    out += static_cast<char>(cipher);
  }
  return out;
}

// A segment is the marker 128, its type, a little-endian length and the data. The end segment,
// type 3, is the two marker bytes alone, and aBytes is ignored for it.
inline std::string PfbSegment(uint8_t aType, const std::string& aBytes) {
  return U8(128) + U8(aType) + (aType == 3 ? "" : LE32(static_cast<uint32_t>(aBytes.size())) + aBytes);
}

// An outline file with a clear-text header, an encrypted part holding the
// glyph dictionary, and the end segment.
inline std::string Pfb(const std::string& aHeader, const std::string& aPrivate = "/CharStrings 3 dict dup begin") {
  return PfbSegment(1, aHeader) + PfbSegment(2, Encrypt(aPrivate)) + PfbSegment(3, "");
}

inline std::string Type1Header(const std::string& aFontName = "Fixture-Regular",
                               const std::string& aVersion = "(001.002)",
                               const std::string& aNotice = "(Copyright \\(c\\) 1990)") {
  // The version and notice are inserted as PostScript source, so the caller supplies the
  // parentheses and escapes. The text must end with the eexec line, because the encrypted segment
  // follows it directly.
  return "%!PS-AdobeFont-1.0: " + aFontName + "\n/FontInfo 8 dict dup begin\n/version " + aVersion +
         " readonly def\n/Notice " + aNotice + " readonly def\n/isFixedPitch false def\nend readonly def\n/FontName /" +
         aFontName + " def\ncurrentfile eexec\n";
}

} // namespace qv::fixtures
