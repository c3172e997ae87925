// The sfnt directory and the table readers: what each keeps, the findings
// it makes, and the counts and offsets it refuses before trusting them.
#include "service/fontformats/opentype.h"
#include "service/fontformats/truetype.h"
#include "service/sfntfont/tables/cmap.h"
#include "service/sfntfont/tables/fvar.h"
#include "service/sfntfont/tables/gsub.h"
#include "service/sfntfont/tables/head.h"
#include "service/sfntfont/tables/loca.h"
#include "service/sfntfont/tables/maxp.h"
#include "service/sfntfont/tables/name.h"
#include "service/sfntfont/tables/os2.h"
#include "service/sfntfont/tables/stat.h"
#include "service/tests/font_fixtures.h"
#include "service/tests/font_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace {
namespace sfnt_tables_test {

using namespace qv;
using namespace qv::fixtures;

// One table read from its bytes; the error that ended the reading, if any.
template <class T>
struct Loaded {
  // Must be declared before the table, whose constructor receives it; members are built in this
  // order and destroyed in reverse, so the findings outlive the table.
  TFontIntegrity integrity;
  std::unique_ptr<T> table = std::make_unique<T>(integrity);
  std::string error;
  // Stays false when loading throws, so a test that cares about the cause must look at the error
  // text too.
  bool answer = false;

