// Script tags, text directions, mirroring pairs, joining types and the small
// character helpers, for sample characters as the Unicode files describe
// them, and every script name of Scripts.txt against fontTools' tags.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/textlines.h"
#include "fontengine/base/unicoderesources.h"
#include "fontengine/base/unicodescripts.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/sysutils.h"
#include "fontengine/tests/text_stream.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {
namespace unicodescripts_test {

using namespace qv;
using namespace qv::fontengine;

// The tests hold the engine's script, mirroring and joining tables against three sources: answers
// written out for sample characters, the Unicode files read at run time, and fontTools' tags
// printed by a Python script. Tag turns literal text into the engine's number so that the expected
// values stay readable. ScriptOf finds a character's script name, and ScriptTagFromName leads from
// that name to the tag on which the direction functions work. The two list tests first compare
// every usable line of the real files, then feed small texts with bad lines to fresh objects.
TScriptTag Tag(const char* aText) { return ScriptTagFromText(aText); }

// The script name Scripts.txt (the engine's compiled-in copy) gives a code point.
std::string ScriptOf(int32_t aCodePoint) {
  // The text is unpacked on the first call only and kept for the later ones, since ScriptOf goes
  // through all of it for each character.
  static const std::string text = [] {
    TMemoryStream s;
    UnicodeDataResources().SaveResourceToStream("Scripts.txt", s);
    s.SetPosition(0);
    return ReadStreamText(s);
  }();
  std::string found = "Unknown";
  ForEachLine(text, [&](std::string_view aLine) {
    std::string_view rest = aLine.substr(0, aLine.find('#'));
    const std::string_view range = Trim(NextField(rest, ';'));
    int32_t first = 0, last = 0;
    // A line holds either a range such as "0041..005A" or a single code point. Without dots,
    // substr takes the whole field as the first code. Comments and blank lines give no hexadecimal
    // number and are passed over.
    const size_t dots = range.find("..");
    if (!TryParseHex(range.substr(0, dots), first))
      return;
    // The test for npos must come first: npos + 2 wraps round to 1, so a single "1680" would be
    // read again as 0x680 and taken for the end of a range.
    if (dots == std::string_view::npos || !TryParseHex(range.substr(dots + 2), last))
      last = first;
    if (first <= aCodePoint && aCodePoint <= last)
      found = std::string(Trim(rest));
  });
  return found;
}

// A file that cannot be opened gives an empty string and no error. The lower limits on the line
// counts in the test that uses it catch that case.
std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UnicodeScripts, SampleCharactersAnswerAsTheUnicodeFilesSay) {
  struct Case {
    int32_t CodePoint;
    const char* Script;  // as Scripts.txt names it
    TScriptTag Tag;
    // What IsRightToLeftScript says of the tag, which can differ from the character's own bidi
    // class.
    bool RightToLeft;
    int32_t Mirror;  // -1: none
    // OTJTUndefined stands for a character without an entry in the joining list, which is not the
    // same as OTJTNonJoining.
    TOpenTypeJoiningTypes Joining;
  };
  // Several scripts can share a tag: Hiragana and Katakana both give "kana". Devanagari gets its
  // newer tag "dev2".
  const Case cases[] = {
      {0x0041, "Latin", Tag("latn"), false, -1, OTJTUndefined},
      {0x0028, "Common", kScriptCommon, false, 0x29, OTJTUndefined},
      {0x007B, "Common", kScriptCommon, false, 0x7D, OTJTUndefined},
      {0x2264, "Common", kScriptCommon, false, 0x2265, OTJTUndefined},
      {0x2208, "Common", kScriptCommon, false, 0x220B, OTJTUndefined},
      {0x226E, "Common", kScriptCommon, false, 0x226F, OTJTUndefined},  // a best-fit pair
      {0x2201, "Common", kScriptCommon, false, -1, OTJTUndefined},      // mirrored, without a mirror character
      {0x05D0, "Hebrew", Tag("hebr"), true, -1, OTJTUndefined},
      {0x0627, "Arabic", Tag("arab"), true, -1, OTJTRightJoining},
      {0x0628, "Arabic", Tag("arab"), true, -1, OTJTDualJoining},
      {0x0640, "Common", kScriptCommon, false, -1, OTJTJoinCausing},
      {0x064E, "Inherited", kScriptInherited, false, -1, OTJTUndefined},  // transparent, but not listed
      {0x0605, "Common", kScriptCommon, false, -1, OTJTNonJoining},
      {0x200D, "Inherited", kScriptInherited, false, -1, OTJTJoinCausing},
      {0x0710, "Syriac", Tag("syrc"), true, -1, OTJTRightJoining},
      {0x0780, "Thaana", Tag("thaa"), true, -1, OTJTUndefined},
      {0x07CA, "Nko", Tag("nko "), true, -1, OTJTDualJoining},
      {0x0800, "Samaritan", Tag("samr"), true, -1, OTJTUndefined},
      {0x0840, "Mandaic", Tag("mand"), true, -1, OTJTRightJoining},
      {0x1E900, "Adlam", Tag("adlm"), true, -1, OTJTDualJoining},
      {0x10AC0, "Manichaean", Tag("mani"), false, -1, OTJTDualJoining},  // right to left, but no tag of the list
      {0x0915, "Devanagari", Tag("dev2"), false, -1, OTJTUndefined},
      {0x0B05, "Oriya", Tag("orya"), false, -1, OTJTUndefined},
      {0x0E01, "Thai", Tag("thai"), false, -1, OTJTUndefined},
      {0x4E00, "Han", Tag("hani"), false, -1, OTJTUndefined},
      {0x3042, "Hiragana", Tag("kana"), false, -1, OTJTUndefined},
      {0x30A2, "Katakana", Tag("kana"), false, -1, OTJTUndefined},
      {0xAC00, "Hangul", Tag("hang"), false, -1, OTJTUndefined},
      {0x1401, "Canadian_Aboriginal", kScriptSpecial, false, -1, OTJTUndefined},
      {0x12000, "Cuneiform", kScriptSpecial, false, -1, OTJTUndefined},
      {0x10300, "Old_Italic", Tag("ital"), false, -1, OTJTUndefined},
      {0x11F04, "Kawi", 0, false, -1, OTJTUndefined},  // new in Unicode 15.0, not in the tag table
  };
  const TUnicodeNames& names = UnicodeNames();
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("U+%.4X", {c.CodePoint}));
    EXPECT_EQ(ScriptOf(c.CodePoint), c.Script);
    EXPECT_EQ(ScriptTagFromName(c.Script), c.Tag);
    EXPECT_EQ(IsRightToLeftScript(c.Tag), c.RightToLeft);
    // The pointer is used unchecked, so a sample must have a line of its own in UnicodeData.txt.
    // 0x4E00 works as the first of its range; 0x4E01 would give null.
    const TBidiClass bidi = names.GetUnicodeCodePointInfo(c.CodePoint)->BidiClass;
    // Rows with tag 0 or kScriptSpecial name no single script whose direction could be compared.
    // 0x10AC0 is left out because its bidi class is right to left while the tag function answers
    // false.
    if (c.Tag > kScriptSpecial && c.CodePoint != 0x10AC0) {
      EXPECT_EQ(bidi == bcRightToLeft || bidi == bcArabicLetter, c.RightToLeft);
    }
    uint32_t mirror = 0;
    EXPECT_EQ(UnicodeOMPL().Exists(static_cast<uint32_t>(c.CodePoint), mirror), c.Mirror >= 0);
    if (c.Mirror >= 0) {
      EXPECT_EQ(mirror, static_cast<uint32_t>(c.Mirror));
    }
    EXPECT_EQ(UnicodeArabicShapingEntries().GetArabicShapingEntry(static_cast<uint32_t>(c.CodePoint)), c.Joining);
  }
}

