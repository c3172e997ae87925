/*
 * Manages one glyph of a font: its name, code points, layers, colour data and states, and the
 * script, OpenType type and release name derived from them. References to other glyphs are
 * resolved through the owning font, by index for components and by name for ligature parts. Edits
 * of outlines are mostly handed to the layers, and setters report through PropertyChanged. The
 * States set is shared by the passes over the font: its markers stop a pass from working twice on
 * a glyph or running round in a circle of components, until ResetStates clears them.
 */
#include "fontengine/model/glyphcontainer.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "fontengine/base/tagsettings.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/glyphnameparsing.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/shaping/unicodescripts.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <charconv>

namespace qv::fontengine {

namespace {

bool IsPrivateUse(int64_t aCodePoint) { return aCodePoint >= 0xE000 && aCodePoint <= 0xF8FF; }

// Script values 1 (Common) and 2 (Inherited) give way to any other.
uint32_t CombineScripts(uint32_t a, uint32_t b) {
  // Zero means no script yet, so the first part of a name sets the result.
  if (a == 0)
    return b;
  if (b == 0)
    return a;
  // When both are weak the second one wins: Inherited with Common gives Common.
  if (a == kScriptInherited || a == kScriptCommon)
    return b;
  if (b == kScriptInherited || b == kScriptCommon)
    return a;
  // Two different real scripts give the mixed value, and a later single script differs from that
  // too, so the result stays mixed.
  return a == b ? a : kGlyphScriptMixed;
}

// Four digits are the minimum, not the limit: 0x41 gives 0041 and 0x1F600 gives 1F600.
std::string Hex4(int64_t aValue) { return Format("%.4X", {aValue}); }

} // namespace

TGlyphContainer::TGlyphContainer(TFontContainer& aFont, std::string aName, int32_t aIndex, bool aTemp)
    : fFont(aFont), fLayers(*this), fIndex(aIndex), fName(std::move(aName)) {
  // The handler captures this, so the glyph must stay at its address for as long as the selection
  // can call it.
  fAnchorSelection.OnChange = [this] { AnchorSelectionChanged(); };
  if (!aTemp)
    States.Include(gsNew);
}

TGlyphContainer::~TGlyphContainer() {
  // The handlers point back at this glyph. They are taken off first, so that nothing the members
  // do while they are destroyed calls into a glyph that is already half gone.
  if (fColorGlyphs) {
    fColorGlyphs->OnChange = nullptr;
    fColorGlyphs->OnSelectionChange = nullptr;
  }
  fAnchorSelection.OnChange = nullptr;
  if (fTagObject)
    fTagObject->fOnChange = nullptr;
}

TTagObject& TGlyphContainer::TagObject() const {
  // Made on first use, even from const methods such as HasTag. Its change handler needs a
  // non-const glyph, hence the cast.
  if (!fTagObject) {
    auto* self = const_cast<TGlyphContainer*>(this);
    fTagObject = std::make_unique<TTagObject>(&fFont.Tags());
    fTagObject->fOnChange = [self] { self->TagPropertyChanged(); };
  }
  return *fTagObject;
}

void TGlyphContainer::AssignRC14(TGlyphContainer& aSource) {
  LastChange = aSource.LastChange;
  SetName(aSource.Name());
  GlyphNote = aSource.GlyphNote;
  TagObject().Assign(aSource.TagObject());
  SetOTType(aSource.OTType());
  SetLigaCompCount(aSource.LigaCompCount());
  SetExportOptions(aSource.ExportOptions());
  SetAutoAttach(aSource.AutoAttach());
  Expressions = aSource.Expressions;
  // The layers travel through a stream, written by the source and read back here, so the position
  // must return to the start in between.
  TMemoryStream layers;
  aSource.Layers().SaveToStreamRC14(layers);
  layers.SetPosition(0);
  fLayers.LoadGlyphFromStreamRC14(layers, 10);
  for (int32_t i = 0; i < aSource.ColorGlyphs().Count(); ++i) {
    const TColorGlyph& layer = aSource.ColorGlyphs().GetItem(i);
    // The layer is looked up by glyph index in this glyph's own font, so the copy does not point
    // into the source's font. The index must therefore mean the same glyph in both.
    ColorGlyphs().Add(fFont.Glyphs(layer.Glyph->GlyphIndex()), layer.PaletteEntryIndex);
  }
  // Replaced, not appended: two documents joined would be no document.
  fColorSVGDocument.Clear();
  // CopyFrom reads from the current position, so the source document is rewound first. This moves
  // the source's position, one reason why the source is not const.
  aSource.fColorSVGDocument.SetPosition(0);
  fColorSVGDocument.CopyFrom(aSource.fColorSVGDocument, aSource.fColorSVGDocument.Size());
}

TOutlineBase* TGlyphContainer::MainOutlineBase() const { return fLayers.MainOutline(); }

void TGlyphContainer::SetName(std::string_view aValue) {
  // Set even when the name turns out equal; the next GetScriptEnum call then works the script out
  // afresh.
  fNameChanged = true;
  // The name ends at the first NUL, line feed or carriage return. From "a", CR, LF, "b" the line
  // feed cut leaves "a" and CR, and the next cut leaves "a".
  for (char stop : {'\0', '\n', '\r'})
    aValue = aValue.substr(0, aValue.find(stop));
  if (aValue == fName)
    return;
  // Called before the assignment, so whatever it sets off still sees the old name.
  PropertyChanged();
  fName = std::string(aValue);
}

std::string TGlyphContainer::DisplayName() const {
  std::string out = "#" + IndexToDisplayText(fIndex);
  if (!fName.empty())
    out += " " + fName;
  return out;
}

bool TGlyphContainer::HasTag(int32_t aTagIndex) const {
  return TagObject().TagType() == ttIndex && TagObject().GetTagIndex() == aTagIndex;
}

void TGlyphContainer::ChangeStates(TGlyphContainerStates aEnter, TGlyphContainerStates aLeave) {
  // The leave set is taken off last, so a state named in both sets ends up cleared.
  States = TGlyphContainerStates::FromBits((States.Bits() | aEnter.Bits()) & ~aLeave.Bits());
}

void TGlyphContainer::MarkGeneric(TBaseLayer& aLayer) {
  // Set before the components are visited. Together with the test in the loop it ends the
  // recursion when components lead back to this glyph, and a glyph shared by several composites is
  // visited once.
  States.Include(gsGeneric);
  std::unique_ptr<TOutlineInstance> instance = InstanceNeededEx(&aLayer);
  if (!instance)
    return;
  TOutlineElements& elements = instance->Elements();
  for (int32_t i = 0; i < elements.Count(); ++i)
    if (TOutlineComponent* component = elements[i].AsComponent())
      if (TGlyphContainer* glyph = ComponentGlyph(component->Component().GetGlyph()))
        if (!glyph->States.Contains(gsGeneric))
          glyph->MarkGeneric(aLayer);
}

TElementSelection& TGlyphContainer::ColorGlyphSelection() { return ColorGlyphs().ColorGlyphSelection(); }

// Puts a new, empty list in place of whatever was there. Both handlers are connected before the
// list is handed out, so the first change made to it already reaches the glyph and its layers.
TColorGlyphs& TGlyphContainer::MakeColorGlyphs() const {
  auto* self = const_cast<TGlyphContainer*>(this);
  fColorGlyphs = std::make_unique<TColorGlyphs>();
  fColorGlyphs->OnChange = [self] { self->PropertyChanged(); };
  fColorGlyphs->OnSelectionChange = [self] { self->fLayers.ColorSelectionChanged(); };
  return *fColorGlyphs;
}

// Answers 0 without making the list. The loops in this code that are bounded by this count may
// therefore use fColorGlyphs directly, as they do not run when it is null.
int32_t TGlyphContainer::ColorGlyphCount() const { return fColorGlyphs ? fColorGlyphs->Count() : 0; }

void TGlyphContainer::ResetStates() {
  // Also drops the processed markers, so the memoised questions and the linked metrics are worked
  // out again when next asked for.
  States.Clear();
  if (fColorGlyphs)
    fColorGlyphs->ResetStates();
  fLayers.ResetStates();
}

void TGlyphContainer::DoFlagChange(TGlyphContainerFlags aEnter, TGlyphContainerFlags aLeave) {
  fFlags = TGlyphContainerFlags::FromBits((fFlags.Bits() | aEnter.Bits()) & ~aLeave.Bits());
}

// Gives the lowest code point, or -1 for an unmapped glyph. It leaves the order of the list alone,
// which lets const methods such as IsMark use it.
int32_t TGlyphContainer::FirstCodePoint() const {
  if (fCodepoints.Empty())
    return -1;
  return *std::min_element(fCodepoints.Values().begin(), fCodepoints.Values().end());
}

// Sorts the glyph's own code point list, so it can't be const. The first code point from 32 up
// outside private use wins. Failing that, the last private use one is taken, and failing that a
// control code: 5, 9, 11 gives 9, because 0, 9, 10 and 13 are not replaced by later control codes.
// An unmapped glyph gives -1.
int32_t TGlyphContainer::PreferredCodePoint() {
  fCodepoints.SortByValue();
  int32_t result = -1;
  for (int32_t cp : fCodepoints.Values()) {
    if (cp >= 32) {
      result = cp;
      if (!IsPrivateUse(cp))
        return cp;
    } else if (result != 0 && result != 9 && result != 10 && result != 13) {
      result = cp;
    }
  }
  return result;
}

bool TGlyphContainer::IsAccessible() const {
  return IsMapped() || fFlags.Contains(gfUVS) || fFlags.Contains(gfOTLFGSUB);
}

bool TGlyphContainer::IsUsed() const {
  for (TGlyphContainerFlag f : {gfOTLFGSUB, gfIsCompositeGlyphMember, gfIsColorGlyphMember, gfUVS})
    if (fFlags.Contains(f))
      return true;
  // A glyph mapped to code point 0 alone does not count as used.
  if (IsMapped())
    return std::any_of(fCodepoints.Values().begin(), fCodepoints.Values().end(), [](int32_t cp) { return cp >= 1; });
  // An unmapped glyph with none of the flags counts only in the first slot, and there only without
  // a name or as .notdef.
  return fIndex == 0 && (fName.empty() || fName == ".notdef");
}

TGeneralCategory TGlyphContainer::GeneralCategory() {
  const TUnicodeMapping* info = UnicodeNames().GetUnicodeCodePointInfo(PreferredCodePoint());
  return info ? info->GeneralCategory : gcUnassigned;
}

bool TGlyphContainer::IsMark() const {
  const int32_t cp = FirstCodePoint();
  // Covers both the unmapped glyph (-1) and code point 0.
  if (cp <= 0)
    return false;
  const TUnicodeMapping* info = UnicodeNames().GetUnicodeCodePointInfo(cp);
  return info && info->GeneralCategory == gcNonspacingMark;
}

bool TGlyphContainer::IsMarkEx() const { return OTTypeUsed() == gotMark || IsMark(); }

bool TGlyphContainer::IsMarkOrModifer() {
  if (OTTypeUsed() == gotMark)
    return true;
  const TGeneralCategory category = GeneralCategory();
  return category == gcNonspacingMark || category == gcModifierSymbol;
}

void TGlyphContainer::SetOTType(TGlyphOpenTypeType aValue) {
  if (aValue == fOTType)
    return;
  fOTType = aValue;
  PropertyChanged();
  // The type and the component count take part in the layers' compatibility, so these two setters
  // drop the stored result; the export and attach setters below leave it alone.
  fLayers.InvalidateCompatibility();
}

void TGlyphContainer::SetLigaCompCount(int32_t aValue) {
  if (aValue == fLigaCompCount)
    return;
  fLigaCompCount = aValue;
  PropertyChanged();
  fLayers.InvalidateCompatibility();
}

int32_t TGlyphContainer::LigaCompCountUsed() const {
  // A type set by hand uses the count set by hand, and an automatic type uses the calculated pair.
  // Anything else is 1, whatever the stored counts say: a base glyph with a count of 3 still gives
  // 1. A ligature with a count of 0 also gives 1, so callers never get less.
  if (fOTType == gotLigature)
    return fLigaCompCount > 0 ? fLigaCompCount : 1;
  if (fOTType == gotAuto && fOTTypeCalc == gotLigature)
    return LigaCompCountCalc > 0 ? LigaCompCountCalc : 1;
  return 1;
}

void TGlyphContainer::SetExportOptions(TGlyphExportOptions aValue) {
  if (aValue == fExportOptions)
    return;
  fExportOptions = aValue;
  PropertyChanged();
}

void TGlyphContainer::SetAutoAttach(bool aValue) {
  if (aValue == fAutoAttach)
    return;
  fAutoAttach = aValue;
  PropertyChanged();
}

bool TGlyphContainer::CanAutoAttach() const {
  const TOutlineBase* outline = MainOutlineBase();
  return outline && fAutoAttach && outline->NumberOfComponentsElements() > 0;
}

void TGlyphContainer::SetExpression(TGlyphExpression aWhich, std::string_view aValue) {
  // There is no test for an equal value, so each call reports a change, and ClearExpressions
  // reports six.
  Expressions[aWhich] = std::string(Trim(aValue));
  PropertyChanged();
}

void TGlyphContainer::ClearExpressions() {
  for (TGlyphExpression e : {geLSB, geRSB, geAW, geTSB, geBSB, geAH})
    SetExpression(e, {});
}

// --- Classification -------------------------------------------------------

TGlyphContainer* TGlyphContainer::ComponentGlyph(const TOutlineGlyph* aGlyph) const {
  // The glyph reference is used for its index only and is resolved in this font. Null comes back
  // for a missing reference or an index that is not valid here, so callers must test the result.
  if (!aGlyph || !fFont.ValidGlyphId(aGlyph->GlyphIndex()))
    return nullptr;
  return &fFont.Glyphs(aGlyph->GlyphIndex());
}

TGlyphContainer* TGlyphContainer::GlyphByNameEx(std::string_view aName) const {
  TGlyphContainer* glyph = fFont.FindGlyph(aName);
  // A glyph never finds itself by name. ReleaseName relies on this: a part that names the glyph
  // itself is then resolved from the text of the name.
  return glyph == this ? nullptr : glyph;
}

uint32_t TGlyphContainer::GetScriptEnum() {
  // The stored script holds until the code points or the name change; 0 means it was never worked
  // out.
  if (!fCodepoints.Changed() && !fNameChanged && fScriptEnum != 0)
    return fScriptEnum;
  fCodepoints.ResetChanges();
  fNameChanged = false;
  uint32_t script = UnicodeScripts().GetScript(PreferredCodePoint());
  // Without a script of its own the glyph takes the scripts of the parts of its name. For f_i both
  // parts are Latin and so is the result, while a Latin and a Greek part give the mixed value.
  if (script == 0) {
    const TComplexGlyphName name(fName);
    for (int32_t i = 0; i < static_cast<int32_t>(name.Ligatures().size()); ++i) {
      TGlyphContainer* glyph = fFont.FindGlyph(name.LigatureWithoutSuffix(i));
      const uint32_t part = glyph ? UnicodeScripts().GetScript(glyph->PreferredCodePoint()) : kGlyphScriptUnknown;
      script = CombineScripts(script, part);
    }
  }
  fScriptEnum = script == 0 ? kGlyphScriptUnknown : script;
  return fScriptEnum;
}

// True for the glyph's own script, and also for scripts whose text uses the block it lies in. This
// matters for combining marks, whose own script is Inherited: U+0301 is accepted for latn, cyrl
// and grek.
bool TGlyphContainer::UsedWithScript(uint32_t aScript) {
  const int32_t cp = PreferredCodePoint();
  if (UnicodeScripts().GetScript(cp) == aScript)
    return true;
  struct Block {
    const char* tags;
    int32_t first, last;
  };
  static const Block blocks[] = {
      {"latn cyrl grek", 0x300, 0x36F}, {"latn cyrl grek", 0x1AB0, 0x1AFF}, {"cyrl", 0x400, 0x52F},
      {"hebr", 0x590, 0x5FF}, {"arab", 0x600, 0x6FF}, {"syrc", 0x700, 0x74F}, {"thaa", 0x780, 0x7BF},
      {"nko ", 0x7C0, 0x7FF}, {"samr", 0x800, 0x83F}};
  const std::string tag = ScriptTagToText(aScript);
  // Each tag is four characters with a space between tags, hence steps of five. The last tag has
  // no space behind it, so the step is limited to what is left: 14 characters become 9, then 4,
  // then 0, which ends the loop.
  for (const Block& b : blocks)
    if (cp >= b.first && cp <= b.last)
      for (std::string_view tags = b.tags; tags.size() >= 4; tags.remove_prefix(std::min<size_t>(5, tags.size())))
        if (tags.substr(0, 4) == tag)
          return true;
  return false;
}

TGlyphOpenTypeType TGlyphContainer::OTTypeFromCodePoint(int32_t aCodePoint) {
  const TUnicodeMapping* info = UnicodeNames().GetUnicodeCodePointInfo(aCodePoint);
  if (!info)
    return gotUnassigned;
  // The category settles marks and letters; the bidi class decides about the rest. The digit 5 is
  // a European number and so a base, while a comma is a number separator and stays unassigned.
  switch (info->GeneralCategory) {
  case gcNonspacingMark:
    return gotMark;
  case gcUppercaseLetter:
  case gcLowercaseLetter:
  case gcTitlecaseLetter:
  case gcModifierLetter:
  case gcOtherLetter:
    return gotBase;
  default:
    break;
  }
  switch (info->BidiClass) {
  case bcLeftToRight:
  case bcRightToLeft:
  case bcArabicLetter:
  case bcEuropeanNumber:
  case bcArabicNumber:
    return gotBase;
  default:
    return gotUnassigned;
  }
}

void TGlyphContainer::InitOTTypeCalc(bool aRecalcOTType) {
  // The component count is reset even when the type itself is not to be worked out again.
  LigaCompCountCalc = 0;
  if (!aRecalcOTType)
    return;
  // Each step runs only while the type is still unassigned: the glyph's own code point, then the
  // glyph with the same name less its suffixes, then the first ligature part. The other glyph's
  // calculated type is taken over as it stands.
  TGlyphOpenTypeType c = OTTypeFromCodePoint(FirstCodePoint());
  const TComplexGlyphName name(fName);
  if (c == gotUnassigned && !name.SuffixList().empty())
    if (TGlyphContainer* glyph = fFont.FindGlyph(name.GlyphNameWithoutSuffix()))
      c = glyph->OTTypeCalc();
  if (c == gotUnassigned && !name.Ligatures().empty()) {
    TGlyphContainer* glyph = fFont.FindGlyph(name.LigatureWithoutSuffix(0));
    if (!glyph)
      glyph = fFont.FindGlyph(name.Ligatures().front());
    if (glyph)
      c = glyph->OTTypeCalc();
  }
  // As a last resort, mark anchors make an unmapped glyph a mark. A mapped glyph is never turned
  // into a mark by its anchors.
  if (c != gotUnassigned)
    SetOTTypeCalc(c);
  else
    SetOTTypeCalc(!IsMapped() && fFont.FeatureSet().GlyphAnchors().GlyphHasMarkAnchors(*this) ? gotMark
                                                                                             : gotUnassigned);
}

TGlyphOpenTypeType TGlyphContainer::OTTypeComplex() {
  // A type set by hand comes first. Otherwise the answer is derived on the spot and nothing is
  // stored.
  if (fOTType == gotBase || fOTType == gotLigature || fOTType == gotMark)
    return fOTType;
  TGlyphOpenTypeType c = OTTypeFromCodePoint(FirstCodePoint());
  const TComplexGlyphName name(fName);
  // Only names with several parts go on to another glyph. Each lookup asks for a single part,
  // whose name has no further parts, so the recursion ends there.
  if (c == gotUnassigned && name.Ligatures().size() > 1) {
    if (TGlyphContainer* glyph = fFont.FindGlyph(name.LigatureWithSuffix(0)))
      c = glyph->OTTypeComplex();
    if (TGlyphContainer* glyph = fFont.FindGlyph(name.LigatureWithoutSuffix(0)))
      c = glyph->OTTypeComplex();
  }
  return c;
}

// Sets the type from the components of the main outline. A base followed by marks stays a base, a
// second base makes it a ligature of 2, and a third makes it 3. When the first component is not a
// base, the type stays automatic, whatever follows. Glyphs without components are left as they
// are.
void TGlyphContainer::SetOTType2BasedOnCompositeMembers() {
  TOutlineBase* outline = MainOutlineBase();
  if (!outline || outline->NumberOfComponentsElements() == 0)
    return;
  SetOTType(gotAuto);
  SetLigaCompCount(0);
  TOutlineElements& elements = outline->Elements();
  bool first = true;
  for (int32_t i = 0; i < elements.Count(); ++i) {
    TOutlineComponent* component = elements[i].AsComponent();
    if (!component)
      continue;
    // The first component uses up this flag even when its glyph is missing or no base, so a later
    // base can't take its place.
    const bool isFirst = first;
    first = false;
    TGlyphContainer* glyph = ComponentGlyph(component->Component().GetGlyph());
    if (!glyph || glyph->OTTypeComplex() != gotBase)
      continue;
    if (isFirst) {
      SetOTType(gotBase);
    } else if (fOTType == gotBase) {
      SetOTType(gotLigature);
      SetLigaCompCount(2);
    } else if (fOTType == gotLigature) {
      // A component that is itself counted as several adds its own count: a ligature of 2 joined
      // by one with a count of 2 becomes 4.
      const int32_t used = glyph->LigaCompCountUsed();
      SetLigaCompCount(fLigaCompCount + (used >= 2 ? used : 1));
    }
  }
}

void TGlyphContainer::AddCharactersToRange(std::vector<TCharacterContainer*>& aList) const {
  TCharacterList& characters = fFont.Characters();
  for (int32_t cp : fCodepoints.Values()) {
    int32_t index = 0;
    // Code points that are not in the font's character list are passed over, so the result can be
    // shorter than the code point list.
    if (characters.Find(cp, index))
      aList.push_back(&characters.GetItem(index));
  }
}

bool TGlyphContainer::IsIncomplete() const {
  std::vector<TCharacterContainer*> characters;
  AddCharactersToRange(characters);
  return std::any_of(characters.begin(), characters.end(), [](TCharacterContainer* c) { return c->IsIncomplete(); });
}

bool TGlyphContainer::MissingOutlines() {
  // The answer has a side effect: the fallback code point is reset on each call and is set again
  // only for an unmapped glyph whose characters report nothing missing.
  fFallbackCodePoint = -1;
  std::vector<TCharacterContainer*> characters;
  AddCharactersToRange(characters);
  if (std::any_of(characters.begin(), characters.end(), [](TCharacterContainer* c) { return c->MissingOutlines(); }))
    return true;
  if (IsMapped())
    return false;
  const TGlyphNameBaseSuffix name = TGlyphNameBaseSuffix::FromGlyphName(fName);
  // The base of the name stands in for a mapping: A.alt gives U+0041. Code points that are
  // invisible by nature do not count as missing an outline.
  fFallbackCodePoint = CodePointFromGlyphName(name.Base);
  return fFallbackCodePoint > 0 && !IsInvisibleCharacter(fFallbackCodePoint);
}

std::string TGlyphContainer::CodePointToReleaseName(int32_t aCodePoint) {
  // Private use code points get no name here, and the empty result sends ReleaseName on to its
  // other sources.
  if (!IsValidUnicodeScalar(aCodePoint) || IsPrivateUse(aCodePoint))
    return {};
  std::string name = GetAlternateGlyphName(aCodePoint);
  if (!name.empty())
    return name;
  // Code points of up to four digits take the uni form and longer ones the u form: 0x1234 gives
  // uni1234 and 0x1F600 gives u1F600.
  return (aCodePoint > 0xFFFF ? "u" : "uni") + Hex4(aCodePoint);
}

// Tries the sources in turn until one gives a name: the code point of a mapped glyph, the ligature
// parts of an unmapped glyph's name, the components, and at last the glyph's own name made valid.
std::string TGlyphContainer::ReleaseName() {
  std::string result;
  if (IsMapped()) {
    result = CodePointToReleaseName(PreferredCodePoint());
  } else {
    const TComplexGlyphName name(fName);
    std::vector<std::string> parts;
    bool lastUni = false;
    bool valid = !name.Ligatures().empty();
    for (int32_t i = 0; valid && i < static_cast<int32_t>(name.Ligatures().size()); ++i) {
      const std::string plain = name.LigatureWithoutSuffix(i);
      int32_t cp = -1;
      // Three attempts at the code point of a part: a glyph of that name in the font, the part's
      // name without its suffix, then the part as written. If all fail, or the result is private
      // use, the whole ligature name is given up rather than built in part.
      if (TGlyphContainer* glyph = GlyphByNameEx(plain))
        cp = glyph->PreferredCodePoint();
      if (!IsValidUnicodeScalar(cp))
        cp = CodePointFromGlyphName(plain);
      if (!IsValidUnicodeScalar(cp))
        cp = CodePointFromGlyphName(name.Ligatures()[static_cast<size_t>(i)]);
      if (!IsValidUnicodeScalar(cp) || IsPrivateUse(cp)) {
        valid = false;
        break;
      }
      const std::string alternate = GetAlternateGlyphName(cp);
      // Only alternate names of up to five characters are used; longer ones give way to the
      // hexadecimal form.
      if (!alternate.empty() && alternate.size() < 6) {
        parts.push_back(alternate);
        lastUni = false;
      } else if (cp > 0xFFFF) {
        parts.push_back("u" + Hex4(cp));
        lastUni = false;
      } else if (lastUni) {
        // Neighbouring four-digit code points share one prefix: 0x0915 and 0x094D give
        // uni0915094D, not two parts with an underscore. The flag is cleared after any other kind
        // of part, so digits are never appended to a plain name or to a u name.
        parts.back() += Hex4(cp);
      } else {
        parts.push_back("uni" + Hex4(cp));
        lastUni = true;
      }
    }
    if (valid) {
      for (size_t i = 0; i < parts.size(); ++i)
        result += (i ? "_" : "") + parts[i];
      if (!result.empty() && !name.SuffixList().empty())
        result += "." + name.Suffixes();
    }
  }
  if (result.empty()) {
    std::string composite = GetCompositeReleaseName();
    // The name built from components replaces the glyph's own only when it is shorter or when
    // there is no own name. An empty one leaves the result empty, and the last step below takes
    // over.
    if (fName.empty() || composite.size() < fName.size())
      result = std::move(composite);
  }
  if (result.empty())
    result = MakeValidGlyphName(fName);
  return result;
}

std::string TGlyphContainer::GetCompositeReleaseName() {
  TOutlineBase* outline = MainOutlineBase();
  if (!outline || outline->NumberOfComponentsElements() == 0)
    return {};
  std::string joined;
  // Two names grow side by side: parts joined by underscores, and a single uni name that only
  // works while each component has a code point of four digits.
  std::string uni = "uni";
  bool uniForm = true;
  int32_t components = 0;
  TOutlineElements& elements = outline->Elements();
  for (int32_t i = 0; i < elements.Count(); ++i) {
    TOutlineComponent* component = elements[i].AsComponent();
    if (!component)
      continue;
    ++components;
    TGlyphContainer* glyph = ComponentGlyph(component->Component().GetGlyph());
    std::string part;
    const int32_t cp = glyph ? glyph->PreferredCodePoint() : -1;
    if (IsValidUnicodeScalar(cp) && !IsPrivateUse(cp)) {
      part = "u" + Hex4(cp);
      if (cp <= 0xFFFF)
        uni += Hex4(cp);
      else
        uniForm = false;
    } else {
      // A component without a usable code point adds its own release name less the suffix, which
      // can lead on into that glyph's components.
      part = glyph ? TGlyphNameAndSuffix::FromGlyphName(glyph->ReleaseName()).Name : std::string();
      uniForm = false;
    }
    if (!part.empty())
      joined += (joined.empty() ? "" : "_") + part;
  }
  // The uni name wins when it is not longer. For 0x0041 and 0x0301 it is uni00410301 and the
  // joined name is u0041_u0301, both 11 characters, so the uni name is returned.
  if (components > 1 && uniForm && joined.size() >= uni.size())
    return uni;
  // A glyph made of one component would otherwise get a name that belongs to the component itself.
  if (components == 1)
    joined += ".alt";
  return joined;
}

std::string TGlyphContainer::ToFormula() const {
  TOutlineBase* outline = MainOutlineBase();
  if (!outline)
    return {};
  std::string out;
  TOutlineElements& elements = outline->Elements();
  for (int32_t i = 0; i < elements.Count(); ++i)
    if (TOutlineComponent* component = elements[i].AsComponent()) {
      const TOutlineGlyph* glyph = component->Component().GetGlyph();
      // Gives names joined by plus signs, such as A+acute, in element order. Elements that are not
      // components leave no trace in the text.
      out += (out.empty() ? "" : "+") + (glyph ? glyph->GlyphName() : std::string());
    }
  return out;
}

// --- Colour ------------------------------------------------------------------

TGlyphDrawMode TGlyphContainer::ModeNormalized(TGlyphDrawMode aMode) const {
  // Only the automatic mode is resolved, and colour layers come before the SVG document; an
  // explicit mode is returned even when the glyph lacks that kind of colour.
  if (aMode != gdmColorIfAvailable)
    return aMode;
  if (ColorGlyphCount() > 0)
    return gdmColorCOLR;
  return fColorSVGDocument.Size() > 0 ? gdmColorSVG : gdmMonochrome;
}

bool TGlyphContainer::HasColor() const { return ColorGlyphCount() > 0 || fColorSVGDocument.Size() > 0; }

bool TGlyphContainer::UsesColor(int32_t aIndex) const {
  for (int32_t i = 0; i < ColorGlyphCount(); ++i)
    if (fColorGlyphs->GetItem(i).PaletteEntryIndex == aIndex)
      return true;
  return false;
}

void TGlyphContainer::ClearColor() {
  ClearColorGlyphs();
  fColorSVGDocument.Clear();
}

void TGlyphContainer::ClearColorGlyphs() {
  // An empty list that was never made changes the glyph as clearing it would.
  if (fColorGlyphs)
    fColorGlyphs->Clear();
  else
    PropertyChanged();
}

void TGlyphContainer::RemoveDeletedGlyphsFromColor() {
  // Runs backwards, so a deletion does not shift the entries still to be looked at.
  for (int32_t i = ColorGlyphCount() - 1; i >= 0; --i)
    if (fColorGlyphs->GetItem(i).Glyph->States.Contains(gsDeletePending))
      fColorGlyphs->Delete(i);
}

namespace {

// fill="#RRGGBB" or stroke=..., with CPAL variables and opacity as asked.
std::string ColorAttributeToSVG(std::string_view aName, int32_t aEntry, uint32_t aColor, bool aIncludeCPAL) {
  std::string out(aName);
  // The colour is laid out as alpha, red, green, blue from the top byte down. 0x80FF0000 as a fill
  // gives fill="#FF0000" fill-opacity="0.50196078".
  const int64_t r = (aColor >> 16) & 0xFF, g = (aColor >> 8) & 0xFF, b = aColor & 0xFF;
  if (aEntry == kForegroundPaletteEntry)
    out += "=\"currentColor\"";
  else if (aIncludeCPAL)
    out += Format("=\"var(--color%d, #%.2X%.2X%.2X)\"", {aEntry, r, g, b});
  else
    out += Format("=\"#%.2X%.2X%.2X\"", {r, g, b});
  const uint32_t alpha = aColor >> 24;
  // Opaque colours get no opacity attribute. std::to_chars ignores the locale, so the decimal sign
  // is a point, as SVG requires.
  if (alpha != 255) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, alpha / 255.0, std::chars_format::fixed, 8).ptr;
    out += " " + std::string(aName) + "-opacity=\"" + std::string(buffer, end) + "\"";
  }
  return out;
}

} // namespace

