/*
 * Holds the script, language and feature tree of a font's layout tables and applies a language's
 * features to a text segment. A script owns its languages, with the default one kept apart from
 * the list; a language only refers to features, which belong to the feature set, and a feature
 * refers to lookups. Copying and loading resolve features by their position in the set's feature
 * list, so that list has to be filled before the scripts. ApplyToSegment turns the features of a
 * language into an ordered run of lookups, substitutions before positioning.
 */
#include "fontengine/layout/scripts.h"

#include "fontengine/base/streams.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/shaping/glyphrun.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace qv::fontengine {

namespace {

// The cast keeps bytes above 127 from reaching isdigit as negative values, for which its behaviour
// is undefined.
bool EndsInDigit(std::string_view aText) { return !aText.empty() && std::isdigit(static_cast<unsigned char>(aText.back())); }

// The name itself when free, else base + the first free number.
std::string MakeUniqueName(const std::vector<std::string>& aUsed, std::string_view aName, bool aForceNumber,
                           int32_t aStart, std::string aBase) {
  // Names that differ only in case count as the same name.
  auto used = [&](std::string_view n) {
    return std::any_of(aUsed.begin(), aUsed.end(), [&](const std::string& u) { return SameTextCI(u, n); });
  };
  if (!aName.empty() && !aForceNumber && !used(aName))
    return std::string(aName);
  // The underscore keeps the added number apart from digits of the base: "Set1" becomes "Set1_1"
  // and not "Set11".
  if (EndsInDigit(aBase))
    aBase += "_";
  // Ends at the latest after one more try than there are used names, since each number gives a
  // different candidate.
  for (int32_t n = aStart;; ++n) {
    std::string candidate = aBase + std::to_string(n);
    if (!used(candidate))
      return candidate;
  }
}

uint32_t TagOf(const char* aText) { return LayoutTag(aText); }

} // namespace

// Packs the first character into the lowest byte and fills short texts with spaces, so "latn"
// becomes 0x6E74616C. Characters after the fourth are ignored.
uint32_t LayoutTag(std::string_view aText) {
  uint32_t tag = 0;
  for (size_t i = 0; i < 4; ++i)
    tag |= uint32_t{static_cast<uint8_t>(i < aText.size() ? aText[i] : ' ')} << (8 * i);
  return tag;
}

// With the first character in the lowest byte, plain integer order would compare the last
// characters first. Swapping the bytes gives the alphabetical order that OpenType tag records
// need.
bool TagLess(uint32_t a, uint32_t b) { return SwapUInt32(a) < SwapUInt32(b); }

// --- TOpenTypeFeature ---------------------------------------------------------------------

TOpenTypeFeature::TOpenTypeFeature(TOpenTypeFeatureSet& aFeatureSet, TOpenTypeFeatureTagRec aTag)
    : TAbstractFeatureSetObject(aFeatureSet), fTag(aTag), fFeatureParams(std::make_unique<TMemoryStream>()),
      fLookups(std::make_unique<TFeatureSetLookupReferenceList>(aFeatureSet)) {}

TOpenTypeFeature::~TOpenTypeFeature() = default;

std::string TOpenTypeFeature::GetDisplayName() const {
  const std::string name = fName.empty() ? GetFeatureName(fTag) : fName;
  return name + " (" + std::string(Trim(fTag.Tag())) + ")";
}

// Unlike GetDisplayName this shows the bare name, even an empty one. The remark depends on the
// reference count, so it tells something only after the references have been counted.
std::string TOpenTypeFeature::DisplayNameEx() const {
  std::string text = fName + " (" + std::string(Trim(fTag.Tag())) + ")";
  if (fRefCount == 0)
    text += " <- not used!";
  return text;
}

// The fields come in the order in which SaveToProjectStreamRC14 writes them. The parameters are
// present from version 9 on; for older data the block stays empty.
void TOpenTypeFeature::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetObject::LoadFromProjectStreamRC13(aStream, aVersion);
  fTag.Signature = LayoutTag(ReadTagChecked(aStream));
  fLookups->LoadFromProjectStream(aStream, aVersion);
  fFeatureParams->Clear();
  if (aVersion >= 9) {
    const uint32_t size = ReadUInt32BEChecked(aStream);
    // The size comes from the stream, so it is checked against the bytes left before anything is
    // copied.
    NeedBytes(aStream, size);
    // A copy of 0 bytes would take the whole stream.
    if (size > 0)
      fFeatureParams->CopyFrom(aStream, size);
  }
}