TEST(UnicodeScripts, MirroringAndJoiningListsHoldEveryLineOfTheFiles) {
  int32_t pairs = 0;
  // The file is read from the system, while the list comes from the compiled-in resources, so both
  // must be of the same Unicode version. In "0028; 0029 # LEFT PARENTHESIS" the comment is cut off
  // first, or the second number would not parse.
  ForEachLine(ReadFile("/usr/share/unicode/BidiMirroring.txt"), [&](std::string_view aLine) {
    std::string_view rest = aLine.substr(0, aLine.find('#'));
    int32_t cp = 0, mirror = 0;
    if (!TryParseHex(Trim(NextField(rest, ';')), cp) || !TryParseHex(Trim(rest), mirror))
      return;
    ++pairs;
    uint32_t found = 0;
    EXPECT_TRUE(UnicodeOMPL().Exists(static_cast<uint32_t>(cp), found) && found == uint32_t(mirror)) << cp;
  });
  EXPECT_GT(pairs, 400);
  // All pairs of the file were found above, so an equal count means that the list has no others.
  EXPECT_EQ(UnicodeOMPL().Count(), pairs);

  // The lookup uses at(), so a joining letter not listed here throws and fails the test instead of
  // passing unnoticed.
  const std::map<std::string, TOpenTypeJoiningTypes> types = {
      {"R", OTJTRightJoining}, {"L", OTJTLeftJoining}, {"D", OTJTDualJoining},
      {"C", OTJTJoinCausing},  {"U", OTJTNonJoining},  {"T", OTJTTransparent}};
  int32_t entries = 0;
  ForEachLine(ReadFile("/usr/share/unicode/ArabicShaping.txt"), [&](std::string_view aLine) {
    std::string_view rest = aLine;
    int32_t cp = 0;
    if (!TryParseHex(Trim(NextField(rest, ';')), cp))
      return;
    // Skips the name in the second field, so that the next call to NextField returns the joining
    // letter.
    NextField(rest, ';');
    ++entries;
    EXPECT_EQ(UnicodeArabicShapingEntries().GetArabicShapingEntry(static_cast<uint32_t>(cp)),
              types.at(std::string(Trim(NextField(rest, ';')))))
        << cp;
  });
  EXPECT_GT(entries, 500);
  EXPECT_EQ(UnicodeArabicShapingEntries().Count(), entries);
}

