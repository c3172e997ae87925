// Glyph reference lists, identity sets and the selected glyph indexes.
#include "fontengine/base/streams.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlists.h"

#include <gtest/gtest.h>

namespace {
namespace glyphlists_test {

using namespace qv;
using namespace qv::fontengine;

// Keeps list order, so comparing the result checks both the members and their sequence.
std::vector<std::string> Names(const TGlyphContainerList& aList) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < aList.Count(); ++i)
    out.push_back(aList.Items(i).Name());
  return out;
}

std::vector<int32_t> Selected(TSelectedGlyphList& aList) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < aList.Count(); ++i)
    out.push_back(aList.GetItems(i));
  return out;
}

TEST(GlyphLists, SortsMatchesScriptsAndReferences) {
  TFontContainer font;
  TGlyphContainer& a = font.AddGlyph("a");
  TGlyphContainer& u1 = font.AddGlyph("u1");
  TGlyphContainer& b = font.AddGlyph("b");
  TGlyphContainer& u0 = font.AddGlyph("u0");
  // Only a and b get code points. The sort by code point therefore has to place u1 and u0 without
  // one: they come first, in glyph id order (1, then 3), although u0 was added to the list before
  // u1.
  a.CodePoints().Add(0x61);
  b.CodePoints().Add(0x3B2);
  TGlyphContainerList list;
  for (TGlyphContainer* g : {&b, &u0, &a, &u1})
    list.Add(*g);
  // The list already holds a, so the count stays at 4.
  list.AddUnique(a);
  EXPECT_EQ(list.Count(), 4);
  list.SortByCodePoint();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"u1", "u0", "a", "b"}));
  list.SortByGlyphId();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "u1", "b", "u0"}));

  TGlyphContainerList other;
  other.AddUniqueRange(list);
  EXPECT_TRUE(other.Matches(list));
  // Same four glyphs in another order: Matches compares position by position, not as sets.
  other.SortByCodePoint();
  EXPECT_FALSE(other.Matches(list));
  EXPECT_TRUE(TGlyphContainerList().Matches(TGlyphContainerList()));
  EXPECT_EQ(list.ByScript(kGlyphScriptUnknown), 2);

  // Counts must start from zero here. Each ReferenceGlyphs call then adds one per listed glyph, so
  // b, which is in both lists, reaches 2 and a stays at 1.
  list.ClearReferences();
  EXPECT_FALSE(list.IsReferenced());
  TGlyphContainerList overlap;
  overlap.Add(b);
  list.ReferenceGlyphs();
  overlap.ReferenceGlyphs();
  EXPECT_EQ(b.ReferenceCount(), 2);
  EXPECT_EQ(a.ReferenceCount(), 1);
  EXPECT_TRUE(overlap.IsReferenced());
}

TEST(GlyphLists, IdentitySetAndSelection) {
  TFontContainer font;
  TGlyphListEx set;
  std::vector<TGlyphContainer*> glyphs;
  for (int i = 0; i < 8; ++i)
    glyphs.push_back(&font.AddGlyph("g" + std::to_string(i)));
  // Six additions with 2 and 5 repeated leave four distinct glyphs: 0, 2, 5 and 7.
  for (int i : {5, 2, 7, 0, 2, 5})
    set.AddUnique(*glyphs[static_cast<size_t>(i)]);
  EXPECT_EQ(set.Count(), 4);
  EXPECT_FALSE(set.AddUnique(*glyphs[7]));
  EXPECT_EQ(set.Count(), 4);
  EXPECT_TRUE(set.ExistsEx(*glyphs[0]));
  EXPECT_FALSE(set.ExistsEx(*glyphs[1]));
  set.Delete(0);
  EXPECT_EQ(set.Count(), 3);
  EXPECT_TRUE(set.AddUnique(*glyphs[1]));
  // The set is kept in ascending order of glyph address, and an insertion after a deletion must
  // preserve that.
  for (int32_t i = 1; i < set.Count(); ++i)
    EXPECT_LT(&set.Items(i - 1), &set.Items(i));

  TSelectedGlyphList selection;
  // Selecting 5 twice stores it once, and indexes come back ascending whatever the order of the
  // calls.
  selection.SetSelected(5, true);
  selection.SetSelected(5, true);
  selection.SetSelected(2, true);
  selection.SetSelected(9, true);
  EXPECT_EQ(Selected(selection), (std::vector<int32_t>{2, 5, 9}));
  EXPECT_TRUE(selection.GetSelected(9));
  selection.SetSelected(5, false);
  EXPECT_FALSE(selection.GetSelected(5));

  TMemoryStream stream;
  selection.SaveToStream(stream);
  // Writing leaves the position at the end, so rewind before loading.
  stream.SetPosition(0);
  TSelectedGlyphList copy;
  copy.LoadFromStream(stream);
  EXPECT_EQ(Selected(copy), (std::vector<int32_t>{2, 9}));
  // The copy is now {2, 4, 9}. Excluding it empties {2, 9}, and the extra 4 does no harm.
  copy.SetSelected(4, true);
  selection.Exclude(copy);
  EXPECT_EQ(selection.Count(), 0);
  copy.DeleteLast(1);
  EXPECT_EQ(Selected(copy), (std::vector<int32_t>{2, 4}));
  // Asking for more than the two remaining entries just empties the list.
  copy.DeleteLast(3);
  EXPECT_EQ(copy.Count(), 0);
  copy.SelectSingleGlyph(7);
  selection.Assign(copy);
  EXPECT_EQ(Selected(selection), (std::vector<int32_t>{7}));
}

} // namespace glyphlists_test
} // namespace
