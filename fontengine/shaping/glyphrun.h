#pragma once
// The shaping engine's input and output: a glyph run filled with text (or
// glyphs) at one location of the font, split into script segments of one
// script and one writing direction each. The layout model shapes each
// segment through the segment operations below; the run then lays the
// entries out in device pixels (glyphrunlayout.cpp). Every run records what
// happened in a trace tree.
#include "fontengine/base/features.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/shaping/blockpool.h"
#include "fontengine/shaping/shapingtrace.h"
#include "foundation/utils/exceptions.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TAbstractFeatureSetLookup;
class TAbstractFeatureSetLookupSub;
class TBaseLayer;
class TBaseLayerInstance;
class TFontContainer;
class TFontMaster;
class TGlyphClass;
class TGlyphContainer;
class TGPOSPair;
class TGPOSSingle;
class TGSUBSimpleItem;
class TGlyphLayerNew;
class TLayerInstance;
class TMetricsInstance;
class TOpenTypeFeature;
class TOpenTypeFeatureVariation;
class TScriptSegment;
class TSegmentGlyphs;
class TGlyphRun;
class TSmartChar;
class TSmartText;
class TVariationMetrics;
class TVarTuple;
struct TUnicodeMapping;

class TOTGPOSAnchor;
struct TCodepointFacts;

// The four numbers of a GPOS value record as shaping adds them to an entry.
struct TGlyphPosValue {
  int16_t XPlacement = 0;
  int16_t YPlacement = 0;
  int16_t XAdvance = 0;
  int16_t YAdvance = 0;
  bool IsEmpty() const { return !XPlacement && !YPlacement && !XAdvance && !YAdvance; }
};

enum TWritingMode : uint8_t { wmHorizontalTB, wmVerticalRL, wmVerticalLR };
enum TLeftRight : uint8_t { taLeftJustify, taRightJustify };

// The pseudo feature tag "normalize": the script preprocessing in simple mode.
inline constexpr uint32_t kFeatureTagNormalize = 0x01010101;

// The engine's pseudo-random generator: random alternates draw from it. A
// run reseeds it with 123 when created or cleared, so previews repeat.
std::mt19937& ShapingRandom();

// One glyph entry of a segment.
class TGlyphPositioning final : public TObjectEx {
  QV_OBJECT(TGlyphPositioning, FontException)

public:
  // Through the shaping pool (blockpool.h), its kept blocks' path inline
  // where the run makes its entries.
  static void* operator new(size_t aSize);
  static void operator delete(void* aBlock, size_t aSize) noexcept;
  // The smart character, when given, is pointed at the new entry.
  TGlyphPositioning(TScriptSegment& aScriptSegment, TGlyphContainer& aGlyph, const TBaseLayer& aLayer,
                    TSmartChar* aSmartChar, int32_t aOriginalCodepoint);
  // An entry for the glyph's preferred code point that takes the source
  // entry's smart character, category, joining type and direction.
  TGlyphPositioning(TScriptSegment& aScriptSegment, TGlyphContainer& aGlyph, const TBaseLayer& aLayer,
                    const TGlyphPositioning& aOrgGlyphPositioning);
  ~TGlyphPositioning() override;
  TGlyphPositioning(const TGlyphPositioning&) = delete;
  TGlyphPositioning& operator=(const TGlyphPositioning&) = delete;

  TScriptSegment& ScriptSegment() const { return *fScriptSegment; }
  TGlyphContainer& Glyph() const { return *fGlyph; }
  TSmartChar* SmartChar() const { return fSmartChar; }
  void SetSmartChar(TSmartChar* aSmartChar);
  bool IsCurrent() const { return fIsCurrent; }
  int32_t OriginalCodepoint() const { return fOriginalCodepoint; }
  TGeneralCategory OriginalGeneralCategory() const { return fOriginalGeneralCategory; }
  const TUnicodeMapping* UnicodeMapping() const { return fUnicodeMapping; }
  TBidiClass BidiClass() const { return fBidiClass; }
  TOpenTypeJoiningTypes JoiningType() const { return fJoiningType; }
  bool IncludeGSUB() const { return fIncludeGSUB; }
  void SetIncludeGSUB(bool aValue) { fIncludeGSUB = aValue; }
  TGlyphLayerNew& Layer() const;
  // The glyph's current effective GDEF class.
  TGlyphOpenTypeType OrgOTTypeUsed() const;
  std::string GlyphName() const;
  std::string GlyphType() const;
  bool IsSelected() const;
  bool IsPlaceholder() const;

