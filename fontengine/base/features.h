#pragma once
// The registry of known OpenType layout feature tags (names, short names,
// deprecated rows, the default set a shaper applies unasked) and ordered
// lists of feature tags stored as comma-separated text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

// One feature tag: its four characters in order, the first in the lowest
// byte of the number.
struct TOpenTypeFeatureTagRec {
  uint32_t Signature = 0;

  static TOpenTypeFeatureTagRec FromTag(std::string_view aTag);  // padded with spaces
  std::string Tag() const;
  uint32_t Feature() const { return Signature; }
  bool operator==(const TOpenTypeFeatureTagRec&) const = default;
};

struct TOpenTypeFeatureDesc {
  bool Deprecated = false;
  std::string Description;
  std::string ShortName;
  TOpenTypeFeatureTagRec Feature;
};

enum TFeatureParamGroup : uint8_t { fpgUndefined, fpgOpticalSize, fpgStylisticSet, fpgCharacterVariants };

// The 250 registry rows in table order.
const std::vector<TOpenTypeFeatureDesc>& FeatureRegistry();
// The 32 tags of the default set, in registry order.
const std::vector<TOpenTypeFeatureTagRec>& DefaultFeatures();

bool IsValidFeatureTagText(std::string_view aText);
bool TryStrToFeatureTag(std::string_view aText, TOpenTypeFeatureTagRec& aTag);
bool StrToFeatureTagAlt(std::string_view aText, TOpenTypeFeatureTagRec& aTag);
std::string FeatureTagToString(TOpenTypeFeatureTagRec aTag);
std::string FeatureTagToWideString(TOpenTypeFeatureTagRec aTag);
TFeatureParamGroup GetFeatureParamGroup(TOpenTypeFeatureTagRec aTag);
int32_t GetFeatureParamNumber(TOpenTypeFeatureTagRec aTag);
std::string GetFeatureName(TOpenTypeFeatureTagRec aTag);
std::string GetFeatureShortName(TOpenTypeFeatureTagRec aTag);
bool IsFeatureDeprecated(TOpenTypeFeatureTagRec aTag);
bool IsKnownFeature(TOpenTypeFeatureTagRec aTag);
bool IsDefaultFeature(TOpenTypeFeatureTagRec aTag);

class TOpenTypeFeatureTagRecList {
public:
  int32_t Count() const { return static_cast<int32_t>(fTags.size()); }
  TOpenTypeFeatureTagRec Items(int32_t i) const;
  const std::vector<TOpenTypeFeatureTagRec>& Tags() const { return fTags; }
  void Clear() { fTags.clear(); }
  int32_t IndexOf(TOpenTypeFeatureTagRec aTag) const;

  // Appends unless present; true when appended.
  bool AddFeature(TOpenTypeFeatureTagRec aTag);
  // The checked form: the tag must survive its text form (printable ASCII,
  // not blank).
  bool AddFeature(uint32_t aFeature);
  void AddAllKnownFeatures();
  void AddDefaultFeatures();
  void AddKernFeature();
  bool RemoveFeature(TOpenTypeFeatureTagRec aTag);
  void Assign(const TOpenTypeFeatureTagRecList& aSource);
  void DoInclude(const TOpenTypeFeatureTagRecList& aSource);
  void DoExclude(const TOpenTypeFeatureTagRecList& aSource);
  void LoadFromString(std::string_view aText);
  std::string SaveToString() const;
  void SortByTag();

private:
  std::vector<TOpenTypeFeatureTagRec> fTags;
};

} // namespace qv::fontengine
