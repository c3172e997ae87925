// Engine lists, name lists, loca offsets (against fontTools on DejaVuSans)
// and the known table kinds.
#include "fontengine/base/lists.h"
#include "fontengine/base/namelists.h"
#include "fontengine/base/streams.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {
namespace lists_test {

using namespace qv;
using namespace qv::fontengine;
using qv::fontengine::sfnttest::FindTable;

TVarTuple Tuple(std::initializer_list<double> aValues) {
  TVarTuple t;
  for (double v : aValues)
    t.Add(v);
  return t;
}

TVarCoordinates Coordinates(std::initializer_list<float> aValues) {
  TVarCoordinates c;
  for (float v : aValues)
    c.Add(v);
  return c;
}

TEST(EngineLists, IntegerListTextAndStreams) {
  TIntegerList l;
  // Empty and non-numeric items are not dropped but become 0, so positions hold: "1, 2,,x" gives
  // four values.
  l.FromCommaSeparated("1, 2,,x");
  EXPECT_EQ(l.ToCommaSeparated(), "1,2,0,0");
  EXPECT_EQ(l.ToLogString(), "1 | 2 | 0 | 0 | ");
  EXPECT_TRUE(l.Changed());
  l.ResetChanges();
  // 2 is already in the list, so the change flag stays clear; only a real insertion such as 7
  // below sets it.
  l.AddUnique(2);
  EXPECT_FALSE(l.Changed());
  l.AddUnique(7);
  EXPECT_TRUE(l.Changed());
  // An empty string means no items, not a single 0, and AllZero holds for the empty list.
  l.FromCommaSeparated("");
  EXPECT_EQ(l.Count(), 0);
  EXPECT_TRUE(l.AllZero());
  // A trailing comma still opens one more item, so "a," yields two zeros and index 2 is one past
  // the end for Swap.
  l.FromCommaSeparated("a,");
  EXPECT_EQ(l.ToCommaSeparated(), "0,0");
  EXPECT_THROW(l.Swap(0, 2), EArgumentOutOfRangeException);

  TIntegerList a, b;
  a.FromCommaSeparated("5,-6,70000");
  TMemoryStream s;
  a.SaveToStream(s);
  s.SetPosition(0);
  b.LoadFromStream(s);
  EXPECT_TRUE(a.Matches(b));
  // A count that the stream cannot hold is refused before anything is allocated.
  TMemoryStream hostile;
  WriteInt32(hostile, 0x7FFFFFFF);
  WriteInt32(hostile, 1);
  hostile.SetPosition(0);
  EXPECT_THROW(b.LoadFromStream(hostile), EReadError);
  // This layout is big-endian, a count followed by the values; 0xFFFFFFFF comes back as signed -1.
  TMemoryStream rc13;
  WriteUInt32BE(rc13, 2);
  WriteUInt32BE(rc13, 0xFFFFFFFF);
  WriteUInt32BE(rc13, 3);
  rc13.SetPosition(0);
  b.LoadFromStreamRC13(rc13);
  EXPECT_EQ(b.ToCommaSeparated(), "-1,3");
}

TEST(EngineLists, TuplesAndCoordinates) {
  // Equality has a tolerance just under one 2.14 fixed-point step: a gap of 1/16384 (about
  // 0.000061) differs, while 0.00005 matches. The same 0.00005 counts as zero for IsDefault.
  EXPECT_FALSE(Tuple({0.5}).Equals(Tuple({0.5 + 1.0 / 16384})));
  EXPECT_TRUE(Tuple({0.5}).Equals(Tuple({0.50005})));
  // On axis here means a single non-zero coordinate; a second one makes it false.
  EXPECT_TRUE(Tuple({0, 0.3, 0}).OnAxis());
  EXPECT_FALSE(Tuple({0.2, 0.3, 0}).OnAxis());
  EXPECT_TRUE(Tuple({0.00005, 0}).IsDefault());
  EXPECT_TRUE(Tuple({}).IsDefault());
  EXPECT_DOUBLE_EQ(Tuple({3, 4}).DistanceToDefault(), 5);
  EXPECT_THROW(Tuple({1, 2}).Distance(Tuple({1})), EArgumentOutOfRangeException);
  EXPECT_EQ(Tuple({0.5, -1}).ToLogString(), "0.5 | -1 | ");
  // CompareVarTuples is finer than Equals: a gap of 0.000004 is a tie, but 0.00001 already orders
  // the tuples. With a shared prefix the longer tuple sorts last.
  EXPECT_EQ(CompareVarTuples(Tuple({0.1}), Tuple({0.100004})), 0);
  EXPECT_EQ(CompareVarTuples(Tuple({0.1}), Tuple({0.10001})), -1);
  EXPECT_EQ(CompareVarTuples(Tuple({0.1, 0}), Tuple({0.1})), 1);

  // Near 400 a float step is about 0.00003, so 400.0000001f is exactly 400 and neither side is
  // less.
  EXPECT_FALSE(Coordinates({100, 400}).Less(Coordinates({100, 400.0000001f})));
  EXPECT_TRUE(Coordinates({100, 400}).Less(Coordinates({100, 401})));
  // With unequal lengths both Less and More are expected to return true.
  EXPECT_TRUE(Coordinates({100, 400}).Less(Coordinates({100})));
  EXPECT_TRUE(Coordinates({100, 400}).More(Coordinates({100})));
  EXPECT_TRUE(Coordinates({100, 400}).Equals(Coordinates({100.00001f, 400})));
  TSingleList singles;
  EXPECT_EQ(singles.AddUnique(0.1), 0);
  // AddUnique returns the index of the match; the double 0.1 and the float 0.1f end up as the same
  // single, so nothing is added.
  EXPECT_EQ(singles.AddUnique(0.1f), 0);
  EXPECT_EQ(singles.AddUnique(0.2), 1);
  EXPECT_EQ(singles.Pop(), 0.2f);
  singles.Clear();
  EXPECT_THROW(singles.Pop(), EArgumentOutOfRangeException);

  TMemoryStream s;
  // Each value is an exact multiple of 1/16384, the last being the 2.14 maximum, so the round
  // trips can be compared exactly.
  const TVarTuple t = Tuple({0.5, -1, 1.99993896484375});
  t.SaveToStream(s);
  t.SaveToStreamEx2(s);
  Coordinates({100, 400.5f}).SaveToStreamRC14(s);
  Coordinates({-1.5f}).SaveToFontStream(s);
  s.SetPosition(0);
  TVarTuple r;
  // Reads must follow the order of the writes above. This form is given its length of 3 by the
  // caller, while the Ex2 and RC14 loads take none.
  r.LoadFromStream(s, 3);
  EXPECT_EQ(r.Values(), t.Values());
  r.LoadFromStreamEx2(s);
  EXPECT_EQ(r.Values(), t.Values());
  TVarCoordinates c;
  c.LoadFromStreamRC14(s);
  EXPECT_EQ(c.Values(), (std::vector<float>{100, 400.5f}));
  // The font form is 16.16 fixed point: -1.5 * 65536 = -98304, which is 0xFFFE8000. It also shows
  // that the earlier loads consumed exactly their own bytes.
  EXPECT_EQ(ReadFixedBE(s), 0xFFFE8000u);
  TMemoryStream shortTuple;
  WriteUInt16BE(shortTuple, 0x4000);
  shortTuple.SetPosition(0);
  EXPECT_THROW(r.LoadFromStream(shortTuple, 2), EReadError);
}

TEST(EngineLists, OffsetsShortAndLongForms) {
  // The short form pads each glyph length to even and stores halves: lengths 3, 2, 5 become 4, 2,
  // 6, giving 0, 4, 6, 12 and stored words 0, 2, 3, 6. An end of 0x1FFFF would pad to 0x20000,
  // whose half no longer fits 16 bits, so the long form is chosen and keeps the offsets unpadded.
  // The explicit length 8 keeps the embedded zero bytes in the strings.
  const struct {
    std::vector<int32_t> offsets;
    TOffsetFormat format;
    std::vector<int32_t> shortForm;
    std::string bytes;
  } cases[] = {
      {{0, 3, 5, 10}, ofuint16, {0, 4, 6, 12}, std::string("\0\0\0\2\0\3\0\6", 8)},
      {{0, 0x1FFFF}, ofuint32, {}, std::string("\0\0\0\0\0\1\xFF\xFF", 8)},
      {{0, 0x20000}, ofuint32, {}, std::string("\0\0\0\0\0\2\0\0", 8)},
      {{}, ofuint16, {}, ""},
  };
  for (const auto& c : cases) {
    TOffsets o;
    for (int32_t v : c.offsets)
      o.Add(v);
    // Finalize runs once all offsets are in; the format and short form are checked only after it.
    o.Finalize();
    EXPECT_EQ(o.fFormat, c.format);
    EXPECT_EQ(o.fOffsets16.Values(), c.shortForm);
    TMemoryStream s;
    o.SaveToFontStream(s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())), c.bytes);
    EXPECT_EQ(o.GetSize(), int32_t(c.bytes.size()));
  }
  TOffsets o;
  TMemoryStream s;
  for (uint16_t v : {1, 2, 3})
    WriteUInt16BE(s, v);
  s.SetPosition(0);
  // Two glyphs need three entries, the last marking the end of the data; format 0 doubles each
  // stored word.
  o.LoadFromFontStream(s, 2, 0);
  EXPECT_EQ(o.Values(), (std::vector<int32_t>{2, 4, 6}));
  s.SetPosition(0);
  EXPECT_THROW(o.LoadFromFontStream(s, 2, 1), EReadError);  // twelve bytes asked, six there
  // After the refused long load and a format that is neither 0 nor 1, the list still counts three
  // entries.
  o.LoadFromFontStream(s, 2, 7);
  EXPECT_EQ(o.Count(), 3);
}

