/*
 * Turns the anchors of the layout model into candidates of the shared-data store: single anchors,
 * mark arrays and ligature attachment tables. A reader takes the default-master point and, in a
 * variable font, gets rows in the item variation store for its deltas; having such a row or not
 * decides between format 3 and format 1. The table builders mark the candidate list, add their
 * anchors as sub-candidates and only then register the table, because registration takes
 * everything behind the mark as belonging to it. If registration finds an equal earlier table, the
 * new sub-candidates go and the pointers to them are cleared.
 */
#include "fontengine/layout/tableoptimizeranchors.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/anchors.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/gposmarktobase.h"
#include "fontengine/model/anchorinterpolator.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"

#include <memory>
#include <optional>

namespace qv::fontengine {

namespace {

// The writer's view of one anchor: its default-master point and, in a
// variable font, the store rows of its coordinates' deltas.
struct TAnchorPiece {
  // The zeros matter: an anchor that is absent but required is made by emplacing an empty piece,
  // which becomes format 1 at (0, 0).
  int16_t X = 0, Y = 0;
  // Null for a coordinate without a delta row. One row is enough to make the anchor format 3.
  std::unique_ptr<TVarValueRecord> VarX, VarY;
  bool Variable() const { return VarX || VarY; }
};

// Prepares the anchor interpolator of one anchor set once, for all its
// components.
class TAnchorSetReader {
public:
  // The set may be null, which reads as having no anchors. The font and the set are only
  // referenced and must outlive the reader.
  TAnchorSetReader(TFontContainer& aFont, const TVarAnchorSet* aSet) : fFont(aFont), fSet(aSet) {}

