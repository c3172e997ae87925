/*
 * Checks the helpers that turn font paths into registry values and back. A path pair joined by a
 * bar is split, turned into the string list of a Type 1 value and rebuilt from such a list, and
 * string lists are written to and read from a multi-string registry value. The first two tests
 * work on strings and on the machine's fonts folder; the last one goes through a registry key.
 * Output arguments are filled beforehand, so the checks also show what a failing call does to
 * them.
 */
#include "foundation/ncl/system.h"
#include "platform/registry.h"
#include "service/fontlibrary.h"
#include "service/postscriptfont/sections.h"
#include "service/sfntfont/tables/dsig.h"

#include <gtest/gtest.h>

namespace {
namespace font_registry_helpers_test {

using namespace qv;
using Strings = std::vector<std::string>;

// Exactly one bar makes a pair. With no bar or with two the call returns false, puts the whole
// input into the first output and empties the second, so "a|b|c" comes back uncut; "a.pfm|" is
// still a pair, with an empty second half.
TEST(FontRegistryHelpers, SplitPairedPath) {
  struct Case {
    const char* in;
    bool ok;
    const char* first;
    const char* second;
  } cases[] = {
      {"a.pfm|a.pfb", true, "a.pfm", "a.pfb"}, {"a.pfm", false, "a.pfm", ""}, {"a|b|c", false, "a|b|c", ""},
      {"a.pfm|", true, "a.pfm", ""},           {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string first = "x", second = "y";
    EXPECT_EQ(SplitPairedPath(c.in, first, second), c.ok) << c.in;
    EXPECT_EQ(first, c.first) << c.in;
    EXPECT_EQ(second, c.second) << c.in;
  }
  EXPECT_EQ(AppendTrueTypeSuffix("Arial"), "Arial (TrueType)");
}

TEST(FontRegistryHelpers, Type1ValuesAndPairedPaths) {
  const std::string fonts = TSystemUtils::FontsFolderEx() + "/";
  std::string path = "unchanged";
  // The leading type mark counts in either case, and a list of two strings without the mark is
  // taken as well. Bare file names get the fonts folder in front, while "/other/b.pfm" keeps its
  // own folder.
  ASSERT_TRUE(Type1RegValueToPairedPath({"T", "a.pfm", "a.pfb"}, path, true));
  EXPECT_EQ(path, fonts + "a.pfm|" + fonts + "a.pfb");
  ASSERT_TRUE(Type1RegValueToPairedPath({"t", "a.pfm", "a.pfb"}, path, false));
  EXPECT_EQ(path, fonts + "a.pfm");
  ASSERT_TRUE(Type1RegValueToPairedPath({"/other/b.pfm", "b.pfb"}, path, true));
  EXPECT_EQ(path, "/other/b.pfm|" + fonts + "b.pfb");
  path = "unchanged";
  EXPECT_FALSE(Type1RegValueToPairedPath({"X", "a.pfm", "a.pfb"}, path, true));
  EXPECT_FALSE(Type1RegValueToPairedPath({"a.pfm"}, path, true));
  EXPECT_EQ(path, "unchanged");

  Strings value = {"keep"};
  EXPECT_FALSE(PairedPathToType1RegValue("a.pfm", value));
  EXPECT_EQ(value, Strings{"keep"});
  ASSERT_TRUE(PairedPathToType1RegValue(fonts + "a.pfm|" + fonts + "a.pfb", value));
  EXPECT_EQ(value, (Strings{"T", "a.pfm", "a.pfb"}));
  // The two halves are judged separately: the one in the fonts folder is cut to its bare name, the
  // one elsewhere keeps its full path.
  ASSERT_TRUE(PairedPathToType1RegValue("/elsewhere/a.pfm|" + fonts + "a.pfb", value));
  EXPECT_EQ(value, (Strings{"T", "/elsewhere/a.pfm", "a.pfb"}));
}

TEST(FontRegistryHelpers, MultiStringValues) {
  using namespace qv::platform;
  RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Type 1 Installer\\Type 1 Fonts");
  Strings out = {"stale"};
  EXPECT_EQ(ReadRegMultiSz(key, "Missing", &out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_THROW(ReadRegMultiSz(key, "Missing", nullptr), ERegistryException);
  EXPECT_THROW(WriteRegMultiSz(key, "X", nullptr), ERegistryException);

  // A zero ends a string and one more ends the list, hence the explicit lengths: "T", "a.pfm" and
  // "a.pfb" take 1 + 5 + 5 bytes, two zeros between them and two at the end, 15 in all. A string
  // with quotes is stored quoted with its inner quotes doubled, and reading does not undo that. An
  // empty string in the middle ends the list for the reader, so {"a", "", "c"} comes back as
  // {"a"}.
  struct Case {
    Strings written;
    std::string stored;
    Strings read;
  } cases[] = {
      {{"T", "a.pfm", "a.pfb"}, std::string("T\0a.pfm\0a.pfb\0\0", 15), {"T", "a.pfm", "a.pfb"}},
      {{}, std::string("\0\0", 2), {""}},
      {{""}, std::string("\"\"\0\0", 4), {"\"\""}},
      {{"say \"hi\"", "b"}, std::string("\"say \"\"hi\"\"\"\0b\0\0", 16), {"\"say \"\"hi\"\"\"", "b"}},
      {{"a", "", "c"}, std::string("a\0\0c\0\0", 6), {"a"}},
  };
  for (const Case& c : cases) {
    WriteRegMultiSz(key, "Font", &c.written);
    EXPECT_EQ(key.ReadValue("Font").data, c.stored);
    EXPECT_EQ(key.ReadValue("Font").type, static_cast<uint32_t>(REG_MULTI_SZ));
    EXPECT_EQ(ReadRegMultiSz(key, "Font", &out), static_cast<int>(c.read.size()));
    EXPECT_EQ(out, c.read);
  }
}

} // namespace font_registry_helpers_test
} // namespace