  int32_t LeftSideBearing() const { return ActsAsMark() ? 0 : fLeftSideBearing; }
  int32_t AdvanceWidth() const { return IsNewLine() || fOrgOTTypeUsed == gotMark ? 0 : fAdvanceWidth; }
  int16_t XAdvance() const { return fXAdvance; }
  void SetXAdvance(int16_t aValue) { fXAdvance = aValue; }
  int16_t YAdvance() const { return fYAdvance; }
  void SetYAdvance(int16_t aValue) { fYAdvance = aValue; }
  int16_t XPlacementVal() const { return fXPlacementVal; }
  void SetXPlacementVal(int16_t aValue) { fXPlacementVal = aValue; }
  int16_t XPlacementMrk() const { return fXPlacementMrk; }
  void SetXPlacementMrk(int16_t aValue) { fXPlacementMrk = aValue; }
  int16_t YPlacement() const { return fYPlacement; }
  void SetYPlacement(int16_t aValue) { fYPlacement = aValue; }
  // Adds a GPOS value record's four numbers (16-bit arithmetic).
  void SetLayoutPosValue(int16_t aXPlacement, int16_t aYPlacement, int16_t aXAdvance, int16_t aYAdvance);
  TGlyphPositioning* PlacementGlyphMarkPos() const { return fPlacementGlyphMarkPos; }
  void SetPlacementGlyphMarkPos(TGlyphPositioning* aValue);
  TGlyphPositioning* PlacementGlyphAdjkPos() const { return fPlacementGlyphAdjkPos; }
  void SetPlacementGlyphAdjkPos(TGlyphPositioning* aValue);
  TGlyphPositioning* ConnectGlyphCursNext() const { return fConnectGlyphCursNext; }
  void SetConnectGlyphCursNext(TGlyphPositioning* aValue);
  TGlyphPositioning* ConnectGlyphCursPrev() const { return fConnectGlyphCursPrev; }
  void SetConnectGlyphCursPrev(TGlyphPositioning* aValue);
  bool CursiveAdjust() const { return fCursiveAdjust; }
  void SetCursiveAdjust(bool aValue) { fCursiveAdjust = aValue; }
  bool NeedsCursAlignment = false;
  int32_t LigatureIndex() const;
  void SetLigatureIndex(int32_t aValue);
  int32_t ComponentIndex() const;
  void SetComponentIndex(int32_t aValue);
  TOTLFDebugActionList& Actions() { return fActions; }

  // Laid-out cell in device pixels.
  double Left() const { return fLeft; }
  double Right() const { return fRight; }
  double Base() const { return fBase; }
  double Top() const { return fTop; }
  double Bottom() const { return fBottom; }
  int32_t LineHeight() const { return fLineHeight; }
  double Scale() const { return fScale; }
  TGlyphDrawMode GlyphDrawMode() const { return fGlyphDrawMode; }
  TCoordinatePoint GetGlyphDrawPos() const { return {fLeft, fBase}; }
  void Scroll(double aX, double aY);
  void ResetPosition();
  // The drawn ink box in device pixels, cached until the next layout.
  TDoubleRect OutlineBoundingBox();
  TIntRect SelectedRect() const;
  // Points are in device pixels divided by the scale.
  bool InCell(TCoordinatePoint aPos) const;
  bool InBoundingBox(TCoordinatePoint aPos);
  // Precise: by the glyph's outline or colour layers, not its box.
  bool GlyphAtPos(TCoordinatePoint aPos, bool aPrecise);
  bool GlyphInRect(const TDoubleRect& aRect);

  bool ActsAsMark() const { return OrgOTTypeUsed() == gotMark; }
  bool ActsAsMark2() const;
  bool IsNewLine() const { return fOriginalCodepoint == 10; }
  bool IsSpaceChar() const { return fOriginalGeneralCategory == gcSpaceSeparator; }
  int32_t TotalBaseWidth() const { return ActsAsMark() ? 0 : AdvanceWidth() + fXAdvance; }
  std::string ExtendedGlyphInfo() const;
  std::string PositioningToText() const;

private:
  friend class TScriptSegment;
  friend class TGlyphRun;
  friend class TGlyphEntryList;
  // An entry whose code point's facts are known (null for no code point).
  TGlyphPositioning(TScriptSegment& aScriptSegment, TGlyphContainer& aGlyph, const TBaseLayer& aLayer,
                    TSmartChar* aSmartChar, int32_t aOriginalCodepoint, const TCodepointFacts& aFacts);
  void InitCodepoint(int32_t aCodepoint);
  void InitCodepoint(int32_t aCodepoint, const TCodepointFacts* aFacts);
  // The entry becomes what a new one for the glyph in the segment, made from
  // it, would be (the second constructor): it keeps its smart character,
  // category, joining type and direction, and its actions and ligature
  // numbers, as a substitution's output takes them over; all else starts anew.
  void Renew(TScriptSegment& aScriptSegment, TGlyphContainer& aGlyph, const TBaseLayer& aLayer);
  void InitLayer(const TBaseLayer& aLayer);
  // The glyph's preferred code point, looked up once while the font is fixed.
  static int32_t PreferredCodePointOf(const TScriptSegment& aScriptSegment, TGlyphContainer& aGlyph);
  // The glyph's layer at the location: a master's own layer by reference,
  // an interpolated one held in fInstanceObject.
  void TakeLayer(const TBaseLayer& aLayer);

  TScriptSegment* fScriptSegment;
  TGlyphContainer* fGlyph;
  TSmartChar* fSmartChar = nullptr;
  int32_t fOriginalCodepoint = -1;
  TGlyphLayerNew* fLayer = nullptr;
  std::unique_ptr<TLayerInstance> fInstanceObject;
  bool fIsCurrent = false;
  double fScale = 0;
  TGlyphDrawMode fGlyphDrawMode = gdmMonochrome;
  const TUnicodeMapping* fUnicodeMapping = nullptr;
  TBidiClass fBidiClass = bcUnknown;
  TOpenTypeJoiningTypes fJoiningType = OTJTUndefined;
  TGlyphOpenTypeType fOrgOTTypeUsed = gotUnassigned;
  int32_t fLeftSideBearing = 0;
  int32_t fAdvanceWidth = 0;
  double fLeft = 0, fRight = 0, fBase = 0, fTop = 0, fBottom = 0;
  int32_t fLineHeight = 0;
  int16_t fXAdvance = 0;
  int16_t fYAdvance = 0;
  TGlyphPositioning* fPlacementGlyphMarkPos = nullptr;
  TGlyphPositioning* fConnectGlyphCursNext = nullptr;
  TGlyphPositioning* fConnectGlyphCursPrev = nullptr;
  int16_t fXPlacementVal = 0;
  int16_t fXPlacementMrk = 0;
  int16_t fYPlacement = 0;
  bool fCursiveAdjust = false;
  int32_t fComponentIndex = 0;
  TGeneralCategory fOriginalGeneralCategory = gcUnassigned;
  bool fBoundingBoxRetrieved = false;
  TDoubleRect fOutlineBoundingBox;
  TOTLFDebugActionList fActions;
  int32_t fLigatureIndex = 0;
  TGlyphPositioning* fPlacementGlyphAdjkPos = nullptr;
  bool fIncludeGSUB = true;
  // Member of the current context match (see TScriptSegment::InSequence).
  uint64_t fSequenceMark = 0;
};

