#pragma once
// What the shaping engine did to a glyph run, as a tree of numbered nodes:
// one node per script segment under the run's root; under it the feature
// variations, the features applied, their lookups and subtables, the
// actions (substitutions and positionings) with the glyphs they touched,
// the context rules that matched with the lookups they applied, the
// headings of the preprocessing steps, and information lines. Nodes are
// numbered in creation order; the run's break point stops shaping once a
// given number of nodes exists. A tree view shows one text and one icon
// (an index into the program's image list, -1 for none) per node.
#include "fontengine/shaping/blockpool.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace qv::fontengine {

class TAbstractFeatureSetLookup;
class TAbstractFeatureSetLookupSub;
class TContextRule;
class TGlyphClass;
class TGlyphContainer;
class TGlyphRun;
class TGPOSPair;
class TGPOSSingle;
class TGSUBSimpleItem;
class TOpenTypeFeature;
class TOpenTypeFeatureScript;
class TOpenTypeFeatureLanguage;
class TOpenTypeFeatureVariation;

enum TDebugMessageType : uint8_t { dmtPlain, dmtInfo, dmtHint, dmtWarning, dmtError };
enum TBreakPointState : uint8_t { bpsNone, bpsProcessed, bpsAtBreakPoint, bpsIgnored };

// A node number taken before its node is made.
struct TReservedIndex {
  int32_t Value;
};

class TOTLFDebugBase : public TObjectEx {
public:
  QV_POOLED_ALLOCATION
  // Created with a run, the node takes the run's next node number.
  TOTLFDebugBase(TGlyphRun* aRoot, TOTLFDebugBase* aParent);
  TOTLFDebugBase(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TReservedIndex aIndex);
  ~TOTLFDebugBase() override;
  TOTLFDebugBase(const TOTLFDebugBase&) = delete;
  TOTLFDebugBase& operator=(const TOTLFDebugBase&) = delete;

  virtual std::string DisplayName() const = 0;
  virtual bool IsEmpty() const { return false; }
  // Drops the branches below that hold nothing worth showing.
  virtual void RemoveUnused() {}
  virtual int32_t GetIcon() const { return -1; }
  TOTLFDebugBase* Parent() const { return fParent; }
  int32_t InternalIndex() const { return fInternalIndex; }
  TBreakPointState BreakPointState() const;

protected:
  void TakeNewIndex();
  TGlyphRun* fRoot;

private:
  TOTLFDebugBase* fParent;
  int32_t fInternalIndex = 0;
};

// The actions that touched one glyph entry; the list owns none of them.
class TOTLFDebugActionList : public std::vector<TOTLFDebugBase*, TPoolAllocator<TOTLFDebugBase*>> {
public:
  using std::vector<TOTLFDebugBase*, TPoolAllocator<TOTLFDebugBase*>>::vector;
  // Whether one of the actions is the node (by its number).
  bool Involve(const TOTLFDebugBase& aOTLFDebugBase) const;
};

// A trace text made when it is first read: shaping records every step, but
// its texts are only wanted when somebody looks at the trace. What it
// captures must stay valid as long as the run (values, the font's glyphs).
// The maker is kept in a block of the shaping pool (blockpool.h), as a run
// records thousands of them.
class TTraceText {
public:
  TTraceText() = default;
  TTraceText(std::nullptr_t) {}
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TTraceText> &&
                                              std::is_invocable_r_v<std::string, std::decay_t<F>&>>>
  TTraceText(F&& aMake) {
    using T = std::decay_t<F>;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    void* block = PoolAllocate(sizeof(T));
    try {
      fMaker = new (block) T(std::forward<F>(aMake));
    } catch (...) {
      PoolFree(block, sizeof(T));
      throw;
    }
    fCall = [](void* aMaker) -> std::string { return (*static_cast<T*>(aMaker))(); };
    fDestroy = [](void* aMaker) noexcept {
      static_cast<T*>(aMaker)->~T();
      PoolFree(aMaker, sizeof(T));
    };
  }
  TTraceText(TTraceText&& aOther) noexcept : fMaker(aOther.fMaker), fCall(aOther.fCall), fDestroy(aOther.fDestroy) {
    aOther.fMaker = nullptr;
  }
  TTraceText& operator=(TTraceText&& aOther) noexcept {
    if (this != &aOther) {
      Reset();
      fMaker = aOther.fMaker;
      fCall = aOther.fCall;
      fDestroy = aOther.fDestroy;
      aOther.fMaker = nullptr;
    }
    return *this;
  }
  TTraceText& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }
  TTraceText(const TTraceText&) = delete;
  TTraceText& operator=(const TTraceText&) = delete;
  ~TTraceText() { Reset(); }

  explicit operator bool() const { return fMaker != nullptr; }
  std::string operator()() const { return fCall(fMaker); }

