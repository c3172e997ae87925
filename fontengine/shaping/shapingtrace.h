#pragma once
// What the shaping engine did to a glyph run, as a tree of numbered nodes:
// one node per script segment under the run's root, with the features
// applied, information lines and the headings of the preprocessing steps.
// Nodes are numbered in creation order; the run's break point stops shaping
// once a given number of nodes exists.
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

class TGlyphRun;
class TOpenTypeFeature;
class TOpenTypeFeatureScript;
class TOpenTypeFeatureLanguage;

enum TDebugMessageType : uint8_t { dmtPlain, dmtInfo, dmtHint, dmtWarning, dmtError };
enum TBreakPointState : uint8_t { bpsNone, bpsProcessed, bpsAtBreakPoint, bpsIgnored };

class TOTLFDebugBase : public TObjectEx {
public:
  QV_POOLED_ALLOCATION
  // Created with a run, the node takes the run's next node number.
  TOTLFDebugBase(TGlyphRun* aRoot, TOTLFDebugBase* aParent);
  ~TOTLFDebugBase() override;
  TOTLFDebugBase(const TOTLFDebugBase&) = delete;
  TOTLFDebugBase& operator=(const TOTLFDebugBase&) = delete;

  virtual std::string DisplayName() const = 0;
  virtual bool IsEmpty() const { return false; }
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
using TOTLFDebugActionList = std::vector<TOTLFDebugBase*, TPoolAllocator<TOTLFDebugBase*>>;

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
  std::string DisplayName() const override;
  const std::string& Info() const { return fInfo.Text(); }
  TDebugMessageType MessageType() const { return fMessageType; }

private:
  TTraceLine fInfo;
  TDebugMessageType fMessageType;
};

// An inner node: owns its children, in order.
class TOTLFDebugActions : public TOTLFDebugBase {
public:
  using TOTLFDebugBase::TOTLFDebugBase;
  bool IsEmpty() const override;
  int32_t Count() const { return static_cast<int32_t>(fActions.size()); }
  TOTLFDebugBase& Items(int32_t aIndex) const;
  void Clear() { fActions.clear(); }
  TOTLFDebugInfo& StoreInformation(const std::string& aInfo, TDebugMessageType aMessageType, bool aInsert);
  TOTLFDebugInfo& StoreInformation(TTraceText aInfo, TDebugMessageType aMessageType, bool aInsert);
  TOTLFDebugInfo& StoreRootPlain(const std::string& aInfo) { return StoreInformation(aInfo, dmtPlain, false); }
  // Every information line of the subtree, depth first, as displayed.
  void CollectLines(std::vector<std::string>& aLines) const;

protected:
  template <class T, class... A>
  T& AddChild(A&&... aArgs) {
    auto node = std::make_unique<T>(fRoot, this, std::forward<A>(aArgs)...);
    T& result = *node;
    fActions.push_back(std::move(node));
    return result;
  }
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

class TOTLFDebugFeature : public TOTLFDebugActions {
public:
  TOTLFDebugFeature(TGlyphRun* aRoot, TOTLFDebugBase* aParent, const TOpenTypeFeature* aSourceFeature,
                    const TOpenTypeFeature* aTargetFeature);
  std::string DisplayName() const override;
  const TOpenTypeFeature* SourceFeature() const { return fSourceFeature; }
  const TOpenTypeFeature* TargetFeature() const { return fTargetFeature; }

private:
  const TOpenTypeFeature* fSourceFeature;
  const TOpenTypeFeature* fTargetFeature;
};

// A change made to glyph entries (a substitution or positioning), by its
// text.
class TOTLFDebugActionBase : public TOTLFDebugBase {
public:
  TOTLFDebugActionBase(TGlyphRun* aRoot, TOTLFDebugBase* aParent, std::string aText)
      : TOTLFDebugBase(aRoot, aParent), fText(std::move(aText)) {}
  TOTLFDebugActionBase(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aText)
      : TOTLFDebugBase(aRoot, aParent), fText(std::move(aText)) {}
  std::string DisplayName() const override { return fText.Text(); }

private:
  TTraceLine fText;
};

// The node of one script segment.
class TOTLFDebugData : public TOTLFDebugActions {
public:
  TOTLFDebugData(TGlyphRun* aRoot, TOTLFDebugBase* aParent, uint32_t aClusterScript);
  std::string DisplayName() const override;

  // A new node number when the segment's shaping starts.
  void Start() { TakeNewIndex(); }
  void StoreScriptLanguage(const TOpenTypeFeatureScript* aScript, const TOpenTypeFeatureLanguage* aLanguage,
                           uint32_t aClusterScript);
  void StoreFeature(const TOpenTypeFeature* aSourceFeature, const TOpenTypeFeature* aTargetFeature);
  // The source feature tag of the last feature node; 0 without one.
  uint32_t CurrentFeatureTag() const;
  void StorePlain(const std::string& aInfo) { Store(aInfo, dmtPlain); }
  void StorePlain(TTraceText aInfo) { Current().StoreInformation(std::move(aInfo), dmtPlain, false); }
  void StoreInfo(const std::string& aInfo) { Store(aInfo, dmtInfo); }
  void StoreInfo(TTraceText aInfo) { Current().StoreInformation(std::move(aInfo), dmtInfo, false); }
  void StoreWarning(const std::string& aInfo) { Store(aInfo, dmtWarning); }
  void StoreError(const std::string& aInfo) { Store(aInfo, dmtError); }
  void StoreCharacterLevelMirroring(const std::string& aInfo);
  void StoreInvalidCombiningMarks(const std::string& aInfo);
  void StoreNormalization(const std::string& aInfo);
  // An action under the current feature (the segment node without one).
  TOTLFDebugBase& StoreAction(const std::string& aText);
  TOTLFDebugBase& StoreAction(TTraceText aText);

private:
  void Store(const std::string& aInfo, TDebugMessageType aType);
  TOTLFDebugActions& Current();
  TOTLFDebugGeneric& Heading(TOTLFDebugGeneric*& aNode, const char* aTitle);

  const TOpenTypeFeatureScript* fScript = nullptr;
  const TOpenTypeFeatureLanguage* fLanguage = nullptr;
  uint32_t fClusterScript;
  TOTLFDebugFeature* fLastFeature = nullptr;
  TOTLFDebugGeneric* fNormalization = nullptr;
  TOTLFDebugGeneric* fInvalidCombiningMarks = nullptr;
  TOTLFDebugGeneric* fCharacterLevelMirroring = nullptr;
};

} // namespace qv::fontengine
