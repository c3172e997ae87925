#pragma once
// The parameters of the 'size', 'ssNN' and 'cvNN' features, kept once per
// layout model with their names as texts per language. Name ids are given
// out anew when the names go back into the name table.
#include "fontengine/base/characterselection.h"
#include "fontengine/base/namelists.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qv::fontengine {

class TNameList;
class TOpenTypeFeatureList;

class TFeatureParamOpticalSize : public TObjectEx {
public:
  uint16_t DesignSize = 0;
  uint16_t SubfamilyValue = 0;
  uint16_t UISubfamilyNameID = 0;
  uint16_t RangeStartAfter = 0;
  uint16_t RangeEndAt = 0;
  TNameInfoList Names;

  void Clear();
  void Assign(const TFeatureParamOpticalSize& aSource);
  bool IncludesContent() const { return DesignSize != 0; }
  bool ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText);
  bool AddNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText);
  void AddToName(TNameList& aNames, TOpenTypeFeatureList& aFeatures);
  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;
};

class TFeatureParamStylisticSets : public TObjectEx {
public:
  TFeatureParamStylisticSets() { Ids.fill(-1); }
  // Entry n-1: the name id of set n read from the table, -1 when unknown.
  std::array<int32_t, 20> Ids;
  // An entry's name id is its set number.
  TNameInfoList Names;

  void Clear() { Names.Clear(); }
  void Assign(const TFeatureParamStylisticSets& aSource) { Names.Assign(aSource.Names); }
  bool ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText);
  bool AddNaming(int32_t aLanguageID, int32_t aSet, std::string_view aText);
  // Every name of aNames (its language and text) as a name of set aSet, unless
  // the set already has one in that language; sets outside 1 to 20 are left.
  void AddSet(int32_t aSet, const TNameInfoList& aNames);
  // aTarget becomes copies of the names of set aSet (name id = the set number).
  void GetNamesByStylisticSet(int32_t aSet, TNameInfoList& aTarget) const;
  bool IncludesStylisticSet(int32_t aSet) const;
  void AddToName(TNameList& aNames, TOpenTypeFeatureList& aFeatures);
  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const { Names.SaveToStream(aStream); }
};

class TCharacterVariant : public TObjectEx {
public:
  // Role codes: 1 label, 2 tooltip, 3 sample text, 100 + k parameter k's label.
  TNameInfoList Names;
  TCharacterSelection Characters;
  uint16_t FeatUiLabelNameId = 0;
  bool IsAvailable = false;
  uint16_t NumberOfNamedParameters = 0;
  uint16_t FirstParamUiLabelNamedId = 0;
  uint16_t FeatUiTooltipNameId = 0;
  uint16_t SampleTextNameId = 0;

  void Clear();
  void Init();
  bool IsEmpty() const { return Names.Count() == 0 && Characters.Count() == 0; }
  void Assign(const TCharacterVariant& aSource);
  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;
};

class TFeatureParamCharacterVariants : public TObjectEx {
public:
  static constexpr int32_t kCount = 99;
  TFeatureParamCharacterVariants();
  TCharacterVariant& Items(int32_t aIndex) const;

  void Clear();
  void Assign(const TFeatureParamCharacterVariants& aSource);
  bool IncludesCharacterVariant(int32_t aIndex) const;
  // The 'cv' parameter bytes of a font table (big-endian).
  void LoadFeatureParamsFromStream(int32_t aIndex, TStream& aStream);
  bool ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText);
  void AddToName(TNameList& aNames, TOpenTypeFeatureList& aFeatures);
  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;

private:
  std::array<std::unique_ptr<TCharacterVariant>, kCount> fItems;
};

class TFeatureParams : public TObjectEx {
public:
  TFeatureParamCharacterVariants& CharacterVariants() { return fCharacterVariants; }
  TFeatureParamOpticalSize& OpticalSize() { return fOpticalSize; }
  TFeatureParamStylisticSets& StylisticSets() { return fStylisticSets; }

  void Clear();
  void Assign(const TFeatureParams& aSource);
  bool ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText);
  void AddToName(TNameList& aNames, TOpenTypeFeatureList& aFeatures);
  void LoadFromProjectStream(TStream& aStream);
  // The older form: marker bytes, and character variants only behind 1244.
  void LoadFromProjectStreamRC13(TStream& aStream);
  void SaveToProjectStream(TStream& aStream) const;

private:
  TFeatureParamCharacterVariants fCharacterVariants;
  TFeatureParamOpticalSize fOpticalSize;
  TFeatureParamStylisticSets fStylisticSets;
};

} // namespace qv::fontengine