void TOpenTypeFeature::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetObject::SaveToProjectStreamRC14(aStream);
  WriteInt32(aStream, static_cast<int32_t>(fTag.Signature));
  fLookups->SaveToProjectStream(aStream);
  WriteUInt32BE(aStream, static_cast<uint32_t>(fFeatureParams->Size()));
  if (fFeatureParams->Size() > 0)
    aStream.WriteBuffer(fFeatureParams->Memory(), fFeatureParams->Size());
}

// The source must be a TOpenTypeFeature, as the cast is unchecked. The parameter bytes are copied
// into this feature's own stream, so the two features share no buffer.
void TOpenTypeFeature::DoAssign(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::DoAssign(aSource);
  const auto& source = static_cast<const TOpenTypeFeature&>(aSource);
  fTag = source.fTag;
  fFeatureParams->Clear();
  if (source.fFeatureParams->Size() > 0)
    fFeatureParams->WriteBuffer(source.fFeatureParams->Memory(), source.fFeatureParams->Size());
  fLookups->Assign(*source.fLookups);
}

// Writes an OpenType Feature table: parameter offset, lookup count, lookup indexes, then the
// parameters. Each index is the lookup's Id234, so the ids must match the order in which the
// lookups are written.
void TOpenTypeFeature::SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer&) {
  const int32_t lookups = fLookups->Count();
  const int64_t params = fFeatureParams->Size();
  // The offset counts from the start of this table: two words of header and one word per lookup.
  // With 3 lookups the parameters start at 4 + 2 * 3 = 10; 0 means that there are none.
  WriteUInt16BE(aStream, params > 0 ? uint32_t(4 + 2 * lookups) : 0);
  WriteUInt16BE(aStream, uint32_t(lookups));
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values())
    WriteUInt16BE(aStream, uint32_t(lookup->Id234()));
  if (params > 0)
    aStream.WriteBuffer(fFeatureParams->Memory(), params);
}

// Compares tag and lookups, leaving the order of the lookups, the name and the parameters out of
// account.
bool TOpenTypeFeature::Matches(const TOpenTypeFeature& aFeature) const {
  if (fTag != aFeature.fTag || fLookups->Count() != aFeature.fLookups->Count())
    return false;
  // Both ways: a list that names one lookup twice must not match one that
  // names another lookup in its place.
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values())
    if (!aFeature.fLookups->Contains(lookup))
      return false;
  for (TAbstractFeatureSetLookup* lookup : aFeature.fLookups->Values())
    if (!fLookups->Contains(lookup))
      return false;
  return true;
}

void TOpenTypeFeature::ReferenceLookups(bool aIncludeRev) {
  fLookups->ReferenceItems();
  fLookups->ReferenceLookups(aIncludeRev);
}

// --- TOpenTypeFeatureList -----------------------------------------------------------------

TOpenTypeFeature* TOpenTypeFeatureList::FindByTag(TOpenTypeFeatureTagRec aTag) const {
  // Several features may carry the same tag, for instance for different scripts; this gives the
  // first in list order.
  for (TOpenTypeFeature* item : fItems)
    if (item->Tag() == aTag)
      return item;
  return nullptr;
}

bool TOpenTypeFeatureList::IncludesLookup(const TAbstractFeatureSetLookup& aLookup) const {
  return std::any_of(fItems.begin(), fItems.end(),
                     [&](const TOpenTypeFeature* f) { return f->Lookups().Contains(&aLookup); });
}

void TOpenTypeFeatureList::RemoveLookup(const TAbstractFeatureSetLookup& aLookup) {
  for (TOpenTypeFeature* item : fItems)
    item->RemoveLookup(aLookup);
}

// Makes deep copies that this list owns. It is emptied under its old ownership setting before it
// becomes an owner, and the ids are rebuilt at the end because feature references are copied
// through them.
void TOpenTypeFeatureList::Assign(const TOpenTypeFeatureList& aSource) {
  Clear();
  SetOwnsObjects(true);
  for (TOpenTypeFeature* source : aSource.fItems)
    Add(std::make_unique<TOpenTypeFeature>(FeatureSet(), source->Tag())).Assign(source);
  RebuildIds();
}

void TOpenTypeFeatureList::AssignByRef(const TOpenTypeFeatureList& aSource) {
  // Here the list takes over the source's pointers instead of copying the features, so the
  // source's features have to outlive their use here.
  if (&aSource != this)
    AssignReferences(aSource);
}

void TOpenTypeFeatureList::ForceUniqueName(TOpenTypeFeature& aFeature) {
  std::vector<std::string> used;
  // The feature's own name is left out; otherwise it would always clash with itself and be
  // renamed.
  for (TOpenTypeFeature* item : fItems)
    if (item != &aFeature)
      used.push_back(item->Name());
  const std::string base = GetFeatureShortName(aFeature.Tag());
  aFeature.SetName(MakeUniqueName(used, aFeature.Name(), false, 1, base));
}