  // Nothing when the set has no defined anchor at the component.
  std::optional<TAnchorPiece> Piece(int32_t aComponentIndex) {
    if (!fSet)
      return std::nullopt;
    TVarAnchorLayers& layers = fSet->AnchorsLayers();
    const TVarAnchorLayerPrimary* def = layers.DefaultMaster();
    TOTGPOSAnchor* anchor = nullptr;
    if (!def || !def->Anchors().ValidAnchor(aComponentIndex, anchor))
      return std::nullopt;
    TAnchorPiece piece;
    piece.X = anchor->XCoord();
    piece.Y = anchor->YCoord();
    // With a single layer there is nothing to interpolate between, so both rows stay null and the
    // anchor is written as format 1 even in a variable font.
    if (fFont.IsVariable() && layers.Count() > 1) {
      // Made at the first component that has an anchor and reused for the later ones, so sets
      // without anchors cost no preparation.
      if (!fInterpolator) {
        fInterpolator = std::make_unique<TAnchorLayerInterpolator>(fFont.VariationAxes(), layers);
        fInterpolator->Prepare();
      }
      TItemVariationStore& store = fFont.ItemVariationStore();
      // The last argument picks the coordinate: true for x, false for y.
      piece.VarX = store.StoreAnchorVar(*fInterpolator, aComponentIndex, true);
      piece.VarY = store.StoreAnchorVar(*fInterpolator, aComponentIndex, false);
    }
    return piece;
  }

private:
  TFontContainer& fFont;
  const TVarAnchorSet* fSet;
  std::unique_ptr<TAnchorLayerInterpolator> fInterpolator;
};

// Six bytes, complete at once, so equal points can be shared by their bytes alone. (-50, 600)
// gives 00 01 FF CE 02 58.
std::unique_ptr<TTableOptimizerBase> Format1(int16_t aX, int16_t aY) {
  auto candidate = std::make_unique<TTableOptimizerBase>();
  WriteUInt16BE(candidate->Stream(), 1);
  WriteInt16BE(candidate->Stream(), aX);
  WriteInt16BE(candidate->Stream(), aY);
  return candidate;
}

// Copies only the row numbers. The VariationIndex candidates are left to AddVariations, so that an
// anchor can first be compared with earlier ones without creating them.
std::unique_ptr<TTableOptimizerAnchorFmt3> Format3(const TAnchorPiece& aPiece) {
  auto candidate = std::make_unique<TTableOptimizerAnchorFmt3>();
  candidate->fXCoord = aPiece.X;
  candidate->fYCoord = aPiece.Y;
  if (aPiece.VarX) {
    candidate->fOuterX = aPiece.VarX->deltaSetOuterIndex;
    candidate->fInnerX = aPiece.VarX->deltaSetInnerIndex;
  }
  if (aPiece.VarY) {
    candidate->fOuterY = aPiece.VarY->deltaSetOuterIndex;
    candidate->fInnerY = aPiece.VarY->deltaSetInnerIndex;
  }
  return candidate;
}

// The last word, 0x8000, is the delta format that marks a VariationIndex table in OpenType, as
// opposed to a Device table. Row 4 of outer index 1 gives 00 01 00 04 80 00.
std::unique_ptr<TTableOptimizerBase> VariationIndex(uint16_t aOuter, uint16_t aInner) {
  auto candidate = std::make_unique<TTableOptimizerBase>();
  WriteUInt16BE(candidate->Stream(), aOuter);
  WriteUInt16BE(candidate->Stream(), aInner);
  WriteUInt16BE(candidate->Stream(), 0x8000);
  return candidate;
}

// The VariationIndex tables of a new format 3 anchor, as sub-candidates.
void AddVariations(TTableOptimizer& aOptimizer, TTableOptimizerAnchorFmt3& aAnchor) {
  // Only the pair 0xFFFF/0xFFFF counts as no variation; a row with just one half at 0xFFFF still
  // gets its table.
  if (aAnchor.fOuterX != 0xFFFF || aAnchor.fInnerX != 0xFFFF)
    aAnchor.fVariationX = &aOptimizer.AddSub(VariationIndex(aAnchor.fOuterX, aAnchor.fInnerX), ofuint16);
  if (aAnchor.fOuterY != 0xFFFF || aAnchor.fInnerY != 0xFFFF)
    aAnchor.fVariationY = &aOptimizer.AddSub(VariationIndex(aAnchor.fOuterY, aAnchor.fInnerY), ofuint16);
}

// An anchor inside a recursive table: a plain format 1 candidate, or a
// format 3 one that shares an equal earlier anchor (its VariationIndex
// tables are then not made at all); null without an anchor.
TTableOptimizerBase* AddAnchorSub(TTableOptimizer& aOptimizer, std::optional<TAnchorPiece> aPiece, bool aOptional) {
  if (!aPiece) {
    if (aOptional)
      return nullptr;
    aPiece.emplace();
  }
  if (!aPiece->Variable())
    return &aOptimizer.AddSub(Format1(aPiece->X, aPiece->Y), ofuint16);
  std::unique_ptr<TTableOptimizerAnchorFmt3> anchor = Format3(*aPiece);
  TTableOptimizerAnchorFmt3* earlier = nullptr;
  // The search runs before the new anchor is added, so it can't find itself. Anchors that already
  // share another are skipped, which makes the result point straight at the one that is really
  // placed.
  for (int32_t i = 0; i < aOptimizer.Count() && !earlier; ++i) {
    auto* other = dynamic_cast<TTableOptimizerAnchorFmt3*>(&aOptimizer.Items(i));
    if (other && !other->fUse && other->SameEx(*anchor))
      earlier = other;
  }
  // Added even when an equal anchor exists, since a candidate also stands for its own offset
  // field. SetUse then redirects only the target.
  TTableOptimizerAnchorFmt3& added = static_cast<TTableOptimizerAnchorFmt3&>(aOptimizer.AddSub(std::move(anchor), ofuint16));
  if (earlier)
    added.SetUse(earlier);
  else
    AddVariations(aOptimizer, added);
  return &added;
}

// A shared recursive candidate keeps no pointers to the sub-candidates the
// optimiser dropped.
template <class T>
void ForgetSubsWhenShared(T& aCandidate) {
  if (aCandidate.fUse)
    aCandidate.fBaseRefs.clear();
}

} // namespace

// --- Candidates ------------------------------------------------------------------------------------

void TTableOptimizerAnchorFmt3::WriteContent(TStream& aStream) {
  WriteUInt16BE(aStream, 3);
  WriteInt16BE(aStream, fXCoord);
  WriteInt16BE(aStream, fYCoord);
  WriteSubField(aStream, fVariationX);
  WriteSubField(aStream, fVariationY);
}

// Compares row numbers, not the VariationIndex candidates, so it also works before those exist.
// Two anchors at the same point but with different rows are not equal.
bool TTableOptimizerAnchorFmt3::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerAnchorFmt3*>(&aOther);
  return other && other->fXCoord == fXCoord && other->fYCoord == fYCoord && other->fOuterX == fOuterX &&
         other->fInnerX == fInnerX && other->fOuterY == fOuterY && other->fInnerY == fInnerY;
}

