/*
 * Builds the trace tree of a glyph run while it is shaped and turns its nodes into text. One
 * segment node takes the recording calls and keeps pointers to the feature, lookup and subtable in
 * progress, which decide where the next node goes. Inside a context rule the rule node's own
 * pointers take over, so the outer ones are still in place when the rule ends. Calls must go from
 * the outside in: feature, lookup, subtable, then actions, with each rule begun and ended in
 * pairs. Node numbers come from a counter in the run, so a change in which nodes are made moves
 * the break point. Pruning comes last, as it clears the recording state.
 */
#include "fontengine/shaping/shapingtrace.h"

#include "fontengine/base/features.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/layout/contextrule.h"
#include "fontengine/layout/featurevariations.h"
#include "fontengine/layout/languagetags.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/shaping/glyphrun.h"
#include "foundation/utils/format.h"

#include <algorithm>

namespace qv::fontengine {

// --- TOTLFDebugBase ---------------------------------------------------------------------------

TOTLFDebugBase::TOTLFDebugBase(TGlyphRun* aRoot, TOTLFDebugBase* aParent) : fRoot(aRoot), fParent(aParent) {
  TakeNewIndex();
}

// Uses a number drawn from the run earlier and takes no new one, so a node made late still sorts
// before everything numbered in between.
TOTLFDebugBase::TOTLFDebugBase(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TReservedIndex aIndex)
    : fRoot(aRoot), fParent(aParent), fInternalIndex(aIndex.Value) {}

TOTLFDebugBase::~TOTLFDebugBase() = default;

// Without a run the number stays as it is, which is 0 for a new node.
void TOTLFDebugBase::TakeNewIndex() {
  if (fRoot)
    fInternalIndex = fRoot->NextInternalIndex();
}

// A negative break point means none is set. With a break point of 5, node 3 is processed, node 5
// is at the break point and node 6 is ignored.
TBreakPointState TOTLFDebugBase::BreakPointState() const {
  if (!fRoot || fRoot->BreakPointIndex() < 0)
    return bpsNone;
  if (fInternalIndex < fRoot->BreakPointIndex())
    return bpsProcessed;
  return fInternalIndex == fRoot->BreakPointIndex() ? bpsAtBreakPoint : bpsIgnored;
}

// --- TTraceLine -------------------------------------------------------------------------------

const std::string& TTraceLine::Text() const {
  // The maker runs on the first read only. Setting it to null afterwards destroys what it captured
  // and marks the text as made; if it throws, it is kept and the next read tries again.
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

// The maker goes into the line uncalled, so recording costs no formatting. A null maker gives an
// empty text.
TOTLFDebugInfo::TOTLFDebugInfo(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceText aInfo,
                               TDebugMessageType aMessageType)
    : TOTLFDebugBase(aRoot, aParent), fInfo(std::move(aInfo)), fMessageType(aMessageType) {}

TOTLFDebugInfo::TOTLFDebugInfo(TGlyphRun* aRoot, TOTLFDebugBase* aParent, TTraceLine&& aInfo,
                               TDebugMessageType aMessageType)
    : TOTLFDebugBase(aRoot, aParent), fInfo(std::move(aInfo)), fMessageType(aMessageType) {}

std::string TOTLFDebugInfo::DisplayName() const {
  // Indexed by the message type, so the entries must stay in the order of TDebugMessageType:
  // dmtPlain (0) gives no prefix, dmtError (4) gives "Error: ".
  static const char* const kPrefix[] = {"", "Info: ", "Hint: ", "Warning: ", "Error: "};
  return std::string(kPrefix[fMessageType]) + Info();
}

int32_t TOTLFDebugInfo::GetIcon() const { return fMessageType == dmtWarning || fMessageType == dmtError ? 158 : -1; }

// --- TOTLFDebugActionList ---------------------------------------------------------------------

bool TOTLFDebugActionList::Involve(const TOTLFDebugBase& aOTLFDebugBase) const {
  // Nodes are matched by number and not by address, so this relies on nodes that have a run, where
  // the numbers differ; nodes without one share the number 0.
  return std::any_of(begin(), end(),
                     [&](const TOTLFDebugBase* a) { return a->InternalIndex() == aOTLFDebugBase.InternalIndex(); });
}

// --- TOTLFDebugActions ------------------------------------------------------------------------

bool TOTLFDebugActions::IsEmpty() const {
  // True for a node without children. Leaves such as information lines and actions report false,
  // so a single one of them keeps the whole branch above it.
  return std::all_of(fActions.begin(), fActions.end(), [](const auto& aChild) { return aChild->IsEmpty(); });
}

void TOTLFDebugActions::RemoveUnused() {
  // Going backwards, an erase shifts only children already visited. With three children i takes
  // the values 2, 1, 0, and the test before the decrement ends the loop without wrapping the
  // unsigned index.
  for (size_t i = fActions.size(); i-- > 0;) {
    if (fActions[i]->IsEmpty())
      fActions.erase(fActions.begin() + std::ptrdiff_t(i));
    else
      fActions[i]->RemoveUnused();
  }
}

TOTLFDebugBase& TOTLFDebugActions::Items(int32_t aIndex) const { return OwnedItemAt(fActions, aIndex); }

TOTLFDebugInfo& TOTLFDebugActions::StoreInformation(TTraceLine&& aInfo, TDebugMessageType aMessageType,
                                                    bool aInsert) {
  auto node = std::make_unique<TOTLFDebugInfo>(fRoot, this, std::move(aInfo), aMessageType);
  // The reference is taken before the pointer is moved into the list. It stays valid when the list
  // grows or shifts, since the list holds pointers and the node itself does not move.
  TOTLFDebugInfo& result = *node;
  // A line inserted at the front still has the newest number, so the order of display and the
  // order of numbers can differ.
  fActions.insert(aInsert ? fActions.begin() : fActions.end(), std::move(node));
  return result;
}

TOTLFDebugInfo& TOTLFDebugActions::StoreInformation(const std::string& aInfo, TDebugMessageType aMessageType,
                                                    bool aInsert) {
  return StoreInformation(TTraceLine(aInfo), aMessageType, aInsert);
}

TOTLFDebugInfo& TOTLFDebugActions::StoreInformation(TTraceText aInfo, TDebugMessageType aMessageType,
                                                    bool aInsert) {
  return StoreInformation(TTraceLine(std::move(aInfo)), aMessageType, aInsert);
}

// The child is destroyed here, so a caller that keeps a pointer to it must replace or clear that
// pointer afterwards, as StoreLookup and StoreLookupSub do.
void TOTLFDebugActions::DropChildWithoutChildren(const TOTLFDebugActions* aChild) {
  if (!aChild || aChild->Count() != 0)
    return;
  // Searched from the back, where the recently added nodes are.
  for (size_t i = fActions.size(); i-- > 0;)
    if (fActions[i].get() == aChild) {
      fActions.erase(fActions.begin() + std::ptrdiff_t(i));
      return;
    }
}

// Each node below gives a line, headings, lookups and actions included, with a parent before its
// children; this node itself is left out. Asking for the names also makes the texts that were
// still waiting for a first read.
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

// --- Feature, variation, lookup, subtable and rule nodes -----------------------------------------

TOTLFDebugFeature::TOTLFDebugFeature(TGlyphRun* aRoot, TOTLFDebugBase* aParent,
                                     const TOpenTypeFeature* aSourceFeature, const TOpenTypeFeature* aTargetFeature)
    : TOTLFDebugActions(aRoot, aParent), fSourceFeature(aSourceFeature), fTargetFeature(aTargetFeature) {
  // Both features are checked separately, so two features with the same unknown tag give two
  // warnings. A warning is a child that is not empty, hence such a feature survives RemoveUnused
  // even if none of its lookups did anything.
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

namespace {

std::string FeatureText(const TOpenTypeFeature* aFeature) {
  const std::string name = aFeature ? aFeature->DisplayName() : std::string();
  return name.empty() ? "Feature" : name;
}

} // namespace

// The feature put in place by a variation is named in preference to the one it replaces.
std::string TOTLFDebugFeature::DisplayName() const { return FeatureText(fTargetFeature ? fTargetFeature : fSourceFeature); }

std::string TOTLFDebugVariation::DisplayName() const {
  const std::string name = fVariation ? fVariation->Name() : std::string();
  return (name.empty() ? "Variation" : name) + " " + (fVariation ? fVariation->Conditions().GetDisplayName() : "");
}

std::string TOTLFDebugVariationSubstitution::DisplayName() const {
  return FeatureText(fFeatureFrom) + " -> " + FeatureText(fFeatureTo);
}

std::string TOTLFDebugLookup::DisplayName() const {
  const std::string name = fLookup ? fLookup->DisplayName() : std::string();
  std::string text = SafeFormat("%s (%s)", {name.empty() ? "Lookup" : name,
                                            fLookup ? fLookup->LookupTypeDescription() : std::string()});
  // Position 0 is the first input glyph of a rule and must be shown, so only negative values, used
  // outside rules, are left out.
  if (fSequence >= 0)
    text += SafeFormat(" (SequenceIndex = %d)", {fSequence});
  return text;
}

int32_t TOTLFDebugLookup::GetIcon() const {
  const TLookupKindInfo* kind = fLookup ? LookupKindInfo(fLookup->GetLookupKind()) : nullptr;
  return kind ? kind->ImageIndex : -1;
}

std::string TOTLFDebugLookupSub::DisplayName() const {
  const std::string name = fLookupSub ? fLookupSub->Name() : std::string();
  return name.empty() ? "LookupSub" : name;
}

// A reverse chaining rule is begun without a rule object, so it has no name of its own to show.
std::string TOTLFDebugContextRule::DisplayName() const {
  if (fFromReverseChainingContextualSingleSubstitutionSubtable || !fContextRule)
    return "Rule";
  const std::string name = fContextRule->DisplayName();
  return name.empty() ? "Rule" : name;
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

// The warnings go wherever Current points, so this has to be called before the first StoreFeature
// if they are to stand directly under the segment. A language with tag 0 is not reported.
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

// Only the latest feature is compared: storing A, B, A gives three nodes. The lookup pointers are
// cleared because they belong to the previous feature; an empty lookup left there stays until
// RemoveUnused.
void TOTLFDebugData::StoreFeature(const TOpenTypeFeature* aSourceFeature, const TOpenTypeFeature* aTargetFeature) {
  if (fLastFeature && fLastFeature->SourceFeature() == aSourceFeature &&
      fLastFeature->TargetFeature() == aTargetFeature)
    return;
  fLastFeature = &AddChild<TOTLFDebugFeature>(aSourceFeature, aTargetFeature);
  fLastLookup = nullptr;
  fLastLookupSub = nullptr;
}

uint32_t TOTLFDebugData::CurrentFeatureTag() const {
  return fLastFeature && fLastFeature->SourceFeature() ? fLastFeature->SourceFeature()->Tag().Signature : 0;
}

// Goes from the innermost frame outwards and skips those without a parent. The result points into
// fStack, so it must not be kept across the begin or end of a rule.
TOTLFDebugData::TRuleFrame* TOTLFDebugData::CurrentRule() {
  for (auto it = fStack.rbegin(); it != fStack.rend(); ++it)
    if (it->Parent)
      return &*it;
  return nullptr;
}

// Made on demand with the number reserved when the rule began. If that was 7 and other nodes took
// 8 and 9 since, the rule node still gets 7. The frame needs a parent, which frames from
// CurrentRule have.
TOTLFDebugContextRule& TOTLFDebugData::RuleNode(TRuleFrame& aFrame) {
  if (!aFrame.Node)
    aFrame.Node =
        &aFrame.Parent->AddChild<TOTLFDebugContextRule>(aFrame.Rule, aFrame.Reverse, TReservedIndex{aFrame.Index});
  return *aFrame.Node;
}

void TOTLFDebugData::StoreLookup(const TAbstractFeatureSetLookup* aLookup, int32_t aSequence) {
  if (TRuleFrame* frame = CurrentRule()) {
    // A lookup belongs to a match, so before the first match there is nowhere to put it and it is
    // not recorded. Repeats are not filtered here: each call after a match adds a node.
    TOTLFDebugContextRule* rule = frame->Node;
    if (!rule || !rule->fLastRuleMatch)
      return;
    rule->fLastLookup = &rule->fLastRuleMatch->AddChild<TOTLFDebugLookup>(aLookup, aSequence);
    rule->fLastLookupSub = nullptr;
    return;
  }
  if (fLastLookup && fLastLookup->Lookup() == aLookup && fLastLookup->Sequence() == aSequence)
    return;
  // True at the start of a segment and again after StoreVariation, until the next StoreFeature.
  if (!fLastFeature)
    return;
  // Shaping tries every subtable at every entry: nodes that stayed empty are
  // freed as soon as the next one starts (RemoveUnused would drop them), so
  // that the tree does not hold them all.
  if (fLastLookup)
    fLastLookup->DropChildWithoutChildren(fLastLookupSub);
  // This has to follow the drop of the subtable: a lookup whose only child was an empty subtable
  // counts 0 children only after that. Both pointers may now refer to freed nodes and are
  // overwritten just below.
  fLastFeature->DropChildWithoutChildren(fLastLookup);
  fLastLookup = &fLastFeature->AddChild<TOTLFDebugLookup>(aLookup, aSequence);
  fLastLookupSub = nullptr;
}

void TOTLFDebugData::StoreLookupSub(const TAbstractFeatureSetLookupSub* aLookupSub) {
  TOTLFDebugLookup* lookup = fLastLookup;
  // A pointer to the pointer, so that the steps below update either the segment's current subtable
  // or that of the rule, whichever applies.
  TOTLFDebugLookupSub** sub = &fLastLookupSub;
  if (TRuleFrame* frame = CurrentRule()) {
    if (!frame->Node)
      return;
    lookup = frame->Node->fLastLookup;
    sub = &frame->Node->fLastLookupSub;
  }
  if (!lookup || (*sub && (*sub)->LookupSub() == aLookupSub))
    return;
  // A walk tries the subtables in turn at every entry: the last one's node,
  // when nothing went under it, is dropped and a new one added at the end.
  // Renewing it in place leaves the same tree and numbers.
  if (*sub && (*sub)->Count() == 0 && lookup->IsLastChild(*sub)) {
    (*sub)->Renew(aLookupSub);
    return;
  }
  // Reached with no earlier subtable, with one that holds something, or with one that other
  // children follow. In the last case renewing it in place would show the new subtable ahead of
  // those children.
  lookup->DropChildWithoutChildren(*sub);
  *sub = &lookup->AddChild<TOTLFDebugLookupSub>(aLookupSub);
}

// Mirrors the early returns of StoreLookupSub, including the case where there is no node to record
// under. The two must be changed together, or a caller that asks here first would skip subtables
// that should be stored.
bool TOTLFDebugData::LookupSubStored(const TAbstractFeatureSetLookupSub* aLookupSub) const {
  const TOTLFDebugLookup* lookup = fLastLookup;
  const TOTLFDebugLookupSub* sub = fLastLookupSub;
  if (const TRuleFrame* frame = CurrentRule()) {
    if (!frame->Node)
      return true;
    lookup = frame->Node->fLastLookup;
    sub = frame->Node->fLastLookupSub;
  }
  return !lookup || (sub && sub->LookupSub() == aLookupSub);
}

// Storing the same lookup again after this makes a new node, as there is no last one to compare
// with. Inside a rule the last match is kept, so its next lookup goes under the same match.
void TOTLFDebugData::StoreLookupDone() {
  if (TRuleFrame* frame = CurrentRule()) {
    if (TOTLFDebugContextRule* rule = frame->Node) {
      rule->fLastLookup = nullptr;
      rule->fLastLookupSub = nullptr;
    }
    return;
  }
  fLastLookup = nullptr;
  fLastLookupSub = nullptr;
}

// Inside a rule this does not fall back to the subtable around it: the result is null until a
// lookup and a subtable are stored under a match.
TOTLFDebugLookupSub* TOTLFDebugData::CurrentLookupSub() const {
  if (const TRuleFrame* frame = CurrentRule())
    return frame->Node ? frame->Node->fLastLookupSub : nullptr;
  return fLastLookupSub;
}

void TOTLFDebugData::BeginRule(const TContextRule* aContextRule, bool aReverse) {
  TOTLFDebugLookupSub* sub = CurrentLookupSub();
  // The frame is pushed even without a parent, so that each end removes the frame of its own
  // begin. A number is drawn only when there is a parent and a run; otherwise the index is 0.
  fStack.push_back({sub, aContextRule, aReverse, sub && fRoot ? fRoot->NextInternalIndex() : 0, nullptr});
}

void TOTLFDebugData::StoreBeginContextRule(const TContextRule* aContextRule) { BeginRule(aContextRule, false); }

void TOTLFDebugData::StoreBeginContextRuleRev() { BeginRule(nullptr, true); }

// The pointers of the surrounding rule or segment were not touched by the rule's own recording, so
// they apply again at once.
void TOTLFDebugData::StoreEndContextRule() {
  if (!fStack.empty())
    fStack.pop_back();
}

void TOTLFDebugData::StoreRuleMatch(TTraceText aInfo) {
  TRuleFrame* frame = CurrentRule();
  if (!frame) {
    StoreError("Failed to store substitution");
    return;
  }
  // The first match is what usually brings the rule node into being. The pointers are cleared
  // below so that subtables and actions of this match cannot land under a lookup of the previous
  // one.
  TOTLFDebugContextRule& rule = RuleNode(*frame);
  rule.fLastRuleMatch = &rule.AddChild<TOTLFDebugActionRuleMatch>(std::move(aInfo));
  rule.fLastLookup = nullptr;
  rule.fLastLookupSub = nullptr;
}

// Clearing the feature as well sends following lines to the segment node instead of the feature
// recorded before the variation.
void TOTLFDebugData::StoreVariation(const TOpenTypeFeatureVariation* aVariation) {
  fLastVariation = &AddChild<TOTLFDebugVariation>(aVariation);
  fLastFeature = nullptr;
  fLastLookup = nullptr;
  fLastLookupSub = nullptr;
}

void TOTLFDebugData::StoreVariationSubstitution(const TOpenTypeFeature* aFeatureFrom,
                                                const TOpenTypeFeature* aFeatureTo) {
  // Without a variation the call has no effect. A substitution node is not empty, so it also keeps
  // its variation when the tree is pruned.
  if (fLastVariation)
    fLastVariation->AddChild<TOTLFDebugVariationSubstitution>(aFeatureFrom, aFeatureTo);
}

const TOpenTypeFeatureVariation* TOTLFDebugData::LastVariation() const {
  return fLastVariation ? fLastVariation->Variation() : nullptr;
}

// Picks the deepest node being recorded. Inside a rule this makes the rule node even if nothing
// matched, so an information line is enough to show a rule that was only tried. With a match but
// no lookup yet, the line goes under the rule and not under the match.
TOTLFDebugActions& TOTLFDebugData::Current() {
  if (TRuleFrame* frame = CurrentRule()) {
    TOTLFDebugContextRule& rule = RuleNode(*frame);
    if (rule.fLastLookupSub)
      return *rule.fLastLookupSub;
    if (rule.fLastLookup)
      return *rule.fLastLookup;
    return rule;
  }
  if (fLastLookupSub)
    return *fLastLookupSub;
  if (fLastLookup)
    return *fLastLookup;
  if (fLastFeature)
    return *fLastFeature;
  return *this;
}

void TOTLFDebugData::Store(TTraceLine&& aInfo, TDebugMessageType aType) {
  Current().StoreInformation(std::move(aInfo), aType, false);
}

// The node is owned by the subtable, and the returned pointer is valid only as long as the tree
// keeps it. Without a subtable the error line goes to the nearest node Current finds, and the
// action's text is discarded without being made.
template <class T, class... A>
TOTLFDebugBase* TOTLFDebugData::StoreActionNode(const char* aFailure, A&&... aArgs) {
  TOTLFDebugLookupSub* sub = CurrentLookupSub();
  if (!sub) {
    StoreError(aFailure);
    return nullptr;
  }
  return &sub->AddChild<T>(std::forward<A>(aArgs)...);
}

TOTLFDebugBase* TOTLFDebugData::StoreSingle(TTraceText aText, const TGPOSSingle* aItem, const TGlyphContainer* aGlyph,
                                            int32_t aIndex) {
  return StoreActionNode<TOTLFDebugActionSingle>("Failed to store single", std::move(aText), aItem, aGlyph, aIndex);
}

TOTLFDebugBase* TOTLFDebugData::StorePair(TTraceText aText, const TGPOSPair* aItem, const TGlyphContainer* aGlyphFirst,
                                          const TGlyphContainer* aGlyphSecond, int32_t aIndex, int32_t aNextIndex) {
  return StoreActionNode<TOTLFDebugActionPair>("Failed to store pair", std::move(aText), aItem, aGlyphFirst,
                                               aGlyphSecond, aIndex, aNextIndex);
}

TOTLFDebugBase* TOTLFDebugData::StoreMark(TTraceText aText, const TGlyphClass* aGroupFirst,
                                          const TGlyphClass* aGroupSecond, const TGlyphContainer* aGlyphFirst,
                                          const TGlyphContainer* aGlyphSecond, int32_t aComponentIndex,
                                          int32_t aIndex, int32_t aNextIndex) {
  return StoreActionNode<TOTLFDebugActionMark>("Failed to store mark", std::move(aText), aGroupFirst, aGroupSecond,
                                               aGlyphFirst, aGlyphSecond, aComponentIndex, aIndex, aNextIndex);
}

TOTLFDebugBase* TOTLFDebugData::StoreSubstitution(TTraceText aText, const TGSUBSimpleItem* aItem,
                                                  const TGlyphContainer* aGlyphInput,
                                                  const TGlyphContainer* aGlyphOutput, int32_t aIndex) {
  return StoreActionNode<TOTLFDebugActionSubstitution>("Failed to store substitution", std::move(aText), aItem,
                                                       aGlyphInput, aGlyphOutput, aIndex);
}

// The member is passed by reference so that the first use fills it: later lines of the same step
// share one heading, placed where the first of them was stored. It goes directly under the
// segment, whatever feature or rule is being recorded.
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

void TOTLFDebugData::RemoveUnused() {
  TOTLFDebugActions::RemoveUnused();
  // The recording state may point at nodes just freed; it only serves while
  // the segment is being shaped.
  fLastFeature = nullptr;
  // The heading pointers need no clearing: each heading receives a line as soon as it is made, so
  // it is not empty and pruning leaves it in place.
  fLastLookup = nullptr;
  fLastLookupSub = nullptr;
  fLastVariation = nullptr;
  // The frames hold pointers to subtables that may be gone. A StoreEndContextRule that comes after
  // this finds the stack empty and does nothing.
  fStack.clear();
}

} // namespace qv::fontengine
