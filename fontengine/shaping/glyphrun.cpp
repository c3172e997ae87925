/*
 * Turns text into glyph entries, groups them into segments and rewrites those entries as lookups
 * apply. Text enters through AddString, AddText or AddSmartText and reaches AddGlyph, which either
 * joins the last segment or starts a new one by script, direction, location and newline. Prepare
 * then settles segments that have no script and starts the clock, and the Store methods substitute
 * or position entries, record trace actions where a segment has debug data, and move the run
 * index. Numbers for marks after a ligature may be owed rather than written, so code that shifts
 * positions settles them first. Look-ups are remembered per thread for code points and, while a
 * TFontFixed guard lives, per run for glyphs.
 */
#include "fontengine/shaping/glyphrun.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/layout/anchors.h"
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/glyphindex.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/smarttext.h"
#include "fontengine/shaping/unicodescripts.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <iterator>
#include <span>

namespace qv::fontengine {

// What entries take from a code point's Unicode data, remembered per thread
// for recent code points: the tables are loaded once and never change.
struct TCodepointFacts {
  // Marks an unused slot. Callers of FactsOf pass code points of 0 or more, so a fresh slot cannot
  // match by accident.
  int64_t Codepoint = -1;
  const TUnicodeMapping* Mapping = nullptr;
  // What an entry for the code point starts with: the mapping's direction
  // and category, and its joining type (the Arabic shaping entry's, else
  // transparent for marks and format characters and non-joining for the
  // rest; OTJTUndefined for all without the shaping table).
  TBidiClass Bidi = bcUnknown;
  TGeneralCategory Category = gcUnassigned;
  TOpenTypeJoiningTypes Joining = OTJTUndefined;
  // The default 0 counts as neutral in IsNeutralScript, so an entry without a code point can join
  // a segment of any script.
  uint32_t Script = 0;
  // Whether the script runs right to left.
  bool RightToLeft = false;
};

namespace {

// Scripts 0, 1 and 2 do not decide a segment. Such a character joins whatever segment it follows,
// and a segment that has only such characters takes the script of the first other one that joins
// it, or the default script in Prepare.
bool IsNeutralScript(uint32_t aScript) { return aScript <= 2; }

// Reduces a segment's direction to left to right, right to left, Arabic letter or unknown. Prepare
// tests for bcUnknown to find Arabic segments still without a direction, so weaker classes have to
// end up there.
TBidiClass StoredBidiClass(TBidiClass aValue) {
  return aValue == bcLeftToRight || aValue == bcRightToLeft || aValue == bcArabicLetter ? aValue : bcUnknown;
}

template <class... A>
std::string Printf(const char* aFormat, A... aArgs) {
  // The first pass writes nothing and returns the length, the second fills a string of that size.
  // For "%d" with 42, n is 2 and the second call gets a size of 3, its terminator landing on the
  // string's own. A formatting error gives a negative n and so an empty text.
  const int n = std::snprintf(nullptr, 0, aFormat, aArgs...);
  std::string text(size_t(std::max(n, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, aFormat, aArgs...);
  return text;
}

// Relies on the letter categories standing first in the enumeration, up to and including
// gcOtherLetter. Reordering the enumeration would change which entries can take Latin joining
// forms.
bool IsLetter(TGeneralCategory aCategory) { return aCategory <= gcOtherLetter; }

// The joining type an entry takes when the shaping table has no entry for
// its character.
TOpenTypeJoiningTypes DefaultJoining(TGeneralCategory aCategory) {
  return aCategory == gcNonspacingMark || aCategory == gcEnclosingMark || aCategory == gcFormat ? OTJTTransparent
                                                                                                : OTJTNonJoining;
}

// Looks the code point's facts up into the slot.
[[gnu::noinline]] void FillFacts(TCodepointFacts& aSlot, int32_t aCodepoint) {
  // Every field is written again, because the slot may still hold the facts of another code point
  // that shares its index.
  aSlot.Codepoint = aCodepoint;
  aSlot.Mapping = UnicodeNames().GetUnicodeCodePointInfo(aCodepoint);
  aSlot.Bidi = aSlot.Mapping ? aSlot.Mapping->BidiClass : bcUnknown;
  aSlot.Category = aSlot.Mapping ? aSlot.Mapping->GeneralCategory : gcUnassigned;
  const TUnicodeArabicShapingEntries& shaping = UnicodeArabicShapingEntries();
  aSlot.Joining = OTJTUndefined;
  // With an empty shaping table the type stays undefined for all characters, and HasJoiningForm
  // then finds no form for them in right-to-left text. With a table, only the characters it does
  // not list fall back to their category.
  if (shaping.Count() > 0) {
    aSlot.Joining = shaping.GetArabicShapingEntry(uint32_t(aCodepoint));
    if (aSlot.Joining == OTJTUndefined)
      aSlot.Joining = DefaultJoining(aSlot.Category);
  }
  aSlot.Script = UnicodeScripts().GetScript(aCodepoint);
  aSlot.RightToLeft = IsRightToLeftScript(aSlot.Script);
}

// The hit is inline; the look-up of a new code point is not.
inline const TCodepointFacts& FactsOf(int32_t aCodepoint) {
  // Each code point has exactly one slot, so those 1024 apart displace each other: U+0041 (65) and
  // U+0441 (1089) both use slot 65. A returned reference therefore holds its facts only until this
  // thread asks for another code point of the same slot, and users copy the fields they need.
  constexpr size_t kSlots = 1024;
  [[gnu::tls_model("initial-exec")]] thread_local TCodepointFacts facts[kSlots];
  TCodepointFacts& slot = facts[uint32_t(aCodepoint) % kSlots];
  if (slot.Codepoint != aCodepoint) [[unlikely]]
    FillFacts(slot, aCodepoint);
  return slot;
}

// The facts of an entry without a code point.
const TCodepointFacts& NoCodepointFacts() {
  // Made once, on first use. The category stays unassigned, so with a shaping table the joining
  // type becomes non-joining; the script stays 0 and the mapping null.
  static const TCodepointFacts facts = [] {
    TCodepointFacts made;
    if (UnicodeArabicShapingEntries().Count() > 0)
      made.Joining = DefaultJoining(made.Category);
    return made;
  }();
  return facts;
}


// An entry's name as the trace shows it, taken when the text is made; the
// entry itself may be gone by then, its glyph stays with the font.
struct TTraceName {
  const TGlyphContainer* Glyph;
  bool NewLine;

  explicit TTraceName(const TGlyphPositioning& aEntry) : Glyph(&aEntry.Glyph()), NewLine(aEntry.IsNewLine()) {}
  std::string Text() const { return NewLine ? "newline" : Glyph->Name(); }
};

std::string TraceNames(const std::vector<TTraceName>& aNames) {
  std::string names;
  for (const TTraceName& name : aNames)
    names += (names.empty() ? "" : " ") + name.Text();
  return names;
}

// Whether a value reads as kerning in the trace: its x advance alone (left
// to right), or x advance and x placement equal (right to left).
bool IsKernValue(const TGlyphPosValue& aValue, bool aLTR) {
  // Left to right, an x advance of -40 with the other fields 0 is kerning; right to left, it needs
  // an x placement of -40 as well. A value of all zeros passes both tests, which is why the users
  // ask IsEmpty as well.
  return aLTR ? !aValue.XPlacement && !aValue.YPlacement && !aValue.YAdvance
              : !aValue.YAdvance && !aValue.YPlacement && aValue.XAdvance == aValue.XPlacement;
}

// A value record's trace text, kept until the text is made.
struct TTraceValue {
  TGlyphPosValue Value;
  bool Kern;
  std::string Own;

  TTraceValue(const TGlyphPosValue& aValue, bool aLTR, std::string_view aOwnText)
      : Value(aValue), Kern(IsKernValue(aValue, aLTR)) {
    // The text arrives as a view and is read later, so it is copied here, and only when Text()
    // will fall back to it. The condition has to agree with ValueTextNeeded, by which a caller can
    // tell whether the text is wanted at all.
    if (!aValue.IsEmpty() && !Kern)
      Own = aOwnText;
  }
  std::string Text() const {
    if (Value.IsEmpty())
      return "no change";
    return Kern ? Printf("kern value (%d)", int(Value.XAdvance)) : Own;
  }
};

// The source's actions, with room for the one the store adds.
void TakeActions(TOTLFDebugActionList& aTo, const TOTLFDebugActionList& aFrom) {
  aTo.reserve(aFrom.size() + 1);
  aTo.assign(aFrom.begin(), aFrom.end());
}

} // namespace

// One generator is shared by all runs. InitialState seeds it with 123 when a run is made or
// cleared, so the same work after that draws the same numbers, while the end of a run seeds it
// from the clock. Making or clearing any run therefore restarts the sequence for the others too.
std::mt19937& ShapingRandom() {
  static std::mt19937 generator(123);
  return generator;
}

// --- TGlyphPositioning --------------------------------------------------------------------------

// The class is final: every block asked for has its size, so the pool's
// size class is known when this is compiled.
void* TGlyphPositioning::operator new([[maybe_unused]] size_t aSize) {
  assert(aSize == sizeof(TGlyphPositioning));
  return PoolAllocateInline(sizeof(TGlyphPositioning));
}

// The block must go back with the size it was taken with. TGlyphEntryList::clear does not come
// through here: it ends the entries itself and returns their blocks in bulk with that same size.
void TGlyphPositioning::operator delete(void* aBlock, [[maybe_unused]] size_t aSize) noexcept {
  assert(aSize == sizeof(TGlyphPositioning));
  PoolFreeInline(aBlock, sizeof(TGlyphPositioning));
}

// Inline in the constructors and Renew: an entry that finds its layer in
// the memo costs a few loads.
inline void TGlyphPositioning::InitLayer(const TBaseLayer& aLayer) {
  // A copy of the glyph's type at this moment. The ligature numbering stops at entries whose copy
  // says ligature, so it has to be taken anew whenever the entry's glyph changes.
  fOrgOTTypeUsed = fGlyph->OTTypeUsed();
  // While AddString runs the font does not change: a glyph's master layer
  // and metrics at a location are taken once.
  TGlyphRun::TGlyphMemo* memo = fScriptSegment->fRoot ? fScriptSegment->fRoot->fGlyphMemo : nullptr;
  TGlyphRun::TGlyphMemo::TLayerSlot* slot = nullptr;
  if (memo) {
    // The multiplication spreads the pointer's bits upwards and the top byte, 0 to 255, picks the
    // slot; the low bits of a pointer are alike through alignment and would spread badly. Two
    // glyphs that meet in a slot overwrite each other, which costs a repeated look-up but gives no
    // wrong answer, since the glyph is compared as well.
    const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(fGlyph)) * 0x9E3779B97F4A7C15u;
    slot = &memo->Layers[size_t(key >> 56) % TGlyphRun::TGlyphMemo::kSlots];
    // The location is compared by address, not by content. The layer object must therefore stay
    // alive and unchanged as long as the memo is in use.
    if (slot->Glyph == fGlyph && slot->Location == &aLayer) [[likely]] {
      // Matters for Renew: the entry may still own an interpolated layer from its former glyph,
      // while the remembered layer belongs to the glyph itself.
      fInstanceObject.reset();
      fLayer = slot->Layer;
      fXPlacementVal = slot->XPlacement;
      fLeftSideBearing = slot->LeftSideBearing;
      fAdvanceWidth = slot->AdvanceWidth;
      return;
    }
  }
  // Taking the layer and its metrics is out of line: most entries find them.
  [this, &aLayer, slot]() __attribute__((noinline)) {
    TakeLayer(aLayer);
    TOutlineMetrics& metrics = fLayer->Metrics();
    // The x placement starts at minus the layer's rounded horizontal offset, so an offset of 12
    // starts it at -12. SetLayoutPosValue adds to this start, and StoreMark replaces it with 0.
    fXPlacementVal = int16_t(-RoundToInt(metrics.HorizontalOffset()));
    fLeftSideBearing = metrics.IntValueLSB();
    fAdvanceWidth = metrics.IntValueAW();
    // Only a master's layer is shared; an interpolated one is the entry's own.
    if (slot && !fInstanceObject)
      *slot = {fGlyph, &aLayer, fLayer, fXPlacementVal, fLeftSideBearing, fAdvanceWidth};
  }();
}

// Answers from the run's memo when there is one, otherwise asks the glyph each time. The slot is
// chosen as in InitLayer, and a glyph found in a slot held by another takes it over.
int32_t TGlyphPositioning::PreferredCodePointOf(const TScriptSegment& aScriptSegment, TGlyphContainer& aGlyph) {
  TGlyphRun::TGlyphMemo* memo = aScriptSegment.fRoot ? aScriptSegment.fRoot->fGlyphMemo : nullptr;
  if (!memo)
    return aGlyph.PreferredCodePoint();
  const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(&aGlyph)) * 0x9E3779B97F4A7C15u;
  TGlyphRun::TGlyphMemo::TPreferredSlot& slot = memo->Preferred[size_t(key >> 56) % TGlyphRun::TGlyphMemo::kSlots];
  if (slot.Glyph != &aGlyph) {
    slot.Glyph = &aGlyph;
    slot.Codepoint = aGlyph.PreferredCodePoint();
  }
  return slot.Codepoint;
}

TGlyphPositioning::TGlyphPositioning(TScriptSegment& aScriptSegment, TGlyphContainer& aGlyph,
                                     const TBaseLayer& aLayer, TSmartChar* aSmartChar, int32_t aOriginalCodepoint)
    : TGlyphPositioning(aScriptSegment, aGlyph, aLayer, aSmartChar, aOriginalCodepoint,
                        aOriginalCodepoint >= 0 ? FactsOf(aOriginalCodepoint) : NoCodepointFacts()) {}

// Inline where the run makes its entries, one per character.
[[gnu::always_inline]] inline TGlyphPositioning::TGlyphPositioning(TScriptSegment& aScriptSegment,
                                                                   TGlyphContainer& aGlyph, const TBaseLayer& aLayer,
                                                                   TSmartChar* aSmartChar, int32_t aOriginalCodepoint,
                                                                   const TCodepointFacts& aFacts)
    : fScriptSegment(&aScriptSegment), fGlyph(&aGlyph), fSmartChar(aSmartChar), fOriginalCodepoint(aOriginalCodepoint),
      fUnicodeMapping(aFacts.Mapping), fBidiClass(aFacts.Bidi), fJoiningType(aFacts.Joining),
      fOriginalGeneralCategory(aFacts.Category), fSequenceMark(++aScriptSegment.fSequenceClock) {
  // The smart character follows the newest entry made for it. When an entry is made from another,
  // this also takes it away from the source, whose destructor then leaves it alone.
  if (fSmartChar)
    fSmartChar->SetDestination(this);
  InitLayer(aLayer);
}

TGlyphPositioning::TGlyphPositioning(TScriptSegment& aScriptSegment, TGlyphContainer& aGlyph,
                                     const TBaseLayer& aLayer, const TGlyphPositioning& aOrgGlyphPositioning)
    : fScriptSegment(&aScriptSegment), fGlyph(&aGlyph), fSequenceMark(++aScriptSegment.fSequenceClock) {
  // Several entries made from one source each claim its smart character, and the last one made
  // keeps it. StoreSubstitutionMultiple makes its outputs from last to first, so the first output
  // ends up with it.
  SetSmartChar(aOrgGlyphPositioning.fSmartChar);
  // The code point's own direction, category and joining type give way
  // to the source's.
  const int32_t codepoint = PreferredCodePointOf(aScriptSegment, aGlyph);
  // The code point is the new glyph's own and may be negative when it has none; the mapping
  // follows it. Category, joining type and direction stay those of the source, so joining checks
  // after a substitution still see the original character. Actions and ligature numbers are not
  // taken here, the Store methods copy them.
  fOriginalCodepoint = codepoint;
  fUnicodeMapping = codepoint >= 0 ? FactsOf(codepoint).Mapping : nullptr;
  fOriginalGeneralCategory = aOrgGlyphPositioning.fOriginalGeneralCategory;
  fJoiningType = aOrgGlyphPositioning.fJoiningType;
  fBidiClass = aOrgGlyphPositioning.fBidiClass;
  InitLayer(aLayer);
}

// Remakes the entry for another glyph at the same address. Its actions and its ligature and
// component numbers are left as they are, its own links are cleared, and a fresh sequence mark
// makes it count as newly made. Links that other entries hold to it are not touched, so the caller
// forgets those first, and afterwards tells the list through Renewed that the glyph has changed.
void TGlyphPositioning::Renew(TScriptSegment& aScriptSegment, TGlyphContainer& aGlyph, const TBaseLayer& aLayer) {
  fScriptSegment = &aScriptSegment;
  fGlyph = &aGlyph;
  fSequenceMark = ++aScriptSegment.fSequenceClock;
  if (fSmartChar)
    fSmartChar->SetDestination(this);
  // Category, joining type and direction stay the entry's.
  const int32_t codepoint = PreferredCodePointOf(aScriptSegment, aGlyph);
  fOriginalCodepoint = codepoint;
  fUnicodeMapping = codepoint >= 0 ? FactsOf(codepoint).Mapping : nullptr;
  fIsCurrent = false;
  fScale = 0;
  fGlyphDrawMode = gdmMonochrome;
  fLeft = fRight = fBase = fTop = fBottom = 0;
  fLineHeight = 0;
  fXAdvance = fYAdvance = 0;
  fPlacementGlyphMarkPos = fConnectGlyphCursNext = fConnectGlyphCursPrev = fPlacementGlyphAdjkPos = nullptr;
  fXPlacementMrk = fYPlacement = 0;
  fCursiveAdjust = false;
  NeedsCursAlignment = false;
  fBoundingBoxRetrieved = false;
  fOutlineBoundingBox = TDoubleRect();
  fIncludeGSUB = true;
  InitLayer(aLayer);
}

TGlyphPositioning::~TGlyphPositioning() {
  // A smart character never points at a freed entry.
  if (fSmartChar && fSmartChar->Destination() == this)
    fSmartChar->SetDestination(nullptr);
}

// A link that is set also raises the segment's fHasLinks, and setting null does not lower it.
// ForgetLinksTo returns at once while the flag is down, so code that writes a link field directly,
// as StorePair and StoreMark do, has to raise the flag itself.
void TGlyphPositioning::SetPlacementGlyphMarkPos(TGlyphPositioning* aValue) {
  fPlacementGlyphMarkPos = aValue;
  fScriptSegment->fHasLinks = fScriptSegment->fHasLinks || aValue;
}

void TGlyphPositioning::SetPlacementGlyphAdjkPos(TGlyphPositioning* aValue) {
  fPlacementGlyphAdjkPos = aValue;
  fScriptSegment->fHasLinks = fScriptSegment->fHasLinks || aValue;
}

void TGlyphPositioning::SetConnectGlyphCursNext(TGlyphPositioning* aValue) {
  fConnectGlyphCursNext = aValue;
  fScriptSegment->fHasLinks = fScriptSegment->fHasLinks || aValue;
}

void TGlyphPositioning::SetConnectGlyphCursPrev(TGlyphPositioning* aValue) {
  fConnectGlyphCursPrev = aValue;
  fScriptSegment->fHasLinks = fScriptSegment->fHasLinks || aValue;
}

void TGlyphPositioning::SetSmartChar(TSmartChar* aSmartChar) {
  fSmartChar = aSmartChar;
  if (fSmartChar)
    fSmartChar->SetDestination(this);
}

void TGlyphPositioning::InitCodepoint(int32_t aCodepoint) {
  InitCodepoint(aCodepoint, aCodepoint >= 0 ? &FactsOf(aCodepoint) : nullptr);
}

// Null facts stand for no code point. Unlike Renew, this replaces direction, category and joining
// type together with the code point.
void TGlyphPositioning::InitCodepoint(int32_t aCodepoint, const TCodepointFacts* aFacts) {
  const TCodepointFacts& facts = aFacts ? *aFacts : NoCodepointFacts();
  fOriginalCodepoint = aCodepoint;
  fUnicodeMapping = facts.Mapping;
  fBidiClass = facts.Bidi;
  fOriginalGeneralCategory = facts.Category;
  fJoiningType = facts.Joining;
}

void TGlyphPositioning::TakeLayer(const TBaseLayer& aLayer) {
  // What InstanceNeededEx would make, without an instance for a master's layer.
  TGlyphLayers& layers = fGlyph->Layers();
  TGlyphLayerNew* master = nullptr;
  // A master's location is looked up by its master, any other by the layer itself. When the
  // location is not enabled or the glyph has no such layer, an instance is made below.
  if (aLayer.Enabled())
    master = aLayer.IsMaster() ? layers.FindByMaster(fScriptSegment->MasterOf(aLayer)) : layers.FindByLayer(aLayer);
  if (master) {
    fInstanceObject.reset();
    fLayer = master;
    return;
  }
  // The entry owns this instance and fLayer points into it, so the two must be replaced together.
  fInstanceObject = layers.InstanceNeededEx(aLayer);
  fLayer = &fInstanceObject->Layer();
}

TGlyphLayerNew& TGlyphPositioning::Layer() const { return *fLayer; }

TGlyphOpenTypeType TGlyphPositioning::OrgOTTypeUsed() const { return fGlyph->OTTypeUsed(); }

std::string TGlyphPositioning::GlyphName() const { return IsNewLine() ? "newline" : fGlyph->Name(); }

std::string TGlyphPositioning::GlyphType() const {
  // Indexed by the type's value, so the words must keep the order of the enumeration with gotAuto
  // last. A value above that gives an empty text.
  static const char* const kWords[] = {"Unassigned", "Base", "Ligature", "Mark", "Component", "Automatic"};
  const TGlyphOpenTypeType type = OrgOTTypeUsed();
  return type <= gotAuto ? kWords[type] : "";
}

bool TGlyphPositioning::IsSelected() const { return fSmartChar && fSmartChar->InSelection(); }

bool TGlyphPositioning::IsPlaceholder() const { return fSmartChar && fSmartChar->CharType() == ctPlaceholder; }

void TGlyphPositioning::SetLayoutPosValue(int16_t aXPlacement, int16_t aYPlacement, int16_t aXAdvance,
                                          int16_t aYAdvance) {
  // Values are added, so several lookups build up on one entry: an x advance of -20 followed by
  // -15 makes -35. Each sum is cut back to 16 bits and wraps when it leaves that range.
  fXAdvance = int16_t(fXAdvance + aXAdvance);
  fYAdvance = int16_t(fYAdvance + aYAdvance);
  fXPlacementVal = int16_t(fXPlacementVal + aXPlacement);
  fYPlacement = int16_t(fYPlacement + aYPlacement);
}

void TGlyphPositioning::Scroll(double aX, double aY) {
  fLeft += aX;
  fRight += aX;
  fBase += aY;
  fTop += aY;
  fBottom += aY;
}

// The x placement goes to 0 here, not back to the start value InitLayer derives from the layer's
// offset.
void TGlyphPositioning::ResetPosition() {
  fLeft = fBase = 0;
  fXAdvance = fYAdvance = 0;
  fXPlacementVal = fXPlacementMrk = fYPlacement = 0;
  fBoundingBoxRetrieved = false;
}

TDoubleRect TGlyphPositioning::OutlineBoundingBox() {
  if (!fBoundingBoxRetrieved) {
    const TDoubleRect box = Layer().BoundingBoxByMode(fGlyphDrawMode);
    // Boxes of the model put either y first; the cell's top is the smaller pixel y.
    const double x1 = fLeft + box.Left * fScale, x2 = fLeft + box.Right * fScale;
    // Font units grow upwards and pixels downwards, so y is subtracted from the base line. With a
    // base of 100, a scale of 0.1, a top of 700 and a bottom of -200, the values are 30 and 120,
    // and the smaller becomes the top.
    const double y1 = fBase - box.Top * fScale, y2 = fBase - box.Bottom * fScale;
    fOutlineBoundingBox = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    fBoundingBoxRetrieved = true;
  }
  return fOutlineBoundingBox;
}

// Judges by the category of the glyph now shown, not by the category the entry kept from its
// original character. A glyph without a code point, or with one the Unicode data does not hold,
// falls back to ActsAsMark.
bool TGlyphPositioning::ActsAsMark2() const {
  const int32_t cp = fGlyph->PreferredCodePoint();
  const TUnicodeMapping* mapping = cp >= 0 ? UnicodeNames().GetUnicodeCodePointInfo(cp) : nullptr;
  if (!mapping)
    return ActsAsMark();
  const TGeneralCategory c = mapping->GeneralCategory;
  return c == gcNonspacingMark || c == gcEnclosingMark || c == gcFormat;
}

std::string TGlyphPositioning::ExtendedGlyphInfo() const {
  return Printf("%s glyphtype: %s pos(%.2f, %.2f) lsb: %d aw: %d xy(%d, %d) wh(%d, %d)", GlyphName().c_str(),
                GlyphType().c_str(), fLeft, fBase, LeftSideBearing(), AdvanceWidth(), int(fXPlacementVal),
                int(fYPlacement), int(fXAdvance), int(fYAdvance));
}

std::string TGlyphPositioning::PositioningToText() const {
  return Printf("%s (%s) :xy (%d, %d) wh (%d, %d)", GlyphName().c_str(), GlyphType().c_str(), int(fXPlacementVal),
                int(fYPlacement), int(fXAdvance), int(fYAdvance));
}

// Toggles rather than joins: an entry in both lists is taken out, one only in the other list is
// added. [A, B] merged with [B, C] gives [A, C]. The other list must be a different object, as
// this one changes inside the loop.
void TGlyphPositioningList::Merge(const TGlyphPositioningList& aOtherList) {
  for (TGlyphPositioning* entry : aOtherList) {
    auto found = std::find(begin(), end(), entry);
    if (found == end())
      push_back(entry);
    else
      erase(found);
  }
}

// --- TGlyphEntryList --------------------------------------------------------------------------

void TGlyphEntryList::MoveGap(size_t aAt) const {
  // The entries lie in one array with a gap of unused slots, and the glyphs lie in a second array
  // with the same gap. Entries before the gap sit at their own index, the later ones fGapSize
  // further on. Without a gap only its position is noted.
  if (fGapSize == 0) {
    fGapAt = aAt;
    return;
  }
  auto move = [&](auto& aSlots) {
    const auto slots = aSlots.begin();
    // The entries between the old and new position cross the gap. With the gap at 4 and 16 wide,
    // moving it to 2 takes slots 2 and 3 to 18 and 19; moving it to 6 instead takes slots 20 and
    // 21 to 4 and 5. Source and target can overlap, so the first case copies from the back and the
    // second from the front.
    if (aAt < fGapAt)
      std::move_backward(slots + std::ptrdiff_t(aAt), slots + std::ptrdiff_t(fGapAt),
                         slots + std::ptrdiff_t(fGapAt + fGapSize));
    else if (aAt > fGapAt)
      std::copy(slots + std::ptrdiff_t(fGapAt + fGapSize), slots + std::ptrdiff_t(aAt + fGapSize),
                slots + std::ptrdiff_t(fGapAt));
  };
  move(fSlots);
  move(fGlyphs);
  fGapAt = aAt;
}

void TGlyphEntryList::insert(size_t aAt, std::unique_ptr<TGlyphPositioning> aEntry) {
  if (fGapSize == 0) {
    // A new gap, wide enough for a run of insertions to come.
    const size_t width = std::max<size_t>(16, size() / 16);
    fSlots.insert(fSlots.begin() + std::ptrdiff_t(aAt), width, nullptr);
    fGlyphs.insert(fGlyphs.begin() + std::ptrdiff_t(aAt), width, nullptr);
    fGapAt = aAt;
    fGapSize = width;
  } else {
    MoveGap(aAt);
  }
  // Both arrays are written at the same index; the searches read only the glyph array, so it has
  // to match the entries. The glyph is read before release() empties the pointer.
  fGlyphs[aAt] = aEntry->fGlyph;
  Kept(aEntry->fGlyph);
  fSlots[aAt] = aEntry.release();
  ++fGapAt;
  --fGapSize;
  Changed(aAt);
}

// Deletes the entries at the given positions, which must be ascending and without repeats and are
// counted before any removal. Positions 3, 5 and 6 are removed as 3, 4 and 4. Links to these
// entries must already be forgotten, because the entries are freed here.
void TGlyphEntryList::erase_ascending(const int32_t* aPositions, size_t aCount) {
  if (aCount == 0)
    return;
  Changed(size_t(aPositions[0]));
  // Each one taken out moves the later positions down by one.
  for (size_t k = 0; k < aCount; ++k)
    delete Remove(size_t(aPositions[k]) - k);
}

void TGlyphEntryList::Keep(const TGlyphContainer& aGlyph) { fKeptGlyphs->Add(aGlyph); }

void TGlyphEntryList::clear() {
  // One sweep: the entries are ended in order, then their blocks go back
  // to the pool together.
  MoveGap(size());
  const size_t n = size();
  for (size_t i = 0; i < n; ++i)
    fSlots[i]->~TGlyphPositioning();
  // With the gap moved to the end the first n slots are exactly the live entries, which lets the
  // pool take them as one array. The destructors have to be finished by now, since they read the
  // entries to detach the smart characters.
  PoolFreeAll(reinterpret_cast<void* const*>(fSlots.data()), n, sizeof(TGlyphPositioning));
  fSlots.clear();
  fGlyphs.clear();
  fGapAt = fGapSize = 0;
  Changed(0);
}

// --- TScriptSegment ---------------------------------------------------------------------------

TScriptSegment::TScriptSegment() : fDetachedLocation(std::make_unique<TVarTuple>()) {}

TScriptSegment::TScriptSegment(TGlyphRun& aRoot, uint32_t aScript, TBidiClass aBidiClass, const TBaseLayer& aLayer)
    : fRoot(&aRoot), fBidiClass(StoredBidiClass(aBidiClass)), fScript(aScript),
      fLayerInstance(std::make_unique<TBaseLayerInstance>()) {
  fLayerInstance->SetLayer(const_cast<TBaseLayer&>(aLayer));
  // Comes after the layer is set, because LayerRef() reads it from the layer instance.
  fMetricsInstance = std::make_unique<TMetricsInstance>(aRoot.FontContainer().FontMasters(), LayerRef());
  // Debug data exists only when the run records a trace at this moment. A null fDebugData is what
  // makes the Store and Trace methods skip their trace work later.
  if (aRoot.TraceRecording())
    fDebugData = &aRoot.DebugRoot().AddSegmentNode(aScript);
}

TScriptSegment::~TScriptSegment() = default;

void TScriptSegment::ThrowIndexOutOfRange() { throw EArgumentOutOfRangeException("Argument out of range"); }

// Keeps the master of the last layer asked about, compared by address, so a row of entries at one
// location resolves it once. Callers ask this only for a layer that is a master.
const TFontMaster& TScriptSegment::MasterOf(const TBaseLayer& aLayer) {
  if (&aLayer != fMasterLayer) {
    fMaster = &aLayer.AsMaster();
    fMasterLayer = &aLayer;
  }
  return *fMaster;
}

int32_t TScriptSegment::IndexOf(const TGlyphPositioning* aEntry) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i] == aEntry)
      return int32_t(i);
  return -1;
}

