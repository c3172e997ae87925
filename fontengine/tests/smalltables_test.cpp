// Gasp ranges and the raw hinting and unknown tables: defaults, sorting,
// the exchange with the font-wide metrics, project forms and hostile counts.
#include "fontengine/base/streams.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/variationmetrics.h"

#include <gtest/gtest.h>

namespace {
namespace smalltables_test {

using namespace qv;
using namespace qv::fontengine;

// The limits come out in stored order, so one comparison checks the values and the sorting
// together. Behaviours are left out and need checks of their own.
std::vector<int32_t> Limits(const TGaspRanges& aRanges) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < aRanges.Count(); ++i)
    out.push_back(aRanges.Items(i).RangeMaxPPEM);
  return out;
}

std::unique_ptr<TTableUnknown> Raw(const char* aTag, std::string_view aBytes) {
  auto table = std::make_unique<TTableUnknown>(aTag);
  table->Stream().Write(aBytes.data(), static_cast<int64_t>(aBytes.size()));
  return table;
}

// Reads the memory and size of the stream directly, so the stream's position neither matters nor
// moves. The explicit size keeps zero bytes in the result.
std::string Bytes(TTableStream& aTable) {
  return std::string(reinterpret_cast<const char*>(aTable.Stream().Memory()), static_cast<size_t>(aTable.Stream().Size()));
}

TEST(GaspRanges, DefaultsSortingAndMetrics) {
  TGaspRanges ranges;
  for (const auto& [weight, first] : {std::pair{399, 9}, {400, 8}, {699, 8}, {700, 7}, {900, 7}}) {
    // The weights stand on both sides of each step: 399 gives 9, 400 and 699 give 8, 700 gives 7.
    // The same object is used for all five, so Generate has to replace the earlier ranges or the
    // count would grow past three.
    ranges.Generate(weight);
    EXPECT_EQ(Limits(ranges), (std::vector<int32_t>{first, 17, 65535})) << weight;
  }
  EXPECT_EQ(ranges.Items(0).RangeGaspBehavior, 10);
  EXPECT_EQ(ranges.Items(1).RangeGaspBehavior, 5);
  EXPECT_EQ(ranges.Items(2).RangeGaspBehavior, 15);

  ranges.Clear();
  // Two ranges share the limit 17 and differ only in behaviour, 1 and 3. They must keep the order
  // in which they were added once 8 has moved to the front.
  ranges.AddGaspRange(17, 1);
  ranges.AddGaspRange(8, 2);
  ranges.AddGaspRange(17, 3);
  ranges.Items(0).Selected = true;
  ranges.SortRangesByLimit();
  EXPECT_EQ(Limits(ranges), (std::vector<int32_t>{8, 17, 17}));
  EXPECT_EQ(ranges.Items(1).RangeGaspBehavior, 1);
  EXPECT_EQ(ranges.Items(2).RangeGaspBehavior, 3);
  ranges.ClearSelection();
  // The range selected at index 0 stands at index 1 after the sort.
  EXPECT_FALSE(ranges.Items(1).Selected);

  TVariationMetricsInterpolated metrics{TVarTuple()};
  TGaspRanges twelve;
  for (int32_t i = 0; i < 12; ++i) {
    twelve.AddGaspRange(100 + i, 0);
    // Only the indices 0 to 9 are written. Index 9 is written three times, with 209, 210 and 211,
    // so 211 remains.
    metrics.SetGasp(std::min(i, 9), 200 + i);
  }
  // The metrics overwrite the limits of the first ten ranges; the last two keep their own 110 and
  // 111. UpdateMetrics below copies the other way.
  twelve.ProcessMetrics(metrics);
  EXPECT_EQ(twelve.Items(0).RangeMaxPPEM, 200);
  EXPECT_EQ(twelve.Items(9).RangeMaxPPEM, 211);
  EXPECT_EQ(twelve.Items(10).RangeMaxPPEM, 110);
  EXPECT_EQ(twelve.Items(11).RangeMaxPPEM, 111);
  twelve.Items(3).RangeMaxPPEM = 42;
  twelve.UpdateMetrics(metrics);
  EXPECT_EQ(metrics.GetGasp(3), 42);
}

