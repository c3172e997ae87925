// The runtime's number and text conventions.
#include "foundation/rtl/sysutils.h"

#include <gtest/gtest.h>

namespace {
namespace sysutils_test {

using namespace qv;

TEST(SysUtils, FormatFloatPatterns) {
  // Ties round away from zero: 2.5 gives "3" and -0.125 gives "-0.13", where rounding to even
  // would give 2 and -0.12. The value 0.995 is stored slightly below its decimal form yet must
  // still round up to 1. A result that rounds to zero loses its minus sign.
  const struct {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"0.##", 1.5, "1.5"},          {"0.##", 2, "2"},           {"0.##", 0.125, "0.13"},
      {"0.##", -0.125, "-0.13"},     {"0.##", -0.001, "0"},      {"0.##", 0.995, "1"},
      {"0.##", 99.999, "100"},       {"0.#####", 1.0 / 3, "0.33333"}, {"0.##########", 0.1 + 0.2, "0.3"},
      {"0.##########", 1e-11, "0"},  {"0.##########", 123456789.123, "123456789.123"},
      {"0.00", 1.5, "1.50"},         {"#.##", 0.5, ".5"},        {"0", 2.5, "3"},
      {"0.##", 1e20, "100000000000000000000"}, {"0.##", -32768, "-32768"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.format, c.value, InvariantFormatSettings()), c.text) << c.format << " " << c.value;
  // The pattern keeps its point; only the output takes the separator from the settings.
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FormatFloat("0.##", 1.25, comma), "1,25");
}

TEST(SysUtils, ParsesNumbers) {
  // The prefixes $, 0x and x mark hexadecimal, and a sign may stand before them. Hexadecimal may
  // fill all 32 bits, so $FFFFFFFF is -1, while decimal input must fit the signed range. Leading
  // blanks pass, trailing ones don't.
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } ints[] = {{"41", true, 41},     {"$41", true, 0x41},     {"0x41", true, 0x41},  {"x41", true, 0x41},
              {"-$10", true, -16},  {"  7", true, 7},        {"7 ", false, 0},      {"", false, 0},
              {"$", false, 0},      {"0x", false, 0},        {"12a", false, 0},     {"2147483647", true, INT32_MAX},
              {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}, {"$FFFFFFFF", true, -1},
              {"$100000000", false, 0}, {"+5", true, 5}};
  for (const auto& c : ints) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    // After a failure the output isn't checked, so callers can't count on its value from this
    // test.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_THROW(StrToInt("abc"), EConvertError);

  double d = 0;
  // Unlike integers, floating-point text may have blanks on both sides.
  EXPECT_TRUE(TryStrToFloat(" 1.5 ", d, InvariantFormatSettings()));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(TryStrToFloat("-2e3", d, InvariantFormatSettings()));
  EXPECT_EQ(d, -2000);
  EXPECT_TRUE(TryStrToFloat(".5", d, InvariantFormatSettings()));
  EXPECT_FALSE(TryStrToFloat("1,5", d, InvariantFormatSettings()));
  EXPECT_FALSE(TryStrToFloat("1.5x", d, InvariantFormatSettings()));
  EXPECT_FALSE(TryStrToFloat("", d, InvariantFormatSettings()));
  // An exponent mark needs digits after it.
  EXPECT_FALSE(TryStrToFloat("1e", d, InvariantFormatSettings()));
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_TRUE(TryStrToFloat("1,5", d, comma));
  EXPECT_EQ(d, 1.5);
  EXPECT_THROW(StrToFloat("x", comma), EConvertError);
}

TEST(SysUtils, DelimitedText) {
  using V = std::vector<std::string>;
  // The blank after a comma is skipped, while two commas in a row keep an empty field.
  EXPECT_EQ(SplitDelimitedText("1, 2,,x"), (V{"1", "2", "", "x"}));
  EXPECT_EQ(SplitDelimitedText("a,"), (V{"a", ""}));
  // Outside quotes a blank separates fields just as a comma does.
  EXPECT_EQ(SplitDelimitedText("a b"), (V{"a", "b"}));
  EXPECT_EQ(SplitDelimitedText("\"a b\",c"), (V{"a b", "c"}));
  EXPECT_EQ(SplitDelimitedText("\"say \"\"hi\"\"\""), (V{"say \"hi\""}));
  // A quote left open takes the rest of the text.
  EXPECT_EQ(SplitDelimitedText("\"open"), (V{"open"}));
  // Empty text gives no fields at all, not one empty field.
  EXPECT_EQ(SplitDelimitedText(""), V{});
  EXPECT_EQ(SplitDelimitedText(",a"), (V{"", "a"}));
  // The last argument makes the comma the only separator, so the blank stays in the field.
  EXPECT_EQ(SplitDelimitedText("a b", ',', '"', true), (V{"a b"}));
  EXPECT_EQ(JoinDelimitedText({"liga", "kern"}), "liga,kern");
  // Fields with a blank, comma or quote are quoted, with inner quotes doubled. The empty last
  // field shows only as a trailing comma.
  EXPECT_EQ(JoinDelimitedText({"a b", "c,d", "q\"", ""}), "\"a b\",\"c,d\",\"q\"\"\",");
  const V round = {"x y", "z", "\"q\""};
  EXPECT_EQ(SplitDelimitedText(JoinDelimitedText(round)), round);
  EXPECT_EQ(Trim(" \t a b \n"), "a b");
}

} // namespace sysutils_test
} // namespace