// Entries by reference (the drawing's selection).
class TGlyphPositioningList : public std::vector<TGlyphPositioning*> {
public:
  using std::vector<TGlyphPositioning*>::vector;
  // Toggles: entries of the other list not held are appended, held ones removed.
  void Merge(const TGlyphPositioningList& aOtherList);
};

// The entries of a segment, owned, in order. They are held as plain
// pointers with one gap of free slots among them: putting an entry in or
// taking one out moves the gap there, so that a walk that changes entries
// as it goes moves only the entries between two changes. Reading the
// entries as one block (begin, end) moves the gap behind the last entry.
// Beside the entries, in the same slots, lie their glyphs: a walk that
// asks only for an entry's glyph reads 8 bytes per entry, not the entry.
class TGlyphEntryList {
public:
  using const_iterator = TGlyphPositioning* const*;

  TGlyphEntryList() = default;
  ~TGlyphEntryList() { clear(); }
  TGlyphEntryList(const TGlyphEntryList&) = delete;
  TGlyphEntryList& operator=(const TGlyphEntryList&) = delete;

  size_t size() const { return fSlots.size() - fGapSize; }
  bool empty() const { return size() == 0; }
  TGlyphPositioning* operator[](size_t aIndex) const { return fSlots[Slot(aIndex)]; }
  // The glyph of the entry at aIndex, as the entry holds it.
  TGlyphContainer* GlyphAt(size_t aIndex) const { return fGlyphs[Slot(aIndex)]; }
  // The entry at aIndex took another glyph.
  void GlyphChanged(size_t aIndex) {
    fGlyphs[Slot(aIndex)] = fSlots[Slot(aIndex)]->fGlyph;
    Kept(fGlyphs[Slot(aIndex)]);
  }
  // From now on every glyph an entry takes is added to the set (null: none).
  void KeepGlyphsIn(TSegmentGlyphs* aGlyphs) { fKeptGlyphs = aGlyphs; }
  // aCall(TGlyphContainer&) for every entry's glyph in order; the gap stays.
  template <class F>
  void ForEachGlyph(F aCall) const {
    for (size_t i = 0; i < fGapAt; ++i)
      aCall(*fGlyphs[i]);
    for (size_t i = fGapAt + fGapSize; i < fGlyphs.size(); ++i)
      aCall(*fGlyphs[i]);
  }
  // The first position from aFrom on whose glyph aFound(TGlyphContainer&)
  // holds for; size() when none.
  template <class F>
  size_t FindForward(size_t aFrom, F aFound) const {
    const size_t n = size();
    size_t i = aFrom;
    for (const size_t before = std::min(n, fGapAt); i < before; ++i)
      if (aFound(*fGlyphs[i]))
        return i;
    for (; i < n; ++i)
      if (aFound(*fGlyphs[i + fGapSize]))
        return i;
    return n;
  }
  // The last position from aFrom down whose glyph aFound holds for; -1 when none.
  template <class F>
  ptrdiff_t FindBackward(ptrdiff_t aFrom, F aFound) const {
    ptrdiff_t i = aFrom;
    for (const ptrdiff_t gap = ptrdiff_t(fGapAt); i >= gap; --i)
      if (aFound(*fGlyphs[size_t(i) + fGapSize]))
        return i;
    for (; i >= 0; --i)
      if (aFound(*fGlyphs[size_t(i)]))
        return i;
    return -1;
  }
  TGlyphPositioning* front() const { return (*this)[0]; }
  TGlyphPositioning* back() const { return (*this)[size() - 1]; }
  const_iterator begin() const {
    MoveGap(size());
    return fSlots.data();
  }
  const_iterator end() const {
    MoveGap(size());
    return fSlots.data() + size();
  }

  // Inline wherever entries are appended by the thousand: the entry's
  // handover then costs no call and no check of an emptied owner.
  [[gnu::always_inline]] void push_back(std::unique_ptr<TGlyphPositioning> aEntry) {
    if (fGapSize == 0) [[likely]] {
      fGlyphs.push_back(aEntry->fGlyph);
      Kept(aEntry->fGlyph);
      fSlots.push_back(aEntry.release());
      Changed(fSlots.size() - 1);
      return;
    }
    insert(size(), std::move(aEntry));
  }
  void insert(size_t aAt, std::unique_ptr<TGlyphPositioning> aEntry);
  // Room for aCount entries in all.
  void reserve(size_t aCount) {
    fSlots.reserve(aCount + fGapSize);
    fGlyphs.reserve(aCount + fGapSize);
  }
  // The entry taken out, its place closed.
  std::unique_ptr<TGlyphPositioning> take(size_t aAt) {
    std::unique_ptr<TGlyphPositioning> entry(Remove(aAt));
    Changed(aAt);
    return entry;
  }
  // The entry at aAt was renewed in place (TGlyphPositioning::Renew): it
  // counts as a new one there.
  void Renewed(size_t aAt) {
    fGlyphs[Slot(aAt)] = fSlots[Slot(aAt)]->fGlyph;
    Kept(fGlyphs[Slot(aAt)]);
    Changed(aAt);
  }
  // The entry put in another's place; the other one is handed back.
  std::unique_ptr<TGlyphPositioning> replace(size_t aAt, std::unique_ptr<TGlyphPositioning> aEntry) {
    TGlyphPositioning*& slot = fSlots[Slot(aAt)];
    std::unique_ptr<TGlyphPositioning> old(slot);
    fGlyphs[Slot(aAt)] = aEntry->fGlyph;
    Kept(aEntry->fGlyph);
    slot = aEntry.release();
    Changed(aAt);
    return old;
  }
  // Frees the entries at the ascending positions, closing the gaps.
  void erase_ascending(const int32_t* aPositions, size_t aCount);
  void clear();

