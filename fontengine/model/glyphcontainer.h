#pragma once
// One glyph of the font model as far as its layers need it so far: name,
// index, states, the six metric expressions and the layer list. Later steps
// add characters, colour layers, anchors and the update bracket.
#include "fontengine/base/types.h"
#include "fontengine/geometry/outlinehost.h"
#include "fontengine/geometry/selection.h"
#include "foundation/utils/exceptions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::fontengine {

class TFontContainer;
class TFontMasterReferenceList;
class TGlyphLayers;
class TOutlineBase;

class TGlyphContainer : public TObjectEx, public TOutlineGlyph {
  QV_OBJECT(TGlyphContainer, FontException)

public:
  TGlyphContainer(TFontContainer& aFont, std::string aName, int32_t aIndex);
  ~TGlyphContainer() override;
  TGlyphContainer(const TGlyphContainer&) = delete;
  TGlyphContainer& operator=(const TGlyphContainer&) = delete;

  TGlyphContainerStates States;
  // The glyph's own metric expressions, LSB, RSB, AW, TSB, BSB, AH.
  std::array<std::string, 6> Expressions;

  const std::string& Name() const { return fName; }
  TFontContainer& Font() const { return fFont; }
  TGlyphLayers& Layers() const { return *fLayers; }
  // The default master layer's outline, or null.
  TOutlineBase* MainOutlineBase() const;
  TElementSelection& ColorGlyphSelection() { return fColorGlyphSelection; }
  TAnchorSelection& AnchorSelection() { return fAnchorSelection; }
  TGlyphDrawMode ModeNormalized(TGlyphDrawMode) const { return gdmMonochrome; }

  // Every layer's linked metrics evaluated once per pass: the pass ends
  // when gsProcessedLinkedMetrics is removed again.
  void UpdateLinkedMetrics();
  // The masters the glyph has layers or anchors for.
  void CollectMasters(TFontMasterReferenceList& aMasters);

  // TOutlineGlyph
  std::string GlyphName() const override { return fName; }
  int32_t GlyphIndex() const override { return fIndex; }
  TOutlineFont& FontContainer() override;
  std::unique_ptr<TOutlineInstance> InstanceNeededEx(TBaseLayer* aBaseLayer) override;
  TOutlineElements* MainOutline() override;
  bool UsesGlyph(int32_t aGlyphIndex) override;
  bool MainOutlineUsesGlyph(int32_t aGlyphIndex) override;
  bool HasChangedDependancy() override;
  TGlyphContainerStates HasChangingDependancy() override;
  bool HasMemberChanges() override;
  double HorDiff() override;
  bool AutoAttach() override { return false; }
  void DoPositionGlyphMembers() override {}

private:
  TFontContainer& fFont;
  std::string fName;
  int32_t fIndex;
  std::unique_ptr<TGlyphLayers> fLayers;
  TElementSelection fColorGlyphSelection;
  TAnchorSelection fAnchorSelection;
};

} // namespace qv::fontengine
