// The font container's glyph list: creation, character mappings, deletion,
// order and design-space subsets; and the palette operations.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/glyphlists.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/univarsequences.h"
#include "foundation/rtl/format.h"

#include <algorithm>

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

// --- Deletion ---------------------------------------------------------------------------------

void TFontContainer::PrepareForGlyphDeletion() { fFeatureSet->PrepareForGlyphDeletion(); }

void TFontContainer::DeleteMarkedGlyphs() {
  fCharacters->DeleteMarkedGlyphs();
  fFeatureSet->DeleteMarkedGlyphs();
  fUniVarSequences->DeleteMarkedGlyphs();
}

void TFontContainer::RemoveGlyphsWithoutLayer(TBaseLayer& aLayer) {
  BeginUpdate();
  try {
    for (const auto& glyph : fGlyphs)
      if (glyph->Layers().FindByLayer(aLayer))
        glyph->MarkGeneric(aLayer);
    for (const auto& glyph : fGlyphs)
      if (!glyph->States.Contains(gsGeneric))
        glyph->MarkForDeletion();
    RemoveDeletedGlyphsFromColor();
    PrepareForGlyphDeletion();
    DeleteMarkedGlyphs();
    // The undo data of this removal is not kept.
    ChangeAllStates({}, {gsStoreDataForUndo});
  } catch (...) {
    EndUpdate(false);
    throw;
  }
  EndUpdate(false);
}

void TFontContainer::RemoveAllGlyphOutlines() {
  for (const auto& glyph : fGlyphs)
    for (int32_t i = 0; i < glyph->Layers().Count(); ++i)
      glyph->Layers().Items(i).Outline().Clear();
}

bool TFontContainer::HasDependancy(int32_t aGlyphIndex) const {
  return std::any_of(fGlyphs.begin(), fGlyphs.end(), [&](const auto& g) { return g->Layers().UsesGlyph(aGlyphIndex); });
}

// --- Order ----------------------------------------------------------------------------------------

void TFontContainer::MoveGlyph(int32_t aCurIndex, int32_t aNewIndex) {
  Glyphs(aCurIndex);
  Glyphs(aNewIndex);
  std::unique_ptr<TGlyphContainer> glyph = std::move(fGlyphs[size_t(aCurIndex)]);
  fGlyphs.erase(fGlyphs.begin() + aCurIndex);
  fGlyphs.insert(fGlyphs.begin() + aNewIndex, std::move(glyph));
  fDirtyGlyphIndexes = true;
}

void TFontContainer::InitGlyphReordering() {
  UpdateIndexes();
  for (const auto& glyph : fGlyphs)
    glyph->GlyphReorderIndex = glyph->GlyphIndex() + 1008197300;
}