// Gives every feature a name that no earlier one has. Without aForce a present name is kept unless
// an earlier feature has it already; the later one is then named after its tag.
void TOpenTypeFeatureList::CreatePrettyNames(bool aForce) {
  TFeatureNamingCounter counter;
  // All tags are counted before any name is given, so that the first of several equal tags is
  // numbered too: three unnamed features of one tag get the numbers 1, 2 and 3, a single one gets
  // the plain short name.
  for (TOpenTypeFeature* item : fItems)
    counter.IncGetCount(item->Tag().Signature);
  std::vector<std::string> used;
  for (TOpenTypeFeature* item : fItems) {
    const std::string base = GetFeatureShortName(item->Tag());
    if (aForce || Trim(item->Name()).empty())
      item->SetName(MakeUniqueName(used, base, counter.GetCount(item->Tag().Signature) > 1, 1, base));
    else
      item->SetName(MakeUniqueName(used, item->Name(), false, 1, base));
    used.push_back(item->Name());
  }
}

void TOpenTypeFeatureList::ForceValidNames() {
  // Names are made valid first, since that step may make two of them equal; the second step then
  // separates them.
  for (TOpenTypeFeature* item : fItems)
    item->ForceValidName();
  CreatePrettyNames(false);
}

void TOpenTypeFeatureList::SortByNaturalName() {
  Sort([](const TOpenTypeFeature& a, const TOpenTypeFeature& b) { return CompareGroupNames(a.Name(), b.Name()) < 0; });
}

void TOpenTypeFeatureList::SortByTag() {
  Sort([](const TOpenTypeFeature& a, const TOpenTypeFeature& b) { return TagLess(a.Tag().Signature, b.Tag().Signature); });
}

void TOpenTypeFeatureList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  // Name, comment, tag and lookup count at least.
  LoadItems(aStream, aVersion, [this] { return std::make_unique<TOpenTypeFeature>(FeatureSet(), TOpenTypeFeatureTagRec{}); },
            16);
}

// --- TOpenTypeFeatureReferenceList --------------------------------------------------------

TOpenTypeFeature* TOpenTypeFeatureReferenceList::FindByTag(TOpenTypeFeatureTagRec aTag) const {
  for (TOpenTypeFeature* item : fItems)
    if (item->Tag() == aTag)
      return item;
  return nullptr;
}

// Adds every feature of the tag, not just the first, in the order of aFeatures.
void TOpenTypeFeatureReferenceList::AddFeaturesByTagByRef(const TOpenTypeFeatureList& aFeatures,
                                                          TOpenTypeFeatureTagRec aTag) {
  for (TOpenTypeFeature* item : aFeatures.Values())
    if (item->Tag() == aTag)
      AddRef(*item);
}

void TOpenTypeFeatureReferenceList::AssignByRef(const TFeatureSetObjectList<TOpenTypeFeature>& aFeatures) {
  // Clear would empty the source as well if both were the same list.
  if (&aFeatures == this)
    return;
  Clear();
  for (TOpenTypeFeature* item : aFeatures.Values())
    AddRef(*item);
}

// Refers to the features of this list's own feature set, found by the id of the source's feature.
// When copying between sets, the features must therefore have been copied in the same order, with
// valid ids, before the languages.
void TOpenTypeFeatureReferenceList::Assign(const TOpenTypeFeatureReferenceList& aSource) {
  Clear();
  for (TOpenTypeFeature* item : aSource.fItems)
    AddRef(FeatureSet().Features().Items(item->Id234()));
}

void TOpenTypeFeatureReferenceList::ReferenceLookups(bool aIncludeRev) {
  for (TOpenTypeFeature* item : fItems)
    item->ReferenceLookups(aIncludeRev);
}

void TOpenTypeFeatureReferenceList::RemoveLookup(const TAbstractFeatureSetLookup& aLookup) {
  for (TOpenTypeFeature* item : fItems)
    item->RemoveLookup(aLookup);
}

void TOpenTypeFeatureReferenceList::LoadFromProjectStream(TStream& aStream, uint32_t) {
  Clear();
  TOpenTypeFeatureList& features = FeatureSet().Features();
  // Each entry is a 4-byte index into the feature list, which lets the count be checked against
  // the rest of the stream.
  const int32_t n = ReadCountChecked(aStream, 4);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = ReadInt32(aStream);
    // The features must be loaded by now. An index outside their list ends the load with an
    // exception instead of leaving a reference to nothing.
    if (!features.ValidIndex(index))
      throw EFeatureSetException(SafeFormat("Kerning feature index out of bounds (%d)", {index}));
    AddRef(features.Items(index));
  }
}

// --- TOpenTypeFeatureExList ---------------------------------------------------------------

