#pragma once
// The 'kern' table, version 0 with format 0 subtables: glyph pairs and the
// value added to the left glyph's advance. Only the first horizontal
// format 0 subtable is read (vertical and cross-stream ones are skipped);
// pairs are found by their count, so a subtable whose 16-bit length has
// wrapped (more than 10920 pairs) still reads whole.
#include "fontengine/base/fonttable.h"
#include "fontengine/base/lists.h"

#include <cstdint>
#include <vector>

namespace qv::fontengine {

class TTableKern : public TFontTable {
public:
  static constexpr int32_t kMaxPairs = 65535;

  explicit TTableKern(std::string_view aTableTag = "kern");

  // Problems are warnings; the table keeps what it read. Duplicate pairs
  // are removed afterwards.
  void LoadFromStream(TStream& aStream) override;
  // Sorted, as one format 0 subtable (none without pairs).
  void SaveToStream(TStream& aStream) override;
  bool IsEmpty() override { return fPairs.empty(); }

  int32_t Count() const { return static_cast<int32_t>(fPairs.size()); }
  const TKerningPairEx& Get(int32_t aIndex) const { return fPairs.at(size_t(aIndex)); }
  // Ignored once 65535 pairs are held.
  void AddKerningPairNew(uint16_t aLeft, uint16_t aRight, int16_t aValue);
  void Clear() { fPairs.clear(); }
  void Remove(int32_t aIndex) { fPairs.erase(fPairs.begin() + aIndex); }
  // First pair of the two glyphs in list order; -1 when none.
  int32_t KerningPairIndex(uint16_t aLeft, uint16_t aRight) const;
  void SortPairs();
  // One pair per (left, right), each removal with a warning.
  void RemoveDuplicates();
  // A 16-bit count, then the pairs (last to first) that touch a selected
  // glyph; reading appends without sorting.
  void SaveKerningPairsToStream(TStream& aStream, const std::vector<int32_t>& aSelectedGlyphs) const;
  void LoadKerningPairsFromStream(TStream& aStream);

  uint16_t Version = 0;

private:
  void ReadFormat0(TStream& aStream);

  std::vector<TKerningPairEx> fPairs;
  bool fPairsAreSorted = false;
};

} // namespace qv::fontengine
