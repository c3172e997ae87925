#pragma once
// Composite auto-positioning: a composite's members are placed as a shaper
// would lay out the text they stand for (spacing glyphs side by side with
// kerning, cursive glyphs joined at their entry and exit anchors, marks on
// the preceding base through mark anchors, right-to-left runs from the
// right), on every master layer of the composite, which then takes the
// advance width and the anchors of what it holds.
//
// Everything the positioning asks of the layout model goes through
// IAutoPositionLayout, so that the font's own layout model and a test's
// stand-in serve alike. Anchor classes are numbers; -1 is none.
#include "fontengine/base/types.h"
#include "fontengine/layout/featureset.h"

#include <cstdint>

namespace qv::fontengine {

class TBaseLayer;
class TFontContainer;
class TFontMaster;
class TFontMasterReferenceList;
class TGlyphContainer;
class TGlyphLayerMaster;

class IAutoPositionLayout {
public:
  virtual ~IAutoPositionLayout() = default;
  // The masters the glyph has anchor values for.
  virtual void CollectMasters(TGlyphContainer& aGlyph, TFontMasterReferenceList& aMasters) = 0;
  // The glyph's first anchor of the kind at the location; false when it has none.
  virtual bool EntryAnchor(TGlyphContainer& aGlyph, const TBaseLayer& aLayer, TOTGPOSAnchor& aAnchor) = 0;
  virtual bool ExitAnchor(TGlyphContainer& aGlyph, const TBaseLayer& aLayer, TOTGPOSAnchor& aAnchor) = 0;
  virtual bool ClassAnchor(TGlyphContainer& aGlyph, int32_t aAnchorClass, bool aMark, const TBaseLayer& aLayer,
                           TOTGPOSAnchor& aAnchor) = 0;
  // The composite's own anchor for a component; null when absent.
  virtual TOTGPOSAnchor* FindAnchor(TGlyphContainer& aGlyph, int32_t aAnchorClass, bool aMark, int32_t aComponent,
                                    const TBaseLayer& aLayer) = 0;
  // Found or created.
  virtual TOTGPOSAnchor& ForceAnchor(TGlyphContainer& aGlyph, int32_t aAnchorClass, bool aMark, int32_t aComponent,
                                     const TBaseLayer& aLayer) = 0;
  // The class that attaches the mark to the base; -1 for none.
  virtual int32_t GetBestMarkAnchorClass(int64_t aCodePoint, TGlyphContainer& aBase, TGlyphContainer& aMark) = 0;
  // aMember's anchors of the kind copied onto aComposite (for component
  // aComponent), shifted by (aDx, aDy).
  virtual void AssignKnownBaseMarks(TGlyphContainer& aComposite, TGlyphContainer& aMember, int32_t aComponent,
                                    const TBaseLayer& aLayer, int32_t aDx, int32_t aDy) = 0;
  // The mark's own base anchors follow it into the composite: moved by the
  // distance between the composite's anchor of aAnchorClass and the mark's.
  virtual void AssignKnownMarkMarks(TGlyphContainer& aComposite, TGlyphContainer& aMember, int32_t aComponent,
                                    int32_t aAnchorClass) = 0;
  virtual void AssignKnownCursiveEntry(TGlyphContainer& aComposite, TGlyphContainer& aMember,
                                       const TBaseLayer& aLayer, int32_t aDx, int32_t aDy) = 0;
  virtual void AssignKnownCursiveExit(TGlyphContainer& aComposite, TGlyphContainer& aMember, const TBaseLayer& aLayer,
                                      int32_t aDx, int32_t aDy) = 0;
  // The first glyph's x-advance adjustment and x placement from a two-glyph
  // run with 'kern' alone; false (both 0) when the pair is not measured.
  virtual bool KernPair(TGlyphContainer& aFirst, TGlyphContainer& aSecond, const TBaseLayer& aLayer,
                        int32_t& aXAdvance, int32_t& aXPlacement) = 0;
};

// The font's own layout model: its glyph anchors and a shaping run.
class TFontAutoPositionLayout : public IAutoPositionLayout {
public:
  explicit TFontAutoPositionLayout(TFontContainer& aFont) : fFont(aFont) {}
  void CollectMasters(TGlyphContainer& aGlyph, TFontMasterReferenceList& aMasters) override;
  bool EntryAnchor(TGlyphContainer& aGlyph, const TBaseLayer& aLayer, TOTGPOSAnchor& aAnchor) override;
  bool ExitAnchor(TGlyphContainer& aGlyph, const TBaseLayer& aLayer, TOTGPOSAnchor& aAnchor) override;
  bool ClassAnchor(TGlyphContainer& aGlyph, int32_t aAnchorClass, bool aMark, const TBaseLayer& aLayer,
                   TOTGPOSAnchor& aAnchor) override;
  TOTGPOSAnchor* FindAnchor(TGlyphContainer& aGlyph, int32_t aAnchorClass, bool aMark, int32_t aComponent,
                            const TBaseLayer& aLayer) override;
  // A location that is not a master, or a class that does not exist, gets a
  // scratch anchor that nothing keeps.
  TOTGPOSAnchor& ForceAnchor(TGlyphContainer& aGlyph, int32_t aAnchorClass, bool aMark, int32_t aComponent,
                             const TBaseLayer& aLayer) override;
  int32_t GetBestMarkAnchorClass(int64_t aCodePoint, TGlyphContainer& aBase, TGlyphContainer& aMark) override;
  void AssignKnownBaseMarks(TGlyphContainer& aComposite, TGlyphContainer& aMember, int32_t aComponent,
                            const TBaseLayer& aLayer, int32_t aDx, int32_t aDy) override;
  void AssignKnownMarkMarks(TGlyphContainer& aComposite, TGlyphContainer& aMember, int32_t aComponent,
                            int32_t aAnchorClass) override;
  void AssignKnownCursiveEntry(TGlyphContainer& aComposite, TGlyphContainer& aMember, const TBaseLayer& aLayer,
                               int32_t aDx, int32_t aDy) override;
  void AssignKnownCursiveExit(TGlyphContainer& aComposite, TGlyphContainer& aMember, const TBaseLayer& aLayer,
                              int32_t aDx, int32_t aDy) override;
  bool KernPair(TGlyphContainer& aFirst, TGlyphContainer& aSecond, const TBaseLayer& aLayer, int32_t& aXAdvance,
                int32_t& aXPlacement) override;

private:
  TAnchorClass* ClassOf(int32_t aAnchorClass) const;
  TFontMaster* MasterOf(const TBaseLayer& aLayer) const;
  TGlyphAnchors& Anchors() const;

  TFontContainer& fFont;
  TOTGPOSAnchor fScratch;
};

// The pen state of one master layer while its members are positioned.
struct TPositionItem {
  TGlyphLayerMaster* OutlineLayer = nullptr;
  int32_t BaseOffsetX = 0;
  int32_t BaseOffsetY = 0;
  int32_t BaseWidth = 0;
  int32_t RTLCorrection = 0;
};

} // namespace qv::fontengine
