/*
 * Keeps the gasp ranges and the raw font tables in owning lists and moves them between memory and
 * the project stream. Gasp limits also travel to and from the font-wide variation metrics, matched
 * by list position alone. Raw tables are handled by one template, which copies each table with its
 * tag and leaves the reading and writing of the bytes to the table itself. Lookups by tag go
 * through a common four-character form. The loaders test a count against the bytes left before
 * they create items.
 */
#include "fontengine/model/smalltables.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/variationmetrics.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

constexpr int32_t kGaspMetrics = 10;
// A raw table takes at least its tag and its length.
constexpr int64_t kMinRawTableSize = 8;

// Tags compare as four characters, shorter ones padded with blanks.
TTag TagText(std::string_view aTag) { return NormalizeTag(aTag.substr(0, 4)); }

} // namespace

TGaspRange& TGaspRanges::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

TGaspRange& TGaspRanges::AddGaspRange(int32_t aMaxPPEM, int32_t aBehavior) {
  auto range = std::make_unique<TGaspRange>();
  range->RangeMaxPPEM = aMaxPPEM;
  range->RangeGaspBehavior = aBehavior;
  fItems.push_back(std::move(range));
  return *fItems.back();
}

void TGaspRanges::Assign(const TGaspRanges& aSource) {
  // Without this test, Clear would empty the source before it is copied.
  if (&aSource == this)
    return;
  Clear();
  for (const auto& range : aSource.fItems)
    AddGaspRange(range->RangeMaxPPEM, range->RangeGaspBehavior);
}

void TGaspRanges::ClearSelection() {
  for (const auto& range : fItems)
    range->Selected = false;
}

void TGaspRanges::Generate(int32_t aWeightClass) {
  Clear();
  // The limits come out ascending for every weight, so the result needs no sorting.
  AddGaspRange(aWeightClass < 400 ? 9 : aWeightClass >= 700 ? 7 : 8, 10);
  AddGaspRange(17, 5);
  AddGaspRange(65535, 15);
}

void TGaspRanges::RebuildIds() {
  for (size_t i = 0; i < fItems.size(); ++i)
    fItems[i]->Index = static_cast<int32_t>(i);
}

void TGaspRanges::SortRangesByLimit() {
  // std::sort does not keep equal items in order, so the positions are stored first and break
  // ties. Limits 17, 9, 17 numbered 0, 1, 2 become 9 (1), 17 (0), 17 (2). Index still holds the
  // old positions afterwards, until RebuildIds runs again.
  RebuildIds();
  std::sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) {
    return a->RangeMaxPPEM != b->RangeMaxPPEM ? a->RangeMaxPPEM < b->RangeMaxPPEM : a->Index < b->Index;
  });
}

void TGaspRanges::ProcessMetrics(const TVariationMetrics& aMetrics) {
  // Range i takes slot i, so sorting or removing ranges between UpdateMetrics and this call would
  // hand limits to the wrong ranges.
  for (int32_t i = 0; i < std::min(Count(), kGaspMetrics); ++i)
    fItems[static_cast<size_t>(i)]->RangeMaxPPEM = aMetrics.GetGasp(i);
}

void TGaspRanges::UpdateMetrics(TVariationMetrics& aMetrics) const {
  for (int32_t i = 0; i < std::min(Count(), kGaspMetrics); ++i)
    aMetrics.SetGasp(i, fItems[static_cast<size_t>(i)]->RangeMaxPPEM);
}

void TGaspRanges::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, 1);
  WriteInt32(aStream, Count());
  for (const auto& range : fItems) {
    WriteUInt16BE(aStream, static_cast<uint32_t>(range->RangeMaxPPEM));
    WriteUInt16BE(aStream, static_cast<uint32_t>(range->RangeGaspBehavior));
  }
}

void TGaspRanges::LoadFromStream(TStream& aStream) {
  Clear();
  CheckStreamItems(aStream, 2, 4);
  ReadInt32(aStream);  // form version
  const int32_t count = ReadInt32(aStream);
  CheckStreamItems(aStream, count, 4);
  for (int32_t i = 0; i < count; ++i) {
    // The limit is read in its own statement because C++ does not fix the order in which arguments
    // are evaluated; two reads in one call could swap limit and behaviour.
    const int32_t limit = ReadUInt16BE(aStream);
    AddGaspRange(limit, ReadUInt16BE(aStream));
  }
}

template <class TTable>
TTable& TRawTables<TTable>::AddCopy(TFontTable& aTable) {
  fItems.push_back(std::make_unique<TTable>(aTable.TableTag()));
  fItems.back()->Assign(aTable);
  return *fItems.back();
}

template <class TTable>
void TRawTables<TTable>::Assign(const TRawTables& aSource) {
  if (&aSource == this)
    return;
  Clear();
  for (const auto& table : aSource.fItems)
    AddCopy(*table);
}

template <class TTable>
void TRawTables<TTable>::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, 2);
  WriteInt32(aStream, Count());
  for (const auto& table : fItems) {
    WriteTag(aStream, table->TableTag());
    table->SaveToStreamEx(aStream);
  }
}

template <class TTable>
void TRawTables<TTable>::LoadFromStream(TStream& aStream) {
  CheckStreamItems(aStream, 1, 4);
  // Tables already in the list stay, since this loader does not clear.
  if (ReadInt32(aStream) == 1)
    return;
  CheckStreamItems(aStream, 1, 4);
  const int32_t count = ReadInt32(aStream);
  CheckStreamItems(aStream, count, kMinRawTableSize);
  for (int32_t i = 0; i < count; ++i) {
    fItems.push_back(std::make_unique<TTable>(ReadTag(aStream)));
    fItems.back()->LoadFromStreamEx(aStream);
  }
}

// The member templates are defined only in this source file, so a further table type needs its own
// instantiation here to link.
template class TRawTables<TTableUnknown>;
template class TRawTables<TTableHinting>;

TTableUnknown* TUnknownTables::TableByTag(std::string_view aTag) const {
  for (const auto& table : fItems)
    if (TagText(table->TableTag()) == TagText(aTag))
      return table.get();
  return nullptr;
}

void TUnknownTables::RemoveTable(std::string_view aTag) {
  // Counting down keeps the positions still to be visited valid after an erase.
  for (size_t i = fItems.size(); i-- > 0;)
    if (TagText(fItems[i]->TableTag()) == TagText(aTag))
      fItems.erase(fItems.begin() + static_cast<std::ptrdiff_t>(i));
}

} // namespace qv::fontengine
