#pragma once
// The JSON the font dump tool prints, shared with the client library's host
// program so that a face it reads from a summary carries the same field names
// and the same text for the same values.
#include "protocol/tanglewood/fontinformation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::dumpjson {

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string Quote(std::string_view aText);

// An array of items that are JSON already.
std::string Array(const std::vector<std::string>& aItems);

// A JSON object written field by field, in the order the fields are given.
class Json {
public:
  Json& Field(std::string_view aName, std::string_view aRaw);
  Json& Text(std::string_view aName, std::string_view aValue) { return Field(aName, Quote(aValue)); }
  Json& Number(std::string_view aName, int64_t aValue) { return Field(aName, std::to_string(aValue)); }
  // A one-character flag as its character; an unset flag as "".
  Json& Flag(std::string_view aName, char aValue) { return Text(aName, aValue ? std::string(1, aValue) : ""); }
  Json& Bool(std::string_view aName, bool aValue) { return Field(aName, aValue ? "true" : "false"); }
  std::string Str() const { return fText.empty() ? "{}" : fText + "}"; }

private:
  std::string fText;
};

// A feature tag as its four characters (the first in the lowest byte).
std::string TagText(uint32_t aFeature);

// The face's type and names: fontType, family, subFamily, familyPref,
// subFamilyPref, fullName.
void FaceNames(Json& aJson, const TFontInformation& aInfo);

// The face's properties from weight to hasFeatures, then its feature tags.
void FaceProperties(Json& aJson, const TFontInformation& aInfo);

} // namespace qv::dumpjson
