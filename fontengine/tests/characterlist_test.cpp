// The character map and the variation sequences: lookups, inserts, repeats
// kept in step with the glyphs' code points, classification, the text file.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/univarsequences.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace characterlist_test {

using namespace qv;
using namespace qv::fontengine;

// These tests drive the character map through a font container, then read the result back from
// both the list and the glyphs, because each code point is recorded on both sides. One long
// scenario edits a single list step by step, so later expectations depend on the entries left by
// earlier steps. Separate tests check how single entries are classified and how variation
// sequences pass through text and binary form. The helper here flattens a list to its code points
// in list order, so one comparison covers order, repeats and count.
std::vector<int64_t> CodePoints(TCharacterList& aList) {
  std::vector<int64_t> out;
  for (int32_t i = 0; i < aList.Count(); ++i)
    out.push_back(aList.GetItem(i).Codepoint());
  return out;
}

TEST(CharacterList, FindInsertAndRepeats) {
  TFontContainer font;
  TGlyphContainer& a = font.AddGlyph("a");
  TGlyphContainer& b = font.AddGlyph("b");
  TCharacterList& list = font.Characters();
  // Unsorted appends, sorted by the first lookup.
  for (const auto& [cp, glyph] : {std::pair{70, 1}, {66, 0}, {65, 0}, {66, 1}})
    list.Add(cp, glyph);
  struct Case {
    int64_t cp;
    bool found;
    int32_t index;
  };
  // The sorted list is 65, 66, 66, 70. A miss still sets the index, to the place where the code
  // point would be inserted: 67 gives 3, just before 70, and 100 gives 4, the count.
  for (const Case& c : {Case{66, true, 1}, Case{67, false, 3}, Case{10, false, 0}, Case{100, false, 4},
                        Case{65, true, 0}, Case{70, true, 3}}) {
    int32_t index = -1;
    EXPECT_EQ(list.Find(c.cp, index), c.found) << c.cp;
    EXPECT_EQ(index, c.index) << c.cp;
  }
  // A run of equal code points: always its first entry.
  for (int i = 0; i < 6; ++i)
    list.Add(66, 0);
  int32_t index = -1;
  EXPECT_TRUE(list.Find(66, index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(CodePoints(list), (std::vector<int64_t>{65, 66, 66, 66, 66, 66, 66, 66, 66, 70}));

  EXPECT_TRUE(list.RemoveDuplicates());
  EXPECT_FALSE(list.RemoveDuplicates());
  EXPECT_EQ(CodePoints(list), (std::vector<int64_t>{65, 66, 70}));
  // Every glyph holds exactly the code points of its remaining entries.
  std::vector<int32_t> held;
  for (TGlyphContainer* g : {&a, &b})
    for (int32_t cp : g->CodePoints().Values())
      held.push_back(cp);
  // Which of the two glyphs keeps 66 is left open, so the codes of both are pooled and sorted
  // before comparing. A 66 left behind on the other glyph would show up as a fourth value.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<int32_t>{65, 66, 70}));

  EXPECT_EQ(list.Add(68, 0), 2);  // before 70
  EXPECT_EQ(list.Add(71, 1), 4);  // appended
  EXPECT_EQ(CodePoints(list), (std::vector<int64_t>{65, 66, 68, 70, 71}));
  // The font has two glyphs, so 1 is the last valid index and 9 must throw.
  EXPECT_THROW(list.Add(72, 9), EArgumentOutOfRangeException);

  // Entry 2 is the 68 inserted above. Changing it to 69 keeps the list sorted between 66 and 70,
  // and the glyph must drop the old code as well as gain the new one.
  list.GetItem(2).SetCodepoint(69);
  EXPECT_EQ(a.CodePoints().IndexOf(68), -1);
  EXPECT_GE(a.CodePoints().IndexOf(69), 0);
  list.GetItem(0).MarkForDeletion();
  list.DeleteMarkedForDeletion();
  // Entries 70 and 71 both point to b, so removing the entries of marked glyphs must also leave b
  // without code points.
  b.MarkForDeletion();
  list.DeleteMarkedGlyphs();
  EXPECT_TRUE(b.CodePoints().Empty());
  EXPECT_EQ(list.First().Glyph().Name(), "a");

  TFontContainer other;
  other.AddGlyph("x");
  other.AddGlyph("y");
  other.Characters().Assign(list);
  EXPECT_EQ(other.Characters().Count(), list.Count());
  // Assign carries the mapping over by glyph position, not by name: the entry that pointed to a,
  // glyph 0, now points to x, glyph 0 of the receiving font.
  EXPECT_EQ(other.Characters().GetItem(0).Glyph().Name(), "x");
  list.Clear();
  EXPECT_TRUE(a.CodePoints().Empty());
  EXPECT_THROW(list.First(), EArgumentOutOfRangeException);
}

TEST(CharacterList, Classification) {
  TFontContainer font;
  TGlyphContainer& g = font.AddGlyph("g");
  struct Case {
    bool symbol;
    int64_t cp;
    bool invalid, undefined, nonVisual;
  };
  const Case cases[] = {
      {true, 0xF041, false, false, false}, {true, 0x41, true, false, false},   {true, 0xF020, false, false, true},
      {true, 0xF100, false, false, false}, {true, 0xF101, true, false, false}, {false, 0x0D, false, false, true},
      {false, 0x01, false, true, true},   {false, 0xD800, true, false, false}, {false, 0x1FFFE, true, true, false},
      {false, 0x41, false, false, false},  {false, 0x20, false, false, true},
  };
  for (const Case& c : cases) {
    // Validity depends on the font's symbol flag, so it is set before the entry is built: 0x41 is
    // invalid in a symbol font and fine otherwise.
    font.SetIsSymbol(c.symbol);
    TCharacterContainer entry(c.cp, g);
    EXPECT_EQ(entry.IsInvalid(), c.invalid) << std::hex << c.cp;
    EXPECT_EQ(entry.IsUndefined(), c.undefined) << std::hex << c.cp;
    EXPECT_EQ(entry.GetIsNonVisualChar(), c.nonVisual) << std::hex << c.cp;
    EXPECT_TRUE(entry.IsIncomplete());  // no layers
  }
  // Entries built directly on a glyph, outside a list, must not register their code points with
  // it.
  EXPECT_TRUE(g.CodePoints().Empty());
}

TEST(UniVarSequences, TextFileAndBinaryForm) {
  TFontContainer font;
  TGlyphContainer& a = font.AddGlyph("a");
  TGlyphContainer& alt = font.AddGlyph("a.alt");
  TUniVarSequences& seqs = font.UniVarSequences();
  // Added in descending selector order on purpose: the saved file must keep insertion order, and
  // SortByBase later has something to change.
  seqs.AddSequence(0x61, 0xFE01, alt);
  seqs.AddSequence(0x61, 0xFE00, a);
  EXPECT_TRUE(seqs.Exists(0x61, 0xFE00));
  EXPECT_FALSE(seqs.Exists(0xFE00, 0x61));
  const std::string file = (qv::testing::ScratchDir("uvs") / "uvs.txt").string();
  seqs.SaveToFile(file);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "# Unicode Variation Sequences\n# Base Selector GlyphName\n$61 $FE01 a.alt\n$61 $FE00 a\n");

  TUniVarSequences reread(font);
  reread.LoadFromFile(file);
  EXPECT_TRUE(reread.EqualsBinary(seqs));
  seqs.SortByBase();
  // Both sequences share base 0x61, so the selector breaks the tie and 0xFE00 comes first. The
  // comparison below then fails, since EqualsBinary depends on order.
  EXPECT_EQ(seqs.Items(0).Glyph, &a);
  EXPECT_FALSE(reread.EqualsBinary(seqs));

  reread.LoadFromStrings({"# comment", "", "-5 $FE00 a", "$62 $FE00 missing", "0x63 65024 a.alt", "$64 junk a",
                          "100 0xFE0F a trailing"});
  // Loading replaces the earlier content. Lines with a negative base, an unknown glyph name or an
  // unreadable selector are skipped without failing the load, while extra text after the glyph
  // name is ignored.
  ASSERT_EQ(reread.Count(), 2);
  EXPECT_EQ(reread.Items(0).Base, 0x63);
  EXPECT_EQ(reread.Items(0).Selector, 0xFE00);
  EXPECT_EQ(reread.Items(1).Base, 100);
  EXPECT_EQ(reread.Items(1).Glyph, &a);

  TMemoryStream binary;
  reread.SaveToStream(binary);
  // A 4-byte head plus 12 bytes for each sequence: 28 bytes for two.
  EXPECT_EQ(binary.Size(), 4 + 2 * 12);
  alt.MarkForDeletion();
  reread.DeleteMarkedGlyphs();
  EXPECT_EQ(reread.Count(), 1);
}

} // namespace characterlist_test
} // namespace
