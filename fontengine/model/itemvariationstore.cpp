/*
 * Reads, fills, evaluates and writes an item variation store. Loading first walks the subtable
 * headers to bound the total, then reads the regions, then the rows. Filling goes through
 * MergeVariation, which fixes a value's position at once, or through the batch, which groups
 * entries, places rows, merges and reorders subtables, and only then looks up each row's position
 * by its address. That last step relies on row objects being moved between subtables, not copied.
 * GetDelta and GetCFF2Delta share SumDeltas, which weights each column by its region's scalar at
 * the location.
 */
#include "fontengine/model/itemvariationstore.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/anchorinterpolator.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationmetrics.h"

#include <algorithm>
#include <string>

namespace qv::fontengine {

namespace {

// The counts of one item variation data subtable and the bytes its region
// indexes and rows take.
struct TSubtableHeader {
  uint16_t itemCount = 0;
  uint16_t wordDeltaCount = 0;  // a plain count of 16-bit columns
  uint16_t regionIndexCount = 0;
  int64_t dataBytes = 0;
  // Each row counts one cell beyond its columns, so rows without columns still add to the total.
  // With 100 items and 3 regions this is 100 * 4 + 3 = 403.
  int64_t Cells() const { return int64_t{itemCount} * (1 + regionIndexCount) + regionIndexCount; }
  // Caps the 16-bit columns at the number of columns; otherwise a larger count would make the
  // number of 8-bit columns negative in the row size.
  int32_t WordColumns() const { return std::min(wordDeltaCount, regionIndexCount); }
};

// False when the counts need more bytes than remain.
bool ReadSubtableHeader(TStream& aStream, TSubtableHeader& h) {
  h.itemCount = ReadUInt16BE(aStream);
  h.wordDeltaCount = ReadUInt16BE(aStream);
  h.regionIndexCount = ReadUInt16BE(aStream);
  const int32_t words = h.WordColumns();
  const int64_t rowBytes = int64_t{words} * 2 + (h.regionIndexCount - words);
  // With 10 items, 3 regions and 2 word columns, a row takes 2 * 2 + 1 = 5 bytes and the data 3 *
  // 2 + 10 * 5 = 56. The 64-bit arithmetic keeps the largest 16-bit counts from overflowing.
  h.dataBytes = int64_t{h.regionIndexCount} * 2 + int64_t{h.itemCount} * rowBytes;
  // The stream now stands just behind the three counts, so the remaining bytes are compared with
  // the region indexes and rows alone.
  return h.dataBytes <= StreamRemaining(aStream);
}

// Subtables may share their bytes (identical ones are written once), so the
// deltas a store holds are bounded by its size with room for sharing, plus
// a fixed allowance for rows without columns, which take no bytes at all.
constexpr int64_t kCellsPerStoreByte = 16;
// This is 262144 cells. A subtable of 65535 rows without columns counts 65535 cells, so four of
// them (262140) fit in the allowance alone. A 1000-byte store may hold 16 * 1000 + 262144 = 278144
// cells.
constexpr int64_t kCellAllowance = 1 << 18;

void AddRegionTuples(const TVariationRegion& aRegion, TVarTupleRefs& aVarTupleList) {
  aVarTupleList.AddUnique(aRegion.StartTuple());
  aVarTupleList.AddUnique(aRegion.PeakTuple());
  aVarTupleList.AddUnique(aRegion.EndTuple());
}

} // namespace

// --- Delta sets ------------------------------------------------------------------------

int32_t TDeltaSet::CalcShortDeltaCount() const {
  // Scanning from the end finds the last wide value first: (5, 300, 7) gives 2, because 300 stands
  // at index 1 and the columns before it count whether they are wide or not.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (!IsInt8(fItems[size_t(i)]))
      return i + 1;
  return 0;
}

// Each row is copied into a new object, so a pointer to a source row does not lead to its copy.
void TDeltaSets::Assign(const TDeltaSets& aOther) {
  for (const auto& row : aOther.fItems)
    Add().Assign(*row);
}

bool TDeltaSets::Matches(const TDeltaSets& aOther) const {
  if (Count() != aOther.Count())
    return false;
  for (size_t i = 0; i < fItems.size(); ++i)
    if (!fItems[i]->Matches(*aOther.fItems[i]))
      return false;
  return true;
}

// Also true when there are no rows.
bool TDeltaSets::AllZero() const {
  return std::all_of(fItems.begin(), fItems.end(), [](const auto& row) { return row->AllZero(); });
}

// A zero delta adds nothing to a row's sum whatever the scalar of the new column's region, so
// widening a row this way keeps its result.
void TDeltaSets::InsertZero(int32_t aIndex) {
  for (const auto& row : fItems)
    row->Insert(aIndex, 0);
}

// One wide value in any row makes the whole column wide, since a subtable stores a column at one
// width for all rows. Without rows every column fits.
bool TDeltaSets::IndexFitsInINT8(int32_t aIndex) const {
  return std::all_of(fItems.begin(), fItems.end(), [aIndex](const auto& row) { return IsInt8((*row)[aIndex]); });
}

int32_t TDeltaSets::CalcShortDeltaCount() const {
  int32_t count = 0;
  for (const auto& row : fItems)
    count = std::max(count, row->CalcShortDeltaCount());
  return count;
}

// Counts wide columns wherever they stand, which is what remains once Optimize has moved them to
// the front. Rows (5, 300, 7) and (1, 2, -200) give 2 here, while CalcShortDeltaCount gives 3
// because the last column is wide.
int32_t TDeltaSets::CalcOptimizedShortDeltaCount() const {
  if (fItems.empty())
    return 0;
  int32_t count = 0;
  for (int32_t column = 0; column < fItems.front()->Count(); ++column)
    count += !IndexFitsInINT8(column);
  return count;
}

// A column that is already wide stays wide, so the two counts can differ only if aDeltaSet brings
// a wide value into a column that was narrow. Any row is accepted while the list is empty.
bool TDeltaSets::AddDeltaSetMaintainsOptimizedShortDeltaCount(const TDeltaSet& aDeltaSet) const {
  if (fItems.empty())
    return true;
  int32_t count = 0;
  for (int32_t column = 0; column < fItems.front()->Count(); ++column)
    count += !IndexFitsInINT8(column) || (column < aDeltaSet.Count() && !IsInt8(aDeltaSet[column]));
  return count == CalcOptimizedShortDeltaCount();
}

// Only the owning pointers move, so the rows keep their addresses. ProcessCollectedEntries depends
// on this: its entries point to rows that MergeSubtables passes from one subtable to another.
void TDeltaSets::TakeAll(TDeltaSets& aOther) {
  for (auto& row : aOther.fItems)
    fItems.push_back(std::move(row));
  aOther.fItems.clear();
}

// --- TItemVariationDataSubtable -----------------------------------------------------------

void TItemVariationDataSubtable::Clear() {
  RegionIndexes.Clear();
  DeltaSets.Clear();
}

void TItemVariationDataSubtable::Assign(const TItemVariationDataSubtable& aSource) {
  Clear();
  RegionIndexes.Assign(aSource.RegionIndexes);
  DeltaSets.Assign(aSource.DeltaSets);
}

int32_t TItemVariationDataSubtable::FindEqualSet(const TDeltaSet& aOther) const {
  for (int32_t i = 0; i < DeltaSets.Count(); ++i)
    if (DeltaSets.Items(i).Matches(aOther))
      return i;
  return -1;
}

bool TItemVariationDataSubtable::Same(const TItemVariationDataSubtable& aOther) const {
  return RegionIndexes.Matches(aOther.RegionIndexes) && DeltaSets.Matches(aOther.DeltaSets);
}

// Walks this subtable's regions and inserts each one the copy of aOther lacks at that place. For
// (0, 1, 2) and aOther (0, 2), region 1 goes in at index 1 and the lists agree. For (0, 1) and
// aOther (0, 3) the copy becomes (0, 1, 3), which does not match, so the merge fails.
bool TItemVariationDataSubtable::Merge(const TItemVariationDataSubtable& aOther) {
  TIntegerList regions;
  regions.Assign(aOther.RegionIndexes);
  TDeltaSets rows;
  rows.Assign(aOther.DeltaSets);
  for (int32_t i = 0; i < RegionIndexes.Count(); ++i)
    if (i >= regions.Count() || regions[i] != RegionIndexes[i]) {
      regions.Insert(i, RegionIndexes[i]);
      rows.InsertZero(i);
    }
  if (!regions.Matches(RegionIndexes))
    return false;
  // Reached only when the lists agree, and working on copies until here is what leaves both
  // subtables untouched on failure.
  DeltaSets.TakeAll(rows);
  return true;
}

// aTo counts positions after the removal, so the last index puts the column at the very end. The
// region list and all rows must move together, because a delta belongs to a region only by its
// column number.
void TItemVariationDataSubtable::MoveColumn(int32_t aFrom, int32_t aTo) {
  auto move = [aFrom, aTo](TIntegerList& aList) {
    const int32_t value = aList[aFrom];
    aList.Delete(aFrom);
    aList.Insert(aTo, value);
  };
  move(RegionIndexes);
  for (int32_t r = 0; r < DeltaSets.Count(); ++r)
    move(DeltaSets.Items(r));
}

void TItemVariationDataSubtable::Optimize() {
  const int32_t columns = RegionIndexes.Count();
  int32_t position = 0;
  // Looks at each original column once. After a move the next column slides into the same
  // position, so position advances only past wide columns. Narrow A, wide B, narrow C becomes B C
  // A, then B stays, then C moves, which gives B A C; both kinds keep their relative order.
  for (int32_t visited = 0; visited < columns; ++visited) {
    if (DeltaSets.IndexFitsInINT8(position))
      MoveColumn(position, columns - 1);
    else
      ++position;
  }
}

int32_t TItemVariationDataSubtable::OptimizedSubtableSize() const {
  if (fOptimizedSize < 0) {
    const int32_t columns = RegionIndexes.Count();
    // Six bytes hold the three counts, followed by two per region index. With 3 columns, one of
    // them wide, and 10 rows, the size is 6 + 6 + 10 * (2 + 2) = 52.
    fOptimizedSize = 6 + 2 * columns;
    if (columns > 0) {
      const int32_t words = DeltaSets.CalcOptimizedShortDeltaCount();
      fOptimizedSize += DeltaSets.Count() * (2 * words + (columns - words));
    }
  }
  return fOptimizedSize;
}

bool TItemVariationDataSubtable::LoadFromStream(TStream& aStream) {
  TSubtableHeader h;
  if (!ReadSubtableHeader(aStream, h))
    return false;
  for (uint16_t i = 0; i < h.regionIndexCount; ++i)
    RegionIndexes.Add(ReadUInt16BE(aStream));
  const int32_t words = h.WordColumns();
  for (uint16_t item = 0; item < h.itemCount; ++item) {
    // A row is added even when there are no columns, so that the number of rows, and with it the
    // valid inner indexes, follows the item count.
    TDeltaSet& row = AddDeltaSet();
    row.Values().reserve(h.regionIndexCount);
    // The cast restores the sign of one-byte deltas: the byte 0xFB becomes -5.
    for (int32_t column = 0; column < h.regionIndexCount; ++column)
      row.Add(column < words ? ReadInt16BE(aStream) : static_cast<int8_t>(ReadByte(aStream)));
  }
  return true;
}

void TItemVariationDataSubtable::SaveToStream(TStream& aStream) const {
  // Columns are written in their present order, so a narrow column in front of a wide one also
  // takes two bytes. The row (5, 300, 7) takes 2 + 2 + 1 = 5 bytes; with 300 in front it would
  // take 4, which is what a prior Optimize achieves.
  const int32_t words = DeltaSets.CalcShortDeltaCount();
  const int32_t columns = RegionIndexes.Count();
  WriteUInt16BE(aStream, static_cast<uint32_t>(DeltaSets.Count()));
  WriteUInt16BE(aStream, static_cast<uint32_t>(words));
  WriteUInt16BE(aStream, static_cast<uint32_t>(columns));
  for (int32_t index : RegionIndexes.Values())
    WriteUInt16BE(aStream, static_cast<uint32_t>(index));
  for (int32_t r = 0; r < DeltaSets.Count(); ++r) {
    const TDeltaSet& row = DeltaSets.Items(r);
    for (int32_t column = 0; column < columns; ++column) {
      if (column < words)
        WriteInt16BE(aStream, static_cast<int16_t>(row[column]));
      else
        WriteByte(aStream, static_cast<uint8_t>(row[column]));
    }
  }
}

// --- TItemVariationDataSubtables ----------------------------------------------------------

int32_t TItemVariationDataSubtables::FindOptimalOuterIndex(const TItemVariationDataSubtable& aOther) const {
  // Halving puts neighbouring counts together: 2 and 3 both give 1 and may share a subtable, while
  // 1 and 2 give 0 and 1 and do not.
  const int32_t shortCount = aOther.DeltaSets.CalcShortDeltaCount() / 2;
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i).RegionIndexes.Matches(aOther.RegionIndexes) && Items(i).DeltaSets.CalcShortDeltaCount() / 2 == shortCount)
      return i;
  return -1;
}

