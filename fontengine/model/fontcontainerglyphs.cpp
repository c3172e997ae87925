// The font container's glyph list: creation, character mappings, deletion,
// order and design-space subsets; and the palette operations.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/model/glyphnameparsing.h"
#include "fontengine/shaping/unicodescripts.h"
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
    // Anchors, mappings and variation sequences go before the glyphs, because entries such as the
    // character mappings refer to glyph objects that fGlyphs owns.
    fFeatureSet->GlyphAnchors().Clear();
    fCharacters->Clear();
    fUniVarSequences->Clear();
    fGlyphs.clear();
  }
  // A negative count reserves nothing and skips the loop, leaving an empty list.
  fGlyphs.reserve(size_t(std::max(aCount, 0)));
  for (int32_t i = 0; i < aCount; ++i)
    AddGlyph("");
  // The glyphs were added in list order, so their indexes already match their positions.
  fDirtyGlyphIndexes = false;
}

// Accepts 0 up to and including Count(), where Count() appends. The new glyph is unnamed and gets
// a layer for the default master if there is one.
TGlyphContainer& TFontContainer::InsertGlyph(int32_t aGlyphIndex) {
  if (aGlyphIndex < 0 || aGlyphIndex > Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  auto glyph = std::make_unique<TGlyphContainer>(*this, std::string(), aGlyphIndex, false);
  // Taken before the move empties the pointer. The glyph itself lives on the heap, so the
  // reference survives any reallocation of fGlyphs.
  TGlyphContainer& result = *glyph;
  fGlyphs.insert(fGlyphs.begin() + aGlyphIndex, std::move(glyph));
  if (TFontMaster* master = fFontMasters->DefaultMaster())
    result.Layers().ForceMaster(*master, false);
  // Count() now includes the new glyph. At the end no other glyph moved and only this index needs
  // setting; anywhere else all following indexes have shifted.
  if (aGlyphIndex == Count() - 1)
    result.SetGlyphIndex(aGlyphIndex);
  else
    GlyphIndexesChanged();
  return result;
}

TGlyphContainer& TFontContainer::InsertGlyphEx(int32_t aGlyphIndex) {
  TGlyphContainer& glyph = InsertGlyph(aGlyphIndex);
  // The name below is built from the glyph's index, so the indexes must be current first; a glyph
  // inserted at 12 is named "_12".
  UpdateIndexes();
  glyph.SetName(Format("_%d", {glyph.GlyphIndex()}));
  // The starting advance width is 0.6 em, for example 600 at 1000 units per em.
  if (TGlyphLayerMaster* layer = glyph.Layers().DefaultMaster())
    layer->Metrics().InitAW(double(RoundToInt(0.6 * UnitsPerEm())));
  return glyph;
}

TGlyphContainer& TFontContainer::AddCharacterEx(int32_t aCodepoint) {
  TGlyphContainer& glyph = AddGlyph();
  // Symbol fonts name the glyph by its hexadecimal value, at least four digits long, so 0xF041
  // gives "uF041". Neither a type nor a width is set for them here.
  if (fIsSymbol)
    glyph.SetName(Format("u%.4X", {aCodepoint}));
  else {
    glyph.SetName(GlyphNameForCodePoint(aCodepoint));
    if (const TUnicodeMapping* data = UnicodeNames().GetUnicodeCodePointInfo(aCodepoint)) {
      // Nonspacing marks get only their type; the 0.6 em starting width is for base glyphs. A code
      // point without Unicode data keeps the type and width it was created with.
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
  // The mapping is given by glyph index, which names the right glyph only when pending renumbering
  // has been done.
  UpdateIndexes();
  fCharacters->Add(aCodepoint, aGlyphIndex);
}

void TFontContainer::AddCharacters(const TIntegerList& aCodepoints, int32_t aGlyphIndex) {
  for (int32_t cp : aCodepoints.Values())
    AddCharacter(cp, aGlyphIndex);
}

// Find is repeated until it fails because one code point can have several mappings; each pass
// removes the one found.
void TFontContainer::DeleteCharactersByCodepoint(const TIntegerList& aCodepoints) {
  for (int32_t cp : aCodepoints.Values()) {
    int32_t index = 0;
    while (fCharacters->Find(cp, index))
      RemoveCharacter(fCharacters->GetItem(index));
  }
}

// Unmaps the glyph on both sides: the font's character list and the glyph's own code points.
// Mappings are marked first and deleted together afterwards, so the loop's indexes stay valid.
void TFontContainer::DeleteByGlyph(TGlyphContainer& aGlyph) {
  for (int32_t i = 0; i < fCharacters->Count(); ++i)
    if (&fCharacters->GetItem(i).Glyph() == &aGlyph)
      fCharacters->GetItem(i).MarkForDeletion();
  aGlyph.CodePoints().Clear();
  fCharacters->DeleteMarkedForDeletion();
}

// --- Deletion ---------------------------------------------------------------------------------

void TFontContainer::PrepareForGlyphDeletion() { fFeatureSet->PrepareForGlyphDeletion(); }

// Expects the marks to be set already, and PrepareForGlyphDeletion to have run, as
// RemoveGlyphsWithoutLayer does.
void TFontContainer::DeleteMarkedGlyphs() {
  fCharacters->DeleteMarkedGlyphs();
  fFeatureSet->DeleteMarkedGlyphs();
  fUniVarSequences->DeleteMarkedGlyphs();
}

// Keeps the glyphs that end up in state gsGeneric for the layer and marks the rest for deletion.
// Both exits close the update opened here.
void TFontContainer::RemoveGlyphsWithoutLayer(TBaseLayer& aLayer) {
  BeginUpdate();
  try {
    // This pass must finish before the next one reads the states, so that a gsGeneric set while
    // handling one glyph counts for whichever glyph carries it.
    for (const auto& glyph : fGlyphs)
      if (glyph->Layers().FindByLayer(aLayer))
        glyph->MarkGeneric(aLayer);
    for (const auto& glyph : fGlyphs)
      if (!glyph->States.Contains(gsGeneric))
        glyph->MarkForDeletion();
    // Colour layers let go of the marked glyphs and the features prepare while those glyphs can
    // still be looked up; the deletion comes last.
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

// Clears the outlines in every layer of every glyph; the layers and glyphs themselves stay.
void TFontContainer::RemoveAllGlyphOutlines() {
  for (const auto& glyph : fGlyphs)
    for (int32_t i = 0; i < glyph->Layers().Count(); ++i)
      glyph->Layers().Items(i).Outline().Clear();
}

// Asks the layers of each glyph in turn and stops at the first that uses the index.
bool TFontContainer::HasDependancy(int32_t aGlyphIndex) const {
  return std::any_of(fGlyphs.begin(), fGlyphs.end(), [&](const auto& g) { return g->Layers().UsesGlyph(aGlyphIndex); });
}

// --- Order ----------------------------------------------------------------------------------------

void TFontContainer::MoveGlyph(int32_t aCurIndex, int32_t aNewIndex) {
  // Both indexes are looked up, with the results unused, before the list is touched.
  Glyphs(aCurIndex);
  Glyphs(aNewIndex);
  std::unique_ptr<TGlyphContainer> glyph = std::move(fGlyphs[size_t(aCurIndex)]);
  fGlyphs.erase(fGlyphs.begin() + aCurIndex);
  // aNewIndex counts in the list without the glyph, which is also its final position: moving 1 to
  // 3 in A B C D gives A C D B.
  fGlyphs.insert(fGlyphs.begin() + aNewIndex, std::move(glyph));
  // Only the list has changed; the glyphs carry their old indexes until the next UpdateIndexes.
  fDirtyGlyphIndexes = true;
}

// Gives each glyph a reorder value that rises with its current index. Sorting by
// gsbGlyphReorderIndex straight afterwards therefore keeps the order, and callers change it by
// altering single values.
void TFontContainer::InitGlyphReordering() {
  UpdateIndexes();
  for (const auto& glyph : fGlyphs)
    glyph->GlyphReorderIndex = glyph->GlyphIndex() + 1008197300;
}

namespace {

// The rank of a glyph that sorts before all others, -1 for any other.
int32_t SpecialRank(TGlyphContainer& aGlyph) {
  // Works on a lowercase copy, so ".NOTDEF" and "Space" match too. Names are tried before code
  // points and count even for unmapped glyphs.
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
  // An unmapped glyph at index 0 ranks like .notdef whatever its name, which keeps it in front.
  if (!aGlyph.IsMapped())
    return aGlyph.GlyphIndex() == 0 ? 0 : -1;
  // Code points 0 and 13 give the same ranks as the names .null and nonmarkingreturn.
  if (aGlyph.CodePoints().IndexOf(0) >= 0)
    return 1;
  if (aGlyph.CodePoints().IndexOf(13) >= 0)
    return 2;
  return -1;
}

// Compares instead of subtracting, so large values of opposite sign cannot overflow.
int CompareInt(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Special glyphs first, by rank, then index; 0 when neither is special.
int CompareSpecial(TGlyphContainer& a, TGlyphContainer& b) {
  const int32_t ra = SpecialRank(a), rb = SpecialRank(b);
  if (ra < 0 && rb < 0)
    return 0;
  // Exactly one is special and goes first. When both are, .notdef (0) comes before space (3), and
  // equal ranks fall back to the index.
  if (ra < 0 || rb < 0)
    return ra < 0 ? 1 : -1;
  return ra != rb ? CompareInt(ra, rb) : CompareInt(a.GlyphIndex(), b.GlyphIndex());
}

// Unnamed glyphs go last. Names compare by character code, so "Z" precedes "a", and equal names
// are ordered by index so that the result is definite.
int CompareNames(TGlyphContainer& a, TGlyphContainer& b) {
  if (a.Name().empty() != b.Name().empty())
    return a.Name().empty() ? 1 : -1;
  const int c = a.Name().compare(b.Name());
  return c != 0 ? (c < 0 ? -1 : 1) : CompareInt(a.GlyphIndex(), b.GlyphIndex());
}

// The one-character text of a code point with a-z folded to A-Z, as UTF-16.
std::u16string AlphanumericKey(int32_t aCodePoint) {
  // 'b' (0x62) becomes 'B' (0x42), so both cases get one key.
  if (aCodePoint >= 'a' && aCodePoint <= 'z')
    aCodePoint -= 32;
  if (aCodePoint < 0x10000)
    return std::u16string(1, char16_t(aCodePoint));
  // Splits a value above 0xFFFF into a surrogate pair: 0x1F600 leaves 0xF600, giving 0xD83D and
  // 0xDE00. Compared as UTF-16 units, it therefore sorts before 0xFF21.
  const int32_t v = aCodePoint - 0x10000;
  return {char16_t(0xD800 + (v >> 10)), char16_t(0xDC00 + (v & 0x3FF))};
}

int Compare(TGlyphSortBy aSortBy, TGlyphContainer& a, TGlyphContainer& b) {
  // Reorder values are taken literally: this order alone gives special glyphs no precedence.
  if (aSortBy == gsbGlyphReorderIndex)
    return CompareInt(a.GlyphReorderIndex, b.GlyphReorderIndex);
  // A nonzero result settles the order whenever at least one glyph is special, so the cases below
  // see only ordinary glyphs.
  if (const int special = CompareSpecial(a, b))
    return special;
  switch (aSortBy) {
  case gsbCodepoint:
    // Mapped glyphs precede unmapped ones. Glyphs sharing a first code point, and unmapped glyphs
    // among themselves, are ordered by index.
    if (a.IsMapped() != b.IsMapped())
      return a.IsMapped() ? -1 : 1;
    if (a.IsMapped() && a.FirstCodePoint() != b.FirstCodePoint())
      return CompareInt(a.FirstCodePoint(), b.FirstCodePoint());
    return CompareInt(a.GlyphIndex(), b.GlyphIndex());
  case gsbGlyphType: {
    const TOutlineBase* oa = a.MainOutlineBase();
    const TOutlineBase* ob = b.MainOutlineBase();
    // A glyph without a main outline counts as type 0.
    const int ta = oa ? int(oa->GlyphType()) : 0, tb = ob ? int(ob->GlyphType()) : 0;
    return ta != tb ? CompareInt(ta, tb) : CompareNames(a, b);
  }
  case gsbAlphanumeric: {
    const bool sa = a.IsMapped() && IsValidUnicodeScalar(a.FirstCodePoint());
    const bool sb = b.IsMapped() && IsValidUnicodeScalar(b.FirstCodePoint());
    if (sa && sb) {
      const int c = AlphanumericKey(a.FirstCodePoint()).compare(AlphanumericKey(b.FirstCodePoint()));
      // 'a' and 'A' compare equal here; the stable sort in SortGlyphs then leaves them in their
      // present order.
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (sa)
      return -1;
    // Two unmapped glyphs keep their index order.
    if (!b.IsMapped() || b.FirstCodePoint() <= 0)
      return CompareInt(a.GlyphIndex(), b.GlyphIndex());
    return 1;
  }
  default: return CompareNames(a, b);
  }
}

} // namespace

namespace {

// Sort keys are compared as text, so numbers are padded to six hex digits: 9 and 16 become
// "000009" and "000010", where unpadded "10" would sort before "9".
std::string Hex6(int64_t aValue) { return Format("%.6X", {aValue}); }

// Encodes in one to four bytes: 0xE9 gives 0xC3 0xA9. The range is not checked; the key code
// passes non-negative code points only.
std::string Utf8(int32_t aCodePoint) {
  std::string out;
  const auto c = static_cast<uint32_t>(aCodePoint);
  if (c < 0x80)
    out += char(c);
  else if (c < 0x800)
    out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
  else if (c < 0x10000)
    out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  else
    out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
            char(0x80 | (c & 0x3F))};
  return out;
}

// Matches exact spellings, unlike SpecialRank, and returns an empty string for ordinary glyphs.
// Space is missing here because CodePointKey recognises it by code point.
std::string SpecialKey(const TGlyphContainer& aGlyph) {
  const std::string& name = aGlyph.Name();
  if (name == ".notdef")
    return "10-1";
  if (name == ".null" || name == "null" || name == "NULL")
    return "10-2";
  if (name == "nonmarkingreturn" || name == "CR")
    return "10-3";
  return {};
}

// The numeric group of a number code point and its value.
std::string NumberGroup(int32_t cp, const std::string& s) {
  // Joins a group label to a padded value. The label separates number styles and the value orders
  // the numbers within a style.
  auto group = [](const std::string& aText, int64_t aValue) { return aText + Hex6(aValue); };
  auto in = [cp](int32_t a, int32_t b) { return cp >= a && cp <= b; };
  if (in(0x30, 0x39))
    return group("30-" + s + "-1-num-10-", cp);
  // Superscript 1, 2 and 3 lie outside the block of 4 to 9, so they are listed with their values;
  // 0x2075 is computed as 5 and joins the same group.
  static constexpr int32_t kSuperscripts[][2] = {{0xB9, 1}, {0xB2, 2}, {0xB3, 3}, {0x2070, 0}};
  for (const auto& e : kSuperscripts)
    if (cp == e[0])
      return group("31-" + s + "-1-num-20-", e[1]);
  if (in(0x2074, 0x2079))
    return group("31-" + s + "-1-num-20-", cp - 0x2074 + 4);
  // Uses the shifted code point instead of the digit. The offset is constant, so 0 to 9 still sort
  // in order.
  if (in(0x2080, 0x2089))
    return group("32-" + s + "-1-num-22-", cp + 0x100000);
  // Most values are denominator times 1000 plus numerator: three quarters is 4003 and one tenth
  // 10001. They sort by denominator first, then numerator; one half is entered as 2000.
  static constexpr int32_t kFractions[][2] = {
      {0x215F, 1000}, {0xBD, 2000},   {0x2189, 3000}, {0x2153, 3001}, {0x2154, 3002}, {0xBC, 4001},
      {0xBE, 4003},   {0x2155, 5001}, {0x2156, 5002}, {0x2157, 5003}, {0x2158, 5004}, {0x2159, 6001},
      {0x215A, 6005}, {0x2150, 7001}, {0x215B, 8001}, {0x215C, 8002}, {0x215D, 8003}, {0x215E, 8004},
      {0x2151, 9001}, {0x2152, 10001}};
  for (const auto& e : kFractions)
    if (cp == e[0])
      return group("35-" + s + "-1-num-30-", e[1]);
  // Circled numbers lie in several ranges but share group 40, so they run on from 0 to 50: 0x2473
  // gives 20, 0x3251 gives 21 and 0x32B1 gives 36.
  if (in(0x2460, 0x2473))
    return group("-1-num-40-", cp - 0x2460 + 1);
  if (cp == 0x24EA)
    return group("-1-num-40-", 0);
  if (in(0x3251, 0x325F))
    return group("-1-num-40-", cp - 0x3251 + 21);
  if (in(0x32B1, 0x32BF))
    return group("-1-num-40-", cp - 0x32B1 + 36);
  // Group 42 is assembled the same way from three ranges: 0, then 1 to 10, then 11 to 20.
  if (in(0x24EB, 0x24F4))
    return group("-1-num-42-", cp - 0x24EB + 11);
  if (cp == 0x24FF)
    return group("-1-num-42-", 0);
  if (in(0x2776, 0x277F))
    return group("-1-num-42-", cp - 0x2776 + 1);
  if (in(0x2780, 0x2789))
    return group("-1-num-44-", cp - 0x2780 + 1);
  if (cp == 0x1F10B)
    return group("-1-num-44-", 0);
  if (in(0x278A, 0x2793))
    return group("-1-num-46-", cp - 0x278A + 1);
  if (cp == 0x1F10C)
    return group("-1-num-46-", 0);
  if (in(0x24F5, 0x24FE))
    return group("-1-num-48-", cp - 0x24F5 + 1);
  if (in(0x2474, 0x2487))
    return group("-1-num-50-", cp - 0x2474 + 1);
  if (in(0x2488, 0x249B))
    return group("-1-num-52-", cp - 0x2488 + 1);
  // These eight stand for tens: 0x3248 gives 10 and 0x324F gives 80.
  if (in(0x3248, 0x324F))
    return group("-1-num-54-", (cp - 0x3248 + 1) * 10);
  // Any other number is ordered by code point after all the groups above.
  return group("-1-num-90-", cp);
}

// The code-point key of (glyph, cp, reference glyph, multiple, suffixes).
std::string CodePointKey(int32_t cp, const TGlyphContainer& aReference, bool aMultiple, const std::string& aSuffixes) {
  // Without suffixes this is "-0", which puts the plain glyph first. With suffix ".alt" it is
  // ".alt-1" for a single glyph and ".alt-2" for a part of a ligature.
  const std::string s = aSuffixes.empty() ? "-0" : aSuffixes + (aMultiple ? "-2" : "-1");
  // Special names win over everything else, then space, then marks. Only when none applies do
  // script and category decide.
  std::string key = SpecialKey(aReference);
  if (cp == 32)
    key += "10-4-" + s;
  if (key.empty() && aReference.OTTypeUsed() == gotMark)
    key = "25-mark-" + s + "-" + Hex6(cp);
  if (!key.empty())
    return key;
  const TScriptTag script = UnicodeScripts().GetScript(cp);
  // Text order of the leading numbers fixes the sequence of groups: Latin 20, marks 25, modifiers
  // 28 and 29, Cyrillic 40 up to Arabic 46, glyphs without a script of their own 60, remaining
  // scripts 70.
  if (script == 0 || script == kScriptCommon || script == kScriptInherited)
    key = "60-dunno";
  else {
    std::string group = "70";
    if (script == ScriptTagFromText("latn"))
      group = "20";
    else if (script == ScriptTagFromText("cyrl"))
      group = "40";
    else if (script == ScriptTagFromText("grek"))
      group = "42";
    else if (script == ScriptTagFromText("hebr"))
      group = "44";
    else if (script == ScriptTagFromText("arab"))
      group = "46";
    key = group + "-" + GetScriptName(script);
  }
  const TUnicodeMapping* data = UnicodeNames().GetUnicodeCodePointInfo(cp);
  if (!data)
    return key + "-85";
  const TGeneralCategory category = data->GeneralCategory;
  // Modifiers drop the script prefix, so those of all scripts gather between Latin and Cyrillic.
  if (category == gcModifierLetter)
    return "28-mod-" + s + "-" + Hex6(cp);
  if (category == gcModifierSymbol)
    return "29-mod-" + s + "-" + Hex6(cp);
  std::string part;
  switch (category) {
  case gcUppercaseLetter: part = "10"; break;
  case gcLowercaseLetter: part = "11"; break;
  case gcTitlecaseLetter: part = "12"; break;
  case gcOtherLetter: part = "13"; break;
  case gcDecimalNumber: part = "20"; break;
  case gcLetterNumber: part = "21"; break;
  case gcOtherNumber: part = "22"; break;
  // Categories not listed start at 30, after the letters (10 to 13) and numbers (20 to 22).
  default: part = std::to_string(30 + int(category));
  }
  key += "-" + part + "-" + s;
  // Relies on the letter categories coming first in TGeneralCategory; modifier letters have
  // already returned above.
  const bool letter = category <= gcOtherLetter;
  if (letter) {
    // Files an accented letter under its base, followed at most two levels down: 0x1EA5 decomposes
    // to 0xE2 and that to 'a', so it is keyed with "a" and its own glyph name. The name tells
    // letters of one base apart.
    if (data->DecompositionType == dtCanonical && data->DecompositionMapping1 > 32) {
      int32_t base = data->DecompositionMapping1;
      if (const TUnicodeMapping* baseData = UnicodeNames().GetUnicodeCodePointInfo(base))
        if (baseData->DecompositionType == dtCanonical && baseData->DecompositionMapping1 >= 33)
          base = baseData->DecompositionMapping1;
      key += "-" + Utf8(base) + "-" + GlyphNameForCodePoint(cp);
    } else if (cp <= 0xFFFF)
      key += "-" + Utf8(cp);
    return key;
  }
  // A plain digit 5 ends as "60-dunno-20--038--030--0-1-num-10-000035": category, suffix part,
  // then its number group.
  if (category == gcDecimalNumber || category == gcLetterNumber || category == gcOtherNumber)
    return key + "38-" + s + NumberGroup(cp, s);
  return key + "-2-cp-" + Hex6(cp);
}

} // namespace

std::string TFontContainer::RecommendedSortKey(TGlyphContainer& aGlyph) {
  // Several keys below contain the glyph index.
  UpdateIndexes();
  const TComplexGlyphName name(aGlyph.Name());
  const std::string suffixes = name.Suffixes();
  const int32_t cp = aGlyph.PreferredCodePoint();
  // An encoded glyph is keyed by its own code point; the name is then used only for suffixes and
  // special names.
  if (cp >= 0)
    return CodePointKey(cp, aGlyph, false, suffixes);
  std::string key;
  const int32_t components = static_cast<int32_t>(name.Ligatures().size());
  for (int32_t i = 0; i < components && !aGlyph.Name().empty(); ++i) {
    // An unencoded glyph is keyed through the encoded glyphs its name is made of: "f_i" becomes
    // the key of f, "-2-" and the key of i. It thus sorts among the glyphs starting with f.
    std::string component = name.LigatureWithoutSuffix(i);
    if (component == "idotaccent")
      component = "i";
    TGlyphContainer* glyph = nullptr;
    if (GlyphByName(component, glyph)) {
      int32_t a = glyph->PreferredCodePoint();
      if (a >= 0) {
        // With a capital suffix the lowercase code point is swapped for its uppercase one, if it
        // has any, so the glyph sorts with the capitals.
        if (name.HasCapSuffix())
          if (const TUnicodeMapping* data = UnicodeNames().GetUnicodeCodePointInfo(a); data && data->UppercaseMapping >= 0)
            a = data->UppercaseMapping;
        if (i > 0)
          key += "-2-";
        key += CodePointKey(a, *glyph, components > 1, suffixes);
      }
    }
    // If the first part leads to no encoded glyph, the key starts at the back in group 90, by
    // index; later parts are still appended.
    if (key.empty())
      key = "90-" + Hex6(aGlyph.GlyphIndex());
  }
  if (!key.empty())
    return key;
  // Reached only when the loop above produced nothing, as for an unnamed glyph. Unencoded marks go
  // to 26, right behind the encoded ones in 25.
  if (aGlyph.OTTypeUsed() == gotMark)
    return "26-mark-" + Hex6(aGlyph.GlyphIndex());
  key = SpecialKey(aGlyph);
  return key.empty() ? "90-" + Hex6(aGlyph.GlyphIndex()) : key;
}

void TFontContainer::SortGlyphs(TGlyphSortBy aSortBy) {
  BeginUpdate();
  try {
    UpdateIndexes();
    if (aSortBy == gsbRecommended) {
      // Layer glyphs of colour glyphs follow their base glyph.
      for (const auto& glyph : fGlyphs)
        glyph->SortName.clear();
      // The tail "-1-", name and index separates glyphs with equal keys. All names are computed
      // before sorting, because the keys depend on glyph indexes.
      for (const auto& glyph : fGlyphs)
        glyph->SortName = RecommendedSortKey(*glyph) + "-1-" + glyph->Name() + "-" +
                          std::to_string(glyph->GlyphIndex()) + "_";
      auto bySortName = [](const auto& a, const auto& b) { return a->SortName < b->SortName; };
      std::stable_sort(fGlyphs.begin(), fGlyphs.end(), bySortName);
      UpdateIndexes();
      // Writes the new positions into the glyphs, since the keys built for the colour layers below
      // contain GlyphIndex.
      for (int32_t i = 0; i < Count(); ++i)
        fGlyphs[size_t(i)]->SetGlyphIndex(i);
      for (const auto& glyph : fGlyphs) {
        if (glyph->ColorGlyphs().Count() == 0)
          continue;
        TGlyphContainer* base = glyph.get();
        const TComplexGlyphName name(glyph->Name());
        TGlyphContainer* first = nullptr;
        // A colour ligature passes its layers on to its first component, so they land with that
        // glyph; if that one has no colour layers itself, the ligature is skipped.
        if (name.Ligatures().size() > 1 && GlyphByName(name.LigatureWithoutSuffix(0), first))
          base = first;
        if (base->ColorGlyphs().Count() == 0)
          continue;
        const std::string baseKey = RecommendedSortKey(*base);
        for (int32_t i = 0; i < glyph->ColorGlyphs().Count(); ++i) {
          TGlyphContainer* layer = glyph->ColorGlyphs().GetItem(i).Glyph;
          // Layers with a code point of their own keep their place. For the others "-3-" sorts
          // behind the base's own "-1-" and behind "-2-", which continues the keys of ligatures
          // starting with it.
          if (layer && layer != glyph.get() && layer->PreferredCodePoint() < 0)
            layer->SortName = baseKey + "-3-" + layer->Name() + "-" + std::to_string(layer->GlyphIndex()) + "_";
        }
      }
      std::stable_sort(fGlyphs.begin(), fGlyphs.end(), bySortName);
    } else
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
  // Stays null when no master lies at the coordinates, and callers test for that.
  TFontMaster* master = nullptr;
  fFontMasters->FindByCoordinates(aCoordinates, master);
  return master;
}

// Turns the subset's axis entries into minimum, default and maximum in user coordinates and passes
// them to LimitDesignSpace. Only used axes add a value, so the lists are indexed by LocationIndex.
void TFontContainer::SubSet(TVFVariableFont& aVariableFont) {
  fVariationAxes->RebuildIds();
  TVarCoordinates min, def, max;
  for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
    const TVariationAxis& axis = fVariationAxes->Items(a);
    if (!axis.axisUsed)
      continue;
    // A used axis without an entry, and any discrete axis, is held at its default: all three
    // values are equal.
    double lo = axis.defaultValue, mid = axis.defaultValue, hi = axis.defaultValue;
    if (const TVFSubset* entry = aVariableFont.FindSubset(axis.Names.DefaultName()); entry && !axis.axisDiscrete) {
      const TVFSubsetIncludes given = entry->Includes();
      // A single user value pins the axis. Otherwise missing limits come from the axis: with 100
      // to 900, default 400 and only a minimum of 300 given, the result is 300, 400, 900.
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
  // Counts the masters that the discrete axes would leave, with the same test LimitDesignSpace
  // uses for deleting. Without discrete axes every master is kept.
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
  // Checked again because LimitDesignSpace also deletes masters that lie outside the ranges.
  if (fFontMasters->Count() == 0)
    RaiseError("No masters found in subset %s", {aVariableFont.Name()});
  fVarInstances->Dummy().StyleName.SetDefaultName(aVariableFont.Name());
}

void TFontContainer::LimitDesignSpace(const TVarCoordinates& aMin, const TVarCoordinates& aDef,
                                      const TVarCoordinates& aMax) {
  fVariationAxes->RebuildIds();
  TVarCoordinates min, def, max;
  // The arguments are in user coordinates, while masters and instances are located in design
  // coordinates. Both sets are needed below and must not be mixed.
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
    // Runs backwards, since each deletion moves the later masters down. A master with no value for
    // this axis is deleted as well.
    for (int32_t m = fFontMasters->Count() - 1; m >= 0; --m) {
      const TVarCoordinates& at = fFontMasters->Items(m).Coordinates();
      if (k >= at.Count() || !SameValueFine(at[k], def[k]))
        DeleteMaster(m);
    }
  }
  if (discrete) {
    // The old default master may just have been deleted, so the one at the new default takes over
    // before any intersections are formed.
    TFontMaster* master = MasterAt(def);
    if (!master)
      throw Exception(Format("No default master defined at location (%s) for variable font with discrete axis.",
                             {fVariationAxes->DisplayName(def)}));
    ForceDefault(*master);
  }
  if (fFontMasters->Count() > 0) {
    const int32_t before = fFontMasters->Count();
    // Must come before the masters outside the range are deleted, since new ones at the limits are
    // interpolated from them.
    fFontMasters->ForceIntersections(min, def, max);
    // New masters get glyph layers interpolated at their locations.
    for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
      TFontMaster& master = fFontMasters->Items(m);
      // An unchanged count means no master was added, so no glyph needs a layer.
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
      // The outer masters have served the interpolation and can go now; instances follow by the
      // same test.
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
    // With no named instance at the default location, the dummy instance takes that place and has
    // its axis values brought up to date.
    if (defaultMaster && !fVarInstances->FindByCoordinates(defaultMaster->Coordinates(), instance)) {
      // Instance coordinates are design-space: the user defaults go through the axes.
      fVarInstances->Dummy().Coordinates.Assign(def);
      UpdateAxisValues(fVarInstances->Dummy());
    }
    // Takes the user-space limits, unlike the comparisons above.
    fStyleAttributes->StatAxisValues.SubSet(aMin, aMax);
    std::vector<TVariationAxis*> pinned;
    for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
      TVariationAxis& axis = fVariationAxes->Items(a);
      if (!axis.axisUsed)
        continue;
      // No axis is switched off inside this loop, so every location index still fits aMin, aDef
      // and aMax; removal waits until all axes are seen.
      const int32_t k = axis.LocationIndex();
      // Discrete axes are always dropped, as one value of each remains. For the others SubSet
      // decides whether a range is left to keep.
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
      // Columns go from last to first so the indexes still to come stay right: with 0 and 2
      // pinned, deleting 0 first would move column 2 to 1.
      const int32_t column = (*it)->LocationIndex();
      fFontMasters->DeleteVariationAxis(column);
      fVarInstances->DeleteVariationAxis(column);
      fLayerInstance->DeleteVariationAxis(column);
      // The dummy's coordinates may be shorter than the axis list.
      if (column < fVarInstances->Dummy().Coordinates.Count())
        fVarInstances->Dummy().Coordinates.Delete(column);
      (*it)->axisUsed = false;
    }
    // Renumbers the location indexes only after all columns are gone, since the loop above relies
    // on the old numbers.
    fVariationAxes->RebuildIds();
  }
  MastersChanged();
}

// --- Palettes and colour layers ---------------------------------------------------------------------

namespace {
constexpr uint32_t kDefaultPalette[19] = {0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0xFF0000, 0xFF7B00, 0xFFD438,
                                          0xFFF000, 0x08FF00, 0x99FF00, 0xB2F23D, 0x00FFF0, 0x00DDFF, 0xA7F5F0,
                                          0x0040FF, 0x0088FF, 0xBB00FF, 0xFF0088, 0xFF67B2};
// Colours carry alpha in the top byte, as AddDefaultPalette also shows.
constexpr uint32_t kOpaqueBlue = 0xFF0000FF;
} // namespace

void TFontContainer::AddDefaultPalette() {
  TFontPalette& palette = fPalettes->Add();
  for (uint32_t rgb : kDefaultPalette)
    palette.Add(0xFF000000 | rgb);
}

// Makes sure there is at least one palette, then selects the first and its entry closest to opaque
// blue.
void TFontContainer::InitPalette() {
  if (fPalettes->Count() == 0)
    AddDefaultPalette();
  fColorPaletteIndex = 0;
  fColorPaletteEntryIndex = fPalettes->Items(0).FindClosestColor(kOpaqueBlue);
}

TFontPalette& TFontContainer::InsertPalette(int32_t aIndex) { return fPalettes->Insert(aIndex); }

void TFontContainer::DeletePalette(int32_t aIndex) { fPalettes->Delete(aIndex); }

// The colour goes into every palette at the same place, because layers refer to an entry by number
// whichever palette is active.
void TFontContainer::InsertPaletteColor(int32_t aIndex, uint32_t aColor) {
  for (int32_t p = 0; p < fPalettes->Count(); ++p)
    fPalettes->Items(p).Insert(aIndex, aColor);
  for (const auto& glyph : fGlyphs)
    for (int32_t i = 0; i < glyph->ColorGlyphs().Count(); ++i) {
      const int32_t entry = glyph->ColorGlyphs().GetItem(i).PaletteEntryIndex;
      // Inserting at 2 turns entry 2 into 3 and leaves 1 alone. The foreground entry is a marker,
      // not a position, and never shifts.
      if (entry >= aIndex && entry != kForegroundPaletteEntry)
        glyph->ColorGlyphs().SetPaletteEntryIndex(i, entry + 1);
    }
}

void TFontContainer::DeletePaletteColor(int32_t aIndex) {
  for (const auto& glyph : fGlyphs)
    for (int32_t i = 0; i < glyph->ColorGlyphs().Count(); ++i) {
      const int32_t entry = glyph->ColorGlyphs().GetItem(i).PaletteEntryIndex;
      // The reverse shift: deleting 2 turns entry 3 into 2, and the foreground marker again stays.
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

// Adds the glyphs using the colour to aGlyphList without clearing it, and the result tests the
// whole list, so pass it in empty.
bool TFontContainer::ColorInUse(int32_t aColorIndex, TGlyphContainerList& aGlyphList) {
  for (const auto& glyph : fGlyphs)
    if (glyph->UsesColor(aColorIndex))
      aGlyphList.Add(*glyph);
  return aGlyphList.Count() > 0;
}

// Returns the entry of the first colour layer found that shows the glyph. If none does, the first
// palette's closest match to blue is used, so a palette must exist.
int32_t TFontContainer::GetBestColorIndex(int32_t aGlyphIndex) {
  for (const auto& glyph : fGlyphs)
    for (int32_t i = 0; i < glyph->ColorGlyphs().Count(); ++i) {
      const TColorGlyph& layer = glyph->ColorGlyphs().GetItem(i);
      if (layer.Glyph && layer.Glyph->GlyphIndex() == aGlyphIndex)
        return layer.PaletteEntryIndex;
    }
  return fPalettes->Items(0).FindClosestColor(kOpaqueBlue);
}

// Glyphs that already have an SVG document are left as they are.
void TFontContainer::ConvertCOLRtoSVG(bool aIncludeCPAL, bool aSingleLine) {
  const int32_t palette = ColorPaletteIndex();
  for (const auto& glyph : fGlyphs)
    if (glyph->ColorSVGDocument().Size() == 0)
      glyph->ConvertCOLRtoSVG(aIncludeCPAL, aSingleLine, UnitsPerEm() / 32, palette);
}

// RemoveGlyphsWithoutLayer calls this between marking and deleting, so the marks must already be
// set.
void TFontContainer::RemoveDeletedGlyphsFromColor() {
  for (const auto& glyph : fGlyphs)
    glyph->RemoveDeletedGlyphsFromColor();
}

} // namespace qv::fontengine