void TGlyphContainer::ConvertCOLRtoSVG(bool aIncludeCPAL, bool aSingleLine, int32_t aStrokeWidth,
                                       int32_t aColorPaletteIndex) {
  // The old document goes even when there are no colour layers to replace it, and the change is
  // reported in both cases.
  fColorSVGDocument.Clear();
  if (ColorGlyphCount() > 0) {
    const TPalettesList& palettes = fFont.Palettes();
    const TFontPalette empty;
    // An index the font has no palette for falls back to an empty palette, so the layers are still
    // written.
    const TFontPalette& palette = palettes.ValidIndex(aColorPaletteIndex) ? palettes.Items(aColorPaletteIndex) : empty;
    // Font units run upwards and SVG coordinates downwards, so the group turns the y axis over.
    std::string text = "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\"><g transform=\"scale(1,-1)\">\r\n";
    for (int32_t i = 0; i < fColorGlyphs->Count(); ++i) {
      const TColorGlyph& layer = fColorGlyphs->GetItem(i);
      const TOutlineBase* outline = layer.Glyph->MainOutlineBase();
      if (!outline)
        continue;
      const uint32_t color = palette.GetColor(layer.PaletteEntryIndex);
      std::string attributes;
      // In single-line mode the path is stroked with the given width and must not be filled;
      // otherwise only a fill is written and the stroke width is not used.
      if (aSingleLine)
        attributes = "fill=\"none\" " + ColorAttributeToSVG("stroke", layer.PaletteEntryIndex, color, aIncludeCPAL) +
                     Format(" stroke-width=\"%d\" stroke-linecap=\"round\" stroke-linejoin=\"round\"", {aStrokeWidth});
      else
        attributes = ColorAttributeToSVG("fill", layer.PaletteEntryIndex, color, aIncludeCPAL);
      text += outline->ToPath(aSingleLine, attributes) + "\r\n";
    }
    text += "</g></svg>\r\n";
    fColorSVGDocument.Write(text.data(), static_cast<int64_t>(text.size()));
  }
  PropertyChanged();
}

