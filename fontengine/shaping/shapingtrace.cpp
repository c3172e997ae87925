#include "fontengine/shaping/shapingtrace.h"

#include "fontengine/base/features.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/layout/languagetags.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/shaping/glyphrun.h"
#include "foundation/utils/format.h"

namespace qv::fontengine {

// --- TOTLFDebugBase ---------------------------------------------------------------------------

TOTLFDebugBase::TOTLFDebugBase(TGlyphRun* aRoot, TOTLFDebugBase* aParent) : fRoot(aRoot), fParent(aParent) {
  TakeNewIndex();
}

TOTLFDebugBase::~TOTLFDebugBase() = default;

void TOTLFDebugBase::TakeNewIndex() {
  if (fRoot)
    fInternalIndex = fRoot->NextInternalIndex();
}

TBreakPointState TOTLFDebugBase::BreakPointState() const {
  if (!fRoot || fRoot->BreakPointIndex() < 0)
    return bpsNone;
  if (fInternalIndex < fRoot->BreakPointIndex())
    return bpsProcessed;
  return fInternalIndex == fRoot->BreakPointIndex() ? bpsAtBreakPoint : bpsIgnored;
}

// --- TTraceLine -------------------------------------------------------------------------------

const std::string& TTraceLine::Text() const {
  if (fMake) {
    fText = fMake();
    fMake = nullptr;
  }
  return fText;
}

// --- TOTLFDebugInfo ---------------------------------------------------------------------------

TOTLFDebugInfo::TOTLFDebugInfo(TGlyphRun* aRoot, TOTLFDebugBase* aParent, std::string aInfo,
                               TDebugMessageType aMessageType)
    : TOTLFDebugBase(aRoot, aParent), fInfo(std::move(aInfo)), fMessageType(aMessageType) {}

TOTLFDebugInfo::TOTLFDebugInfo(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aInfo,
                               TDebugMessageType aMessageType)
    : TOTLFDebugBase(aRoot, aParent), fInfo(std::move(aInfo)), fMessageType(aMessageType) {}

std::string TOTLFDebugInfo::DisplayName() const {
  static const char* const kPrefix[] = {"", "Info: ", "Hint: ", "Warning: ", "Error: "};
  return std::string(kPrefix[fMessageType]) + Info();
}

// --- TOTLFDebugActions ------------------------------------------------------------------------

bool TOTLFDebugActions::IsEmpty() const {
  for (const auto& child : fActions)
    if (!child->IsEmpty())
      return false;
  return true;
}

TOTLFDebugBase& TOTLFDebugActions::Items(int32_t aIndex) const { return OwnedItemAt(fActions, aIndex); }

TOTLFDebugInfo& TOTLFDebugActions::StoreInformation(const std::string& aInfo, TDebugMessageType aMessageType,
                                                    bool aInsert) {
  auto node = std::make_unique<TOTLFDebugInfo>(fRoot, this, aInfo, aMessageType);
  TOTLFDebugInfo& result = *node;
  fActions.insert(aInsert ? fActions.begin() : fActions.end(), std::move(node));
  return result;
}

TOTLFDebugInfo& TOTLFDebugActions::StoreInformation(TTraceText aInfo, TDebugMessageType aMessageType,
                                                    bool aInsert) {
  auto node = std::make_unique<TOTLFDebugInfo>(fRoot, this, std::move(aInfo), aMessageType);
  TOTLFDebugInfo& result = *node;
  fActions.insert(aInsert ? fActions.begin() : fActions.end(), std::move(node));
  return result;
}

void TOTLFDebugActions::CollectLines(std::vector<std::string>& aLines) const {
  for (const auto& child : fActions) {
    aLines.push_back(child->DisplayName());
    if (auto* inner = dynamic_cast<const TOTLFDebugActions*>(child.get()))
      inner->CollectLines(aLines);
  }
}

TOTLFDebugData& TOTLFDebugRoot::AddSegmentNode(uint32_t aClusterScript) {
  return AddChild<TOTLFDebugData>(aClusterScript);
}

// --- TOTLFDebugFeature ------------------------------------------------------------------------

TOTLFDebugFeature::TOTLFDebugFeature(TGlyphRun* aRoot, TOTLFDebugBase* aParent,
                                     const TOpenTypeFeature* aSourceFeature, const TOpenTypeFeature* aTargetFeature)
    : TOTLFDebugActions(aRoot, aParent), fSourceFeature(aSourceFeature), fTargetFeature(aTargetFeature) {
  for (const TOpenTypeFeature* feature : {aSourceFeature, aTargetFeature}) {
    if (!feature)
      continue;
    const std::string tag = FeatureTagToString(feature->Tag());
    if (!IsKnownFeature(feature->Tag()))
      StoreInformation(SafeFormat("Feature with tag %s is unknown", {tag}), dmtWarning, false);
    else if (IsFeatureDeprecated(feature->Tag()))
      StoreInformation(SafeFormat("Feature with tag %s is deprecated", {tag}), dmtWarning, false);
  }
}

std::string TOTLFDebugFeature::DisplayName() const {
  const TOpenTypeFeature* shown = fTargetFeature ? fTargetFeature : fSourceFeature;
  const std::string name = shown ? shown->DisplayName() : std::string();
  return name.empty() ? "Feature" : name;
}

// --- TOTLFDebugData ---------------------------------------------------------------------------

TOTLFDebugData::TOTLFDebugData(TGlyphRun* aRoot, TOTLFDebugBase* aParent, uint32_t aClusterScript)
    : TOTLFDebugActions(aRoot, aParent), fClusterScript(aClusterScript) {}

std::string TOTLFDebugData::DisplayName() const {
  std::string text = SafeFormat("Cluster: %s - ", {GetScriptName(fClusterScript)});
  if (!fScript || !fLanguage)
    return text + "no OpenType layout features available.";
  return text + "using features from " + fScript->DisplayName() + " " + fLanguage->DisplayName();
}

void TOTLFDebugData::StoreScriptLanguage(const TOpenTypeFeatureScript* aScript,
                                         const TOpenTypeFeatureLanguage* aLanguage, uint32_t aClusterScript) {
  fScript = aScript;
  fLanguage = aLanguage;
  fClusterScript = aClusterScript;
  if (aScript && !IsKnownScriptTag(aScript->Tag()))
    StoreWarning(SafeFormat("Script with tag %s is unknown", {ScriptTagToText(aScript->Tag())}));
  if (aLanguage && aLanguage->Tag() != 0 && !IsKnownLanguageTag(aLanguage->Tag()))
    StoreWarning(SafeFormat("Language with tag %s is unknown", {ScriptTagToText(aLanguage->Tag())}));
}

void TOTLFDebugData::StoreFeature(const TOpenTypeFeature* aSourceFeature, const TOpenTypeFeature* aTargetFeature) {
  if (fLastFeature && fLastFeature->SourceFeature() == aSourceFeature &&
      fLastFeature->TargetFeature() == aTargetFeature)
    return;
  fLastFeature = &AddChild<TOTLFDebugFeature>(aSourceFeature, aTargetFeature);
}

uint32_t TOTLFDebugData::CurrentFeatureTag() const {
  return fLastFeature && fLastFeature->SourceFeature() ? fLastFeature->SourceFeature()->Tag().Signature : 0;
}

TOTLFDebugActions& TOTLFDebugData::Current() {
  if (fLastFeature)
    return *fLastFeature;
  return *this;
}

void TOTLFDebugData::Store(const std::string& aInfo, TDebugMessageType aType) {
  Current().StoreInformation(aInfo, aType, false);
}

TOTLFDebugBase& TOTLFDebugData::StoreAction(const std::string& aText) {
  TOTLFDebugActions& parent = Current();
  if (&parent == this)
    return AddChild<TOTLFDebugActionBase>(aText);
  return static_cast<TOTLFDebugFeature&>(parent).StoreInformation(aText, dmtPlain, false);
}

TOTLFDebugBase& TOTLFDebugData::StoreAction(TTraceText aText) {
  TOTLFDebugActions& parent = Current();
  if (&parent == this)
    return AddChild<TOTLFDebugActionBase>(std::move(aText));
  return static_cast<TOTLFDebugFeature&>(parent).StoreInformation(std::move(aText), dmtPlain, false);
}

TOTLFDebugGeneric& TOTLFDebugData::Heading(TOTLFDebugGeneric*& aNode, const char* aTitle) {
  if (!aNode)
    aNode = &AddChild<TOTLFDebugGeneric>(std::string(aTitle));
  return *aNode;
}

void TOTLFDebugData::StoreCharacterLevelMirroring(const std::string& aInfo) {
  Heading(fCharacterLevelMirroring, "Character Level Mirroring").StoreRootPlain(aInfo);
}

void TOTLFDebugData::StoreInvalidCombiningMarks(const std::string& aInfo) {
  Heading(fInvalidCombiningMarks, "Invalid mark combinations").StoreRootPlain(aInfo);
}

void TOTLFDebugData::StoreNormalization(const std::string& aInfo) {
  Heading(fNormalization, "Normalization").StoreRootPlain(aInfo);
}

} // namespace qv::fontengine
