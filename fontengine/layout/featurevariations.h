#pragma once
// Feature variations: in a region of the design space (one condition per
// axis, all must hold) some features are replaced by others.
#include "fontengine/layout/featuresetobject.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv::fontengine {

class TOpenTypeFeature;
class TOpenTypeFeatureExList;
class TScriptSegment;
class TVarCoordinates;
class TVarTuple;
class TVariationAxis;
enum TLayoutTableType : uint8_t { ltGSUB, ltGPOS };

class TVarCondition : public TAbstractFeatureSetObject {
  QV_FEATURESET_ACCEPTS(TVarCondition)

public:
  TVarCondition(TOpenTypeFeatureSet& aFeatureSet, TVariationAxis* aAxis, double aMin, double aMax)
      : TAbstractFeatureSetObject(aFeatureSet), fAxis(aAxis), fMin(aMin), fMax(aMax) {}

  TVariationAxis* Axis() const { return fAxis; }
  double MinValue() const { return fMin; }
  double MaxValue() const { return fMax; }
  void SetMinValue(double aValue) { fMin = aValue; }
  void SetMaxValue(double aValue) { fMax = aValue; }
  double NormalizedMinValue() const;
  double NormalizedMaxValue() const;

  bool Matches(const TVarCondition& aCondition) const;
  // Both ends inclusive, compared in 2.14 units.
  bool MatchesT(double aNormalized) const;
  bool Overlaps(const TVarCondition& aCondition) const;

private:
  TVariationAxis* fAxis;
  double fMin;
  double fMax;
};

class TVarConditions : public TFeatureSetObjectList<TVarCondition> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  TVarCondition& AddConditionUser(TVariationAxis* aAxis, double aMin, double aMax);
  void Assign(const TVarConditions& aSource);
  TVarCondition* FindByAxis(const TVariationAxis* aAxis) const;
  void DeleteVariationAxis(int32_t aAxisIndex);
  bool Matches(const TVarConditions& aConditions) const;
  // "(wght: 400 to 700) (wdth: 75 to 100)".
  std::string GetDisplayName() const;
  // Narrows to the design-space range per axis location; false when a
  // condition lies outside it.
  bool SubSet(const TVarCoordinates& aMin, const TVarCoordinates& aMax);
  void SaveToProjectStream(TStream& aStream) const override;
  // An axis index the font lacks is the list's index error.
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
};

class TVarFeatureSubstitution : public TAbstractFeatureSetObject {
public:
  TVarFeatureSubstitution(TOpenTypeFeatureSet& aFeatureSet, TOpenTypeFeature* aFrom, TOpenTypeFeature* aTo)
      : TAbstractFeatureSetObject(aFeatureSet), FeatureFrom(aFrom), FeatureTo(aTo) {}
  TOpenTypeFeature* FeatureFrom;
  TOpenTypeFeature* FeatureTo;
};

class TVarFeatureSubstitutions : public TFeatureSetObjectList<TVarFeatureSubstitution> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  TVarFeatureSubstitution& AddSubstitution(TOpenTypeFeature* aFrom, TOpenTypeFeature* aTo);
  void CleanUp();
  bool ContainsLookupType(TLayoutTableType aLookupType) const;
  bool Matches(const TVarFeatureSubstitutions& aOther) const;
  // One substitution per replaced feature, in feature order.
  void SortAndRemoveDupes();
  bool Useless() const;
  void SaveToProjectStream(TStream& aStream) const override;
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
};

class TOpenTypeFeatureVariation : public TAbstractFeatureSetObject {
public:
  explicit TOpenTypeFeatureVariation(TOpenTypeFeatureSet& aFeatureSet);
  ~TOpenTypeFeatureVariation() override;

  TVarConditions& Conditions() const { return *fConditions; }
  TVarFeatureSubstitutions& Substitutions() const { return *fSubstitutions; }
  // "Variation (wght: 400 to 700)".
  std::string DisplayNameEx() const override { return "Variation " + fConditions->GetDisplayName(); }

  void AddCondition(TVariationAxis* aAxis, double aNormalizedMin, double aNormalizedMax);
  // The source's conditions, and a new feature carrying the lookups of the
  // source's first substitute (the list's index error without one).
  void Assign(const TOpenTypeFeatureVariation& aSource);
  // All conditions hold at the normalized location, and the substitutions
  // concern the table.
  bool Matches(const TVarTuple& aLocation, TLayoutTableType aLookupType) const;
  bool CanReplaceFeature(const TOpenTypeFeature& aOld, const TOpenTypeFeature& aNew) const;
  void DeleteFeature(const TOpenTypeFeature& aFeature);
  bool FeatureInUse(const TOpenTypeFeature& aFeature) const;
  bool FeatureInUseAsFrom(const TOpenTypeFeature& aFeature) const;
  void ReplaceFeature(const TOpenTypeFeature& aOld, TOpenTypeFeature& aNew);
  void ReferenceFeatures();
  void ReferenceLookups();
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion);
  void SaveToProjectStream(TStream& aStream) const;

private:
  std::unique_ptr<TVarConditions> fConditions;
  std::unique_ptr<TVarFeatureSubstitutions> fSubstitutions;
};

class TOpenTypeFeatureVariationList : public TFeatureSetObjectList<TOpenTypeFeatureVariation> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  TOpenTypeFeatureVariation& AddVariation();
  // Copies the variations of another model of the same structure: axes by
  // their position, features by their position.
  void Assign(const TOpenTypeFeatureVariationList& aSource);
  // The first variation that applies at the location for the table.
  TOpenTypeFeatureVariation* FindReplacement(const TVarTuple& aLocation, TLayoutTableType aLookupType) const;
  TOpenTypeFeatureVariation* FindByConditions(const TVarConditions& aConditions) const;
  // The entries of the replaced features run the substitutes' lookups.
  void ApplyReplacement(TOpenTypeFeatureVariation& aVariation, TOpenTypeFeatureExList& aEntries,
                        TScriptSegment& aSegment) const;
  bool CanReplaceFeature(const TOpenTypeFeature& aOld, const TOpenTypeFeature& aNew) const;
  bool FeatureInUse(const TOpenTypeFeature& aFeature) const;
  bool FeatureInUseAsFrom(const TOpenTypeFeature& aFeature) const;
  void DeleteFeature(const TOpenTypeFeature& aFeature);
  void ReplaceFeature(const TOpenTypeFeature& aOld, TOpenTypeFeature& aNew);
  void ReferenceFeatures();
  void ReferenceLookups();
  void CleanUp();
  void DeleteVariationAxis(int32_t aAxisIndex);
  void PrepareForFontSave();
  void SubSet(const TVarCoordinates& aMin, const TVarCoordinates& aMax);
  void SaveToProjectStream(TStream& aStream) const override;
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
  // The conditions of axes marked for deletion, to be put back by undo.
  void SaveToUndoStreamAxis(TStream& aStream) const;
  void LoadFromUndoStreamAxis(TStream& aStream);
};

} // namespace qv::fontengine