void TOpenTypeFeatureExList::Build(const TOpenTypeFeatureReferenceList& aFeatures) {
  // Each entry starts with the feature's own lookups, by pointer and not as a copy. The entries
  // must not outlive the features, and a change to a feature's lookup list shows through them.
  Clear();
  for (TOpenTypeFeature* feature : aFeatures.Values()) {
    TOpenTypeFeatureEx& entry = Add(std::make_unique<TOpenTypeFeatureEx>(FeatureSet()));
    entry.SourceFeature = feature;
    entry.TargetLookups = &feature->Lookups();
  }
}

// Undoes what a feature variation replaced, so that a replacement found for substitutions does not
// leak into the positioning pass.
void TOpenTypeFeatureExList::ResetTargetLookups() {
  for (TOpenTypeFeatureEx* entry : fItems) {
    entry->TargetFeature = nullptr;
    entry->TargetLookups = &entry->SourceFeature->Lookups();
  }
}

int32_t TOpenTypeFeatureExList::FindByFeature(const TOpenTypeFeature* aFeature) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->SourceFeature == aFeature)
      return i;
  return -1;
}

// --- TOpenTypeFeatureLanguage -------------------------------------------------------------

TOpenTypeFeatureLanguage::TOpenTypeFeatureLanguage(TOpenTypeFeatureSet& aFeatureSet,
                                                   TOpenTypeFeatureLanguageList* aParent, uint32_t aTag)
    : TAbstractFeatureSetObject(aFeatureSet), fFeatures(std::make_unique<TOpenTypeFeatureReferenceList>(aFeatureSet)),
      fTag(aTag), fParent(aParent) {}

TOpenTypeFeatureLanguage::~TOpenTypeFeatureLanguage() = default;

std::string TOpenTypeFeatureLanguage::GetDisplayName() const {
  if (IsDefault())
    return "Default";
  return GetLanguageSystemName(fTag) + " (" + LanguageTagToText(fTag) + ")";
}

// The feature references are read as indexes, so the set's feature list must be complete before
// any language is loaded.
void TOpenTypeFeatureLanguage::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetObject::LoadFromProjectStreamRC13(aStream, aVersion);
  fTag = LayoutTag(ReadTagChecked(aStream));
  fFeatures->LoadFromProjectStream(aStream, aVersion);
}

void TOpenTypeFeatureLanguage::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetObject::SaveToProjectStreamRC14(aStream);
  WriteInt32(aStream, static_cast<int32_t>(fTag));
  fFeatures->SaveToProjectStream(aStream);
}

void TOpenTypeFeatureLanguage::DoAssign(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::DoAssign(aSource);
  const auto& source = static_cast<const TOpenTypeFeatureLanguage&>(aSource);
  fTag = source.fTag;
  fFeatures->Assign(*source.fFeatures);
}

namespace {

using TStage = std::vector<uint32_t>;

// Made once: the tables never change.
const std::vector<TStage>& ScriptStages(uint32_t aScript) {
  // Tags in one stage have no order among themselves: their lookups run in lookup list order.
  // Substitution and positioning tags are mixed, since ApplyToSegment filters the lookups by kind
  // in each pass.
  auto stage = [](std::initializer_list<const char*> aTags) {
    TStage s;
    for (const char* t : aTags)
      s.push_back(TagOf(t));
    return s;
  };
  static const std::vector<TStage> latin = {stage({"locl", "ccmp", "calt", "clig", "liga", "rclt", "rlig", "rand",
                                                   "abvm", "blwm", "mark", "mkmk", "curs", "dist", "kern"})};
  // The joining forms have stages of their own, so all lookups of "isol" run before those of
  // "fina", whatever their places in the lookup list. Latin text instead has a single stage and
  // follows the list alone.
  static const std::vector<TStage> others = {
      stage({"locl", "ccmp", "nukt", "akhn"}),
      stage({"rphf"}),
      stage({"pref"}),
      stage({"rkrf", "abvf", "blwf", "half", "pstf", "vatu", "cjct"}),
      stage({"isol"}),
      stage({"fina"}),
      stage({"fin2"}),
      stage({"fin3"}),
      stage({"medi"}),
      stage({"med2"}),
      stage({"init"}),
      stage({"abvs", "blws", "calt", "clig", "haln", "liga", "pres", "psts", "rclt", "rlig"}),
      stage({"rand", "abvm", "blwm", "mark", "mkmk", "curs", "dist", "kern"})};
  return aScript == TagOf("latn") ? latin : others;
}

bool InStage(const TStage& aStage, uint32_t aTag) { return std::find(aStage.begin(), aStage.end(), aTag) != aStage.end(); }

// The first entry whose feature is in the stage and whose lookups hold the lookup.
TOpenTypeFeatureEx* FindEntry(const TOpenTypeFeatureExList& aEntries, const TStage& aStage,
                              const TAbstractFeatureSetLookup& aLookup) {
  for (TOpenTypeFeatureEx* entry : aEntries.Values())
    if (InStage(aStage, entry->SourceFeature->Tag().Signature) && entry->TargetLookups->Contains(&aLookup))
      return entry;
  return nullptr;
}

} // namespace