namespace {

// The rank of a glyph that sorts before all others, -1 for any other.
int32_t SpecialRank(TGlyphContainer& aGlyph) {
  std::string name = aGlyph.Name();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (name == ".notdef")
    return 0;
  if (name == ".null" || name == "null")
    return 1;
  if (name == "nonmarkingreturn")
    return 2;
  if (name == "space")
    return 3;
  if (!aGlyph.IsMapped())
    return aGlyph.GlyphIndex() == 0 ? 0 : -1;
  if (aGlyph.CodePoints().IndexOf(0) >= 0)
    return 1;
  if (aGlyph.CodePoints().IndexOf(13) >= 0)
    return 2;
  return -1;
}

int CompareInt(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Special glyphs first, by rank, then index; 0 when neither is special.
int CompareSpecial(TGlyphContainer& a, TGlyphContainer& b) {
  const int32_t ra = SpecialRank(a), rb = SpecialRank(b);
  if (ra < 0 && rb < 0)
    return 0;
  if (ra < 0 || rb < 0)
    return ra < 0 ? 1 : -1;
  return ra != rb ? CompareInt(ra, rb) : CompareInt(a.GlyphIndex(), b.GlyphIndex());
}

int CompareNames(TGlyphContainer& a, TGlyphContainer& b) {
  if (a.Name().empty() != b.Name().empty())
    return a.Name().empty() ? 1 : -1;
  const int c = a.Name().compare(b.Name());
  return c != 0 ? (c < 0 ? -1 : 1) : CompareInt(a.GlyphIndex(), b.GlyphIndex());
}

// The one-character text of a code point with a-z folded to A-Z, as UTF-16.
std::u16string AlphanumericKey(int32_t aCodePoint) {
  if (aCodePoint >= 'a' && aCodePoint <= 'z')
    aCodePoint -= 32;
  if (aCodePoint < 0x10000)
    return std::u16string(1, char16_t(aCodePoint));
  const int32_t v = aCodePoint - 0x10000;
  return {char16_t(0xD800 + (v >> 10)), char16_t(0xDC00 + (v & 0x3FF))};
}

int Compare(TGlyphSortBy aSortBy, TGlyphContainer& a, TGlyphContainer& b) {
  if (aSortBy == gsbGlyphReorderIndex)
    return CompareInt(a.GlyphReorderIndex, b.GlyphReorderIndex);
  if (const int special = CompareSpecial(a, b))
    return special;
  switch (aSortBy) {
  case gsbCodepoint:
    if (a.IsMapped() != b.IsMapped())
      return a.IsMapped() ? -1 : 1;
    if (a.IsMapped() && a.FirstCodePoint() != b.FirstCodePoint())
      return CompareInt(a.FirstCodePoint(), b.FirstCodePoint());
    return CompareInt(a.GlyphIndex(), b.GlyphIndex());
  case gsbGlyphType: {
    const TOutlineBase* oa = a.MainOutlineBase();
    const TOutlineBase* ob = b.MainOutlineBase();
    const int ta = oa ? int(oa->GlyphType()) : 0, tb = ob ? int(ob->GlyphType()) : 0;
    return ta != tb ? CompareInt(ta, tb) : CompareNames(a, b);
  }
  case gsbAlphanumeric: {
    const bool sa = a.IsMapped() && IsValidUnicodeScalar(a.FirstCodePoint());
    const bool sb = b.IsMapped() && IsValidUnicodeScalar(b.FirstCodePoint());
    if (sa && sb) {
      const int c = AlphanumericKey(a.FirstCodePoint()).compare(AlphanumericKey(b.FirstCodePoint()));
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (sa)
      return -1;
    if (!b.IsMapped() || b.FirstCodePoint() <= 0)
      return CompareInt(a.GlyphIndex(), b.GlyphIndex());
    return 1;
  }
  default: return CompareNames(a, b);
  }
}

} // namespace

void TFontContainer::SortGlyphs(TGlyphSortBy aSortBy) {
  if (aSortBy == gsbRecommended)
    RaiseError("The recommended glyph order is not available");
  BeginUpdate();
  try {
    UpdateIndexes();
    std::stable_sort(fGlyphs.begin(), fGlyphs.end(),
                     [aSortBy](const auto& a, const auto& b) { return Compare(aSortBy, *a, *b) < 0; });
    GlyphIndexesChanged();
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

// --- Design-space subsets --------------------------------------------------------------------------

TFontMaster* TFontContainer::MasterAt(const TVarCoordinates& aCoordinates) const {
  TFontMaster* master = nullptr;
  fFontMasters->FindByCoordinates(aCoordinates, master);
  return master;
}

void TFontContainer::SubSet(TVFVariableFont& aVariableFont) {
  fVariationAxes->RebuildIds();
  TVarCoordinates min, def, max;
  for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
    const TVariationAxis& axis = fVariationAxes->Items(a);
    if (!axis.axisUsed)
      continue;
    double lo = axis.defaultValue, mid = axis.defaultValue, hi = axis.defaultValue;
    if (const TVFSubset* entry = aVariableFont.FindSubset(axis.Names.DefaultName()); entry && !axis.axisDiscrete) {
      const TVFSubsetIncludes given = entry->Includes();
      if (given.Contains(siUserValue))
        lo = mid = hi = entry->UserValue();
      else {
        lo = given.Contains(siUserMinimum) ? entry->UserMinimum() : axis.minValue;
        mid = given.Contains(siUserDefault) ? entry->UserDefault() : axis.defaultValue;
        hi = given.Contains(siUserMaximum) ? entry->UserMaximum() : axis.maxValue;
      }
    }
    min.Add(lo);
    def.Add(mid);
    max.Add(hi);
  }
  // Refused before anything changes: the limiting would leave no master,
  // or no default master on the discrete axes' defaults.
  TVarCoordinates designDef;
  fVariationAxes->UserToDesignSpace(def, designDef);
  bool discrete = false;
  int32_t kept = 0;
  for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
    const TVarCoordinates& at = fFontMasters->Items(m).Coordinates();
    bool keep = true;
    for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
      const TVariationAxis& axis = fVariationAxes->Items(a);
      if (!axis.axisUsed || !axis.axisDiscrete)
        continue;
      discrete = true;
      const int32_t k = axis.LocationIndex();
      keep = keep && k < at.Count() && SameValueFine(at[k], designDef[k]);
    }
    kept += keep ? 1 : 0;
  }
  if (discrete && !MasterAt(designDef))
    throw Exception(Format("No default master defined at location (%s) for variable font with discrete axis.",
                           {fVariationAxes->DisplayName(designDef)}));
  if (kept == 0)
    RaiseError("No masters found in subset %s", {aVariableFont.Name()});
  LimitDesignSpace(min, def, max);
  if (fFontMasters->Count() == 0)
    RaiseError("No masters found in subset %s", {aVariableFont.Name()});
  fVarInstances->Dummy().StyleName.SetDefaultName(aVariableFont.Name());
}

void TFontContainer::LimitDesignSpace(const TVarCoordinates& aMin, const TVarCoordinates& aDef,
                                      const TVarCoordinates& aMax) {
  fVariationAxes->RebuildIds();
  TVarCoordinates min, def, max;
  fVariationAxes->UserToDesignSpace(aMin, min);
  fVariationAxes->UserToDesignSpace(aDef, def);
  fVariationAxes->UserToDesignSpace(aMax, max);
  bool discrete = false;
  for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
    const TVariationAxis& axis = fVariationAxes->Items(a);
    if (!axis.axisUsed || !axis.axisDiscrete)
      continue;
    discrete = true;
    const int32_t k = axis.LocationIndex();
    if (SameTag(axis.AxisTag, "ital") && !SameValueFine(def[k], 0)) {
      fStyleAttributes->ElidedFallbackNames.Clear();
      fStyleAttributes->ElidedFallbackNames.SetDefaultName("Italic");
    }
    for (int32_t m = fFontMasters->Count() - 1; m >= 0; --m) {
      const TVarCoordinates& at = fFontMasters->Items(m).Coordinates();
      if (k >= at.Count() || !SameValueFine(at[k], def[k]))
        DeleteMaster(m);
    }
  }
  if (discrete) {
    TFontMaster* master = MasterAt(def);
    if (!master)
      throw Exception(Format("No default master defined at location (%s) for variable font with discrete axis.",
                             {fVariationAxes->DisplayName(def)}));
    ForceDefault(*master);
  }
  if (fFontMasters->Count() > 0) {
    const int32_t before = fFontMasters->Count();
    fFontMasters->ForceIntersections(min, def, max);
    // New masters get glyph layers interpolated at their locations.
    for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
      TFontMaster& master = fFontMasters->Items(m);
      if (before == fFontMasters->Count())
        break;
      for (const auto& glyph : fGlyphs)
        if (!glyph->Layers().FindByMaster(master) && glyph->Layers().Count() > 0)
          glyph->Layers().ForceMaster(master, true);
    }
    fFeatureSet->ForceIntersections();
    if (TFontMaster* master = MasterAt(def))
      ForceDefault(*master);
    for (int32_t m = fFontMasters->Count() - 1; m >= 0; --m) {
      const TVarCoordinates& at = fFontMasters->Items(m).Coordinates();
      if (at.Less(min) || at.More(max))
        DeleteMaster(m);
    }
    for (int32_t i = fVarInstances->Count() - 1; i >= 0; --i) {
      const TVarCoordinates& at = fVarInstances->Items(i).Coordinates;
      if (at.Less(min) || at.More(max))
        fVarInstances->DeleteInstance(i);
    }
    TFontMaster* defaultMaster = fFontMasters->DefaultMaster();
    TVarInstance* instance = nullptr;
    if (defaultMaster && !fVarInstances->FindByCoordinates(defaultMaster->Coordinates(), instance)) {
      // Instance coordinates are design-space: the user defaults go through the axes.
      fVarInstances->Dummy().Coordinates.Assign(def);
      UpdateAxisValues(fVarInstances->Dummy());
    }
    fStyleAttributes->StatAxisValues.SubSet(aMin, aMax);
    std::vector<TVariationAxis*> pinned;
    for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
      TVariationAxis& axis = fVariationAxes->Items(a);
      if (!axis.axisUsed)
        continue;
      const int32_t k = axis.LocationIndex();
      if (axis.axisDiscrete || !axis.SubSet(aMin[k], aDef[k], aMax[k])) {
        pinned.push_back(&axis);
        continue;
      }
      axis.minValue = aMin[k];
      axis.defaultValue = aDef[k];
      axis.maxValue = aMax[k];
    }
    // An axis that leaves the locations takes its column along, so that the
    // remaining columns still match the used axes' location indexes.
    for (auto it = pinned.rbegin(); it != pinned.rend(); ++it) {
      const int32_t column = (*it)->LocationIndex();
      fFontMasters->DeleteVariationAxis(column);
      fVarInstances->DeleteVariationAxis(column);
      fLayerInstance->DeleteVariationAxis(column);
      if (column < fVarInstances->Dummy().Coordinates.Count())
        fVarInstances->Dummy().Coordinates.Delete(column);
      (*it)->axisUsed = false;
    }
    fVariationAxes->RebuildIds();
  }
  MastersChanged();
}

