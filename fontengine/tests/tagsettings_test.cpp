// Tag settings, tag references, combined properties and the table base.
#include "fontengine/base/combinedproperties.h"
#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/base/tagsettings.h"

#include <gtest/gtest.h>

namespace {
namespace tagsettings_test {

using namespace qv;
using namespace qv::fontengine;

// Exercises the small shared value types of the font engine in isolation: a colour tag list with
// the objects that refer into it, the accumulators that merge one property over several items, and
// the byte-holding table base. Each test carries its objects from step to step, so most
// expectations depend on the calls above them. Streams are written and then rewound before
// reading, as loading a tag list starts at the current position.
TEST(TagSettings, ColoursAndStreams) {
  TTagSettings tags;
  ASSERT_EQ(tags.Count(), 5);
  // A known colour yields its existing index and adds nothing; an unknown one is appended, and its
  // index supplies the description when no named colour is near.
  EXPECT_EQ(tags.ForceColor(0xFFFF6666), 0);
  EXPECT_EQ(tags.Count(), 5);
  EXPECT_EQ(tags.ForceColor(0xFF102030), 5);
  EXPECT_EQ(tags.Items(5).fTagDescription, "Tag 5");
  EXPECT_EQ(tags.ForceColor(0xFFFF9999), 6);
  EXPECT_EQ(tags.Items(6).fTagDescription, "Red");
  EXPECT_EQ(TTagSettings::TagColorName(0xFFFF9999), "Red");
  EXPECT_EQ(TTagSettings::TagColorName(0xFFFF9978), "");     // 33 away in blue from "Red"
  EXPECT_EQ(TTagSettings::TagColorName(0xFFFF9979), "Red");  // 32 away
  EXPECT_EQ(TTagSettings::TagColorName(0xFFFF99BA), "Rose");  // the last row within reach wins
  EXPECT_EQ(TTagSettings::TagColorName(0xFFF7FF00), "Yellow");
  EXPECT_EQ(tags.Items(3).DefaultIndex(), 3);
  EXPECT_EQ(tags.Items(5).DefaultIndex(), -1);
  EXPECT_EQ(tags.TagColor(99), 0u);
  tags.RebuildIds();
  EXPECT_EQ(tags.Items(6).fItemIndex, 6);

  TMemoryStream s;
  tags.SaveToStream(s);
  s.SetPosition(0);
  TTagSettings back;
  // Twelve entries are put in first to show that loading replaces the list: the result is 7, not
  // 19.
  back.InitGlyphs();
  EXPECT_EQ(back.Count(), 12);
  back.LoadFromStream(s);
  ASSERT_EQ(back.Count(), 7);
  EXPECT_EQ(back.Items(6).fTagColor, 0xFFFF9999u);
  EXPECT_EQ(back.Items(5).fTagDescription, "Tag 5");

  // A leading 2 instead of 1 leaves the list empty without an error, even though a count of 1
  // follows with no entry data.
  TMemoryStream v2;
  WriteInt32(v2, 2);
  WriteInt32(v2, 1);
  v2.SetPosition(0);
  back.LoadFromStream(v2);
  EXPECT_EQ(back.Count(), 0);
  // The count claims 1073741824 entries but the stream ends there, so the load must fail with a
  // read error.
  TMemoryStream hostile;
  WriteInt32(hostile, 1);
  WriteInt32(hostile, 1 << 30);
  hostile.SetPosition(0);
  EXPECT_THROW(back.LoadFromStream(hostile), EReadError);
  TMemoryStream empty;
  EXPECT_THROW(back.LoadFromStream(empty), EReadError);

  int changes = 0;
  back.fOnChange = [&](TTagSettings&) { ++changes; };
  back.Assign(tags);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(back.Count(), 7);
}

TEST(TagSettings, TagObjects) {
  TTagSettings tags;
  TTagObject a(&tags), b(&tags);
  int changes = 0;
  a.fOnChange = [&] { ++changes; };
  a.SetTagIndex(2);
  EXPECT_EQ(changes, 2);  // type and data, each its own notification
  EXPECT_EQ(a.GetTagColor(), 0xFF99FF9Au);
  EXPECT_EQ(a.GetTagIndex(), 2);
  EXPECT_TRUE(a.GetAvailable());
  // Clearing the index changes the type but keeps the old data value 2, so the data means nothing
  // unless the type is checked first.
  a.SetTagIndex(-1);
  EXPECT_EQ(a.TagType(), ttNone);
  EXPECT_EQ(a.TagData(), 2u);
  EXPECT_FALSE(a.GetAvailable());
  EXPECT_TRUE(a.EqualsEx(b));
  a.SetTagColor(0xFF123456);
  b.SetTagColor(0xFF123456);
  EXPECT_FALSE(a.EqualsEx(b));  // two custom colours never count as equal
  changes = 0;
  // Assign does not go by EqualsEx: the equal custom colours above compare as different, yet
  // copying one over the other notifies nobody.
  a.Assign(b);
  EXPECT_EQ(changes, 0);
  b.SetTagIndex(4);
  a.Assign(b);
  // A copy that changes something notifies once, whereas SetTagIndex(2) notified twice.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(a.EqualsEx(b));
  TMemoryStream s;
  a.SaveToStream(s);
  EXPECT_EQ(s.Size(), 6);
  s.SetPosition(0);
  TTagObject c(&tags);
  c.LoadFromStream(s);
  EXPECT_EQ(c.GetTagIndex(), 4);
}

TEST(CombinedProperties, Merging) {
  TCombinedString s;
  CombineString(s, "A");
  EXPECT_EQ(s.fCombined, cpSingle);
  CombineString(s, "A");
  EXPECT_EQ(s.fCombined, cpSame);
  EXPECT_EQ(s.fValue, "A");
  CombineString(s, "B");
  EXPECT_EQ(s.fCombined, cpMultiple);
  EXPECT_EQ(s.fValue, "");
  // Multiple is final: a value matching the first one does not bring the state back.
  CombineString(s, "A");
  EXPECT_EQ(s.fCombined, cpMultiple);
  EXPECT_TRUE(IsSameOrMultipleString(s, ""));
  // The stored value is also empty here, so the state has to be tested and not just the text.
  EXPECT_FALSE(IsSameString(s, ""));

  TCombinedDouble d;
  CombineDouble(d, 1.0);
  EXPECT_TRUE(IsSameDouble(d, 1.0 + 1e-9));
  // Merging is stricter than IsSameDouble: a difference of 1e-12 already gives cpMultiple, while
  // the query accepts 1e-9.
  CombineDouble(d, 1.0 + 1e-12);
  EXPECT_EQ(d.fCombined, cpMultiple);

  TCombinedPanose p;
  CombinePanose(p, {2, 11});
  // The whole reports cpSame after one item although its fields are still cpSingle; later, one
  // differing field (11 against 12) makes the whole cpMultiple.
  EXPECT_EQ(p.fCombined, cpSame);
  EXPECT_EQ(p.fFamilyType.fCombined, cpSingle);
  CombinePanose(p, {2, 11});
  EXPECT_EQ(p.fCombined, cpSame);
  CombinePanose(p, {2, 12});
  EXPECT_EQ(p.fCombined, cpMultiple);
  EXPECT_EQ(p.fFamilyType.fCombined, cpSame);
  EXPECT_EQ(p.fSerifStyle.fCombined, cpMultiple);

  TCombinedPair pair;
  CombinePair(pair, 8, 1);
  CombinePair(pair, 8, 1);
  EXPECT_EQ(pair.fCombined, cpSame);
  TCombinedPair other = pair;
  EXPECT_TRUE(SameCombinedPair(pair, other));
  CombinePair(pair, 8, 2);
  EXPECT_EQ(pair.fCombined, cpMultiple);
  EXPECT_EQ(pair.fMain.fCombined, cpSame);

  TSingleNameList first, second;
  first.AddName(1033, "Bold");
  first.AddName(1031, "Fett");
  second.AddName(1033, "Bold");
  TCombinedName name;
  CombineName(name, first);
  EXPECT_EQ(name.fCombined, cpSingle);
  EXPECT_EQ(name.fNonDefaultCount, 1);
  // The 1033 names match, but the extra 1031 name in the first list is enough to make the lists
  // differ.
  CombineName(name, second);
  EXPECT_EQ(name.fCombined, cpMultiple);

  TCombinedMasterProperties master;
  ClearCombinedMasterProperties(master, 2);
  EXPECT_EQ(master.fAxesLocation.size(), 2u);
  // Axis index 3 lies beyond the two prepared entries, so the list grows to 4.
  CombineMasterAxisLocation(master, 3, 0.5);
  ASSERT_EQ(master.fAxesLocation.size(), 4u);
  EXPECT_EQ(master.fAxesLocation[3].fCombined, cpSingle);
  TCombinedFixed f;
  CombineFixed(f, TFixedRec::FromPattern(0x10000));
  EXPECT_TRUE(IsSameFixed(f, 0x10000));
  ClearCombinedFixed(f);
  EXPECT_EQ(f.fCombined, cpNone);
}

TEST(FontTable, StreamTableAndWarnings) {
  // Tags are cut to four characters, and a trailing space counts as one of them.
  TStreamTable a("CFF "), b("glyfx");
  EXPECT_EQ(a.TableTag(), "CFF ");
  EXPECT_EQ(b.TableTag(), "glyf");
  TMemoryStream bytes;
  bytes.WriteBuffer("0123456789", 10);
  // The position is still at the end after writing, yet the table receives the bytes: loading does
  // not start from the current position.
  a.LoadFromStream(bytes);
  b.Assign(a);
  EXPECT_TRUE(b.Equals(a));
  b.Stream().Memory()[3] = 'x';
  EXPECT_FALSE(b.Equals(a));
  TStreamTable empty("zzzz");
  TMemoryStream out;
  empty.SaveToStream(out);
  EXPECT_EQ(out.Size(), 0);
  // Holding zero bytes does not make a stream table count as empty.
  EXPECT_FALSE(empty.IsEmpty());
  bytes.SetPosition(8);
  // Only two bytes remain after position 8, so asking for five throws; the position is set again
  // before the retry.
  EXPECT_THROW(empty.CopyFrom(bytes, 5), EReadError);
  bytes.SetPosition(8);
  empty.CopyFrom(bytes, 2);
  EXPECT_EQ(empty.Stream().Size(), 2);
  TFontTable abstract("head");
  EXPECT_THROW(abstract.SaveToStream(out), EAbstractError);

  TWarningCollector::AddFmt("numglyphs loca (%d) and maxp (%d) are different.", {3, 4});
  EXPECT_TRUE(TWarningCollector::Warnings().empty());

  TGeneralFontInfoItem info;
  EXPECT_FALSE(info.Selected || info.IsRegular || info.IsSymbol);
  // The full name is trimmed on setting, while the family name keeps its spaces.
  info.SetFullFontName("  Sans Bold ");
  info.SetFontFamilyName(" Sans ");
  EXPECT_EQ(info.FullFontName(), "Sans Bold");
  EXPECT_EQ(info.FontFamilyName(), " Sans ");
}

} // namespace tagsettings_test
} // namespace
