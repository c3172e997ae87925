#pragma once
// The pair converter's working structures: the value pairs a grid of glyph
// pairs uses (with how often), a two-level search tree over a subtable's
// glyph pairs (first glyph, then second, both by binary search on the glyph
// index), and the kern grid of one left class against one right class,
// whose lines are hidden one at a time until the visible cells all hold
// the value pair being grouped.
#include "fontengine/layout/gposvalues.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TFontKerningClass;
class TGlyphContainer;
class TGPOSPair;
class TGPOSPairLookupSub;
class TOpenTypeFeatureSet;

// The two values of a pair, at every master, and how many pairs use them.
class TValuePair : public TObjectEx {
public:
  explicit TValuePair(TOpenTypeFeatureSet& aFeatureSet) : Value1(aFeatureSet), Value2(aFeatureSet) {}
  TGPOSValueLayers Value1;
  TGPOSValueLayers Value2;
  int32_t Count = 0;
  void Assign(const TValuePair& aSource);
};

class TValuePairList {
public:
  explicit TValuePairList(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TValuePair& Items(int32_t aIndex) const;
  void Clear() { fItems.clear(); }
  // One more use of the first pair with both values equal at every master;
  // a new pair of copies when there is none.
  void Reference(const TGPOSValueLayers& aValue1, const TGPOSValueLayers& aValue2);
  // Most used first; pairs used equally often keep the order they came in.
  void SortByCountHighToLow();

private:
  TOpenTypeFeatureSet& fFeatureSet;
  std::vector<std::unique_ptr<TValuePair>> fItems;
};

struct TSearchTreeLevel2Node {
  TGlyphContainer* Glyph = nullptr;
  bool Marked = false;
  TGPOSPair* Pair = nullptr;
  void Mark() { Marked = true; }
};

struct TSearchTreeLevel1Node {
  TGlyphContainer* Glyph = nullptr;
  std::vector<std::unique_ptr<TSearchTreeLevel2Node>> Level2;
};

// The pairs of single-glyph classes of one subtable by first and second glyph.
class TKernPairSearchTree {
public:
  // Lets the subtable sort its pairs, then indexes those of two single-glyph classes.
  void BuildFromLookup(TGPOSPairLookupSub& aSubTable);
  // Marked nodes are not found.
  bool FindPair(const TGlyphContainer& aFirst, const TGlyphContainer& aSecond, TSearchTreeLevel2Node*& aNode) const;
  void Clear() { fLevel1.clear(); }
  // Marked second-glyph nodes go, then first-glyph nodes left without any.
  void RemoveMarked();
  int32_t Count() const;

private:
  std::vector<std::unique_ptr<TSearchTreeLevel1Node>> fLevel1;
};

class TKernGridColumn;

struct TKernGridCell {
  TKernGridColumn* Col = nullptr;
  bool Marked = false;
  TGPOSPair* Pair = nullptr;
  TSearchTreeLevel2Node* Data = nullptr;
  TKernGridColumn* Row = nullptr;
};

// A row or a column of the grid: the glyph it stands for and its cells (a
// row's in column order, a column's in row order).
class TKernGridColumn {
public:
  TKernGridColumn(TFontKerningClass* aClass, TGlyphContainer* aGlyph) : GlyphClass(aClass), Glyph(aGlyph) {}
  TFontKerningClass* GlyphClass;
  TGlyphContainer* Glyph;
  std::vector<TKernGridCell*> Cells;
  int32_t Weight = 0;
};

class TKernGrid : public TObjectEx {
public:
  int32_t ColumnCount() const { return fColumnCount; }
  int32_t RowCount() const { return fRowCount; }
  int32_t CellCount() const { return fColumnCount * fRowCount; }
  int32_t TotalColWeight() const { return fColumnWeight; }
  int32_t TotalRowWeight() const { return fRowWeight; }
  // Of the visible lines the one of the lowest weight; among equal weights
  // the last whose glyph has a greater first code point than the choice.
  TKernGridColumn& LowestWeightCol() const { return FindLowestWeight(fColumns, fColumnCount); }
  TKernGridColumn& LowestWeightRow() const { return FindLowestWeight(fRows, fRowCount); }

  TKernGridColumn& AddRow(TFontKerningClass* aClass, TGlyphContainer* aGlyph);
  TKernGridColumn& AddColumn(TFontKerningClass* aClass, TGlyphContainer* aGlyph);
  TKernGridCell& AddCell(TKernGridColumn& aRow, TKernGridColumn& aColumn);
  // A visible line; "Column index out of bounds (%d)" / "Row index out of
  // bounds (%d)" otherwise.
  TKernGridColumn& GetColumn(int32_t aIndex) const;
  TKernGridColumn& GetRow(int32_t aIndex) const;
  // Empties the grid, no line visible.
  void Clear();
  // Every line visible again.
  void Reset();
  // Per visible line the marked cells among the visible lines of the other
  // kind, and the totals.
  void CalculateWeights();
  // The line changes places with the last visible one of its kind (in
  // every cell list of the other kind too) and is no longer visible; a
  // line not visible is the list's index error.
  void HideColumn(int32_t aIndex);
  void HideRow(int32_t aIndex);
  void HideColumn(const TKernGridColumn& aColumn) { HideColumn(IndexOfVisible(fColumns, fColumnCount, aColumn)); }
  void HideRow(const TKernGridColumn& aRow) { HideRow(IndexOfVisible(fRows, fRowCount, aRow)); }
  // The pairs of the visible cells, row by row, taken out of the cells; the
  // search-tree nodes of those pairs are marked.
  void ExtractPairs(std::vector<TGPOSPair*>& aPairs);

private:
  using TLines = std::vector<std::unique_ptr<TKernGridColumn>>;
  static TKernGridColumn& FindLowestWeight(const TLines& aLines, int32_t aVisible);
  static int32_t IndexOfVisible(const TLines& aLines, int32_t aVisible, const TKernGridColumn& aLine);
  // Line i of aLines with line j, and in the cell lists of aOthers.
  static void SwapLines(TLines& aLines, TLines& aOthers, int32_t i, int32_t j);

  std::vector<std::unique_ptr<TKernGridCell>> fCells;
  TLines fColumns;
  TLines fRows;
  int32_t fColumnCount = 0;
  int32_t fRowCount = 0;
  int32_t fColumnWeight = 0;
  int32_t fRowWeight = 0;
};

} // namespace qv::fontengine
