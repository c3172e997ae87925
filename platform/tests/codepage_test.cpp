// The system code-page conversions: the fixed ANSI table and the CJK code
// pages through iconv.
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {
namespace codepage_test {

using namespace qv::platform;

// Checks MultiByteToUtf16 and Utf16ToMultiByte against known pairs of bytes and text, in both
// directions. The decoder's last argument chooses between refusing malformed bytes and putting
// U+FFFD in their place. The encoder still succeeds when a character does not fit: it writes ?
// instead and reports that through an optional flag.
TEST(CodePage, AnsiIsWindows1252) {
  std::u16string text;
  ASSERT_TRUE(MultiByteToUtf16(CP_ACP, "A\x80\x9F\xE9\xFF", text, true));
  EXPECT_EQ(text, u"A\u20AC\u0178\u00E9\u00FF");
  for (char undefined : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
    EXPECT_FALSE(MultiByteToUtf16(1252, std::string(1, undefined), text, true)) << int(uint8_t(undefined));
    ASSERT_TRUE(MultiByteToUtf16(1252, std::string(1, undefined), text, false));
    EXPECT_EQ(text, u"\uFFFD");
  }
  std::string bytes;
  bool usedDefault = false;
  // U+4E2D is not in the table and 0xD800 is half a surrogate pair. Each becomes one ?, so five
  // UTF-16 units give five bytes.
  ASSERT_TRUE(Utf16ToMultiByte(CP_ACP, u"A\u20AC\u00E9\u4E2D\xD800", bytes, &usedDefault));
  EXPECT_EQ(bytes, "A\x80\xE9??");
  EXPECT_TRUE(usedDefault);
}

TEST(CodePage, ChineseAndKoreanCodePages) {
  const struct {
    unsigned codePage;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {936, u"A\u4E2D\u6587", "A\xD6\xD0\xCE\xC4"},
      {950, u"\u4E2D\u6587", "\xA4\xA4\xA4\xE5"},
      {949, u"\uD55C\uAE00", "\xC7\xD1\xB1\xDB"},
  };
  for (const auto& c : cases) {
    std::string bytes;
    ASSERT_TRUE(Utf16ToMultiByte(c.codePage, c.text, bytes)) << c.codePage;
    EXPECT_EQ(bytes, c.bytes) << c.codePage;
    std::u16string text;
    ASSERT_TRUE(MultiByteToUtf16(c.codePage, c.bytes, text, true)) << c.codePage;
    EXPECT_EQ(text, c.text) << c.codePage;
  }
  std::u16string text;
  EXPECT_FALSE(MultiByteToUtf16(936, "A\xD6", text, true));  // a lead byte without its trail
  ASSERT_TRUE(MultiByteToUtf16(936, "A\xD6", text, false));
  EXPECT_EQ(text, u"A\uFFFD");
  std::string bytes;
  bool usedDefault = false;
  ASSERT_TRUE(Utf16ToMultiByte(949, u"\u0E01x", bytes, &usedDefault));  // no Thai in the Korean code page
  EXPECT_EQ(bytes, "?x");
  EXPECT_TRUE(usedDefault);
  EXPECT_FALSE(IsSupportedCodePage(437));
  EXPECT_TRUE(IsSupportedCodePage(10000));
  // Lenient decoding forgives bad bytes, not an unsupported code page, so even plain ASCII is
  // refused here.
  EXPECT_FALSE(MultiByteToUtf16(437, "a", text, false));
}

} // namespace codepage_test
} // namespace