private:
  void Reset() noexcept {
    if (fMaker) {
      fDestroy(fMaker);
      fMaker = nullptr;
    }
  }

  void* fMaker = nullptr;
  std::string (*fCall)(void*) = nullptr;
  void (*fDestroy)(void*) noexcept = nullptr;
};

// A text given now or made on first use.
class TTraceLine {
public:
  explicit TTraceLine(std::string aText) : fText(std::move(aText)) {}
  explicit TTraceLine(TTraceText aMake) : fMake(std::move(aMake)) {}
  const std::string& Text() const;

private:
  mutable std::string fText;
  mutable TTraceText fMake;
};

// A line of text, with a prefix by its kind.
class TOTLFDebugInfo : public TOTLFDebugBase {
public:
  TOTLFDebugInfo(TGlyphRun* aRoot, TOTLFDebugBase* aParent, std::string aInfo, TDebugMessageType aMessageType);
  TOTLFDebugInfo(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aInfo, TDebugMessageType aMessageType);
  TOTLFDebugInfo(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceLine&& aInfo, TDebugMessageType aMessageType);
  std::string DisplayName() const override;
  // Warnings and errors carry the warning sign.
  int32_t GetIcon() const override;
  const std::string& Info() const { return fInfo.Text(); }
  TDebugMessageType MessageType() const { return fMessageType; }

private:
  TTraceLine fInfo;
  TDebugMessageType fMessageType;
};

// An inner node: owns its children, in order. Empty when every child is.
class TOTLFDebugActions : public TOTLFDebugBase {
public:
  using TOTLFDebugBase::TOTLFDebugBase;
  bool IsEmpty() const override;
  // From the last child to the first: empty ones are freed, the others pruned.
  void RemoveUnused() override;
  int32_t Count() const { return static_cast<int32_t>(fActions.size()); }
  TOTLFDebugBase& Items(int32_t aIndex) const;
  void Clear() { fActions.clear(); }
  TOTLFDebugInfo& StoreInformation(const std::string& aInfo, TDebugMessageType aMessageType, bool aInsert);
  TOTLFDebugInfo& StoreInformation(TTraceText aInfo, TDebugMessageType aMessageType, bool aInsert);
  TOTLFDebugInfo& StoreInformation(TTraceLine&& aInfo, TDebugMessageType aMessageType, bool aInsert);
  TOTLFDebugInfo& StoreRootPlain(const std::string& aInfo) { return StoreInformation(aInfo, dmtPlain, false); }
  // Every information line of the subtree, depth first, as displayed.
  void CollectLines(std::vector<std::string>& aLines) const;
  // Frees the child when it has no children of its own (its number stays
  // taken); null or a node not below this one changes nothing.
  void DropChildWithoutChildren(const TOTLFDebugActions* aChild);
  bool IsLastChild(const TOTLFDebugBase* aChild) const { return !fActions.empty() && fActions.back().get() == aChild; }
  template <class T, class... A>
  T& AddChild(A&&... aArgs) {
    auto node = std::make_unique<T>(fRoot, this, std::forward<A>(aArgs)...);
    T& result = *node;
    fActions.push_back(std::move(node));
    return result;
  }

protected:
  std::vector<std::unique_ptr<TOTLFDebugBase>> fActions;
};

