// The name table: real fonts and fontBuilder fixtures read as fontTools reads
// them, written back and read again; sharing, limits and best-name rules.
#include "fontengine/base/nametable.h"
#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

namespace {
namespace nametable_test {

using namespace qv;
using namespace qv::fontengine;
using qv::fontengine::sfnttest::LoadTable;

using Record = std::tuple<int, int, int, int, std::string>;  // platform, encoding, language, name ID, text

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s)
    out += std::string{digits[c >> 4], digits[c & 15]};
  return out.empty() ? "-" : out;
}

std::multiset<Record> Records(const TTableName& aTable) {
  std::multiset<Record> out;
  for (int32_t p = 0; p < aTable.PlatformCount(); ++p) {
    const TNamePlatformList& platform = aTable.GetPlatforms(p);
    for (int32_t l = 0; l < platform.Count(); ++l)
      for (int32_t n = 0; n < platform.Get(l).Count(); ++n)
        out.insert({platform.PlatformID, platform.PlatformSpecificEncodingID, platform.Get(l).LanguageID,
                    platform.Get(l).Get(n).NameID, Hex(platform.Get(l).Get(n).NameString)});
  }
  return out;
}

std::multiset<Record> FontToolsRecords(const std::string& aFile, int aFace) {
  std::istringstream in(qv::testing::RunProgram({"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/dump_names.py", aFile,
                                                 std::to_string(aFace)}));
  std::multiset<Record> out;
  int p, e, l, n;
  std::string text;
  while (in >> p >> e >> l >> n >> text)
    out.insert({p, e, l, n, text});
  return out;
}

// Reads a font's name table, checks it against fontTools, writes it, reads
// the result and checks that nothing changed.
void CheckRoundTrip(const std::string& aFile, int aFace = 0) {
  SCOPED_TRACE(aFile + " face " + std::to_string(aFace));
  TMemoryStream bytes;
  ASSERT_TRUE(LoadTable(aFile, "name", bytes, static_cast<uint32_t>(aFace)));
  TTableName table;
  table.LoadFromStream(bytes);
  const std::multiset<Record> ours = Records(table);
  EXPECT_EQ(ours, FontToolsRecords(aFile, aFace));
  ASSERT_GE(ours.size(), 3u);

  TMemoryStream written;
  table.SaveToStream(written);
  EXPECT_EQ(written.Position(), written.Size());
  written.SetPosition(0);
  TTableName reread;
  reread.LoadFromStream(written);
  EXPECT_EQ(Records(reread), ours);
  EXPECT_TRUE(reread.Equals(table));
}

// The fontBuilder fixtures, built once per test (each test's scratch folder
// goes with the test).
std::string Fixtures() {
  const std::string dir = qv::testing::ScratchDir("name-fixtures").string();
  if (!std::filesystem::exists(dir + "/names-mac.ttf"))
    qv::testing::RunProgram({"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/make_name_fixtures.py", dir});
  return dir;
}

std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