void TTableOptimizerMarkArrayTable::WriteContent(TStream& aStream) {
  WriteUInt16BE(aStream, static_cast<uint32_t>(fMarkArrayList.size()));
  for (size_t i = 0; i < fMarkArrayList.size(); ++i) {
    // The class index comes from the same list position as the anchor, so the two lists must be
    // filled in step.
    WriteUInt16BE(aStream, static_cast<uint32_t>(fMarkArrayList[i].AnchorClassId));
    WriteSubField(aStream, i < fBaseRefs.size() ? fBaseRefs[i] : nullptr);
  }
}

// Glyphs and anchor classes are compared by identity and in order, without looking at coordinates.
// The same marks in another order make a different table, as the records follow the glyph order.
bool TTableOptimizerMarkArrayTable::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerMarkArrayTable*>(&aOther);
  if (!other || other->fMarkArrayList.size() != fMarkArrayList.size())
    return false;
  for (size_t i = 0; i < fMarkArrayList.size(); ++i) {
    const TMarkRecord& a = fMarkArrayList[i];
    const TMarkRecord& b = other->fMarkArrayList[i];
    if (a.Glyph != b.Glyph || a.AnchorClass != b.AnchorClass || a.AnchorClassId != b.AnchorClassId)
      return false;
  }
  return true;
}

void TTableOptimizerLigatureAttach::WriteContent(TStream& aStream) {
  WriteUInt16BE(aStream, static_cast<uint32_t>(fComponentCount));
  // The references already lie in record order, component by component, so they are written
  // straight through.
  for (TTableOptimizerBase* anchor : fBaseRefs)
    WriteSubField(aStream, anchor);
}

bool TTableOptimizerLigatureAttach::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerLigatureAttach*>(&aOther);
  if (!other || other->fComponentCount != fComponentCount || other->fInternalList.size() != fInternalList.size())
    return false;
  for (size_t i = 0; i < fInternalList.size(); ++i) {
    const TVarAnchorSet* a = fInternalList[i];
    const TVarAnchorSet* b = other->fInternalList[i];
    // The first test catches a class that has a set on one side only. Otherwise the layers'
    // contents are compared, so two different ligatures with equal anchors can share one table.
    if (!a != !b || (a && !a->AnchorsLayers().SameEx(b->AnchorsLayers())))
      return false;
  }
  return true;
}

// --- Storing ---------------------------------------------------------------------------------------

uint32_t OptStoreAnchorEx(TTableOptimizer& aOptimizer, TOpenTypeFeatureSet& aFeatureSet, TStream& aStream, int64_t aPosition, bool aOptional,
                          int32_t aComponentIndex, bool aMark, TAnchorClass& aAnchorClass, TGlyphContainer& aGlyph,
                          TOffsetFormat aFormat) {
  TAnchorSetReader reader(aFeatureSet.Owner(), aFeatureSet.Anchors().FindAnchorSet(aGlyph, aAnchorClass, aMark));
  std::optional<TAnchorPiece> piece = reader.Piece(aComponentIndex);
  if (!piece) {
    // No candidate is registered here; the returned 0 goes into the field as a null offset.
    if (aOptional)
      return 0;
    piece.emplace();
  }
  if (!piece->Variable())
    return aOptimizer.OptStoreCandidate(aStream, aPosition, Format1(piece->X, piece->Y), aFormat);
  // Must be taken before AddVariations, so that the VariationIndex candidates fall behind the mark
  // and go with the anchor if it turns out to be shared.
  const size_t first = aOptimizer.MarkSubs();
  std::unique_ptr<TTableOptimizerAnchorFmt3> anchor = Format3(*piece);
  AddVariations(aOptimizer, *anchor);
  // Kept because the move below empties the unique_ptr, while fUse can be read only after
  // registration.
  TTableOptimizerAnchorFmt3* raw = anchor.get();
  const uint32_t placeholder = aOptimizer.OptStoreRecursive(aStream, aPosition, std::move(anchor), first, aFormat);
  if (raw->fUse)
    raw->fVariationX = raw->fVariationY = nullptr;
  return placeholder;
}