// Without layout mode only the requested features apply, in lookup list order. With it, the fixed
// stages of the script apply as well, and feature variations are taken into account. Either way a
// lookup runs at most once per pass for each place it has in aLookups, even when several features
// share it.
void TOpenTypeFeatureLanguage::ApplyToSegment(const TFeatureSetLookupList& aLookups, TScriptSegment& aSegment,
                                              bool aLayoutMode, int32_t aAlternateIndex,
                                              const TOpenTypeFeatureTagRecList& aRequested) {
  TOpenTypeFeatureTagRecList requestedList;
  // A copy is made because the segment's own feature directives may change the request, and the
  // caller's list must stay as it is.
  requestedList.Assign(aRequested);
  aSegment.ApplyFeatureDirectives(requestedList);
  TStage requested;
  for (const TOpenTypeFeatureTagRec& tag : requestedList.Tags())
    requested.push_back(tag.Signature);
  TOpenTypeFeatureExList entries(FeatureSet(), true);
  entries.Build(*fFeatures);

  if (!aLayoutMode) {
    // All substitutions run before any positioning, because positioning works on the final glyphs.
    for (bool gsub : {true, false}) {
      for (TAbstractFeatureSetLookup* lookup : aLookups.Values()) {
        const int32_t kind = lookup->GetLookupKind();
        if (gsub ? !IsGSUBKind(kind) : !IsGPOSKind(kind))
          continue;
        if (TOpenTypeFeatureEx* entry = FindEntry(entries, requested, *lookup)) {
          aSegment.TraceFeature(entry->SourceFeature, entry->TargetFeature, lookup);
          lookup->ApplyToRunFull(aSegment, aAlternateIndex);
        }
      }
      // The component indexes are worked out once the substitutions are done, so the positioning
      // lookups find them ready.
      if (gsub)
        aSegment.CalcComponentIndex();
    }
    return;
  }

  for (TLayoutTableType pass : {ltGSUB, ltGPOS}) {
    const std::vector<TAbstractFeatureSetLookup*>& working = aLookups.Values();
    // Variations are looked up for each table on its own, starting again from the features' own
    // lookups. This has to precede the collection of candidates below, which reads TargetLookups.
    entries.ResetTargetLookups();
    if (TOpenTypeFeatureVariation* variation = FeatureSet().Variations().FindReplacement(aSegment.Location(), pass))
      FeatureSet().Variations().ApplyReplacement(*variation, entries, aSegment);
    std::vector<TStage> stages;
    // These stages matter to substitutions only. In that pass they take the indexes 0 to 2 and the
    // script's stages start at 3; in the positioning pass the script's stages start at 0.
    if (pass == ltGSUB) {
      stages.push_back({TagOf("rvrn")});
      if (aSegment.LTR()) {
        stages.push_back({TagOf("ltrm")});
        stages.push_back({TagOf("ltra")});
      } else {
        stages.push_back({TagOf("rtlm")});
        stages.push_back({TagOf("rtla")});
      }
    }
    for (const TStage& stage : ScriptStages(aSegment.ScriptTag()))
      stages.push_back(stage);
    // Requested tags come last, which matters for those in no earlier stage, such as "smcp". A
    // requested "liga" still runs in its script stage, because the first matching stage counts.
    stages.push_back(requested);
    // The stages in turn, each applying the lookups not applied before that
    // one of its features holds, in the list's order, for the first such
    // feature: a lookup applies at the first stage that holds one of its
    // features. That stage and feature are found for every lookup at once.
    struct TCandidate {
      const TAbstractFeatureSetLookup* Lookup;
      size_t Stage;
      size_t Entry;
    };
    std::vector<TCandidate> candidates;
    const std::vector<TOpenTypeFeatureEx*>& features = entries.Values();
    for (size_t e = 0; e < features.size(); ++e) {
      const uint32_t tag = features[e]->SourceFeature->Tag().Signature;
      size_t stage = 0;
      // Finds the first stage that names the tag. A feature that no stage names ends at
      // stages.size() and adds no candidates, so it is not applied.
      while (stage < stages.size() && !InStage(stages[stage], tag))
        ++stage;
      if (stage < stages.size())
        for (const TAbstractFeatureSetLookup* lookup : features[e]->TargetLookups->Values())
          candidates.push_back({lookup, stage, e});
    }
    // Groups the candidates by lookup and puts the earliest stage, then the earliest feature,
    // first in each group. std::less is used because a plain comparison of unrelated pointers has
    // no specified order. The address order serves the search only and does not affect the order
    // of application.
    auto before = [](const TCandidate& aLeft, const TCandidate& aRight) {
      if (aLeft.Lookup != aRight.Lookup)
        return std::less<const TAbstractFeatureSetLookup*>()(aLeft.Lookup, aRight.Lookup);
      return aLeft.Stage != aRight.Stage ? aLeft.Stage < aRight.Stage : aLeft.Entry < aRight.Entry;
    };
    std::sort(candidates.begin(), candidates.end(), before);
    struct TPlanned {
      size_t Stage;
      TAbstractFeatureSetLookup* Lookup;
      TOpenTypeFeatureEx* Entry;
    };
    std::vector<TPlanned> planned;
    for (TAbstractFeatureSetLookup* lookup : working) {
      const int32_t kind = lookup->GetLookupKind();
      if (pass == ltGSUB ? !IsGSUBKind(kind) : !IsGPOSKind(kind))
        continue;
      // Lands on the first candidate of the lookup and so on its earliest stage. For a script
      // other than Latin, a lookup shared by "init" and "liga" has the substitution stages 13 and
      // 14 and is planned once, at 13.
      const auto found = std::lower_bound(candidates.begin(), candidates.end(), lookup,
                                          [](const TCandidate& aCandidate, const TAbstractFeatureSetLookup* aLookup) {
                                            return std::less<const TAbstractFeatureSetLookup*>()(aCandidate.Lookup,
                                                                                                 aLookup);
                                          });
      if (found != candidates.end() && found->Lookup == lookup)
        planned.push_back({found->Stage, lookup, features[found->Entry]});
    }
    // The sort must be stable: the plan was filled in lookup list order, and that order has to
    // survive within each stage.
    std::stable_sort(planned.begin(), planned.end(),
                     [](const TPlanned& aLeft, const TPlanned& aRight) { return aLeft.Stage < aRight.Stage; });
    for (const TPlanned& step : planned) {
      aSegment.TraceFeature(step.Entry->SourceFeature, step.Entry->TargetFeature, step.Lookup);
      step.Lookup->ApplyToRunFull(aSegment, aAlternateIndex);
    }
    if (pass == ltGSUB)
      aSegment.CalcComponentIndex();
  }
}