TDoubleRect TGlyphContainer::BoundingBoxInk(const TBaseLayer& aLayer) {
  std::unique_ptr<TLayerInstance> instance = fLayers.InstanceNeededEx(aLayer);
  return instance->Layer().Outline().BoundingBoxInk();
}

void TGlyphContainer::ColorSVGDocumentFromStream(TStream& aStream, int64_t aSize) {
  // Refused before anything changes when the bytes are not there.
  if (aSize > 0)
    CheckStreamItems(aStream, 1, aSize);
  fColorSVGDocument.Clear();
  if (aSize > 0)
    fColorSVGDocument.CopyFrom(aStream, aSize);
  PropertyChanged();
}

void TGlyphContainer::ColorSVGDocumentFromStreamEx(TStream& aStream) {
  // Checks that the length itself is there before it is read; the called method then checks that
  // many bytes before it drops the old document.
  CheckStreamItems(aStream, 1, 4);
  ColorSVGDocumentFromStream(aStream, ReadUInt32BE(aStream));
}

void TGlyphContainer::ColorSVGDocumentToStreamEx(TStream& aStream) {
  // The counterpart of ColorSVGDocumentFromStreamEx: a big-endian 32-bit length, then the bytes.
  // The document is rewound because CopyFrom starts at the current position.
  WriteUInt32BE(aStream, static_cast<uint32_t>(fColorSVGDocument.Size()));
  fColorSVGDocument.SetPosition(0);
  aStream.CopyFrom(fColorSVGDocument, fColorSVGDocument.Size());
}

