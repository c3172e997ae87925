#pragma once
// GSUB single substitution (lookup type 1): one glyph replaced by another,
// read from formats 1 and 2; runs of consecutive pairs merge into class
// items for editing.
#include "fontengine/layout/gsubsimple.h"

namespace qv::fontengine {

class TGSUBSingleLookupSub : public TAbstractGSUBSimpleLookupSub {
public:
  using TAbstractGSUBSimpleLookupSub::TAbstractGSUBSimpleLookupSub;

  // "Unknown Single Substitution Table format" for a format other than 1 and 2.
  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  // Format 1 when every pair has the same delta, else format 2.
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  int32_t FullItemCount() const override;
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  bool CollectGlyphNameInfo(TGlyphNameData& aData) override;
  int32_t MarkGlyphFlags() override;
  void MoveCodepoints() override;
  void CompactItems() override;
  bool IncludesGlyph(const TGlyphContainer& aGlyph) const;
  // Appends the glyph pairs of every item (the first pair of an input glyph
  // wins) and sorts the list.
  void GetFlatList(TFlatItemList& aList) const;
  // The glyph a glyph of the item's first input class becomes; none when
  // the item does not take it.
  static TGlyphContainer* Substitute(const TGSUBSimpleItem& aItem, const TGlyphContainer& aGlyph);
  // aPosition: the glyph's first position in the item's input class (-1: none).
  static TGlyphContainer* Substitute(const TGSUBSimpleItem& aItem, int32_t aPosition);
};

} // namespace qv::fontengine