// --- TOpenTypeFeatureLanguageList ---------------------------------------------------------

TOpenTypeFeatureLanguage* TOpenTypeFeatureLanguageList::FindByTag(uint32_t aTag) const {
  for (TOpenTypeFeatureLanguage* item : fItems)
    if (item->Tag() == aTag)
      return item;
  return nullptr;
}

TOpenTypeFeatureLanguage* TOpenTypeFeatureLanguageList::FindByDisplayName(std::string_view aText) const {
  for (TOpenTypeFeatureLanguage* item : fItems)
    if (item->DisplayName() == aText)
      return item;
  return nullptr;
}

// Returns the language of the tag, adding it when absent, so repeated calls do not create
// duplicates.
TOpenTypeFeatureLanguage& TOpenTypeFeatureLanguageList::ForceByEnum(uint32_t aTag) {
  if (TOpenTypeFeatureLanguage* found = FindByTag(aTag))
    return *found;
  return Add(std::make_unique<TOpenTypeFeatureLanguage>(FeatureSet(), this, aTag));
}

void TOpenTypeFeatureLanguageList::Assign(const TOpenTypeFeatureLanguageList& aSource) {
  Clear();
  // Each copy gets this list as its parent, not the source's. Its feature references are resolved
  // through the ids of this list's feature set.
  for (TOpenTypeFeatureLanguage* source : aSource.fItems)
    Add(std::make_unique<TOpenTypeFeatureLanguage>(FeatureSet(), this, source->Tag())).Assign(source);
}

void TOpenTypeFeatureLanguageList::AssignByRef(const TOpenTypeFeatureLanguageList& aSource) {
  if (&aSource != this)
    AssignReferences(aSource);
}

void TOpenTypeFeatureLanguageList::ReferenceFeatures() {
  for (TOpenTypeFeatureLanguage* item : fItems)
    item->ReferenceFeatures();
}

void TOpenTypeFeatureLanguageList::ReferenceLookups(bool aIncludeRev) {
  for (TOpenTypeFeatureLanguage* item : fItems)
    item->ReferenceLookups(aIncludeRev);
}

void TOpenTypeFeatureLanguageList::RemoveFeature(const TOpenTypeFeature& aFeature) {
  for (TOpenTypeFeatureLanguage* item : fItems)
    item->RemoveFeature(aFeature);
}