TEST(GaspRanges, ProjectFormAndHostileCounts) {
  TGaspRanges ranges;
  ranges.Generate(400);
  TMemoryStream stream;
  ranges.SaveToStream(stream);
  // Two 32-bit numbers, the version and the count, then four bytes for each range: 20 bytes in
  // all.
  EXPECT_EQ(stream.Size(), 8 + 3 * 4);
  stream.SetPosition(0);
  TGaspRanges copy;
  // Loading must replace this range, not append to it.
  copy.AddGaspRange(1, 1);
  copy.LoadFromStream(stream);
  EXPECT_EQ(Limits(copy), Limits(ranges));
  EXPECT_EQ(copy.Items(0).RangeGaspBehavior, 10);

  // A count beyond the bytes left, and a truncated list, fail at once.
  for (int32_t count : {0x7FFFFFFF, 4, -1}) {
    TMemoryStream bad;
    WriteInt32(bad, 1);
    WriteInt32(bad, count);
    // These four bytes hold one whole range, so a count of 4 asks for 16 bytes where 4 are left. A
    // negative count is no error and leaves the list empty.
    WriteUInt32BE(bad, 0x00080005);
    bad.SetPosition(0);
    if (count < 0) {
      copy.LoadFromStream(bad);
      EXPECT_EQ(copy.Count(), 0);
      continue;
    }
    EXPECT_THROW(copy.LoadFromStream(bad), EReadError) << count;
  }
  TMemoryStream empty;
  EXPECT_THROW(copy.LoadFromStream(empty), EReadError);
}

TEST(RawTables, CopiesFormsAndTags) {
  TUnknownTables tables;
  auto first = Raw("abc", "first");
  auto second = Raw("abc", "second");
  auto other = Raw("zzzz", "");
  tables.AddCopy(*first);
  tables.AddCopy(*second);
  tables.AddCopy(*other);
  // Tags are padded with blanks to four characters, so "abc" and "abc " find the same table. Of
  // two tables with one tag the first is returned.
  ASSERT_NE(tables.TableByTag("abc "), nullptr);
  EXPECT_EQ(Bytes(*tables.TableByTag("abc")), "first");
  EXPECT_EQ(tables.TableByTag("nope"), nullptr);

  TMemoryStream stream;
  tables.SaveToStream(stream);
  // The version and count, a tag and a length for each of three tables, then 5 and 6 content
  // bytes. The empty table adds only its 8 bytes.
  EXPECT_EQ(stream.Size(), 8 + 3 * 8 + 5 + 6);
  stream.SetPosition(0);
  TUnknownTables copy;
  copy.AddCopy(*other);
  copy.LoadFromStream(stream);  // appends
  ASSERT_EQ(copy.Count(), 4);
  EXPECT_EQ(Bytes(copy.Items(1)), "first");
  EXPECT_EQ(Bytes(copy.Items(2)), "second");
  ASSERT_NE(copy.TableByTag("abc"), nullptr);
  EXPECT_EQ(Bytes(*copy.TableByTag("abc")), "first");
  // One call removes both tables with the tag; a second finds none and changes nothing.
  copy.RemoveTable("abc");
  EXPECT_EQ(copy.Count(), 2);
  copy.RemoveTable("abc");
  EXPECT_EQ(copy.Count(), 2);

  THintingTables hinting;
  auto fpgm = std::make_unique<TTableHinting>("fpgm");
  fpgm->Stream().Write("\xB0\x01", 2);
  hinting.AddCopy(*fpgm);
  THintingTables assigned;
  assigned.Assign(hinting);
  EXPECT_EQ(assigned.Items(0).TableTag(), "fpgm");
  EXPECT_EQ(Bytes(assigned.Items(0)), "\xB0\x01");

  // Form version 1: nothing more is read.
  TMemoryStream old;
  WriteInt32(old, 1);
  // This 5 would be taken as a count if it were read. The position stays at 4, and the table that
  // was assigned before remains.
  WriteInt32(old, 5);
  old.SetPosition(0);
  assigned.LoadFromStream(old);
  EXPECT_EQ(assigned.Count(), 1);
  EXPECT_EQ(old.Position(), 4);

  // Inflated counts and lengths fail with the read error.
  for (const auto& [count, length] : {std::pair{0x10000000, 1}, {1, 0x7FFFFFFF}, {1, -5}}) {
    TMemoryStream bad;
    WriteInt32(bad, 2);
    WriteInt32(bad, count);
    WriteTag(bad, "abcd");
    WriteInt32(bad, length);
    WriteInt32(bad, 0);
    bad.SetPosition(0);
    TUnknownTables target;
    EXPECT_THROW(target.LoadFromStream(bad), EReadError) << count << " " << length;
  }
}

} // namespace smalltables_test
} // namespace
