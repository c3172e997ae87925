#pragma once
// Runs of consecutive glyph ids, as the Coverage and ClassDef writers build
// them, and a plain list of glyph-to-class pairs.
#include "fontengine/layout/glyphidlist.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

struct TGlyphRangeEntry {
  int32_t StartGlyph = 0;
  int32_t EndGlyph = 0;
  int32_t Data = 0;
};

class TAbstractGlyphRangeList {
public:
  virtual ~TAbstractGlyphRangeList() = default;
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  const TGlyphRangeEntry& Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }
  void Clear() { fItems.clear(); }
  // Appends the runs of the list, taken in its given order.
  void Assign(const TGlyphIdList& aGlyphs);
  virtual void SortByRange();

protected:
  virtual void AssignRangeClass(TGlyphRangeEntry&) {}
  std::vector<std::unique_ptr<TGlyphRangeEntry>> fItems;
};

class TClassRangeList : public TAbstractGlyphRangeList {
public:
  int32_t ClassId() const { return fClassId; }
  void SetClassId(int32_t aValue) { fClassId = aValue; }

protected:
  void AssignRangeClass(TGlyphRangeEntry& aEntry) override { aEntry.Data = fClassId; }

private:
  int32_t fClassId = 0;
};

// Each run's Data is the coverage index of its first glyph.
class TCoverageRangeList : public TAbstractGlyphRangeList {
public:
  void SortByRange() override;
  void RenumberCoverage();

protected:
  void AssignRangeClass(TGlyphRangeEntry& aEntry) override;

private:
  int32_t fCoverageIndex = 0;
};

// Kept apart from the model's glyph class list of the same name.
namespace rangelist {

struct TGlyphClassEntry {
  int32_t GlyphId = 0;
  int32_t ClassId = 0;
};

class TGlyphClassList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  const TGlyphClassEntry& Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }
  void AddGlyphList(const TGlyphIdList& aGlyphs, int32_t aClassId);
  // The class of the first entry of the glyph, 0 when none.
  int32_t GlyphClass(int32_t aGlyphId) const;
  void SortByGlyphId();

private:
  std::vector<std::unique_ptr<TGlyphClassEntry>> fItems;
};

} // namespace rangelist

} // namespace qv::fontengine