void TScriptSegment::SetBidiClass(TBidiClass aValue) { fBidiClass = StoredBidiClass(aValue); }

// Needs a layer instance. Location() is the one to use on a segment that may have none: it then
// answers with the segment's own tuple.
const TBaseLayer& TScriptSegment::LayerRef() const { return *fLayerInstance->Layer(); }

const TVarTuple& TScriptSegment::Location() const {
  return fLayerInstance ? fLayerInstance->Layer()->Tuple() : *fDetachedLocation;
}

bool TScriptSegment::OutOfTime() const { return fRoot && fRoot->OutOfTime(); }

// The first entry with a strong direction decides, entries of other classes being passed over.
// Only when no entry has one does the segment's own direction count.
TLeftRight TScriptSegment::Alignment() const {
  for (const auto& entry : fItems) {
    if (entry->fBidiClass == bcLeftToRight)
      return taLeftJustify;
    if (entry->fBidiClass == bcRightToLeft || entry->fBidiClass == bcArabicLetter)
      return taRightJustify;
  }
  return LTR() ? taLeftJustify : taRightJustify;
}

// The order decides conflicts: clearing comes first, then the additions, then the removals. A tag
// that is both included and excluded ends up removed.
void TScriptSegment::OverrideFeatureSettings(TOpenTypeFeatureTagRecList& aFeatureTags) const {
  if (fClearCurrentFeatureTags)
    aFeatureTags.Clear();
  for (const TOpenTypeFeatureTagRec& tag : fFeatureTagsInclude.Tags())
    aFeatureTags.AddFeature(tag);
  for (const TOpenTypeFeatureTagRec& tag : fFeatureTagsExclude.Tags())
    aFeatureTags.RemoveFeature(tag);
}

