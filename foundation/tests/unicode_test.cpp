/*
 * Checks the conversions between UTF-8, UTF-16, UTF-32 and little-endian UTF-16 bytes. Tables of
 * hand-written bytes fix the results for ill-formed input, where the number of replacement
 * characters matters. Round trips then cover the well-formed range, and a long mixed text compares
 * the functions with each other, including the length worked out ahead of a conversion.
 */
#include "foundation/rtl/unicode.h"

#include <gtest/gtest.h>

namespace {
namespace unicode_test {

using namespace qv;

TEST(Unicode, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
  // The longest start of a valid sequence gives one U+FFFD, and any other bad byte gives its own.
  // E1 80 could have gone on, so it counts once and the following "A" is kept. After E0 the byte
  // 80 is not allowed, so E0 80 AF gives three.
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},       // overlong three-byte
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE1\x80" "A", u"\uFFFD" "A"},               // truncated, next byte starts anew
      {"\xF0\x9F\x98", u"\uFFFD"},                   // truncated at the end
      {"\x80\xBF", u"\uFFFD\uFFFD"},                 // stray continuation bytes
      {"\xFE\xFF", u"\uFFFD\uFFFD"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    // The length counts UTF-16 units, not characters: the second case has four characters but five
    // units, as the last needs a surrogate pair.
    EXPECT_EQ(Utf16Length(c.in), c.out.size()) << c.in;
  }
}

// The first ill-formed byte is found; an encoded U+FFFD is well-formed.
TEST(Unicode, TheFirstIllFormedSequenceIsFound) {
  // At is the offset where the bad sequence starts, not where it breaks off: "x\xE2\x82" gives 1.
  // Well-formed text gives npos.
  const struct {
    std::string_view Text;
    size_t At;
  } cases[] = {
      {"", std::string_view::npos},
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::string_view::npos},
      {"\xEF\xBF\xBD", std::string_view::npos},
      {"ab\x80", 2},              // a lone continuation byte
      {"a\xC0\x80", 1},          // overlong
      {"a\xE0\x80\x80", 1},     // overlong
      {"ab\xED\xA0\x80", 2},    // a surrogate
      {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
      {"x\xE2\x82", 1},         // cut short at the end
      {"\xEF\xBFx", 0},          // cut short before text
      {"ok\xFF", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InvalidUtf8At(c.Text), c.At) << ::testing::PrintToString(std::string(c.Text));
}

TEST(Unicode, UnpairedSurrogatesBecomeReplacements) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\xD83D", "\xEF\xBF\xBD"},
      {u"\xDE00", "\xEF\xBF\xBD"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\xD83Dx", "\xEF\xBF\xBDx"},
      {u"\x7F\x80\x7FF\x800\xFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
}

TEST(Unicode, EveryScalarValueRoundTrips) {
  // Takes each value below 0x20000 and then every 97th, which keeps the run short while still
  // reaching all higher planes.
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x20000 ? 1 : 97)) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
      continue;
    std::u16string u;
    if (cp < 0x10000) {
      u.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D, and its lower ten,
      // 0x200, give DE00.
      u.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      u.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    const std::string utf8 = Utf16ToUtf8(u);
    ASSERT_EQ(Utf8ToUtf16(utf8), u) << static_cast<uint32_t>(cp);
    ASSERT_EQ(Utf8ToUtf32(utf8), std::u32string(1, cp)) << static_cast<uint32_t>(cp);
    ASSERT_EQ(Utf32ToUtf8(std::u32string(1, cp)), utf8) << static_cast<uint32_t>(cp);
  }
  // UTF-32 input can be wrong too: a surrogate and a value above 10FFFF each become one U+FFFD.
  EXPECT_EQ(Utf32ToUtf8(std::u32string{U'a', char32_t(0xD800), char32_t(0x110000)}), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf32("a\xC3"), (std::u32string{U'a', char32_t(0xFFFD)}));
}

TEST(Unicode, LittleEndianImages) {
  const std::string le = Utf8ToUtf16LE("A\u20AC\U0001F600");
  EXPECT_EQ(le, std::string("\x41\x00\xAC\x20\x3D\xD8\x00\xDE", 8));
  // The count is in 16-bit units, not bytes, hence the division by two.
  EXPECT_EQ(Utf16LEToUtf8(le.data(), le.size() / 2), "A\u20AC\U0001F600");
  EXPECT_EQ(Utf16LEToUtf16(le.data(), 2), u"A\u20AC");
  // This unit is swapped like any other and is not taken for a byte order mark.
  EXPECT_EQ(Utf16ToUtf16LE(u"\xFFFE"), std::string("\xFE\xFF", 2));
}

// Whole texts mixing every width, with surrogates paired and alone at
// every position: the size worked out first must be the size written.
TEST(Unicode, LongMixedTexts) {
  const std::u16string pieces[] = {u"plain ascii run ", u"\u00e9\u00df", u"\u20ac\u4e00", u"\U0001F600",
                                   u"\xD83D", u"\xDE00", u"\x7F\x80\x7FF\x800"};
  std::u16string text;
  // The i * 7 term drops out modulo 7, so each piece comes three times in a row. Where the last
  // D83D meets the first DE00 they form a true pair, leaving two of each alone.
  for (int i = 0; text.size() < 100000; ++i)
    text += pieces[(i * 7 + i / 3) % 7];
  // The same text without its lone surrogates, and how many there were.
  std::u16string valid;
  size_t alone = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    // A true pair is copied whole, and i++ steps over its low half so that it is not counted as
    // alone.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      valid += text.substr(i++, 2);
    else if (high || low)
      ++alone;
    else
      valid += u;
  }
  // Without lone surrogates the size check below would prove nothing about replacements.
  ASSERT_GT(alone, 0u);
  const std::string utf8 = Utf16ToUtf8(text);
  EXPECT_EQ(utf8.size(), Utf16ToUtf8(valid).size() + 3 * alone);  // each one U+FFFD
  EXPECT_EQ(Utf16LEToUtf8(Utf16ToUtf16LE(text).data(), text.size()), utf8);
  // This text differs from the first, as its lone surrogates are now U+FFFD; from here on
  // conversion loses nothing.
  const std::u16string back = Utf8ToUtf16(utf8);
  EXPECT_EQ(Utf16Length(utf8), back.size());
  EXPECT_EQ(Utf16ToUtf8(back), utf8);
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(valid)), valid);
}

} // namespace unicode_test
} // namespace