// --- Layers ------------------------------------------------------------------

TOutlineMetrics* TGlyphContainer::DefaultMetrics() const {
  TGlyphLayerMaster* layer = fLayers.DefaultMaster();
  return layer ? &layer->Metrics() : nullptr;
}

TGlyphLayerSelection* TGlyphContainer::MainSelection() const {
  TGlyphLayerMaster* layer = fLayers.DefaultMaster();
  return layer ? &layer->Selection() : nullptr;
}

bool TGlyphContainer::HasOutlineMetricsIssues() {
  if (!IsUsed())
    return false;
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    if (fLayers.Items(i).HasOutlineMetricsIssues())
      return true;
  TOutlineMetrics* own = DefaultMetrics();
  int32_t space = 0;
  // The last test is for the glyph of the no-break space, whose rounded advance must equal that of
  // the space. It is left out when the glyph is not mapped to U+00A0 or the font has no character
  // for U+0020.
  if (!own || fCodepoints.IndexOf(0xA0) < 0 || !fFont.Characters().Find(0x20, space))
    return false;
  const TOutlineMetrics* spaceMetrics = fFont.Characters().GetItem(space).Glyph().DefaultMetrics();
  return spaceMetrics && spaceMetrics->IntValueAW() != own->IntValueAW();
}

