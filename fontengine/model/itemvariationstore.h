#pragma once
// The OpenType item variation store: regions, item variation data subtables
// of delta rows, reading and writing the binary store, the delta of a row or
// of a CFF2 blend at a location, and the value records that point into it
// (MVAR's among them, applied to masters).
//
// Filling a store when variable layout values are written: one value at a
// time (MergeVariation reuses subtables and rows), or in a batch that
// collects every value first and then orders region columns, merges
// subtables whose regions nest and puts the 16-bit columns first
// (CollectVariation, ProcessCollectedEntries). The writer stores identical
// subtables once.
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"
#include "fontengine/model/ownedlist.h"
#include "fontengine/model/variationregions.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TAnchorLayerInterpolator;
class TFontMaster;
class TVariationAxes;

// One row: a delta per region column of its subtable.
class TDeltaSet : public TIntegerList {
public:
  // 1 + the highest index whose value lies outside -128..127, or 0.
  int32_t CalcShortDeltaCount() const;
};

class TDeltaSets : public TOwnedList<TDeltaSet> {
public:
  // Appends a copy of every row (without clearing first).
  void Assign(const TDeltaSets& aOther);
  bool Matches(const TDeltaSets& aOther) const;
  bool AllZero() const;
  void InsertZero(int32_t aIndex);
  bool IndexFitsInINT8(int32_t aIndex) const;
  // 1 + the highest column at which some row holds a value outside -128..127, or 0.
  int32_t CalcShortDeltaCount() const;
  // The columns (of the first row's length) that do not fit in -128..127.
  int32_t CalcOptimizedShortDeltaCount() const;
  // Whether the rows with aDeltaSet added keep that count.
  bool AddDeltaSetMaintainsOptimizedShortDeltaCount(const TDeltaSet& aDeltaSet) const;
  // Moves every row of aOther (the same objects) to the end of this list.
  void TakeAll(TDeltaSets& aOther);
};

class TItemVariationDataSubtable : public TObjectEx {
  QV_OBJECT(TItemVariationDataSubtable, FontException)

public:
  TIntegerList RegionIndexes;  // one per column
  TDeltaSets DeltaSets;        // the rows, by inner index

  void Clear();
  void Assign(const TItemVariationDataSubtable& aSource);
  TDeltaSet& AddDeltaSet() { return DeltaSets.Add(); }
  int32_t FindEqualSet(const TDeltaSet& aOther) const;
  bool Same(const TItemVariationDataSubtable& aOther) const;
  // On a copy of this subtable: aOther's region list must be an ordered
  // subsequence of this one's; then aOther's rows, widened with zero columns
  // for the missing regions, are appended. False (nothing changed) otherwise.
  bool Merge(const TItemVariationDataSubtable& aOther);
  // Moves the columns whose values all fit in 8 bits behind the others.
  void Optimize();
  // The written size with the 16-bit columns first; computed once, on first use.
  int32_t OptimizedSubtableSize() const;
  // Moves column aFrom to aTo in the region list and in every row.
  void MoveColumn(int32_t aFrom, int32_t aTo);
  // Reads the subtable at the stream's position; false (nothing read or
  // allocated) when its counts need more bytes than remain.
  bool LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;
  void DumpToLog() const {}

private:
  mutable int32_t fOptimizedSize = -1;
};

class TItemVariationOptimizeEntry;

class TItemVariationDataSubtables : public TOwnedList<TItemVariationDataSubtable> {
public:
  // The first subtable with aOther's regions and the same 16-bit column
  // count halved, or -1.
  int32_t FindOptimalOuterIndex(const TItemVariationDataSubtable& aOther) const;
  // The first subtable with the entry's regions whose first row fits in 8
  // bits column by column as the entry's deltas do (no row fits any), or -1.
  int32_t FindByOuterIndexAndShortDeltaCount(const TItemVariationOptimizeEntry& aItemVariationOptimizeEntry) const;
  int32_t FindEqualRegion(const TIntegerList& aRegionIndexes) const;
  // The first index in aIndexStart..aIndexEnd whose subtable is Same, or -1.
  int32_t FindEqualSubtable(const TItemVariationDataSubtable& aOther, int32_t aIndexStart, int32_t aIndexEnd) const;
  int32_t IndexOf(const TItemVariationDataSubtable& aSubtable) const;
  // Takes the subtable out of the list; its owner becomes the caller.
  std::unique_ptr<TItemVariationDataSubtable> Extract(int32_t aIndex);
};