std::string ErrorOf(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

// A hand-made table: format, then records of (platform, encoding, language,
// name ID, bytes), strings stored one after another.
void MakeTable(TMemoryStream& s, uint16_t aFormat,
               const std::vector<std::tuple<int, int, int, int, std::string>>& aRecords) {
  WriteUInt16BE(s, aFormat);
  WriteUInt16BE(s, static_cast<uint32_t>(aRecords.size()));
  WriteUInt16BE(s, static_cast<uint32_t>(6 + 12 * aRecords.size()));
  uint32_t offset = 0;
  for (const auto& [p, e, l, n, text] : aRecords) {
    for (int v : {p, e, l, n})
      WriteUInt16BE(s, static_cast<uint32_t>(v));
    WriteUInt16BE(s, static_cast<uint32_t>(text.size()));
    WriteUInt16BE(s, offset);
    offset += static_cast<uint32_t>(text.size());
  }
  for (const auto& r : aRecords)
    s.WriteBuffer(std::get<4>(r).data(), int64_t(std::get<4>(r).size()));
  s.SetPosition(0);
}

TEST(NameTable, RealFontsReadAsFontToolsReadsThem) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(cjk, "fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  QV_CORPUS_FILE(inter, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  CheckRoundTrip(dejavu.string());
  CheckRoundTrip(cjk.string(), 0);
  CheckRoundTrip(cjk.string(), 3);
  CheckRoundTrip(inter.string());
}

TEST(NameTable, MacAndCjkFixturesRoundTrip) {
  CheckRoundTrip(Fixtures() + "/names-mixed.ttf");
  CheckRoundTrip(Fixtures() + "/names-mac.ttf");

  // CJK names are written as one code-page byte per 16-bit unit.
  TMemoryStream bytes;
  ASSERT_TRUE(LoadTable(Fixtures() + "/names-mixed.ttf", "name", bytes));
  TTableName table;
  table.LoadFromStream(bytes);
  std::string value;
  ASSERT_TRUE(table.GetPlatform(3, 3)->GetNameStringEx(0x804, 4, value));
  EXPECT_EQ(value, "A\xE4\xB8\xAD");
  TTableName cjkOnly;
  cjkOnly.SetNameString(3, 3, 0x804, 4, value);
  TMemoryStream written;
  cjkOnly.SaveToStream(written);
  EXPECT_EQ(Bytes(written).substr(18), std::string("\0A\0\xD6\0\xD0", 6));
}

TEST(NameTable, BestNames) {
  TMemoryStream bytes;
  ASSERT_TRUE(LoadTable(Fixtures() + "/names-mixed.ttf", "name", bytes));
  TTableName table;
  table.LoadFromStream(bytes);
  EXPECT_EQ(table.GetBestNameString(false, 1), "Fixture Sans");
  EXPECT_EQ(table.GetBestNameString(true, 1), "Symbol Family");
  EXPECT_EQ(table.GetBestNameString(true, 2), "Bold");  // Macintosh before the other Windows entries
  EXPECT_EQ(table.GetBestNameString(false, 7), "");

  TSingleNameList names;
  table.FillSingleNameList(names, 2, false);
  EXPECT_EQ(names.Count(), 2);
  EXPECT_EQ(names.NameByLanguage(1031), "Fett");
  EXPECT_EQ(names.DefaultName(), "Bold");

  TGeneralFontInfoItem info;
  table.AddFontNameInfo(info, 3, 1);
  EXPECT_EQ(info.FullFontName(), "Fixture Sans Bold");
  EXPECT_EQ(info.FontFamilyName(), "Fixture Sans");
  EXPECT_EQ(info.FontStyle(), "Bold");
  TGeneralFontInfoItem cff;
  cff.FVFontType = fdtOpenTypeCFF;
  table.AddFontNameInfo(cff, 9, 9);  // no such platform: the preferred one
  EXPECT_EQ(cff.FullFontNameKnownByWindows(), "FixtureSans-Bold");
  EXPECT_EQ(table.GetAdditionalFontNameInfoEx(3, 1).VersionString, "Version 1.000");

  TMemoryStream macBytes;
  ASSERT_TRUE(LoadTable(Fixtures() + "/names-mac.ttf", "name", macBytes));
  TTableName mac;
  mac.LoadFromStream(macBytes);
  TSingleNameList macNames;
  mac.FillSingleNameList(macNames, 1, false);
  ASSERT_EQ(macNames.Count(), 1);  // every Macintosh language lands on 1033, the last one wins
  EXPECT_EQ(macNames.DefaultName(), "Nur Mac");
  TGeneralFontInfoItem macInfo;
  mac.AddFontNameInfo(macInfo, 1, 0);
  EXPECT_EQ(macInfo.FontFamilyName(), "Mac Only");

  TTableName t;
  t.SetNameString(1, 0, 0, 18, "Mac compatible");
  t.SetNameString(3, 1, 1031, 18, "Windows");
  EXPECT_EQ(t.GetBestNameString(false, 18), "Windows");
  t.DeleteNameString(3, 1, 1031, 18);
  EXPECT_EQ(t.GetBestNameString(false, 18), "");  // never a Macintosh string for 18
  t.SetNameString(1, 0, 0, 19, "Mac sample");
  EXPECT_EQ(t.GetBestNameString(false, 19), "Mac sample");
}

TEST(NameTable, ReadingRules) {
  // Format 1: records read, language tags not; later duplicates replace; a
  // string beyond the end is skipped; a string is cut at U+0000.
  TMemoryStream s;
  MakeTable(s, 1, {{3, 1, 0x409, 1, std::string("\0A\0B", 4)},
                                  {3, 1, 0x409, 1, std::string("\0C", 2)},
                                  {3, 1, 0x409, 2, std::string("\0x\0\0\0y", 6)},
                                  {1, 0, 0, 1, "Caf\x8E\x01"}});
  const std::string table = Bytes(s);
  TMemoryStream withTags;
  withTags.WriteBuffer(table.data(), int64_t(table.size()));
  WriteUInt16BE(withTags, 1);  // one language-tag record, never read
  withTags.SetPosition(0);
  TTableName t;
  t.LoadFromStream(withTags);
  std::string v;
  ASSERT_TRUE(t.GetPlatform(3, 1)->GetNameStringEx(0x409, 1, v));
  EXPECT_EQ(v, "C");
  ASSERT_TRUE(t.GetPlatform(3, 1)->GetNameStringEx(0x409, 2, v));
  EXPECT_EQ(v, "x");
  ASSERT_TRUE(t.GetPlatform(1, 0)->GetNameStringEx(0, 1, v));
  EXPECT_EQ(v, "Caf\xC3\xA9 ");

  // Every truncation of the table reads without error and without reading past it.
  for (size_t n = 0; n < table.size(); ++n) {
    TMemoryStream cut;
    cut.WriteBuffer(table.data(), int64_t(n));
    cut.SetPosition(0);
    TTableName u;
    u.LoadFromStream(cut);
    EXPECT_LE(Records(u).size(), 4u);
  }
  // A count far beyond the bytes reads the records that are there.
  std::string hostile = table;
  hostile[2] = '\xFF';
  hostile[3] = '\xFF';
  TMemoryStream h;
  h.WriteBuffer(hostile.data(), int64_t(hostile.size()));
  h.SetPosition(0);
  t.LoadFromStream(h);
  EXPECT_EQ(Records(t).size(), 3u);

  TTableName light;
  TMemoryStream s2;
  MakeTable(s2, 0, {{3, 1, 0x409, 1, std::string("\0A", 2)}, {3, 1, 0x409, 5, std::string("\0B", 2)}});
  light.LoadFromStreamLight(s2);
  EXPECT_EQ(Records(light).size(), 1u);
  // Bytes that are no valid PRC text give an empty string.
  TMemoryStream bad;
  MakeTable(bad, 0, {{3, 3, 0x804, 1, std::string("\0A\xD6\xFF", 4)}});
  t.LoadFromStream(bad);
  ASSERT_TRUE(t.GetPlatform(3, 3)->GetNameStringEx(0x804, 1, v));
  EXPECT_EQ(v, "");
  // Windows-style units: ASCII as 0x00XX, a double-byte character as one unit.
  TMemoryStream windows;
  MakeTable(windows, 0, {{3, 3, 0x804, 1, std::string("\0A\xD6\xD0", 4)}});
  t.LoadFromStream(windows);
  ASSERT_TRUE(t.GetPlatform(3, 3)->GetNameStringEx(0x804, 1, v));
  EXPECT_EQ(v, "A\xE4\xB8\xAD");
}

TEST(NameTable, RecordsSharingOneLongStringAreBounded) {
  // 20,000 records, each naming one 6,000-byte string: 120 MB to decode.
  // The strings read stop at a multiple of the table's size.
  const uint32_t records = 20000, length = 6000;
  TMemoryStream s;
  WriteUInt16BE(s, 0);
  WriteUInt16BE(s, records);
  WriteUInt16BE(s, 6 + 12 * records);
  for (uint32_t i = 0; i < records; ++i)
    for (uint32_t v : {3u, 1u, 0x400u + i % 0x7000, 1u + i / 0x7000, length, 0u})
      WriteUInt16BE(s, v);
  const std::string text(length, 'A');
  s.WriteBuffer(text.data(), length);
  s.SetPosition(0);
  std::vector<std::string> warnings;
  TWarningObserver observer([&](std::string_view aWarning) { warnings.emplace_back(aWarning); });
  TTableName t;
  t.LoadFromStream(s);
  const size_t read = Records(t).size();
  const size_t budget = 16 * size_t(s.Size()) + (1 << 20);
  EXPECT_EQ(read, budget / length);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "name table strings exceed " + std::to_string(budget) + " bytes: the records from " +
                             std::to_string(read) + " on are skipped");
}