// Shifts a whole cursive chain so that its last adjusted entry comes back to the base line. Only
// the head carries the flag, set by StoreMark. With placements of 30, 20 and -10 after the head
// and the second of them the last one adjusted, the sum is 50 and the head gets -50; counted from
// there the entries lie at -50, -20, 0 and -10. The head's former y placement is replaced.
void TScriptSegment::AlignCursive() {
  for (const auto& entry : fItems) {
    if (entry->fConnectGlyphCursPrev || !entry->NeedsCursAlignment)
      continue;
    TGlyphPositioning* last = nullptr;
    for (TGlyphPositioning* p = entry->fConnectGlyphCursNext; p; p = p->fConnectGlyphCursNext)
      if (p->fCursiveAdjust)
        last = p;
    if (!last)
      continue;
    int32_t sum = 0;
    for (TGlyphPositioning* p = entry->fConnectGlyphCursNext; p; p = p->fConnectGlyphCursNext) {
      sum += p->fYPlacement;
      if (p == last)
        break;
    }
    entry->fYPlacement = int16_t(-sum);
  }
  // Cleared in a pass of its own, so another call changes nothing until StoreMark flags a chain
  // again.
  for (const auto& entry : fItems)
    entry->NeedsCursAlignment = false;
}

// Uses fDebugData without a check, so the caller must know that the segment has it.
void TScriptSegment::WarnRunIndexBack() const { fDebugData->StoreWarning("Illegal run index update!"); }

void TScriptSegment::TraceFeature(const TOpenTypeFeature* aSourceFeature, const TOpenTypeFeature* aTargetFeature,
                                  const TAbstractFeatureSetLookup* aLookup) {
  // Kept even without a trace, so that CurrentFeatureTag() can still answer when there is no debug
  // data to ask.
  fCurrentFeatureTag = aSourceFeature ? aSourceFeature->Tag().Signature : 0;
  if (!fDebugData)
    return;
  fDebugData->StoreFeature(aSourceFeature, aTargetFeature);
  fDebugData->StoreLookup(aLookup, -1);
}

void TScriptSegment::TraceVariation(const TOpenTypeFeatureVariation* aVariation, const TOpenTypeFeature* aFeatureFrom,
                                    const TOpenTypeFeature* aFeatureTo) {
  // A new variation node ends the last feature node.
  if (aVariation != fCurrentVariation) {
    fCurrentVariation = aVariation;
    fCurrentFeatureTag = 0;
  }
  if (!fDebugData)
    return;
  if (fDebugData->LastVariation() != aVariation)
    fDebugData->StoreVariation(aVariation);
  fDebugData->StoreVariationSubstitution(aFeatureFrom, aFeatureTo);
}

void TScriptSegment::TraceSubTable(const TAbstractFeatureSetLookupSub* aSubTable) {
  if (fDebugData)
    fDebugData->StoreLookupSub(aSubTable);
}

uint32_t TScriptSegment::CurrentFeatureTag() const {
  return fDebugData ? fDebugData->CurrentFeatureTag() : fCurrentFeatureTag;
}

