/*
 * Turns GPOS adjustments stored glyph by glyph into class items, working in place on the feature
 * set's lookups. Single adjustment items are bucketed by equal value, and buckets that are large
 * enough are merged. For pairs, glyphs are first grouped by side bearing and the glyph pairs
 * indexed in a search tree; a grid is then filled for one left group against one right group,
 * marked with its commonest value pair, shrunk to a full rectangle and replaced by a class pair,
 * repeatedly while enough cells agree. The conversion steps read the current subtable from
 * fLookup, so the entry override sets it first.
 */
#include "fontengine/layout/kernconverters.h"

#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/gpospair.h"
#include "fontengine/layout/gpossingle.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/outlinemetrics.h"

#include <algorithm>
#include <unordered_set>

namespace qv::fontengine {

// --- TAbstractKernConverter -------------------------------------------------------------------

TAbstractKernConverter::TAbstractKernConverter(TOpenTypeFeatureSet& aFeatureSet)
    : fFontContainer(aFeatureSet.FontContainer()), fFeatureSet(aFeatureSet) {}

TAbstractKernConverter::~TAbstractKernConverter() = default;

void TAbstractKernConverter::Convert() {
  ConvertLookups();
  AfterConvert();
}

void TAbstractKernConverter::ConvertLookups() {
  for (TAbstractFeatureSetLookup* lookup : fFeatureSet.Lookups().Values()) {
    const int32_t kind = lookup->GetLookupKind();
    if (kind == 1)
      ConvertSingleLookup(*lookup);
    else if (kind == 2)
      ConvertPairLookup(*lookup);
    else
      continue;
    // Merging deletes and adds items, so the lookup is put back in order once its subtables are
    // done. Lookups of other kinds are neither converted nor sorted.
    lookup->SortItems();
  }
}

void TAbstractKernConverter::ConvertPairLookup(TAbstractFeatureSetLookup& aLookup) {
  for (TAbstractFeatureSetLookupSub* sub : aLookup.SubTables().Values())
    if (auto* pairs = dynamic_cast<TGPOSPairLookupSub*>(sub))
      ConvertPairLookupSub(*pairs);
}

void TAbstractKernConverter::ConvertSingleLookup(TAbstractFeatureSetLookup& aLookup) {
  for (TAbstractFeatureSetLookupSub* sub : aLookup.SubTables().Values())
    if (auto* singles = dynamic_cast<TGPOSSingleLookupSub*>(sub))
      ConvertSingleLookupSub(*singles);
}

// Takes ownership of aClass. When an equal class is found, aClass is destroyed on return, so
// callers must go on with the returned reference.
TGlyphClass& TAbstractKernConverter::RegisterClass(std::unique_ptr<TGlyphClass> aClass, const char* aBase) {
  TGlyphClassList& classes = fFeatureSet.GlyphClasses();
  TGlyphClass* found = nullptr;
  if (classes.FindByClass(*aClass, found))
    return *found;
  TGlyphClass& added = classes.Add(std::move(aClass));
  classes.CreateUniqueAutoClassName(added, aBase);
  return added;
}

// --- Single adjustment ------------------------------------------------------------------------

void TAdvancedSingleToClassKernConverter::ConvertSingleLookupSub(TGPOSSingleLookupSub& aSubTable) {
  fLookup = &aSubTable;
  BuildValueRows();
  for (const auto& row : fArray)
    if (row->Entries.size() >= 4)
      MergeRow(*row);
}

// Puts each item in the first row whose value matches at every master, opening a row when none
// does. Items valued 10, 20, 10, 10, 10 give a row of four and a row of one; only the first
// reaches the size ConvertSingleLookupSub merges.
void TAdvancedSingleToClassKernConverter::BuildValueRows() {
  fArray.clear();
  for (TGPOSSingle* item : fLookup->Items().Values()) {
    TSingeAdjArrayRow* row = nullptr;
    for (const auto& candidate : fArray)
      if (candidate->Value.Matches(item->Layers())) {
        row = candidate.get();
        break;
      }
    if (!row) {
      fArray.push_back(std::make_unique<TSingeAdjArrayRow>(fFeatureSet));
      row = fArray.back().get();
      row->Value.Assign(item->Layers());
    }
    row->Entries.push_back(item);
  }
}

void TAdvancedSingleToClassKernConverter::MergeRow(TSingeAdjArrayRow& aRow) {
  auto created = std::make_unique<TGlyphClass>(fFeatureSet, gcsAuto);
  std::unordered_set<const TGPOSSingle*> merged;
  for (TGPOSSingle* entry : aRow.Entries) {
    if (entry->GlyphClass && !entry->GlyphClass->Empty())
      created->Glyphs().Add(entry->GlyphClass->PrimaryGlyph());
    merged.insert(entry);
  }
  TGPOSSingleList& items = fLookup->Items();
  // Runs backwards so that a deletion does not shift the indexes still to be visited.
  for (int32_t i = items.Count() - 1; i >= 0; --i)
    if (merged.count(&items.Items(i)))
      items.Delete(i);
  // The entries point at items just taken out of the subtable, and the row stays reachable through
  // Rows().
  aRow.Entries.clear();
  TGlyphClass& cls = RegisterClass(std::move(created), "SingleClass");
  TGPOSSingle& item = items.Add(std::make_unique<TGPOSSingle>(fFeatureSet, &cls));
  // Every master's value goes with the class item.
  item.Layers().Assign(aRow.Value);
}

// --- Pair adjustment --------------------------------------------------------------------------

TAdvancedPairToClassKernConverter::TAdvancedPairToClassKernConverter(TOpenTypeFeatureSet& aFeatureSet)
    : TAbstractKernConverter(aFeatureSet), fLeftClasses(&aFeatureSet.FontContainer()),
      fRightClasses(&aFeatureSet.FontContainer()) {}

// Defined here, where gpospair.h is included, because destroying fExtracted needs the full
// TGPOSPair type.
TAdvancedPairToClassKernConverter::~TAdvancedPairToClassKernConverter() = default;

void TAdvancedPairToClassKernConverter::ConvertPairLookupSub(TGPOSPairLookupSub& aSubTable) {
  fLookup = &aSubTable;
  BuildSideBearingClasses();
}

void TAdvancedPairToClassKernConverter::ClearClasses() {
  fLeftClasses.Clear();
  fRightClasses.Clear();
}

void TAdvancedPairToClassKernConverter::CollectPairGlyphs(TGlyphContainerList& aLeft,
                                                          TGlyphContainerList& aRight) const {
  // A glyph occurs in many pairs but may become only one grid line, so the sets let it through
  // once per side. Pairs A-V, A-W and T-V give left A, T and right V, W.
  std::unordered_set<const TGlyphContainer*> left, right;
  for (const TGPOSPair* pair : fLookup->Items().Values()) {
    if (pair->ClassFirst && pair->ClassFirst->IsSingleClass() && !pair->ClassFirst->Empty()) {
      TGlyphContainer& glyph = pair->ClassFirst->PrimaryGlyph();
      if (left.insert(&glyph).second)
        aLeft.Add(glyph);
    }
    if (pair->ClassSecond && pair->ClassSecond->IsSingleClass() && !pair->ClassSecond->Empty()) {
      TGlyphContainer& glyph = pair->ClassSecond->PrimaryGlyph();
      if (right.insert(&glyph).second)
        aRight.Add(glyph);
    }
  }
}

void TAdvancedPairToClassKernConverter::BuildSideBearingClasses() {
  ClearClasses();
  TGlyphContainerList left, right;
  CollectPairGlyphs(left, right);
  // What faces the gap is the right edge of the left glyph and the left edge of the right glyph.
  // Sorting brings equal bearings together, which the run grouping below depends on.
  left.SortByRSB();
  right.SortByLSB();
  // Runs of one side bearing; a glyph without a default-master layer joins
  // the run it meets.
  auto group = [](const TGlyphContainerList& aGlyphs, TFontKerningClasses& aClasses, bool aRight) {
    // Bearings 10, 10, 12 give two classes. If the first glyph has no metrics, it opens a class
    // with bearing 0, which a following glyph of bearing 0 joins and one of 12 does not.
    TFontKerningClass* current = nullptr;
    int32_t bearing = 0;
    for (int32_t g = 0; g < aGlyphs.Count(); ++g) {
      TGlyphContainer& glyph = aGlyphs.Items(g);
      TOutlineMetrics* metrics = glyph.DefaultMetrics();
      if (metrics) {
        const int32_t value = aRight ? metrics->IntValueRSB() : metrics->IntValueLSB();
        if (!current || value != bearing) {
          current = &aClasses.Add(std::make_unique<TFontKerningClass>());
          bearing = value;
        }
      } else if (!current) {
        current = &aClasses.Add(std::make_unique<TFontKerningClass>());
      }
      current->Glyphs().Add(glyph);
    }
  };
  group(left, fLeftClasses, true);
  group(right, fRightClasses, false);
  ConvertClassPairs();
}

void TAdvancedPairToClassKernConverter::ConvertClassPairs() {
  // The tree is built once for all grids. Class pairs added while the grids are processed are not
  // in it, so no later grid picks them up again.
  fSearchTree.BuildFromLookup(*fLookup);
  for (int32_t l = 0; l < fLeftClasses.Count(); ++l)
    for (int32_t r = 0; r < fRightClasses.Count(); ++r) {
      BuildGrid(fLeftClasses.Items(l), fRightClasses.Items(r));
      ProcessGrid();
    }
  // Ownership moves to fExtracted, so the pairs outlive the tree nodes that still point at them
  // until RemoveMarked drops those nodes.
  for (std::unique_ptr<TGPOSPair>& pair : fLookup->Items().ExtractMarked())
    fExtracted.push_back(std::move(pair));
  fSearchTree.RemoveMarked();
}

void TAdvancedPairToClassKernConverter::BuildGrid(TFontKerningClass& aLeft, TFontKerningClass& aRight) {
  fGrid.Clear();
  for (int32_t g = 0; g < aLeft.Glyphs().Count(); ++g) {
    TGlyphContainer& first = aLeft.Glyphs().Items(g);
    TKernGridColumn& row = fGrid.AddRow(&aLeft, &first);
    for (int32_t h = 0; h < aRight.Glyphs().Count(); ++h) {
      TGlyphContainer& second = aRight.Glyphs().Items(h);
      // Columns are created along with the first row and reused by the later ones. Filling row by
      // row keeps a cell at the same index in its row as its column has in the grid, which
      // weighing and swapping need.
      TKernGridColumn& column = g == 0 ? fGrid.AddColumn(&aRight, &second) : fGrid.GetColumn(h);
      TKernGridCell& cell = fGrid.AddCell(row, column);
      TSearchTreeLevel2Node* node = nullptr;
      // A combination without a pair keeps a null Pair. It is never counted or marked, so it can
      // only be hidden, not grouped.
      if (fSearchTree.FindPair(first, second, node)) {
        cell.Pair = node->Pair;
        cell.Data = node;
      }
    }
  }
}

void TAdvancedPairToClassKernConverter::CountValuePairs(TValuePairList& aPairs) const {
  for (int32_t r = 0; r < fGrid.RowCount(); ++r)
    for (const TKernGridCell* cell : fGrid.GetRow(r).Cells)
      if (cell->Pair)
        aPairs.Reference(cell->Pair->LayersFirst(), cell->Pair->LayersSecond());
  aPairs.SortByCountHighToLow();
}

// Rewrites the mark of every cell, which clears those of the previous round. It must run with all
// lines visible, as ProcessGrid ensures through Reset.
void TAdvancedPairToClassKernConverter::MarkGrid(const TValuePair& aValuePair) {
  for (int32_t r = 0; r < fGrid.RowCount(); ++r)
    for (TKernGridCell* cell : fGrid.GetRow(r).Cells)
      cell->Marked = cell->Pair && cell->Pair->LayersFirst().Matches(aValuePair.Value1) &&
                     cell->Pair->LayersSecond().Matches(aValuePair.Value2);
}

// Every round that goes on has taken at least one pair out of the grid, so the loop ends. Cells
// hidden in one round keep their pairs and compete again in the next.
void TAdvancedPairToClassKernConverter::ProcessGrid() {
  for (;;) {
    fGrid.Reset();
    TValuePairList pairs(fFeatureSet);
    CountValuePairs(pairs);
    if (pairs.Count() == 0 || pairs.Items(0).Count < 4)
      return;
    MarkGrid(pairs.Items(0));
    ReduceGrid();
    if (!ExtractGroup(pairs.Items(0)))
      return;
  }
}

// Hides the weakest line until only marked cells are visible. Take two rows of three cells, the
// first fully marked, the second marked in two: 5 marks against 6 cells. The weakest column weighs
// 1 and the weakest row 2, so the column goes, leaving 4 marks in 4 cells.
void TAdvancedPairToClassKernConverter::ReduceGrid() {
  for (;;) {
    fGrid.CalculateWeights();
    // Marks equal to cells means a full rectangle. An empty grid also passes with 0 on all sides,
    // so the lowest-weight searches below are not asked for a line when none is visible.
    if (fGrid.TotalColWeight() == fGrid.TotalRowWeight() && fGrid.TotalColWeight() == fGrid.CellCount())
      return;
    TKernGridColumn& column = fGrid.LowestWeightCol();
    // On equal weights the line whose glyph has the greater first code point is hidden; if those
    // are equal too, the row.
    TKernGridColumn& row = fGrid.LowestWeightRow();
    if (row.Weight > column.Weight)
      fGrid.HideColumn(column);
    else if (row.Weight < column.Weight)
      fGrid.HideRow(row);
    else if (column.Glyph->FirstCodePoint() > row.Glyph->FirstCodePoint())
      fGrid.HideColumn(column);
    else
      fGrid.HideRow(row);
  }
}

TGlyphClass& TAdvancedPairToClassKernConverter::CreateLineClass(bool aColumns) {
  const int32_t count = aColumns ? fGrid.ColumnCount() : fGrid.RowCount();
  auto line = [&](int32_t i) -> TKernGridColumn& { return aColumns ? fGrid.GetColumn(i) : fGrid.GetRow(i); };
  if (count == 1)
    return fFeatureSet.GlyphClasses().ForceByGlyph(*line(0).Glyph);
  auto created = std::make_unique<TGlyphClass>(fFeatureSet, gcsAuto);
  for (int32_t i = 0; i < count; ++i)
    created->Glyphs().Add(*line(i).Glyph);
  // Hiding lines swaps them about, so the glyphs are put back in order before the class is looked
  // up or registered.
  created->SortByGlyphId();
  return RegisterClass(std::move(created), "PairClass");
}

bool TAdvancedPairToClassKernConverter::ExtractGroup(const TValuePair& aValuePair) {
  std::vector<TGPOSPair*> extracted;
  // This empties the visible cells but leaves the lines, so CreateLineClass can still read the
  // rectangle's glyphs. The visible counts must not be reset before both classes are made.
  fGrid.ExtractPairs(extracted);
  // The marked pairs leave the subtable, and their nodes the tree, once the
  // last grid is done: nothing reads either for them before.
  for (TGPOSPair* pair : extracted)
    pair->State().Include(fssMarkedForDeletion);
  if (extracted.empty())
    return false;
  TGlyphClass& second = CreateLineClass(true);
  TGlyphClass& first = CreateLineClass(false);
  TGPOSPair& pair = fLookup->Items().Add(std::make_unique<TGPOSPair>(fFeatureSet, &first, &second));
  // Every master's values go with the class pair.
  pair.LayersFirst().Assign(aValuePair.Value1);
  pair.LayersSecond().Assign(aValuePair.Value2);
  return true;
}

} // namespace qv::fontengine
