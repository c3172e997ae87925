// Glyph names and code points, name makers, legacy codes, display texts, and
// glyph-name sequences.
#include "fontengine/base/glyphnameloops.h"
#include "fontengine/base/glyphnames.h"
#include "foundation/rtl/sysutils.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {
namespace glyphnames_test {

using namespace qv;
using namespace qv::fontengine;

// Restores the process-wide display mode and lists a test changes.
struct ProcessState {
  // Puts back mode 1, a point as decimal separator and no installed lists. DisplayTexts expects
  // mode 1 at its start, and CodePointsWithoutLists expects no lists, whatever ran before them.
  ~ProcessState() {
    SetHexDisplayMode(1);
    InstallGlyphNameList(nullptr);
    InstallAlternateGlyphNameList(nullptr);
    InstallGlyphNameMappingList(nullptr);
    FormatSettings().DecimalSeparator = '.';
  }
};

// Returns the names even when the expansion was cut short; pass aComplete to learn whether it was.
std::vector<std::string> Expand(std::string_view aText, bool* aComplete = nullptr) {
  std::vector<std::string> names;
  const bool complete = ExpandGlyphNameLoops(aText, names);
  if (aComplete)
    *aComplete = complete;
  return names;
}

using Names = std::vector<std::string>;

TEST(GlyphNames, CodePointsWithoutLists) {
  // Without a list an ordinary character has no name, while the control codes 0 and 10 still have
  // theirs. For code point 0 the caller's fallback wins over .null.
  EXPECT_EQ(GlyphNameForCodePoint(0x41), "");
  EXPECT_EQ(GlyphNameForCodePoint(10), "nonmarkingreturn");
  EXPECT_EQ(GlyphNameForCodePoint(0), ".null");
  EXPECT_EQ(GlyphNameForCodePointEx(0, "x"), "x");
  EXPECT_EQ(MapGlyphName("a"), "");
  // The strict reading: prefixes are case-sensitive, surrounding spaces are ignored, and uni needs
  // groups of four hex digits. Two groups make two characters, so there is no single code point to
  // return. Surrogates and values above 0x10FFFF give -1.
  const struct {
    const char* name;
    int32_t codePoint;
  } single[] = {{"uni0041", 0x41}, {"uni00410042", -1}, {"u1F600", 0x1F600}, {"uniD800", -1},
                {"A", -1},         {"u0041", 0x41},     {"u110000", -1},     {"uni004", -1},
                {" uni0041 ", 0x41}, {"Uni0041", -1}};
  for (const auto& c : single)
    EXPECT_EQ(CodePointFromGlyphName(c.name), c.codePoint) << c.name;

  TIntegerList cps;
  EXPECT_TRUE(CodePointsFromGlyphName("uni00410042", cps));
  EXPECT_EQ(cps.ToCommaSeparated(), "65,66");
  // The list is emptied on entry and keeps what was read before the bad group: 65 stands alone
  // instead of following the earlier 65,66.
  EXPECT_FALSE(CodePointsFromGlyphName("uni0041ZZZZ", cps));
  EXPECT_EQ(cps.ToCommaSeparated(), "65");
  EXPECT_FALSE(CodePointsFromGlyphName("Uni0041", cps));

  // The list's own reading is looser than the free function's: it takes Uni and U, a dollar sign
  // for hex, plain decimal numbers and five digits after uni. A malformed 0x number throws instead
  // of giving -1.
  TAdobeGlyphList list;
  EXPECT_EQ(list.CodePointFromName("Uni0041"), 0x41);
  EXPECT_EQ(list.CodePointFromName("U0041"), 0x41);
  EXPECT_EQ(list.CodePointFromName("u0000"), -1);
  EXPECT_EQ(list.CodePointFromName("$41"), 0x41);
  EXPECT_EQ(list.CodePointFromName("65"), 65);
  EXPECT_EQ(list.CodePointFromName("uniFFFFF"), 0xFFFFF);
  EXPECT_EQ(list.CodePointFromName("uniD800"), -1);
  EXPECT_THROW(list.CodePointFromName("0xZZ"), EConvertError);
  // Names made from a number have at least four hex digits, so 0xE9 is padded to u00E9 and 0x1F600
  // keeps its five. A surrogate gets no name.
  EXPECT_EQ(list.NameOrUniName(0xE9), "u00E9");
  EXPECT_EQ(list.NameOrUniName(0x1F600), "u1F600");
  EXPECT_EQ(list.NameOrUniName(0xD800), "");
}

// With the glyph lists installed: AGL names from fontTools map both ways.
TEST(GlyphNames, InstalledListsAndAglNames) {
  // Declared before anything is installed, so that the lists are removed even when the ASSERT
  // below leaves the test early.
  ProcessState restore;
  // Prints one decimal code point and one name a line, the order in which the loop below reads
  // them.
  std::istringstream agl(qv::testing::RunProgram(
      {"/usr/bin/python3", "-c",
       "from fontTools.agl import AGL2UV\nfor n, u in sorted(AGL2UV.items()): print(u, n)"}));
  auto list = std::make_unique<TAdobeGlyphList>();
  int32_t cp = 0;
  std::string name;
  while (agl >> cp >> name)
    list->Add(cp, name);
  // Stops here if the script delivered little or nothing, since the lookups below would then fail
  // for a reason that has nothing to do with them.
  ASSERT_GT(list->Count(), 500);
  // The lines arrive in name order, so the list is brought into code point order before it is
  // installed.
  list->SortByCodepoint();
  InstallGlyphNameList(std::move(list));
  EXPECT_EQ(GlyphNameForCodePoint(0xC1), "Aacute");
  EXPECT_EQ(GlyphNameForCodePointEx(0xC1, ""), "Aacute");
  // A code point missing from the list gets the fallback if there is one, and a made-up u name if
  // the fallback is empty.
  EXPECT_EQ(GlyphNameForCodePointEx(0x1F600, ""), "u1F600");
  EXPECT_EQ(GlyphNameForCodePointEx(0x1F600, "fallback"), "fallback");
  EXPECT_EQ(GlyphNameForCodePointEx(13, "x"), "nonmarkingreturn");
  EXPECT_EQ(CodePointFromGlyphName("Aacute"), 0xC1);
  EXPECT_EQ(CodePointFromGlyphName("uni00C1"), 0xC1);
  EXPECT_EQ(GlyphNameList()->FindEntryByCodePoint(0x41)->Name, "A");

  auto alternates = std::make_unique<TAdobeGlyphList>();
  // The same alternate entry serves both directions, from name to code point and back, while A
  // remains the default name.
  alternates->Add(0x41, "Alpha-latin");
  InstallAlternateGlyphNameList(std::move(alternates));
  EXPECT_EQ(CodePointFromGlyphName("Alpha-latin"), 0x41);
  EXPECT_EQ(GetAlternateGlyphName(0x41), "Alpha-latin");
  auto mapping = std::make_unique<TGlyphNameMappingList>();
  // The mapping is looked up by the second name and gives the first: afii10017 leads to uni0410.
  mapping->Add("uni0410", "afii10017");
  InstallGlyphNameMappingList(std::move(mapping));
  EXPECT_EQ(MapGlyphName("afii10017"), "uni0410");

  // Sequences compare names by what they stand for: A and uni0041 are one glyph.
  EXPECT_EQ(Expand("A uni0041 B.sc uni0042.sc"), (Names{"A", "B.sc"}));
}

TEST(GlyphNames, NameMakers) {
  // A leading digit gets an underscore before it, the space becomes an underscore and the
  // exclamation mark is dropped.
  EXPECT_EQ(MakeValidGlyphName("1st glyph!"), "_1st_glyph");
  // A leading dot also gets an underscore, with .notdef exempt.
  EXPECT_EQ(MakeValidGlyphName(".alt"), "_.alt");
  EXPECT_EQ(MakeValidGlyphName(".notdef"), ".notdef");
  // Names are cut at 63 characters.
  EXPECT_EQ(MakeValidGlyphName(std::string(70, 'a')).size(), 63u);
  EXPECT_EQ(MakeValidGlyphName("\xC3\xA9t\xC3\xA9"), "t");
  // The hyphen in the family name is removed, so the one left in the result marks where the style
  // begins.
  EXPECT_EQ(MakePostScriptFontName("My-Font", "Bold Italic"), "MyFont-BoldItalic");
  EXPECT_EQ(MakePostScriptFontName("Sans", ""), "Sans");
  EXPECT_EQ(MakeValidPostScriptName("a(b)c/d<e>[f]{g}%h i"), "abcdefghi");
  EXPECT_EQ(NormalizeSpaces("  a\t\t b\xC3\xA9\n"), "a b");
  std::string base, style;
  int32_t number = 0;
  // The number needs three digits and a value above zero, so .1 and .000 are both refused.
  EXPECT_TRUE(SplitNumberSuffix("a.001", base, number));
  EXPECT_EQ(base, "a");
  EXPECT_EQ(number, 1);
  EXPECT_FALSE(SplitNumberSuffix("a.000", base, number));
  EXPECT_FALSE(SplitNumberSuffix("a.1", base, number));
  // The flag decides whether style words are looked for. When it is true, the space before the
  // style stays with the base; when it is false, the whole name is the base and the style is
  // Regular.
  SplitStyleSuffix("Sans Bold", true, base, style);
  EXPECT_EQ(base, "Sans ");
  EXPECT_EQ(style, "Bold");
  SplitStyleSuffix("Sans Bold Italic", true, base, style);
  EXPECT_EQ(style, "Bold Italic");
  SplitStyleSuffix("Sans Bold", false, base, style);
  EXPECT_EQ(style, "Regular");
  EXPECT_EQ(base, "Sans Bold");
  SplitStyleSuffix("Sans", false, base, style);
  EXPECT_EQ(base, "Sans");
  EXPECT_EQ(style, "Regular");

  std::string text = "a::b::c", head;
  // The head is cut off at the first separator and the text keeps the rest without it. If no
  // separator is found, as with the semicolon below, the head takes everything and the text ends
  // up empty.
  ExtractToken(text, "::", head);
  EXPECT_EQ(head, "a");
  EXPECT_EQ(text, "b::c");
  ExtractTokenAlt(text, ";", head);
  EXPECT_EQ(head, "b::c");
  EXPECT_EQ(text, "");
  std::string left, right;
  EXPECT_FALSE(SplitAtSeparator("abc", "=", left, right));
  // The first equals sign splits, so later ones stay in the right part.
  EXPECT_TRUE(SplitAtSeparator("a=b=c", "=", left, right));
  EXPECT_EQ(right, "b=c");
  // The leading text is matched without regard to case, the trailing one exactly, which is why .SC
  // leaves a.sc alone.
  EXPECT_EQ(RemoveLeadingText("UNIabc", "uni"), "abc");
  std::string trailing = "a.sc";
  EXPECT_FALSE(RemoveTrailingText(trailing, ".SC"));
  EXPECT_TRUE(RemoveTrailingText(trailing, ".sc"));
  EXPECT_EQ(XmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;");
  EXPECT_EQ(GlyphTypeToString(gtHybrid), "Hybrid");
  EXPECT_EQ(GlyphTypeToString(9), "Unknown");
}

TEST(GlyphNames, LegacyCodes) {
  // In Adobe's StandardEncoding the codes 0x27 and 0x60 are the curly single quotes, not the ASCII
  // characters at those positions.
  EXPECT_EQ(StandardEncodingToUnicode(0x27), 0x2019);
  EXPECT_EQ(StandardEncodingToUnicode(0x60), 0x2018);
  EXPECT_EQ(StandardEncodingToUnicode(0x41), 0x41);
  EXPECT_EQ(StandardEncodingToUnicode(0xAE), 0xFB01);
  EXPECT_EQ(StandardEncodingToUnicode(0x80), -1);
  // The two directions do not mirror each other at 219: the euro sign is written to it, but
  // reading it back gives the currency sign.
  EXPECT_EQ(UnicodeToMacCode(0x20AC), 219);
  EXPECT_EQ(MacCodeToUnicode(219), 0xA4);
  EXPECT_EQ(UnicodeToMacCode(0xE9), 0x8E);
  EXPECT_EQ(UnicodeToMacCode(13), 13);
  EXPECT_EQ(UnicodeToMacCode(0x011E), -1);  // Gbreve: in the glyph order, not in Mac OS Roman
  EXPECT_EQ(MacCodeToUnicode(0x8E), 0xE9);
  EXPECT_EQ(MacCodeToUnicode(0xF0), 0xF8FF);
  // Mac OS Roman both ways: CR and LF kept; a character without a code takes
  // the code of the ANSI code page's byte for it, which is "?" for a CJK one.
  EXPECT_EQ(UnicodeTextToMacRoman("Caf\xC3\xA9\r\n\xE2\x82\xAC\xE4\xB8\xAD\xC5\xA0"), "Caf\x8E\r\n\xDB?");
  // CR and LF survive, while another control character such as 0x01 is turned into a space.
  EXPECT_EQ(MacRomanToUnicodeText("Caf\x8E\r\n\x01"), "Caf\xC3\xA9\r\n ");
  // A symbol code is 0xF000 plus a byte of the ANSI code page: 0xF080 is byte 0x80, the euro sign.
  // Values outside that block, 0x141 for one, give -1.
  EXPECT_EQ(SymbolCodeToUnicode(0xF041), 0x41);
  EXPECT_EQ(SymbolCodeToUnicode(0xF080), 0x20AC);
  EXPECT_EQ(SymbolCodeToUnicode(0xF081), -1);  // undefined in the ANSI code page
  EXPECT_EQ(SymbolCodeToUnicode(0x141), -1);
  EXPECT_EQ(SymbolCodeToUnicode(-1), -1);
  EXPECT_EQ(UnicodeToSymbolCode(0x41), 0xF041);
  EXPECT_EQ(UnicodeToSymbolCode(0x20AC), 0xF080);
  EXPECT_EQ(UnicodeToSymbolCode(0x4E2D), -1);
  // Noncharacters are the last two code points of a plane and the block 0xFDD0 to 0xFDEF, so
  // 0xFDF0 is the first one past it.
  EXPECT_TRUE(IsNoncharacterOrSurrogate(0x1FFFE));
  EXPECT_TRUE(IsNoncharacterOrSurrogate(0xFDD0));
  EXPECT_FALSE(IsNoncharacterOrSurrogate(0xFDF0));
}

TEST(GlyphNames, DisplayTexts) {
  ProcessState restore;
  EXPECT_EQ(HexDisplayMode(), 1);
  // Mode 1 writes a dollar sign before hex digits, mode 2 writes 0x, mode 0 decimal and mode 3
  // bare hex. The hex width grows with the value: two digits for 0x41, four for 0x100.
  EXPECT_EQ(CodePointToDisplayText(0x41), "$41");
  SetHexDisplayMode(2);
  EXPECT_EQ(CodePointToDisplayText(256), "0x0100");
  EXPECT_EQ(CodePointRangeToDisplayText(0x41, 0x5A), "0x41-0x5A");
  EXPECT_EQ(CodePointRangeToDisplayText(0x41, 0x41), "0x41");
  SetHexDisplayMode(0);
  EXPECT_EQ(CodePointToDisplayText(0x41), "65");
  // Bare digits follow the mode: 41 is forty-one in mode 0 and 0x41 in mode 3. A prefix settles
  // the base whatever the mode.
  EXPECT_EQ(DisplayTextToCodePoint("41"), 41);
  EXPECT_EQ(DisplayTextToCodePoint("$41"), 0x41);
  SetHexDisplayMode(3);
  EXPECT_EQ(CodePointToDisplayText(0x1F600), "1F600");
  EXPECT_EQ(DisplayTextToCodePoint(" 41 "), 0x41);
  EXPECT_EQ(DisplayTextToCodePoint("0x41"), 0x41);
  EXPECT_EQ(DisplayTextToCodePoint("zz"), -1);
  EXPECT_EQ(IndexToDisplayText(-1), "");
  EXPECT_EQ(IndexToDisplayText(12), "12");

  // The sum is 0.30000000000000004 as a double; the text must not show that tail.
  EXPECT_EQ(FloatToInvariantText(0.1 + 0.2), "0.3");
  // Process-wide, and put back by ProcessState. The display functions follow this separator, while
  // the invariant ones keep the point and refuse 1,5.
  FormatSettings().DecimalSeparator = ',';
  // The first argument asks for more decimals: 1.256 is rounded to two places without it and keeps
  // three with it.
  EXPECT_EQ(FloatToDisplayText(false, 1.256), "1,26");
  EXPECT_EQ(FloatToDisplayText(true, 1.256), "1,256");
  EXPECT_EQ(FloatToInvariantText(1.5), "1.5");
  double v = 0;
  EXPECT_TRUE(TryDisplayTextToFloat("1,5", v));
  EXPECT_FALSE(TryInvariantTextToFloat("1,5", v));
  EXPECT_EQ(InvariantTextToFloatDef("x", 7), 7);
  EXPECT_THROW(InvariantTextToFloat("x"), EConvertError);
}

TEST(GlyphNameLoops, ExpandAndCompact) {
  // A hyphen makes a range only when both ends fit one ascending sequence; c-a and a range across
  // the surrogates stay single names and still count as complete. A vertical bar stands for a
  // hyphen that is part of a name. Repeated names are dropped, and an unclosed quote runs to the
  // end of the text.
  const struct {
    const char* text;
    Names names;
  } cases[] = {
      {"a-e A", {"a", "b", "c", "d", "e", "A"}},
      {"zero.sc-three.sc", {"zero.sc", "one.sc", "two.sc", "three.sc"}},
      {"uni0041-uni0043", {"uni0041", "uni0042", "uni0043"}},
      {"u1F600-u1F602", {"u1F600", "u1F601", "u1F602"}},
      {"01-03", {"01", "02", "03"}},
      {"uniD7FF-uniE000", {"uniD7FF-uniE000"}},
      {"a-c a", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"c-a", {"c-a"}},
      {"a , b\r\nc", {"a", "b", "c"}},
      {"x|y", {"x-y"}},
      {"a=b+c d", {"a=b+c", "d"}},
      {"\"open", {"open"}},
      {"a-e uni0041-uni0043", {"a", "b", "c", "d", "e", "uni0041", "uni0042", "uni0043"}},
  };
  for (const auto& c : cases) {
    bool complete = false;
    EXPECT_EQ(Expand(c.text, &complete), c.names) << c.text;
    EXPECT_TRUE(complete) << c.text;
  }
  EXPECT_EQ(CompactGlyphNameLoops({"a", "b", "c", "d", "x"}), "a-d x");
  // Two neighbours stay as they are; a run of three, such as uni0041 to uni0043, is shortened.
  EXPECT_EQ(CompactGlyphNameLoops({"a", "b", "x"}), "a b x");
  // A name with a space is put in quotes, and a quote inside a name is doubled.
  EXPECT_EQ(CompactGlyphNameLoops({"a b", "say \"hi\""}), "\"a b\" \"say \"\"hi\"\"\"");
  // Three successive code points, but the name form changes from uni to u after 0xFFFF, so no
  // range is written.
  EXPECT_EQ(CompactGlyphNameLoops({"uniFFFE", "uniFFFF", "u10000"}), "uniFFFE uniFFFF u10000");
  for (const char* text : {"a-e uni0041-uni0043", "zero.sc-nine.sc one.01-one.12 u1F600-u1F64F $20-$7E",
                           "A B x-z 001-120"}) {
    const Names names = Expand(text);
    // What must hold is that the shortened text expands to the same names again, whatever form it
    // takes.
    EXPECT_EQ(Expand(CompactGlyphNameLoops(names)), names) << text;
  }
  EXPECT_EQ(CompactGlyphNameLoops(Expand("a-e uni0041-uni0043")), "a-e uni0041-uni0043");
}

TEST(GlyphNameLoops, LimitAndDetection) {
  bool complete = true;
  const Names names = Expand("u10000-u14E1F", &complete);  // 20000 names
  EXPECT_FALSE(complete);
  // The first 10000 names are kept: the last is 0x10000 + 9999 = 0x1270F.
  EXPECT_EQ(names.size(), kMaxExpandedGlyphNames);
  EXPECT_EQ(names.back(), "u1270F");
  // The flag is set anew by the call, so the false left by the cut-off expansion does not linger.
  Expand("a b", &complete);
  EXPECT_TRUE(complete);

  TLoopInfo info;
  ASSERT_TRUE(DetectLoop("u0FFF0", "u10005", info));
  // This counts the hex digits of the names, not the names: 0x0FFF0 to 0x10005 is 22 code points.
  // It also keeps the leading zero in u0FFF0.
  EXPECT_EQ(info.vLength, 5);
  EXPECT_EQ(LoopName(info, 0), "u0FFF0");
  // Different suffixes rule out a sequence, and the record is reset even though the call before
  // had filled it.
  EXPECT_FALSE(DetectLoop("a.sc", "c.alt", info));
  EXPECT_EQ(info.vLoopType, ltNone);
  EXPECT_TRUE(DetectLoop("0x41", "0x43", info));
  // Names are made with four digits here, although the ends were given with two.
  EXPECT_EQ(LoopName(info, 1), "0x0042");
  EXPECT_TRUE(IsValidCodePointRange(0xE000, 0xFFFF, false));
  EXPECT_FALSE(IsValidCodePointRange(0xD000, 0xE000, true));
  EXPECT_FALSE(IsValidCodePointRange(0x10, 0x10000, false));
  EXPECT_EQ(DigitName('7'), "seven");
  EXPECT_EQ(DigitFromName("nine"), 9);
  EXPECT_EQ(DigitFromName("ten"), -1);
}

} // namespace glyphnames_test
} // namespace