int32_t TItemVariationDataSubtables::FindByOuterIndexAndShortDeltaCount(
    const TItemVariationOptimizeEntry& aItemVariationOptimizeEntry) const {
  const TDeltaSet& deltas = aItemVariationOptimizeEntry.DeltaSet();
  for (int32_t i = 0; i < Count(); ++i) {
    const TItemVariationDataSubtable& subtable = Items(i);
    if (!subtable.RegionIndexes.Matches(aItemVariationOptimizeEntry.RegionIndexes()))
      continue;
    if (subtable.DeltaSets.Count() == 0)
      return i;
    // Only the first row is compared, as the batch adds a row only where this test passed. If the
    // first row is (300, 5), then (-200, 7) matches because it is wide and narrow in the same
    // columns, but (4, 5) does not and goes elsewhere.
    const TDeltaSet& first = subtable.DeltaSets.Items(0);
    bool same = first.Count() == deltas.Count();
    for (int32_t c = 0; same && c < deltas.Count(); ++c)
      same = IsInt8(first[c]) == IsInt8(deltas[c]);
    if (same)
      return i;
  }
  return -1;
}

int32_t TItemVariationDataSubtables::FindEqualRegion(const TIntegerList& aRegionIndexes) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i).RegionIndexes.Matches(aRegionIndexes))
      return i;
  return -1;
}