class TOTLFDebugRoot : public TOTLFDebugActions {
public:
  explicit TOTLFDebugRoot(TGlyphRun* aRoot) : TOTLFDebugActions(aRoot, nullptr) {}
  std::string DisplayName() const override { return "Glyph Run"; }
  class TOTLFDebugData& AddSegmentNode(uint32_t aClusterScript);
};

// A heading over the lines of one preprocessing step.
class TOTLFDebugGeneric : public TOTLFDebugActions {
public:
  TOTLFDebugGeneric(TGlyphRun* aRoot, TOTLFDebugBase* aParent, std::string aDisplayName)
      : TOTLFDebugActions(aRoot, aParent), fDisplayName(std::move(aDisplayName)) {}
  std::string DisplayName() const override { return fDisplayName; }

private:
  std::string fDisplayName;
};

// A feature as applied: the language system's feature, and the feature a
// variation put in its place (or none).
class TOTLFDebugFeature : public TOTLFDebugActions {
public:
  TOTLFDebugFeature(TGlyphRun* aRoot, TOTLFDebugBase* aParent, const TOpenTypeFeature* aSourceFeature,
                    const TOpenTypeFeature* aTargetFeature);
  std::string DisplayName() const override;
  int32_t GetIcon() const override { return 182; }
  const TOpenTypeFeature* SourceFeature() const { return fSourceFeature; }
  const TOpenTypeFeature* TargetFeature() const { return fTargetFeature; }

private:
  const TOpenTypeFeature* fSourceFeature;
  const TOpenTypeFeature* fTargetFeature;
};

class TOTLFDebugVariation : public TOTLFDebugActions {
public:
  TOTLFDebugVariation(TGlyphRun* aRoot, TOTLFDebugBase* aParent, const TOpenTypeFeatureVariation* aVariation)
      : TOTLFDebugActions(aRoot, aParent), fVariation(aVariation) {}
  std::string DisplayName() const override;
  const TOpenTypeFeatureVariation* Variation() const { return fVariation; }

private:
  const TOpenTypeFeatureVariation* fVariation;
};

class TOTLFDebugVariationSubstitution : public TOTLFDebugActions {
public:
  TOTLFDebugVariationSubstitution(TGlyphRun* aRoot, TOTLFDebugBase* aParent, const TOpenTypeFeature* aFeatureFrom,
                                  const TOpenTypeFeature* aFeatureTo)
      : TOTLFDebugActions(aRoot, aParent), fFeatureFrom(aFeatureFrom), fFeatureTo(aFeatureTo) {}
  std::string DisplayName() const override;
  bool IsEmpty() const override { return false; }

private:
  const TOpenTypeFeature* fFeatureFrom;
  const TOpenTypeFeature* fFeatureTo;
};

class TOTLFDebugLookup : public TOTLFDebugActions {
public:
  // aSequence: the input position a context rule applies the lookup at, -1 outside rules.
  TOTLFDebugLookup(TGlyphRun* aRoot, TOTLFDebugBase* aParent, const TAbstractFeatureSetLookup* aLookup,
                   int32_t aSequence)
      : TOTLFDebugActions(aRoot, aParent), fLookup(aLookup), fSequence(aSequence) {}
  std::string DisplayName() const override;
  // The image of the lookup's kind.
  int32_t GetIcon() const override;
  const TAbstractFeatureSetLookup* Lookup() const { return fLookup; }
  int32_t Sequence() const { return fSequence; }

private:
  const TAbstractFeatureSetLookup* fLookup;
  int32_t fSequence;
};

class TOTLFDebugLookupSub : public TOTLFDebugActions {
public:
  TOTLFDebugLookupSub(TGlyphRun* aRoot, TOTLFDebugBase* aParent, const TAbstractFeatureSetLookupSub* aLookupSub)
      : TOTLFDebugActions(aRoot, aParent), fLookupSub(aLookupSub) {}
  std::string DisplayName() const override;
  const TAbstractFeatureSetLookupSub* LookupSub() const { return fLookupSub; }
  // The node, still without children, becomes a new node of another
  // subtable: it takes the next number, as a node made in its place would.
  void Renew(const TAbstractFeatureSetLookupSub* aLookupSub) {
    fLookupSub = aLookupSub;
    TakeNewIndex();
  }

private:
  const TAbstractFeatureSetLookupSub* fLookupSub;
};