  // The lowest position where entries came, went or were replaced since
  // the last ResetLowestChange: no entry below it has moved up or is new.
  size_t LowestChange() const { return fLowestChange; }
  void ResetLowestChange() { fLowestChange = SIZE_MAX; }

private:
  void Changed(size_t aAt) { fLowestChange = std::min(fLowestChange, aAt); }
  void Kept(const TGlyphContainer* aGlyph) {
    if (fKeptGlyphs)
      Keep(*aGlyph);
  }
  void Keep(const TGlyphContainer& aGlyph);
  size_t Slot(size_t aIndex) const { return aIndex < fGapAt ? aIndex : aIndex + fGapSize; }
  // The gap put before the entry at aAt (behind the last one for size()).
  void MoveGap(size_t aAt) const;
  // The entry at aAt out of the list, the gap widened over its slot.
  TGlyphPositioning* Remove(size_t aAt) {
    MoveGap(aAt);
    TGlyphPositioning* entry = fSlots[aAt + fGapSize];
    ++fGapSize;
    return entry;
  }

  // The entries, with fGapSize free slots from fGapAt on, and their glyphs
  // in the same slots.
  mutable std::vector<TGlyphPositioning*> fSlots;
  mutable std::vector<TGlyphContainer*> fGlyphs;
  mutable size_t fGapAt = 0;
  size_t fGapSize = 0;
  size_t fLowestChange = 0;
  TSegmentGlyphs* fKeptGlyphs = nullptr;
};

// The entries of one script and direction, in logical order.
class TScriptSegment {
public:
  // A segment of no run, at the default location: the layout model's
  // feature application observed alone.
  TScriptSegment();
  TScriptSegment(TGlyphRun& aRoot, uint32_t aScript, TBidiClass aBidiClass, const TBaseLayer& aLayer);
  virtual ~TScriptSegment();
  TScriptSegment(const TScriptSegment&) = delete;
  TScriptSegment& operator=(const TScriptSegment&) = delete;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // EArgumentOutOfRangeException outside 0..Count()-1.
  TGlyphPositioning& Items(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
      ThrowIndexOutOfRange();
    return *fItems[size_t(aIndex)];
  }
  // The glyph of the entry at aIndex (0..Count()-1, unchecked), read
  // without the entry.
  TGlyphContainer& GlyphAt(int32_t aIndex) const { return *fItems.GlyphAt(size_t(aIndex)); }
  int32_t IndexOf(const TGlyphPositioning* aEntry) const;
  TGlyphRun* Root() const { return fRoot; }

  // The OpenType script tag (four characters, the first in the lowest byte),
  // or a neutral value 0, 1, 2, or 4 for a script without tag.
  virtual uint32_t ScriptTag() const { return fScript; }
  void SetScriptTag(uint32_t aTag) { fScript = aTag; }
  TBidiClass BidiClass() const { return fBidiClass; }
  // Only the strong directions are kept; any other is stored as bcUnknown.
  void SetBidiClass(TBidiClass aValue);
  virtual bool LTR() const { return fBidiClass != bcRightToLeft && fBidiClass != bcArabicLetter; }
  TLeftRight Alignment() const;
  // The normalized design-space location the segment is shaped at.
  virtual const TVarTuple& Location() const;
  TBaseLayerInstance& LayerInstance() const { return *fLayerInstance; }
  const TBaseLayer& LayerRef() const;
  TMetricsInstance* MetricsInstance() const { return fMetricsInstance.get(); }
  virtual bool OutOfTime() const;
  const TDoubleRect& NextPos() const { return fNextPos; }

  // Feature directives written into the text change the requested tags.
  TOpenTypeFeatureTagRecList& FeatureTagsInclude() { return fFeatureTagsInclude; }
  TOpenTypeFeatureTagRecList& FeatureTagsExclude() { return fFeatureTagsExclude; }
  bool FeatureTagsOnly() const { return fFeatureTagsOnly; }
  void SetFeatureTagsOnly(bool aValue) { fFeatureTagsOnly = aValue; }
  bool ClearCurrentFeatureTags() const { return fClearCurrentFeatureTags; }
  void SetClearCurrentFeatureTags(bool aValue) { fClearCurrentFeatureTags = aValue; }
  void OverrideFeatureSettings(TOpenTypeFeatureTagRecList& aFeatureTags) const;
  virtual void ApplyFeatureDirectives(TOpenTypeFeatureTagRecList& aFeatureTags) { OverrideFeatureSettings(aFeatureTags); }
  virtual void CalcComponentIndex() {}
  virtual void AlignCursive();