uint32_t OptStoreMarkArray(TTableOptimizer& aOptimizer, TStream& aStream, int64_t aPosition,
                           const std::vector<TAnchorClass*>& aAnchorClasses, const TGlyphClass& aMarks,
                           const TMarkBaseSetAnchorPairList& aPairs, TOffsetFormat aFormat) {
  const size_t first = aOptimizer.MarkSubs();
  auto table = std::make_unique<TTableOptimizerMarkArrayTable>();
  TOpenTypeFeatureSet& featureSet = aPairs.FeatureSet();
  for (int32_t g = 0; g < aMarks.Glyphs().Count(); ++g) {
    TMarkRecord record;
    record.Glyph = &aMarks.Glyphs().Items(g);
    record.AnchorClass = aPairs.AnchorClassByGlyph(*record.Glyph);
    // The index is the position in the caller's list: with classes A, B, C a mark of class B gets
    // 1.
    for (size_t c = 0; c < aAnchorClasses.size(); ++c)
      if (aAnchorClasses[c] == record.AnchorClass)
        record.AnchorClassId = static_cast<int32_t>(c);
    std::optional<TAnchorPiece> piece;
    // A mark without a class leaves the piece empty and so ends up with the anchor at (0, 0).
    if (record.AnchorClass) {
      TAnchorSetReader reader(featureSet.Owner(),
                              featureSet.Anchors().FindAnchorSet(*record.Glyph, *record.AnchorClass, true));
      piece = reader.Piece(0);
    }
    // A MarkRecord always names an anchor.
    table->fBaseRefs.push_back(AddAnchorSub(aOptimizer, std::move(piece), false));
    table->fMarkArrayList.push_back(record);
  }
  TTableOptimizerMarkArrayTable* raw = table.get();
  const uint32_t placeholder = aOptimizer.OptStoreRecursive(aStream, aPosition, std::move(table), first, aFormat);
  ForgetSubsWhenShared(*raw);
  return placeholder;
}

uint32_t OptStoreLigatureAttach(TTableOptimizer& aOptimizer, TOpenTypeFeatureSet& aFeatureSet, TStream& aStream, int64_t aPosition,
                                const std::vector<TAnchorClass*>& aAnchorClasses, TGlyphContainer& aLigature,
                                TOffsetFormat aFormat) {
  const size_t first = aOptimizer.MarkSubs();
  auto table = std::make_unique<TTableOptimizerLigatureAttach>();
  table->fComponentCount = aLigature.LigaCompCountUsed();
  TFontContainer& font = aFeatureSet.Owner();
  TGlyphAnchors& anchors = aFeatureSet.Anchors();
  std::vector<TAnchorSetReader> readers;
  readers.reserve(aAnchorClasses.size());
  for (TAnchorClass* anchorClass : aAnchorClasses) {
    // A null class or a missing set still takes its place in both lists; skipping it would shift
    // the columns of the classes after it.
    const TVarAnchorSet* set = anchorClass ? anchors.FindAnchorSet(aLigature, *anchorClass, false) : nullptr;
    table->fInternalList.push_back(set);
    readers.emplace_back(font, set);
  }
  // Components outside, classes inside: the anchor of component k and class c lands at k * classes
  // + c. With 2 components and 3 classes, component 1 and class 2 give index 5, the last of 6.
  // Keeping one reader per class lets its interpolator serve all components.
  for (int32_t k = 0; k < table->fComponentCount; ++k)
    for (TAnchorSetReader& reader : readers)
      table->fBaseRefs.push_back(AddAnchorSub(aOptimizer, reader.Piece(k), true));
  TTableOptimizerLigatureAttach* raw = table.get();
  const uint32_t placeholder = aOptimizer.OptStoreRecursive(aStream, aPosition, std::move(table), first, aFormat);
  // Has to follow registration, which is what sets fUse.
  ForgetSubsWhenShared(*raw);
  return placeholder;
}

} // namespace qv::fontengine
