// The font container's glyph list: creation, character mappings, deletion,
// order and design-space subsets; and the palette operations.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/univarsequences.h"
#include "foundation/rtl/format.h"

namespace qv::fontengine {

// --- Creation ---------------------------------------------------------------------------

void TFontContainer::SetGlyphCount(int32_t aCount) {
  // Callers empty the list first; a list that is not empty is emptied here
  // rather than numbered wrongly.
  if (!fGlyphs.empty()) {
    fCharacters->Clear();
    fUniVarSequences->Clear();
    fGlyphs.clear();
  }
  fGlyphs.reserve(size_t(std::max(aCount, 0)));
  for (int32_t i = 0; i < aCount; ++i)
    AddGlyph("");
  fDirtyGlyphIndexes = false;
}

TGlyphContainer& TFontContainer::InsertGlyph(int32_t aGlyphIndex) {
  if (aGlyphIndex < 0 || aGlyphIndex > Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  auto glyph = std::make_unique<TGlyphContainer>(*this, std::string(), aGlyphIndex, false);
  TGlyphContainer& result = *glyph;
  fGlyphs.insert(fGlyphs.begin() + aGlyphIndex, std::move(glyph));
  if (TFontMaster* master = fFontMasters->DefaultMaster())
    result.Layers().ForceMaster(*master, false);
  if (aGlyphIndex == Count() - 1)
    result.SetGlyphIndex(aGlyphIndex);
  else
    GlyphIndexesChanged();
  return result;
}

TGlyphContainer& TFontContainer::InsertGlyphEx(int32_t aGlyphIndex) {
  TGlyphContainer& glyph = InsertGlyph(aGlyphIndex);
  UpdateIndexes();
  glyph.SetName(Format("_%d", {glyph.GlyphIndex()}));
  if (TGlyphLayerMaster* layer = glyph.Layers().DefaultMaster())
    layer->Metrics().InitAW(double(RoundToInt(0.6 * UnitsPerEm())));
  return glyph;
}

TGlyphContainer& TFontContainer::AddCharacterEx(int32_t aCodepoint) {
  TGlyphContainer& glyph = AddGlyph();
  if (fIsSymbol)
    glyph.SetName(Format("u%.4X", {aCodepoint}));
  else {
    glyph.SetName(GlyphNameForCodePoint(aCodepoint));
    if (const TUnicodeMapping* data = UnicodeNames().GetUnicodeCodePointInfo(aCodepoint)) {
      if (data->GeneralCategory == gcNonspacingMark)
        glyph.SetOTType(gotMark);
      else {
        glyph.SetOTType(gotBase);
        if (TGlyphLayerMaster* layer = glyph.Layers().DefaultMaster())
          layer->Metrics().InitAW(double(RoundToInt(0.6 * UnitsPerEm())));
      }
    }
  }
  AddCharacter(aCodepoint, glyph.GlyphIndex());
  return glyph;
}

// --- Character mappings ------------------------------------------------------------------

void TFontContainer::AddCharacter(int64_t aCodepoint, int32_t aGlyphIndex) {
  UpdateIndexes();
  fCharacters->Add(aCodepoint, aGlyphIndex);
}

void TFontContainer::AddCharacters(const TIntegerList& aCodepoints, int32_t aGlyphIndex) {
  for (int32_t cp : aCodepoints.Values())
    AddCharacter(cp, aGlyphIndex);
}

void TFontContainer::DeleteCharactersByCodepoint(const TIntegerList& aCodepoints) {
  for (int32_t cp : aCodepoints.Values()) {
    int32_t index = 0;
    while (fCharacters->Find(cp, index))
      RemoveCharacter(fCharacters->GetItem(index));
  }
}

void TFontContainer::DeleteByGlyph(TGlyphContainer& aGlyph) {
  for (int32_t i = 0; i < fCharacters->Count(); ++i)
    if (&fCharacters->GetItem(i).Glyph() == &aGlyph)
      fCharacters->GetItem(i).MarkForDeletion();
  aGlyph.CodePoints().Clear();
  fCharacters->DeleteMarkedForDeletion();
}

} // namespace qv::fontengine