TEST(NameTable, WriterSharesStringsAndKeepsLimits) {
  TTableName t;
  t.SetNameString(3, 1, 0x409, 2, "Bold");
  t.SetNameString(3, 1, 0x409, 4, "Font Bold");
  t.SetNameString(1, 0, 0, 4, "Font Bold");
  TMemoryStream s;
  t.SaveToStream(s);
  const std::string bytes = Bytes(s);
  ASSERT_EQ(bytes.size(), 6u + 3 * 12 + 9 + 18);  // the Windows "Bold" lives inside "Font Bold"
  // Records sorted: (1,0,0,4), (3,1,0x409,2), (3,1,0x409,4).
  auto field = [&](size_t record, size_t at) {
    return uint8_t(bytes[6 + 12 * record + at]) << 8 | uint8_t(bytes[6 + 12 * record + at + 1]);
  };
  EXPECT_EQ(field(0, 0), 1);
  EXPECT_EQ(field(0, 10), 0);   // the Macintosh string: own one-byte storage
  EXPECT_EQ(field(1, 6), 2);
  EXPECT_EQ(field(1, 8), 8);    // "Bold": 8 bytes
  EXPECT_EQ(field(1, 10), 9 + 10);  // at byte 10 of the Windows "Font Bold"
  EXPECT_EQ(field(2, 10), 9);

  // One string of 32767 code units fits; one more does not, and nothing is written.
  TTableName big;
  big.SetNameString(3, 1, 0x409, 1, std::string(32767, 'a'));
  TMemoryStream ok;
  big.SaveToStream(ok);
  EXPECT_EQ(ok.Size(), 6 + 12 + 65534);
  big.SetNameString(3, 1, 0x409, 1, std::string(32768, 'a'));
  TMemoryStream refused;
  EXPECT_EQ(ErrorOf([&] { big.SaveToStream(refused); }),
            "Exception: One or more naming fields too large. Check fields in Font Properties dialog.");
  EXPECT_EQ(refused.Size(), 0);
  // Storage past 65535 bytes: the string that would start beyond it is refused.
  TTableName wide;
  wide.SetNameString(3, 1, 0x409, 1, std::string(30000, 'a'));
  wide.SetNameString(3, 1, 0x409, 2, std::string(2000, 'b'));
  wide.SetNameString(3, 1, 0x409, 3, std::string(10, 'c'));
  wide.SetNameString(3, 1, 0x409, 4, std::string(30000, 'd'));  // starts at 64020: still addressable
  TMemoryStream fits;
  wide.SaveToStream(fits);
  EXPECT_EQ(fits.Size(), 6 + 4 * 12 + 2 * (30000 + 2000 + 10 + 30000));
  wide.SetNameString(3, 1, 0x409, 5, "e");  // would start at 124020
  EXPECT_THROW(wide.SaveToStream(refused), Exception);
  EXPECT_EQ(refused.Size(), 0);
}

