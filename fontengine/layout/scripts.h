#pragma once
// The script/feature structure of the layout model: scripts with their
// default and further language systems, language systems naming features,
// features naming lookups, and how a language system applies its features
// to a script segment.
#include "fontengine/base/features.h"
#include "fontengine/layout/featuresetobject.h"
#include "fontengine/layout/languagetags.h"
#include "fontengine/layout/lookup.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv::fontengine {

class TScriptSegment;

// Tags hold four characters in reading order, the first in the lowest byte.
uint32_t LayoutTag(std::string_view aText);
// Compares tags as their four characters in big-endian order.
bool TagLess(uint32_t a, uint32_t b);


class TOpenTypeFeature : public TAbstractFeatureSetObject {
  QV_OBJECT(TOpenTypeFeature, Exception)
  QV_FEATURESET_ACCEPTS(TOpenTypeFeature)

public:
  TOpenTypeFeature(TOpenTypeFeatureSet& aFeatureSet, TOpenTypeFeatureTagRec aTag);
  ~TOpenTypeFeature() override;

  TOpenTypeFeatureTagRec Tag() const { return fTag; }
  void SetTag(TOpenTypeFeatureTagRec aTag) { fTag = aTag; }
  TMemoryStream& FeatureParams() const { return *fFeatureParams; }
  TFeatureSetLookupReferenceList& Lookups() const { return *fLookups; }

  std::string GetDisplayName() const override;
  std::string DisplayNameEx() const override;
  bool Empty() const override { return fLookups->Count() == 0; }
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;

  // The Feature table: the FeatureParams offset (4 + 2 x the lookup count
  // with parameters, else 0), the lookup count and indexes (ids), then the
  // parameter bytes.
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  bool Matches(const TOpenTypeFeature& aFeature) const;
  void ReferenceLookups(bool aIncludeRev);
  void RemoveLookup(const TAbstractFeatureSetLookup& aLookup) { fLookups->RemoveAll(aLookup); }

protected:
  void DoAssign(const TAbstractFeatureSetObject& aSource) override;

private:
  TOpenTypeFeatureTagRec fTag;
  std::unique_ptr<TMemoryStream> fFeatureParams;
  std::unique_ptr<TFeatureSetLookupReferenceList> fLookups;
};

class TOpenTypeFeatureList : public TFeatureSetObjectList<TOpenTypeFeature> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  TOpenTypeFeature* FindByTag(TOpenTypeFeatureTagRec aTag) const;
  bool IncludesLookup(const TAbstractFeatureSetLookup& aLookup) const;
  void RemoveLookup(const TAbstractFeatureSetLookup& aLookup);
  // Copies of the source's features (same tags), owned by this list.
  void Assign(const TOpenTypeFeatureList& aSource);
  // The source's features themselves; the list stops owning.
  void AssignByRef(const TOpenTypeFeatureList& aSource);
  void ForceUniqueName(TOpenTypeFeature& aFeature);
  void CreatePrettyNames(bool aForce);
  void ForceValidNames();
  // By name in natural order (digit runs by value), ties by plain comparison.
  void SortByNaturalName();
  void SortByTag();
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
};

// The features of one language system.
class TOpenTypeFeatureReferenceList : public TFeatureSetReferenceList<TOpenTypeFeature> {
public:
  using TFeatureSetReferenceList::TFeatureSetReferenceList;

  TOpenTypeFeature* FindByTag(TOpenTypeFeatureTagRec aTag) const;
  TOpenTypeFeature* FindByEnum(TOpenTypeFeatureTagRec aTag) const { return FindByTag(aTag); }
  void AddFeaturesByTagByRef(const TOpenTypeFeatureList& aFeatures, TOpenTypeFeatureTagRec aTag);
  // Clears, then lists every feature of aFeatures in order.
  void AssignByRef(const TFeatureSetObjectList<TOpenTypeFeature>& aFeatures);
  void Assign(const TOpenTypeFeatureReferenceList& aSource);
  void ReferenceLookups(bool aIncludeRev);
  void RemoveLookup(const TAbstractFeatureSetLookup& aLookup);
  // "Kerning feature index out of bounds (%d)" for an id the feature list lacks.
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
};

