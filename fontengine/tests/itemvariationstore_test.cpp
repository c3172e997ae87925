// The item variation store: every row of real HVAR and MVAR stores against
// fontTools' VarStoreInstancer at each named instance, the store written and
// read back, hostile counts refused, and the delta rules on small stores;
// filling a store value by value and in a batch (merged subtables, column
// order, shared rows), Inter's HVAR rows stored again.
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/layout/anchors.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/anchorinterpolator.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/tests/hostile_stores.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tests/variation_helpers.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace {
namespace itemvariationstore_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::vartest;

// The store of an HVAR (Offset32 at byte 4) or MVAR (Offset16 at byte 10) table.
bool LoadFontStore(const std::string& aFile, const std::string& aTable, int32_t aAxesCount,
                   TItemVariationStore& aStore) {
  TMemoryStream table;
  if (!sfnttest::LoadTable(aFile, aTable, table))
    return false;
  table.SetPosition(aTable == "MVAR" ? 10 : 4);
  const uint32_t offset = aTable == "MVAR" ? ReadUInt16BE(table) : ReadUInt32BE(table);
  table.SetPosition(offset);
  aStore.LoadFromStream(table, aAxesCount);
  return !aStore.IsEmpty();
}

std::unique_ptr<TVariationRegion> OneAxisRegion(double s, double p, double e) {
  return std::make_unique<TVariationRegion>(TupleOf({s}), TupleOf({p}), TupleOf({e}), nullptr);
}

TItemVariationDataSubtable& AddSubtable(TItemVariationStore& aStore, std::vector<int32_t> aRegions,
                                        std::vector<std::vector<int32_t>> aRows) {
  TItemVariationDataSubtable& subtable = aStore.ItemVariationDataSubtables().Add();
  for (int32_t r : aRegions)
    subtable.RegionIndexes.Add(r);
  for (const auto& row : aRows) {
    TDeltaSet& set = subtable.AddDeltaSet();
    for (int32_t d : row)
      set.Add(d);
  }
  return subtable;
}

// Every row of Karla's and Inter's HVAR and of Cantarell's MVAR store at
// each named instance: the rounded VarStoreInstancer delta (ties to even).
TEST(ItemVariationStore, RowsMatchVarStoreInstancer) {
  QV_KARLA_FONT(karla);
  QV_INTER_FONT(inter);
  QV_CANTARELL_FONT(cantarell);
  const struct {
    const std::filesystem::path* file;
    const char* table;
  } cases[] = {{&karla, "HVAR"}, {&inter, "HVAR"}, {&cantarell, "MVAR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file->string() + " " + c.table);
    TVariationAxes axes;
    ASSERT_TRUE(LoadFontAxes(*c.file, axes));
    TItemVariationStore store;
    ASSERT_TRUE(LoadFontStore(*c.file, c.table, axes.Used(), store));
    TVarTuple tuple;
    int rows = 0, instances = 0;
    for (const auto& w : ReferenceLines({"store", c.file->string(), c.table})) {
      if (w[0] == "tuple") {
        tuple.Clear();
        for (size_t i = 1; i < w.size(); ++i)
          tuple.Add(std::stod(w[i]));
        ++instances;
        continue;
      }
      const int32_t outer = std::stoi(w[1]), inner = std::stoi(w[2]);
      const double expected = std::stod(w[3]);
      const int32_t delta = store.GetDelta(tuple, outer, inner);
      ASSERT_EQ(delta, static_cast<int32_t>(std::nearbyint(expected))) << outer << ":" << inner;
      ASSERT_LE(std::fabs(delta - expected), 0.5);
      ++rows;
    }
    int32_t storeRows = 0;
    for (int32_t i = 0; i < store.ItemVariationDataSubtables().Count(); ++i)
      storeRows += store.ItemVariationDataSubtables().Items(i).DeltaSets.Count();
    EXPECT_GT(instances, 1);
    EXPECT_EQ(rows, storeRows * instances);
  }
}

// A real store written and read back gives the same deltas, and writing it
// again gives the same bytes; identical subtables are written once.
TEST(ItemVariationStore, WrittenAndReadBack) {
  QV_INTER_FONT(inter);
  TVariationAxes axes;
  TInstances instances;
  ASSERT_TRUE(LoadFontAxes(inter, axes, &instances));
  TItemVariationStore store;
  ASSERT_TRUE(LoadFontStore(inter, "HVAR", axes.Used(), store));
  TMemoryStream written;
  store.SaveToStream(written, axes);
  written.SetPosition(0);
  TItemVariationStore read;
  read.LoadFromStream(written, axes.Used());
  ASSERT_EQ(read.ItemVariationDataSubtables().Count(), store.ItemVariationDataSubtables().Count());
  ASSERT_EQ(read.VariationRegionList().Count(), store.VariationRegionList().Count());
  for (int32_t i = 0; i < store.ItemVariationDataSubtables().Count(); ++i)
    EXPECT_TRUE(read.ItemVariationDataSubtables().Items(i).Same(store.ItemVariationDataSubtables().Items(i)));
  for (const auto& user : instances) {
    TVarTuple tuple;
    for (size_t a = 0; a < user.size(); ++a)
      tuple.Add(axes.Items(int32_t(a)).UserToNormalized(user[a]));
    for (int32_t outer = 0; outer < store.ItemVariationDataSubtables().Count(); ++outer)
      for (int32_t inner = 0; inner < store.ItemVariationDataSubtables().Items(outer).DeltaSets.Count(); ++inner)
        ASSERT_EQ(read.GetDelta(tuple, outer, inner), store.GetDelta(tuple, outer, inner));
  }
  TMemoryStream again;
  read.SaveToStream(again, axes);
  EXPECT_EQ(StreamBytes(again), StreamBytes(written));

  // Two identical subtables share one copy.
  TItemVariationStore twins;
  twins.VariationRegionList().Add(OneAxisRegion(0, 1, 1));
  AddSubtable(twins, {0}, {{300}, {-2}});
  AddSubtable(twins, {0}, {{300}, {-2}});
  TVariationAxes oneAxis;
  oneAxis.AddVariationAxis(-1);
  TMemoryStream shared;
  twins.SaveToStream(shared, oneAxis);
  shared.SetPosition(8);
  EXPECT_EQ(ReadUInt32BE(shared), ReadUInt32BE(shared));
  EXPECT_EQ(shared.Size(), 8 + 2 * 4 + (4 + 6) + (6 + 2 + 2 * 2));
}

// Counts that need more bytes than remain, and subtables shared between
// indexes without limit, leave the store empty before anything is allocated.
TEST(ItemVariationStore, HostileCountsRefused) {
  for (const auto& [label, bytes] : HostileItemVariationStores()) {
    SCOPED_TRACE(label);
    TItemVariationStore store;
    store.VariationRegionList().Add(OneAxisRegion(0, 1, 1));
    AddSubtable(store, {0}, {{1}});
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    store.LoadFromStream(s, 1);
    EXPECT_TRUE(store.IsEmpty());
    EXPECT_EQ(store.VariationRegionList().Count(), 0);
    EXPECT_EQ(store.GetDelta(TupleOf({1}), 0, 0), 0);
  }
}

TEST(ItemVariationStore, DeltaRules) {
  TItemVariationStore store;
  store.VariationRegionList().Add(OneAxisRegion(0, 1, 1));
  store.VariationRegionList().Add(OneAxisRegion(0, 0.5, 1));
  store.VariationRegionList().Add(OneAxisRegion(0, 1, 1));
  AddSubtable(store, {0, 2}, {{10, -3}, {5, 0}});
  AddSubtable(store, {0, 1}, {{10, -3}});
  AddSubtable(store, {0, 7}, {{4, 1000}});  // region 7 does not exist
  const struct {
    double at;
    int32_t outer, inner, delta;
  } cases[] = {
      {0.5, 0, 0, 4},             // 5 - 1.5 = 3.5: ties go to even
      {0.5, 0, 1, 2},             // 2.5
      {0.25, 1, 0, 1},            // 10 x 0.25 - 3 x 0.5
      {0.5, 1, 0, 2},             // 5 - 3
      {1, 2, 0, 4},               // the missing region's column is skipped
      {0.5, 0xFFFF, 0xFFFF, 0},   // no variation
      {0.5, 3, 0, 0},             // outer outside the store
      {0.5, 0, 2, 0},             // inner outside the subtable
      {-0.5, 0, 0, 0},            // outside every region
  };
  for (const auto& c : cases)
    EXPECT_EQ(store.GetDelta(TupleOf({c.at}), c.outer, c.inner), c.delta)
        << c.at << " " << c.outer << ":" << c.inner;

  TIntegerList blend;
  blend.FromCommaSeparated("7,-1");
  EXPECT_EQ(store.GetCFF2Delta(TupleOf({0.5}), 1, blend), 2);  // 3.5 - 1 = 2.5
  EXPECT_THROW(store.GetCFF2Delta(TupleOf({0.5}), 3, blend), EArgumentOutOfRangeException);
  blend.Delete(1);
  EXPECT_THROW(store.GetCFF2Delta(TupleOf({0.5}), 1, blend), EArgumentOutOfRangeException);

  // The start tuple the regions share is added once.
  TVarTupleRefs all;
  store.AllTuples(all);
  EXPECT_EQ(all.Count(), 3);
  TVarTupleRefs applicable;
  store.ApplicableTuples(2, applicable);
  EXPECT_EQ(applicable.Count(), 2);
  store.ApplicableTuples(9, applicable);
  EXPECT_EQ(applicable.Count(), 2);
  EXPECT_EQ(store.ForceRegion(*OneAxisRegion(0, 0.5, 1)), 1);
  EXPECT_EQ(store.ForceRegion(*OneAxisRegion(-1, -1, 0)), 3);

  // MVAR records applied to a master at its location.
  TVariationAxes axes;
  TVariationAxis& wght = axes.AddVariationAxis(-1);
  wght.InitByTag("wght");
  TFontMasters masters(axes);
  masters.AddDefault();
  TFontMaster& bold = masters.AddMaster(TupleOf({0.5}));
  bold.Metrics().SetxHeight(500);
  TMVValueRecord xhgt, caret;
  xhgt.valueTag = "xhgt";
  xhgt.deltaSetOuterIndex = 0;
  xhgt.deltaSetInnerIndex = 0;
  caret.valueTag = "hcof";
  caret.deltaSetOuterIndex = 0;
  caret.deltaSetInnerIndex = 7;
  store.Apply(bold, xhgt);
  store.Apply(bold, caret);
  EXPECT_EQ(bold.Metrics().xHeight(), 504);
  EXPECT_EQ(bold.Metrics().CaretOffset(), 0);

  TMVValueRecords records;
  for (const char* tag : {"xhgt", "hasc", "gsp0", "cpht"})
    records.Add().valueTag = tag;
  records.SortByTag();
  EXPECT_EQ(records.Items(0).valueTag, "cpht");
  EXPECT_EQ(records.Items(3).valueTag, "xhgt");
}

TEST(ItemVariationStore, BinaryFormDetails) {
  TVariationAxes axes;
  axes.AddVariationAxis(-1);
  // Only the last column holds a wide value: every column is written 16-bit.
  TItemVariationStore store;
  store.VariationRegionList().Add(OneAxisRegion(0, 1, 1));
  AddSubtable(store, {0, 0, 0}, {{1, 2, 3}, {-4, 5, 300}});
  EXPECT_EQ(store.ItemVariationDataSubtables().Items(0).DeltaSets.CalcShortDeltaCount(), 3);
  EXPECT_EQ(store.ItemVariationDataSubtables().Items(0).DeltaSets.CalcOptimizedShortDeltaCount(), 1);
  AddSubtable(store, {}, {});
  TMemoryStream bytes;
  store.SaveToStream(bytes, axes);
  const uint32_t dataStart = 8 + 2 * 4 + 4 + 6;
  bytes.SetPosition(dataStart + 2);
  EXPECT_EQ(ReadUInt16BE(bytes), 3);
  EXPECT_EQ(bytes.Size(), dataStart + (6 + 3 * 2 + 2 * 3 * 2) + 6);

  // Read with another axis count: the subtables load, no region is valid.
  bytes.SetPosition(0);
  TItemVariationStore other;
  other.LoadFromStream(bytes, 2);
  EXPECT_EQ(other.ItemVariationDataSubtables().Count(), 2);
  EXPECT_EQ(other.VariationRegionList().Count(), 0);
  EXPECT_EQ(other.GetDelta(TupleOf({1, 0}), 0, 1), 0);

  // A zero data offset keeps its outer index; a format other than 1 leaves
  // the store as it was.
  TMemoryStream fixed;
  WriteUInt16BE(fixed, 1);
  WriteUInt32BE(fixed, 16);
  WriteUInt16BE(fixed, 2);
  WriteUInt32BE(fixed, 0);
  WriteUInt32BE(fixed, 26);
  WriteUInt16BE(fixed, 1);  // 16: one axis, one region (0, 1, 1)
  WriteUInt16BE(fixed, 1);
  WriteF2Dot14BE(fixed, 0);
  WriteF2Dot14BE(fixed, 1);
  WriteF2Dot14BE(fixed, 1);
  WriteUInt16BE(fixed, 1);  // 26: one row, one 8-bit column of region 0
  WriteUInt16BE(fixed, 0);
  WriteUInt16BE(fixed, 1);
  WriteUInt16BE(fixed, 0);
  WriteByte(fixed, 0xF6);
  fixed.SetPosition(0);
  TItemVariationStore withHole;
  withHole.LoadFromStream(fixed, 1);
  ASSERT_EQ(withHole.ItemVariationDataSubtables().Count(), 2);
  EXPECT_EQ(withHole.ItemVariationDataSubtables().Items(0).DeltaSets.Count(), 0);
  EXPECT_EQ(withHole.GetDelta(TupleOf({0.5}), 1, 0), -5);
  fixed.SetPosition(0);
  WriteUInt16BE(fixed, 2);
  fixed.SetPosition(0);
  withHole.LoadFromStream(fixed, 1);
  EXPECT_EQ(withHole.ItemVariationDataSubtables().Count(), 2);
}

// --- Filling a store -------------------------------------------------------------------------

std::unique_ptr<TItemVariationOptimizeEntry> Entry(std::vector<int32_t> aRegions, std::vector<int32_t> aDeltas) {
  auto entry = std::make_unique<TItemVariationOptimizeEntry>();
  for (int32_t r : aRegions)
    entry->RegionIndexes().Add(r);
  for (int32_t d : aDeltas)
    entry->DeltaSet().Add(d);
  return entry;
}

std::pair<int, int> Indexes(const TVarValueRecord& aRecord) {
  return {aRecord.deltaSetOuterIndex, aRecord.deltaSetInnerIndex};
}

std::vector<int32_t> Row(const TItemVariationStore& aStore, int32_t aOuter, int32_t aInner) {
  return aStore.ItemVariationDataSubtables().Items(aOuter).DeltaSets.Items(aInner).Values();
}

// A store with aRegions one-axis regions.
void AddRegions(TItemVariationStore& aStore, int aRegions) {
  for (int i = 0; i < aRegions; ++i)
    aStore.VariationRegionList().Add(OneAxisRegion(0, (i + 1) / double(aRegions), 1));
}

TEST(ItemVariationStoreWriter, MergeVariationReusesSubtablesAndRows) {
  TItemVariationStore store;
  AddRegions(store, 3);
  struct TCase {
    std::vector<int32_t> Regions, Deltas;
    std::pair<int, int> Record;
  };
  const TCase cases[] = {
      {{0, 1}, {0, 0}, {0xFFFF, 0xFFFF}},  // all zero: nothing stored
      {{}, {}, {0xFFFF, 0xFFFF}},          // no column
      {{0, 1}, {5, -7}, {0, 0}},
      {{0, 1}, {5, -7}, {0, 0}},      // the same row again
      {{0, 1}, {6, 0}, {0, 1}},       // same regions: a new row
      {{0, 1}, {300, 0}, {0, 2}},     // one 16-bit column: 1 / 2 == 0 / 2
      {{0, 1}, {0, 300}, {1, 0}},     // two 16-bit columns: a subtable of its own
      {{1}, {5}, {2, 0}},
  };
  for (const TCase& c : cases) {
    TItemVariationDataSubtable value;
    for (int32_t r : c.Regions)
      value.RegionIndexes.Add(r);
    TDeltaSet& row = value.AddDeltaSet();
    for (int32_t d : c.Deltas)
      row.Add(d);
    TVarValueRecord record;
    store.MergeVariation(value, record);
    EXPECT_EQ(Indexes(record), c.Record) << ::testing::PrintToString(c.Deltas);
  }
  EXPECT_EQ(store.ItemVariationDataSubtables().Count(), 3);
  EXPECT_EQ(Row(store, 0, 2), (std::vector<int32_t>{300, 0}));
}

TEST(ItemVariationStoreWriter, BatchMergesNestedSubtablesAndPutsWideColumnsFirst) {
  {
    // Region lists (0, 1) and (1), one byte row each: merging saves 11 bytes
    // (12 + 9 - 14 + 4), so the subtable with (1) takes (0, 1), its row a
    // zero column for region 0, and the other's row after it.
    TItemVariationDataSubtable a, b;
    a.RegionIndexes.Add(0);
    a.RegionIndexes.Add(1);
    a.AddDeltaSet().Add(3);
    a.DeltaSets.Items(0).Add(4);
    b.RegionIndexes.Add(1);
    b.AddDeltaSet().Add(9);
    TItemVariationDataSubtable merged;
    merged.Assign(a);
    ASSERT_TRUE(merged.Merge(b));
    EXPECT_EQ(merged.RegionIndexes.Values(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(merged.DeltaSets.Items(1).Values(), (std::vector<int32_t>{0, 9}));
    EXPECT_EQ(a.OptimizedSubtableSize() + b.OptimizedSubtableSize() - merged.OptimizedSubtableSize() + 4, 11);
    TItemVariationDataSubtable reverse;
    reverse.Assign(b);
    EXPECT_FALSE(reverse.Merge(a));

    TItemVariationStore store;
    AddRegions(store, 2);
    store.CollectVariation(Entry({1, 0}, {4, 3}));  // columns sorted by region first
    store.CollectVariation(Entry({1}, {9}));
    store.ProcessCollectedEntries();
    // In the batch the column order of equal counts puts the higher region
    // first: (1, 0), which (1) is a prefix of; the merge is the same.
    ASSERT_EQ(store.ItemVariationDataSubtables().Count(), 1);
    EXPECT_EQ(store.ItemVariationDataSubtables().Items(0).RegionIndexes.Values(), (std::vector<int32_t>{1, 0}));
    auto& entries = store.CollectedEntries();
    EXPECT_EQ(Indexes(entries.Items(1).ValueRecord()), std::make_pair(0, 0));
    EXPECT_EQ(Indexes(entries.Items(0).ValueRecord()), std::make_pair(0, 1));
    EXPECT_EQ(Row(store, 0, 0), (std::vector<int32_t>{9, 0}));
    EXPECT_EQ(Row(store, 0, 1), (std::vector<int32_t>{4, 3}));
  }
  {
    // Equal values share a row; the region that most entries need in 16
    // bits goes first, and the written subtable counts one 16-bit column.
    TItemVariationStore store;
    AddRegions(store, 3);
    store.CollectVariation(Entry({0, 1, 2}, {1, 2, 400}));
    store.CollectVariation(Entry({2, 1, 0}, {400, 2, 1}));
    store.CollectVariation(Entry({0, 1, 2}, {1, -300, 500}));
    store.ProcessCollectedEntries();
    ASSERT_EQ(store.ItemVariationDataSubtables().Count(), 1);
    auto& entries = store.CollectedEntries();
    EXPECT_EQ(Indexes(entries.Items(0).ValueRecord()), Indexes(entries.Items(1).ValueRecord()));
    const TItemVariationDataSubtable& subtable = store.ItemVariationDataSubtables().Items(0);
    EXPECT_EQ(subtable.RegionIndexes.Values(), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(Row(store, 0, Indexes(entries.Items(2).ValueRecord()).second), (std::vector<int32_t>{500, -300, 1}));
    TMemoryStream bytes;
    subtable.SaveToStream(bytes);
    bytes.SetPosition(2);
    EXPECT_EQ(ReadUInt16BE(bytes), 2);
  }
  {
    // (wide, narrow, wide) becomes (wide, wide, narrow): wordDeltaCount 2.
    TItemVariationStore store;
    AddRegions(store, 3);
    AddSubtable(store, {0, 1, 2}, {{300, 1, -200}, {0, 2, 5}}).Optimize();
    const TItemVariationDataSubtable& subtable = store.ItemVariationDataSubtables().Items(0);
    EXPECT_EQ(subtable.RegionIndexes.Values(), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(Row(store, 0, 0), (std::vector<int32_t>{300, -200, 1}));
    TMemoryStream bytes;
    subtable.SaveToStream(bytes);
    bytes.SetPosition(2);
    EXPECT_EQ(ReadUInt16BE(bytes), 2);
  }
  {
    // Two subtables with the same bytes are written once.
    TItemVariationStore store;
    AddRegions(store, 1);
    AddSubtable(store, {0}, {{7}});
    AddSubtable(store, {0}, {{7}});
    TVariationAxes axes;
    AddAxis(axes, "wght", 100, 400, 900);
    axes.RebuildIds();
    TMemoryStream bytes;
    store.SaveToStream(bytes, axes);
    bytes.SetPosition(8);
    const uint32_t first = ReadUInt32BE(bytes), second = ReadUInt32BE(bytes);
    EXPECT_EQ(first, second);
    EXPECT_EQ(bytes.Size(), int64_t(first) + 6 + 2 + 1);
    TVarDataOptimizer optimizer(100);
    EXPECT_EQ(optimizer.GetOffset(store.ItemVariationDataSubtables().Items(0)), 100);
    EXPECT_EQ(optimizer.GetOffset(store.ItemVariationDataSubtables().Items(1)), 100);
  }
}

// Every row of Inter's HVAR store stored again, one value at a time and as
// a batch: the written store decompiles in fontTools and gives each value
// the original's VarStoreInstancer delta at every named instance.
TEST(ItemVariationStoreWriter, InterHvarRowsStoredAgainGiveTheSameDeltas) {
  QV_INTER_FONT(inter);
  TVariationAxes axes;
  ASSERT_TRUE(LoadFontAxes(inter, axes));
  TItemVariationStore source;
  ASSERT_TRUE(LoadFontStore(inter, "HVAR", axes.Used(), source));
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "one by one");
    TItemVariationStore store;
    for (int32_t i = 0; i < source.VariationRegionList().Count(); ++i)
      store.VariationRegionList().Add().Assign(source.VariationRegionList().Items(i));
    std::vector<std::pair<int, int>> rows;
    std::vector<TVarValueRecord> records;
    for (int32_t outer = 0; outer < source.ItemVariationDataSubtables().Count(); ++outer) {
      const TItemVariationDataSubtable& subtable = source.ItemVariationDataSubtables().Items(outer);
      for (int32_t inner = 0; inner < subtable.DeltaSets.Count(); ++inner) {
        rows.emplace_back(outer, inner);
        if (batch) {
          auto entry = std::make_unique<TItemVariationOptimizeEntry>();
          entry->RegionIndexes().Assign(subtable.RegionIndexes);
          entry->DeltaSet().Assign(subtable.DeltaSets.Items(inner));
          store.CollectVariation(std::move(entry));
          continue;
        }
        TItemVariationDataSubtable value;
        value.RegionIndexes.Assign(subtable.RegionIndexes);
        value.AddDeltaSet().Assign(subtable.DeltaSets.Items(inner));
        store.MergeVariation(value, records.emplace_back());
      }
    }
    if (batch) {
      store.ProcessCollectedEntries();
      for (int32_t i = 0; i < store.CollectedEntries().Count(); ++i)
        records.emplace_back().Assign(store.CollectedEntries().Items(i).ValueRecord());
    }
    const auto dir = ::qv::testing::ScratchDir("store");
    TMemoryStream bytes;
    store.SaveToStream(bytes, axes);
    bytes.SaveToFile((dir / "store.bin").string());
    {
      std::ofstream map(dir / "map.txt");
      for (size_t i = 0; i < rows.size(); ++i)
        map << rows[i].first << ' ' << rows[i].second << ' ' << records[i].deltaSetOuterIndex << ' '
            << records[i].deltaSetInnerIndex << '\n';
    }
    int code = -1;
    const std::string report = ::qv::testing::RunProgram({"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/store_rewrite_check.py",
                                                          inter, (dir / "store.bin").string(), (dir / "map.txt").string()},
                                                         &code);
    EXPECT_EQ(code, 0) << report;
    std::cout << report;
  }
}

// An anchor's coordinates stored for the writer: the rows read back at every
// master give that master's coordinate minus the default's; a coordinate
// equal in every master gets no record, and a second anchor with the same
// deltas shares the row.
TEST(ItemVariationStoreWriter, AnchorCoordinatesGiveTheMastersBack) {
  auto font = layertest::MakeFont(2);
  TFontMasters& masters = font->FontMasters();
  TFontMaster* def = masters.DefaultMaster();
  TFontMaster& a = masters.AddMaster(layertest::Tuple({1, 0}));
  TFontMaster& b = masters.AddMaster(layertest::Tuple({0, 1}));
  TFontMaster& ab = masters.AddMaster(layertest::Tuple({1, 1}));
  TFontMaster& half = masters.AddMaster(layertest::Tuple({0.5, 0}));
  struct TPoint {
    TFontMaster* Master;
    int16_t X[2], Y[2];  // component 0 and 1
  };
  // Component 1's y is the same everywhere.
  const TPoint points[] = {{def, {100, 10}, {0, 7}},     {&a, {160, -20}, {30, 7}}, {&b, {90, 10}, {-15, 7}},
                           {&ab, {200, 40}, {60, 7}},    {&half, {170, 0}, {40, 7}}};
  TVarAnchorLayers layers(font->FeatureSet());
  for (const TPoint& p : points)
    for (int32_t c = 0; c < 2; ++c) {
      TOTGPOSAnchor& anchor = layers.ForceMaster(*p.Master, false).Anchors().ForceAnchor(c);
      anchor.fXCoord = p.X[c];
      anchor.fYCoord = p.Y[c];
    }
  TAnchorLayerInterpolator interpolator(font->VariationAxes(), layers);
  interpolator.Prepare();
  TItemVariationStore store;
  for (int32_t c = 0; c < 2; ++c)
    for (bool x : {true, false}) {
      std::unique_ptr<TVarValueRecord> record = store.StoreAnchorVar(interpolator, c, x);
      if (c == 1 && !x) {
        EXPECT_EQ(record, nullptr);
        continue;
      }
      ASSERT_NE(record, nullptr) << c << x;
      for (const TPoint& p : points) {
        const int32_t want = x ? p.X[c] - points[0].X[c] : p.Y[c] - points[0].Y[c];
        EXPECT_EQ(store.GetDelta(p.Master->Tuple(), record->deltaSetOuterIndex, record->deltaSetInnerIndex), want)
            << "component " << c << (x ? " x at " : " y at ") << p.Master->Tuple()[0] << "," << p.Master->Tuple()[1];
      }
    }
  // The same deltas again: the same row, no new region.
  const int32_t regions = store.VariationRegionList().Count();
  auto first = store.StoreAnchorVar(interpolator, 0, true);
  auto again = store.StoreAnchorVar(interpolator, 0, true);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->EqualIndexes(*again));
  EXPECT_EQ(store.VariationRegionList().Count(), regions);
  // A component that no layer holds does not vary.
  EXPECT_EQ(store.StoreAnchorVar(interpolator, 5, true), nullptr);
}

} // namespace itemvariationstore_test
} // namespace