int32_t TItemVariationDataSubtables::FindEqualSubtable(const TItemVariationDataSubtable& aOther, int32_t aIndexStart,
                                                       int32_t aIndexEnd) const {
  for (int32_t i = std::max(aIndexStart, 0); i <= aIndexEnd && i < Count(); ++i)
    if (Items(i).Same(aOther))
      return i;
  return -1;
}

// Compares addresses, not contents, so an equal subtable at another index is not mistaken for this
// one.
int32_t TItemVariationDataSubtables::IndexOf(const TItemVariationDataSubtable& aSubtable) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)].get() == &aSubtable)
      return i;
  return -1;
}

std::unique_ptr<TItemVariationDataSubtable> TItemVariationDataSubtables::Extract(int32_t aIndex) {
  // Called only for the list's index check, before fItems is accessed directly.
  Items(aIndex);
  auto item = std::move(fItems[size_t(aIndex)]);
  // Later subtables move down by one, so outer indexes behind aIndex change.
  fItems.erase(fItems.begin() + aIndex);
  return item;
}

// --- Batch entries ----------------------------------------------------------------------------

void TItemVariationOptimizeEntry::SortByRegion() {
  std::vector<std::pair<int32_t, int32_t>> columns;
  // Regions without a delta get 0, so afterwards the entry has exactly one delta per region.
  // MoveRegionToFront relies on that when it uses the region's column as an index into the deltas.
  for (int32_t i = 0; i < fRegionIndexes.Count(); ++i)
    columns.emplace_back(fRegionIndexes[i], i < fDeltaSet.Count() ? fDeltaSet[i] : 0);
  std::stable_sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  fRegionIndexes.Clear();
  fDeltaSet.Clear();
  for (const auto& [region, delta] : columns) {
    fRegionIndexes.Add(region);
    fDeltaSet.Add(delta);
  }
}