// One feature of a language system while it is applied.
class TOpenTypeFeatureEx : public TAbstractFeatureSetObject {
public:
  using TAbstractFeatureSetObject::TAbstractFeatureSetObject;
  TOpenTypeFeature* SourceFeature = nullptr;
  TOpenTypeFeature* TargetFeature = nullptr;
  TFeatureSetLookupReferenceList* TargetLookups = nullptr;
};

class TOpenTypeFeatureExList : public TFeatureSetObjectList<TOpenTypeFeatureEx> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;
  void Build(const TOpenTypeFeatureReferenceList& aFeatures);
  void ResetTargetLookups();
  int32_t FindByFeature(const TOpenTypeFeature* aFeature) const;
};

class TOpenTypeFeatureLanguageList;

class TOpenTypeFeatureLanguage : public TAbstractFeatureSetObject {
  QV_OBJECT(TOpenTypeFeatureLanguage, Exception)
  QV_FEATURESET_ACCEPTS(TOpenTypeFeatureLanguage)

public:
  TOpenTypeFeatureLanguage(TOpenTypeFeatureSet& aFeatureSet, TOpenTypeFeatureLanguageList* aParent, uint32_t aTag);
  ~TOpenTypeFeatureLanguage() override;

  TOpenTypeFeatureReferenceList& Features() const { return *fFeatures; }
  TOpenTypeFeatureLanguageList* Parent() const { return fParent; }
  uint32_t Tag() const { return fTag; }
  void SetTag(uint32_t aTag) { fTag = aTag; }
  bool IsDefault() const { return fTag == 0; }

  std::string GetDisplayName() const override;
  bool Empty() const override { return fFeatures->Count() == 0; }
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;

  bool ContainsFeature(TOpenTypeFeatureTagRec aTag) const { return fFeatures->FindByTag(aTag) != nullptr; }
  void ReferenceFeatures() { fFeatures->ReferenceItems(); }
  void ReferenceLookups(bool aIncludeRev) { fFeatures->ReferenceLookups(aIncludeRev); }
  void RemoveFeature(const TOpenTypeFeature& aFeature) { fFeatures->Remove(&aFeature); }
  void RemoveLookup(const TAbstractFeatureSetLookup& aLookup) { fFeatures->RemoveLookup(aLookup); }
  // Runs the features' lookups of aLookups over the segment: in the built-in
  // stages (layout mode) or in plain lookup order (simple mode).
  void ApplyToSegment(const TFeatureSetLookupList& aLookups, TScriptSegment& aSegment, bool aLayoutMode,
                      int32_t aAlternateIndex, const TOpenTypeFeatureTagRecList& aRequested);

protected:
  void DoAssign(const TAbstractFeatureSetObject& aSource) override;

private:
  std::unique_ptr<TOpenTypeFeatureReferenceList> fFeatures;
  uint32_t fTag;
  TOpenTypeFeatureLanguageList* fParent;
};

class TOpenTypeFeatureScript;

class TOpenTypeFeatureLanguageList : public TFeatureSetObjectList<TOpenTypeFeatureLanguage> {
public:
  TOpenTypeFeatureLanguageList(TOpenTypeFeatureSet& aFeatureSet, TOpenTypeFeatureScript* aParent, bool aOwnsObjects)
      : TFeatureSetObjectList(aFeatureSet, aOwnsObjects), fParent(aParent) {}