TEST(UnicodeScripts, LinesOfTheMirroringAndJoiningFiles) {
  TUnicodeOMPL ompl;
  // Two of the lines are usable. Those with an empty code, a code that is not hexadecimal or no
  // second field are dropped without an error.
  texttest::LoadFromText(ompl, "# comment\n0029; 0028 # RIGHT PARENTHESIS\n0028; 0029 # LEFT PARENTHESIS\n; 0041\nZZ; 0041\n0041\n");
  EXPECT_EQ(ompl.Count(), 2);
  uint32_t mirror = 0;
  EXPECT_TRUE(ompl.Exists(0x28, mirror));
  EXPECT_EQ(mirror, 0x29u);
  EXPECT_FALSE(ompl.Exists(0x41, mirror));
  // Loading replaces the old content, so an empty text clears the list.
  texttest::LoadFromText(ompl, "");
  EXPECT_FALSE(ompl.Exists(0x28, mirror));

  TUnicodeArabicShapingEntries shaping;
  // Only 062X is dropped, for its code. 0674 has the unknown letter Q but still becomes an entry,
  // giving four in all; its answer, OTJTUndefined, is the same as for the absent 0x41, and only
  // Count shows the difference.
  texttest::LoadFromText(shaping, "# ArabicShaping\n0628; BEH; D; BEH\n0627; ALEF; R; ALEF\n062X; BAD; D; X\n0600; SIGN; U; No_Joining_Group\n"
                    "0674; HIGH HAMZA; Q; X\n");
  EXPECT_EQ(shaping.GetArabicShapingEntry(0x628), OTJTDualJoining);
  EXPECT_EQ(shaping.GetArabicShapingEntry(0x627), OTJTRightJoining);
  EXPECT_EQ(shaping.GetArabicShapingEntry(0x600), OTJTNonJoining);
  EXPECT_EQ(shaping.GetArabicShapingEntry(0x674), OTJTUndefined);
  EXPECT_EQ(shaping.GetArabicShapingEntry(0x41), OTJTUndefined);
  EXPECT_EQ(shaping.Count(), 4);
  // A missing file empties the list without an exception, whereas TUnicodeNames throws EFOpenError
  // in the same case.
  shaping.LoadFromFile("/nonexistent/ArabicShaping.txt");
  EXPECT_EQ(shaping.Count(), 0);
}

