#pragma once
// A shaping run over glyphs (not characters) at one location, as the font
// model uses it to measure glyph pairs: glyphs in, one script segment of
// positioned glyphs out. Until the shaping engine arrives no lookup applies,
// so every adjustment stays 0 and the advances are the glyphs' own at the
// location.
#include "fontengine/base/types.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TBaseLayer;
class TFontContainer;
class TGlyphContainer;

struct TGlyphPositioning {
  TGlyphContainer* Glyph = nullptr;
  int32_t fAdvance = 0;       // the glyph's own advance width at the location
  int16_t fXAdvance = 0;      // adjustments of the applied lookups
  int16_t fXPlacementVal = 0;
};

class TScriptSegment {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TGlyphPositioning& Items(int32_t aIndex);
  std::vector<TGlyphPositioning>& Glyphs() { return fItems; }

private:
  std::vector<TGlyphPositioning> fItems;
};

class TGlyphRun : public TObjectEx {
  QV_OBJECT(TGlyphRun, FontException)

public:
  explicit TGlyphRun(TFontContainer& aFont) : fFont(aFont) {}

  // The location of the first glyph is the run's location.
  void AddGlyph(TGlyphContainer& aGlyph, const TBaseLayer& aLayer);
  // Builds the segments; aTimeOut (milliseconds) bounds the lookups.
  void Prepare(int32_t aTimeOut);
  int32_t Count() const { return static_cast<int32_t>(fSegments.size()); }
  TScriptSegment& Items(int32_t aIndex);

private:
  TFontContainer& fFont;
  std::vector<std::pair<TGlyphContainer*, const TBaseLayer*>> fGlyphs;
  std::vector<std::unique_ptr<TScriptSegment>> fSegments;
};

} // namespace qv::fontengine