void TOpenTypeFeatureLanguageList::DeleteEmptyLanguages() {
  // Runs backwards so that a deletion does not shift the entries still to be looked at.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i).Empty())
      Delete(i);
}

void TOpenTypeFeatureLanguageList::SortByName() {
  // The order is that of the tags, as OpenType requires for language records, and not that of the
  // displayed names.
  Sort([](const TOpenTypeFeatureLanguage& a, const TOpenTypeFeatureLanguage& b) { return TagLess(a.Tag(), b.Tag()); });
}

void TOpenTypeFeatureLanguageList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  // 16 is the least size of one language: name, comment, tag and feature count.
  LoadItems(aStream, aVersion, [this] { return std::make_unique<TOpenTypeFeatureLanguage>(FeatureSet(), this, 0); }, 16);
}

// --- TOpenTypeFeatureScript ---------------------------------------------------------------

TOpenTypeFeatureScript::TOpenTypeFeatureScript(TOpenTypeFeatureSet& aFeatureSet, uint32_t aTag)
    : TAbstractFeatureSetObject(aFeatureSet),
      fLanguages(std::make_unique<TOpenTypeFeatureLanguageList>(aFeatureSet, this, true)), fTag(aTag) {}

TOpenTypeFeatureScript::~TOpenTypeFeatureScript() = default;

std::string TOpenTypeFeatureScript::GetDisplayName() const {
  return GetScriptName(fTag) + " (" + ScriptTagToDisplayText(fTag) + ")";
}

// Drops the default language too, which lives outside the list and would survive clearing the list
// alone.
void TOpenTypeFeatureScript::Clear() {
  fLanguages->Clear();
  fDefaultLanguage.reset();
}

// Reads tag and flags, then the default language if bit 0 is set, then the others. Unlike features
// and languages, a script does not call the base class, so no name or comment is stored for it;
// SaveToProjectStreamRC14 must keep to the same layout.
void TOpenTypeFeatureScript::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  Clear();
  fTag = LayoutTag(ReadTagChecked(aStream));
  const int32_t flags = ReadInt32Checked(aStream);
  if (flags & 1) {
    fDefaultLanguage = std::make_unique<TOpenTypeFeatureLanguage>(FeatureSet(), fLanguages.get(), 0);
    fDefaultLanguage->LoadFromProjectStreamRC13(aStream, aVersion);
  }
  fLanguages->LoadFromProjectStream(aStream, aVersion);
}

void TOpenTypeFeatureScript::SaveToProjectStreamRC14(TStream& aStream) const {
  WriteInt32(aStream, static_cast<int32_t>(fTag));
  WriteInt32(aStream, fDefaultLanguage ? 1 : 0);
  if (fDefaultLanguage)
    fDefaultLanguage->SaveToProjectStreamRC14(aStream);
  fLanguages->SaveToProjectStream(aStream);
}

// Tag 0 stands for the default language. Adding it again destroys the previous one, and other tags
// are added without a check for duplicates; ForceLanguage is the call that reuses what is there.
TOpenTypeFeatureLanguage& TOpenTypeFeatureScript::AddLanguage(uint32_t aTag) {
  auto created = std::make_unique<TOpenTypeFeatureLanguage>(FeatureSet(), fLanguages.get(), aTag);
  if (aTag == 0) {
    fDefaultLanguage = std::move(created);
    return *fDefaultLanguage;
  }
  return fLanguages->Add(std::move(created));
}

TOpenTypeFeatureLanguage& TOpenTypeFeatureScript::ForceLanguage(uint32_t aTag) {
  if (aTag == 0) {
    if (!fDefaultLanguage)
      AddLanguage(0);
    return *fDefaultLanguage;
  }
  return fLanguages->ForceByEnum(aTag);
}

bool TOpenTypeFeatureScript::ContainsLanguage(uint32_t aTag) const {
  return aTag == 0 ? fDefaultLanguage != nullptr : fLanguages->FindByTag(aTag) != nullptr;
}

// Looks in the default language as well as in the list; a search of Languages() alone would miss
// features used only by default.
bool TOpenTypeFeatureScript::ContainsFeature(const TOpenTypeFeature& aFeature) const {
  if (fDefaultLanguage && fDefaultLanguage->Features().Contains(&aFeature))
    return true;
  return std::any_of(fLanguages->Values().begin(), fLanguages->Values().end(),
                     [&](const TOpenTypeFeatureLanguage* l) { return l->Features().Contains(&aFeature); });
}