// A rule that matched, with the text of the glyphs it matched.
class TOTLFDebugActionRuleMatch : public TOTLFDebugActions {
public:
  TOTLFDebugActionRuleMatch(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aInfo)
      : TOTLFDebugActions(aRoot, aParent), fInfo(std::move(aInfo)) {}
  std::string DisplayName() const override { return fInfo.Text(); }
  bool IsEmpty() const override { return false; }

private:
  TTraceLine fInfo;
};

// A context rule being tried; the lookups it applies go under its matches.
class TOTLFDebugContextRule : public TOTLFDebugActions {
public:
  TOTLFDebugContextRule(TGlyphRun* aRoot, TOTLFDebugBase* aParent, const TContextRule* aContextRule,
                        bool aFromReverseChaining, TReservedIndex aIndex)
      : TOTLFDebugActions(aRoot, aParent, aIndex),
        fFromReverseChainingContextualSingleSubstitutionSubtable(aFromReverseChaining), fContextRule(aContextRule) {}
  std::string DisplayName() const override;
  const TContextRule* ContextRule() const { return fContextRule; }

private:
  friend class TOTLFDebugData;
  bool fFromReverseChainingContextualSingleSubstitutionSubtable;
  const TContextRule* fContextRule;
  TOTLFDebugLookup* fLastLookup = nullptr;
  TOTLFDebugLookupSub* fLastLookupSub = nullptr;
  TOTLFDebugActionRuleMatch* fLastRuleMatch = nullptr;
};

// A change made to glyph entries, by its text.
class TOTLFDebugActionBase : public TOTLFDebugBase {
public:
  TOTLFDebugActionBase(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aText)
      : TOTLFDebugBase(aRoot, aParent), fText(std::move(aText)) {}
  std::string DisplayName() const override { return fText.Text(); }

private:
  TTraceLine fText;
};

// "Index %d : %s -> %s": the entry, its glyph and the value added.
class TOTLFDebugActionSingle : public TOTLFDebugActionBase {
public:
  TOTLFDebugActionSingle(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aText, const TGPOSSingle* aItem,
                         const TGlyphContainer* aGlyph, int32_t aIndex)
      : TOTLFDebugActionBase(aRoot, aParent, std::move(aText)), fGPOSSingle(aItem), fGlyph(aGlyph), fIndex(aIndex) {}
  const TGPOSSingle* GPOSSingle() const { return fGPOSSingle; }
  const TGlyphContainer* Glyph() const { return fGlyph; }
  int32_t Index() const { return fIndex; }

private:
  const TGPOSSingle* fGPOSSingle;
  const TGlyphContainer* fGlyph;
  int32_t fIndex;
};

// "Index %d %d : %s %s -> %s": the two entries, their glyphs and the values.
class TOTLFDebugActionPair : public TOTLFDebugActionBase {
public:
  TOTLFDebugActionPair(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aText, const TGPOSPair* aItem,
                       const TGlyphContainer* aGlyphFirst, const TGlyphContainer* aGlyphSecond, int32_t aIndex,
                       int32_t aNextIndex)
      : TOTLFDebugActionBase(aRoot, aParent, std::move(aText)), fGPOSPair(aItem), fGlyphFirst(aGlyphFirst),
        fGlyphSecond(aGlyphSecond), fIndex(aIndex), fNextIndex(aNextIndex) {}
  const TGPOSPair* GPOSPair() const { return fGPOSPair; }
  int32_t Index() const { return fIndex; }
  int32_t NextIndex() const { return fNextIndex; }

private:
  const TGPOSPair* fGPOSPair;
  const TGlyphContainer* fGlyphFirst;
  const TGlyphContainer* fGlyphSecond;
  int32_t fIndex;
  int32_t fNextIndex;
};