void TItemVariationOptimizeEntry::MoveRegionToFront(int32_t aRegion) {
  const int32_t i = fRegionIndexes.IndexOf(aRegion);
  // Covers both a region that is absent (-1) and one that already stands in front (0).
  if (i <= 0)
    return;
  fRegionIndexes.Delete(i);
  fRegionIndexes.Insert(0, aRegion);
  const int32_t delta = fDeltaSet[i];
  fDeltaSet.Delete(i);
  fDeltaSet.Insert(0, delta);
}

// The first entry stands for its whole group, because an entry joins only if its list matches. The
// comparison depends on order, so entries have to be sorted by region beforehand.
TItemVariationOptimizeGroup* TItemVariationOptimizeGroups::FindByRegions(const TIntegerList& aRegionIndexes) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TItemVariationOptimizeGroup& group = Items(i);
    if (!group.Items.empty() && group.Items.front()->RegionIndexes().Matches(aRegionIndexes))
      return &group;
  }
  return nullptr;
}

void TNoFitList::SortByCounter() {
  std::stable_sort(begin(), end(), [](const TFitRecord& a, const TFitRecord& b) {
    return a.Counter != b.Counter ? a.Counter < b.Counter : a.RegionIndex < b.RegionIndex;
  });
}

void TCandidates::AddCombi(TItemVariationDataSubtable* aItem1, TItemVariationDataSubtable* aItem2,
                           int32_t aSavings) {
  TCombinedItems& c = Add();
  c.Item1 = aItem1;
  c.Item2 = aItem2;
  c.Savings = aSavings;
}

// Candidates hold plain pointers, so those naming a subtable have to go before it is destroyed.
void TCandidates::DeleteItem(const TItemVariationDataSubtable* aItem) {
  std::erase_if(fItems, [aItem](const auto& c) { return c->Item1 == aItem || c->Item2 == aItem; });
}

// --- Writer ------------------------------------------------------------------------------------

TVarDataOptimizerEntry::TVarDataOptimizerEntry(const TItemVariationDataSubtable& aItemVariationDataSubtable,
                                               int64_t aOffset)
    : fOffset(aOffset) {
  // Keeps the written form, so two subtables count as identical exactly when their bytes are the
  // same.
  TMemoryStream stream;
  aItemVariationDataSubtable.SaveToStream(stream);
  fBytes.assign(stream.Memory(), stream.Memory() + stream.Size());
}

bool TVarDataOptimizerEntry::Matches(const TVarDataOptimizerEntry& aEntry) const { return fBytes == aEntry.fBytes; }

// The entry takes the present end of the stream as its offset before anything is written. If the
// output starts at 50 and the first subtable takes 20 bytes, the second gets 70, and a third equal
// to the first gets 50 and adds no bytes.
int64_t TVarDataOptimizer::GetOffset(const TItemVariationDataSubtable& aItemVariationDataSubtable) {
  auto entry = std::make_unique<TVarDataOptimizerEntry>(aItemVariationDataSubtable, fStream.Size());
  for (const auto& earlier : fItems)
    if (earlier->Matches(*entry))
      return fOffset + earlier->Offset();
  if (!entry->Bytes().empty())
    fStream.WriteBuffer(entry->Bytes().data(), int64_t(entry->Bytes().size()));
  fItems.push_back(std::move(entry));
  return fOffset + fItems.back()->Offset();
}

