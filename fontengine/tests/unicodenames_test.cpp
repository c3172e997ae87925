// The character table: the compiled-in UnicodeData.txt checked character by
// character against Python's unicodedata, single lines of the file format,
// the name search, descriptions, invisible characters and mark reordering.
#include "fontengine/base/unicodenames.h"
#include "fontengine/base/unicoderesources.h"
#include "fontengine/tests/text_stream.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

namespace {
namespace unicodenames_test {

using namespace qv;
using namespace qv::fontengine;

// Most tests read the compiled-in table through UnicodeNames(); the file-format test instead
// builds a small table from text with Load. The first test takes tab-separated reference lines
// from a Python script, cuts them up with Split and compares them field by field with the table
// entry, using Mappings to bring the four decomposition fields into one vector. The remaining
// tests ask for fixed characters whose answers are written out. The two reordering functions
// change a TIntegerList in place, so each case fills a list, runs the function and compares the
// whole list.
TUnicodeNames Load(const std::string& aText) {
  TUnicodeNames names;
  texttest::LoadFromText(names, aText);
  return names;
}

// std::getline gives no field after a final delimiter, so that empty field is added by hand: "a\t"
// gives "a" and "". A reference line with no decomposition ends that way and would otherwise fall
// one short of its eight fields. An empty line gives no fields at all.
std::vector<std::string> Split(const std::string& aLine, char aDelimiter) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(aLine);
  while (std::getline(in, field, aDelimiter))
    out.push_back(field);
  if (!aLine.empty() && aLine.back() == aDelimiter)
    out.emplace_back();
  return out;
}

// A slot that is not in use holds -1, so one comparison checks both the values and how many there
// are.
std::vector<int32_t> Mappings(const TUnicodeMapping& m) {
  return {m.DecompositionMapping1, m.DecompositionMapping2, m.DecompositionMapping3, m.DecompositionMapping4};
}

TEST(UnicodeNames, EveryCharacterMatchesPythonsUnicodeData) {
  // Python 3.11 ships Unicode 14.0, the unicode-data package 15.0: the
  // reference script takes the characters added since from the file itself
  // and says so per line ("file"); every other character comes from
  // unicodedata. With equal versions no line may come from the file.
  std::istringstream ref(qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/dump_unicodedata.py", "/usr/share/unicode/UnicodeData.txt"}));
  const TUnicodeNames& names = UnicodeNames();
  std::string line, pythonVersion;
  int32_t lines = 0, fromFile = 0;
  while (std::getline(ref, line)) {
    // The prefix "#version " is nine characters long, which is why the version text starts at
    // index 9.
    if (line.starts_with("#version ")) {
      pythonVersion = line.substr(9);
      continue;
    }
    const std::vector<std::string> f = Split(line, '\t');
    // This has to stop the test on failure, because the code below indexes up to f[7] unchecked.
    ASSERT_EQ(f.size(), 8u) << line;
    const int32_t cp = std::stoi(f[0], nullptr, 16);
    SCOPED_TRACE(line);
    ++lines;
    fromFile += f[1] == "file";
    const TUnicodeMapping* m = names.GetUnicodeCodePointInfo(cp);
    ASSERT_NE(m, nullptr);
    // A control character has no name of its own, so the table adds the old name from f[3] in
    // brackets, as in "<control> [NULL]". Where f[3] is empty the plain "<control>" stays.
    EXPECT_EQ(m->UnicodeName, f[2] == "<control>" && !f[3].empty() ? "<control> [" + f[3] + "]" : f[2]);
    EXPECT_EQ(m->GeneralCategory, GeneralCategoryFromCode(f[4]));
    EXPECT_EQ(m->BidiClass, BidiClassFromCode(f[5]));
    // The expected class above goes through the same conversion function, so a code it does not
    // know would give bcUnknown on both sides and pass. This check catches that.
    EXPECT_NE(m->BidiClass, bcUnknown);
    EXPECT_EQ(m->CanonicalCombiningClass, std::stoi(f[6]));
    // The decomposition: its tag, and the first four code points for the
    // kinds the table keeps them for.
    std::vector<std::string> words = Split(f[7], ' ');
    // An empty field splits into no words and stays dtNone. "0041 030A" has no tag and is
    // canonical, while "<noBreak> 0020" loses its first word so that only code points remain.
    TDecompositionType type = dtNone;
    if (!words.empty()) {
      type = words[0].starts_with("<") ? DecompositionTypeFromTag(words[0]) : dtCanonical;
      if (type != dtCanonical)
        words.erase(words.begin());
      // There was decomposition text, so dtNone here means that the tag was not recognised.
      ASSERT_NE(type, dtNone);
    }
    EXPECT_EQ(m->DecompositionType, type);
    std::vector<int32_t> expected(4, -1);
    // The range test relies on the enumeration keeping the positional forms next to each other,
    // from dtInitial to dtIsolated. Other kinds, such as dtNoBreak, must leave all four slots at
    // -1 although the file lists code points for them.
    if (type == dtCanonical || type == dtCompatibility || (type >= dtInitial && type <= dtIsolated))
      for (size_t i = 0; i < words.size() && i < 4; ++i)
        expected[i] = std::stoi(words[i], nullptr, 16);
    EXPECT_EQ(Mappings(*m), expected);
  }
  // The loop proves that each reference line has an entry; equal counts prove that the table holds
  // nothing more.
  EXPECT_EQ(names.Count(), lines);
  EXPECT_GT(lines, 34000);
  // The package's version, from the first line of its Blocks.txt ("# Blocks-15.0.0.txt").
  TMemoryStream blocks;
  UnicodeDataResources().SaveResourceToStream("Blocks.txt", blocks);
  // Only the first 40 bytes are needed. In "# Blocks-15.0.0.txt" the version starts at index 9 and
  // ".txt" at 15, so six characters are taken: "15.0.0".
  const std::string header(reinterpret_cast<const char*>(blocks.Memory()), 40);
  const std::string packageVersion = header.substr(9, header.find(".txt") - 9);
  ASSERT_FALSE(packageVersion.empty());
  if (pythonVersion == packageVersion)
    EXPECT_EQ(fromFile, 0);
  else
    EXPECT_LT(fromFile, 1000) << "most characters are checked against Python's own data";
  // A range is known by its First and Last lines only.
  EXPECT_EQ(names.GetUnicode(0x4E00), "<CJK Ideograph, First>");
  // Characters inside such a range have no entry, so callers must be ready for a null pointer.
  EXPECT_EQ(names.GetUnicodeCodePointInfo(0x4E01), nullptr);
}

TEST(UnicodeNames, ParsesTheLinesOfTheFileFormat) {
  // Nine of the twelve lines count: the comment, the blank line and the bad code 00ZZ are skipped.
  // The line ending in \r\n and the last one without a line end are both read. The lines are out
  // of order on purpose, since lookups must not depend on the order of the file.
  const TUnicodeNames names = Load(
      "0000;<control>;Cc;0;BN;;;;;N;NULL;;;;\n"
      "# a comment\n"
      "\n"
      "00ZZ;BAD CODE;Lu;0;L;;;;;N;;;;;\n"
      "0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;0061;\n"
      "00C5;LATIN CAPITAL LETTER A WITH RING ABOVE;Lu;0;L;0041 030A;;;;N;;;;00E5;\r\n"
      "00A0;NO-BREAK SPACE;Zs;0;CS;<noBreak> 0020;;;;N;NON-BREAKING SPACE;;;;\n"
      "FB50;ARABIC LETTER ALEF WASLA ISOLATED FORM;Lo;0;AL;<isolated> 0671;;;;N;;;;;\n"
      "2067;RIGHT-TO-LEFT ISOLATE;Cf;0;RLI;;;;;N;;;;;\n"
      "0301;COMBINING ACUTE ACCENT;Mn;x;NSM;;;;;N;;;;;\n"
      "0030;DIGIT ZERO;Nd;0;EN;<foo> 0031;0;0;0;N;;;;;\n"
      "0061;LATIN SMALL LETTER A;Ll;0;L;;;;;N;;;0041;;0041");
  ASSERT_EQ(names.Count(), 9);
  EXPECT_EQ(names.Items(0).UnicodeValue, 0);  // sorted by code point
  EXPECT_EQ(names.GetUnicode(0), "<control> [NULL]");

  const TUnicodeMapping& a = *names.GetUnicodeCodePointInfo(0x41);
  EXPECT_EQ(a.UnicodeName, "LATIN CAPITAL LETTER A");
  EXPECT_EQ(a.GeneralCategory, gcUppercaseLetter);
  EXPECT_EQ(a.CanonicalCombiningClass, 0);
  EXPECT_EQ(a.BidiClass, bcLeftToRight);
  EXPECT_EQ(a.LowercaseMapping, 0x61);
  EXPECT_EQ(a.UppercaseMapping, -1);
  EXPECT_EQ(names.GetUnicodeCodePointInfo(0x61)->UppercaseMapping, 0x41);

  const TUnicodeMapping& ring = *names.GetUnicodeCodePointInfo(0xC5);
  EXPECT_EQ(ring.DecompositionType, dtCanonical);
  EXPECT_EQ(Mappings(ring), (std::vector<int32_t>{0x41, 0x30A, -1, -1}));
  const TUnicodeMapping& nbsp = *names.GetUnicodeCodePointInfo(0xA0);
  EXPECT_EQ(nbsp.DecompositionType, dtNoBreak);
  EXPECT_EQ(Mappings(nbsp), (std::vector<int32_t>{-1, -1, -1, -1}));
  const TUnicodeMapping& wasla = *names.GetUnicodeCodePointInfo(0xFB50);
  EXPECT_EQ(wasla.DecompositionType, dtIsolated);
  EXPECT_EQ(wasla.DecompositionMapping1, 0x671);
  EXPECT_EQ(names.GetUnicodeCodePointInfo(0x2067)->BidiClass, bcRightToLeftIsolate);
  // The class "x" is no number: the line is kept and the field becomes -1, which stays distinct
  // from the real class 0.
  EXPECT_EQ(names.GetUnicodeCodePointInfo(0x301)->CanonicalCombiningClass, -1);
  // An unknown tag such as <foo> does not reject the line; the character just has no
  // decomposition.
  EXPECT_EQ(names.GetUnicodeCodePointInfo(0x30)->DecompositionType, dtNone);

  // Only U+00C5 decomposes canonically here. The tagged decompositions stay out of this list,
  // which can be searched by character or by its pair of parts.
  ASSERT_EQ(names.Canonicals().Count(), 1);
  EXPECT_EQ(names.Canonicals().ByCodePoint(0xC5)->fDecompositionMapping2, 0x30A);
  EXPECT_EQ(names.Canonicals().Find(0x41, 0x30A)->fUnicodeValue, 0xC5);
  EXPECT_EQ(names.Canonicals().Find(0x41, 0x301), nullptr);
  // With nine entries the last valid index is 8.
  EXPECT_THROW(names.Items(9), EArgumentOutOfRangeException);
}

TEST(UnicodeNames, SearchFindsNamesForwardAndBackward) {
  // The arguments after the text are match case, search backward, whole name only, and the code
  // point to start from.
  const TUnicodeNames& names = UnicodeNames();
  // U+0616 ARABIC SMALL HIGH LIGATURE ALEF WITH LAM WITH YEH
  EXPECT_EQ(names.SearchPartOfName("alef", false, false, false, 0x600), 0x616);
  // The start itself is not searched, so passing the last hit finds the next one: from 0x616 on to
  // 0x622.
  EXPECT_EQ(names.SearchPartOfName("alef", false, false, false, 0x616), 0x622);
  EXPECT_EQ(names.SearchPartOfName("alef", true, false, false, 0x600), -1);
  EXPECT_EQ(names.SearchPartOfName("alef", false, false, false, 0x110000), -1);
  EXPECT_EQ(names.SearchPartOfName("ALEF", false, true, false, 0x622), 0x616);
  EXPECT_EQ(names.SearchPartOfName("ALEF", false, true, false, 0x616), 0x5D0);  // HEBREW LETTER ALEF
  EXPECT_EQ(names.SearchPartOfName("latin capital letter a", false, false, true, 0), 0x41);
  // This is only the beginning of many names, so a whole-name search finds nothing.
  EXPECT_EQ(names.SearchPartOfName("LATIN CAPITAL LETTER", false, false, true, 0), -1);
  EXPECT_EQ(names.SearchPartOfName("SNOWMAN", true, false, true, -1), 0x2603);
  EXPECT_EQ(TUnicodeNames().SearchPartOfName("A", false, false, false, -1), -1);
}

TEST(UnicodeNames, DescriptionsAndCategories) {
  const TUnicodeNames& names = UnicodeNames();
  EXPECT_EQ(names.GetCharacterDescription(false, 0x41), "Latin capital letter A");
  EXPECT_EQ(names.GetCharacterDescription(false, 0xC5), "Latin capital letter A with ring above");
  EXPECT_EQ(names.GetCharacterDescription(false, 0x3B1), "Greek small letter alpha");
  // With the flag set, codes are taken from 0xF000 upward: 0xF041 is described as 0x41. The plain
  // 0x41 gets an empty category below.
  EXPECT_EQ(names.GetCharacterDescription(true, 0xF041), "Latin capital letter A");
  EXPECT_EQ(names.GetCharacterDescription(false, 0x378), "");
  EXPECT_EQ(names.GetCharacterDescription(false, -5), "");
  EXPECT_EQ(names.GetCharacterGeneralCategory(false, 0x41), "an uppercase letter");
  EXPECT_EQ(names.GetCharacterGeneralCategory(true, 0x41), "");
  EXPECT_EQ(names.GetCharacterGeneralCategory(false, 0x2029), "U+2029 PARAGRAPH SEPARATOR only");
  EXPECT_EQ(GeneralCategoryFromCode("Cn"), gcUnassigned);
  // An unknown code gives the same answer as "Cn", so the result cannot tell the two apart.
  EXPECT_EQ(GeneralCategoryFromCode("Xx"), gcUnassigned);
  EXPECT_EQ(GeneralCategoryDescription(static_cast<TGeneralCategory>(30)), "");
  EXPECT_EQ(BidiClassFromCode("PDI"), bcPopDirectionalIsolate);
  // Codes are matched with regard to case: "L" is left to right, "l" is unknown.
  EXPECT_EQ(BidiClassFromCode("l"), bcUnknown);
  EXPECT_TRUE(names.GetUnicodeCodePointInfo(0x301)->RequiresZeroAW());
  EXPECT_TRUE(names.GetUnicodeCodePointInfo(0x41)->RequiresPositiveAW());
  EXPECT_FALSE(names.GetUnicodeCodePointInfo(0x2C)->RequiresPositiveAW());  // Po
}

TEST(UnicodeNames, InvisibleCharacters) {
  for (int64_t cp : {-1LL, 0x0LL, 0x20LL, 0x7FLL, 0xA0LL, 0xADLL, 0x34FLL, 0x115FLL, 0x1680LL, 0x200BLL, 0x2028LL,
                     0x2060LL, 0x3000LL, 0xFE0FLL, 0xFEFFLL, 0xFFFBLL, 0x600LL /* Cf */, 0xE0001LL /* Cf */})
    EXPECT_TRUE(IsInvisibleCharacter(cp)) << std::hex << cp;
  // Only 0x2064 in this list is expected to be invisible, which is what the comparison in the loop
  // says. The last entry works out to 0xFFFE.
  for (int64_t cp : {0x21LL, 0x41LL, 0xA1LL, 0x2010LL, 0x2012LL, 0x2064LL /* Cf, but from the table */, 0xFFFCLL + 2})
    EXPECT_EQ(IsInvisibleCharacter(cp), cp == 0x2064) << std::hex << cp;
  // The fixed list holds without any table.
  EXPECT_TRUE(IsInvisibleCharacter(0x200B, TUnicodeNames()));
  // U+0600 is invisible only through its category, so an empty table cannot know it.
  EXPECT_FALSE(IsInvisibleCharacter(0x600, TUnicodeNames()));
}

TEST(UnicodeNames, ReordersMarks) {
  struct Case {
    std::vector<int32_t> In, Out;
  };
  // The array size must equal the number of rows. A larger one would add a row with an empty
  // input, on which ReorderCombiningMarks throws.
  const std::array<Case, 7> cases = {{
      {{0x628, 0x64E, 0x651}, {0x628, 0x651, 0x64E}},            // shadda first
      {{0x628, 0x651, 0x654}, {0x628, 0x654, 0x651}},            // modifier mark of class 230 in front
      {{0x628, 0x656, 0x655}, {0x628, 0x656, 0x655}},            // a plain class 220 mark blocks its run
      {{0x628, 0x650, 0x655}, {0x628, 0x655, 0x650}},            // kasra is class 32, not 220
      {{0x628, 0x64F, 0x651, 0x651}, {0x628, 0x651, 0x651, 0x64F}},
      {{0x628, 0x655, 0x650}, {0x628, 0x655, 0x650}},
      {{0x628}, {0x628}},
  }};
  for (const Case& c : cases) {
    TIntegerList l;
    for (int32_t v : c.In)
      l.Add(v);
    ReorderCombiningMarks(l);
    EXPECT_EQ(l.Values(), c.Out);
  }
  TIntegerList empty;
  EXPECT_THROW(ReorderCombiningMarks(empty), EArgumentOutOfRangeException);

  // Class 0 first, then by class; an unknown character stays where it is.
  const std::pair<std::vector<int32_t>, std::vector<int32_t>> nfc[] = {
      {{0x61, 0x301, 0x316, 0x41}, {0x61, 0x41, 0x316, 0x301}},
      {{0x301, 0x378, 0x316}, {0x301, 0x378, 0x316}},
  };
  // In the first row 0x61 and 0x41 have class 0 and move to the front in their old order, then
  // 0x316 (220) comes before 0x301 (230). In the second row 0x378 has no entry, and the marks on
  // its two sides are not exchanged across it.
  for (const auto& [in, out] : nfc) {
    TIntegerList l;
    for (int32_t v : in)
      l.Add(v);
    NFCReorder(l);
    EXPECT_EQ(l.Values(), out);
  }
}

} // namespace unicodenames_test
} // namespace
