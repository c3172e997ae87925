// Shaping one script segment of a glyph run with the layout model: the
// choice of script and language system, the preprocessing, the check of the
// glyph classes and the language system's features.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/shaping/glyphrun.h"
#include "foundation/utils/format.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qv::fontengine {

namespace {

// "Input: /a/b" or "Output: /a/b", made when the trace is read.
TTraceText GlyphLine(const TScriptSegment& aSegment, const char* aTitle, bool aDefaultNames) {
  // The glyphs are collected now because shaping changes the segment before the text is made. Only
  // pointers are kept, so the glyphs must outlive the trace.
  std::vector<std::pair<const TGlyphContainer*, int32_t>> glyphs;
  glyphs.reserve(size_t(aSegment.Count()));
  for (int32_t i = 0, n = aSegment.Count(); i < n; ++i) {
    const TGlyphPositioning& entry = aSegment.Items(i);
    glyphs.emplace_back(&entry.Glyph(), entry.OriginalCodepoint());
  }
  return [title = std::string(aTitle), aDefaultNames, glyphs = std::move(glyphs)] {
    std::string line = title + ": ";
    for (const auto& [glyph, codepoint] : glyphs) {
      // With default names, a character that fell to glyph 0 is shown by the name of its code
      // point, so the input line still tells which character was meant. This test comes before the
      // one for the line feed, code point 10.
      if (aDefaultNames && glyph->GlyphIndex() == 0 && codepoint >= 0)
        line += "/" + GlyphNameForCodePoint(codepoint);
      else if (codepoint == 10)
        line += "/newline";
      else
        line += "/" + glyph->Name();
    }
    return line;
  };
}

// Only reports and changes no glyph, so without a trace there is nothing to do. Each glyph is
// checked once, at its first place in the segment.
void ValidateGlyphType(TScriptSegment& aSegment) {
  TOTLFDebugData* trace = aSegment.DebugData();
  if (!trace)
    return;
  std::unordered_set<const TGlyphContainer*> seen;
  for (int32_t i = 0; i < aSegment.Count(); ++i) {
    TGlyphPositioning& entry = aSegment.Items(i);
    TGlyphContainer& glyph = entry.Glyph();
    if (!seen.insert(&glyph).second)
      continue;
    const int32_t cp = glyph.IsMapped() ? glyph.FirstCodePoint() : -1;
    // Unmapped glyphs, code point 0 and characters without Unicode data skip both tests below, the
    // one for the advance width too.
    const TUnicodeMapping* mapping = cp > 0 ? UnicodeNames().GetUnicodeCodePointInfo(cp) : nullptr;
    if (!mapping)
      continue;
    const TGlyphOpenTypeType type = glyph.OTTypeUsed();
    if (mapping->GeneralCategory == gcNonspacingMark && (type == gotBase || type == gotLigature))
      trace->StoreWarning(SafeFormat(type == gotBase ? "Character %s is known as a nonspacing mark, but is defined as base."
                                                     : "Character %s is known as a nonspacing mark, but is defined as ligature.",
                                     {glyph.Name()}));
    if (type == gotMark) {
      // The width comes from the layer of this entry, so it is the one in use for the shaped
      // instance.
      const int32_t advance = entry.Layer().Metrics().IntValueAW();
      if (advance != 0)
        trace->StoreWarning(SafeFormat("Glyph %s is marked as nonspacing mark, but has a non-zero advance width: %d.",
                                       {glyph.Name(), advance}));
    }
  }
}

} // namespace

// Takes the first script with the segment's tag that has a default language system; one without it
// is passed over in favour of DFLT. Script and language may both stay null, and ApplyToRunSL then
// still preprocesses the segment but applies no features.
void TOpenTypeFeatureSet::ApplyToRun(TScriptSegment& aScriptSegment, TOpenTypeFeatureTagRecList& aFeatureTags,
                                     int32_t aAlternateIndex, bool aLayoutMode) {
  TOpenTypeFeatureScript* script = nullptr;
  TOpenTypeFeatureLanguage* language = nullptr;
  for (TOpenTypeFeatureScript* candidate : Scripts().Values())
    if (candidate->Tag() == aScriptSegment.ScriptTag() && candidate->DefaultLanguage()) {
      script = candidate;
      language = candidate->DefaultLanguage();
      break;
    }
  if (!script)
    if (TOpenTypeFeatureScript* dflt = Scripts().FindByEnum(ScriptTagFromText("DFLT"))) {
      script = dflt;
      language = dflt->DefaultLanguage();
    }
  ApplyToRunSL(script, language, aScriptSegment, aFeatureTags, aAlternateIndex, aLayoutMode);
}

void TOpenTypeFeatureSet::ApplyToRunSL(TOpenTypeFeatureScript* aScript, TOpenTypeFeatureLanguage* aLang,
                                       TScriptSegment& aScriptSegment, TOpenTypeFeatureTagRecList& aFeatureTags,
                                       int32_t aAlternateIndex, bool aLayoutMode) {
  // The font does not change while the segment is shaped.
  const TGlyphRun::TFontFixed fixed(aScriptSegment.Root());
  const TScriptSegment::TKeepGlyphs kept(aScriptSegment);
  TOTLFDebugData* trace = aScriptSegment.DebugData();
  if (trace) {
    trace->Start();
    trace->StoreScriptLanguage(aScript, aLang, aScriptSegment.ScriptTag());
  }
  // In layout mode an Arabic segment is left unshaped when the chosen script is another one, such
  // as DFLT. This holds without a trace too; the trace only adds the message. A null script does
  // not stop here.
  if (aLayoutMode && aScript && aScriptSegment.ScriptTag() != aScript->Tag() &&
      aScriptSegment.ScriptTag() == ScriptTagFromText("arab")) {
    if (trace)
      trace->StoreError("Script mismatch; ensure the OpenType features are within the correct script");
    return;
  }
  if (trace) {
    if (aScriptSegment.Root() && aScriptSegment.Root()->FontContainer().IsVariable()) {
      const TBaseLayer& layer = aScriptSegment.LayerRef();
      const std::string name = layer.Name();
      trace->StorePlain("Instance: " + (name.empty() ? layer.Tuple().ToLogString() : name));
    }
    // Stored before the preprocessing, so that the line lists the glyphs as they came in.
    trace->StorePlain(GlyphLine(aScriptSegment, "Input", true));
  }
  if (aLayoutMode || aFeatureTags.IndexOf(TOpenTypeFeatureTagRec{kFeatureTagNormalize}) >= 0)
    aScriptSegment.ScriptShapeOpenType();
  // Runs after the preprocessing, so that it checks the glyphs the features will meet.
  ValidateGlyphType(aScriptSegment);
  if (aScript && aLang) {
    // The overrides come first because ApplyToSegment works with the same tag list.
    aScriptSegment.OverrideFeatureSettings(aFeatureTags);
    aLang->ApplyToSegment(Lookups(), aScriptSegment, aLayoutMode, aAlternateIndex, aFeatureTags);
  }
  if (trace)
    trace->StorePlain(GlyphLine(aScriptSegment, "Output", false));
}

// One right-to-left script is enough: a feature shared by Latin and Arabic counts as
// right-to-left.
bool TOpenTypeFeatureSet::FeatureInRTL(const TOpenTypeFeature& aFeature) const {
  for (TOpenTypeFeatureScript* script : Scripts().Values())
    if (IsRightToLeftScript(script->Tag()) && script->ContainsFeature(aFeature))
      return true;
  return false;
}

} // namespace qv::fontengine