// --- Value records ----------------------------------------------------------------------------

void TVarValueRecord::Assign(const TVarValueRecord& aSource) {
  deltaSetOuterIndex = aSource.deltaSetOuterIndex;
  deltaSetInnerIndex = aSource.deltaSetInnerIndex;
}

bool TVarValueRecord::EqualIndexes(const TVarValueRecord& aOther) const {
  return deltaSetOuterIndex == aOther.deltaSetOuterIndex && deltaSetInnerIndex == aOther.deltaSetInnerIndex;
}

// OpenType requires MVAR value records in tag order, so that a reader can search them by halves.
// The order of records with equal tags is not defined.
void TMVValueRecords::SortByTag() {
  std::sort(fItems.begin(), fItems.end(),
            [](const auto& a, const auto& b) { return TagToUInt32(a->valueTag) < TagToUInt32(b->valueTag); });
}

// --- TItemVariationStore ------------------------------------------------------------------------

void TItemVariationStore::Clear() {
  fVariationRegionList.Clear();
  fItemVariationDataSubtables.Clear();
}

void TItemVariationStore::LoadFromStream(TStream& aStream, int32_t aAxesCount) {
  const int64_t start = aStream.Position();
  // Checked before Clear, which is why another format leaves the present contents alone. Every
  // return after Clear leaves the store empty.
  if (ReadUInt16BE(aStream) != 1)
    return;
  Clear();
  const uint32_t regionListOffset = ReadUInt32BE(aStream);
  const uint16_t count = ReadUInt16BE(aStream);
  if (int64_t{count} * 4 > StreamRemaining(aStream))
    return;

  // Every subtable's counts are checked before anything is allocated.
  std::vector<uint32_t> offsets(count);
  int64_t cells = 0;
  const int64_t storeBytes = aStream.Size() - start;
  for (uint16_t i = 0; i < count; ++i) {
    // Reading a subtable header moves the stream away from the offset array, so each round seeks
    // back. The array starts behind 8 bytes: format (2), region list offset (4) and count (2).
    aStream.SetPosition(start + 8 + 4 * int64_t{i});
    offsets[i] = ReadUInt32BE(aStream);
    if (offsets[i] == 0)
      continue;
    aStream.SetPosition(start + offsets[i]);
    TSubtableHeader h;
    if (!ReadSubtableHeader(aStream, h))
      return;
    // Counted per index, not per distinct offset: two indexes that share the same bytes are loaded
    // as two subtables and so count twice.
    cells += h.Cells();
    if (cells > kCellsPerStoreByte * storeBytes + kCellAllowance)
      return;
  }

  aStream.SetPosition(start + regionListOffset);
  if (!fVariationRegionList.LoadFromStream(aStream, aAxesCount))
    return Clear();
  for (uint16_t i = 0; i < count; ++i) {
    // An offset of 0 still yields an empty subtable, so that the outer indexes of the following
    // ones agree with the file.
    TItemVariationDataSubtable& subtable = fItemVariationDataSubtables.Add();
    if (offsets[i] == 0)
      continue;
    aStream.SetPosition(start + offsets[i]);
    // The result needs no check here, as the same header already passed the size test in the first
    // pass.
    subtable.LoadFromStream(aStream);
  }
}

void TItemVariationStore::SaveToStream(TStream& aStream, const TVariationAxes& aVariationAxes) const {
  const int32_t count = fItemVariationDataSubtables.Count();
  // The region list is written to memory first because the subtables stand behind it and their
  // offsets depend on its size. With 3 subtables and 30 bytes of regions they start at 8 + 12 + 30
  // = 50.
  TMemoryStream regions;
  fVariationRegionList.SaveToStream(regions, aVariationAxes);
  TVarDataOptimizer output(8 + 4 * int64_t{count} + regions.Size());
  std::vector<uint32_t> offsets;
  for (int32_t i = 0; i < count; ++i)
    offsets.push_back(static_cast<uint32_t>(output.GetOffset(fItemVariationDataSubtables.Items(i))));

  WriteUInt16BE(aStream, 1);
  WriteUInt32BE(aStream, static_cast<uint32_t>(8 + 4 * count));
  WriteUInt16BE(aStream, static_cast<uint32_t>(count));
  for (uint32_t offset : offsets)
    WriteUInt32BE(aStream, offset);
  if (regions.Size() > 0)
    aStream.WriteBuffer(regions.Memory(), regions.Size());
  if (output.Stream().Size() > 0)
    aStream.WriteBuffer(output.Stream().Memory(), output.Stream().Size());
}

