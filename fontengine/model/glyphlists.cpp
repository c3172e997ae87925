/*
 * Keeps ordered collections of one font's glyphs and answers membership, counting and sorting
 * questions about them. The glyph lists hold plain pointers and compare glyphs by address, so the
 * glyphs must outlive the lists. The set-like list and the index selection sort lazily: a flag
 * records whether the order holds, and a lookup restores it before a binary search whose result
 * doubles as the insertion point. Reference counters and sort names live on the glyphs themselves,
 * so lists that share a glyph also share that state.
 */
#include "fontengine/model/glyphlists.h"

#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/outlinemetrics.h"
#include "foundation/rtl/exception.h"

#include <algorithm>
#include <functional>

namespace qv::fontengine {

namespace {

template <class Key>
void SortBy(std::vector<TGlyphContainer*>& aItems, Key aKey) {
  // std::sort is not stable, so equal keys fall back to the glyph index for a repeatable order:
  // keys 500, 0, 500 on glyphs 7, 9, 3 give 9, 3, 7.
  std::sort(aItems.begin(), aItems.end(), [&](TGlyphContainer* a, TGlyphContainer* b) {
    const int64_t ka = aKey(*a), kb = aKey(*b);
    return ka != kb ? ka < kb : a->GlyphIndex() < b->GlyphIndex();
  });
}

int64_t DefaultMetric(TGlyphContainer& aGlyph, int32_t (*aValue)(TOutlineMetrics&)) {
  // A glyph without default metrics sorts as if its value were 0, after negative bearings and
  // before positive ones.
  TOutlineMetrics* metrics = aGlyph.DefaultMetrics();
  return metrics ? aValue(*metrics) : 0;
}

} // namespace

TGlyphContainer& TGlyphContainerList::Items(int32_t aIndex) const {
  if (!ValidIndex(aIndex))
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fItems[static_cast<size_t>(aIndex)];
}

void TGlyphContainerList::Insert(int32_t aIndex, TGlyphContainer& aGlyph) {
  // Unlike in Items, an index equal to Count is valid and appends.
  if (aIndex < 0 || aIndex > Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  fItems.insert(fItems.begin() + aIndex, &aGlyph);
}

void TGlyphContainerList::Delete(int32_t aIndex) {
  // Called only for its range check, which throws before erase could get an invalid iterator.
  Items(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

int32_t TGlyphContainerList::IndexOf(const TGlyphContainer& aGlyph) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i] == &aGlyph)
      return static_cast<int32_t>(i);
  return -1;
}

void TGlyphContainerList::AddUnique(TGlyphContainer& aGlyph) {
  if (std::find(fItems.begin(), fItems.end(), &aGlyph) == fItems.end())
    fItems.push_back(&aGlyph);
}

void TGlyphContainerList::AddUniqueRange(const TGlyphContainerList& aList) {
  // Passing the list itself changes nothing: each glyph is found, so nothing is appended while the
  // loop runs.
  for (TGlyphContainer* glyph : aList.fItems)
    AddUnique(*glyph);
}

// Counts positions, so a glyph listed twice counts twice.
int32_t TGlyphContainerList::ByScript(uint32_t aScript) const {
  return static_cast<int32_t>(
      std::count_if(fItems.begin(), fItems.end(), [&](TGlyphContainer* g) { return g->GetScriptEnum() == aScript; }));
}

void TGlyphContainerList::ReferenceGlyphs() const {
  for (TGlyphContainer* glyph : fItems)
    glyph->Reference();
}

void TGlyphContainerList::ClearReferences() const {
  for (TGlyphContainer* glyph : fItems)
    glyph->ClearReferences();
}

bool TGlyphContainerList::IsReferenced() const {
  return std::any_of(fItems.begin(), fItems.end(), [](TGlyphContainer* g) { return g->ReferenceCount() > 0; });
}

void TGlyphContainerList::SortByGlyphId() {
  std::sort(fItems.begin(), fItems.end(),
            [](TGlyphContainer* a, TGlyphContainer* b) { return a->GlyphIndex() < b->GlyphIndex(); });
}

void TGlyphContainerList::SortByCodePoint() {
  SortBy(fItems, [](TGlyphContainer& g) { return int64_t{g.FirstCodePoint()}; });
}

void TGlyphContainerList::SortByAdvanceWidth() {
  SortBy(fItems, [](TGlyphContainer& g) { return DefaultMetric(g, [](TOutlineMetrics& m) { return m.IntValueAW(); }); });
}

void TGlyphContainerList::SortByLSB() {
  SortBy(fItems, [](TGlyphContainer& g) { return DefaultMetric(g, [](TOutlineMetrics& m) { return m.IntValueLSB(); }); });
}

void TGlyphContainerList::SortByRSB() {
  SortBy(fItems, [](TGlyphContainer& g) { return DefaultMetric(g, [](TOutlineMetrics& m) { return m.IntValueRSB(); }); });
}

void TGlyphListEx::Delete(int32_t aIndex) {
  Items(aIndex);
  fItems.erase(fItems.begin() + aIndex);
  fSorted = false;
}

// May sort the list by address first, which makes positions obtained earlier stale. For an absent
// glyph aIndex is where inserting it keeps the order, possibly Count.
bool TGlyphListEx::Find(const TGlyphContainer& aGlyph, int32_t& aIndex) {
  // std::less gives a total order over pointers to unrelated objects, which the built-in
  // comparison does not promise.
  const std::less<const TGlyphContainer*> before;
  if (!fSorted) {
    std::sort(fItems.begin(), fItems.end(), before);
    fSorted = true;
  }
  const auto it = std::lower_bound(fItems.begin(), fItems.end(), &aGlyph, before);
  aIndex = static_cast<int32_t>(it - fItems.begin());
  return it != fItems.end() && *it == &aGlyph;
}

bool TGlyphListEx::ExistsEx(const TGlyphContainer& aGlyph) {
  int32_t index = 0;
  return Find(aGlyph, index);
}

bool TGlyphListEx::AddUnique(TGlyphContainer& aGlyph) {
  int32_t index = 0;
  if (Find(aGlyph, index))
    return false;
  fItems.insert(fItems.begin() + index, &aGlyph);
  fSorted = true;
  return true;
}

void TSelectedGlyphList::SortNeeded() {
  if (fSorted)
    return;
  std::sort(fIntegerList.Values().begin(), fIntegerList.Values().end());
  fSorted = true;
}

// Gives the position of the index or, when it is not selected, its insertion point. In 3, 7, 9 a
// search for 7 gives 1 and true, a search for 8 gives 2 and false.
bool TSelectedGlyphList::Search(int32_t aGlyphIndex, int32_t& aPosition) {
  SortNeeded();
  const auto& values = fIntegerList.Values();
  const auto it = std::lower_bound(values.begin(), values.end(), aGlyphIndex);
  aPosition = static_cast<int32_t>(it - values.begin());
  return it != values.end() && *it == aGlyphIndex;
}

int32_t TSelectedGlyphList::GetItems(int32_t aPosition) {
  SortNeeded();
  return fIntegerList[aPosition];
}

bool TSelectedGlyphList::GetSelected(int32_t aGlyphIndex) {
  int32_t position = 0;
  return Search(aGlyphIndex, position);
}

void TSelectedGlyphList::SetSelected(int32_t aGlyphIndex, bool aValue) {
  int32_t position = 0;
  const bool selected = Search(aGlyphIndex, position);
  // Using the position from Search keeps the values ascending and free of duplicates. A request
  // that matches the current state changes nothing.
  if (aValue && !selected)
    fIntegerList.Insert(position, aGlyphIndex);
  else if (!aValue && selected)
    fIntegerList.Delete(position);
  fSorted = true;
}

void TSelectedGlyphList::SelectSingleGlyph(int32_t aGlyphIndex) {
  Clear();
  SetSelected(aGlyphIndex, true);
}

void TSelectedGlyphList::Exclude(TSelectedGlyphList& aOther) {
  // Iterates over a copy because SetSelected deletes from this list, which would break the loop if
  // aOther is the same object.
  for (int32_t index : std::vector<int32_t>(aOther.fIntegerList.Values()))
    SetSelected(index, false);
}

void TSelectedGlyphList::DeleteLast(int32_t aCount) {
  SortNeeded();
  auto& values = fIntegerList.Values();
  // The count is clamped at both ends: with three values, 5 removes all three and -1 removes none.
  // Sorting first makes the removed ones the highest indexes.
  values.resize(values.size() - std::min<size_t>(values.size(), static_cast<size_t>(std::max(aCount, 0))));
}

void TSelectedGlyphList::Assign(const TSelectedGlyphList& aOther) {
  fIntegerList.Assign(aOther.fIntegerList);
  // The flag travels with the values, since the source may still be waiting for its sort.
  fSorted = aOther.fSorted;
}

void TSelectedGlyphList::LoadFromStream(TStream& aStream) {
  fIntegerList.LoadFromStream(aStream);
  // Nothing here checks the order of the loaded values, so the next lookup sorts them.
  fSorted = false;
}

void TGlyphContainerList::PrepareSortNames(TFontContainer& aFont) {
  // Clears the whole font first, so that glyphs outside this list keep no key from an earlier
  // sort.
  for (int32_t i = 0; i < aFont.Count(); ++i)
    aFont.Glyphs(i).SortName.clear();
  // Key "A", name "Aacute" and index 5 give "A-1-Aacute-5_".
  for (TGlyphContainer* glyph : fItems)
    glyph->SortName = aFont.RecommendedSortKey(*glyph) + "-1-" + glyph->Name() + "-" +
                      std::to_string(glyph->GlyphIndex()) + "_";
}

void TGlyphContainerList::SortByGlyphName(TFontContainer& aFont) {
  PrepareSortNames(aFont);
  // The index is compared as text, so with equal key and name glyph 10 comes before glyph 9.
  std::sort(fItems.begin(), fItems.end(),
            [](const TGlyphContainer* a, const TGlyphContainer* b) { return a->SortName < b->SortName; });
}

} // namespace qv::fontengine