void TOpenTypeFeatureScript::Assign(const TOpenTypeFeatureScript& aSource) {
  Clear();
  fTag = aSource.fTag;
  fLanguages->Assign(*aSource.fLanguages);
  // The default language is copied separately, since the list's Assign does not reach it. Without
  // one in the source, this script has none either after Clear.
  if (aSource.fDefaultLanguage)
    AddLanguage(0).Assign(aSource.fDefaultLanguage.get());
}

void TOpenTypeFeatureScript::DeleteEmptyLanguages() {
  if (fDefaultLanguage && fDefaultLanguage->Empty())
    fDefaultLanguage.reset();
  fLanguages->DeleteEmptyLanguages();
}

void TOpenTypeFeatureScript::ReferenceFeatures() {
  if (fDefaultLanguage)
    fDefaultLanguage->ReferenceFeatures();
  for (TOpenTypeFeatureLanguage* item : fLanguages->Values())
    item->ReferenceFeatures();
}

void TOpenTypeFeatureScript::ReferenceLookups(bool aIncludeRev) {
  if (fDefaultLanguage)
    fDefaultLanguage->ReferenceLookups(aIncludeRev);
  for (TOpenTypeFeatureLanguage* item : fLanguages->Values())
    item->ReferenceLookups(aIncludeRev);
}

// Languages hold plain pointers to features, so a feature has to be taken out of all of them
// before it is destroyed.
void TOpenTypeFeatureScript::RemoveFeature(const TOpenTypeFeature& aFeature) {
  if (fDefaultLanguage)
    fDefaultLanguage->RemoveFeature(aFeature);
  for (TOpenTypeFeatureLanguage* item : fLanguages->Values())
    item->RemoveFeature(aFeature);
}

// --- TOpenTypeFeatureScriptList -----------------------------------------------------------

TOpenTypeFeatureScript* TOpenTypeFeatureScriptList::FindByTag(uint32_t aTag) const {
  for (TOpenTypeFeatureScript* item : fItems)
    if (item->Tag() == aTag)
      return item;
  return nullptr;
}

TOpenTypeFeatureScript* TOpenTypeFeatureScriptList::FindByDisplayName(std::string_view aText) const {
  for (TOpenTypeFeatureScript* item : fItems)
    if (item->DisplayName() == aText)
      return item;
  return nullptr;
}

TOpenTypeFeatureScript& TOpenTypeFeatureScriptList::ForceByEnum(uint32_t aTag) {
  if (TOpenTypeFeatureScript* found = FindByTag(aTag))
    return *found;
  return Add(std::make_unique<TOpenTypeFeatureScript>(FeatureSet(), aTag));
}

void TOpenTypeFeatureScriptList::Assign(const TOpenTypeFeatureScriptList& aSource) {
  Clear();
  // The script is made with the tag and then filled by Assign, which copies its languages; the ids
  // are rebuilt once all scripts are in place.
  for (TOpenTypeFeatureScript* source : aSource.fItems)
    Add(std::make_unique<TOpenTypeFeatureScript>(FeatureSet(), source->Tag())).Assign(*source);
  RebuildIds();
}

void TOpenTypeFeatureScriptList::DeleteEmptyLanguages() {
  for (TOpenTypeFeatureScript* item : fItems)
    item->DeleteEmptyLanguages();
}

void TOpenTypeFeatureScriptList::DeleteEmptyScripts() {
  // Backwards again, so that the indexes still to come stay valid after a deletion.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i).Empty())
      Delete(i);
}

void TOpenTypeFeatureScriptList::ReferenceFeatures() {
  for (TOpenTypeFeatureScript* item : fItems)
    item->ReferenceFeatures();
}

void TOpenTypeFeatureScriptList::ReferenceLookups() {
  for (TOpenTypeFeatureScript* item : fItems)
    item->ReferenceLookups(true);
}

void TOpenTypeFeatureScriptList::RemoveFeature(const TOpenTypeFeature& aFeature) {
  for (TOpenTypeFeatureScript* item : fItems)
    item->RemoveFeature(aFeature);
}

void TOpenTypeFeatureScriptList::SortByTag() {
  // Sorts alphabetically by tag, "arab" before "latn", as the script records of a layout table
  // must be.
  Sort([](const TOpenTypeFeatureScript& a, const TOpenTypeFeatureScript& b) { return TagLess(a.Tag(), b.Tag()); });
}

void TOpenTypeFeatureScriptList::SortScriptLanguagesByName() {
  for (TOpenTypeFeatureScript* item : fItems)
    item->Languages().SortByName();
}

void TOpenTypeFeatureScriptList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  // Tag, flags and the language count at least.
  LoadItems(aStream, aVersion, [this] { return std::make_unique<TOpenTypeFeatureScript>(FeatureSet(), 0); }, 12);
}

} // namespace qv::fontengine
