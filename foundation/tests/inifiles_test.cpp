// The in-memory INI document: line ends, case, malformed lines, values.
#include "foundation/rtl/inifiles.h"

#include <gtest/gtest.h>

namespace {
namespace inifiles_test {

using namespace qv;

// Lookups ignore case, and blanks around names and values are dropped, with the same result for
// each of the three line ends.
TEST(MemIniFile, ReadsSectionsAndKeysWhateverTheLineEndsAndCase) {
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(eol)));
    std::string text;
    for (const char* line : {"[Ident]", "DispName = My view ", "", "[fields]", "Weight=400", "weightop=between",
                             "WEIGHTR=$1F4", "  family =  Dejavu Sans  "})
      text += std::string(line) + eol;
    const TMemIniFile ini(text);
    EXPECT_TRUE(ini.SectionExists("IDENT"));
    EXPECT_EQ(ini.ReadString("ident", "dispname", "-"), "My view");
    EXPECT_EQ(ini.ReadInteger("FIELDS", "weight", 0), 400);
    EXPECT_EQ(ini.ReadString("fields", "WeightOp", ""), "between");
    // The dollar sign marks a hexadecimal number: $1F4 is 256 + 240 + 4 = 500.
    EXPECT_EQ(ini.ReadInteger("fields", "weightr", 0), 500);
    EXPECT_EQ(ini.ReadString("fields", "family", ""), "Dejavu Sans");
    // Names come back trimmed, in file order and in the case in which they were written, although
    // lookups ignore case.
    EXPECT_EQ(ini.ReadSection("fields"), (std::vector<std::string>{"Weight", "weightop", "WEIGHTR", "family"}));
  }
}

TEST(MemIniFile, SkipsMalformedLinesAndKeepsTheFirstOfAKey) {
  const TMemIniFile ini("orphan=1\n[a\nno equals sign\n[s]\n; note=1\n=empty key\nk=first\nK=second\n"
                        "q=\"quoted\"\nx=a=b\n[S]\nmore=yes\n[]\nnameless=1");
  EXPECT_FALSE(ini.ValueExists("s", "orphan"));
  EXPECT_FALSE(ini.ValueExists("s", "note"));
  // "[a" lacks its bracket and opens no section, "[S]" continues "s", and "[]" opens a section
  // with an empty name.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"s", ""}));
  // K=second is dropped as a repeat of k, while "more" joins the end of the list from the second
  // [S] block.
  EXPECT_EQ(ini.ReadSection("s"), (std::vector<std::string>{"k", "q", "x", "more"}));
  EXPECT_EQ(ini.ReadString("s", "k", ""), "first");
  EXPECT_EQ(ini.ReadString("s", "q", ""), "\"quoted\"");
  // The line is split at its first equals sign; later ones belong to the value.
  EXPECT_EQ(ini.ReadString("s", "x", ""), "a=b");
  EXPECT_EQ(ini.ReadString("s", "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("nosection", "k", "dflt"), "dflt");
}

TEST(MemIniFile, IntegersAndBooleans) {
  const TMemIniFile ini("[v]\ndec=-12\nhex=0x10\ndollar=$ff\ntext=abc\nzero=0\nbig=99999999999\nempty=");
  const struct {
    const char* key;
    int32_t value;
    // The expected ReadBool result with a default of true: a number counts as true unless it is
    // zero, and a value that is no 32-bit integer, such as "big", gives the default.
    bool flag;
  } cases[] = {{"dec", -12, true},  {"hex", 16, true},  {"dollar", 255, true}, {"text", 7, true},
               {"zero", 0, false},  {"big", 7, true},   {"empty", 7, true},    {"missing", 7, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadInteger("v", c.key, 7), c.value) << c.key;
    EXPECT_EQ(ini.ReadBool("v", c.key, true), c.flag) << c.key;
  }
  // With "text" true above and false here, the result can only come from the default.
  EXPECT_FALSE(ini.ReadBool("v", "text", false));
}

TEST(MemIniFile, WritesAndRoundTrips) {
  TMemIniFile ini;
  ini.WriteString("cycle", "state", "idle");
  ini.WriteInteger("Cycle", "count", 3);
  ini.WriteBool("locator", "active", true);
  // Overwriting keeps the place and the first spelling of both names, so "state" still precedes
  // "count".
  ini.WriteString("CYCLE", "STATE", "busy");
  EXPECT_EQ(ini.Text(), "[cycle]\r\nstate=busy\r\ncount=3\r\n[locator]\r\nactive=1\r\n");
  const TMemIniFile copy(ini.Text());
  EXPECT_EQ(copy.Text(), ini.Text());
  ini.DeleteKey("cycle", "count");
  // The section header goes too, not just its keys.
  ini.EraseSection("LOCATOR");
  EXPECT_EQ(ini.Text(), "[cycle]\r\nstate=busy\r\n");
}

} // namespace inifiles_test
} // namespace
