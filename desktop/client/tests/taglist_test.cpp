// The client's tag list model: sort orders with the direction applied by
// GetItem, the state texts of the tag editor line, the names of a font's
// tag ids, the merges from the master list, the remembered search marks and
// the selection states counted from the selected fonts' tag ids.
#include "desktop/client/glyphwarden/tagmanager/taglist.h"

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace taglist_test {

struct Tag {
  std::uint32_t Id;
  const char* Name;
  std::int32_t Count;
  TTagState State = tsNormal;
};

void Fill(TTagList& aList, std::initializer_list<Tag> aTags) {
  aList.Clear();
  for (const Tag& t : aTags) {
    aList.Add(std::make_unique<TTagListEntry>(t.Id, t.Name, t.Count));
    aList.Items(aList.Count() - 1).State = t.State;
  }
}

// The names in display order.
std::string Shown(const TTagList& aList) {
  std::string text;
  for (std::size_t i = 0; i < aList.Count(); ++i)
    text += (i ? " " : "") + aList.GetItem(i).Name;
  return text;
}

TEST(TagList, SortOrdersAndDirection) {
  const struct {
    int Column;
    TSortDirection Direction;
    const char* Expected;
  } cases[] = {
      // Higher state first, then by name.
      {0, sdAscending, "sans Serif bold Old mono zed"},
      {1, sdAscending, "bold mono Old sans Serif zed"},
      {1, sdDescending, "zed Serif sans Old mono bold"},
      // Smallest count first, equal counts Z before A; without a count last,
      // higher state first.
      {2, sdAscending, "zed mono Serif bold sans Old"},
      {2, sdDescending, "Old sans bold Serif mono zed"},
  };
  for (const auto& c : cases) {
    TTagList list;
    Fill(list, {{1, "Serif", 5, tsIncluded},
                {2, "Old", -1, tsExcluded},
                {3, "sans", -1, tsIncluded},
                {4, "bold", 5, tsExcluded},
                {5, "mono", 3},
                {6, "zed", 3}});
    list.Resort(c.Column, c.Direction);
    EXPECT_EQ(Shown(list), c.Expected) << "column " << c.Column << " direction " << int(c.Direction);
  }
  // Any other column keeps the order.
  TTagList list;
  Fill(list, {{1, "b", 1}, {2, "a", 2}});
  list.Resort(7, sdDescending);
  EXPECT_EQ(list.GetItem(0).Name, "a");  // the last entry, shown first
  EXPECT_EQ(list.Items(0).Name, "b");
  EXPECT_THROW(list.GetItem(2), ETagListException);
}

TEST(TagList, TextsOfStatesAndTagIds) {
  TTagList list;
  Fill(list, {{1, "Serif", 3, tsIncluded}, {2, "Old", 1, tsExcluded}, {3, "Sans", 2}, {5, "Zed", 1}, {9, "Bold", 4}});
  EXPECT_EQ(list.GetTagsStateString(), "Serif, *Old");
  EXPECT_EQ(list.GetTagsStateString(tsNormal), "Sans,Zed,Bold");
  EXPECT_EQ(list.GetTagString(), "Serif, Old, Sans, Zed, Bold");
  list.ClearStates();
  EXPECT_EQ(list.GetTagsStateString(), "");
  EXPECT_FALSE(list.HasStateItems());

  std::string text = "stale";
  TCardinalList ids{5, 77};
  EXPECT_TRUE(list.GetStringFromTagIds(ids, text));  // 77 has no tag
  EXPECT_EQ(text, "Zed");
  ids = {5, 9, 1};
  EXPECT_FALSE(list.GetStringFromTagIds(ids, text));
  EXPECT_EQ(text, "Bold, Serif, Zed");  // by name

  // Case of A-Z only, as the catalogue compares names.
  EXPECT_EQ(list.FindByName("SERIF"), &list.Items(0));
  EXPECT_EQ(list.FindByName("Serif "), nullptr);
  Fill(list, {{1, "\xC3\xA9t\xC3\xA9", 1}});  // été
  EXPECT_EQ(list.FindByName("\xC3\x89T\xC3\x89"), nullptr);  // ÉTÉ is another tag
  EXPECT_NE(list.FindByName("\xC3\xA9T\xC3\xA9"), nullptr);
}

TEST(TagList, MergesFromTheMasterList) {
  TTagList master, target;
  Fill(master, {{1, "Serif", 3}, {2, "Old", 1}});
  master.UpdateItemsFull(target);
  EXPECT_EQ(Shown(target), "Serif Old");
  TTagListEntry* serif = &target.Items(0);
  serif->State = tsIncluded;
  Fill(master, {{2, "Older", 4}, {1, "Serif", 5}, {3, "New", 0}});
  master.UpdateItemsFull(target);
  EXPECT_EQ(Shown(target), "Serif Older New");
  EXPECT_EQ(&target.Items(0), serif);  // the same object, its state kept
  EXPECT_EQ(serif->Count, 5);
  EXPECT_EQ(serif->State, tsIncluded);
  EXPECT_EQ(target.Items(1).Name, "Older");
  TTagList empty;
  empty.UpdateItemsFull(target);
  EXPECT_EQ(target.Count(), 0u);

  // UpdateItems refreshes what it knows and marks the rest.
  Fill(target, {{1, "x", 0}, {8, "gone", 2}});
  master.UpdateItems(target);
  EXPECT_EQ(target.Items(0).Name, "Serif");
  EXPECT_FALSE(target.Items(0).Delete);
  EXPECT_TRUE(target.Items(1).Delete);
  EXPECT_EQ(target.Items(1).Name, "gone");
}

TEST(TagList, RememberedMarksAndCopiesWithState) {
  TTagList list;
  Fill(list, {{1, "Serif", 3, tsIncluded}, {2, "Old", 1, tsExcluded}, {3, "Sans", 2}});
  TTagList withState;
  list.GetItemsWithState(withState);
  ASSERT_EQ(withState.Count(), 2u);
  EXPECT_EQ(withState.Items(1).State, tsExcluded);
  EXPECT_NE(&withState.Items(0), &list.Items(0));
  list.StoreStates();
  Fill(list, {{3, "Sans", 2}, {2, "Old", -1}, {1, "Serif", 1}});
  list.RestoreStates();
  EXPECT_EQ(list.GetTagsStateString(), "*Old, Serif");
  list.ClearStates();
  list.RestoreStates();  // forgotten after the first restore
  EXPECT_FALSE(list.HasStateItems());
  list.SetStates(withState, tsIncluded);
  EXPECT_EQ(list.GetTagsStateString(tsIncluded), "Old,Serif");
  TCardinalList ids{99};
  list.StoreIdsWithState(ids, tsNormal);
  EXPECT_EQ(ids, (TCardinalList{3}));
}

TEST(TagList, SelectionStatesFromTheFontsTagIds) {
  for (std::uint32_t base : {1u, 4000000000u}) {  // close ids and far spread ones
    TTagList list;
    Fill(list, {{base, "Serif", 3}, {base + 1, "Old", 1}, {base + 7, "Sans", 2}});
    const TCardinalList a{base, base + 1, 12345}, b{base}, c{base + 7, base};
    list.SetSelectionStates({&a, &b, &c});
    EXPECT_EQ(list.Items(0).State, tsIncluded);
    EXPECT_EQ(list.Items(1).State, tsExcluded);
    EXPECT_EQ(list.Items(2).State, tsExcluded);
    EXPECT_EQ(list.CountCarriers({&a, &b, &c}), (std::vector<std::int32_t>{3, 1, 1}));
    list.SetSelectionStates({});
    EXPECT_FALSE(list.HasStateItems());
  }
}

} // namespace taglist_test
} // namespace
} // namespace qv::desktop