// The offsets of DejaVuSans read back from its loca, and rebuilt, equal
// fontTools' and the table's own bytes.
TEST(EngineLists, LocaOfDejaVuSansMatchesFontTools) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  TMemoryStream file;
  file.LoadFromFile(font.string());
  uint32_t headOffset = 0, headLength = 0, maxpOffset = 0, maxpLength = 0, locaOffset = 0, locaLength = 0;
  ASSERT_TRUE(FindTable(file, "head", headOffset, headLength));
  ASSERT_TRUE(FindTable(file, "maxp", maxpOffset, maxpLength));
  ASSERT_TRUE(FindTable(file, "loca", locaOffset, locaLength));
  // Byte 50 of head holds the loca format, 0 for short and 1 for long; byte 4 of maxp, after the
  // version, holds the glyph count.
  file.SetPosition(headOffset + 50);
  const int16_t format = ReadInt16BE(file);
  file.SetPosition(maxpOffset + 4);
  const uint16_t glyphs = ReadUInt16BE(file);

  TOffsets offsets;
  file.SetPosition(locaOffset);
  offsets.LoadFromFontStream(file, glyphs, format);
  ASSERT_EQ(offsets.Count(), glyphs + 1);

  // fontTools prints the offsets in bytes separated by spaces, so they compare directly with the
  // loaded values whichever form the font uses.
  std::istringstream ref(qv::testing::RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys\nfrom fontTools.ttLib import TTFont\nprint(*TTFont(sys.argv[1])['loca'].locations)",
       font.string()}));
  std::vector<int32_t> expected;
  for (int32_t v; ref >> v;)
    expected.push_back(v);
  EXPECT_EQ(offsets.Values(), expected);

  // Finalize picks the format from the offsets alone, and it must agree with the one the font
  // declares in head.
  offsets.Finalize();
  EXPECT_EQ(offsets.fFormat, format == 0 ? ofuint16 : ofuint32);
  TMemoryStream rebuilt;
  offsets.SaveToFontStream(rebuilt);
  // The sizes must match before memcmp, or it could read past the rebuilt data.
  ASSERT_EQ(rebuilt.Size(), locaLength);
  EXPECT_EQ(std::memcmp(rebuilt.Memory(), file.Memory() + locaOffset, locaLength), 0);
}

