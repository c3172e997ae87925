// A line of tag names as a user typed it becomes clean, unique names.
#include "service/utils/taglist.h"

#include <gtest/gtest.h>

namespace qv {
namespace {
namespace taglist_test {

TEST(TagStringList, LinesBecomeTrimmedUniqueNamesSortedWithoutRegardToCase) {
  struct Case {
    const char* line;
    const char* tagString;
  };
  const Case cases[] = {
      {"Serif, sans ,SERIF", "sans, Serif"},
      {"Serif, ,sans, Serif,  SERIF", "sans, Serif"},
      {",", ""},
      {"", ""},
      {"  ,  , ", ""},
      {"\"quoted, name\"", "\"quoted, name\""},  // no quoting: the comma still splits
      {"Bold\"Face", "Bold\"Face"},
      {"b,A,c,a", "A, b, c"},
      {"x y,x  y", "x  y, x y"},  // inner blanks are part of the name
  };
  for (const Case& c : cases) {
    TTagStringList list;
    list.SetTagString(c.line);
    EXPECT_EQ(list.TagString(), c.tagString) << c.line;
  }
}

TEST(TagStringList, NamesAreCutTo128CharactersBeforeTrimming) {
  TTagStringList list;
  const std::string long200(200, 'n');
  EXPECT_EQ(list.Add(long200), 0);
  EXPECT_EQ(list.Strings(0), std::string(128, 'n'));
  // Cut first, trimmed afterwards: blanks at position 127 go.
  list.Clear();
  list.Add(std::string(126, 'a') + "  tail");
  EXPECT_EQ(list.Strings(0), std::string(126, 'a'));
  // Characters, not bytes: 200 e-acutes keep 128 of them; a pair beyond the
  // BMP is never cut in half.
  list.Clear();
  std::string accents;
  for (int i = 0; i < 200; ++i)
    accents += "\xC3\xA9";
  list.Add(accents);
  EXPECT_EQ(list.Strings(0).size(), 256u);
  EXPECT_EQ(LeftChars(std::string(127, 'x') + "\xF0\x9F\x98\x80", 128), std::string(127, 'x'));
}

TEST(TagStringList, DuplicatesKeepTheFirstSpellingAndIdsBecomePlaceholders) {
  TTagStringList list;
  EXPECT_EQ(list.Add("Serif"), 0);
  EXPECT_EQ(list.Add(" SERIF "), 0);
  EXPECT_EQ(list.Add(""), -1);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.IndexOf("serif"), 0);
  EXPECT_EQ(list.IndexOf("sans"), -1);

  TCardinalList ids;
  for (uint32_t id : {7u, 3u, 3u, 9u, 1u, 2u, 4u, 5u, 6u, 8u, 10u, 4000000000u})
    ids.Add(id);
  list.FromTagIds(ids);
  ASSERT_EQ(list.Count(), ids.size());
  // Sorted as text: Tag10 and Tag11 come before Tag2; every id is there once per position.
  EXPECT_EQ(list.Strings(0), "Tag0");
  EXPECT_EQ(list.Strings(1), "Tag1");
  EXPECT_EQ(list.Strings(2), "Tag10");
  EXPECT_EQ(list.Objects(2), 10);
  EXPECT_EQ(list.Objects(3), 4000000000);
  EXPECT_EQ(list.Objects(list.IndexOf("Tag2")), 3);
}

} // namespace taglist_test
} // namespace
} // namespace qv
