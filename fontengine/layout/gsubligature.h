#pragma once
// GSUB ligature substitution (lookup type 4): a sequence of component glyphs
// replaced by one ligature glyph. Items may hold a class per component; the
// output class then holds one ligature per combination.
#include "fontengine/layout/gsubsimple.h"

namespace qv::fontengine {

class TGSUBLigatureLookupSub : public TAbstractGSUBSimpleLookupSub {
public:
  using TAbstractGSUBSimpleLookupSub::TAbstractGSUBSimpleLookupSub;

  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  int32_t FullItemCount() const override;
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  int32_t GetMaxContext() const override;
  bool CollectGlyphNameInfo(TGlyphNameData& aData) override;
  int32_t MarkGlyphFlags() override;
  void PrepareForFontSave() override;
  void ExpandItem(int32_t aPosition) override;

private:
  // The items by the glyph their second class holds, and each item's
  // component count, refreshed once per shaping pass: a ligature's try
  // looks only at the items whose first two classes hold its first two
  // glyphs.
  void RefreshSecondGlyphs();

  TFirstGlyphIndex fSecondGlyphs;
  std::vector<int32_t> fInputCounts;
};

} // namespace qv::fontengine
