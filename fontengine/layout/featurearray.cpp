/*
 * Flattens the script, language, feature and lookup tree of a feature set into one list of
 * entries, one for each lookup a feature holds. The constructor fills the list through Update, and
 * the Remove methods then narrow it in place without touching the feature set. A lookup shared by
 * several features or languages has several entries until RemoveDuplicateLookups runs.
 */
#include "fontengine/layout/featurearray.h"

#include "fontengine/layout/featureset.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"

#include <unordered_set>

namespace qv::fontengine {

TOpenTypeFeatureArrayEntry& TOpenTypeFeatureArrayEntryList::Items(int32_t aIndex) const {
  // Checked while still signed, since a negative index would turn into a huge one in the cast
  // below.
  if (aIndex < 0 || aIndex >= Count())
    RaiseFeatureSetListIndex();
  return *fItems[size_t(aIndex)];
}

TOpenTypeFeatureArray::TOpenTypeFeatureArray(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(&aFeatureSet) {
  Update();
}

void TOpenTypeFeatureArray::Update() {
  // Starting from nothing also brings back entries that earlier Remove calls dropped, so filters
  // must be applied again after an update.
  fEntries.Clear();
  for (TOpenTypeFeatureScript* script : fFeatureSet->Scripts().Values()) {
    // A script may lack a default language; when present, its entries come before those of the
    // other languages.
    if (TOpenTypeFeatureLanguage* dflt = script->DefaultLanguage())
      AddLanguageSystem(*script, *dflt);
    for (TOpenTypeFeatureLanguage* language : script->Languages().Values())
      AddLanguageSystem(*script, *language);
  }
}

void TOpenTypeFeatureArray::AddLanguageSystem(TOpenTypeFeatureScript& aScript, TOpenTypeFeatureLanguage& aLanguage) {
  for (TOpenTypeFeature* feature : aLanguage.Features().Values())
    for (TAbstractFeatureSetLookup* lookup : feature->Lookups().Values())
      fEntries.Add(std::make_unique<TOpenTypeFeatureArrayEntry>(aScript, aLanguage, *feature, *lookup));
}

// Compares addresses, not contents. A lookup called only from a contextual rule has no entry, as
// Update walks features alone, and a filtered-out one is no longer found.
bool TOpenTypeFeatureArray::LookupExists(const TAbstractFeatureSetLookup& aLookup) const {
  for (int32_t i = 0; i < fEntries.Count(); ++i)
    if (fEntries.Items(i).Lookup == &aLookup)
      return true;
  return false;
}

void TOpenTypeFeatureArray::RemoveAllFeaturesExcept(uint32_t aFeatureTag) {
  fEntries.RemoveIf([&](const TOpenTypeFeatureArrayEntry& e) { return e.Feature->Tag().Signature != aFeatureTag; });
}

void TOpenTypeFeatureArray::RemoveGSUB() {
  fEntries.RemoveIf([](const TOpenTypeFeatureArrayEntry& e) { return e.Lookup->IsGSUB(); });
}

void TOpenTypeFeatureArray::RemoveGPOS() {
  fEntries.RemoveIf([](const TOpenTypeFeatureArrayEntry& e) { return e.Lookup->IsGPOS(); });
}

void TOpenTypeFeatureArray::RemoveAllGSUBLookupsExcept(int32_t aKind) {
  // Entries of the other table stay whatever their kind; RemoveGSUB or RemoveGPOS drops those.
  fEntries.RemoveIf([&](const TOpenTypeFeatureArrayEntry& e) {
    return e.Lookup->IsGSUB() && e.Lookup->GetLookupKind() != aKind;
  });
}

void TOpenTypeFeatureArray::RemoveAllGPOSLookupsExcept(int32_t aKind) {
  fEntries.RemoveIf([&](const TOpenTypeFeatureArrayEntry& e) {
    return e.Lookup->IsGPOS() && e.Lookup->GetLookupKind() != aKind;
  });
}

void TOpenTypeFeatureArray::RemoveGSUBLookupType(int32_t aKind) {
  fEntries.RemoveIf([&](const TOpenTypeFeatureArrayEntry& e) {
    return e.Lookup->IsGSUB() && e.Lookup->GetLookupKind() == aKind;
  });
}

void TOpenTypeFeatureArray::RemoveGPOSLookupType(int32_t aKind) {
  fEntries.RemoveIf([&](const TOpenTypeFeatureArrayEntry& e) {
    return e.Lookup->IsGPOS() && e.Lookup->GetLookupKind() == aKind;
  });
}

void TOpenTypeFeatureArray::RemoveDuplicateLookups() {
  std::unordered_set<const TAbstractFeatureSetLookup*> earlier;
  std::vector<bool> later(size_t(fEntries.Count()), false);
  // Marks every repeat and keeps the first entry, with its script, language and feature. For
  // lookups A, B, A, C, B, positions 2 and 4 are marked and A, B, C remain.
  for (int32_t i = 0; i < fEntries.Count(); ++i)
    later[size_t(i)] = !earlier.insert(fEntries.Items(i).Lookup).second;
  // Runs from the end so that a deletion doesn't shift the marked positions still to come.
  for (int32_t i = fEntries.Count() - 1; i >= 0; --i)
    if (later[size_t(i)])
      fEntries.Delete(i);
}

std::string TOpenTypeFeatureArray::DumpToString() const {
  LogText("DumpToString is retired");
  return {};
}

} // namespace qv::fontengine