  // The walk of one lookup over the entries.
  void SetRunMode(bool aIsReverse) { fRunModeIsReverse = aIsReverse; }
  void ResetRunIndex() { fRunIndex = fRunModeIsReverse ? Count() - 1 : 0; }
  bool Running() const { return fRunModeIsReverse ? fRunIndex >= 0 : fRunIndex < Count(); }
  void NextRunIndex() { fRunIndex += fRunModeIsReverse ? -1 : 1; }
  // Every entry's glyph into the set.
  void CollectGlyphs(TSegmentGlyphs& aGlyphs) const;
  // While one lives (the font fixed, as while the layout model shapes the
  // segment), the segment keeps the set of every glyph its entries have
  // held since: the glyphs held now and perhaps some no longer held. The
  // walks of the lookups read it instead of collecting the glyphs anew.
  class TKeepGlyphs {
  public:
    explicit TKeepGlyphs(TScriptSegment& aSegment);
    ~TKeepGlyphs();
    TKeepGlyphs(const TKeepGlyphs&) = delete;
    TKeepGlyphs& operator=(const TKeepGlyphs&) = delete;

  private:
    TScriptSegment* fSegment = nullptr;
  };
  // The kept set; null while no TKeepGlyphs lives.
  TSegmentGlyphs* KeptGlyphs() const { return fKeepingGlyphs ? fKeptGlyphs.get() : nullptr; }
  // Where a walk that applied nothing ends.
  void FinishRun() { fRunIndex = fRunModeIsReverse ? -1 : Count(); }
  // Moves the walk on, in its direction, over the entries whose glyph
  // aPassed(TGlyphContainer&) holds for, from the current one on; a run
  // index outside the entries stays.
  template <class F>
  void PassRunWhile(F aPassed) {
    if (!ValidIndex(fRunIndex))
      return;
    auto stop = [&aPassed](const TGlyphContainer& aGlyph) { return !aPassed(aGlyph); };
    fRunIndex = fRunModeIsReverse ? int32_t(fItems.FindBackward(fRunIndex, stop))
                                  : int32_t(fItems.FindForward(size_t(fRunIndex), stop));
  }
  int32_t RunIndex() const { return fRunIndex; }
  // A store names the last index it consumed: the walk goes on after it.
  void AdvanceRunIndex(int32_t aIndex) {
    if (aIndex >= fRunIndex)
      fRunIndex = aIndex;
    else if (fDebugData)
      WarnRunIndexBack();
  }
  virtual bool DoProcess(uint32_t aFeatureTag, int32_t aIndex);
  // DoProcess in two steps for a walk that asks at many entries for one
  // feature: the joining form a feature's lookups apply to (1 isolated,
  // 2 initial, 3 medial, 4 final; 0 for any other feature), then whether
  // the entry at aIndex is to be processed for that form.
  static int32_t JoiningFormOf(uint32_t aFeatureTag);
  bool ProcessesForm(int32_t aForm, int32_t aIndex) const { return aForm == 0 || HasJoiningForm(aForm, aIndex); }
  int32_t Depth = 0;
  int32_t OperateRangeLength = 0;
  bool OperateRangeActive() const { return OperateRangeLength > 0; }

  // The shaping trace: what is being applied.
  TOTLFDebugData* DebugData() const { return fDebugData; }
  // The feature a lookup is applied for (the language system's, and the
  // feature a variation put in its place or none) and the lookup; a
  // variation's substitution; a subtable tried.
  virtual void TraceFeature(const TOpenTypeFeature* aSourceFeature, const TOpenTypeFeature* aTargetFeature,
                            const TAbstractFeatureSetLookup* aLookup);
  virtual void TraceVariation(const TOpenTypeFeatureVariation* aVariation, const TOpenTypeFeature* aFeatureFrom,
                              const TOpenTypeFeature* aFeatureTo);
  virtual void TraceSubTable(const TAbstractFeatureSetLookupSub* aSubTable);
  // The tag of the feature being applied; 0 when none.
  uint32_t CurrentFeatureTag() const;
  inline bool AtBreakPoint() const;