TEST(EngineLists, KnownTables) {
  // Tags are matched with their padding: "cvt " is known, while "cvt" without the space gives 0,
  // as an unknown tag does.
  EXPECT_EQ(GetTagTableValue("cvt "), 2);
  EXPECT_EQ(GetTagTableValue("cvt"), 0);
  EXPECT_EQ(GetTagTableValue("zzzz"), 0);
  EXPECT_EQ(GetTagTableValue("clas"), 101);
  EXPECT_EQ(GetTagTableValue("TSI\xA9"), 87);
}

TEST(EngineNameLists, SingleNameList) {
  TSingleNameList l;
  l.AddName(1031, "Fett");
  // 1033 is the default language, so with only a 1031 entry the default name is empty.
  EXPECT_EQ(l.DefaultName(), "");
  EXPECT_EQ(l.NonDefaultCount(), 1);
  l.AddName(1033, "Bold");
  l.AddName(1033, "Second");
  // AddName accepts a second entry for the same language; ForceName rewrites the first 1033 entry
  // and leaves the other alone.
  l.ForceName("Heavy");
  EXPECT_EQ(l.Items(1).Value, "Heavy");
  EXPECT_EQ(l.Items(2).Value, "Second");
  l.AddName(1036, "");
  TMemoryStream s;
  l.SaveToStream(s);
  s.SetPosition(0);
  TSingleNameList back;
  back.LoadFromStream(s);
  ASSERT_EQ(back.Count(), 4);
  EXPECT_EQ(back.Items(3).Value, "");
  EXPECT_EQ(back.Items(3).Language, 1036);
  // The empty 1036 name survives the stream and goes only here; ClearNonDefault then leaves the
  // two 1033 entries.
  back.ClearEmpty();
  EXPECT_EQ(back.Count(), 3);
  back.ClearNonDefault();
  EXPECT_EQ(back.Count(), 2);
  TIntegerList languages;
  // The original list still has four entries, but 1033 is collected once.
  l.CollectLanguages(languages);
  EXPECT_EQ(languages.ToCommaSeparated(), "1031,1033,1036");

  TSingleNameList a, b;
  a.AddName(1031, "A");
  a.AddName(1033, "B");
  b.AddName(1033, "B");
  b.AddName(1031, "A");
  // Same ignores the order of entries, and it reorders its argument: 1031 was added to b second
  // and is first afterwards.
  EXPECT_TRUE(a.Same(b));
  EXPECT_EQ(b.Items(0).Language, 1031);
  // The comparison is case-sensitive, so "b" differs from "B".
  b.ForceName("b");
  EXPECT_FALSE(a.Same(b));

  TMemoryStream alfa;
  WriteInt32(alfa, 1);
  WriteInt32(alfa, 1033);
  // The older layout, selected by the true flag below, has an extra integer between language and
  // text, which the load skips.
  WriteInt32(alfa, 99);
  WriteUnicodeString(alfa, "Old");
  alfa.SetPosition(0);
  back.LoadFromStream(alfa, true);
  EXPECT_EQ(back.DefaultName(), "Old");
  TMemoryStream hostile;
  // The count promises 1 << 28 entries but no data follows, so the load must throw.
  WriteInt32(hostile, 1 << 28);
  hostile.SetPosition(0);
  EXPECT_THROW(back.LoadFromStream(hostile), EReadError);
}

