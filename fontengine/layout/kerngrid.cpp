/*
 * Holds the data behind pair grouping: a tally of value pairs, a two-level index of glyph pairs
 * and a grid whose lines can be hidden. The tree is filled from a sorted subtable and searched
 * while grids are built, and a grid cell keeps a pointer to its tree node so that extracting a
 * pair also marks the node. Hiding moves a line behind the visible ones and lowers a count, so
 * nothing is freed and Reset can show it again. Rows and columns share their cells, and their cell
 * lists must stay in step with the line order.
 */
#include "fontengine/layout/kerngrid.h"

#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/gpospair.h"
#include "fontengine/model/glyphcontainer.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

// aNodes must ascend by aKey. The binary search stops at the first node whose key is not smaller,
// which may belong to another glyph, so the glyph itself is compared before the node is returned.
template <class T, class K>
T* FindByGlyph(const std::vector<std::unique_ptr<T>>& aNodes, const TGlyphContainer& aGlyph, K aKey) {
  auto at = std::lower_bound(aNodes.begin(), aNodes.end(), aKey(aGlyph),
                             [&](const std::unique_ptr<T>& aNode, int32_t aIndex) { return aKey(*aNode->Glyph) < aIndex; });
  return at != aNodes.end() && (*at)->Glyph == &aGlyph ? at->get() : nullptr;
}

int32_t GlyphKey(const TGlyphContainer& aGlyph) { return aGlyph.GlyphIndex(); }

} // namespace

// --- Value pairs ------------------------------------------------------------------------------

void TValuePair::Assign(const TValuePair& aSource) {
  Value1.Assign(aSource.Value1);
  Value2.Assign(aSource.Value2);
  Count = aSource.Count;
}

TValuePair& TValuePairList::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fItems[size_t(aIndex)];
}

// Searches linearly and counts a use only when both values match. Uses (-40, 0), (-20, 0), (-40,
// 0) leave two entries with counts 2 and 1.
void TValuePairList::Reference(const TGPOSValueLayers& aValue1, const TGPOSValueLayers& aValue2) {
  for (const auto& item : fItems)
    if (item->Value1.Matches(aValue1) && item->Value2.Matches(aValue2)) {
      ++item->Count;
      return;
    }
  auto created = std::make_unique<TValuePair>(fFeatureSet);
  created->Value1.Assign(aValue1);
  created->Value2.Assign(aValue2);
  created->Count = 1;
  fItems.push_back(std::move(created));
}

void TValuePairList::SortByCountHighToLow() {
  // The converter takes entry 0 as its next group, so a stable order among equal counts makes the
  // outcome depend only on the order in which the grid was scanned.
  std::stable_sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) { return a->Count > b->Count; });
}

// --- Search tree ------------------------------------------------------------------------------

void TKernPairSearchTree::BuildFromLookup(TGPOSPairLookupSub& aSubTable) {
  Clear();
  // Both levels are filled by appending, so the subtable must already be in glyph order here;
  // otherwise the binary searches would miss nodes.
  aSubTable.SortItems();
  for (TGPOSPair* pair : aSubTable.Items().Values()) {
    if (!pair->ClassFirst || !pair->ClassSecond || !pair->ClassFirst->IsSingleClass() ||
        !pair->ClassSecond->IsSingleClass() || pair->ClassFirst->Empty() || pair->ClassSecond->Empty())
      continue;
    TGlyphContainer& first = pair->ClassFirst->PrimaryGlyph();
    // Only the last node is compared, which suffices because sorted pairs of one first glyph
    // follow each other. A-V, A-W, T-V become A with V and W, then T with V.
    if (fLevel1.empty() || fLevel1.back()->Glyph != &first) {
      fLevel1.push_back(std::make_unique<TSearchTreeLevel1Node>());
      fLevel1.back()->Glyph = &first;
    }
    auto node = std::make_unique<TSearchTreeLevel2Node>();
    node->Glyph = &pair->ClassSecond->PrimaryGlyph();
    node->Pair = pair;
    fLevel1.back()->Level2.push_back(std::move(node));
  }
}

bool TKernPairSearchTree::FindPair(const TGlyphContainer& aFirst, const TGlyphContainer& aSecond,
                                   TSearchTreeLevel2Node*& aNode) const {
  aNode = nullptr;
  if (TSearchTreeLevel1Node* first = FindByGlyph(fLevel1, aFirst, GlyphKey))
    aNode = FindByGlyph(first->Level2, aSecond, GlyphKey);
  // A marked node's pair is on its way out.
  if (aNode && aNode->Marked)
    aNode = nullptr;
  return aNode != nullptr;
}

// The second level goes first, since only then is it known which first-glyph nodes are empty.
// Erasing keeps the remaining order, so searches still work.
void TKernPairSearchTree::RemoveMarked() {
  for (const auto& first : fLevel1)
    std::erase_if(first->Level2, [](const auto& aNode) { return aNode->Marked; });
  std::erase_if(fLevel1, [](const auto& aNode) { return aNode->Level2.empty(); });
}

// Marked nodes are included until RemoveMarked has run.
int32_t TKernPairSearchTree::Count() const {
  size_t n = 0;
  for (const auto& first : fLevel1)
    n += first->Level2.size();
  return int32_t(n);
}

// --- Grid -------------------------------------------------------------------------------------

TKernGridColumn& TKernGrid::AddRow(TFontKerningClass* aClass, TGlyphContainer* aGlyph) {
  fRows.push_back(std::make_unique<TKernGridColumn>(aClass, aGlyph));
  // Raising the count exposes the new line only if none is hidden, so lines are added before any
  // hiding.
  ++fRowCount;
  return *fRows.back();
}

