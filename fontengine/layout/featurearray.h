#pragma once
// A flat view of which lookups the features of a layout model use: one
// entry per use of a lookup by a feature in a language system, in the order
// of scripts, language systems (the default one first), features and their
// lookup references. Filters narrow it down; the model is not changed.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TAbstractFeatureSetLookup;
class TOpenTypeFeature;
class TOpenTypeFeatureLanguage;
class TOpenTypeFeatureScript;
class TOpenTypeFeatureSet;

// None of the four is owned.
class TOpenTypeFeatureArrayEntry : public TObjectEx {
public:
  TOpenTypeFeatureArrayEntry(TOpenTypeFeatureScript& aScript, TOpenTypeFeatureLanguage& aLanguage,
                             TOpenTypeFeature& aFeature, TAbstractFeatureSetLookup& aLookup)
      : Script(&aScript), Language(&aLanguage), Feature(&aFeature), Lookup(&aLookup) {}

  TOpenTypeFeatureScript* Script;
  TOpenTypeFeatureLanguage* Language;
  TOpenTypeFeature* Feature;
  TAbstractFeatureSetLookup* Lookup;
};

class TOpenTypeFeatureArrayEntryList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // The list's index error outside it.
  TOpenTypeFeatureArrayEntry& Items(int32_t aIndex) const;
  void Add(std::unique_ptr<TOpenTypeFeatureArrayEntry> aEntry) { fItems.push_back(std::move(aEntry)); }
  void Clear() { fItems.clear(); }
  void Delete(int32_t aIndex) {
    Items(aIndex);
    fItems.erase(fItems.begin() + aIndex);
  }
  // Frees every entry for which aRemove holds; the others keep their order.
  template <class P>
  void RemoveIf(P aRemove) {
    for (int32_t i = Count() - 1; i >= 0; --i)
      if (aRemove(*fItems[size_t(i)]))
        fItems.erase(fItems.begin() + i);
  }

private:
  std::vector<std::unique_ptr<TOpenTypeFeatureArrayEntry>> fItems;
};

class TOpenTypeFeatureArray : public TObjectEx {
public:
  // Builds the entries at once.
  explicit TOpenTypeFeatureArray(TOpenTypeFeatureSet& aFeatureSet);

  TOpenTypeFeatureSet& FeatureSet() const { return *fFeatureSet; }
  TOpenTypeFeatureArrayEntryList& Entries() { return fEntries; }
  const TOpenTypeFeatureArrayEntryList& Entries() const { return fEntries; }

  void Update();
  void AddLanguageSystem(TOpenTypeFeatureScript& aScript, TOpenTypeFeatureLanguage& aLanguage);
  bool LookupExists(const TAbstractFeatureSetLookup& aLookup) const;
  // Compared as 32-bit tags.
  void RemoveAllFeaturesExcept(uint32_t aFeatureTag);
  void RemoveGSUB();
  void RemoveGPOS();
  // Entries of the other table stay.
  void RemoveAllGSUBLookupsExcept(int32_t aKind);
  void RemoveAllGPOSLookupsExcept(int32_t aKind);
  void RemoveGSUBLookupType(int32_t aKind);
  void RemoveGPOSLookupType(int32_t aKind);
  // The first entry of every lookup stays.
  void RemoveDuplicateLookups();
  // Retired: an empty text.
  std::string DumpToString() const;

private:
  TOpenTypeFeatureSet* fFeatureSet;
  TOpenTypeFeatureArrayEntryList fEntries;
};

} // namespace qv::fontengine