namespace {

// What a lookup's flags and filter class skip depends on the glyph alone:
// the walks read it from the glyphs beside the entries.
inline bool IgnoredGlyph(const TGlyphContainer& aGlyph, uint16_t aFlags, const TGlyphClass* aFilterClass) {
  // The flag bits follow the OpenType lookup flags: 0x0002 skips bases, 0x0004 ligatures, 0x0008
  // all marks. Without 0x0008 a filter class still skips the marks that are not in it; it has no
  // effect on other types. Unassigned, component and automatic glyphs are never skipped.
  switch (aGlyph.OTTypeUsed()) {
  case gotBase:
    return (aFlags & 0x0002) != 0;
  case gotLigature:
    return (aFlags & 0x0004) != 0;
  case gotMark:
    if (aFlags & 0x0008)
      return true;
    return aFilterClass && !aFilterClass->ContainsGlyph(aGlyph);
  default:
    return false;
  }
}

// Flags that skip no glyph type, without a filter class: no entry is skipped.
inline bool SkipsNothing(uint16_t aFlags, const TGlyphClass* aFilterClass) {
  return (aFlags & 0x000E) == 0 && !aFilterClass;
}

} // namespace

bool TScriptSegment::IgnoreGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const {
  if (!ValidIndex(aIndex))
    ThrowIndexOutOfRange();
  return IgnoredGlyph(GlyphAt(aIndex), aFlags, aFilterClass);
}

bool TScriptSegment::IgnoreEntry(const TGlyphPositioning& aEntry, uint16_t aFlags, const TGlyphClass* aFilterClass) {
  return IgnoredGlyph(aEntry.Glyph(), aFlags, aFilterClass);
}

// Searches after aIndex, so -1 asks from the first entry on, and anything lower throws. The result
// is -1 when aIndex is the last entry or beyond, or when all that follow are skipped.
int32_t TScriptSegment::FindNextCompGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const {
  const int32_t n = Count();
  if (aIndex + 1 < 0 && aIndex + 1 < n)
    ThrowIndexOutOfRange();
  if (aIndex + 1 >= n)
    return -1;
  if (SkipsNothing(aFlags, aFilterClass))
    return aIndex + 1;
  const size_t found = fItems.FindForward(size_t(aIndex + 1), [aFlags, aFilterClass](const TGlyphContainer& aGlyph) {
    return !IgnoredGlyph(aGlyph, aFlags, aFilterClass);
  });
  return found < size_t(n) ? int32_t(found) : -1;
}

int32_t TScriptSegment::GetPrevCompGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const {
  // Unlike the forward search, an index past the end is brought down to the count: with 5 entries,
  // both 5 and 9 start at entry 4. An index of 0 or less has nothing before it and gives -1.
  const int32_t from = std::min(aIndex, Count()) - 1;
  if (from < 0)
    return -1;
  if (SkipsNothing(aFlags, aFilterClass))
    return from;
  return int32_t(fItems.FindBackward(from, [aFlags, aFilterClass](const TGlyphContainer& aGlyph) {
    return !IgnoredGlyph(aGlyph, aFlags, aFilterClass);
  }));
}

// Walks back from the entry before aIndex. Each lookup kind has its own set of types that it
// accepts, passes over or stops at. For the glyphs base, mark, mark and aIndex 2, kind 3 passes
// the mark and gives 0, kind 4 settles on the nearest one and gives 1, and kind 6 passes the mark
// but stops at the base and gives -1. An index more than one past the end gives -1 at once.
int32_t TScriptSegment::GetPrecedingBaseGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass,
                                              int32_t aLookupKind) const {
  for (int32_t i = aIndex - 1; i >= 0 && i < Count(); --i) {
    const TGlyphContainer& glyph = GlyphAt(i);
    if (IgnoredGlyph(glyph, aFlags, aFilterClass))
      continue;
    const TGlyphOpenTypeType type = glyph.OTTypeUsed();
    switch (aLookupKind) {
    case 3:
      if (type == gotUnassigned || type == gotBase || type == gotLigature || type == gotComponent)
        return i;
      if (type != gotMark)
        return -1;
      break;
    case 4:
      return type == gotUnassigned || type == gotMark ? i : -1;
    case 6:
      if (type == gotUnassigned || type == gotLigature)
        return i;
      if (type != gotMark)
        return -1;
      break;
    case 7:
      if (type != gotMark && type != gotAuto)
        return i;
      break;
    default:
      return i;
    }
  }
  return -1;
}

// Starts at aIndex itself, not before it, and takes no notice of the flags or the filter class. An
// index past the end starts at the last entry.
int32_t TScriptSegment::GetBaseGlyph(int32_t aIndex, uint16_t, const TGlyphClass*) const {
  for (int32_t i = std::min(aIndex, Count() - 1); i >= 0; --i) {
    const TGlyphOpenTypeType type = GlyphAt(i).OTTypeUsed();
    if (type == gotBase || type == gotLigature || type == gotComponent)
      return i;
  }
  return -1;
}

// Gives the ligature that the marks up to aIndex belong to. For ligature, mark, mark and index 2
// the answer is 0; for ligature, base, mark it is -1, because the base ends the search.
int32_t TScriptSegment::GetLigatureGlyph(int32_t aIndex, uint16_t, const TGlyphClass*) const {
  for (int32_t i = std::min(aIndex, Count() - 1); i >= 0; --i) {
    const TGlyphOpenTypeType type = GlyphAt(i).OTTypeUsed();
    if (type == gotLigature)
      return i;
    if (type == gotBase || type == gotComponent)
      return -1;
  }
  return -1;
}

// Gives the nearest entry at or before aIndex that the flags and the filter do not skip. Its type
// is not tested, so a base or a ligature can be the answer too.
int32_t TScriptSegment::GetMarkGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const {
  const int32_t from = std::min(aIndex, Count() - 1);
  if (from < 0)
    return -1;
  return int32_t(fItems.FindBackward(from, [aFlags, aFilterClass](const TGlyphContainer& aGlyph) {
    return !IgnoredGlyph(aGlyph, aFlags, aFilterClass);
  }));
}

// The entry's glyph type is read beside the entries; the entry itself only
// for a glyph that is no mark. Inline in the joining forms' check, which
// asks at nearly every entry of the joining features.
inline TGlyphPositioning* TScriptSegment::NearestNonMark(int32_t aFrom, int32_t aStep) const {
  for (int32_t i = aFrom, n = Count(); i >= 0 && i < n; i += aStep)
    if (GlyphAt(i).OTTypeUsed() != gotMark) {
      TGlyphPositioning* entry = fItems[size_t(i)];
      // An entry can be transparent without having a mark glyph, such as a format character the
      // shaping table does not list. Those must not part two letters that join.
      if (entry->fJoiningType != OTJTTransparent)
        return entry;
    }
  return nullptr;
}

TGlyphPositioning* TScriptSegment::GetNonMarkGlyphPrev(int32_t aIndex) const {
  return NearestNonMark(std::min(aIndex, Count()) - 1, -1);
}

TGlyphPositioning* TScriptSegment::GetNonMarkGlyphNext(int32_t aIndex) const {
  return NearestNonMark(std::max(aIndex + 1, 0), 1);
}

// With an operate range of 3, a count of 2 is accepted here but refused by ValidInputCountExact.
// Zero and negative counts fail in both, and without a range every positive count passes.
bool TScriptSegment::ValidInputCount(int32_t aCount) const {
  return aCount > 0 && (!OperateRangeActive() || aCount <= OperateRangeLength);
}

bool TScriptSegment::ValidInputCountExact(int32_t aCount) const {
  return aCount > 0 && (!OperateRangeActive() || aCount == OperateRangeLength);
}

void TScriptSegment::CollectGlyphs(TSegmentGlyphs& aGlyphs) const {
  fItems.ForEachGlyph([&aGlyphs](const TGlyphContainer& aGlyph) { aGlyphs.Add(aGlyph); });
}

// While the first guard on a segment lives, the list has a set of the segment's glyphs to add to.
// A guard made inside another keeps fSegment null, so neither its making nor its end disturbs the
// outer one. The segment must outlive the guard.
TScriptSegment::TKeepGlyphs::TKeepGlyphs(TScriptSegment& aSegment) {
  if (aSegment.fKeepingGlyphs)
    return;
  fSegment = &aSegment;
  if (!aSegment.fKeptGlyphs)
    aSegment.fKeptGlyphs = std::make_unique<TSegmentGlyphs>();
  TSegmentGlyphs& glyphs = *aSegment.fKeptGlyphs;
  glyphs.Clear();
  // The glyphs already in the segment go in before the list is told of the set, since the list can
  // report only later ones.
  aSegment.CollectGlyphs(glyphs);
  aSegment.fItems.KeepGlyphsIn(&glyphs);
  aSegment.fKeepingGlyphs = true;
}

TScriptSegment::TKeepGlyphs::~TKeepGlyphs() {
  if (!fSegment)
    return;
  fSegment->fItems.KeepGlyphsIn(nullptr);
  fSegment->fKeepingGlyphs = false;
}

// Gives the position of the entry with the given number, counted from 0, among those marked after
// the last reset. With a reset of 5 and marks 3, 7, 0 and 8, number 0 is at index 1 and number 1
// at index 3. The search starts at the lower of the noted start and the lowest change, so
// everything before that point must hold no counted entry.
int32_t TScriptSegment::SequenceIndex(int32_t aSequence) const {
  int32_t n = 0;
  const size_t low = std::min(size_t(fSequenceLow), fItems.LowestChange());
  for (int32_t i = int32_t(std::min(low, size_t(Count()))); i < Count(); ++i)
    if (fItems[size_t(i)]->fSequenceMark > fSequenceReset && n++ == aSequence)
      return i;
  return -1;
}

// Each segment runs its own clock, so an entry that changes segments needs a new mark from its new
// one. Mark 0 leaves it out of the count.
void TScriptSegment::TakeSequenceMark(TGlyphPositioning& aEntry, bool aInSequence) {
  aEntry.fSequenceMark = aInSequence ? ++fSequenceClock : 0;
}

void TScriptSegment::AddGlyphPositioning(std::unique_ptr<TGlyphPositioning> aGlyphPositioning) {
  NumberTail();
  TGlyphPositioning& entry = *aGlyphPositioning;
  if (entry.fScriptSegment != this) {
    // Whether the entry counted is judged by the reset of the segment it came from, because marks
    // of two clocks cannot be compared.
    TakeSequenceMark(entry, entry.fSequenceMark > entry.fScriptSegment->fSequenceReset);
    // Its numbers are read through the segment it was made for.
    fForeignEntries = true;
  }
  fItems.push_back(std::move(aGlyphPositioning));
}

