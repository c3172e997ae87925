#pragma once
// The GPOS pieces of the table optimiser that come from the font anchor
// store: Anchor tables (format 1, or format 3 with VariationIndex tables in
// a variable font), MarkArrays and LigatureAttach tables. The anchor written
// is the default master's; the coordinates' deltas over the other masters
// go into the font's item variation store. Equal format 3 anchors, mark
// arrays and LigatureAttach tables are placed once.
#include "fontengine/layout/tableoptimizer.h"

#include <cstdint>
#include <vector>

namespace qv::fontengine {

class TAnchorClass;
class TOpenTypeFeatureSet;
class TGlyphClass;
class TGlyphContainer;
class TMarkBaseSetAnchorPairList;
class TVarAnchorSet;

// Format 3: the coordinates and, per coordinate, the VariationIndex table
// of its deltas (none for a coordinate that does not vary).
class TTableOptimizerAnchorFmt3 : public TTableOptimizerRecursive {
public:
  int16_t fXCoord = 0;
  int16_t fYCoord = 0;
  TTableOptimizerBase* fVariationX = nullptr;
  TTableOptimizerBase* fVariationY = nullptr;
  // The store positions the tables name; (0xFFFF, 0xFFFF) without one.
  uint16_t fOuterX = 0xFFFF, fInnerX = 0xFFFF, fOuterY = 0xFFFF, fInnerY = 0xFFFF;

  void WriteContent(TStream& aStream) override;
  // The same coordinates and the same delta rows.
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
};

// One MarkRecord: the glyph, its anchor class and that class's value.
struct TMarkRecord {
  TGlyphContainer* Glyph = nullptr;
  TAnchorClass* AnchorClass = nullptr;
  int32_t AnchorClassId = 0;
};

// The MarkArray: mark count, then per mark its class value and the offset
// of its mark anchor.
class TTableOptimizerMarkArrayTable : public TTableOptimizerRecursive {
public:
  TTableOptimizerMarkArrayTable() { fComplex = true; }
  std::vector<TTableOptimizerBase*> fBaseRefs;
  std::vector<TMarkRecord> fMarkArrayList;

  void WriteContent(TStream& aStream) override;
  // The same records in the same order.
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
};

// A LigatureAttach table: the component count, then per component and
// anchor class the offset of the ligature's anchor (NULL where it has none).
class TTableOptimizerLigatureAttach : public TTableOptimizerRecursive {
public:
  TTableOptimizerLigatureAttach() { fComplex = true; }
  std::vector<TTableOptimizerBase*> fBaseRefs;  // component-major, one per class
  int32_t fComponentCount = 0;
  std::vector<const TVarAnchorSet*> fInternalList;  // per class; null without one

  void WriteContent(TStream& aStream) override;
  // The same component count and, class by class, no anchor set on both
  // sides or sets whose layers hold the same anchors.
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
};

// The offset field at aPosition names the glyph's anchor of the class and
// side (component aComponentIndex of the default master's layer). An
// undefined anchor gives 0, a NULL offset, when aOptional is set, else a
// format 1 anchor at (0, 0).
uint32_t OptStoreAnchorEx(TTableOptimizer& aOptimizer, TOpenTypeFeatureSet& aFeatureSet, TStream& aStream, int64_t aPosition, bool aOptional,
                          int32_t aComponentIndex, bool aMark, TAnchorClass& aAnchorClass, TGlyphContainer& aGlyph,
                          TOffsetFormat aFormat);
// The anchors are those of the model the subtables belong to (a writer's
// copy holds anchor classes and anchors of its own).
// The MarkArray of the glyphs of aMarks (in that order): each mark's anchor
// class is that of the first pair whose mark class holds it, its value the
// class's position in aAnchorClasses, its anchor the mark-side anchor of
// that class (format 1 at (0, 0) when undefined).
uint32_t OptStoreMarkArray(TTableOptimizer& aOptimizer, TStream& aStream, int64_t aPosition,
                           const std::vector<TAnchorClass*>& aAnchorClasses, const TGlyphClass& aMarks,
                           const TMarkBaseSetAnchorPairList& aPairs, TOffsetFormat aFormat);
// The LigatureAttach table of a ligature glyph: its effective component
// count, and per component the base-side anchor of each class, NULL where
// the ligature has none (a mark must not attach to a made-up point).
uint32_t OptStoreLigatureAttach(TTableOptimizer& aOptimizer, TOpenTypeFeatureSet& aFeatureSet, TStream& aStream, int64_t aPosition,
                                const std::vector<TAnchorClass*>& aAnchorClasses, TGlyphContainer& aLigature,
                                TOffsetFormat aFormat);

} // namespace qv::fontengine
