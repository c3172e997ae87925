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

class TAbstractFeatureSetLookup;
class TAbstractFeatureSetLookupSub;
class TOpenTypeFeature;
class TOpenTypeFeatureTagRecList;
class TOpenTypeFeatureVariation;
class TVarTuple;

// The glyphs of one script, as the layout model applies its lookups to them.
// The walk and trace operations are virtual so that the feature application
// can be observed on its own.
class TScriptSegment {
public:
  TScriptSegment();
  virtual ~TScriptSegment();

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TGlyphPositioning& Items(int32_t aIndex);
  std::vector<TGlyphPositioning>& Glyphs() { return fItems; }

  // The OpenType script tag (four characters, the first in the lowest byte).
  virtual uint32_t ScriptTag() const { return fScriptTag; }
  void SetScriptTag(uint32_t aTag) { fScriptTag = aTag; }
  virtual bool LTR() const { return true; }
  // The normalized design-space location the segment is shaped at.
  virtual const TVarTuple& Location() const { return *fLocation; }
  virtual bool OutOfTime() const { return false; }
  // Feature directives written into the text change the requested tags.
  virtual void ApplyFeatureDirectives(TOpenTypeFeatureTagRecList&) {}
  virtual void CalcComponentIndex() {}
  virtual void AlignCursive() {}

  // The walk of one lookup over the entries.
  void SetRunMode(bool aIsReverse) { fRunModeIsReverse = aIsReverse; }
  void ResetRunIndex() { fRunIndex = fRunModeIsReverse ? Count() - 1 : 0; }
  bool Running() const { return fRunModeIsReverse ? fRunIndex >= 0 : fRunIndex < Count(); }
  void NextRunIndex() { fRunIndex += fRunModeIsReverse ? -1 : 1; }
  int32_t RunIndex() const { return fRunIndex; }
  virtual bool DoProcess(uint32_t aFeatureTag, int32_t aIndex);

  // The shaping trace: what is being applied.
  virtual void TraceFeature(const TOpenTypeFeature* aFeature, const TAbstractFeatureSetLookup* aLookup);
  virtual void TraceVariation(const TOpenTypeFeatureVariation*, const TOpenTypeFeature*, const TOpenTypeFeature*) {}
  virtual void TraceSubTable(const TAbstractFeatureSetLookupSub*) {}
  // The tag of the feature being applied; 0 when none.
  uint32_t CurrentFeatureTag() const { return fCurrentFeatureTag; }

private:
  std::vector<TGlyphPositioning> fItems;
  uint32_t fScriptTag = 0;
  std::unique_ptr<TVarTuple> fLocation;
  bool fRunModeIsReverse = false;
  int32_t fRunIndex = 0;
  uint32_t fCurrentFeatureTag = 0;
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