// The position of a value's delta set; (0xFFFF, 0xFFFF) means no variation.
class TVarValueRecord : public TObjectEx {
public:
  uint16_t deltaSetOuterIndex = 0xFFFF;
  uint16_t deltaSetInnerIndex = 0xFFFF;

  void Assign(const TVarValueRecord& aSource);
  bool EqualIndexes(const TVarValueRecord& aOther) const;
};

class TMVValueRecord : public TVarValueRecord {
public:
  TTag valueTag;
};

class TMVValueRecords : public TOwnedList<TMVValueRecord> {
public:
  // By the tag read as a big-endian 32-bit number.
  void SortByTag();
};

// One value collected for the batch: its region columns, one delta per
// column, and the record that receives its position in the store.
class TItemVariationOptimizeEntry : public TObjectEx {
public:
  TIntegerList& RegionIndexes() { return fRegionIndexes; }
  const TIntegerList& RegionIndexes() const { return fRegionIndexes; }
  TDeltaSet& DeltaSet() { return fDeltaSet; }
  const TDeltaSet& DeltaSet() const { return fDeltaSet; }
  TVarValueRecord& ValueRecord() { return fValueRecord; }
  const TVarValueRecord& ValueRecord() const { return fValueRecord; }
  // The store row that holds the deltas (not owned).
  TDeltaSet* ConnectedDeltaSet() const { return fConnectedDeltaSet; }
  void SetConnectedDeltaSet(TDeltaSet* aDeltaSet) { fConnectedDeltaSet = aDeltaSet; }

  // Columns by region index, ascending; the deltas move with them.
  void SortByRegion();
  // The column of aRegion, when there is one, to the front.
  void MoveRegionToFront(int32_t aRegion);

private:
  TIntegerList fRegionIndexes;
  TDeltaSet fDeltaSet;
  TVarValueRecord fValueRecord;
  TDeltaSet* fConnectedDeltaSet = nullptr;
};

class TItemVariationOptimizeEntries : public TOwnedList<TItemVariationOptimizeEntry> {};

// Entries with equal region lists (not owned).
class TItemVariationOptimizeGroup {
public:
  std::vector<TItemVariationOptimizeEntry*> Items;
};

class TItemVariationOptimizeGroups : public TOwnedList<TItemVariationOptimizeGroup> {
public:
  TItemVariationOptimizeGroup* FindByRegions(const TIntegerList& aRegionIndexes) const;
};

// A region and the number of a group's entries that need 16 bits for it.
struct TFitRecord {
  int32_t RegionIndex = 0;
  int32_t Counter = 0;
};

class TNoFitList : public std::vector<TFitRecord> {
public:
  // Ascending by counter, ties by region index ascending.
  void SortByCounter();
};

// A possible merge of Item1 into Item2's place and the bytes it saves.
class TCombinedItems : public TObjectEx {
public:
  TItemVariationDataSubtable* Item1 = nullptr;
  TItemVariationDataSubtable* Item2 = nullptr;
  int32_t Savings = 0;
};

class TCandidates : public TOwnedList<TCombinedItems> {
public:
  void AddCombi(TItemVariationDataSubtable* aItem1, TItemVariationDataSubtable* aItem2, int32_t aSavings);
  // Removes every candidate naming aItem.
  void DeleteItem(const TItemVariationDataSubtable* aItem);
};

// One serialized subtable and where its bytes stand in the output.
class TVarDataOptimizerEntry {
public:
  TVarDataOptimizerEntry(const TItemVariationDataSubtable& aItemVariationDataSubtable, int64_t aOffset);
  bool Matches(const TVarDataOptimizerEntry& aEntry) const;
  int64_t Offset() const { return fOffset; }
  const std::vector<uint8_t>& Bytes() const { return fBytes; }

private:
  int64_t fOffset;
  std::vector<uint8_t> fBytes;
};

