// The shaper's script table: the lines of Scripts.txt it keeps and skips,
// the ranges, names and script list it builds, files read from outside, and
// every code point of the compiled-in and Debian's Scripts.txt against
// fontTools' own Unicode tables.
#include "fontengine/shaping/unicodescripts.h"
#include "fontengine/tests/text_stream.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qv::fontengine {
namespace {
namespace scripttable_test {

// Each test fills a table from text or a file, or takes the shared compiled-in one, and compares
// it with ranges written out here, with single lookups, or with reference runs up to the last code
// point. The reference runs are fetched from a Python script once and shared by the tests that
// need them. Loading replaces a table's ranges but only extends its script list, so tests of that
// list depend on the order of loads.
constexpr const char* kDebianScripts = "/usr/share/unicode/Scripts.txt";

TScriptTag Tag(const char* aText) { return ScriptTagFromText(aText); }

// Both ends belong to the range. Name is the form for display, and Script is 0 where the name has
// no tag.
struct TExpectedRange {
  int32_t StartCode;
  int32_t EndCode;
  const char* Name;
  TScriptTag Script;
};

// The count is asserted first because the loop indexes aRanges by the table's count. A failed
// assertion leaves only this helper, not the calling test.
void ExpectRanges(const TUnicodeScripts& aTable, const std::vector<TExpectedRange>& aRanges) {
  ASSERT_EQ(aTable.Count(), static_cast<int32_t>(aRanges.size()));
  for (int32_t i = 0; i < aTable.Count(); ++i) {
    SCOPED_TRACE(i);
    const TUnicodeScript& got = aTable.Items(i);
    const TExpectedRange& want = aRanges[static_cast<size_t>(i)];
    EXPECT_EQ(got.StartCode, want.StartCode);
    EXPECT_EQ(got.EndCode, want.EndCode);
    EXPECT_EQ(got.Name, want.Name);
    EXPECT_EQ(got.Script, want.Script);
  }
}

TEST(ScriptTable, LinesKeptAndSkipped) {
  struct TCase {
    const char* What;
    const char* Text;
    std::vector<TExpectedRange> Ranges;
  };
  // A bad line is dropped whole, not clipped: 10FFFE..110000 leaves no range behind. Overlaps are
  // settled in the same way: after 0041..005A, the lines starting at 0050 and 0041 vanish, while
  // 005B, just past the end, stays.
  const TCase cases[] = {
      {"a range with a comment", "0041..005A    ; Latin # L&  [26] LATIN CAPITAL LETTER A..Z\n",
       {{0x41, 0x5A, "Latin", Tag("latn")}}},
      {"one code point", "00AA          ; Latin # Lo       FEMININE ORDINAL INDICATOR\n",
       {{0xAA, 0xAA, "Latin", Tag("latn")}}},
      {"comments and blank lines", "# Scripts-15.0.0.txt\n\n   \n#0041;Latin\n", {}},
      {"not hexadecimal", "00G1 ; Latin\nZZ..0041 ; Latin\n0041..00XY ; Latin\n$41 ; Latin\n", {}},
      {"end below start", "005A..0041 ; Latin\n", {}},
      {"more than eight digits", "000000041 ; Latin\n", {}},
      {"past the last code point", "10FFFF ; Common\n110000 ; Common\n10FFFE..110000 ; Common\n",
       {{0x10FFFF, 0x10FFFF, "Common", kScriptCommon}}},
      {"three dots", "0041...005A ; Latin\n", {}},
      {"names shown with blanks and hyphen",
       "A840..A877 ; Phags_Pa\n10300..1031F ; Old_Italic # Lo\n1400..167F ; Canadian_Aboriginal\n",
       {{0x1400, 0x167F, "Canadian Aboriginal", kScriptSpecial},
        {0xA840, 0xA877, "Phags-Pa", Tag("phag")},
        {0x10300, 0x1031F, "Old Italic", Tag("ital")}}},
      {"sorted by start, CR LF lines, tabs",
       "0300..036F\t; Inherited\r\n0030..0039 ; Common\r\n0041 ; latin\r\n",
       {{0x30, 0x39, "Common", kScriptCommon},
        {0x41, 0x41, "latin", Tag("latn")},
        {0x300, 0x36F, "Inherited", kScriptInherited}}},
      {"a name outside the tag table, and none", "11F00 ; Kawi\n0041 ;\n0042\n",
       {{0x41, 0x41, "", 0}, {0x42, 0x42, "", 0}, {0x11F00, 0x11F00, "Kawi", 0}}},
      {"overlapping ranges keep the first", "0041..005A ; Latin\n0050..0060 ; Greek\n0041 ; Cyrillic\n005B ; Common\n",
       {{0x41, 0x5A, "Latin", Tag("latn")}, {0x5B, 0x5B, "Common", kScriptCommon}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TUnicodeScripts table;
    texttest::LoadFromText(table, c.Text);
    ExpectRanges(table, c.Ranges);
  }
}

TEST(ScriptTable, LookupAtTheEdgesOfRanges) {
  TUnicodeScripts table;
  // A table that was never loaded answers lookups with no block and script 0.
  EXPECT_EQ(table.GetScriptBlock('A'), nullptr);
  EXPECT_EQ(table.GetScript('A'), 0u);
  // The two Greek ranges leave 0374 free, so a lookup between ranges of the same script must still
  // find nothing.
  texttest::LoadFromText(table, "0020 ; Common\n0041..005A ; Latin\n0300..036F ; Inherited\n0370..0373 ; Greek\n"
                                "0375..0377 ; Greek\n");
  struct TCase {
    int64_t CodePoint;
    const char* Name;  // nullptr: no range
    TScriptTag Script;
  };
  const TCase cases[] = {
      {0x20, "Common", kScriptCommon},  {0x1F, nullptr, 0},  {0x21, nullptr, 0},
      {0x40, nullptr, 0},               {0x41, "Latin", Tag("latn")}, {0x5A, "Latin", Tag("latn")},
      {0x5B, nullptr, 0},               {0x300, "Inherited", kScriptInherited},
      {0x36F, "Inherited", kScriptInherited}, {0x373, "Greek", Tag("grek")}, {0x374, nullptr, 0},
      {0x377, "Greek", Tag("grek")},   {0x378, nullptr, 0}, {-1, nullptr, 0},
      {INT64_MIN, nullptr, 0},          {INT64_MAX, nullptr, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.CodePoint);
    const TUnicodeScript* block = table.GetScriptBlock(c.CodePoint);
    EXPECT_EQ(block != nullptr, c.Name != nullptr);
    // A mismatch was already reported above; the guard only avoids reading through a null pointer.
    if (block && c.Name) {
      EXPECT_EQ(block->Name, c.Name);
      EXPECT_EQ(block->Script, c.Script);
    }
    EXPECT_EQ(table.GetScript(c.CodePoint), c.Script);
  }
  EXPECT_THROW(table.Items(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(table.Items(table.Count()), EArgumentOutOfRangeException);
}

TEST(ScriptTable, ScriptListInOrderOfFirstAppearanceAcrossLoads) {
  TUnicodeScripts table;
  // The list follows the lines, not the code points, so Latin comes before Common. Kawi and
  // Nag_Mundari both have script 0 and share one entry, and the skipped ZZ line must not bring in
  // Greek.
  texttest::LoadFromText(table, "0041 ; Latin\n0030 ; Common\n0042 ; Latin\n0627 ; Arabic\n11F00 ; Kawi\n"
                                "11F01 ; Nag_Mundari\nZZ ; Greek\n");
  const std::vector<TScriptTag> first = {Tag("latn"), kScriptCommon, Tag("arab"), 0};
  auto list = [&] {
    std::vector<TScriptTag> values;
    for (int32_t i = 0; i < table.Scripts().Count(); ++i)
      values.push_back(table.Scripts().Items(i).Script);
    return values;
  };
  EXPECT_EQ(list(), first);
  // A new load replaces the ranges but adds to the list.
  texttest::LoadFromText(table, "0370 ; Greek\n0041 ; Latin\n");
  EXPECT_EQ(table.Count(), 2);
  std::vector<TScriptTag> both = first;
  both.push_back(Tag("grek"));
  EXPECT_EQ(list(), both);
  // The first load filled indices 0 to 3. Latin is already listed, so Greek alone is appended, at
  // 4.
  EXPECT_EQ(table.Scripts().IndexOf(Tag("grek")), 4);
  EXPECT_EQ(table.Scripts().IndexOf(Tag("cyrl")), -1);
  EXPECT_THROW(table.Scripts().Items(5), EArgumentOutOfRangeException);
}

void WriteFile(const std::filesystem::path& aPath, const std::string& aText) {
  std::ofstream out(aPath, std::ios::binary);
  out << aText;
}

TEST(ScriptTable, FilesFromOutside) {
  const std::filesystem::path dir = qv::testing::ScratchDir("scripttable");
  const std::filesystem::path good = dir / "Scripts.txt";
  // The file starts with a UTF-8 byte order mark, which must not cost the first range. The literal
  // is split because the escape \xBF would otherwise take the following hexadecimal digits into
  // itself.
  WriteFile(good, "\xEF\xBB\xBF" "0041..005A ; Latin\n0627 ; Arabic\n");
  TUnicodeScripts table;
  table.LoadFromFile(good.string());
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.GetScript(0x627), Tag("arab"));

  struct TCase {
    const char* What;
    std::filesystem::path Path;
    const char* Message;  // part of it
  };
  const std::filesystem::path tooLong = dir / "long.txt";
  {
    // The inner block closes the stream, so the whole file is on disk before it is loaded.
    std::ofstream out(tooLong, std::ios::binary);
    const std::string line = "0041 ; Latin # " + std::string(1000, 'x') + "\n";
    // The loop ends with the first line that passes the limit, so the file exceeds it by at most
    // one line of 1016 bytes. The lines themselves are valid, which leaves the length as the
    // reason for refusal.
    for (int64_t written = 0; written <= TUnicodeScripts::kMaxFileSize; written += int64_t(line.size()))
      out << line;
  }
  const TCase failures[] = {
      {"a folder", dir, "is no file that can be read"},
      {"longer than the limit", tooLong, "is too long"},
  };
  for (const TCase& c : failures) {
    SCOPED_TRACE(c.What);
    try {
      table.LoadFromFile(c.Path.string());
      ADD_FAILURE() << "no exception";
    } catch (const EUnicodeScriptsException& e) {
      // The message has to give both the reason and the path, which is why the exception is caught
      // here instead of using EXPECT_THROW.
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.Path.string()), std::string::npos) << e.Message();
    }
    // The table stays as it was.
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.GetScript('A'), Tag("latn"));
  }

  // A missing file empties the table.
  table.LoadFromFile((dir / "missing.txt").string());
  // Unlike the folder above, a missing file raises no exception.
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.GetScript('A'), 0u);
}

// Runs of code points with one script from fontTools' Unicode tables.
struct TReferenceRun {
  int32_t First;
  int32_t Last;
  std::string Name;
};

// The static is filled on the first call, so the script runs once per process.
const std::vector<TReferenceRun>& ReferenceRuns() {
  static const std::vector<TReferenceRun> runs = [] {
    std::vector<TReferenceRun> result;
    std::istringstream in(qv::testing::RunProgram(
        {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/dump_script_ranges.py"}));
    std::string first, last, name;
    // Fields are split at white space, so a script name has to be a single word such as
    // Old_Italic. The bounds are hexadecimal and inclusive.
    while (in >> first >> last >> name)
      result.push_back({int32_t(std::stoul(first, nullptr, 16)), int32_t(std::stoul(last, nullptr, 16)), name});
    return result;
  }();
  return runs;
}

void ExpectEveryCodePointAsFontTools(const TUnicodeScripts& aTable) {
  // Stops on an empty or short dump, which would otherwise leave little to compare and make back()
  // below invalid.
  ASSERT_GT(ReferenceRuns().size(), 1000u);
  EXPECT_EQ(ReferenceRuns().back().Last, 0x10FFFF);
  int32_t failures = 0;
  for (const TReferenceRun& run : ReferenceRuns()) {
    // "Unknown" marks code points without a script. The table has no range for them, so an empty
    // name and script 0 are expected.
    const std::string name = run.Name == "Unknown" ? "" : UnicodeScriptDisplayName(run.Name);
    const TScriptTag script = run.Name == "Unknown" ? 0 : ScriptTagFromName(run.Name);
    // The failure count runs across all runs: after ten reports the remaining loops end at once,
    // which keeps a badly wrong table from flooding the log.
    for (int32_t cp = run.First; cp <= run.Last && failures < 10; ++cp) {
      const TUnicodeScript* block = aTable.GetScriptBlock(cp);
      const std::string got = block ? block->Name : "";
      if (got != name || aTable.GetScript(cp) != script) {
        ++failures;
        ADD_FAILURE() << std::hex << "U+" << cp << ": " << got << ", want " << name;
      }
    }
  }
  EXPECT_EQ(aTable.GetScriptBlock(0x110000), nullptr);
}

TEST(ScriptTable, CompiledInTableAsFontTools) {
  ExpectEveryCodePointAsFontTools(UnicodeScripts());
  // The sweep gets its expected names from UnicodeScriptDisplayName, so a mistake there could pass
  // unnoticed. These two names are spelled out instead.
  EXPECT_EQ(UnicodeScripts().GetScriptBlock(0xA840)->Name, "Phags-Pa");
  EXPECT_EQ(UnicodeScripts().GetScriptBlock(0x10300)->Name, "Old Italic");
}

TEST(ScriptTable, DebianFileAsFontToolsWithItsScriptList) {
  TUnicodeScripts table;
  table.LoadFromFile(kDebianScripts);
  EXPECT_EQ(table.Count(), UnicodeScripts().Count());
  ExpectEveryCodePointAsFontTools(table);
  // Strictly greater means sorted and free of overlaps; ranges that touch are allowed.
  for (int32_t i = 1; i < table.Count(); ++i)
    ASSERT_GT(table.Items(i).StartCode, table.Items(i - 1).EndCode) << i;

  // The names of the file in order of first appearance give the list.
  std::istringstream names(qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/dump_script_tags.py", kDebianScripts}));
  std::vector<TScriptTag> expected;
  std::string line;
  while (std::getline(names, line)) {
    // The name is the text before the tab. Without a tab, find returns npos and the whole line is
    // taken.
    const TScriptTag script = ScriptTagFromName(line.substr(0, line.find('\t')));
    // Duplicates are judged by tag, not by name, so all names without a tag share the single entry
    // 0, as in the table's own list.
    if (std::find(expected.begin(), expected.end(), script) == expected.end())
      expected.push_back(script);
  }
  EXPECT_GT(expected.size(), 100u);
  // Asserted because the loop below indexes expected by the table's count.
  ASSERT_EQ(table.Scripts().Count(), static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < table.Scripts().Count(); ++i)
    EXPECT_EQ(table.Scripts().Items(i).Script, expected[size_t(i)]) << i;
}

} // namespace scripttable_test
} // namespace
} // namespace qv::fontengine