// --- Palettes and colour layers ---------------------------------------------------------------------

namespace {
constexpr uint32_t kDefaultPalette[19] = {0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0xFF0000, 0xFF7B00, 0xFFD438,
                                          0xFFF000, 0x08FF00, 0x99FF00, 0xB2F23D, 0x00FFF0, 0x00DDFF, 0xA7F5F0,
                                          0x0040FF, 0x0088FF, 0xBB00FF, 0xFF0088, 0xFF67B2};
constexpr uint32_t kOpaqueBlue = 0xFF0000FF;
} // namespace

void TFontContainer::AddDefaultPalette() {
  TFontPalette& palette = fPalettes->Add();
  for (uint32_t rgb : kDefaultPalette)
    palette.Add(0xFF000000 | rgb);
}

void TFontContainer::InitPalette() {
  if (fPalettes->Count() == 0)
    AddDefaultPalette();
  fColorPaletteIndex = 0;
  fColorPaletteEntryIndex = fPalettes->Items(0).FindClosestColor(kOpaqueBlue);
}

TFontPalette& TFontContainer::InsertPalette(int32_t aIndex) { return fPalettes->Insert(aIndex); }

void TFontContainer::DeletePalette(int32_t aIndex) { fPalettes->Delete(aIndex); }

void TFontContainer::InsertPaletteColor(int32_t aIndex, uint32_t aColor) {
  for (int32_t p = 0; p < fPalettes->Count(); ++p)
    fPalettes->Items(p).Insert(aIndex, aColor);
  for (const auto& glyph : fGlyphs)
    for (int32_t i = 0; i < glyph->ColorGlyphs().Count(); ++i) {
      const int32_t entry = glyph->ColorGlyphs().GetItem(i).PaletteEntryIndex;
      if (entry >= aIndex && entry != kForegroundPaletteEntry)
        glyph->ColorGlyphs().SetPaletteEntryIndex(i, entry + 1);
    }
}