TGlyphPositioning& TScriptSegment::InsertSubGlyph(int32_t aIndex, TGlyphContainer& aGlyph,
                                                  const TGlyphPositioning* aOrgGlyphPositioning) {
  // An index equal to the count is allowed and appends.
  if (aIndex < 0 || aIndex > Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  // The owed numbers are noted as a start position, which an insertion before it would make wrong.
  // They are written out while the positions still hold.
  NumberTail();
  std::unique_ptr<TGlyphPositioning> entry =
      aOrgGlyphPositioning ? std::make_unique<TGlyphPositioning>(*this, aGlyph, LayerRef(), *aOrgGlyphPositioning)
                           : std::make_unique<TGlyphPositioning>(*this, aGlyph, LayerRef(), nullptr, -1);
  TGlyphPositioning& result = *entry;
  fItems.insert(size_t(aIndex), std::move(entry));
  return result;
}

// The order matters: owed numbers are written while positions are valid, links are cleared while
// the entry can still be compared, and then the taken entry is dropped and freed.
void TScriptSegment::Delete(int32_t aIndex) {
  NumberTail();
  ForgetLinksTo(Items(aIndex));
  fItems.take(size_t(aIndex));
}

void TScriptSegment::ForgetLinksTo(const TGlyphPositioning& gone) {
  // No entry keeps pointing at a freed one. Before the first positioning
  // link (the substitutions all come first) there is nothing to clear.
  if (!fHasLinks)
    return;
  for (const auto& entry : fItems) {
    if (entry->fPlacementGlyphMarkPos == &gone)
      entry->fPlacementGlyphMarkPos = nullptr;
    if (entry->fPlacementGlyphAdjkPos == &gone)
      entry->fPlacementGlyphAdjkPos = nullptr;
    if (entry->fConnectGlyphCursNext == &gone)
      entry->fConnectGlyphCursNext = nullptr;
    if (entry->fConnectGlyphCursPrev == &gone)
      entry->fConnectGlyphCursPrev = nullptr;
  }
}

// Passes ownership of the last entry to the caller. The segment must not be empty, as the position
// is the size less one. Links are not cleared; AddGlyph uses this while text goes in, before
// positioning.
std::unique_ptr<TGlyphPositioning> TScriptSegment::ExtractLast() {
  NumberTail();
  return fItems.take(fItems.size() - 1);
}

// Takes the positions before the components are removed, ascending and not empty. With components
// at 2, 4 and 7 and no ligature glyph between, entry 3 gets component 0 and entries 5 and 6 get
// component 1, while the entries from 8 on are left for component 2. Positions 4 and 7 also
// receive a number, which no longer matters once they are removed.
void TScriptSegment::SetMarkComponentIndexes(const std::vector<int32_t>& aComponents) {
  // The same as SetMarkComponentIndexAfter for component 0, 1, ... in turn:
  // an entry ends with the number of the last component before it whose
  // run (up to the next ligature glyph) reaches it. The entries past the
  // last component are left owed (unless entries of other segments are
  // held), the caller making the run owed once the components are gone.
  const int32_t first = aComponents.front(), last = aComponents.back();
  if (fTailPending) {
    // What was owed before this ligature is now owed only up to it: the
    // run of its first component reaches as far as the owed run does, up to
    // the same ligature glyph, unless one stands between the two starts.
    if (fTailFrom <= first) {
      NumberTailThrough(first - 1);
      fTailPending = false;
    } else {
      // With an owed run from 6 and a first component at 3, entries 4 and 5 are looked at. If
      // neither is a ligature glyph, the new run passes 6 and replaces what was owed. If one is,
      // the new run ends there and the owed numbers must be written first.
      bool covered = true;
      for (int32_t p = first + 1; p < fTailFrom && covered; ++p)
        covered = fItems[size_t(p)]->fOrgOTTypeUsed != gotLigature;
      if (covered)
        fTailPending = false;
      else
        NumberTail();
    }
  }
  const int32_t end = fForeignEntries ? Count() : std::min(last + 1, Count());
  size_t k = 0;
  bool open = true;
  for (int32_t p = first + 1; p < end; ++p) {
    while (k + 1 < aComponents.size() && aComponents[k + 1] < p) {
      ++k;
      open = true;
    }
    // A ligature glyph closes the current component's run, and the entries behind it keep the
    // numbers they have. The walk jumps to the next component and goes on with the entry after it.
    if (!open) {
      if (k + 1 >= aComponents.size())
        break;
      p = aComponents[k + 1];
      continue;
    }
    TGlyphPositioning& entry = *fItems[size_t(p)];
    if (entry.fOrgOTTypeUsed == gotLigature) {
      open = false;
      continue;
    }
    entry.fLigatureIndex = fLigatureIndex;
    entry.fComponentIndex = int32_t(k);
  }
}

// Writes the owed numbers up to and including aIndex and keeps the rest owed: with a run owed from
// 6, asking for 8 settles 6, 7 and 8. The first ligature glyph ends the run for good, and so does
// the end of the segment.
void TScriptSegment::NumberTailThrough(int32_t aIndex) {
  if (!fTailPending)
    return;
  const int32_t end = std::min(aIndex + 1, Count());
  for (; fTailFrom < end; ++fTailFrom) {
    TGlyphPositioning& entry = *fItems[size_t(fTailFrom)];
    if (entry.fOrgOTTypeUsed == gotLigature) {
      fTailPending = false;
      return;
    }
    entry.fLigatureIndex = fTailLigature;
    entry.fComponentIndex = fTailComponent;
  }
  if (fTailFrom >= Count())
    fTailPending = false;
}

void TScriptSegment::SetLigatureIndex(int32_t aIndex) {
  // The entry may have a number owed from an earlier ligature. Settling it first keeps that older
  // number from overwriting this one later.
  NumberTailThrough(aIndex);
  Items(aIndex).fLigatureIndex = fLigatureIndex;
}

// Numbers the entries behind one component up to the next ligature glyph, found by the entry's
// address, so it works for components in any order. An entry that is not in the segment changes
// nothing.
void TScriptSegment::SetMarkComponentIndexAfter(const TGlyphPositioning& aGlyphPositioning,
                                                int32_t aComponentIndex) {
  NumberTail();
  const int32_t start = IndexOf(&aGlyphPositioning);
  if (start < 0)
    return;
  for (int32_t i = start + 1; i < Count() && fItems[size_t(i)]->fOrgOTTypeUsed != gotLigature; ++i) {
    fItems[size_t(i)]->fLigatureIndex = fLigatureIndex;
    fItems[size_t(i)]->fComponentIndex = aComponentIndex;
  }
}

// --- Stores of the applied lookups ------------------------------------------------------------

void TScriptSegment::RecordAction(TOTLFDebugBase* aAction, std::initializer_list<TGlyphPositioning*> aEntries) {
  // There is no action without a trace, so callers may pass on what they got. All entries named
  // receive the same action pointer.
  if (!aAction)
    return;
  for (TGlyphPositioning* entry : aEntries)
    if (entry) {
      // An entry gathers a few actions as the features pass: room for
      // several at once, not a new block for each of the first ones.
      TOTLFDebugActionList& actions = entry->fActions;
      if (actions.size() == actions.capacity())
        actions.reserve(std::max<size_t>(4, 2 * actions.size()));
      actions.push_back(aAction);
    }
}

// Lets a caller skip building a value's text that the trace would not show: an empty value reads
// as no change and kerning is written from the number alone.
bool TScriptSegment::ValueTextNeeded(const TGlyphPosValue& aValue) const {
  return fDebugData && !aValue.IsEmpty() && !IsKernValue(aValue, LTR());
}

// Replaces the glyph without moving any entry, so owed numbers behind aIndex keep their positions.
// Those up to it must be written before Renew, because the numbering stops at a ligature glyph by
// the type Renew is about to replace.
void TScriptSegment::StoreSubstitutionSingle(int32_t aIndex, TGlyphContainer& aGlyphOutput,
                                             const TGSUBSimpleItem* aItem) {
  // The output takes the input's numbers; the ones owed after it wait.
  NumberTailThrough(aIndex);
  TGlyphPositioning& output = Items(aIndex);
  const TTraceName inputName(output);
  // The output is the input's entry made anew, as a new entry in its place
  // would be: it takes the input's actions, numbers and smart character,
  // and no entry keeps a link to the input.
  ForgetLinksTo(output);
  output.Renew(*this, aGlyphOutput, LayerRef());
  // The list holds the glyphs in an array of their own, which the searches read instead of the
  // entries. It has to learn of the new glyph.
  fItems.Renewed(size_t(aIndex));
  if (fDebugData)
    RecordAction(fDebugData->StoreSubstitution(
                     [aIndex, inputName, outputName = TTraceName(output)] {
                       return Printf("Index %d : %s -> %s", int(aIndex), inputName.Text().c_str(),
                                     outputName.Text().c_str());
                     },
                     aItem, inputName.Glyph, &output.Glyph(), aIndex),
                 {&output});
  AdvanceRunIndex(aIndex);
}

void TScriptSegment::StoreSubstitutionMultiple(int32_t aIndex, const std::vector<TGlyphContainer*>& aGlyphsOutput,
                                               const TGSUBSimpleItem* aItem) {
  NumberTail();
  TGlyphPositioning& input = Items(aIndex);
  // Taken now because the input is freed below. The name holds the glyph, which belongs to the
  // font, and not the entry.
  const TTraceName inputName(input);
  std::vector<TGlyphPositioning*> outputs;
  // Inserting from last to first at one fixed place gives the right order. At index 4 the outputs
  // A, B and C go in as C, B, A at 5 and end at 5, 6 and 7; deleting the input brings them to 4, 5
  // and 6. The reference to the input stays valid meanwhile, as insertions move pointers and not
  // entries.
  for (auto it = aGlyphsOutput.rbegin(); it != aGlyphsOutput.rend(); ++it) {
    TGlyphPositioning& output = InsertSubGlyph(aIndex + 1, **it, &input);
    TakeActions(output.fActions, input.fActions);
    output.fLigatureIndex = input.fLigatureIndex;
    output.fComponentIndex = input.fComponentIndex;
    outputs.insert(outputs.begin(), &output);
  }
  Delete(aIndex);
  if (outputs.empty()) {
    if (fDebugData)
      fDebugData->StoreWarning(Printf("Substitution (index %d - %s) is used as delete which is strongly discouraged",
                                      int(aIndex), inputName.Text().c_str()));
  } else if (fDebugData) {
    std::vector<TTraceName> names;
    for (TGlyphPositioning* output : outputs)
      names.emplace_back(*output);
    TGlyphContainer* first = &outputs.front()->Glyph();
    TOTLFDebugBase* action = fDebugData->StoreSubstitution(
        [aIndex, inputName, names = std::move(names)] {
          return Printf("Index %d : %s -> %s", int(aIndex), inputName.Text().c_str(), TraceNames(names).c_str());
        },
        aItem, inputName.Glyph, first, aIndex);
    // One action stands for the whole substitution, and each output refers to it.
    for (TGlyphPositioning* output : outputs)
      RecordAction(action, {output});
  }
  if (outputs.empty()) {
    // The deleted entry's place now holds the entry after it, which the
    // walk has not examined yet: stepping back one lets the walk's next
    // step land on it instead of passing it by.
    if (!fRunModeIsReverse && fRunIndex == aIndex)
      fRunIndex = aIndex - 1;
    else
      AdvanceRunIndex(aIndex - 1);
    return;
  }
  // Moves the walk to the last output, so that the lookup does not take its own outputs as new
  // input: three outputs at index 4 give 6.
  AdvanceRunIndex(aIndex + int32_t(outputs.size()) - 1);
}

void TScriptSegment::StoreSubstitutionLigature(int32_t aIndex, const std::vector<int32_t>& aComponents,
                                               bool aIsMarkLigature, TGlyphContainer& aGlyphOutput,
                                               const TGSUBSimpleItem* aItem) {
  // Most ligatures have a few components: their entries without a block of their own.
  TGlyphPositioning* few[8];
  std::vector<TGlyphPositioning*> many;
  std::span<TGlyphPositioning*> components;
  if (aComponents.size() <= std::size(few)) {
    components = {few, aComponents.size()};
  } else {
    many.resize(aComponents.size());
    components = many;
  }
  for (size_t k = 0; k < aComponents.size(); ++k)
    components[k] = &Items(aComponents[k]);
  // The first component has to be the entry at aIndex. This is tested before anything has been
  // changed.
  if (components.empty() || components.front() != &Items(aIndex))
    throw EArgumentOutOfRangeException("Argument out of range");
  // Components in segment order (as the ligature subtables give them) are
  // handled in one pass each; any other order the slow way.
  const bool ascending = std::adjacent_find(aComponents.begin(), aComponents.end(),
                                            [](int32_t a, int32_t b) { return a >= b; }) == aComponents.end();
  // Numbers can be left owed only if the last component is known to be the highest position and no
  // entry belongs to another segment. Mark ligatures number nothing behind them, so they settle
  // the earlier run instead.
  const bool owesTail = ascending && !aIsMarkLigature && !fForeignEntries;
  if (!owesTail)
    NumberTail();
  if (!aIsMarkLigature) {
    // The number goes up before the marks are numbered, so the marks and the ligature, which takes
    // it further down, share the same one. Ligating marks leaves the numbers of the entries behind
    // unchanged.
    IncLigatureIndex();
    if (ascending) {
      SetMarkComponentIndexes(aComponents);
    } else {
      for (size_t k = 0; k < components.size(); ++k)
        SetMarkComponentIndexAfter(*components[k], int32_t(k));
    }
  }
  std::unique_ptr<TGlyphPositioning> created;
  TGlyphPositioning* made = nullptr;
  // In segment order the ligature is made apart from the list and later takes over the first
  // component's slot. Otherwise it is inserted behind the first component and the components are
  // deleted singly, looked up again each time as their positions shift.
  if (ascending) {
    created = std::make_unique<TGlyphPositioning>(*this, aGlyphOutput, LayerRef(), *components.front());
    made = created.get();
  } else {
    made = &InsertSubGlyph(aIndex + 1, aGlyphOutput, components.front());
  }
  TGlyphPositioning& ligature = *made;
  // The components' names only for the trace's text.
  std::vector<TTraceName> names;
  if (fDebugData)
    names.reserve(components.size());
  // Adds up the components' actions so that the ligature's list gets its room at once, with one
  // more for the action of this substitution.
  size_t actions = 0;
  for (const TGlyphPositioning* component : components)
    actions += component->fActions.size();
  if (actions > 0)
    ligature.fActions.reserve(ligature.fActions.size() + actions + 1);
  for (TGlyphPositioning* component : components) {
    ligature.fActions.insert(ligature.fActions.end(), component->fActions.begin(), component->fActions.end());
    // The ligature already took the first component's smart character; here all of them are
    // pointed at it. This must precede freeing the components, whose destructors would otherwise
    // set the destination to null.
    if (component->fSmartChar)
      component->fSmartChar->SetDestination(&ligature);
    if (fDebugData)
      names.emplace_back(*component);
  }
  if (!aIsMarkLigature)
    ligature.fLigatureIndex = fLigatureIndex;
  if (ascending) {
    // The ligature takes the first component's place; the others go in one
    // sweep, the entries between them keeping their order.
    for (TGlyphPositioning* component : components)
      ForgetLinksTo(*component);
    fItems.replace(size_t(aIndex), std::move(created));
    fItems.erase_ascending(aComponents.data() + 1, aComponents.size() - 1);
    if (owesTail) {
      // The last component's run: from the entry after it, now that the
      // other components are gone.
      fTailFrom = aComponents.back() + 1 - int32_t(aComponents.size() - 1);
      fTailLigature = fLigatureIndex;
      fTailComponent = int32_t(aComponents.size() - 1);
      fTailPending = fTailFrom < Count();
    }
  } else {
    for (TGlyphPositioning* component : components)
      Delete(IndexOf(component));
  }
  if (fDebugData) {
    // Read before the call, because the names are moved into the closure while the call's
    // arguments are being made.
    const TGlyphContainer* input = names.front().Glyph;
    RecordAction(fDebugData->StoreSubstitution(
                     [aIndex, names = std::move(names), output = TTraceName(ligature)] {
                       return Printf("Index %d : %s -> %s", int(aIndex), TraceNames(names).c_str(),
                                     output.Text().c_str());
                     },
                     aItem, input, &ligature.Glyph(), aIndex),
                 {&ligature});
  }
  AdvanceRunIndex(aIndex);
}

void TScriptSegment::StoreSingle(int32_t aIndex, const TGlyphPosValue& aValue, std::string_view aValueText,
                                 const TGPOSSingle* aItem) {
  TGlyphPositioning& entry = Items(aIndex);
  entry.SetLayoutPosValue(aValue.XPlacement, aValue.YPlacement, aValue.XAdvance, aValue.YAdvance);
  if (fDebugData)
    RecordAction(fDebugData->StoreSingle(
                     [aIndex, name = TTraceName(entry), value = TTraceValue(aValue, LTR(), aValueText)] {
                       return Printf("Index %d : %s -> %s", int(aIndex), name.Text().c_str(), value.Text().c_str());
                     },
                     aItem, &entry.Glyph(), aIndex),
                 {&entry});
  AdvanceRunIndex(aIndex);
}

void TScriptSegment::StorePair(int32_t aIndex, int32_t aNextIndex, const TGlyphPosValue& aValueFirst,
                               const TGlyphPosValue& aValueSecond, std::string_view aTextFirst,
                               std::string_view aTextSecond, bool aValueFormat2IsAvailable, const TGPOSPair* aItem) {
  TGlyphPositioning& first = Items(aIndex);
  TGlyphPositioning& second = Items(aNextIndex);
  first.SetLayoutPosValue(aValueFirst.XPlacement, aValueFirst.YPlacement, aValueFirst.XAdvance, aValueFirst.YAdvance);
  second.SetLayoutPosValue(aValueSecond.XPlacement, aValueSecond.YPlacement, aValueSecond.XAdvance,
                           aValueSecond.YAdvance);
  // The second entry refers back to the first it was adjusted against. The field is written
  // directly, so the flag for ForgetLinksTo is raised by hand.
  second.fPlacementGlyphAdjkPos = &first;
  fHasLinks = true;
  if (fDebugData)
    RecordAction(fDebugData->StorePair(
                     [aIndex, aNextIndex, firstName = TTraceName(first), secondName = TTraceName(second),
                      firstValue = TTraceValue(aValueFirst, LTR(), aTextFirst),
                      secondValue = TTraceValue(aValueSecond, LTR(), aTextSecond)] {
                       std::string text;
                       if (firstValue.Value.IsEmpty() && secondValue.Value.IsEmpty())
                         text = "no change";
                       else if (secondValue.Value.IsEmpty())
                         text = firstValue.Text();
                       else
                         text = firstValue.Text() + " " + secondValue.Text();
                       return Printf("Index %d %d : %s %s -> %s", int(aIndex), int(aNextIndex),
                                     firstName.Text().c_str(), secondName.Text().c_str(), text.c_str());
                     },
                     aItem, &first.Glyph(), &second.Glyph(), aIndex, aNextIndex),
                 {&first, &second});
  // If the pair gives the second entry a value format, the walk moves on to it, so it is not taken
  // as the first of another pair. Otherwise the walk stays at the first entry, and in A V A the V
  // can still open the pair with the second A.
  AdvanceRunIndex(aValueFormat2IsAvailable ? aNextIndex : aIndex);
}

// Attaches the second entry to the first by their anchors. If either anchor is not defined, no
// placement or link changes, but the attempt is still traced and the walk still moves to the
// second entry.
void TScriptSegment::StoreMark(int32_t aIndex, int32_t aNextIndex, int32_t aComponentIndex,
                               const TOTGPOSAnchor* aAnchorFirst, const TOTGPOSAnchor* aAnchorSecond, bool aIsCursive,
                               bool aVerticalAdjustFirst, const TGlyphClass* aBase, const TGlyphClass* aMark) {
  TGlyphPositioning& base = Items(aIndex);
  TGlyphPositioning& mark = Items(aNextIndex);
  fHasLinks = true;
  std::string info = "(NULL)";
  if (TOTGPOSAnchor::IsDefined(aAnchorFirst) && TOTGPOSAnchor::IsDefined(aAnchorSecond)) {
    // The shift that lays the second anchor on the first: a base anchor of (300, 700) and a mark
    // anchor of (120, 680) give (180, 20).
    const int32_t dx = aAnchorFirst->XCoord() - aAnchorSecond->XCoord();
    const int32_t dy = aAnchorFirst->YCoord() - aAnchorSecond->YCoord();
    mark.fPlacementGlyphAdjkPos = nullptr;
    if (aIsCursive) {
      mark.fConnectGlyphCursPrev = &base;
      base.fConnectGlyphCursNext = &mark;
      mark.fPlacementGlyphMarkPos = nullptr;
      if (aVerticalAdjustFirst) {
        mark.fCursiveAdjust = true;
        TGlyphPositioning* start = &mark;
        // Goes back to the head of the chain, since AlignCursive considers only entries that have
        // none before them. The second test ends the walk if the chain leads round to the entry it
        // started from.
        while (start->fConnectGlyphCursPrev && start->fConnectGlyphCursPrev != &mark)
          start = start->fConnectGlyphCursPrev;
        start->NeedsCursAlignment = true;
      }
    } else {
      // An entry hangs on either a cursive neighbour or a base. An earlier cursive link is undone
      // on both sides, so the neighbour does not go on pointing at an entry that has left the
      // chain.
      if (mark.fConnectGlyphCursPrev) {
        mark.fConnectGlyphCursPrev->fConnectGlyphCursNext = nullptr;
        mark.fConnectGlyphCursPrev = nullptr;
      }
      mark.fPlacementGlyphMarkPos = &base;
    }
    // These values replace earlier ones instead of adding to them. The x placement goes to 0,
    // which also drops the layer's offset and any adjustment from earlier lookups.
    mark.fXPlacementMrk = int16_t(dx);
    mark.fXPlacementVal = 0;
    mark.fYPlacement = int16_t(dy);
    info = Printf("(%d, %d)", int(dx), int(dy));
  }
  if (fDebugData)
    RecordAction(fDebugData->StoreMark(
                     [aIndex, aNextIndex, aComponentIndex, baseName = TTraceName(base), markName = TTraceName(mark),
                      info = std::move(info)] {
                       const std::string component =
                           aComponentIndex > 0 ? Printf("(ligComp %d) ", int(aComponentIndex)) : std::string();
                       return Printf("Index %d %d : %s %s %s-> %s", int(aIndex), int(aNextIndex),
                                     baseName.Text().c_str(), markName.Text().c_str(), component.c_str(),
                                     info.c_str());
                     },
                     aBase, aMark, &base.Glyph(), &mark.Glyph(), aComponentIndex, aIndex, aNextIndex),
                 {&base, &mark});
  AdvanceRunIndex(aNextIndex);
}

namespace {

// A feature or script tag as the layout objects hold it.
constexpr uint32_t LayoutTagOf(const char (&aText)[5]) {
  // The first character goes in the lowest byte, so "isol" becomes 0x6C6F7369. Tags must be packed
  // this way on both sides for the comparison in JoiningFormOf to hold.
  return uint32_t(uint8_t(aText[0])) | uint32_t(uint8_t(aText[1])) << 8 | uint32_t(uint8_t(aText[2])) << 16 |
         uint32_t(uint8_t(aText[3])) << 24;
}

} // namespace

int32_t TScriptSegment::JoiningFormOf(uint32_t aFeatureTag) {
  switch (aFeatureTag) {
  case LayoutTagOf("isol"):
    return 1;
  case LayoutTagOf("init"):
    return 2;
  case LayoutTagOf("medi"):
    return 3;
  case LayoutTagOf("fina"):
    return 4;
  default:
    return 0;
  }
}

bool TScriptSegment::DoProcess(uint32_t aFeatureTag, int32_t aIndex) {
  return ProcessesForm(JoiningFormOf(aFeatureTag), aIndex);
}

// Tells whether the entry stands where the given form belongs. Latin letters are judged by the
// spaces around them, right-to-left text by the joining types of the neighbours, and in any other
// segment every form is accepted. An invalid index has no form.
bool TScriptSegment::HasJoiningForm(int32_t aForm, int32_t aIndex) const {
  constexpr uint32_t kLatn = LayoutTagOf("latn");
  if (!ValidIndex(aIndex))
    return false;
  const int32_t wanted = aForm;
  const bool rightToLeft = fBidiClass == bcRightToLeft || fBidiClass == bcArabicLetter;
  if (fScript != kLatn && !rightToLeft)
    return true;
  // The nearest entry before or after that is neither a mark nor transparent.
  auto nearest = [&](int32_t aStep) -> const TGlyphPositioning* { return NearestNonMark(aIndex + aStep, aStep); };
  const TGlyphPositioning& entry = *fItems[size_t(aIndex)];
  if (fScript == kLatn) {
    if (!IsLetter(entry.fOriginalGeneralCategory))
      return false;
    const TGlyphPositioning* prev = nearest(-1);
    const TGlyphPositioning* next = nearest(1);
    const bool start = !prev || prev->IsSpaceChar();
    const bool end = !next || next->IsSpaceChar();
    // Only a space or the end of the segment bounds a word. In "ab c" the a is initial (2), the b
    // final (4) and the c isolated (1). In "ab," the b counts as medial (3), because a comma is no
    // space.
    const int32_t form = start ? (end ? 1 : 2) : (end ? 4 : 3);
    return form == wanted;
  }
  // The neighbours that join, looked up only where the entry's joining
  // type and the form asked for need them: a form the type cannot take is
  // answered without them, and the second neighbour only when the first
  // leaves the answer open.
  auto prevJoins = [&] {
    const TGlyphPositioning* prev = nearest(-1);
    // A missing neighbour reads as undefined and does not join. The entry before must be able to
    // join on its left side, the entry after on its right, which is why the two checks name
    // different types.
    const TOpenTypeJoiningTypes p = prev ? prev->fJoiningType : OTJTUndefined;
    return p == OTJTLeftJoining || p == OTJTDualJoining || p == OTJTJoinCausing;
  };
  auto nextJoins = [&] {
    const TGlyphPositioning* next = nearest(1);
    const TOpenTypeJoiningTypes n = next ? next->fJoiningType : OTJTUndefined;
    return n == OTJTRightJoining || n == OTJTDualJoining || n == OTJTJoinCausing;
  };
  // Forms: 1 isolated, 2 initial, 3 medial, 4 final.
  switch (entry.fJoiningType) {
  case OTJTRightJoining:
    // Final when the entry before joins, else isolated.
    return wanted == 4 ? prevJoins() : wanted == 1 && !prevJoins();
  case OTJTLeftJoining:
    // Initial when the entry after joins, else isolated.
    return wanted == 2 ? nextJoins() : wanted == 1 && !nextJoins();
  case OTJTDualJoining:
  case OTJTJoinCausing:
    // Medial or final need the entry before to join, isolated or initial
    // need it not to; the entry after tells the two apart.
    if (prevJoins() != (wanted == 3 || wanted == 4))
      return false;
    return nextJoins() == (wanted == 2 || wanted == 3);
  case OTJTNonJoining:
    return wanted == 1;
  // Transparent entries and those of undefined type take none of the four forms.
  default:
    return false;
  }
}

// --- TGlyphRun --------------------------------------------------------------------------------

TGlyphRun::TGlyphRun(TFontContainer& aFontContainer)
    : fFontContainer(aFontContainer), fDebugRoot(std::make_unique<TOTLFDebugRoot>(this)),
      fClock([] { return std::chrono::steady_clock::now(); }) {
  InitialState();
}

TGlyphRun::~TGlyphRun() {
  fSegments.clear();
  ShapingRandom().seed(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
}

void TGlyphRun::InitialState() {
  fDefaultScript = ScriptTagFromText("latn");
  fLastInternalIndex = 0;
  fLineCount = 0;
  ShapingRandom().seed(123);
}

TScriptSegment& TGlyphRun::Items(int32_t aIndex) const { return OwnedItemAt(fSegments, aIndex); }

void TGlyphRun::ClearAndInit(bool aEnableBreakPoint) {
  fEnableBreakPoint = aEnableBreakPoint;
  fMissingChars.Clear();
  fSegments.clear();
  // A segment made from now on may take a freed one's address.
  if (fGlyphMemo)
    fGlyphMemo->MatchedSegment = nullptr;
  // Comes after the segments are gone, because they hold pointers to the nodes that are dropped
  // here.
  fDebugRoot->Clear();
  InitialState();
}

// A limit below 1 means none. The time runs from the last Prepare, and exactly reaching the limit
// does not yet count as over it.
bool TGlyphRun::OutOfTime() const {
  if (fTimeout < 1)
    return false;
  return fClock() - fStarted > std::chrono::milliseconds(fTimeout);
}

void TGlyphRun::AddString(std::string_view aText, const TBaseLayer& aLayer) {
  // The font does not change while the text goes in.
  const TFontFixed fixed(this);
  // Sets the count back to 0 on every way out, exceptions included. Otherwise a segment made later
  // would reserve room for characters that are not coming.
  struct TToCome {
    size_t& Count;
    ~TToCome() { Count = 0; }
  } toCome{fCharactersToCome};
  // Text of ASCII and well-formed two-byte sequences only (Latin, Greek,
  // Cyrillic, Hebrew, Arabic and the like) is decoded as it goes in; any
  // other text is converted first.
  const bool ascii =
      std::all_of(aText.begin(), aText.end(), [](char aByte) { return static_cast<uint8_t>(aByte) < 0x80; });
  size_t characters = ascii ? aText.size() : 0;
  bool simple = true;
  for (size_t i = 0; !ascii && i < aText.size() && simple; ++characters) {
    const auto b0 = static_cast<uint8_t>(aText[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // A lead byte of C2 to DF with one continuation byte is accepted, and anything else sends the
    // whole text through the converter. The bytes 61 C3 A9 pass and count as 2 characters.
    simple = b0 >= 0xC2 && b0 <= 0xDF && i + 1 < aText.size() && (static_cast<uint8_t>(aText[i + 1]) & 0xC0) == 0x80;
    i += 2;
  }
  if (simple) {
    for (size_t i = 0; i < aText.size(); --characters) {
      const auto b0 = static_cast<uint8_t>(aText[i]);
      int32_t code = b0;
      ++i;
      if (b0 >= 0x80)
        code = int32_t(b0 & 0x1F) << 6 | int32_t(static_cast<uint8_t>(aText[i++]) & 0x3F);
      else if (b0 == 13 && i < aText.size() && aText[i] == 10)
        continue;
      fCharactersToCome = characters;
      AddChar(code, nullptr, aLayer);
    }
    return;
  }
  const std::u32string codes = Utf8ToUtf32(aText);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == 13 && i + 1 < codes.size() && codes[i + 1] == 10)
      continue;
    fCharactersToCome = codes.size() - i;
    AddChar(int32_t(codes[i]), nullptr, aLayer);
  }
}

TGlyphRun::TFontFixed::TFontFixed(TGlyphRun* aRun) {
  // A guard made while another is active on the run does nothing, so only the outermost one
  // creates and ends the memo. A null run is allowed and has no effect.
  if (!aRun || aRun->fGlyphMemo)
    return;
  fRun = aRun;
  fMemo = std::make_unique<TGlyphMemo>();
  fRun->fGlyphMemo = fMemo.get();
}

TGlyphRun::TFontFixed::~TFontFixed() {
  if (fRun)
    fRun->fGlyphMemo = nullptr;
}

// Inline in AddChar, the font's look-up out of line.
inline bool TGlyphRun::GlyphOf(int32_t aCodepoint, TGlyphContainer*& aGlyph) {
  // Failed look-ups are remembered as well: Known tells a filled slot from an unused one, Found
  // whether the font had a glyph. The glyph is meaningful only when the answer is true.
  if (!fGlyphMemo)
    return fFontContainer.GlyphByCodepoint(aCodepoint, aGlyph);
  TGlyphMemo::TSlot& slot = fGlyphMemo->Slots[uint32_t(aCodepoint) % TGlyphMemo::kSlots];
  if (!slot.Known || slot.Codepoint != aCodepoint) [[unlikely]]
    [this, &slot, aCodepoint]() __attribute__((noinline)) {
      slot.Known = true;
      slot.Codepoint = aCodepoint;
      slot.Found = fFontContainer.GlyphByCodepoint(aCodepoint, slot.Glyph);
    }();
  aGlyph = slot.Glyph;
  return slot.Found;
}

// In a symbol font, codes below 0xF000 are translated, while those from there upwards are taken to
// be symbol codes already.
int32_t TGlyphRun::SymbolMapped(int32_t aCodepoint) const {
  if (fFontContainer.IsSymbol() && aCodepoint < 0xF000)
    return UnicodeToSymbolCode(aCodepoint);
  return aCodepoint;
}

void TGlyphRun::AddMissing(int32_t aCodepoint) {
  if (fMissingChars.IndexOf(aCodepoint) < 0)
    fMissingChars.Add(aCodepoint);
}

TGlyphPositioning* TGlyphRun::AddFallback(TSmartChar* aSmartChar, int32_t aCodepoint, const TBaseLayer& aLayer) {
  // A font without glyphs gives null, which the callers pass on. Otherwise the font's first glyph
  // stands in, with substitution switched off for its entry.
  if (fFontContainer.Count() == 0)
    return nullptr;
  return AddGlyph(fFontContainer.Glyphs(0), aSmartChar, aCodepoint, false, aLayer);
}

TGlyphPositioning* TGlyphRun::AddChar(int32_t aUCS4Char, TSmartChar* aSmartChar, const TBaseLayer& aLayer) {
  int32_t cp = SymbolMapped(aUCS4Char);
  if (cp == 9)
    cp = 32;
  if (cp == 10)
    return AddFallback(aSmartChar, 10, aLayer);
  TGlyphContainer* glyph = nullptr;
  // Code point 0 is not looked up in the font: it counts as missing and gets the first glyph. A
  // newline has left the method by now and so is not reported as missing.
  if (cp != 0 && GlyphOf(cp, glyph) && glyph)
    return AddGlyph(*glyph, aSmartChar, cp, true, aLayer);
  if (fFontContainer.Count() == 0)
    return nullptr;
  AddMissing(cp);
  return AddFallback(aSmartChar, cp, aLayer);
}

TGlyphPositioning* TGlyphRun::AddGlyph(TGlyphContainer& aGlyph, const TBaseLayer& aLayer) {
  const int32_t cp = aGlyph.IsMapped() ? aGlyph.FirstCodePoint() : -1;
  return AddGlyph(aGlyph, nullptr, cp, true, aLayer);
}

TGlyphPositioning* TGlyphRun::AddGlyph(TGlyphContainer& aGlyph, TSmartChar* aSmartChar, int32_t aOriginalCodepoint,
                                       bool aAllowGSUB, const TBaseLayer& aLayer) {
  const TCodepointFacts& facts = aOriginalCodepoint >= 0 ? FactsOf(aOriginalCodepoint) : NoCodepointFacts();
  TBidiClass bidi = facts.Bidi;
  // Digits are given a left-to-right direction, so behind text of a right-to-left script they
  // start a segment of their own.
  if (aOriginalCodepoint >= '0' && aOriginalCodepoint <= '9')
    bidi = bcLeftToRight;
  const uint32_t script = facts.Script;

  TScriptSegment* last = fSegments.empty() ? nullptr : fSegments.back().get();
  // A new entry must not fall into a run that is still owed, which would give it a mark's ligature
  // number.
  if (last)
    last->NumberTail();
  // The memo keeps the last segment and location that matched, both by address, so a long text at
  // one location compares its layer once. A mismatch is not remembered.
  auto atLocation = [&] {
    if (fGlyphMemo && fGlyphMemo->MatchedSegment == last && fGlyphMemo->MatchedLocation == &aLayer)
      return true;
    if (!last->LayerInstance().Matches(aLayer))
      return false;
    if (fGlyphMemo) {
      fGlyphMemo->MatchedSegment = last;
      fGlyphMemo->MatchedLocation = &aLayer;
    }
    return true;
  };
  // The last segment's script asked about, while the font is fixed.
  auto rightToLeft = [this](uint32_t aScript) {
    if (!fGlyphMemo)
      return IsRightToLeftScript(aScript);
    if (fGlyphMemo->RightToLeftScript != aScript) {
      fGlyphMemo->RightToLeftScript = aScript;
      fGlyphMemo->RightToLeft = IsRightToLeftScript(aScript);
    }
    return fGlyphMemo->RightToLeft;
  };
  // The entry may join only at the same location, outside a segment that carries features alone,
  // with no clash of direction and not after a newline. The script is compared afterwards.
  bool join = last && atLocation() && !last->fFeatureTagsOnly &&
              !(bidi == bcLeftToRight && rightToLeft(last->fScript)) &&
              !(last->fBidiClass == bcLeftToRight && facts.RightToLeft) &&
              !(last->Count() > 0 && last->fItems.back()->IsNewLine());
  if (join) {
    // A segment that has held only neutral characters takes the script and direction of the first
    // scripted one, which makes the comparison below succeed. This must happen before that
    // comparison.
    if (IsNeutralScript(last->fScript) && !IsNeutralScript(script)) {
      last->fScript = script;
      last->SetBidiClass(bidi);
    }
    join = IsNeutralScript(script) || script == last->fScript;
  }
  if (!join) {
    fSegments.push_back(std::make_unique<TScriptSegment>(*this, script, bidi, aLayer));
    TScriptSegment* created = fSegments.back().get();
    created->fItems.reserve(fCharactersToCome);
    // Spaces before a left-to-right run belong to it, not to the text before.
    if (last && bidi == bcLeftToRight)
      while (last->Count() > 0 && last->fItems.back()->fOriginalCodepoint == 32) {
        std::unique_ptr<TGlyphPositioning> space = last->ExtractLast();
        // The entry belongs to the segment that holds it from now on.
        created->TakeSequenceMark(*space, space->fSequenceMark > last->fSequenceReset);
        // The entry is made a member of the new segment, unlike in AddGlyphPositioning, where it
        // keeps pointing to its old one and the segment is marked as holding foreign entries.
        space->fScriptSegment = created;
        created->fItems.insert(0, std::move(space));
      }
    last = created;
  }
  std::unique_ptr<TGlyphPositioning> entry(
      new TGlyphPositioning(*last, aGlyph, aLayer, aSmartChar, aOriginalCodepoint, facts));
  entry->fIncludeGSUB = aAllowGSUB;
  // Replaces the direction the constructor took from the facts, which differs for digits.
  entry->fBidiClass = bidi;
  TGlyphPositioning* result = entry.get();
  last->fItems.push_back(std::move(entry));
  return result;
}

// Adds a segment without entries that carries feature settings. For "=smcp+liga-kern" the leading
// = clears the current tags and includes smcp, then liga is included and kern excluded. The
// segment takes script and direction from the one before it, or Latin and left to right if there
// is none.
void TGlyphRun::ApplyDirective(std::string_view aText) {
  TScriptSegment* previous = fSegments.empty() ? nullptr : fSegments.back().get();
  const uint32_t script = previous ? previous->fScript : ScriptTagFromText("latn");
  const TBidiClass bidi = previous ? previous->fBidiClass : bcLeftToRight;
  TBaseLayer* layer = fFontContainer.LayerInstance().Layer();
  if (!layer)
    return;
  fSegments.push_back(std::make_unique<TScriptSegment>(*this, script, bidi, *layer));
  TScriptSegment& segment = *fSegments.back();
  // Keeps AddGlyph from joining text to this segment, so whatever follows starts another one.
  segment.fFeatureTagsOnly = true;
  std::string text(aText);
  while (!text.empty() && uint8_t(text.front()) <= ' ')
    text.erase(text.begin());
  while (!text.empty() && uint8_t(text.back()) <= ' ')
    text.pop_back();
  size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    const char sign = text[i++];
    size_t end = i;
    while (end < text.size() && text[end] != '+' && text[end] != '-')
      ++end;
    const std::string name = text.substr(i, end - i);
    i = end;
    bool on = sign == '+';
    if (sign == '=' && first) {
      segment.fClearCurrentFeatureTags = true;
      // The first character is always consumed as the sign. In "liga" the l is taken for one, is
      // not recognised, and the whole piece up to the next + or - is passed over.
      on = true;
    } else if (sign != '+' && sign != '-') {
      first = false;
      continue;
    }
    first = false;
    TOpenTypeFeatureTagRec tag;
    // This word is not a feature tag in form and has a signature of its own. Any other name that
    // does not convert to a tag is ignored.
    if (name == "normalize")
      tag.Signature = kFeatureTagNormalize;
    else if (!TryStrToFeatureTag(name, tag))
      continue;
    (on ? segment.fFeatureTagsInclude : segment.fFeatureTagsExclude).AddFeature(tag);
  }
}

// Reads plain characters mixed with slash notation: "/A.sc" names a glyph, "//" is a slash, "/?"
// is the active glyph or the first glyph if there is none, and "/newline" breaks the line.
// Characters of code 0 are dropped.
void TGlyphRun::AddText(std::string_view aText, TGlyphContainer* aActiveGlyph, const TBaseLayer& aLayer) {
  // The prefix that marks a feature directive; empty, so directives are
  // not reached through the text.
  static const std::string kDirectivePrefix;
  const std::u32string codes = Utf8ToUtf32(aText);
  size_t i = 0;
  while (i < codes.size()) {
    const char32_t c = codes[i++];
    if (c != '/') {
      if (c != 0)
        AddChar(int32_t(c), nullptr, aLayer);
      continue;
    }
    const size_t slash = i;
    std::string name;
    char32_t endChar = 0;
    bool atEnd = true;
    while (i < codes.size()) {
      const char32_t n = codes[i];
      // Control characters inside a name are passed over and do not end it, so a line break in the
      // middle of a name does no harm.
      if (n >= 1 && n <= 0x1F) {
        ++i;
        continue;
      }
      // These end a name but are not consumed here; each case below decides whether to step over
      // them. In "/A/B" the second slash thus opens the next name.
      if (n == 0 || n == ' ' || n == '/' || n == '?' || n == 0x5C || n >= 0x7F) {
        endChar = n;
        atEnd = false;
        break;
      }
      name.push_back(char(n));
      ++i;
    }
    if (name.empty() && !atEnd && endChar == '?') {
      ++i;
      if (aActiveGlyph)
        AddGlyph(*aActiveGlyph, aLayer);
      else
        AddFallback(nullptr, -1, aLayer);
      continue;
    }
    if (name.empty() && !atEnd && endChar == '/') {
      ++i;
      AddChar('/', nullptr, aLayer);
      continue;
    }
    if (!kDirectivePrefix.empty() && name.rfind(kDirectivePrefix, 0) == 0) {
      ApplyDirective(std::string_view(name).substr(kDirectivePrefix.size()));
      if (!atEnd && endChar == ' ')
        ++i;
      continue;
    }
    if (name == "newline") {
      AddChar(10, nullptr, aLayer);
      // One space that ends the word is taken with it. After a glyph name a space stays in the
      // text, and there only a backslash is taken.
      if (!atEnd && endChar == ' ')
        ++i;
      continue;
    }
    TGlyphContainer* glyph = nullptr;
    if (!name.empty() && fFontContainer.GlyphFromDefinition(name, glyph) && glyph) {
      // A mapped glyph goes in through its first code point as if typed, and so gets the glyph the
      // font assigns to that code point. One without a mapping is added directly, with no code
      // point.
      if (glyph->IsMapped())
        AddChar(glyph->FirstCodePoint(), nullptr, aLayer);
      else
        AddGlyph(*glyph, nullptr, -1, true, aLayer);
      if (!atEnd && endChar == 0x5C)
        ++i;
      continue;
    }
    AddChar('/', nullptr, aLayer);
    // An unknown name is no error: the slash becomes a character and reading resumes right behind
    // it, so "/foo" with no such glyph gives the characters /, f, o and o.
    i = slash;
  }
}

// Adds one entry for each item, unless the font has no glyphs, and returns the current item's
// entry or null. The segment keeps ownership of that entry.
TGlyphPositioning* TGlyphRun::AddSmartText(TSmartText& aSmartText, const TBaseLayer& aLayer) {
  const int32_t currentIndex = aSmartText.Current();
  const bool currentValid = currentIndex >= 0 && currentIndex < aSmartText.Count();
  TGlyphPositioning* current = nullptr;
  // The entry for one item (shown for aShownBy), or nullptr.
  auto addItem = [&](TSmartChar& aItem, TSmartChar* aShownBy, bool aAllowGSUB) -> TGlyphPositioning* {
    switch (aItem.CharType()) {
    case ctChar: {
      const int32_t cp = SymbolMapped(aItem.CodePoint());
      TGlyphContainer* glyph = nullptr;
      if (cp > 0 && fFontContainer.GlyphByCodepoint(cp, glyph) && glyph)
        return AddGlyph(*glyph, aShownBy, cp, aAllowGSUB, aLayer);
      AddMissing(cp);
      return nullptr;
    }
    case ctGlyph: {
      TGlyphContainer* glyph = nullptr;
      if (fFontContainer.GlyphFromDefinition(aItem.GlyphName(), glyph) && glyph)
        return AddGlyph(*glyph, aShownBy, glyph->PreferredCodePoint(), aAllowGSUB, aLayer);
      return nullptr;
    }
    case ctNewline:
      return AddChar(10, aShownBy, aLayer);
    default:
      return nullptr;
    }
  };
  for (int32_t i = 0; i < aSmartText.Count(); ++i) {
    TSmartChar& item = aSmartText.Items(i);
    const bool isCurrent = i == currentIndex;
    TGlyphPositioning* entry = nullptr;
    if (item.CharType() == ctPlaceholder) {
      // A placeholder shows a copy of the current item but stays linked to its own smart
      // character. If it is itself current, or the current item is missing or a placeholder too,
      // it gets the first glyph instead.
      if (!isCurrent && currentValid && aSmartText.Items(currentIndex).CharType() != ctPlaceholder)
        entry = addItem(aSmartText.Items(currentIndex), &item, true);
    } else {
      // The current item goes in with substitution switched off, while the copies shown by
      // placeholders keep it on.
      entry = addItem(item, &item, !isCurrent);
    }
    if (!entry)
      entry = AddFallback(&item, -1, aLayer);
    if (entry && isCurrent) {
      entry->fIsCurrent = true;
      current = entry;
    }
  }
  return current;
}

// Belongs after the text has gone in and before lookups are applied. It starts the time that
// OutOfTime measures and gives segments still without a script the default one, which is Latin if
// the default is itself neutral.
void TGlyphRun::Prepare(int32_t aTimeout) {
  fTimeout = aTimeout;
  fStarted = fClock();
  if (IsNeutralScript(fDefaultScript))
    fDefaultScript = ScriptTagFromText("latn");
  const uint32_t arab = ScriptTagFromText("arab");
  for (const auto& segment : fSegments) {
    if (IsNeutralScript(segment->fScript))
      segment->fScript = fDefaultScript;
    // Tested after the default script is filled in, so a neutral segment that has just become
    // Arabic also receives its direction.
    if (segment->fScript == arab && segment->fBidiClass == bcUnknown)
      segment->fBidiClass = bcArabicLetter;
  }
}

TGlyphPositioning* TGlyphRun::GetCurrent() const {
  for (const auto& segment : fSegments)
    for (const auto& entry : segment->fItems)
      if (entry->fIsCurrent)
        return entry;
  return nullptr;
}

// An entry with a code point of 1 or more gives its character. The others appear as a slash and
// the glyph's name, in the notation AddText reads.
std::string TGlyphRun::ToText() const {
  std::string text;
  for (const auto& segment : fSegments)
    for (const auto& entry : segment->fItems)
      text += entry->fOriginalCodepoint < 1 ? "/" + entry->GlyphName()
                                            : CharacterToDisplayText(fFontContainer.IsSymbol(),
                                                                     entry->fOriginalCodepoint);
  return text;
}

void TGlyphRun::AddMissingCharsToDebug() {
  if (fMissingChars.Count() == 0)
    return;
  // The codes are copied out, sorted and put back, so the list itself is in ascending order
  // afterwards and not just the line in the trace.
  std::vector<int32_t> codes;
  for (int32_t i = 0; i < fMissingChars.Count(); ++i)
    codes.push_back(fMissingChars[i]);
  std::sort(codes.begin(), codes.end());
  fMissingChars.Clear();
  std::string line = "Missing characters: ";
  for (int32_t cp : codes) {
    fMissingChars.Add(cp);
    line += "/" + GlyphNameForCodePoint(cp);
  }
  fDebugRoot->StoreRootPlain(line);
}

void TGlyphRun::StoreExtendedGlyphInfo() {
  for (const auto& segment : fSegments) {
    if (!segment->fDebugData)
      continue;
    // The lines below show ligature and component numbers, some of which may still be owed.
    segment->NumberTail();
    for (int32_t i = 0; i < segment->Count(); ++i) {
      const TGlyphPositioning& entry = segment->Items(i);
      segment->fDebugData->StorePlain(Printf("%d %s", int(i), entry.ExtendedGlyphInfo().c_str()));
      segment->fDebugData->StorePlain(
          Printf("LigatureIndex: %d ComponentIndex: %d", int(entry.fLigatureIndex), int(entry.fComponentIndex)));
    }
  }
}

} // namespace qv::fontengine
