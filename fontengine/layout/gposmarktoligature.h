#pragma once
// Mark-to-ligature attachment (GPOS lookup type 5): the mark attachment
// subtable whose base side holds ligatures with one anchor per component
// (the anchor store's component slots); MarkLigPos read. Shaping attaches a
// mark to the component its own component index names.
#include "fontengine/layout/gposmarktobase.h"

namespace qv::fontengine {

class TVarAnchorLayers;

class TGPOSMarkToLigatureLookupSub : public TGPOSMarkToXXXLookupSub {
  QV_FEATURESET_ACCEPTS(TGPOSMarkToLigatureLookupSub)

public:
  using TGPOSMarkToXXXLookupSub::TGPOSMarkToXXXLookupSub;

  // One LigatureAttach table at the stream's position, for the ligature
  // glyph: its stored component count is raised to ComponentCount, and
  // every non-zero component anchor offset read into its component slot.
  void ReadLigatureAttach(TStream& aStream, TGlyphContainer& aGlyph, const TMarkAnchorClassList& aAnchorClasses);

  // 2 + 2 x ligatures + per ligature 2 + components x classes x 2.
  int32_t BaseArraySize(const TGlyphClass& aBases, int32_t aClassCount) const override;
  // The LigatureArray; "Invalid GPOS table: LigatureCount does not match
  // CoverageCount".
  void ReadBaseArray(TStream& aStream, const TOpenTypeCoverageTable& aCoverage,
                     const TMarkAnchorClassList& aAnchorClasses) override;
  // The LigatureArray: per ligature the offset of its LigatureAttach table
  // (equal tables shared), whose component anchors are NULL where the
  // ligature has none.
  void WriteBaseArray(TStream& aStream, TGlyphClass& aBases, TTableOptimizer& aOptimizer,
                      const std::vector<TAnchorClass*>& aAnchorClasses) override;
  void ReferenceAnchors() override;

private:
  // Components missing in a master's layer of a varying set, from the
  // other layers at that master.
  void CompleteComponents(TVarAnchorLayers& aLayers);
};

class TGPOSMarkToLigatureLookup : public TGPOSMarkToXXXLookup {
  QV_FEATURESET_ACCEPTS(TGPOSMarkToLigatureLookup)

public:
  explicit TGPOSMarkToLigatureLookup(TOpenTypeFeatureSet& aFeatureSet)
      : TGPOSMarkToXXXLookup(aFeatureSet, mtMarkToLigature) {}

protected:
  std::unique_ptr<TAbstractFeatureSetLookupSub> NewSubTable() override {
    return std::make_unique<TGPOSMarkToLigatureLookupSub>(FeatureSet(), *this);
  }
};

} // namespace qv::fontengine