void TFontContainer::DeletePaletteColor(int32_t aIndex) {
  for (const auto& glyph : fGlyphs)
    for (int32_t i = 0; i < glyph->ColorGlyphs().Count(); ++i) {
      const int32_t entry = glyph->ColorGlyphs().GetItem(i).PaletteEntryIndex;
      if (entry > aIndex && entry != kForegroundPaletteEntry)
        glyph->ColorGlyphs().SetPaletteEntryIndex(i, entry - 1);
    }
  for (int32_t p = 0; p < fPalettes->Count(); ++p)
    fPalettes->Items(p).Delete(aIndex);
}

void TFontContainer::AddColorLayer(int32_t aBaseGlyphIndex, int32_t aGlyphIndex, int32_t aPaletteIndex) {
  TGlyphContainer& base = Glyphs(aBaseGlyphIndex);
  base.ColorGlyphs().Add(Glyphs(aGlyphIndex), aPaletteIndex);
}

bool TFontContainer::ColorInUse(int32_t aColorIndex, TGlyphContainerList& aGlyphList) {
  for (const auto& glyph : fGlyphs)
    if (glyph->UsesColor(aColorIndex))
      aGlyphList.Add(*glyph);
  return aGlyphList.Count() > 0;
}

int32_t TFontContainer::GetBestColorIndex(int32_t aGlyphIndex) {
  for (const auto& glyph : fGlyphs)
    for (int32_t i = 0; i < glyph->ColorGlyphs().Count(); ++i) {
      const TColorGlyph& layer = glyph->ColorGlyphs().GetItem(i);
      if (layer.Glyph && layer.Glyph->GlyphIndex() == aGlyphIndex)
        return layer.PaletteEntryIndex;
    }
  return fPalettes->Items(0).FindClosestColor(kOpaqueBlue);
}

void TFontContainer::ConvertCOLRtoSVG(bool aIncludeCPAL, bool aSingleLine) {
  const int32_t palette = ColorPaletteIndex();
  for (const auto& glyph : fGlyphs)
    if (glyph->ColorSVGDocument().Size() == 0)
      glyph->ConvertCOLRtoSVG(aIncludeCPAL, aSingleLine, UnitsPerEm() / 32, palette);
}

void TFontContainer::RemoveDeletedGlyphsFromColor() {
  for (const auto& glyph : fGlyphs)
    glyph->RemoveDeletedGlyphsFromColor();
}

} // namespace qv::fontengine
