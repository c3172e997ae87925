#pragma once
// Three small lists the font owns beside its glyphs: the gasp ranges, and
// the raw tables split into TrueType hinting tables and all other tables
// without a model of their own.
//
// Project forms (little-endian unless marked):
// - gasp ranges: Int32 form version (1), Int32 count, per range UInt16 BE
//   limit and UInt16 BE behaviour;
// - raw tables: Int32 form version (2), Int32 count, per table its tag as
//   four bytes padded with blanks and the raw table (Int32 length, bytes).
//   A list whose form version is 1 holds nothing more to read.
#include "fontengine/base/lists.h"
#include "fontengine/tables/tablestream.h"

#include <memory>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TVariationMetrics;

class TGaspRanges {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // The list's index error outside 0 .. Count - 1.
  TGaspRange& Items(int32_t aIndex) const;
  TGaspRange& AddGaspRange(int32_t aMaxPPEM, int32_t aBehavior);
  void Clear() { fItems.clear(); }
  void Assign(const TGaspRanges& aSource);
  void ClearSelection();
  // Three defaults: up to 9 ppem (weight below 400), 7 (700 and more) or 8
  // with grey-scale and symmetric smoothing; up to 17 with grid-fitting;
  // up to 65535 with everything.
  void Generate(int32_t aWeightClass);
  void RebuildIds();
  // Ascending limits; equal limits keep their order.
  void SortRangesByLimit();
  // The limits of the first ten ranges from / to the font-wide metrics.
  void ProcessMetrics(const TVariationMetrics& aMetrics);
  void UpdateMetrics(TVariationMetrics& aMetrics) const;
  void SaveToStream(TStream& aStream) const;
  // Clears first; a count beyond the bytes left fails with the stream read
  // error before anything is added.
  void LoadFromStream(TStream& aStream);

private:
  std::vector<std::unique_ptr<TGaspRange>> fItems;
};

template <class TTable>
class TRawTables {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TTable& Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }
  // A new table with the tag and bytes of aTable.
  TTable& AddCopy(TFontTable& aTable);
  void Clear() { fItems.clear(); }
  void Assign(const TRawTables& aSource);
  void SaveToStream(TStream& aStream) const;
  // Appends; a count beyond the bytes left fails with the stream read
  // error before anything is added.
  void LoadFromStream(TStream& aStream);

protected:
  std::vector<std::unique_ptr<TTable>> fItems;
};

class TUnknownTables : public TRawTables<TTableUnknown> {
public:
  // The first table of the tag (at most four characters compared); null when none.
  TTableUnknown* TableByTag(std::string_view aTag) const;
  // Every table of the tag.
  void RemoveTable(std::string_view aTag);
};

class THintingTables : public TRawTables<TTableHinting> {};

extern template class TRawTables<TTableUnknown>;
extern template class TRawTables<TTableHinting>;

} // namespace qv::fontengine
