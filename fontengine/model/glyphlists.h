#pragma once
// Lists of glyphs of one font: plain reference lists with the sorts and
// counter tests that classes and naming need, lists that serve as sets of
// glyph objects, and the sorted selected glyph indexes of a glyph view.
#include "fontengine/base/lists.h"

#include <cstdint>
#include <vector>

namespace qv::fontengine {

class TFontContainer;
class TGlyphContainer;

// References to glyphs owned by their font; duplicates are possible.
class TGlyphContainerList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  bool ValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  // The list's index error outside 0 .. Count - 1.
  TGlyphContainer& Items(int32_t aIndex) const;
  void Add(TGlyphContainer& aGlyph) { fItems.push_back(&aGlyph); }
  // The list's index error outside 0 .. Count (insert) or 0 .. Count - 1.
  void Insert(int32_t aIndex, TGlyphContainer& aGlyph);
  void Delete(int32_t aIndex);
  int32_t IndexOf(const TGlyphContainer& aGlyph) const;
  void Clear() { fItems.clear(); }
  void AddUnique(TGlyphContainer& aGlyph);
  void AddUniqueRange(const TGlyphContainerList& aList);
  void Assign(const TGlyphContainerList& aList) { fItems = aList.fItems; }
  // The same glyph at every position.
  bool Matches(const TGlyphContainerList& aOther) const { return fItems == aOther.fItems; }
  // How many glyphs have the script value.
  int32_t ByScript(uint32_t aScript) const;

  // Overlaps and duplicates: clear the counters, reference every list of
  // interest, then look for counters above 1 (or any, IsReferenced).
  void ReferenceGlyphs() const;
  void ClearReferences() const;
  bool IsReferenced() const;

  void SortByGlyphId();
  // Unmapped glyphs first; ties by glyph index.
  void SortByCodePoint();
  // The default master's rounded values; ties by glyph index.
  void SortByAdvanceWidth();
  void SortByLSB();
  void SortByRSB();
  // Every glyph of the font loses its sort name; every listed glyph gets the
  // font's recommended key, "-1-", its name, "-", its index and "_".
  void PrepareSortNames(TFontContainer& aFont);
  // By those sort names, ordinal (they end in the index: no ties).
  void SortByGlyphName(TFontContainer& aFont);

protected:
  std::vector<TGlyphContainer*> fItems;
};

// A glyph list that can serve as a set of glyph objects: Find, ExistsEx and
// AddUnique order it by object identity.
class TGlyphListEx : public TGlyphContainerList {
public:
  void Delete(int32_t aIndex);
  bool Find(const TGlyphContainer& aGlyph, int32_t& aIndex);
  bool ExistsEx(const TGlyphContainer& aGlyph);
  // False, and nothing changed, when the glyph is present.
  bool AddUnique(TGlyphContainer& aGlyph);

private:
  bool fSorted = false;
};

// The selected glyph indexes of a view, ascending.
class TSelectedGlyphList {
public:
  int32_t Count() const { return fIntegerList.Count(); }
  int32_t GetItems(int32_t aPosition);
  void Clear() { fIntegerList.Clear(); }
  bool GetSelected(int32_t aGlyphIndex);
  void SetSelected(int32_t aGlyphIndex, bool aValue);
  void SelectSingleGlyph(int32_t aGlyphIndex);
  void Exclude(TSelectedGlyphList& aOther);
  // The last aCount indexes (all when there are fewer).
  void DeleteLast(int32_t aCount);
  void Assign(const TSelectedGlyphList& aOther);
  void SaveToStream(TStream& aStream) const { fIntegerList.SaveToStream(aStream); }
  void LoadFromStream(TStream& aStream);

private:
  void SortNeeded();
  bool Search(int32_t aGlyphIndex, int32_t& aPosition);

  bool fSorted = true;
  TIntegerList fIntegerList;
};

} // namespace qv::fontengine
