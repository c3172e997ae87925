// Font types, usage texts, font constructors, character texts, the list's
// context sort and the drawing colours.
#include "desktop/client/fontlibrary.h"
#include "desktop/client/lists/listex.h"
#include "desktop/client/types/mapping.h"
#include "foundation/utils/colors.h"
#include "foundation/utils/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace qv {
namespace {
namespace fontlibrary_test {

TEST(FontLibrary, UsageTextsAndTrueTypeSuffix) {
  EXPECT_EQ(FontUsageText(fsNoFontSelected), "No font selected.");
  EXPECT_EQ(FontUsageText(fsAvailable), "");
  EXPECT_EQ(FontUsageText(fsTooComplex), "Font too complex.");
  EXPECT_EQ(FontUsageText(static_cast<TFontUsageStatus>(5)), "");
  EXPECT_EQ(StripTrueTypeSuffix("Arial Bold (TrueType)"), "Arial Bold");
  // The suffix goes only from the very end of the name; in the middle it is part of the name and
  // stays.
  EXPECT_EQ(StripTrueTypeSuffix("Arial (TrueType) Bold"), "Arial (TrueType) Bold");
  EXPECT_EQ(StripTrueTypeSuffix(" (TrueType)"), "");
  EXPECT_EQ(StripTrueTypeSuffix("Arial"), "Arial");
}

TEST(FontLibrary, ConstructorsCutTheFaceAndScaleThePoints) {
  const std::u16string longName = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40
  const QFont f = CreateFontByPoints(longName, 12, 700, true, fqNonAntialiased);
  // The face is cut to 31 UTF-16 units, so 40 letters end at "e", the 26 capitals plus five.
  EXPECT_EQ(f.family(), QString::fromUtf16(longName.data(), 31));
  const int ppi = InitScreenPixelsPerInch();
  EXPECT_GT(ppi, 0);
  // A point is 1/72 inch: at 96 pixels per inch, 12 points make 12 * 96 / 72 = 16 pixels.
  EXPECT_EQ(f.pixelSize(), static_cast<int>(std::lround(12.0 * ppi / 72)));
  EXPECT_EQ(f.weight(), QFont::Bold);
  EXPECT_TRUE(f.italic());
  EXPECT_EQ(f.styleStrategy() & QFont::NoAntialias, QFont::NoAntialias);
  // Here the size is already in pixels, so the screen resolution plays no part; weight 0 comes out
  // as normal.
  const QFont h = CreateFontByHeight(u"DejaVu Sans", 20, 0, false, fqDefault);
  EXPECT_EQ(h.pixelSize(), 20);
  EXPECT_EQ(h.weight(), QFont::Normal);
}

TEST(Mapping, CodePointTexts) {
  std::u16string t;
  CodePointToText(false, t, 0x1F600);
  // Beyond 0xFFFF a surrogate pair is needed: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
  // give 0xD83D and lower ten 0xDE00.
  EXPECT_EQ(t, (std::u16string{0xD83D, 0xDE00}));
  // Negative values, noncharacters, a lone surrogate and a value past 0x10FFFF each become one
  // space, never an empty or malformed text.
  for (int64_t bad : {int64_t{-1}, int64_t{0xFFFE}, int64_t{0xFFFF}, int64_t{0xD800}, int64_t{0xFDD0},
                      int64_t{0x110000}}) {
    CodePointToText(false, t, bad);
    EXPECT_EQ(t, u" ") << bad;
  }
  // With the symbol flag, codes sit at 0xF000 plus the character: 0xF041 gives 0x41, "A". A plain
  // 0x41 lies outside that range, and 0xF07F leads to the control character 0x7F, so both give a
  // space.
  CodePointToText(true, t, 0xF041);
  EXPECT_EQ(t, u"A");
  CodePointToText(true, t, 0x41);
  EXPECT_EQ(t, u" ");
  CodePointToText(true, t, 0xF07F);
  EXPECT_EQ(t, u" ");

  uint32_t flags = 0;
  DisplayText({5, 0x41}, false, t, flags);
  EXPECT_EQ(t, u"A");
  EXPECT_EQ(flags, 0u);
  // A character beyond 0xFFFF is drawn by its glyph index, here 7, as the text's single unit, and
  // the flag tells the drawing call so.
  DisplayText({7, 0x1F600}, false, t, flags);
  EXPECT_EQ(t, std::u16string(1, char16_t{7}));
  EXPECT_EQ(flags, kTextOutGlyphIndex);
  // The flag is added to the caller's bits, so the 1 must survive.
  flags = 1;
  DisplayText({9, 0x41}, true, t, flags);
  EXPECT_EQ(t, std::u16string(1, char16_t{9}));
  EXPECT_EQ(flags, 1u | kTextOutGlyphIndex);
  // Without a glyph (-1) the text falls back to the character itself, even beyond 0xFFFF.
  DisplayText({-1, 0x1F600}, false, t, flags);
  EXPECT_EQ(t, (std::u16string{0xD83D, 0xDE00}));

  std::string s;
  SymbolCodeToText(true, true, s, 0xF041);
  EXPECT_EQ(s, FormatNumberOrHex(true, 0x41));
  SymbolCodeToText(false, false, s, -3);
  EXPECT_EQ(s, "");
  // 0xF0E9 loses its 0xF000 offset and becomes 0xE9, which takes two bytes in UTF-8.
  SymbolCodeToLatin1Text(true, s, 0xF0E9);
  EXPECT_EQ(s, "\xC3\xA9");
  SymbolCodeToLatin1Text(false, s, 0x80);
  EXPECT_EQ(s, "");
  SymbolCodeToLatin1Text(false, s, 0x7E);
  EXPECT_EQ(s, "~");
}

TEST(Mapping, CodePages) {
  EXPECT_EQ(CodePageCharToUnicode(0x80, 1252), 0x20AC);
  EXPECT_EQ(CodePageCharToUnicode(0x81, 1252), -1);  // undefined in 1252
  EXPECT_EQ(CodePageCharToUnicode(-1, 1252), -1);
  // A double-byte code carries its lead byte, 0xB0, in the high half.
  EXPECT_EQ(CodePageCharToUnicode(0xB0A1, 936), 0x554A);
}

TEST(ListEx, SortExSeesTheListAndNeverComparesAnItemWithItself) {
  std::vector<int> values(200);
  std::iota(values.begin(), values.end(), 0);
  std::shuffle(values.begin(), values.end(), std::mt19937(7));
  TListEx<int> list;
  // The list holds pointers into the vector, so the vector must not grow while the list is in use.
  for (int& v : values)
    list.Add(&v);
  int selfCalls = 0;
  list.SortEx([&](const TListEx<int>& aList, int* a, int* b) {
    EXPECT_EQ(&aList, &list);
    selfCalls += a == b;
    return *a < *b ? -1 : *a > *b ? 1 : 0;
  });
  EXPECT_EQ(selfCalls, 0);
  for (int i = 0; i < list.Count(); ++i)
    EXPECT_EQ(*list.Items(i), i);

  TListEx<int> one;
  int x = 1;
  one.Add(&x);
  // With one item there is nothing to compare, so any call of the comparer fails the test.
  one.SortEx([](const TListEx<int>&, int*, int*) -> int { ADD_FAILURE(); return 0; });
}

TEST(Colors, ShadesAndTheme) {
  EXPECT_EQ(ShiftColorContrast(0x000000, 15), 0x0F0F0Fu);
  EXPECT_EQ(ShiftColorContrast(0xFFFFFF, 15), 0xF0F0F0u);
  EXPECT_EQ(ColorLuminance(0xFFFFFF), 255);
  EXPECT_EQ(ColorLuminance(0xFF000005), ColorLuminance(0xFFFFFF));  // system window colour
  // Channels are clamped one by one and the top byte is kept: 0x10 + 20 = 0x24, while 0xF0 + 20
  // stops at 0xFF.
  EXPECT_EQ(TransformColorChannels(0x7F10F0F0, 20), 0x7F24FFFFu);
  EXPECT_EQ(TransformColorChannels(0x000A0B0C, -11), 0x00000001u);
  EXPECT_EQ(ColorGreyValue(0x102030, 0), 0x20);
  // The weights are 0.21, 0.71 and 0.07 for 16, 32 and 48; the sum, 29.44, becomes 29.
  EXPECT_EQ(ColorGreyValue(0x102030, 1), 29);  // 3.36 + 22.72 + 3.36
  EXPECT_EQ(ColorGreyValue(0x102030, 2), 0x20);
  EXPECT_EQ(ColorToAlphaColor(0x0000FF, 0x80), 0x80FF0000u);
  EXPECT_EQ(SwapRedBlue(0xAA112233), 0x00332211u);
  TFontTreeViewTheme theme;
  // Filled with a value no check expects, so that even the zero in entry 8 must have been written
  // by the scheme.
  theme.Colors.fill(0x12345678);
  InitPanelColorScheme(theme);
  EXPECT_EQ(theme.Colors[2], 0xF0F0F0u);
  EXPECT_EQ(theme.Colors[7], 0xEEE6E6u);
  EXPECT_EQ(theme.Colors[11], 0xC9F0F0u);
  EXPECT_EQ(theme.Colors[13], 0xC0E7E7u);
  EXPECT_EQ(theme.Colors[15], 0xB1D8D8u);
  EXPECT_EQ(theme.Colors[28], 0xFF9933u);
  EXPECT_EQ(theme.Colors[8], 0u);
}

} // namespace fontlibrary_test
} // namespace
} // namespace qv
