#pragma once
// GSUB multiple substitution (lookup type 2: one glyph by a sequence, an
// empty sequence deleting it) and alternate substitution (lookup type 3: one
// glyph by one of its alternates, chosen by index or at random).
#include "fontengine/layout/gsubsimple.h"

namespace qv::fontengine {

class TGSUBMultipleLookupSub : public TAbstractGSUBSimpleLookupSub {
public:
  using TAbstractGSUBSimpleLookupSub::TAbstractGSUBSimpleLookupSub;

  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  // Format 1 with one sequence per glyph of an item's input class, as
  // shaping substitutes it.
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  int32_t FullItemCount() const override;
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  int32_t MarkGlyphFlags() override;
  void ExpandItem(int32_t aPosition) override;
};

class TGSUBAlternateLookupSub : public TAbstractGSUBSimpleLookupSub {
public:
  using TAbstractGSUBSimpleLookupSub::TAbstractGSUBSimpleLookupSub;

  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  int32_t FullItemCount() const override;
  // An alternate index of -1 draws one from the engine's generator.
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  int32_t MarkGlyphFlags() override;
};

} // namespace qv::fontengine
