#pragma once
// Cursive attachment (GPOS lookup type 3): Base holds the glyphs with an
// exit anchor, Mark those with an entry anchor, both anchors being the
// model's one cursive anchor class (exit on the base side, entry on the
// mark side). CursivePos read; shaping joins each glyph's entry point to
// the exit point of the glyph before it.
#include "fontengine/layout/gposmarktobase.h"

namespace qv::fontengine {

class TGPOSCursiveLookupSub : public TGPOSXXXLookupSub {
  QV_FEATURESET_ACCEPTS(TGPOSCursiveLookupSub)

public:
  using TGPOSXXXLookupSub::TGPOSXXXLookupSub;

  void SaveToUndoStream(TStream& aStream) const override;
  void LoadFromUndoStream(TStream& aStream) override;
  // A format other than 1 is left empty; "Expecting coverage table to be the
  // same size as number of EntryExit records".
  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  // CursivePos format 1 over the exit and entry glyphs, by glyph index; an
  // anchor a glyph lacks is a NULL offset.
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  void BreakClass(TGlyphClass& aClass) override;
  void RemoveClass(TGlyphClass& aClass) override;
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  bool AddStartGlyphs(TGlyphBits& aStarts) override;
  bool MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const override;
  void DeleteMarkedItems() override;
  void ReferenceAnchors() override;

private:
  void RefreshEntryGlyphs();

  // The classes with an entry anchor by their glyphs.
  TFirstGlyphIndex fEntryGlyphs;
};

class TGPOSCursiveLookup : public TAbstractGPOSLookup {
  QV_FEATURESET_ACCEPTS(TGPOSCursiveLookup)

public:
  using TAbstractGPOSLookup::TAbstractGPOSLookup;
  int32_t GetLookupKind() const override { return 7; }

protected:
  std::unique_ptr<TAbstractFeatureSetLookupSub> NewSubTable() override {
    return std::make_unique<TGPOSCursiveLookupSub>(FeatureSet(), *this);
  }
};

} // namespace qv::fontengine