  // --- Operations of the lookup subtables ---
  bool IgnoreGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const;
  int32_t GetNextCompGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const {
    // Flags that skip no glyph type, without a filter class: the next entry.
    if ((aFlags & 0x000E) == 0 && !aFilterClass && aIndex >= -1)
      return aIndex + 1 < Count() ? aIndex + 1 : -1;
    return FindNextCompGlyph(aIndex, aFlags, aFilterClass);
  }
  int32_t GetPrevCompGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const;
  int32_t GetPrecedingBaseGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass,
                                int32_t aLookupKind) const;
  int32_t GetBaseGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const;
  int32_t GetLigatureGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const;
  int32_t GetMarkGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const;
  TGlyphPositioning* GetNonMarkGlyphPrev(int32_t aIndex) const;
  TGlyphPositioning* GetNonMarkGlyphNext(int32_t aIndex) const;
  bool ValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  bool ValidInputCount(int32_t aCount) const;
  bool ValidInputCountExact(int32_t aCount) const;
  // Entries are members of the current context match from their creation
  // on, until ResetSequence clears the membership of all of them.
  void ResetSequence() {
    fSequenceReset = ++fSequenceClock;
    fSequenceLow = INT32_MAX;
    fItems.ResetLowestChange();
  }
  void SetInSequence(int32_t aIndex) {
    Items(aIndex).fSequenceMark = ++fSequenceClock;
    fSequenceLow = std::min(fSequenceLow, aIndex);
  }
  bool InSequence(int32_t aIndex) const { return Items(aIndex).fSequenceMark > fSequenceReset; }
  int32_t SequenceIndex(int32_t aSequence) const;
  void AddGlyphPositioning(std::unique_ptr<TGlyphPositioning> aGlyphPositioning);
  // A new entry for the glyph at aIndex, at the segment's location.
  TGlyphPositioning& InsertSubGlyph(int32_t aIndex, TGlyphContainer& aGlyph,
                                    const TGlyphPositioning* aOrgGlyphPositioning);
  void Delete(int32_t aIndex);
  // Moves the last entry out (the segment gives up ownership).
  std::unique_ptr<TGlyphPositioning> ExtractLast();
  void SetLigatureIndex(int32_t aIndex);
  void IncLigatureIndex() { ++fLigatureIndex; }
  void SetMarkComponentIndexAfter(const TGlyphPositioning& aGlyphPositioning, int32_t aComponentIndex);
  // The ligature and component numbers of the entry at aIndex; reading
  // them by index lets the numbering owed to the entries after it wait.
  int32_t LigatureIndexAt(int32_t aIndex) {
    if (fTailPending)
      NumberTailThrough(aIndex);
    return Items(aIndex).fLigatureIndex;
  }
  int32_t ComponentIndexAt(int32_t aIndex) {
    if (fTailPending)
      NumberTailThrough(aIndex);
    return Items(aIndex).fComponentIndex;
  }
  // Gives the entries the ligature numbering still owed to them (see
  // fTailPending); every change of the entries' order does it first.
  void NumberTail() {
    if (fTailPending)
      NumberTailThrough(Count() - 1);
  }

  // --- Stores of the applied lookups: each records a trace action on the
  // entries it touched (under the subtable being tried) and moves the run
  // index to the last index it consumed. Value texts are the value records'
  // own texts for the trace; the items are the ones that applied.
  void StoreSubstitutionSingle(int32_t aIndex, TGlyphContainer& aGlyphOutput, const TGSUBSimpleItem* aItem = nullptr);
  void StoreSubstitutionMultiple(int32_t aIndex, const std::vector<TGlyphContainer*>& aGlyphsOutput,
                                 const TGSUBSimpleItem* aItem = nullptr);
  // aComponents: the matched entries' indexes, the first being aIndex.
  void StoreSubstitutionLigature(int32_t aIndex, const std::vector<int32_t>& aComponents, bool aIsMarkLigature,
                                 TGlyphContainer& aGlyphOutput, const TGSUBSimpleItem* aItem = nullptr);
  // Whether a value record's own text (aValueText of the stores) would be
  // shown in the trace; without that, callers need not make it.
  bool ValueTextNeeded(const TGlyphPosValue& aValue) const;
  void StoreSingle(int32_t aIndex, const TGlyphPosValue& aValue, std::string_view aValueText,
                   const TGPOSSingle* aItem = nullptr);
  void StorePair(int32_t aIndex, int32_t aNextIndex, const TGlyphPosValue& aValueFirst,
                 const TGlyphPosValue& aValueSecond, std::string_view aTextFirst, std::string_view aTextSecond,
                 bool aValueFormat2IsAvailable, const TGPOSPair* aItem = nullptr);
  // aBase and aMark: the classes that attached (for cursive attachment the
  // exit and the entry side).
  void StoreMark(int32_t aIndex, int32_t aNextIndex, int32_t aComponentIndex, const TOTGPOSAnchor* aAnchorFirst,
                 const TOTGPOSAnchor* aAnchorSecond, bool aIsCursive, bool aVerticalAdjustFirst,
                 const TGlyphClass* aBase = nullptr, const TGlyphClass* aMark = nullptr);

  // --- Preprocessing (scriptshaping.cpp) ---
  void ScriptShapeOpenType();

  // --- Layout (glyphrunlayout.cpp) ---
  void CalcPositions(TDoubleRect aRect, double aScale, TCoordinatePoint aOrigin, const TDoubleRect& aCurrentPos,
                     bool aFirst, bool aSingleLine, bool aAutoWrap, TWritingMode aWritingMode, TLeftRight aAlign,
                     const TVariationMetrics& aActiveMetrics, TGlyphDrawMode aGlyphDrawMode, bool& aIsNewLine);
  void Scroll(double aX, double aY);
  void Adjust(double aDX);
  void ResetPositions();
  TGlyphPositioning* GlyphAtPos(TCoordinatePoint aPos, bool aPrecise) const;

