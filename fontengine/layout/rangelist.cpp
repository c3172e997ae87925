/*
 * Splits glyph lists into runs of consecutive ids, which subclasses label through
 * AssignRangeClass, and keeps a flat list of glyph and class pairs. Runs follow the input order,
 * so ascending ranges need sorted input or a later sort.
 */
#include "fontengine/layout/rangelist.h"

#include <algorithm>

namespace qv::fontengine {

void TAbstractGlyphRangeList::Assign(const TGlyphIdList& aGlyphs) {
  if (aGlyphs.Count() == 0)
    return;
  // The ids 5, 6, 7, 10 give the runs 5..7 and 10..10. A gap closes the open run; the last one is
  // closed after the loop.
  auto run = std::make_unique<TGlyphRangeEntry>();
  run->StartGlyph = aGlyphs[0];
  GlyphID previous = aGlyphs[0];
  for (int32_t i = 1; i < aGlyphs.Count(); ++i) {
    const GlyphID glyph = aGlyphs[i];
    if (glyph != static_cast<GlyphID>(previous + 1)) {
      run->EndGlyph = previous;
      AssignRangeClass(*run);
      fItems.push_back(std::move(run));
      run = std::make_unique<TGlyphRangeEntry>();
      run->StartGlyph = glyph;
    }
    previous = glyph;
  }
  run->EndGlyph = previous;
  AssignRangeClass(*run);
  fItems.push_back(std::move(run));
}

void TAbstractGlyphRangeList::SortByRange() {
  std::stable_sort(fItems.begin(), fItems.end(),
                   [](const auto& a, const auto& b) { return a->StartGlyph < b->StartGlyph; });
}

void TCoverageRangeList::AssignRangeClass(TGlyphRangeEntry& aEntry) {
  // The index carries on over the runs: 5..7 takes 0 and the run after it 3.
  aEntry.Data = fCoverageIndex;
  fCoverageIndex += aEntry.EndGlyph - aEntry.StartGlyph + 1;
}

void TCoverageRangeList::SortByRange() {
  TAbstractGlyphRangeList::SortByRange();
  // Sorting moves the runs, so indexes given in input order are counted afresh.
  RenumberCoverage();
}

void TCoverageRangeList::RenumberCoverage() {
  int32_t index = 0;
  for (auto& run : fItems) {
    run->Data = index;
    index += run->EndGlyph - run->StartGlyph + 1;
  }
}

namespace rangelist {

void TGlyphClassList::AddGlyphList(const TGlyphIdList& aGlyphs, int32_t aClassId) {
  for (GlyphID glyph : aGlyphs.Values())
    fItems.push_back(std::make_unique<TGlyphClassEntry>(TGlyphClassEntry{glyph, aClassId}));
}

int32_t TGlyphClassList::GlyphClass(int32_t aGlyphId) const {
  for (const auto& entry : fItems)
    if (entry->GlyphId == aGlyphId)
      return entry->ClassId;
  return 0;
}

void TGlyphClassList::SortByGlyphId() {
  std::stable_sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) { return a->GlyphId < b->GlyphId; });
}

} // namespace rangelist

} // namespace qv::fontengine
