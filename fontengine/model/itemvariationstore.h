#pragma once
// The OpenType item variation store: regions, item variation data subtables
// of delta rows, reading and writing the binary store, the delta of a row or
// of a CFF2 blend at a location, and the value records that point into it
// (MVAR's among them, applied to masters).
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
  // Reads the subtable at the stream's position; false (nothing read or
  // allocated) when its counts need more bytes than remain.
  bool LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;
  void DumpToLog() const {}
};

class TItemVariationDataSubtables : public TOwnedList<TItemVariationDataSubtable> {};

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
  void LogDeltas() const {}
  void LogStore() const {}

private:
  template <class Row>
  double SumDeltas(const TVarTuple& aTuple, const TItemVariationDataSubtable& aSubtable, const Row& aRow) const;

  TVariationRegionList fVariationRegionList;
  TItemVariationDataSubtables fItemVariationDataSubtables;
};

} // namespace qv::fontengine