  // Loads at once, so a finished object already holds the table, the findings and the error. The
  // stream ends with the constructor; tests afterwards look just at what the table kept.
  Loaded(const std::string& aBytes, TFontFormatLoadFlags aFlags = {lfCharacterCount}) {
    const uint8_t none = 0;
    TPointerStream stream(aBytes.empty() ? &none : reinterpret_cast<const uint8_t*>(aBytes.data()),
                          static_cast<uint32_t>(aBytes.size()));
    try {
      // Integrity exceptions become text for comparison. Another kind of exception is not caught
      // here and fails the test.
      answer = table->LoadFromStream(stream, aFlags);
    } catch (const EFontIntegrityException& e) {
      error = e.Message();
    }
  }
  std::vector<std::string> Findings() const { return fixtures::Findings(integrity); }
};

// Works on a copy and replaces as many bytes as it writes, so the caller's string and the offsets
// of later fields stay as they were. A position beyond the end throws std::out_of_range.
std::string PatchU16(std::string aBytes, size_t aAt, uint16_t aValue) { return aBytes.replace(aAt, 2, U16(aValue)); }
std::string PatchU32(std::string aBytes, size_t aAt, uint32_t aValue) { return aBytes.replace(aAt, 4, U32(aValue)); }

TEST(SfntDirectory, OffsetTableAndRecords) {
  TrueTypeParts parts;
  parts.extra = {{"cvt ", U32(1)}, {"fpgm", U32(2)}, {"prep", U32(3)}};
  const std::string eleven = parts.Build();
  // Byte 6 holds searchRange. The largest power of two not above eleven tables is 8, and 8 times
  // 16 bytes per record gives the expected 128.
  EXPECT_EQ(ReadFont(PatchU16(eleven, 6, 0)).Findings(),
            std::vector<std::string>{"[W] offset table searchRange not correct (found 0 but should be 128)"});

  // A table of no bytes whose record claims a checksum, and a tag that is no text.
  parts.extra = {{"abcd", ""}, {std::string("\x01xyz", 4), U32(7)}};
  std::string font = parts.Build();
  // The extra tables follow the eight standard ones, so "abcd" is record 8. It starts at 12 + 16 *
  // 8 = 140, and its checksum lies four bytes further in.
  font = PatchU32(font, 12 + 16 * 8 + 4, 5);
  const ReadResult r = ReadFont(font);
  EXPECT_EQ(r.Findings(), (std::vector<std::string>{"[W] Invalid table tag. Table tag: \x01xyz",
                                                    "[W] Table 0x61626364 has a size of 0 bytes",
                                                    "[W] Table checksum for abcd failed. 0x00000005 expected but "
                                                    "0x00000000 found"}));
  // The three problems are warnings; the font is still read to the end.
  EXPECT_EQ(r.error, "");

  // Table tags are case-sensitive: "HEAD" is an unknown table.
  std::vector<Table> tables = TrueTypeParts().Tables();
  for (Table& t : tables)
    if (t.tag == "head")
      t.tag = "HEAD";
  // The message spells the tag in capitals, but the table it misses is the lower-case "head" that
  // was renamed above.
  EXPECT_EQ(ReadFont(Sfnt(tables)).error, "No HEAD table found");

  // A table at the very end whose length is no multiple of four is summed as if padded.
  tables = TrueTypeParts().Tables();
  tables.push_back({"zzzz", "abcde"});
  std::string unpadded = Sfnt(tables);
  // Five bytes are padded with three to reach eight; cutting those three makes the file end at the
  // table's last real byte.
  unpadded.resize(unpadded.size() - 3);
  EXPECT_EQ(ReadFont(unpadded).Findings(), std::vector<std::string>{});

  // An offset beyond the file names the offset and the tag.
  EXPECT_EQ(ReadFont(PatchU32(TrueTypeParts().Build(), 12 + 8, 100000)).error,
            "Table offset (100000) is out of range. Table tag: OS/2");
}

TEST(SfntDirectory, ChecksumWarningsByReader) {
  std::string font = TrueTypeParts().Build();
  font = PatchU32(font, 12 + 16 * 7 + 4, 0x1234);  // post
  EXPECT_EQ(ReadFont(font).Findings(),
            std::vector<std::string>{"[W] Table checksum for post failed. 0x00001234 expected but 0x00030000 found"});
  // The same damaged font goes through the other reader, which reports the same mismatch with its
  // own prefix and without leading zeros in the numbers.
  TOpenTypeFont openType;
  openType.LoadFromMemory(font.data(), static_cast<uint32_t>(font.size()), 0, {});
  EXPECT_EQ(Findings(openType.Integrity()),
            std::vector<std::string>{"[W] TOpenTypeFontReader.DoTableChecksumFailed - Table checksum for post failed. "
                                     "0x1234 expected but 0x30000 found"});
  // The head checksum leaves out checkSumAdjustment.
  TFontIntegrity integrity;
  TSFNTHeadTable head(integrity);
  std::string bytes = Head();
  // Fills the four adjustment bytes with a nonzero value; the sum must still equal that of the
  // table before the change.
  bytes.replace(8, 4, U32(0xDEADBEEF));
  TPointerStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  head.CalculateChecksum(stream);
  EXPECT_EQ(head.fChecksum, Checksum(Head()));
}

TEST(CmapTable, CountsPerSubtable) {
  Loaded<TSFNTCmapTable> two(Cmap({{3, 1, Cmap4({{0x20, 0x7E}})}, {3, 10, Cmap12({{0x20, 0x7E}, {0x1F600, 0x1F64F}})}}));
  ASSERT_EQ(two.error, "");
  EXPECT_EQ(two.table->GetSubTable(3, 1)->fCharCount, 95u);
  // 0x20 to 0x7E is 95 characters and 0x1F600 to 0x1F64F is 80; both ends of a range count.
  EXPECT_EQ(two.table->GetSubTable(3, 10)->fCharCount, 95u + 80u);
  EXPECT_EQ(two.table->GetSubTable(3, 10)->fPlatForm->fPlatformID, piWindows);
  EXPECT_EQ(two.Findings(), std::vector<std::string>{});

  Loaded<TSFNTCmapTable> symbol(Cmap({{3, 0, Cmap4({{0xF020, 0xF07E}})}, {3, 1, Cmap4({{0x20, 0x7E}})}}));
  EXPECT_EQ(symbol.Findings(),
            std::vector<std::string>{"[W] Cmap table contains both Microsoft Symbol and Unicode subtables"});

  // The later of two records for one encoding gives its format and bytes;
  // counts add up (format 0 sets 256).
  Loaded<TSFNTCmapTable> duplicate(
      Cmap({{3, 1, Cmap4({{0x20, 0x7E}})}, {3, 1, Cmap4({{0x41, 0x5A}})}, {1, 0, U16(0) + U16(262) + U16(0) + std::string(256, '\1')}}),
      {lfCharacterCount, lfCharacterInformation});
  EXPECT_EQ(duplicate.Findings(), std::vector<std::string>{"[W] Duplicate cmap subtable 3 1!"});
  // The count includes both subtables, 95 and 26, while the bytes checked next are those of the
  // second one alone.
  EXPECT_EQ(duplicate.table->GetSubTable(3, 1)->fCharCount, 95u + 26u);
  EXPECT_EQ(duplicate.table->GetSubTable(3, 1)->fTableData, Cmap4({{0x41, 0x5A}}));
  EXPECT_EQ(duplicate.table->GetSubTable(1, 0)->fCharCount, 256u);

  // Formats that are not counted stay, without bytes; without the flag nothing is counted.
  Loaded<TSFNTCmapTable> other(Cmap({{0, 5, U16(14) + U32(10) + U32(0)}, {1, 0, U16(6) + U16(10) + U16(0) + U16(0) + U16(0)},
                                     {3, 1, Cmap4({{0x20, 0x7E}})}}),
                               TFontFormatLoadFlags{});
  // An empty flag set replaces the default one, so the format 4 subtable below is present with a
  // count of zero.
  ASSERT_TRUE(other.table->GetSubTable(0, 5));
  EXPECT_EQ(other.table->GetSubTable(0, 5)->fFormat, 14);
  EXPECT_EQ(other.table->GetSubTable(1, 0)->fFormat, 6);
  EXPECT_EQ(other.table->GetSubTable(1, 0)->fTableData, "");
  EXPECT_EQ(other.table->GetSubTable(3, 1)->fCharCount, 0u);

  // Format 2 whose keys are all 0 counts its first sub-header once.
  const std::string format2 = U16(2) + U16(518 + 8) + U16(0) + std::string(512, '\0') + U16(0x20) + U16(10) + U16(0) + U16(0);
  EXPECT_EQ(Loaded<TSFNTCmapTable>(Cmap({{1, 1, format2}})).table->GetSubTable(1, 1)->fCharCount, 10u);
}

TEST(CmapTable, DamagedSubtables) {
  Loaded<TSFNTCmapTable> unordered(Cmap({{3, 1, Cmap4({{0x41, 0x5A}, {0x20, 0x30}})}}));
  EXPECT_EQ(unordered.Findings(),
            std::vector<std::string>{"[W] The endCode array is not in ascending order PlatID = 3, EncID = 1, Fmt = 4"});
  // The end codes run 0x5A, then 0x30. The subtable is dropped with a warning and the load goes
  // on, so callers must expect a null result here.
  EXPECT_EQ(unordered.table->GetSubTable(3, 1), nullptr);

  // One group needs 16 + 12 = 28 bytes, but the header claims 99. The wrong length is reported and
  // the group is counted all the same.
  Loaded<TSFNTCmapTable> length(Cmap({{3, 10, Cmap12({{0x20, 0x7E}}, 99)}}));
  EXPECT_EQ(length.Findings(), std::vector<std::string>{"[W] cmap subtable length 99 is invalid, expecting 28!"});
  EXPECT_EQ(length.table->GetSubTable(3, 10)->fCharCount, 95u);

  // A segment or group that ends below its start covers nothing, and a
  // count cannot pass 32 bits.
  Loaded<TSFNTCmapTable> backwards(Cmap({{3, 10, Cmap12({{0x100, 0x20}, {0x20, 0x7E}})},
                                         {3, 1, Cmap4({{0x7E, 0x20}}, true)},
                                         {0, 4, Cmap12({{0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}})}}));
  // The first group runs from 0x100 down to 0x20 and adds nothing, where an unsigned subtraction
  // would have wrapped to a huge count.
  EXPECT_EQ(backwards.table->GetSubTable(3, 10)->fCharCount, 95u);
  EXPECT_EQ(backwards.table->GetSubTable(3, 1)->fCharCount, 0u);
  // Each group spans 2^32 codes, one more than 32 bits can hold, so the count stops at its maximum
  // instead of wrapping to a small number.
  EXPECT_EQ(backwards.table->GetSubTable(0, 4)->fCharCount, 0xFFFFFFFFu);

  // Each entry must end the load with its message. In the first, 0x15555555 groups of 12 bytes
  // come to 0xFFFFFFFC, and the 16-byte header then wraps a 32-bit sum to 12, so a check done in
  // 32 bits would accept it. The others claim more records, bytes or segments than are present, or
  // stop inside the header.
  struct Case {
    const char* name;
    std::string cmap;
    std::string error;
  } cases[] = {
      {"groups beyond the table", Cmap({{3, 10, U16(12) + U16(0) + U32(16) + U32(0) + U32(0x15555555)}}),
       "cmap subtable length is not within the table"},
      {"records beyond the table", U16(0) + U16(3) + U16(3) + U16(1) + U32(12), "Unable to read cmap table records!"},
      {"version 1", U16(1) + U16(0), "Unknown cmap table version 1!"},
      {"subtable offset", U16(0) + U16(1) + U16(3) + U16(1) + U32(400), "Subtable 3 1 offset 400 out of range"},
      {"format 4 length", Cmap({{3, 1, U16(4) + U16(900)}}), "cmap subtable length is not within the table"},
      {"format 4 segments", Cmap({{3, 1, U16(4) + U16(16) + U16(0) + U16(40) + U16(0) + U16(0) + U16(0) + U16(0)}}),
       "Subtable 3 1 offset to SegCountX2 6 out of range"},
      {"header", U16(0), "Unable to read cmaptable header!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Loaded<TSFNTCmapTable>(c.cmap).error, c.error) << c.name;
}

TEST(NameTable, RecordsAndDecoding) {
  // Two double-byte characters in the PRC encoding, which platform 3 uses for encoding 3; they
  // must come back as UTF-8.
  const std::string prc = U16(0xC4E3) + U16(0xBAC3);
  Loaded<TSFNTNameTable> names(Name({
      {3, 1, 0x409, 1, Utf16BE("Odd") + "x"},
      {3, 1, 0x409, 2, "x"},
      {3, 1, 0x409, 4, Utf16BE("Zero") + U16(0)},
      {3, 1, 0x409, 1, Utf16BE("Second")},
      {3, 3, 0x804, 1, prc},
      {3, 3, 0x804, 2, U16(0xC4FF)},
      {1, 0, 0, 1, "\x8A" "b\0c"},
      {7, 0, 0, 1, "?"},
  }));
  ASSERT_EQ(names.error, "");
  EXPECT_EQ(names.Findings(), std::vector<std::string>{"[W] Unknown platform \"7\" in name table!"});
  TLanguage* english = names.table->GetPlatform(3)->Find(1)->GetLanguage(0x409);
  EXPECT_EQ(english->GetNameIdString(1)->GetValue(), "Odd");  // the first of two records
  // The record is seven bytes long, and the odd last byte cannot be half of a UTF-16 unit, so six
  // remain. By the same rule the one-byte record below shrinks to nothing.
  EXPECT_EQ(english->GetNameIdString(1)->fRawSize, 6u);
  TNameIdString* one = english->GetNameIdString(2);
  EXPECT_EQ(one->GetValue(), "");
  EXPECT_EQ(one->fRawSize, 0u);
  // The zero unit at the end of the stored string is not part of the value.
  EXPECT_EQ(english->GetNameIdString(4)->GetValue(), "Zero");
  TLanguage* chinese = names.table->GetPlatform(3)->Find(3)->GetLanguage(0x804);
  EXPECT_EQ(chinese->GetNameIdString(1)->GetValue(), "\xE4\xBD\xA0\xE5\xA5\xBD");
  // 0xC4 is followed by a byte that cannot complete a character, and the whole value is then
  // empty.
  EXPECT_EQ(chinese->GetNameIdString(2)->GetValue(), "");
  // On platform 1 the byte 0x8A is read as Mac Roman, which gives a two-byte UTF-8 character.
  EXPECT_EQ(names.table->GetPlatform(1)->Find(0)->GetLanguage(0)->GetNameIdString(1)->GetValue(), "\xC3\xA4" "b");
  // The unknown platform brings a warning, but its record is kept and can be found; only the text
  // stays empty.
  EXPECT_EQ(names.table->GetPlatform(7)->Find(0)->GetLanguage(0)->GetNameIdString(1)->GetValue(), "");

  // A string beyond the table warns with eight numbers and reads empty.
  std::string outside = Name({{3, 1, 0x409, 1, Utf16BE("Far")}}, 1);
  // The header takes 6 bytes, and the string offset is the last field of the 12-byte record, 10
  // bytes in.
  outside = PatchU16(outside, 6 + 10, 200);
  Loaded<TSFNTNameTable> far(outside);
  // The table has 6 + 12 + 6 = 24 bytes with strings from 18 on, while the record asks for 6 bytes
  // at 18 + 200. Language 0x409 appears as 1033.
  EXPECT_EQ(far.Findings(), std::vector<std::string>{"[W] Name table (length 24, StringOffset 18) out of bounds! "
                                                     "3 1 1033 1 200 6"});
  TNameIdString* lost = far.table->GetPlatform(3)->Find(1)->GetLanguage(0x409)->GetNameIdString(1);
  EXPECT_EQ(lost->GetValue(), "");
  // The length claimed by the record is kept although no text could be read, so a nonzero raw size
  // does not promise a value.
  EXPECT_EQ(lost->fRawSize, 6u);

  // An unknown format is a finding, whereas the next two cases, with missing records and a cut
  // header, end the load with an error.
  EXPECT_EQ(Loaded<TSFNTNameTable>(Name({}, 2)).Findings(), std::vector<std::string>{"[W] Unknown name table format 2!"});
  EXPECT_EQ(Loaded<TSFNTNameTable>(U16(0) + U16(1000) + U16(6)).error, "Unable to read name table records!");
  EXPECT_EQ(Loaded<TSFNTNameTable>(U16(0)).error, "Unable to read nametable header!");
  EXPECT_EQ(Loaded<TSFNTNameTable>(Name({{3, 0, 0x409, 1, Utf16BE("S")}, {3, 1, 0x409, 1, Utf16BE("U")}})).Findings(),
            std::vector<std::string>{"[W] Name table contains both Microsoft Symbol and Unicode subtables"});
}

TEST(VariationTables, FvarAxesAndInstances) {
  struct Case {
    double min, max;
    // For the weight axis 1 and 1000 are still accepted, while a minimum of 0 or a maximum of 1100
    // makes the table invalid.
    bool valid;
  } ranges[] = {{1, 1000, true}, {0, 1000, false}, {100, 1100, false}};
  for (const Case& c : ranges)
    EXPECT_EQ(Loaded<TSFNTFvarTable>(Fvar({{"wght", c.min, 400, c.max}}, {{2, {400}}})).table->Valid, c.valid) << c.min;

  Loaded<TSFNTFvarTable> plain(Fvar({{"wght", 100, 400, 900}, {"wdth", 75, 100, 100}}, {{2, {400, 100}}, {3, {700, 75}}}));
  ASSERT_EQ(plain.error, "");
  ASSERT_EQ(plain.table->vInstanceRecords.size(), 2u);
  EXPECT_EQ(plain.table->vInstanceRecords[1].subfamilyNameID, 3);
  // Coordinates follow the order of the axes, so index 1 is the width of the second instance.
  EXPECT_EQ(plain.table->vInstanceRecords[1].coordinates[1].Value(), 75.0);
  // The PostScript name id is optional in an instance; without it the field reads as 0.
  EXPECT_EQ(plain.table->vInstanceRecords[1].postScriptNameID, 0);
  Loaded<TSFNTFvarTable> named(Fvar({{"wght", 100, 400, 900}}, {{2, {400}}}, true));
  EXPECT_EQ(named.table->vInstanceRecords[0].postScriptNameID, 6);

  EXPECT_EQ(Loaded<TSFNTFvarTable>(U16(2) + std::string(14, '\0')).Findings(),
            std::vector<std::string>{"[W] Unsupported fvar table version 2!"});
  EXPECT_EQ(Loaded<TSFNTFvarTable>(U16(1)).error, "Unable to read fvartable header!");
  // 65535 instances cannot be in a table this small: refused before anything is sized.
  std::string many = PatchU16(Fvar({{"wght", 100, 400, 900}}, {{2, {400}}}), 12, 65535);
  // Bytes 12 and 14 hold the instance count and size. With a size of 0 their product is 0 too, so
  // a check on the product alone would let the 65535 instances through.
  EXPECT_EQ(Loaded<TSFNTFvarTable>(PatchU16(many, 14, 0)).error, "Unable to read axis records!");
  std::string axes = PatchU16(Fvar({{"wght", 100, 400, 900}}, {}), 8, 60000);
  EXPECT_EQ(Loaded<TSFNTFvarTable>(axes).error, "Unable to read axis records!");
  // The axis record ends at 16 + 20 = 36. With 200 bytes per instance the second one would start
  // at 236, far beyond the table.
  EXPECT_EQ(Loaded<TSFNTFvarTable>(PatchU16(Fvar({{"wght", 100, 400, 900}}, {{2, {400}}, {3, {700}}}), 14, 200)).error,
            "fvar instances offset 236 out of range");
}

TEST(VariationTables, StatAxesAndValues) {
  Loaded<TSFNTStatTable> stat(Stat({{"wght", 0}, {"wdth", 1}},
                                   {{1, 0, 0, 256, 400}, {4, 0, 0, 257, 0}, {2, 1, 0, 258, 100, 90, 110}, {3, 0, 2, 259, 400, 700}}));
  ASSERT_EQ(stat.error, "");
  // The value in format 4 is left out of the list, so later entries move up by one, while the
  // count field checked next still holds the declared 4.
  ASSERT_EQ(stat.table->fAxisValueTables.Count(), 3);
  EXPECT_EQ(stat.table->fAxisValueCount, 4);
  EXPECT_EQ(stat.table->fAxisValueTables.Items(1)->Format, 2);
  // A format 2 value gives its nominal value, minimum and maximum in that order, here 100, 90 and
  // 110.
  EXPECT_EQ(stat.table->fAxisValueTables.Items(1)->RangeMaxValue.Value(), 110.0);
  EXPECT_EQ(stat.table->fAxisValueTables.Items(2)->LinkedValue.Value(), 700.0);
  EXPECT_EQ(stat.table->fAxisRecords[1].axisTag, TagNumber("wdth"));

  EXPECT_EQ(Loaded<TSFNTStatTable>(Stat({{"wght", 0}}, {{1, 0, 0, 256, 400}}, 2)).Findings(),
            std::vector<std::string>{"[W] Unsupported stat table version 2!"});
  // The value offsets must follow the design axes directly.
  const std::string moved = PatchU32(Stat({{"wght", 0}}, {{1, 0, 0, 256, 400}}), 14, 40);
  // Byte 14 holds the offset of the value offsets; 40 is still refused because it does not point
  // to where the axis records end.
  EXPECT_EQ(Loaded<TSFNTStatTable>(moved).error, "Incorrect offsetToAxisValueOffsets offset 40!");
  EXPECT_EQ(Loaded<TSFNTStatTable>(PatchU16(Stat({{"wght", 0}}, {}), 6, 5000)).error, "Unable to read axis records!");
  EXPECT_EQ(Loaded<TSFNTStatTable>(U16(1)).error, "Unable to read stattable header!");
}

TEST(OtherTables, FixedPartsAndFindings) {
  Loaded<TSFNTHeadTable> head(Head(0, 1.5, 0, 0));
  EXPECT_EQ(head.Findings(), std::vector<std::string>{"[W] Magic number of head table is invalid 5F0F3CF5 expected but 0 found."});
  // A wrong magic number brings a warning, and the fields are read regardless.
  EXPECT_EQ(head.table->fTableData.unitsPerEm, 1000);
  // The head table has 54 bytes; with one missing, the fields keep their zero values instead of
  // being filled in part.
  EXPECT_EQ(Loaded<TSFNTHeadTable>(Head().substr(0, 53)).table->fTableData.unitsPerEm, 0);

  EXPECT_EQ(Loaded<TSFNTMaxpTable>(U32(0x00010000) + U16(5)).error, "maxp table is not 32 bytes long 6!");
  // Too short is an error, but too long is a warning: the 8 extra bytes after the 32 expected do
  // not stop the load.
  Loaded<TSFNTMaxpTable> longer(Maxp10() + std::string(8, '\0'));
  EXPECT_EQ(longer.Findings(), std::vector<std::string>{"[W] maxp table is not 32 bytes long 40!"});
  EXPECT_EQ(Loaded<TSFNTMaxpTable>(U32(0x00020000) + U16(5)).Findings(),
            std::vector<std::string>{"[W] Unknown maxp table version 2.0!"});
  // The version is there but the glyph count is missing, and the load reports this through its
  // return value.
  EXPECT_FALSE(Loaded<TSFNTMaxpTable>(U32(0x00005000)).answer);

  OS2Fields zeroMetrics;
  zeroMetrics.version = 3;
  zeroMetrics.winAscent = zeroMetrics.winDescent = 0;
  Loaded<TSFNTOS2Table> os2(OS2(zeroMetrics, 100));
  EXPECT_EQ(os2.Findings(),
            std::vector<std::string>{"[W] OS/2 version (3) size mismatch; expected 96 read 100 table size: 100"});
  // The size mismatch leaves the table invalid without an error, although both metrics are zero.
  // With the right size, as in the next check, the same zeros end the load.
  EXPECT_FALSE(os2.table->fValid);
  EXPECT_EQ(Loaded<TSFNTOS2Table>(OS2(zeroMetrics)).error, "OS/2 (3) usWinAscent and usWinDescent both 0!");
  Loaded<TSFNTOS2Table> tiny(U16(4));
  EXPECT_EQ(tiny.Findings(), std::vector<std::string>{"[W] OS/2 table invalid; table size: 2"});
  // Too few bytes to read the fields, so the weight is the default 400 and not zero.
  EXPECT_EQ(tiny.table->fTableData.usWeightClass, 400);

  // A feature list offset of 0 stands for no list, so the result is empty and not an error.
  EXPECT_TRUE(Loaded<TSFNTGsubTable>(U32(0x00010000) + U16(10) + U16(0) + U16(0)).table->fFeatures.empty());
  Loaded<TSFNTGsubTable> gsub(Layout({"liga", "kern"}));
  // The features come back in table order, not sorted.
  EXPECT_EQ(gsub.table->fFeatures, (TCardinalList{FeatureTag("liga"), FeatureTag("kern")}));
  // The first letter is in the lowest byte here, the reverse of the directory's table numbers,
  // where "abcd" is 0x61626364. The two kinds of number must not be compared with each other.
  EXPECT_EQ(FeatureTag("kern"), 0x6E72656Bu);
  EXPECT_EQ(Loaded<TSFNTGsubTable>(U32(0x00010002) + U16(10) + U16(0) + U16(0)).Findings(),
            std::vector<std::string>{"[W] Unsupported opentype layout feature table version 2!"});
  EXPECT_EQ(Loaded<TSFNTGsubTable>(U32(0x00010000) + U16(10) + U16(400) + U16(0)).error,
            "opentype layout feature featurelist offset 400 out of range");
  // The list starts right after the 10-byte header and claims nine features, but the table ends
  // with that count.
  EXPECT_EQ(Loaded<TSFNTGsubTable>(U32(0x00010000) + U16(10) + U16(10) + U16(0) + U16(9)).error,
            "Unable to read feature table records!");

  Loaded<TSFNTLocaTable> loca(std::string(1003, '\0'));
  loca.table->SetIndexToLocFormat(0);
  // Format 0 uses two bytes per entry: 1003 bytes hold 501 whole entries, and the last one just
  // marks the end, which leaves 500 glyphs. The odd byte causes the first finding.
  EXPECT_EQ(loca.table->fGlyphCount, 500);
  loca.table->SetIndexToLocFormat(3);
  // An unknown format resets the count, so the 500 from the call before does not linger.
  EXPECT_EQ(loca.table->fGlyphCount, 0);
  EXPECT_EQ(loca.Findings(), (std::vector<std::string>{"[W] IndexToLocFormat 0 incompatible with Loca table size 1003",
                                                       "[W] IndexToLocFormat 3 invalid"}));
}

TEST(SfntDirectory, ManyRecordsReadInLinearTime) {
  // Up to 65535 name records in as many languages and as many cmap records in
  // as many encodings: every one kept and found by id. Reading sixteen times
  // the records must take far less than 256 times as long (a quadratic
  // reading). The time measured is the reading thread's own processor time,
  // the least of several rounds: other processes on a loaded machine take
  // wall-clock time from it, not processor time.
  auto readMany = [](uint32_t aCount) {
    std::vector<NameRecord> records;
    for (uint32_t i = 0; i < aCount; ++i)
      records.push_back({3, 1, static_cast<uint16_t>(i), 1, ""});
    std::string cmap = U16(0) + U16(static_cast<uint16_t>(aCount));
    // The records differ in encoding but share one subtable, placed right behind them at 4 + 8 *
    // count. The data therefore grows with the records alone.
    for (uint32_t i = 0; i < aCount; ++i)
      cmap += U16(3) + U16(static_cast<uint16_t>(i)) + U32(4 + 8 * aCount);
    cmap += U16(6) + U16(10) + U16(0) + U16(0) + U16(0);
    const std::string name = Name(records);
    const auto threadTime = [] {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    // Starts above any real duration so that the first round replaces it.
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
      const double start = threadTime();
      // The constructors do the reading, so these two lines are the measured work.
      Loaded<TSFNTNameTable> names(name);
      Loaded<TSFNTCmapTable> map(cmap);
      // Taken before the checks below, so their lookups do not count towards the time.
      best = std::min(best, threadTime() - start);
      EXPECT_EQ(names.error, "");
      EXPECT_EQ(map.error, "");
      EXPECT_EQ(names.table->GetPlatform(3)->Find(1)->Count(), static_cast<int>(aCount));
      EXPECT_NE(names.table->GetPlatform(3)->Find(1)->GetLanguage(static_cast<uint16_t>(aCount - 1)), nullptr);
      EXPECT_EQ(map.table->GetSubTable(3, static_cast<uint16_t>(aCount - 1))->fFormat, 6);
    }
    return best;
  };
  const double few = readMany(4096);
  const double many = readMany(65535);
  // Sixteen times the records should take about 16 times as long if linear and 256 times if
  // quadratic; 64 lies between the two. The floor of 1e-4 seconds keeps the limit at 6.4 ms or
  // more when the small run is too quick to measure well.
  EXPECT_LT(many, 64 * std::max(few, 1e-4)) << few << " s for 4096 records, " << many << " s for 65535";
}

} // namespace sfnt_tables_test
} // namespace