TKernGridColumn& TKernGrid::AddColumn(TFontKerningClass* aClass, TGlyphContainer* aGlyph) {
  fColumns.push_back(std::make_unique<TKernGridColumn>(aClass, aGlyph));
  ++fColumnCount;
  return *fColumns.back();
}

// The grid owns the cell and both lines only point to it. A cell's place follows from the order of
// calls, so cells must be added row by row and, within a row, column by column.
TKernGridCell& TKernGrid::AddCell(TKernGridColumn& aRow, TKernGridColumn& aColumn) {
  fCells.push_back(std::make_unique<TKernGridCell>());
  TKernGridCell& cell = *fCells.back();
  cell.Row = &aRow;
  cell.Col = &aColumn;
  aRow.Cells.push_back(&cell);
  aColumn.Cells.push_back(&cell);
  return cell;
}

TKernGridColumn& TKernGrid::GetColumn(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= fColumnCount)
    RaiseError("Column index out of bounds (%d)", {aIndex});
  return *fColumns[size_t(aIndex)];
}

TKernGridColumn& TKernGrid::GetRow(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= fRowCount)
    RaiseError("Row index out of bounds (%d)", {aIndex});
  return *fRows[size_t(aIndex)];
}

void TKernGrid::Clear() {
  fCells.clear();
  fColumns.clear();
  fRows.clear();
  // The visible counts follow the emptied lists, so that no index can pass
  // the bounds check of a line that is gone.
  fColumnCount = 0;
  fRowCount = 0;
}

// Restores the counts but not the original order: lines moved by hiding stay where they are, which
// is harmless to lookups because their cell lists moved with them.
void TKernGrid::Reset() {
  fColumnCount = int32_t(fColumns.size());
  fRowCount = int32_t(fRows.size());
}

// Both totals count the same marked cells, once by column and once by row. With three marks in a 2
// by 2 grid both are 3 against 4 cells.
void TKernGrid::CalculateWeights() {
  fColumnWeight = 0;
  fRowWeight = 0;
  for (int32_t c = 0; c < fColumnCount; ++c) {
    TKernGridColumn& column = *fColumns[size_t(c)];
    column.Weight = 0;
    for (int32_t r = 0; r < fRowCount; ++r)
      column.Weight += column.Cells[size_t(r)]->Marked ? 1 : 0;
    fColumnWeight += column.Weight;
  }
  for (int32_t r = 0; r < fRowCount; ++r) {
    TKernGridColumn& row = *fRows[size_t(r)];
    row.Weight = 0;
    for (int32_t c = 0; c < fColumnCount; ++c)
      row.Weight += row.Cells[size_t(c)]->Marked ? 1 : 0;
    fRowWeight += row.Weight;
  }
}

TKernGridColumn& TKernGrid::FindLowestWeight(const TLines& aLines, int32_t aVisible) {
  if (aVisible <= 0)
    throw EArgumentOutOfRangeException("Argument out of range");
  TKernGridColumn* lowest = aLines[0].get();
  for (int32_t i = 1; i < aVisible; ++i) {
    TKernGridColumn* line = aLines[size_t(i)].get();
    // Weights 2, 1, 1 with code points 65, 66, 67 pick the third line.
    if (line->Weight < lowest->Weight ||
        (line->Weight == lowest->Weight && line->Glyph->FirstCodePoint() > lowest->Glyph->FirstCodePoint()))
      lowest = line;
  }
  return *lowest;
}

int32_t TKernGrid::IndexOfVisible(const TLines& aLines, int32_t aVisible, const TKernGridColumn& aLine) {
  for (int32_t i = 0; i < aVisible; ++i)
    if (aLines[size_t(i)].get() == &aLine)
      return i;
  throw EArgumentOutOfRangeException("Argument out of range");
}

void TKernGrid::SwapLines(TLines& aLines, TLines& aOthers, int32_t i, int32_t j) {
  std::swap(aLines[size_t(i)], aLines[size_t(j)]);
  // Hidden lines of the other kind are swapped too; otherwise their cells would be out of step
  // after Reset. Only pointers trade places, so references to lines and the Row and Col of a cell
  // stay valid.
  for (const auto& other : aOthers)
    std::swap(other->Cells[size_t(i)], other->Cells[size_t(j)]);
}

void TKernGrid::HideColumn(int32_t aIndex) {
  // Called for its bounds check alone. With four visible columns, hiding index 1 puts the former
  // index 3 in its place, parks the hidden one at 3 and leaves three visible.
  GetColumn(aIndex);
  SwapLines(fColumns, fRows, aIndex, fColumnCount - 1);
  --fColumnCount;
}

void TKernGrid::HideRow(int32_t aIndex) {
  GetRow(aIndex);
  SwapLines(fRows, fColumns, aIndex, fRowCount - 1);
  --fRowCount;
}

void TKernGrid::ExtractPairs(std::vector<TGPOSPair*>& aPairs) {
  for (int32_t r = 0; r < fRowCount; ++r)
    for (int32_t c = 0; c < fColumnCount; ++c) {
      TKernGridCell& cell = *fRows[size_t(r)]->Cells[size_t(c)];
      if (cell.Pair)
        aPairs.push_back(cell.Pair);
      // With its pair gone the cell is not counted or marked in later rounds, and marking the node
      // keeps FindPair from returning it.
      cell.Pair = nullptr;
      if (cell.Data) {
        cell.Data->Mark();
        cell.Data = nullptr;
      }
    }
}

} // namespace qv::fontengine