private:
  friend class TGlyphRun;
  friend class TGlyphPositioning;
  [[noreturn]] static void ThrowIndexOutOfRange();
  static bool IgnoreEntry(const TGlyphPositioning& aEntry, uint16_t aFlags, const TGlyphClass* aFilterClass);
  int32_t FindNextCompGlyph(int32_t aIndex, uint16_t aFlags, const TGlyphClass* aFilterClass) const;
  void WarnRunIndexBack() const;
  void LayoutHorizontal(const TDoubleRect& aRect, TDoubleRect& aPen, double& aY, bool aFirst, bool aSingleLine,
                        bool aAutoWrap, TLeftRight aAlign, int32_t aL, bool& aIsNewLine, double aOriginX);
  void LayoutVerticalRL(const TDoubleRect& aRect, TDoubleRect& aPen, double& aX, bool aSingleLine, bool aAutoWrap,
                        int32_t aL, bool& aIsNewLine);
  // The action stored in the trace joins the entries' histories.
  static void RecordAction(TOTLFDebugBase* aAction, std::initializer_list<TGlyphPositioning*> aEntries);
  void MirrorCharacters();
  void RepairMarks();
  void Normalize();
  // SetMarkComponentIndexAfter for every component (ascending indexes),
  // the run of the last one left owed.
  void SetMarkComponentIndexes(const std::vector<int32_t>& aComponents);
  void NumberTailThrough(int32_t aIndex);
  // The layer as a master (AsMaster), remembered for the last layer asked.
  const TFontMaster& MasterOf(const TBaseLayer& aLayer);
  // Clears every link of the other entries to the entry about to be freed.
  void ForgetLinksTo(const TGlyphPositioning& aGone);
  // Gives an entry that comes from another segment a mark of this
  // segment's clock, keeping its membership of the context match.
  void TakeSequenceMark(TGlyphPositioning& aEntry, bool aInSequence);

  TGlyphRun* fRoot = nullptr;
  TGlyphEntryList fItems;
  TBidiClass fBidiClass = bcUnknown;
  TDoubleRect fNextPos;
  uint32_t fScript = 0;
  bool fRunModeIsReverse = false;
  int32_t fRunIndex = 0;
  int32_t fLigatureIndex = 1;
  bool fClearCurrentFeatureTags = false;
  TOpenTypeFeatureTagRecList fFeatureTagsInclude;
  TOpenTypeFeatureTagRecList fFeatureTagsExclude;
  bool fFeatureTagsOnly = false;
  bool HasJoiningForm(int32_t aForm, int32_t aIndex) const;
  // The first entry from aFrom on, in steps of aStep (1 or -1), that is
  // neither a mark nor transparent; null when none.
  TGlyphPositioning* NearestNonMark(int32_t aFrom, int32_t aStep) const;
  TOTLFDebugData* fDebugData = nullptr;
  std::unique_ptr<TBaseLayerInstance> fLayerInstance;
  std::unique_ptr<TMetricsInstance> fMetricsInstance;
  std::unique_ptr<TVarTuple> fDetachedLocation;
  // The feature tag the walk reads when no trace is recorded, kept as the
  // trace's last feature node would give it.
  uint32_t fCurrentFeatureTag = 0;
  const TOpenTypeFeatureVariation* fCurrentVariation = nullptr;
  const TBaseLayer* fMasterLayer = nullptr;
  const TFontMaster* fMaster = nullptr;
  // Set once any entry links to another (pair, mark and cursive positioning).
  bool fHasLinks = false;
  std::unique_ptr<TSegmentGlyphs> fKeptGlyphs;
  bool fKeepingGlyphs = false;
  // Context match membership without a walk over the entries: an entry is
  // a member while its mark, taken from the clock when it was made or set,
  // is above the clock's reading at the last reset.
  uint64_t fSequenceClock = 0;
  uint64_t fSequenceReset = 0;
  // No member lies below both this (the lowest position set since the
  // reset) and the entry list's lowest change: entries below have neither
  // been set nor made since, nor moved up into that range.
  int32_t fSequenceLow = 0;
  // A ligature numbers the entries after its last component up to the next
  // ligature glyph. That run is owed, not walked at once: the entries from
  // fTailFrom up to the next ligature glyph take fTailLigature and
  // fTailComponent when they are read or the entries change. Entries held
  // for another segment (AddGlyphPositioning) turn this off.
  bool fTailPending = false;
  bool fForeignEntries = false;
  int32_t fTailFrom = 0;
  int32_t fTailLigature = 0;
  int32_t fTailComponent = 0;
};

inline int32_t TGlyphPositioning::LigatureIndex() const {
  fScriptSegment->NumberTail();
  return fLigatureIndex;
}

inline int32_t TGlyphPositioning::ComponentIndex() const {
  fScriptSegment->NumberTail();
  return fComponentIndex;
}

inline void TGlyphPositioning::SetLigatureIndex(int32_t aValue) {
  fScriptSegment->NumberTail();
  fLigatureIndex = aValue;
}

inline void TGlyphPositioning::SetComponentIndex(int32_t aValue) {
  fScriptSegment->NumberTail();
  fComponentIndex = aValue;
}

class TGlyphRun : public TObjectEx {
  QV_OBJECT(TGlyphRun, FontException)
  friend class TGlyphPositioning;
  struct TGlyphMemo;

public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TGlyphRun(TFontContainer& aFontContainer);
  ~TGlyphRun() override;
  TGlyphRun(const TGlyphRun&) = delete;
  TGlyphRun& operator=(const TGlyphRun&) = delete;

  TFontContainer& FontContainer() const { return fFontContainer; }
  int32_t Count() const { return static_cast<int32_t>(fSegments.size()); }
  TScriptSegment& Items(int32_t aIndex) const;

  void ClearAndInit(bool aEnableBreakPoint);
  // UTF-8 text; CR LF is one line break.
  void AddString(std::string_view aText, const TBaseLayer& aLayer);
  TGlyphPositioning* AddChar(int32_t aUCS4Char, TSmartChar* aSmartChar, const TBaseLayer& aLayer);
  TGlyphPositioning* AddGlyph(TGlyphContainer& aGlyph, TSmartChar* aSmartChar, int32_t aOriginalCodepoint,
                              bool aAllowGSUB, const TBaseLayer& aLayer);
  // The glyph's first code point, substitutions allowed: composite members.
  TGlyphPositioning* AddGlyph(TGlyphContainer& aGlyph, const TBaseLayer& aLayer);
  // Text in the slash syntax (UTF-8).
  void AddText(std::string_view aText, TGlyphContainer* aActiveGlyph, const TBaseLayer& aLayer);
  TGlyphPositioning* AddSmartText(TSmartText& aSmartText, const TBaseLayer& aLayer);
  void Prepare(int32_t aTimeout);
  void SetBreakPoint(int32_t aBreakPointIndex) { fBreakPointIndex = aBreakPointIndex; }
  // Whether segments made from now on record the shaping trace (their
  // trace nodes and each entry's list of actions). On unless a caller that
  // shows no trace turns it off; shaping gives the same glyphs and
  // positions either way. A run cleared with its break point enabled
  // records it all the same: the break point counts the trace's nodes.
  void SetTraceRecording(bool aRecording) { fTraceRecording = aRecording; }
  bool TraceRecording() const { return fTraceRecording || fEnableBreakPoint; }
  TGlyphPositioning* GetCurrent() const;
  std::string ToText() const;
  void AddMissingCharsToDebug();
  void StoreExtendedGlyphInfo();