TEST(UnicodeScripts, EveryScriptNameAgainstFontTools) {
  std::istringstream ref(qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/dump_script_tags.py", "/usr/share/unicode/Scripts.txt"}));
  // Where the engine's answer is not fontTools' preferred tag, and why.
  const std::map<std::string, TScriptTag> differences = {
      {"Common", kScriptCommon},         // fontTools: DFLT
      {"Inherited", kScriptInherited},   // fontTools: DFLT
      {"Canadian_Aboriginal", kScriptSpecial},
      {"Cuneiform", kScriptSpecial},
      {"Oriya", Tag("orya")},            // the name Scripts.txt uses is no row of the table: no version 2
      {"Kawi", 0},                       // scripts of Unicode 15.0, after the table
      {"Nag_Mundari", 0},
  };
  std::string line;
  int32_t scripts = 0;
  while (std::getline(ref, line)) {
    const std::string name = line.substr(0, line.find('\t'));
    // The part after the tab starts with the preferred tag. A tag is always four characters,
    // padded with spaces, so the first four are compared with ScriptTagToText, which keeps the
    // padding.
    const std::string tags = line.substr(line.find('\t') + 1);
    SCOPED_TRACE(line);
    ++scripts;
    const TScriptTag ours = ScriptTagFromName(name);
    auto it = differences.find(name);
    if (it != differences.end())
      EXPECT_EQ(ours, it->second);
    else
      EXPECT_EQ(ScriptTagToText(ours), tags.substr(0, 4));
  }
  // If the Python script printed nothing, the loop would check nothing; this limit makes that a
  // failure.
  EXPECT_GT(scripts, 150);
}

TEST(UnicodeScripts, TagsNamesAndDirections) {
  // The first letter is in the lowest byte: 'a' 0x61, 'r' 0x72, 'a' 0x61, 'b' 0x62 read from the
  // low end give 0x62617261.
  EXPECT_EQ(Tag("arab"), 0x62617261u);
  EXPECT_EQ(ScriptTagToText(Tag("lao")), "lao ");
  EXPECT_EQ(ScriptTagToDisplayText(Tag("lao")), "lao");
  EXPECT_EQ(ScriptTagFromName("Latin"), Tag("latn"));
  EXPECT_EQ(ScriptTagFromName("latin"), Tag("latn"));
  EXPECT_EQ(ScriptTagFromName("Old_Italic"), Tag("ital"));
  EXPECT_EQ(ScriptTagFromName("Devanagari"), Tag("dev2"));
  EXPECT_EQ(ScriptTagFromName("Canadian_Aboriginal"), kScriptSpecial);
  EXPECT_EQ(ScriptTagFromName("Common"), kScriptCommon);
  // An unknown name gives 0, the same answer as for the scripts newer than the table.
  EXPECT_EQ(ScriptTagFromName("No_Such_Script"), 0u);
  // Two scripts share this tag, so going back from tag to name cannot recover Katakana.
  EXPECT_EQ(GetScriptName(Tag("kana")), "Hiragana");
  EXPECT_EQ(GetScriptName(Tag("zzzz")), "Unknown");
  EXPECT_TRUE(IsKnownScriptTag(Tag("DFLT")));
  EXPECT_FALSE(IsKnownScript(Tag("dflt")));
  EXPECT_EQ(CombineTextDirections(3, 1), 3);
  // The first argument matters as well: 4 combined with 3 gives 8, but combined with 0 it stays 4.
  EXPECT_EQ(CombineTextDirections(3, 4), 8);
  EXPECT_EQ(CombineTextDirections(0, 4), 4);
  EXPECT_EQ(CombineTextDirections(2, 1), 1);
  EXPECT_EQ(CombineTextDirections(1, 1), 1);
  // Direction 1 accepts the right-to-left script and refuses the other, direction 0 does the
  // reverse, and direction 2 accepts Arabic too.
  EXPECT_TRUE(ScriptMatchesDirection(Tag("arab"), 1));
  EXPECT_FALSE(ScriptMatchesDirection(Tag("latn"), 1));
  EXPECT_TRUE(ScriptMatchesDirection(Tag("latn"), 0));
  EXPECT_FALSE(ScriptMatchesDirection(Tag("arab"), 0));
  EXPECT_TRUE(ScriptMatchesDirection(Tag("arab"), 2));
  EXPECT_TRUE(IsValidTextDirection(2));
  // CombineTextDirections can return 3, so its result must not be taken for a value that passes
  // this check.
  EXPECT_FALSE(IsValidTextDirection(3));
}

TEST(UnicodeScripts, CharacterDisplayAndControls) {
  EXPECT_EQ(CharacterToDisplayText(false, 0x41), "A");
  EXPECT_EQ(CharacterToDisplayText(false, 0x1F600), "\xF0\x9F\x98\x80");
  // A negative code gives one space, unlike the failing symbol codes below, which give an empty
  // string.
  EXPECT_EQ(CharacterToDisplayText(false, -1), " ");
  // For symbol fonts 0xF000 is taken off: 0xF041 shows as 0x41. The plain 0x41 lies outside that
  // range and shows nothing.
  EXPECT_EQ(CharacterToDisplayText(true, 0xF041), "A");
  EXPECT_EQ(CharacterToDisplayText(true, 0xF0A0), "");
  EXPECT_EQ(CharacterToDisplayText(true, 0x41), "");
  EXPECT_TRUE(IsControlCharacter(0x7));
  EXPECT_FALSE(IsControlCharacter(0x41));
  EXPECT_TRUE(IsControlCharacter(0x378));     // unassigned in Greek and Coptic
  EXPECT_TRUE(IsControlCharacter(0x2FE0));    // in no block
  // GetUnicodeCodePointInfo gives null for 0x4E01, so a missing entry alone must not make a
  // character a control.
  EXPECT_FALSE(IsControlCharacter(0x4E01));   // inside a range the table knows by its ends
  EXPECT_FALSE(IsControlCharacter(0x9FFF));
  // The block of Extension C runs on to 0x2B73F, so being inside a block is not enough; the end of
  // the assigned range decides.
  EXPECT_TRUE(IsControlCharacter(0x2B73A));   // past the last character of Extension C
}

} // namespace unicodescripts_test
} // namespace