TEST(EngineNameLists, NameInfoList) {
  TNameInfoList l;
  l.AddName(1033, 256, "<Font Family Not Localized> and <Font Family>");
  // The same language and name ID replace the earlier text, so the count stays 1.
  l.AddName(1033, 256, "<font subfamily> <Font Subfamily Not Localized>");
  EXPECT_EQ(l.Count(), 1);
  l.UpdateTagsToV5();
  EXPECT_EQ(l.DefaultName(256), "<Localized> <Font Subfamily>");
  // The new text for the not-localized tag is spelled like the old plain tag. Each tag must be
  // converted just once, or the first would end up as the localized form too.
  l.SetDefaultName(257, "<Font Family Not Localized> and <Font Family>");
  l.UpdateTagsToV5();
  EXPECT_EQ(l.DefaultName(257), "<Font Family> and <Font Family Localized>");
  TSingleNameList single;
  single.AddName(1031, "de");
  single.AddName(1033, "en");
  // Only the 1031 entry is taken over under ID 300; the 1033 one is left out.
  l.AddNonDefault(single, 300);
  EXPECT_TRUE(l.Exists(1031, 300));
  EXPECT_FALSE(l.Exists(1033, 300));
  // Sorted by ID the entries are 256, 257, 300, so index 2 is the German name here and after the
  // reload.
  l.SortByNameId();
  EXPECT_EQ(l.Items(2).NameID, 300);
  TMemoryStream s;
  l.SaveToStream(s);
  s.SetPosition(0);
  TNameInfoList back;
  back.LoadFromStream(s);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Items(2).NameString, "de");
  back.DeleteByLanguageName(1031, 300);
  EXPECT_EQ(back.Count(), 2);
}

} // namespace lists_test
} // namespace
