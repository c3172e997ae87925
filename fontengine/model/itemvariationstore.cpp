#include "fontengine/model/itemvariationstore.h"

#include "fontengine/base/streams.h"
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
  int64_t Cells() const { return int64_t{itemCount} * (1 + regionIndexCount) + regionIndexCount; }
  int32_t WordColumns() const { return std::min(wordDeltaCount, regionIndexCount); }
};

// False when the counts need more bytes than remain.
bool ReadSubtableHeader(TStream& aStream, TSubtableHeader& h) {
  h.itemCount = ReadUInt16BE(aStream);
  h.wordDeltaCount = ReadUInt16BE(aStream);
  h.regionIndexCount = ReadUInt16BE(aStream);
  const int32_t words = h.WordColumns();
  const int64_t rowBytes = int64_t{words} * 2 + (h.regionIndexCount - words);
  h.dataBytes = int64_t{h.regionIndexCount} * 2 + int64_t{h.itemCount} * rowBytes;
  return h.dataBytes <= StreamRemaining(aStream);
}

// Subtables may share their bytes (identical ones are written once), so the
// deltas a store holds are bounded by its size with room for sharing, plus
// a fixed allowance for rows without columns, which take no bytes at all.
constexpr int64_t kCellsPerStoreByte = 16;
constexpr int64_t kCellAllowance = 1 << 18;

void AddRegionTuples(const TVariationRegion& aRegion, TVarTupleRefs& aVarTupleList) {
  aVarTupleList.AddUnique(aRegion.StartTuple());
  aVarTupleList.AddUnique(aRegion.PeakTuple());
  aVarTupleList.AddUnique(aRegion.EndTuple());
}

} // namespace

// --- Delta sets ------------------------------------------------------------------------

int32_t TDeltaSet::CalcShortDeltaCount() const {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (!IsInt8(fItems[size_t(i)]))
      return i + 1;
  return 0;
}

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

bool TDeltaSets::AllZero() const {
  return std::all_of(fItems.begin(), fItems.end(), [](const auto& row) { return row->AllZero(); });
}

void TDeltaSets::InsertZero(int32_t aIndex) {
  for (const auto& row : fItems)
    row->Insert(aIndex, 0);
}

bool TDeltaSets::IndexFitsInINT8(int32_t aIndex) const {
  return std::all_of(fItems.begin(), fItems.end(), [aIndex](const auto& row) { return IsInt8((*row)[aIndex]); });
}

int32_t TDeltaSets::CalcShortDeltaCount() const {
  int32_t count = 0;
  for (const auto& row : fItems)
    count = std::max(count, row->CalcShortDeltaCount());
  return count;
}

int32_t TDeltaSets::CalcOptimizedShortDeltaCount() const {
  if (fItems.empty())
    return 0;
  int32_t count = 0;
  for (int32_t column = 0; column < fItems.front()->Count(); ++column)
    count += !IndexFitsInINT8(column);
  return count;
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

bool TItemVariationDataSubtable::LoadFromStream(TStream& aStream) {
  TSubtableHeader h;
  if (!ReadSubtableHeader(aStream, h))
    return false;
  for (uint16_t i = 0; i < h.regionIndexCount; ++i)
    RegionIndexes.Add(ReadUInt16BE(aStream));
  const int32_t words = h.WordColumns();
  for (uint16_t item = 0; item < h.itemCount; ++item) {
    TDeltaSet& row = AddDeltaSet();
    row.Values().reserve(h.regionIndexCount);
    for (int32_t column = 0; column < h.regionIndexCount; ++column)
      row.Add(column < words ? ReadInt16BE(aStream) : static_cast<int8_t>(ReadByte(aStream)));
  }
  return true;
}

void TItemVariationDataSubtable::SaveToStream(TStream& aStream) const {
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

// --- Value records ----------------------------------------------------------------------------

void TVarValueRecord::Assign(const TVarValueRecord& aSource) {
  deltaSetOuterIndex = aSource.deltaSetOuterIndex;
  deltaSetInnerIndex = aSource.deltaSetInnerIndex;
}

bool TVarValueRecord::EqualIndexes(const TVarValueRecord& aOther) const {
  return deltaSetOuterIndex == aOther.deltaSetOuterIndex && deltaSetInnerIndex == aOther.deltaSetInnerIndex;
}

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
    aStream.SetPosition(start + 8 + 4 * int64_t{i});
    offsets[i] = ReadUInt32BE(aStream);
    if (offsets[i] == 0)
      continue;
    aStream.SetPosition(start + offsets[i]);
    TSubtableHeader h;
    if (!ReadSubtableHeader(aStream, h))
      return;
    cells += h.Cells();
    if (cells > kCellsPerStoreByte * storeBytes + kCellAllowance)
      return;
  }

  aStream.SetPosition(start + regionListOffset);
  if (!fVariationRegionList.LoadFromStream(aStream, aAxesCount))
    return Clear();
  for (uint16_t i = 0; i < count; ++i) {
    TItemVariationDataSubtable& subtable = fItemVariationDataSubtables.Add();
    if (offsets[i] == 0)
      continue;
    aStream.SetPosition(start + offsets[i]);
    subtable.LoadFromStream(aStream);
  }
}