template <class Row>
double TItemVariationStore::SumDeltas(const TVarTuple& aTuple, const TItemVariationDataSubtable& aSubtable,
                                      const Row& aRow) const {
  // The sum stays unrounded and callers round it once: contributions of 0.4 and 0.4 make 0.8 and
  // round to 1, whereas rounding each would lose both. Deltas 100 and 40 at scalars 0.5 and 0.25
  // give 60.
  double sum = 0;
  for (int32_t k = 0; k < aSubtable.RegionIndexes.Count(); ++k) {
    const int32_t region = aSubtable.RegionIndexes[k];
    if (fVariationRegionList.ValidIndex(region))
      sum += aRow[k] * fVariationRegionList.Items(region).CalcAxisScalar(aTuple, false);
  }
  return sum;
}

int32_t TItemVariationStore::GetDelta(const TVarTuple& aTuple, int32_t aDeltaOuter, int32_t aDeltaInner) const {
  if ((aDeltaOuter == 0xFFFF && aDeltaInner == 0xFFFF) || !fItemVariationDataSubtables.ValidIndex(aDeltaOuter))
    return 0;
  const TItemVariationDataSubtable& subtable = fItemVariationDataSubtables.Items(aDeltaOuter);
  if (!subtable.DeltaSets.ValidIndex(aDeltaInner))
    return 0;
  return static_cast<int32_t>(RoundToInt(SumDeltas(aTuple, subtable, subtable.DeltaSets.Items(aDeltaInner))));
}

int32_t TItemVariationStore::GetCFF2Delta(const TVarTuple& aTuple, int32_t aDeltaOuter,
                                          const TIntegerList& aDeltaSet) const {
  // The subtable supplies only the region of each column; the deltas come from the caller, so its
  // own rows are not looked at.
  const TItemVariationDataSubtable& subtable = fItemVariationDataSubtables.Items(aDeltaOuter);
  return static_cast<int32_t>(RoundToInt(SumDeltas(aTuple, subtable, aDeltaSet)));
}

void TItemVariationStore::Apply(TFontMaster& aFontMaster, const TMVValueRecord& aValueRecord) const {
  const int32_t delta =
      GetDelta(aFontMaster.Tuple(), aValueRecord.deltaSetOuterIndex, aValueRecord.deltaSetInnerIndex);
  // A record without variation also gives 0, so it leaves the metrics untouched.
  if (delta != 0)
    aFontMaster.Metrics().ProcessDelta(aValueRecord.valueTag, delta);
}

void TItemVariationStore::AllTuples(TVarTupleRefs& aVarTupleList) const {
  for (int32_t i = 0; i < fVariationRegionList.Count(); ++i)
    AddRegionTuples(fVariationRegionList.Items(i), aVarTupleList);
}

void TItemVariationStore::ApplicableTuples(int32_t aDeltaOuter, TVarTupleRefs& aVarTupleList) const {
  if (!fItemVariationDataSubtables.ValidIndex(aDeltaOuter))
    return;
  for (int32_t index : fItemVariationDataSubtables.Items(aDeltaOuter).RegionIndexes.Values())
    if (fVariationRegionList.ValidIndex(index))
      AddRegionTuples(fVariationRegionList.Items(index), aVarTupleList);
}

// Returns the index of an equal region or appends a copy. Regions are only added at the end, so
// indexes already held by subtables stay valid.
int32_t TItemVariationStore::ForceRegion(const TVariationRegion& aVariationRegion) {
  const int32_t i = fVariationRegionList.FindEqualRegion(aVariationRegion);
  if (i >= 0)
    return i;
  fVariationRegionList.Add().Assign(aVariationRegion);
  return fVariationRegionList.Count() - 1;
}

void TItemVariationStore::MergeVariation(const TItemVariationDataSubtable& aItemVariationDataSubtable,
                                         TVarValueRecord& aValueRecord) {
  // Set before the early return, so that a value without variation does not keep an older
  // position.
  aValueRecord.deltaSetOuterIndex = 0xFFFF;
  aValueRecord.deltaSetInnerIndex = 0xFFFF;
  if (aItemVariationDataSubtable.RegionIndexes.Count() == 0 || aItemVariationDataSubtable.DeltaSets.Count() == 0 ||
      aItemVariationDataSubtable.DeltaSets.AllZero())
    return;
  // Region lists must match in order too; the same regions in another order go to a different
  // subtable. The position returned holds while subtables and rows are only appended, whereas
  // ProcessCollectedEntries may remove subtables and shift outer indexes.
  int32_t outer = fItemVariationDataSubtables.FindOptimalOuterIndex(aItemVariationDataSubtable);
  if (outer < 0) {
    fItemVariationDataSubtables.Add().RegionIndexes.Assign(aItemVariationDataSubtable.RegionIndexes);
    outer = fItemVariationDataSubtables.Count() - 1;
  }
  TItemVariationDataSubtable& subtable = fItemVariationDataSubtables.Items(outer);
  const TDeltaSet& row = aItemVariationDataSubtable.DeltaSets.Items(0);
  int32_t inner = subtable.FindEqualSet(row);
  if (inner < 0) {
    subtable.AddDeltaSet().Assign(row);
    inner = subtable.DeltaSets.Count() - 1;
  }
  aValueRecord.deltaSetOuterIndex = static_cast<uint16_t>(outer);
  aValueRecord.deltaSetInnerIndex = static_cast<uint16_t>(inner);
}