bool TGlyphContainer::HasColorMetricsIssues() {
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    if (fLayers.Items(i).HasColorMetricsIssues())
      return true;
  return false;
}

// --- Editing -------------------------------------------------------------------------------------------------

void TGlyphContainer::ClearMask() {
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    fLayers.Items(i).ClearMask();
}

void TGlyphContainer::CopyToMask() {
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    fLayers.Items(i).CopyToMask(false);
}

void TGlyphContainer::SwapWithMask() {
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    fLayers.Items(i).SwapWithMask();
}

void TGlyphContainer::RemoveAllOutlines() {
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    fLayers.Items(i).Outline().Clear();
}

void TGlyphContainer::DecomposeHybrids() { fLayers.DecomposeHybrids(); }

void TGlyphContainer::DeleteOpenContours() { fLayers.DeleteOpenContours(); }

void TGlyphContainer::ProcessElementsOutOfBounds() { fLayers.ProcessElementsOutOfBounds(); }

void TGlyphContainer::FixCompositeRecursion() {
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    fLayers.Items(i).FixCompositeRecursion();
}

void TGlyphContainer::InitCompositeConnections() {
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    fLayers.Items(i).Outline().InitCompositeConnections();
}

void TGlyphContainer::ConvertVariableComposites() {
  // Composites are decomposed only when the layers report a difference in the component matrix;
  // other interpolation issues leave them composite.
  if (fLayers.InterpolationIssues().Contains(lciOutlineGlyphMatrix))
    fLayers.Decompose();
}

