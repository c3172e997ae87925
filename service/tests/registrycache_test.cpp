// The font operator's registry cache over the registry stand-in: lookups by
// file, value names, writes and deletes in the right key, in step with its
// lists.
#include "service/lettermill/fontoperator/registrycache.h"

#include "foundation/ncl/system.h"
#include "platform/paths.h"
#include "service/fontstatusmonitor/installed.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {
namespace registrycache_test {

using platform::HKEY_LOCAL_MACHINE;
using platform::RegKey;

// The unsigned char parameter matters: toupper is undefined for negative values, which plain char
// can give for bytes above 127.
std::string Upper(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char c) { return std::toupper(c); });
  return aText;
}

TEST(FontRegistryCache, ABareNameIsFoundByTheFullPathInCapitals) {
  const RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, kRegFontsKey);
  fonts.WriteString("Arial (TrueType)", "arial.ttf");
  // A full path with spaces around it must match the same file as the bare name above.
  fonts.WriteString("Arial Copy (TrueType)", "  " + TSystemUtils::FontsFolderPath("arial.ttf") + " ");
  fonts.WriteString("Other (TrueType)", "/x/other.ttf");
  fonts.WriteDword("Number", 3);  // no text: skipped
  TFontRegistryCache cache;
  cache.Update();
  // Four values were written, but the number is left out, so three remain.
  EXPECT_EQ(cache.ListTTF().Count(), 3u);
  TKeyObjects keys;
  // The stored names are in lower case, so finding both entries shows that case is ignored.
  cache.GetKeysTTF(Upper(TSystemUtils::FontsFolderPath("arial.ttf")), keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]->fKey, "Arial (TrueType)");
  EXPECT_EQ(keys[0]->fSubKey, "");
  EXPECT_EQ(keys[1]->fKey, "Arial Copy (TrueType)");
  // Deleted once, gone for the rest of the job too.
  cache.DeleteTTF(*keys[0]);
  EXPECT_FALSE(fonts.ValueExists("Arial (TrueType)"));
  keys.clear();
  // No Update in between: the delete has to drop the entry from the cache's own list as well as
  // from the registry.
  cache.GetKeysTTF(TSystemUtils::FontsFolderPath("arial.ttf"), keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]->fKey, "Arial Copy (TrueType)");
}

// Both keys hold a value of the same name, so a delete that went by name alone could remove the
// wrong one. The entry's fSubKey tells them apart.
TEST(FontRegistryCache, AValueInASubKeyIsDeletedThereNotInTheFontsKey) {
  const RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, kRegFontsKey);
  fonts.WriteString("Bar (TrueType)", "/y/other.ttf");
  const RegKey extra = RegKey::Create(fonts, "Extra");
  extra.WriteString("Bar (TrueType)", "/x/bar.ttf");
  TFontRegistryCache cache;
  cache.Update();
  TKeyObjects keys;
  cache.GetKeysTTF("/x/bar.ttf", keys);
  ASSERT_EQ(keys.size(), 1u);
  // The subkey is given relative to the fonts key, with a leading backslash; an entry of the fonts
  // key itself has an empty one.
  EXPECT_EQ(keys[0]->fSubKey, "\\Extra");
  cache.DeleteTTF(*keys[0]);
  EXPECT_FALSE(extra.ValueExists("Bar (TrueType)"));
  EXPECT_EQ(fonts.ReadString("Bar (TrueType)"), "/y/other.ttf");
}

// The name is changed in place. With the plain name and (1) taken, the result is (2); once that is
// added, the next request gives (3). A name not in use comes back unchanged.
TEST(FontRegistryCache, NamesTakenGetTheNextFreeNumber) {
  const RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, kRegFontsKey);
  fonts.WriteString("Foo (TrueType)", "/a/foo.ttf");
  fonts.WriteString("Foo (TrueType)(1)", "/b/foo.ttf");
  TFontRegistryCache cache;
  cache.Update();
  std::string name = "Foo (TrueType)";
  cache.GetUniqueTTFKeyName(name);
  EXPECT_EQ(name, "Foo (TrueType)(2)");
  // Writes the registry value and also records the name in the list, without which the later
  // request would get (2) again.
  cache.AddTTF(name, "/c/foo.ttf");
  EXPECT_EQ(fonts.ReadString("Foo (TrueType)(2)"), "/c/foo.ttf");
  std::string free = "Bar (TrueType)";
  cache.GetUniqueTTFKeyName(free);
  EXPECT_EQ(free, "Bar (TrueType)");
  name = "Foo (TrueType)";
  cache.GetUniqueTTFKeyName(name);
  EXPECT_EQ(name, "Foo (TrueType)(3)");
  cache.DeleteTTFByName("Foo (TrueType)(1)");
  EXPECT_FALSE(fonts.ValueExists("Foo (TrueType)(1)"));
}

TEST(FontRegistryCache, TypeOneValuesAreWrittenWithoutTheFontsFolderAndReadWithIt) {
  TFontRegistryCache cache;
  cache.Update();  // makes the Type 1 key
  const std::string metrics = TSystemUtils::FontsFolderPath("utmr8a.pfm");
  const std::string outline = TSystemUtils::FontsFolderPath("utmr8a.pfb");
  std::string name = "Times";
  cache.GetUniqueType1KeyName(name);
  // A Type 1 font is passed as one string, metrics path first, then a bar and the outline path.
  cache.AddType1(name, metrics + "|" + outline);
  const RegKey type1 = RegKey::Open(HKEY_LOCAL_MACHINE, kRegType1FontsKey);
  // The stored value has three strings: a "T", then the two file names with the fonts folder
  // removed.
  EXPECT_EQ(type1.ReadMultiString("Times"), (std::vector<std::string>{"T", "utmr8a.pfm", "utmr8a.pfb"}));
  RegKey::Open(HKEY_LOCAL_MACHINE, kRegType1FontsKey, platform::KEY_ALL_ACCESS)
      .WriteMultiString("Broken", {"only one"});

  // A fresh cache has to rebuild its list from the registry alone, which tests the reading side.
  TFontRegistryCache again;
  again.Update();
  EXPECT_EQ(again.ListType1().Count(), 1u);  // the broken value is skipped
  TKeyObjects keys;
  // Found by full paths although bare names are stored, so reading puts the folder back.
  again.GetKeysType1(metrics + "|" + outline, keys);
  ASSERT_EQ(keys.size(), 1u);
  name = "Times";
  again.GetUniqueType1KeyName(name);
  EXPECT_EQ(name, "Times(1)");
  again.DeleteType1("Times");
  EXPECT_FALSE(type1.ValueExists("Times"));
  EXPECT_EQ(again.ListType1().Count(), 0u);
  // Without a session user there is no user list, and nothing is deleted there.
  EXPECT_EQ(again.UserSID(), "");
  // Passes if the call simply returns, as there is no user key to look in.
  again.DeleteTTFUserByName("Anything");
}

} // namespace registrycache_test
} // namespace
} // namespace qv