  TOpenTypeFeatureScript* Parent() const { return fParent; }
  TOpenTypeFeatureLanguage* FindByTag(uint32_t aTag) const;
  TOpenTypeFeatureLanguage* FindByEnum(uint32_t aTag) const { return FindByTag(aTag); }
  TOpenTypeFeatureLanguage* FindByDisplayName(std::string_view aText) const;
  TOpenTypeFeatureLanguage& ForceByEnum(uint32_t aTag);
  void Assign(const TOpenTypeFeatureLanguageList& aSource);
  // The source's language systems themselves; the list stops owning.
  void AssignByRef(const TOpenTypeFeatureLanguageList& aSource);
  void DeleteEmptyLanguages();
  void ReferenceFeatures();
  void ReferenceLookups(bool aIncludeRev);
  void RemoveFeature(const TOpenTypeFeature& aFeature);
  void SortByName();
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;

private:
  TOpenTypeFeatureScript* fParent;
};

class TOpenTypeFeatureScript : public TAbstractFeatureSetObject {
  QV_OBJECT(TOpenTypeFeatureScript, Exception)
  QV_FEATURESET_ACCEPTS(TOpenTypeFeatureScript)

public:
  TOpenTypeFeatureScript(TOpenTypeFeatureSet& aFeatureSet, uint32_t aTag);
  ~TOpenTypeFeatureScript() override;

  TOpenTypeFeatureLanguage* DefaultLanguage() const { return fDefaultLanguage.get(); }
  void SetDefaultLanguage(std::unique_ptr<TOpenTypeFeatureLanguage> aLanguage) { fDefaultLanguage = std::move(aLanguage); }
  std::unique_ptr<TOpenTypeFeatureLanguage> ReleaseDefaultLanguage() { return std::move(fDefaultLanguage); }
  TOpenTypeFeatureLanguageList& Languages() const { return *fLanguages; }
  uint32_t Tag() const { return fTag; }

  std::string GetDisplayName() const override;
  bool Empty() const override { return !fDefaultLanguage && fLanguages->Count() == 0; }
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void Clear() override;

  TOpenTypeFeatureLanguage& AddLanguage(uint32_t aTag);
  TOpenTypeFeatureLanguage& ForceLanguage(uint32_t aTag);
  bool ContainsLanguage(uint32_t aTag) const;
  bool ContainsFeature(const TOpenTypeFeature& aFeature) const;
  void Assign(const TOpenTypeFeatureScript& aSource);
  void DeleteEmptyLanguages();
  void ReferenceFeatures();
  void ReferenceLookups(bool aIncludeRev);
  void RemoveFeature(const TOpenTypeFeature& aFeature);

private:
  std::unique_ptr<TOpenTypeFeatureLanguageList> fLanguages;
  std::unique_ptr<TOpenTypeFeatureLanguage> fDefaultLanguage;
  uint32_t fTag;
};

class TOpenTypeFeatureScriptList : public TFeatureSetObjectList<TOpenTypeFeatureScript> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  TOpenTypeFeatureScript* FindByTag(uint32_t aTag) const;
  TOpenTypeFeatureScript* FindByEnum(uint32_t aTag) const { return FindByTag(aTag); }
  TOpenTypeFeatureScript* FindByDisplayName(std::string_view aText) const;
  TOpenTypeFeatureScript& ForceByEnum(uint32_t aTag);
  void Assign(const TOpenTypeFeatureScriptList& aSource);
  void DeleteEmptyLanguages();
  void DeleteEmptyScripts();
  void ReferenceFeatures();
  void ReferenceLookups();
  void RemoveFeature(const TOpenTypeFeature& aFeature);
  void SortByName() { SortByTag(); }
  void SortByTag();
  void SortScriptLanguagesByName();
  // Language systems keep their order.
  void SortScriptLanguagesByTag() {}
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
};

// The script and language system chosen for shaping; neither is owned.
struct TScriptLanguagePair {
  TOpenTypeFeatureScript* Script = nullptr;
  TOpenTypeFeatureLanguage* Language = nullptr;

  void Clear() {
    Script = nullptr;
    Language = nullptr;
  }
  bool IsAssigned() const { return Script && Language; }
};

} // namespace qv::fontengine