void TGlyphContainer::SetAllBezierCurves(TBezierCurve aBezierCurve, double aTolerance, bool aKeepCompatible) {
  // The compatible way converts the layers together. The other way converts and optimizes each
  // layer on its own, with no regard to whether the layers still match.
  if (aKeepCompatible) {
    fLayers.ForceCompatibleCurves(aBezierCurve, aTolerance);
    return;
  }
  for (int32_t i = 0; i < fLayers.Count(); ++i) {
    TOutlineElements& elements = fLayers.Items(i).Outline().Elements();
    elements.SetAllBezierCurves(aBezierCurve, aTolerance);
    elements.OptimizeContours(0.5);
  }
}

void TGlyphContainer::SetAllBezierCurvesSel(const TElementSelection& aElementSelection, TBezierCurve aBezierCurve) {
  fLayers.KeepCompatibleCurves(aElementSelection, aBezierCurve);
}

void TGlyphContainer::ForceCubicBezierCurves() {
  // CFF outlines have no component references as TrueType glyphs do, so composites are taken apart
  // before the conversion. The quadratic counterpart leaves them in place.
  fLayers.Decompose();
  SetAllBezierCurves(bcCubicCFF, 0.5, true);
  fLayers.DeleteSinglePointContours();
}

void TGlyphContainer::ForceQuadraticBezierCurves() { SetAllBezierCurves(bcQuadraticTTF, 0.5, true); }