void TItemVariationStore::SaveToStream(TStream& aStream, const TVariationAxes& aVariationAxes) const {
  const int32_t count = fItemVariationDataSubtables.Count();
  TMemoryStream regions;
  fVariationRegionList.SaveToStream(regions, aVariationAxes);

  std::vector<std::string> distinct;
  std::vector<uint32_t> offsets;
  uint32_t next = static_cast<uint32_t>(8 + 4 * count + regions.Size());
  for (int32_t i = 0; i < count; ++i) {
    TMemoryStream bytes;
    fItemVariationDataSubtables.Items(i).SaveToStream(bytes);
    std::string serialized(reinterpret_cast<const char*>(bytes.Memory()), size_t(bytes.Size()));
    uint32_t offset = static_cast<uint32_t>(8 + 4 * count + regions.Size());
    auto same = distinct.begin();
    for (; same != distinct.end() && *same != serialized; ++same)
      offset += static_cast<uint32_t>(same->size());
    if (same == distinct.end()) {
      offset = next;
      next += static_cast<uint32_t>(serialized.size());
      distinct.push_back(std::move(serialized));
    }
    offsets.push_back(offset);
  }

  WriteUInt16BE(aStream, 1);
  WriteUInt32BE(aStream, static_cast<uint32_t>(8 + 4 * count));
  WriteUInt16BE(aStream, static_cast<uint32_t>(count));
  for (uint32_t offset : offsets)
    WriteUInt32BE(aStream, offset);
  if (regions.Size() > 0)
    aStream.WriteBuffer(regions.Memory(), regions.Size());
  for (const std::string& bytes : distinct)
    aStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

template <class Row>
double TItemVariationStore::SumDeltas(const TVarTuple& aTuple, const TItemVariationDataSubtable& aSubtable,
                                      const Row& aRow) const {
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
  const TItemVariationDataSubtable& subtable = fItemVariationDataSubtables.Items(aDeltaOuter);
  return static_cast<int32_t>(RoundToInt(SumDeltas(aTuple, subtable, aDeltaSet)));
}

void TItemVariationStore::Apply(TFontMaster& aFontMaster, const TMVValueRecord& aValueRecord) const {
  const int32_t delta =
      GetDelta(aFontMaster.Tuple(), aValueRecord.deltaSetOuterIndex, aValueRecord.deltaSetInnerIndex);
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

int32_t TItemVariationStore::ForceRegion(const TVariationRegion& aVariationRegion) {
  const int32_t i = fVariationRegionList.FindEqualRegion(aVariationRegion);
  if (i >= 0)
    return i;
  fVariationRegionList.Add().Assign(aVariationRegion);
  return fVariationRegionList.Count() - 1;
}

} // namespace qv::fontengine