  uint32_t DefaultScript() const { return fDefaultScript; }
  void SetDefaultScript(uint32_t aScript) { fDefaultScript = aScript; }
  const TIntegerList& MissingChars() const { return fMissingChars; }
  TOTLFDebugRoot& DebugRoot() const { return *fDebugRoot; }
  bool EnableBreakPoint() const { return fEnableBreakPoint; }
  int32_t BreakPointIndex() const { return fBreakPointIndex; }
  int32_t LastInternalIndex() const { return fLastInternalIndex; }
  // Takes the next trace node number.
  int32_t NextInternalIndex() { return ++fLastInternalIndex; }
  bool AllInstances = false;
  bool Underline = false;
  bool StrikeThrough = false;
  double Bottom() const { return fBottom; }
  int32_t LineCount() const { return fLineCount; }
  double Scale() const { return fScale; }
  TCoordinatePoint Origin() const { return fOrigin; }
  // The time budget of Prepare; the clock can be replaced (tests).
  bool OutOfTime() const;
  // While one lives the font does not change: each code point's glyph and
  // a glyph's master layer and metrics at a location are looked up once
  // (text going in, entries that substitutions make). Nested ones share
  // the outermost one's memory.
  class TFontFixed {
  public:
    explicit TFontFixed(TGlyphRun* aRun);
    ~TFontFixed();
    TFontFixed(const TFontFixed&) = delete;
    TFontFixed& operator=(const TFontFixed&) = delete;

  private:
    TGlyphRun* fRun = nullptr;
    std::unique_ptr<TGlyphMemo> fMemo;
  };
  void SetClock(TClock aClock) { fClock = std::move(aClock); }

  // --- Layout (glyphrunlayout.cpp) ---
  void CalcPositions(TDoubleRect aRect, double aScale, TCoordinatePoint aOrigin, bool aSingleLine, bool aAutoWrap,
                     TWritingMode aWritingMode, const TVariationMetrics& aActiveMetrics, bool aFixBaseLine,
                     bool aForceLeftJustify, TGlyphDrawMode aGlyphDrawMode);
  void Scroll(double aX, double aY);
  void Adjust(double aDX);
  void ResetPositions();
  TGlyphPositioning* GlyphAtPos(double aX, double aY, bool aPrecise) const;
  void AddGlyphsInRect(const TDoubleRect& aRect, TGlyphPositioningList& aList) const;
  void TabularFigures(int32_t aSetting, double aUpemPerc);

private:
  void InitialState();
  TGlyphPositioning* AddFallback(TSmartChar* aSmartChar, int32_t aCodepoint, const TBaseLayer& aLayer);
  void AddMissing(int32_t aCodepoint);
  int32_t SymbolMapped(int32_t aCodepoint) const;
  void ApplyDirective(std::string_view aText);
  // The font's glyph for the code point, through fGlyphMemo while one is set.
  bool GlyphOf(int32_t aCodepoint, TGlyphContainer*& aGlyph);

  // Recent code points and their glyphs, kept while a TFontFixed lives.
  struct TGlyphMemo {
    static constexpr size_t kSlots = 256;
    struct TSlot {
      bool Known = false;
      bool Found = false;
      int32_t Codepoint = 0;
      TGlyphContainer* Glyph = nullptr;
    };
    TSlot Slots[kSlots];
    // The last segment and location found to match (the segment's location
    // and a location of the font do not change while the font is fixed).
    const TScriptSegment* MatchedSegment = nullptr;
    const TBaseLayer* MatchedLocation = nullptr;
    // The last segment script asked whether it runs right to left, and the answer.
    uint32_t RightToLeftScript = UINT32_MAX;
    bool RightToLeft = false;
    // A glyph's master layer at a location and what an entry takes from
    // its metrics (TGlyphPositioning::InitLayer).
    struct TLayerSlot {
      const TGlyphContainer* Glyph = nullptr;
      const TBaseLayer* Location = nullptr;
      TGlyphLayerNew* Layer = nullptr;
      int16_t XPlacement = 0;
      int32_t LeftSideBearing = 0;
      int32_t AdvanceWidth = 0;
    };
    TLayerSlot Layers[kSlots];
    // A glyph's preferred code point (what a renewed entry takes).
    struct TPreferredSlot {
      const TGlyphContainer* Glyph = nullptr;
      int32_t Codepoint = -1;
    };
    TPreferredSlot Preferred[kSlots];
  };

  TFontContainer& fFontContainer;
  TGlyphMemo* fGlyphMemo = nullptr;
  // While AddString runs: the characters still to go in, room for which a
  // new segment takes at once.
  size_t fCharactersToCome = 0;
  std::vector<std::unique_ptr<TScriptSegment>> fSegments;
  bool fEnableBreakPoint = false;
  bool fTraceRecording = true;
  int32_t fBreakPointIndex = -1;
  uint32_t fDefaultScript = 0;
  int32_t fLastInternalIndex = 0;
  TIntegerList fMissingChars;
  std::unique_ptr<TOTLFDebugRoot> fDebugRoot;
  double fBottom = 0;
  int32_t fLineCount = 0;
  double fScale = 1;
  TCoordinatePoint fOrigin;
  TClock fClock;
  std::chrono::steady_clock::time_point fStarted;
  int32_t fTimeout = 0;
};

inline bool TScriptSegment::AtBreakPoint() const {
  return fRoot && fRoot->EnableBreakPoint() && fRoot->BreakPointIndex() >= 0 &&
         fRoot->LastInternalIndex() >= fRoot->BreakPointIndex();
}

} // namespace qv::fontengine