void TGlyphContainer::PerformSingleStroke() {
  // Works on the default master's outline alone, unlike PerformDoubleStroke, which goes through
  // the layers one by one.
  if (TOutlineElements* elements = MainOutline())
    elements->PerformSingleStroke();
}

void TGlyphContainer::PerformDoubleStroke() {
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    fLayers.Items(i).Outline().Elements().PerformDoubleStroke();
}

namespace {

// The member's glyph stands untransformed and has the advance (rounded) of
// aOwn in its own default master.
bool CarriesMetrics(const TCompositeMember& aMember, const TGlyphContainer* aGlyph, const TOutlineMetrics& aOwn) {
  const TOutlineMetrics* metrics = aGlyph ? aGlyph->DefaultMetrics() : nullptr;
  return metrics && aMember.IdentityMatrix() && metrics->IntValueAW() == aOwn.IntValueAW();
}

} // namespace

void TGlyphContainer::UpdateUseMyMetrics() {
  TOutlineMetrics* own = DefaultMetrics();
  TOutlineElements* elements = MainOutline();
  if (!own || !elements)
    return;
  std::vector<TCompositeMember*> members;
  for (int32_t i = 0; i < elements->Count(); ++i)
    if (TOutlineComponent* component = (*elements)[i].AsComponent())
      members.push_back(&component->Component());
  // All flags are cleared before one is set, so at most one component, the first that carries the
  // metrics, ends up with the flag.
  for (TCompositeMember* member : members)
    member->UseMetrics = false;
  for (TCompositeMember* member : members)
    if (CarriesMetrics(*member, ComponentGlyph(member->GetGlyph()), *own)) {
      member->UseMetrics = true;
      return;
    }
}

void TGlyphContainer::SetUseMetricsExpressions() {
  TOutlineMetrics* own = DefaultMetrics();
  TOutlineElements* elements = MainOutline();
  TOutlineComponent* first = nullptr;
  if (!own || !elements || !elements->FindFirstComponent(first))
    return;
  const TCompositeMember& member = first->Component();
  // Relies on the flag that UpdateUseMyMetrics sets, but looks at the metrics again, since they
  // may have changed after the flag was set. Only the first component is considered.
  if (!member.UseMetrics || !CarriesMetrics(member, ComponentGlyph(member.GetGlyph()), *own))
    return;
  Expressions[geLSB] = "base()";
  Expressions[geAW] = "base()";
  own->SetTarget(edLSB, etGlyph);
  own->SetTarget(edAW, etGlyph);
}

