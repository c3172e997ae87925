/*
 * Compares the runtime formatter, and the size and number texts beside it, with exact expected
 * strings. Format raises EConvertError when a format does not fit its arguments, while SafeFormat
 * returns the same failure as text, so both are given such mistakes.
 */
#include "foundation/rtl/format.h"
#include "foundation/utils/format.h"

#include <gtest/gtest.h>

namespace {
namespace format_test {

using namespace qv;

TEST(Format, RuntimeFormatTypes) {
  // Precision means least digits for integers (-5 with %.3d gives -005), greatest length for
  // strings and decimals for %f. An index also moves the position for what follows: after %1:s and
  // %0:s a plain %s takes argument 1, hence "b a b".
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("%d|%5d|%-5d|%.3d", {42, 7, 7, -5}), "42|    7|7    |-005"},
      {Format("%u %x %.4x", {4000000000u, 255, 256}), "4000000000 FF 0100"},
      {Format("%s|%6s|%-6s|%.2s", {"ab", "ab", "ab", "abcdef"}), "ab|    ab|ab    |ab"},
      {Format("%f %.0f %.3f", {1.5, 2.5, 3.14159}), "1.50 2 3.142"},
      {Format("%n", {1234567.891}), "1,234,567.89"},
      {Format("%e", {1500.0}), "1.50000000000000E+003"},
      {Format("%g %g", {0.5, 1e20}), "0.5 1E+20"},
      {Format("%.*f %sB", {2, 1.5, "k"}), "1.50 kB"},
      {Format("%1:s %0:s %s", {"a", "b"}), "b a b"},
      {Format("100%% %s", {'c'}), "100% c"},
      {Format("%x", {-1}), "FFFFFFFF"},
      {FloatToStr(1.5), "1.5"},
      {FloatToStr(1e20), "1E20"},
      {FloatToStr(-1.5e-5), "-1.5E-5"},
      {FloatToStr(0.1), "0.1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.want);
}

TEST(Format, MismatchRaisesConvertError) {
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {12}), EConvertError);
  EXPECT_THROW(Format("%d %d", {1}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
  EXPECT_THROW(Format("trailing %", {}), EConvertError);
}

TEST(SafeFormat, NeverRaises) {
  EXPECT_EQ(SafeFormat("%d items", {3}), "3 items");
  EXPECT_EQ(SafeFormat("%d", {"x"}),
            "Format raised an EConvertError exception for %d Message: Format '%d' invalid or incompatible with argument");
  // Searching backwards from position 0 can match only at the start, so this compares a prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(SafeFormat("%s %s", {"x"}).rfind("Format raised an EConvertError exception for %s %s Message: No argument", 0),
            0u);
}

TEST(SizeTexts, Formatters) {
  // Takes precision, value and unit prefix. The argument after the precision picks steps of 1000
  // (0, kB) or 1024 (1, MiB); 1ull << 61 is 2 * 2^60 and so 2 EiB. Values below the first step
  // show no decimals.
  const char* f = "%.*f %sB";
  EXPECT_EQ(FormatBytes(f, 2, 0, 999), "999 B");
  EXPECT_EQ(FormatBytes(f, 2, 0, 1500), "1.50 kB");
  EXPECT_EQ(FormatBytes(f, 2, 1, 1048576), "1.00 MiB");
  EXPECT_EQ(FormatBytes(f, 1, 0, 2000000000000000000ull), "2.0 EB");
  EXPECT_EQ(FormatBytes(f, 0, 1, 1ull << 61), "2 EiB");
  EXPECT_EQ(FormatMemorySize(1, 2, 1572864), "1.50 Mi");
  EXPECT_EQ(FormatMemorySize(1, 2, 12), "12 ");
  EXPECT_EQ(FormatByteSizeText(1), "1 byte");
  EXPECT_EQ(FormatByteSizeText(1023), "1023 bytes");
  EXPECT_EQ(FormatByteSizeText(1024), "1 KB");
  EXPECT_EQ(FormatByteSizeText(2147483648ull), "2 GB");
  EXPECT_EQ(FormatNumberOrHex(true, 255), "0xFF");
  EXPECT_EQ(FormatNumberOrHex(true, 256), "0x0100");
  EXPECT_EQ(FormatNumberOrHex(false, 256), "256");
  std::string s = "abc";
  UpperFirstChar(s);
  EXPECT_EQ(s, "Abc");
  s = "\xc3\xa9t\xc3\xa9";
  UpperFirstChar(s);
  // The first letter takes two bytes here, and the text comes back untouched.
  EXPECT_EQ(s, "\xc3\xa9t\xc3\xa9");
}

} // namespace format_test
} // namespace