std::unique_ptr<TVarValueRecord> TItemVariationStore::StoreAnchorVar(const TAnchorLayerInterpolator& aInterpolator,
                                                                     int32_t aComponentIndex, bool aX) {
  TItemVariationDataSubtable value;
  TDeltaSet& row = value.AddDeltaSet();
  const TAnchorVariationHeadersEx& headers = aInterpolator.AnchorVariationHeaders();
  for (int32_t i = 0; i < headers.Count(); ++i) {
    const TAnchorVariationHeaderEx& header = headers.Items(i);
    // Headers carry a delta for every anchor of the default layer; a
    // component beyond them does not vary.
    if (aComponentIndex < 0 || aComponentIndex >= static_cast<int32_t>(header.Deltas().size()))
      continue;
    const TCoordinatePoint delta = header.GetSingleDelta(aComponentIndex);
    const int32_t rounded = static_cast<int32_t>(RoundToInt(aX ? delta.X : delta.Y));
    // Skipped before ForceRegion, so a region that contributes nothing here is not added for it.
    // Region and delta are then added as a pair, which keeps the columns aligned: deltas 0.3 and
    // -12.4 leave one column holding -12.
    if (rounded == 0)
      continue;
    value.RegionIndexes.Add(ForceRegion(header));
    row.Add(rounded);
  }
  if (value.RegionIndexes.Count() == 0)
    return nullptr;
  auto record = std::make_unique<TVarValueRecord>();
  MergeVariation(value, *record);
  return record;
}

void TItemVariationStore::CollectVariation(std::unique_ptr<TItemVariationOptimizeEntry> aItemVariationOptimizeEntry) {
  fEntries.Add(std::move(aItemVariationOptimizeEntry));
}

// The order of steps matters: sorting makes equal region sets comparable, grouping settles a
// common column order, and rows are placed and merged before Optimize reorders each subtable on
// its own. Positions come last, since merging changes both outer and inner indexes.
void TItemVariationStore::ProcessCollectedEntries() {
  for (int32_t i = 0; i < fEntries.Count(); ++i)
    fEntries.Items(i).SortByRegion();

  // Per group of equal region lists, the regions that most entries need as
  // 16-bit values go first.
  TItemVariationOptimizeGroups groups;
  for (int32_t i = 0; i < fEntries.Count(); ++i) {
    TItemVariationOptimizeEntry& entry = fEntries.Items(i);
    TItemVariationOptimizeGroup* group = groups.FindByRegions(entry.RegionIndexes());
    if (!group)
      group = &groups.Add();
    group->Items.push_back(&entry);
  }
  for (int32_t g = 0; g < groups.Count(); ++g) {
    const std::vector<TItemVariationOptimizeEntry*>& entries = groups.Items(g).Items;
    TNoFitList noFit;
    for (int32_t region = 0; region < fVariationRegionList.Count(); ++region) {
      TFitRecord record{region, 0};
      for (const TItemVariationOptimizeEntry* entry : entries) {
        const int32_t column = entry->RegionIndexes().IndexOf(region);
        // With a single column there is no order to choose, so such entries are not counted.
        if (entry->RegionIndexes().Count() >= 2 && column >= 0 && column < entry->DeltaSet().Count() &&
            !IsInt8(entry->DeltaSet()[column]))
          ++record.Counter;
      }
      noFit.push_back(record);
    }
    // Each move goes to the front, so the region moved last, with the highest counter, ends up
    // first. Counters 2, 0 and 1 for regions 0, 1 and 2 move 1, then 2, then 0, giving the order
    // 0, 2, 1. All entries of a group get the same moves, so their lists stay equal.
    noFit.SortByCounter();
    for (const TFitRecord& record : noFit)
      for (TItemVariationOptimizeEntry* entry : entries)
        entry->MoveRegionToFront(record.RegionIndex);
  }

  for (int32_t i = 0; i < fEntries.Count(); ++i) {
    TItemVariationOptimizeEntry& entry = fEntries.Items(i);
    int32_t outer = fItemVariationDataSubtables.FindByOuterIndexAndShortDeltaCount(entry);
    if (outer < 0) {
      fItemVariationDataSubtables.Add().RegionIndexes.Assign(entry.RegionIndexes());
      outer = fItemVariationDataSubtables.Count() - 1;
    }
    TItemVariationDataSubtable& subtable = fItemVariationDataSubtables.Items(outer);
    int32_t inner = subtable.FindEqualSet(entry.DeltaSet());
    if (inner < 0) {
      subtable.AddDeltaSet().Assign(entry.DeltaSet());
      inner = subtable.DeltaSets.Count() - 1;
    }
    // The row's address is kept because its indexes may still change. Entries with equal deltas in
    // the same subtable share one row and later receive the same position.
    entry.SetConnectedDeltaSet(&subtable.DeltaSets.Items(inner));
  }

  // Must run before Optimize: merging needs one region list to be an ordered part of the other,
  // and reordering each subtable by its own widths could break that.
  MergeSubtables();
  for (int32_t i = 0; i < fItemVariationDataSubtables.Count(); ++i)
    fItemVariationDataSubtables.Items(i).Optimize();

  for (int32_t i = 0; i < fEntries.Count(); ++i) {
    TItemVariationOptimizeEntry& entry = fEntries.Items(i);
    bool found = false;
    for (int32_t outer = 0; outer < fItemVariationDataSubtables.Count() && !found; ++outer) {
      const TDeltaSets& rows = fItemVariationDataSubtables.Items(outer).DeltaSets;
      for (int32_t inner = 0; inner < rows.Count() && !found; ++inner)
        if (&rows.Items(inner) == entry.ConnectedDeltaSet()) {
          entry.ValueRecord().deltaSetOuterIndex = static_cast<uint16_t>(outer);
          entry.ValueRecord().deltaSetInnerIndex = static_cast<uint16_t>(inner);
          found = true;
        }
    }
    if (!found)
      RaiseError("Could not find variation value record info!");
  }
}