TEST(NameTable, TreeOperations) {
  EXPECT_EQ(ErrorOf([] { TTableName t("cmap"); }), "FontException: Creating Fonttable TTableName with tag cmap");
  TTableName t;
  EXPECT_EQ(t.NameList.GetNextAvailableFontSpecificNameId(), 256);
  t.SetNameString(3, 1, 0x409, 256, "a");
  t.SetNameString(1, 0, 0, 257, "b");
  EXPECT_EQ(t.NameList.GetNextAvailableFontSpecificNameId(), 258);
  EXPECT_EQ(ErrorOf([&] { t.DeleteNameString(3, 1, 0x409, 300); }), "FontException: Name string not found!");
  EXPECT_EQ(ErrorOf([&] { t.DeleteNameString(3, 1, 0x407, 256); }), "FontException: Name string not found!");
  EXPECT_EQ(ErrorOf([&] { t.DeleteNameString(3, 7, 0x409, 256); }), "FontException: Name string not found!");
  EXPECT_EQ(t.GetPlatform(-1, 1), nullptr);

  TSingleNameList names;
  names.AddName(1033, "Wide");
  names.AddName(1031, "Breit");
  EXPECT_EQ(t.NameList.ForceNameString(names, vniFontSpecific), 258);
  EXPECT_EQ(t.NameList.ForceNameString(names, vniFontSpecific), 258);  // found again
  std::string v;
  ASSERT_TRUE(t.GetPlatform(1, 0)->GetNameStringEx(0, 258, v));
  EXPECT_EQ(v, "Wide");
  ASSERT_TRUE(t.GetPlatform(3, 1)->GetNameStringEx(1031, 258, v));
  EXPECT_EQ(v, "Breit");
  t.FromSingleNameList(names, 18);
  EXPECT_FALSE(t.GetPlatform(3, 1)->ContainsNameId(18));
  EXPECT_TRUE(t.GetPlatform(1, 0)->ContainsNameId(18));

  t.GetPlatform(3, 1)->AddLanguage(0x412);
  t.RemoveEmptyLanguageLists();
  EXPECT_EQ(t.GetPlatform(3, 1)->GetNameLanguageList(0x412), nullptr);
  t.ChangePlatform(3, 1, 10);
  EXPECT_NE(t.GetPlatform(3, 10), nullptr);
  TNamePlatformList copy;
  copy.Assign(*t.GetPlatform(3, 10));
  EXPECT_TRUE(copy.ContainsNameId(258));
  t.DeletePlatform(3, 10);
  EXPECT_EQ(t.GetPlatform(3, 10), nullptr);
}

} // namespace nametable_test
} // namespace