// The subtables' output: identical subtables are written once.
class TVarDataOptimizer {
public:
  // aOffset: where the output stands within the store.
  explicit TVarDataOptimizer(int64_t aOffset) : fOffset(aOffset) {}
  // The subtable's offset within the store, its bytes appended unless an
  // earlier subtable wrote the same.
  int64_t GetOffset(const TItemVariationDataSubtable& aItemVariationDataSubtable);
  TMemoryStream& Stream() { return fStream; }

private:
  int64_t fOffset;
  TMemoryStream fStream;
  std::vector<std::unique_ptr<TVarDataOptimizerEntry>> fItems;
};

class TItemVariationStore : public TObjectEx {
  QV_OBJECT(TItemVariationStore, FontException)

public:
  TVariationRegionList& VariationRegionList() { return fVariationRegionList; }
  const TVariationRegionList& VariationRegionList() const { return fVariationRegionList; }
  TItemVariationDataSubtables& ItemVariationDataSubtables() { return fItemVariationDataSubtables; }
  const TItemVariationDataSubtables& ItemVariationDataSubtables() const { return fItemVariationDataSubtables; }

  void Clear();
  bool IsEmpty() const { return fItemVariationDataSubtables.Count() == 0; }

  // Reads the store at the stream's position. A format other than 1 leaves
  // the store unchanged. A store whose counts need more bytes than remain,
  // or that would hold far more deltas than its bytes can carry (subtables
  // shared between indexes without limit), is refused before anything is
  // allocated and the store is left empty.
  void LoadFromStream(TStream& aStream, int32_t aAxesCount);
  // Identical subtables are written once.
  void SaveToStream(TStream& aStream, const TVariationAxes& aVariationAxes) const;

  // The rounded delta of a row at a location; 0 for no variation or an index
  // outside the store; columns whose region is missing are skipped.
  int32_t GetDelta(const TVarTuple& aTuple, int32_t aDeltaOuter, int32_t aDeltaInner) const;
  // The same sum over a blend's own deltas; the list's index error for an
  // outer index outside the store or a blend with too few deltas.
  int32_t GetCFF2Delta(const TVarTuple& aTuple, int32_t aDeltaOuter, const TIntegerList& aDeltaSet) const;
  // A non-zero delta at the master's location is added to its metrics under
  // the record's tag.
  void Apply(TFontMaster& aFontMaster, const TMVValueRecord& aValueRecord) const;
  // The start, peak and end tuples of every region, without repeats.
  void AllTuples(TVarTupleRefs& aVarTupleList) const;
  // Those of the valid regions one subtable refers to.
  void ApplicableTuples(int32_t aDeltaOuter, TVarTupleRefs& aVarTupleList) const;
  int32_t ForceRegion(const TVariationRegion& aVariationRegion);

  // One value: aItemVariationDataSubtable holds its region columns and one
  // row. No column or an all-zero row gives (0xFFFF, 0xFFFF); otherwise
  // the row goes into a subtable with those regions (reusing an equal row)
  // and the record receives its position.
  void MergeVariation(const TItemVariationDataSubtable& aItemVariationDataSubtable, TVarValueRecord& aValueRecord);
  // One anchor coordinate (x, or y when aX is false) of component
  // aComponentIndex: every header of the prepared interpolator gives its
  // delta there, rounded; the non-zero ones become columns of the headers'
  // regions (added to the region list when missing) and are merged as one
  // value. None when every delta rounds to 0, so that the anchor needs no
  // variation for that coordinate.
  std::unique_ptr<TVarValueRecord> StoreAnchorVar(const TAnchorLayerInterpolator& aInterpolator,
                                                  int32_t aComponentIndex, bool aX);
  // Batch mode: the store owns the entry from now on.
  void CollectVariation(std::unique_ptr<TItemVariationOptimizeEntry> aItemVariationOptimizeEntry);
  TItemVariationOptimizeEntries& CollectedEntries() { return fEntries; }
  // Fills the store from the collected entries and gives every entry's
  // value record its position.
  void ProcessCollectedEntries();
  void LogDeltas() const {}
  void LogStore() const {}

private:
  template <class Row>
  double SumDeltas(const TVarTuple& aTuple, const TItemVariationDataSubtable& aSubtable, const Row& aRow) const;

  void MergeSubtables();

  TVariationRegionList fVariationRegionList;
  TItemVariationDataSubtables fItemVariationDataSubtables;
  TItemVariationOptimizeEntries fEntries;
};

} // namespace qv::fontengine