void TGlyphContainer::UpdateLinkedMetrics(bool aInvalidateBoundingBoxes) {
  if (States.Contains(gsProcessedLinkedMetrics))
    return;
  ChangeStates({gsProcessedLinkedMetrics}, {gsChanging});
  // The marker also stops linked metrics that lead back here. Inside the
  // font's update bracket it stays until the bracket resets the states, so
  // the glyphs that link to this one do not work it out again; outside any
  // bracket nothing would reset it, so the call is a bracket of its own. A
  // pass that fails leaves it unset, free to be tried again.
  struct TMarker {
    TGlyphContainer& Glyph;
    bool Keep = false;
    ~TMarker() {
      if (!Keep)
        Glyph.States.Exclude(gsProcessedLinkedMetrics);
    }
  } marker{*this};
  for (int32_t i = 0; i < fLayers.Count(); ++i) {
    // The outline is marked as changed before the metrics of the same layer are updated, so they
    // do not work from an old bounding box.
    if (aInvalidateBoundingBoxes)
      fLayers.Items(i).Outline().Changed();
    fLayers.Items(i).Metrics().UpdateLinkedMetrics();
  }
  marker.Keep = fFont.UpdateCount() > 0;
}

// Marks the glyphs that this one uses, not the glyph itself. Flags are only added, so those of
// former members have to be cleared before a pass over the glyphs.
void TGlyphContainer::UpdateGlyphMemberFlags() {
  TOutlineBase* outline = fLayers.HasComponents() ? MainOutlineBase() : nullptr;
  TOutlineElements* elements = outline && outline->Elements().HasComponents() ? &outline->Elements() : nullptr;
  for (int32_t i = 0; elements && i < elements->Count(); ++i)
    if (TOutlineComponent* component = (*elements)[i].AsComponent())
      if (TGlyphContainer* glyph = ComponentGlyph(component->Component().GetGlyph()))
        glyph->DoFlagChange({gfIsCompositeGlyphMember}, {});
  for (int32_t i = 0; i < ColorGlyphCount(); ++i)
    fColorGlyphs->GetItem(i).Glyph->DoFlagChange({gfIsColorGlyphMember}, {});
}

void TGlyphContainer::DoPositionGlyphMembers() {
  if (States.Contains(gsAutoAttachProcessed))
    return;
  // Set before any work, so components that lead back to this glyph return at once. It is not
  // taken back here, so later calls do nothing until the states are cleared.
  ChangeStates({gsAutoAttachProcessed, gsPropertyChanged}, {});
  {
    // Unlocked however the positioning ends.
    struct TAnchorLock {
      TGlyphAnchors& Anchors;
      TGlyphContainer& Glyph;
      TAnchorLock(TGlyphAnchors& aAnchors, TGlyphContainer& aGlyph) : Anchors(aAnchors), Glyph(aGlyph) {
        Anchors.LockAnchors(Glyph, true);
      }
      ~TAnchorLock() { Anchors.LockAnchors(Glyph, false); }
      // A copy would release the anchors a second time, and too early.
      TAnchorLock(const TAnchorLock&) = delete;
      TAnchorLock& operator=(const TAnchorLock&) = delete;
    } lock(fFont.FeatureSet().GlyphAnchors(), *this);
    fLayers.DoPositionGlyphMembers();
  }
  // Runs after the anchors are released and the components have their new places, as moved
  // components can change the bounds that side bearings depend on.
  UpdateLinkedMetrics(false);
}

void TGlyphContainer::CollectMasters(TFontMasterReferenceList& aMasters) {
  for (int32_t i = 0; i < fLayers.Count(); ++i)
    aMasters.AddUnique(&fLayers.Items(i).Master());
  // Masters that only the anchors use are added as well, so the list can hold more than the
  // layers' own masters.
  fFont.FeatureSet().GlyphAnchors().CollectMasters(*this, aMasters);
}

TOutlineFont& TGlyphContainer::FontContainer() { return fFont; }

std::unique_ptr<TOutlineInstance> TGlyphContainer::InstanceNeededEx(TBaseLayer* aBaseLayer) {
  // Null stands for the default master.
  if (!aBaseLayer)
    aBaseLayer = fFont.FontMasters().DefaultMaster();
  return fLayers.InstanceNeededEx(*aBaseLayer);
}

TOutlineElements* TGlyphContainer::MainOutline() {
  TOutlineBase* outline = MainOutlineBase();
  return outline ? &outline->Elements() : nullptr;
}

// A glyph counts as using itself, which MainOutlineUsesGlyph does not assume: that one looks only
// at the components of the main outline.
bool TGlyphContainer::UsesGlyph(int32_t aGlyphIndex) { return aGlyphIndex == fIndex || fLayers.UsesGlyph(aGlyphIndex); }

bool TGlyphContainer::MainOutlineUsesGlyph(int32_t aGlyphIndex) {
  TOutlineBase* outline = fLayers.HasComponents() ? MainOutlineBase() : nullptr;
  return outline && outline->UsesGlyph(aGlyphIndex);
}

bool TGlyphContainer::Memoised(TGlyphContainerState aResult, TGlyphContainerState aProcessed,
                               const std::function<bool()>& aAsk) {
  // Two states hold three answers: the result state means yes, the processed state alone means no
  // or still being asked, and neither means not asked yet. A result state set elsewhere, such as
  // gsChanged after an edit, answers at once.
  if (States.Contains(aResult))
    return true;
  if (States.Contains(aProcessed))
    return false;
  // Set before the question goes out. If A contains B and B leads back to A, the second question
  // to A finds this state and gets false instead of recursing without end.
  States.Include(aProcessed);
  if (!aAsk())
    return false;
  States.Include(aResult);
  return true;
}

bool TGlyphContainer::HasChangedDependancy() {
  return Memoised(gsChanged, gsProcessedChanged, [this] { return fLayers.HasChangedDependancy(); });
}

TGlyphContainerStates TGlyphContainer::HasChangingDependancy() {
  // Not memoised: the glyph's own states and those reported by the layers are merged on each call.
  return TGlyphContainerStates::FromBits(States.Bits() | fLayers.HasChangingDependancy().Bits());
}

bool TGlyphContainer::HasMemberChanges() {
  return Memoised(gsOutlineChanged, gsProcessedOutlineChanged, [this] { return fLayers.HasMemberChanges(); });
}

double TGlyphContainer::HorDiff() {
  TGlyphLayerMaster* layer = fLayers.DefaultMaster();
  return layer ? layer->Metrics().HorDiff() : 0;
}

// Goes through the font, which can then remove the mappings to this glyph on its side as well.
void TGlyphContainer::ClearCodePoints() { fFont.DeleteByGlyph(*this); }

} // namespace qv::fontengine