// "Index %d %d : %s %s %s-> %s": the base and the mark (or the entries a
// cursive attachment joins), the ligature component and the offset.
class TOTLFDebugActionMark : public TOTLFDebugActionBase {
public:
  TOTLFDebugActionMark(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aText, const TGlyphClass* aGroupFirst,
                       const TGlyphClass* aGroupSecond, const TGlyphContainer* aGlyphFirst,
                       const TGlyphContainer* aGlyphSecond, int32_t aComponentIndex, int32_t aIndex, int32_t aNextIndex)
      : TOTLFDebugActionBase(aRoot, aParent, std::move(aText)), fGroupFirst(aGroupFirst), fGroupSecond(aGroupSecond),
        fGlyphFirst(aGlyphFirst), fGlyphSecond(aGlyphSecond), fComponentIndex(aComponentIndex), fIndex(aIndex),
        fNextIndex(aNextIndex) {}
  const TGlyphClass* GroupFirst() const { return fGroupFirst; }
  const TGlyphClass* GroupSecond() const { return fGroupSecond; }
  int32_t ComponentIndex() const { return fComponentIndex; }

private:
  const TGlyphClass* fGroupFirst;
  const TGlyphClass* fGroupSecond;
  const TGlyphContainer* fGlyphFirst;
  const TGlyphContainer* fGlyphSecond;
  int32_t fComponentIndex;
  int32_t fIndex;
  int32_t fNextIndex;
};

// "Index %d : %s -> %s": the entry and the glyph names before and after.
class TOTLFDebugActionSubstitution : public TOTLFDebugActionBase {
public:
  TOTLFDebugActionSubstitution(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aText,
                               const TGSUBSimpleItem* aItem, const TGlyphContainer* aGlyphInput,
                               const TGlyphContainer* aGlyphOutput, int32_t aIndex)
      : TOTLFDebugActionBase(aRoot, aParent, std::move(aText)), fGSUBSimpleItem(aItem), fGlyphInput(aGlyphInput),
        fGlyphOutput(aGlyphOutput), fIndex(aIndex) {}
  const TGSUBSimpleItem* GSUBSimpleItem() const { return fGSUBSimpleItem; }
  int32_t Index() const { return fIndex; }

private:
  const TGSUBSimpleItem* fGSUBSimpleItem;
  const TGlyphContainer* fGlyphInput;
  const TGlyphContainer* fGlyphOutput;
  int32_t fIndex;
};

// The node of one script segment, and what it records while the segment is
// shaped: the last feature, lookup and subtable, and the context rules
// being applied (the current one and those it is nested in).
class TOTLFDebugData : public TOTLFDebugActions {
public:
  TOTLFDebugData(TGlyphRun* aRoot, TOTLFDebugBase* aParent, uint32_t aClusterScript);
  std::string DisplayName() const override;
  int32_t GetIcon() const override { return 181; }
  // Also ends the recording of the segment's shaping.
  void RemoveUnused() override;

  // A new node number when the segment's shaping starts.
  void Start() { TakeNewIndex(); }
  void StoreScriptLanguage(const TOpenTypeFeatureScript* aScript, const TOpenTypeFeatureLanguage* aLanguage,
                           uint32_t aClusterScript);
  // A feature node unless the last one is of the same features.
  void StoreFeature(const TOpenTypeFeature* aSourceFeature, const TOpenTypeFeature* aTargetFeature);
  // The source feature tag of the last feature node; 0 without one.
  uint32_t CurrentFeatureTag() const;
  // Inside a rule under its last match; else under the last feature,
  // unless it repeats the last lookup at the same position.
  void StoreLookup(const TAbstractFeatureSetLookup* aLookup, int32_t aSequence);
  void StoreLookupSub(const TAbstractFeatureSetLookupSub* aLookupSub);
  // Whether StoreLookupSub would leave the tree as it is.
  bool LookupSubStored(const TAbstractFeatureSetLookupSub* aLookupSub) const;
  void StoreLookupDone();
  void StoreBeginContextRule(const TContextRule* aContextRule);
  void StoreBeginContextRuleRev();
  void StoreEndContextRule();
  void StoreRuleMatch(TTraceText aInfo);
  void StoreVariation(const TOpenTypeFeatureVariation* aVariation);
  void StoreVariationSubstitution(const TOpenTypeFeature* aFeatureFrom, const TOpenTypeFeature* aFeatureTo);
  const TOpenTypeFeatureVariation* LastVariation() const;

