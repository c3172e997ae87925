/*
 * Builds JSON text by appending strings, with no document tree in between. Json::Field writes
 * names through Quote but takes values as finished JSON, so nested arrays and objects are rendered
 * first and passed in as text. FaceNames and FaceProperties append to an object the caller has
 * begun and may continue, and their call order is the order of the printed fields.
 */
#include "service/tools/dumpjson.h"

#include <cstdio>

namespace qv::dumpjson {

std::string Quote(std::string_view aText) {
  std::string out = "\"";
  for (char c : aText) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (static_cast<uint8_t>(c) < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<uint8_t>(c));
        out += buf;
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

std::string Array(const std::vector<std::string>& aItems) {
  std::string out = "[";
  for (size_t i = 0; i < aItems.size(); ++i)
    out += (i ? "," : "") + aItems[i];
  return out + "]";
}

// An empty fText means no field yet, which selects the brace over the comma; Str adds the closing
// brace. Repeated names are not merged.
Json& Json::Field(std::string_view aName, std::string_view aRaw) {
  fText += (fText.empty() ? "{" : ",") + Quote(aName) + ":" + std::string(aRaw);
  return *this;
}

std::string TagText(uint32_t aFeature) {
  std::string tag(4, ' ');
  // Lowest byte first: 0x6E72656B gives 6B 65 72 6E, "kern".
  for (size_t i = 0; i < 4; ++i)
    tag[i] = static_cast<char>(aFeature >> (8 * i));
  return tag;
}

void FaceNames(Json& aJson, const TFontInformation& aInfo) {
  aJson.Number("fontType", aInfo.fFontType)
      .Text("family", aInfo.fFamily)
      .Text("subFamily", aInfo.fSubFamily)
      .Text("familyPref", aInfo.fFamilyPref)
      .Text("subFamilyPref", aInfo.fSubFamilyPref)
      .Text("fullName", aInfo.fFullFontName);
}

void FaceProperties(Json& aJson, const TFontInformation& aInfo) {
  aJson.Number("weight", aInfo.fWeight)
      .Number("width", aInfo.fWidth)
      .Number("embedding", aInfo.fEmbedding)
      .Number("version", aInfo.fVersion)
      .Flag("regular", aInfo.fRegular)
      .Flag("italic", aInfo.fItalic)
      .Flag("symbol", aInfo.fSymbol)
      .Flag("monospaced", aInfo.fMonospaced)
      .Flag("variation", aInfo.fVariation)
      .Number("glyphCount", aInfo.fGlyphCount)
      .Number("charCount", aInfo.fCharCount)
      .Number("platformId", aInfo.fPlatformId)
      .Number("encodingId", aInfo.fEncodingId)
      .Number("unitsPerEm", aInfo.fUnitsPerEM)
      .Number("created", aInfo.fCreated)
      .Number("modified", aInfo.fModified)
      .Number("italicAngle", aInfo.fItalicAngle)
      .Number("os2Version", aInfo.fOS2Version)
      .Text("vendor", std::string_view(aInfo.fFoundry.Tag, 4))
      .Number("classification", aInfo.fClassification)
      .Number("color", aInfo.fColor)
      .Flag("kerning", aInfo.fKerning)
      .Flag("hasFeatures", aInfo.fHasFeatures);
  std::vector<std::string> features;
  for (uint32_t f : aInfo.fFeatures)
    features.push_back(Quote(TagText(f)));
  aJson.Field("features", Array(features));
}

} // namespace qv::dumpjson
