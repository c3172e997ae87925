// The tag list: how a typed line of tag names becomes clean names.
#include "service/utils/taglist.h"

#include "foundation/lists/cardinallist.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(TagStringList, CleansTypedLines) {
  const struct {
    const char* line;
    const char* tags;
    int count;
  } cases[] = {
      {"Serif, sans ,SERIF", "sans, Serif", 2},
      {",", "", 0},
      {"", "", 0},
      {" , ,  ", "", 0},
      {"\"Quoted, name\"", "\"Quoted, name\"", 2},
      {"b,a,B,c", "a, b, c", 3},
      {"-Serif, Serif", "-Serif, Serif", 2},
      {"  two words  ,x", "two words, x", 2},
  };
  for (const auto& c : cases) {
    TTagStringList list;
    list.SetTagString(c.line);
    EXPECT_EQ(list.Count(), c.count) << c.line;
    EXPECT_EQ(list.TagString(), c.tags) << c.line;
  }
  TTagStringList quoted;
  quoted.SetTagString("\"Quoted, name\"");
  EXPECT_EQ(quoted.Strings(0), "\"Quoted");  // quotation marks group nothing
  EXPECT_EQ(quoted.Strings(1), "name\"");
}

TEST(TagStringList, NamesAreCutTo128CharactersThenTrimmed) {
  TTagStringList list;
  EXPECT_EQ(list.Add(std::string(200, 'a')), 0);
  EXPECT_EQ(list.Strings(0), std::string(128, 'a'));
  // Characters, not bytes: 200 two-byte characters keep 128 of them.
  std::string umlauts;
  for (int i = 0; i < 200; ++i)
    umlauts += "\xC3\xA4";
  list.Add(umlauts);
  EXPECT_EQ(list.Strings(1).size(), 256u);
  // Blanks that fall inside the first 128 characters are trimmed after the cut.
  list.Add(std::string(127, ' ') + "zz");
  EXPECT_EQ(list.Strings(list.IndexOf("z")), "z");
  EXPECT_EQ(list.Add("A" + std::string(150, 'a')), 0);  // the same name without regard to case
  EXPECT_EQ(list.Add("   "), -1);
  EXPECT_EQ(list.Count(), 3);
}

TEST(TagStringList, TagIdsBecomePlaceholderEntries) {
  TTagStringList list;
  list.SetTagString("old");
  TCardinalList ids;
  for (uint32_t id : {70u, 71u, 72u, 73u, 74u, 75u, 76u, 77u, 78u, 79u, 80u})
    ids.Add(id);
  list.FromTagIds(ids);
  ASSERT_EQ(list.Count(), 11);
  // Sorted as text: Tag10 comes before Tag2.
  EXPECT_EQ(list.Strings(1), "Tag1");
  EXPECT_EQ(list.Strings(2), "Tag10");
  EXPECT_EQ(list.Objects(2), 80u);
  EXPECT_EQ(list.Objects(list.IndexOf("tag2")), 72u);
}

} // namespace
} // namespace qv