namespace {

// The bytes saved by merging aOther into a copy of aSubtable (each subtable
// also costs a 4-byte offset), or 0 when the merge is not possible.
int32_t MergeSavings(const TItemVariationDataSubtable& aSubtable, const TItemVariationDataSubtable& aOther) {
  // Works on a copy, so trying a pair changes neither subtable. As an example, 3 columns with one
  // all-wide row take 18 bytes, 2 such columns with one row 14, and the merged subtable with all
  // columns wide 24, which saves 18 + 14 - 24 + 4 = 12.
  TItemVariationDataSubtable merged;
  merged.Assign(aSubtable);
  if (!merged.Merge(aOther))
    return 0;
  return aSubtable.OptimizedSubtableSize() + aOther.OptimizedSubtableSize() - merged.OptimizedSubtableSize() + 4;
}

} // namespace

// Joins subtables greedily, always taking the candidate with the largest savings, the earliest on
// a tie. Every round removes one subtable, so the loop ends.
void TItemVariationStore::MergeSubtables() {
  TItemVariationDataSubtables& subtables = fItemVariationDataSubtables;
  TCandidates candidates;
  auto consider = [&candidates](TItemVariationDataSubtable& a, TItemVariationDataSubtable& b) {
    const int32_t savings = MergeSavings(a, b);
    if (savings > 0)
      candidates.AddCombi(&a, &b, savings);
  };
  // Both orders are tried because merging is one-sided: the first subtable's regions must contain
  // those of the second.
  for (int32_t i = 0; i < subtables.Count(); ++i)
    for (int32_t j = 0; j < subtables.Count(); ++j)
      if (i != j)
        consider(subtables.Items(i), subtables.Items(j));
  while (candidates.Count() > 0) {
    int32_t best = 0;
    for (int32_t c = 1; c < candidates.Count(); ++c)
      if (candidates.Items(c).Savings > candidates.Items(best).Savings)
        best = c;
    TItemVariationDataSubtable* a = candidates.Items(best).Item1;
    TItemVariationDataSubtable* b = candidates.Items(best).Item2;
    // b takes a's regions with zero columns in its own rows, then a's rows
    // (the same row objects, which entries point to); a goes.
    for (int32_t i = 0; i < a->RegionIndexes.Count(); ++i)
      if (i >= b->RegionIndexes.Count() || b->RegionIndexes[i] != a->RegionIndexes[i]) {
        b->RegionIndexes.Insert(i, a->RegionIndexes[i]);
        b->DeltaSets.InsertZero(i);
      }
    // b's own rows keep their inner indexes and a's rows follow behind them. Their columns now
    // agree with b's widened region list.
    b->DeltaSets.TakeAll(a->DeltaSets);
    candidates.DeleteItem(a);
    candidates.DeleteItem(b);
    // The returned owner is discarded, which destroys a. By now its rows belong to b and no
    // candidate names it.
    subtables.Extract(subtables.IndexOf(*a));
    for (int32_t i = 0; i < subtables.Count(); ++i)
      if (&subtables.Items(i) != b) {
        consider(*b, subtables.Items(i));
        consider(subtables.Items(i), *b);
      }
  }
}

} // namespace qv::fontengine