  void StorePlain(const std::string& aInfo) { Store(TTraceLine(aInfo), dmtPlain); }
  void StorePlain(TTraceText aInfo) { Store(TTraceLine(std::move(aInfo)), dmtPlain); }
  void StoreInfo(const std::string& aInfo) { Store(TTraceLine(aInfo), dmtInfo); }
  void StoreInfo(TTraceText aInfo) { Store(TTraceLine(std::move(aInfo)), dmtInfo); }
  void StoreWarning(const std::string& aInfo) { Store(TTraceLine(aInfo), dmtWarning); }
  void StoreError(const std::string& aInfo) { Store(TTraceLine(aInfo), dmtError); }
  void StoreCharacterLevelMirroring(const std::string& aInfo);
  void StoreInvalidCombiningMarks(const std::string& aInfo);
  void StoreNormalization(const std::string& aInfo);

  // Actions under the current subtable; without one an error line
  // ("Failed to store single" ...) and no action (null).
  TOTLFDebugBase* StoreSingle(TTraceText aText, const TGPOSSingle* aItem, const TGlyphContainer* aGlyph,
                              int32_t aIndex);
  TOTLFDebugBase* StorePair(TTraceText aText, const TGPOSPair* aItem, const TGlyphContainer* aGlyphFirst,
                            const TGlyphContainer* aGlyphSecond, int32_t aIndex, int32_t aNextIndex);
  TOTLFDebugBase* StoreMark(TTraceText aText, const TGlyphClass* aGroupFirst, const TGlyphClass* aGroupSecond,
                            const TGlyphContainer* aGlyphFirst, const TGlyphContainer* aGlyphSecond,
                            int32_t aComponentIndex, int32_t aIndex, int32_t aNextIndex);
  TOTLFDebugBase* StoreSubstitution(TTraceText aText, const TGSUBSimpleItem* aItem, const TGlyphContainer* aGlyphInput,
                                    const TGlyphContainer* aGlyphOutput, int32_t aIndex);

private:
  // The line is moved once, into its node.
  void Store(TTraceLine&& aInfo, TDebugMessageType aType);
  // Where information lines go, and the subtable node actions go under.
  TOTLFDebugActions& Current();
  TOTLFDebugLookupSub* CurrentLookupSub() const;
  void BeginRule(const TContextRule* aContextRule, bool aReverse);
  // A rule begun: its number is taken at once, its node made when something
  // is stored in it (most rules tried do not match). A rule begun where no
  // subtable node was being recorded has no parent: the rule around it
  // stays the current one.
  struct TRuleFrame {
    TOTLFDebugLookupSub* Parent;
    const TContextRule* Rule;
    bool Reverse;
    int32_t Index;
    TOTLFDebugContextRule* Node;
  };
  // The current rule, or null outside rules.
  TRuleFrame* CurrentRule();
  const TRuleFrame* CurrentRule() const { return const_cast<TOTLFDebugData*>(this)->CurrentRule(); }
  TOTLFDebugContextRule& RuleNode(TRuleFrame& aFrame);
  template <class T, class... A>
  TOTLFDebugBase* StoreActionNode(const char* aFailure, A&&... aArgs);
  TOTLFDebugGeneric& Heading(TOTLFDebugGeneric*& aNode, const char* aTitle);

  const TOpenTypeFeatureScript* fScript = nullptr;
  const TOpenTypeFeatureLanguage* fLanguage = nullptr;
  uint32_t fClusterScript;
  TOTLFDebugFeature* fLastFeature = nullptr;
  TOTLFDebugLookup* fLastLookup = nullptr;
  TOTLFDebugLookupSub* fLastLookupSub = nullptr;
  TOTLFDebugVariation* fLastVariation = nullptr;
  TOTLFDebugGeneric* fNormalization = nullptr;
  TOTLFDebugGeneric* fInvalidCombiningMarks = nullptr;
  TOTLFDebugGeneric* fCharacterLevelMirroring = nullptr;
  std::vector<TRuleFrame> fStack;
};

} // namespace qv::fontengine
