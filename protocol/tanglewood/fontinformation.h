#pragma once
// What the service learns of one face: names, style, weight and width,
// metrics, embedding rights, vendor tag, characters, features, colour and
// the named instances of a variable font.
#include "foundation/lists/cardinallist.h"
#include "foundation/fontlibrary.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {

class TFontExtendedNaming {
public:
  void Assign(const TFontExtendedNaming& aSource) { *this = aSource; }

  std::string Copyright, Trademark, Description, License, Manufacturer, Designer, URLVendor, URLDesigner, URLLicense;
};

// One named instance of a variable font.
class TFontVariation {
public:
  std::string fNameGen;   // the generated style name
  std::string fNamePart;  // the part of the style that extends the family name
  std::string fNameInst;  // the instance's own subfamily name
  int fWeight = 0;
  int fWidth = 0;
  char fItalic = 'N';
};

class TFontVariations {
public:
  // An empty generated name or part becomes "Regular"; a variation whose
  // generated name is already listed is not added again.
  void AddVariation(std::string aNameGen, std::string aNamePart, std::string aNameInst, int aWeight, int aWidth,
                    char aItalic);
  int Count() const { return static_cast<int>(fItems.size()); }
  const TFontVariation& Items(int aIndex) const { return fItems[static_cast<size_t>(aIndex)]; }
  void Clear() {
    fItems.clear();
    fNames.clear();
  }

private:
  std::vector<TFontVariation> fItems;
  std::unordered_set<std::string> fNames;  // the generated names listed
};

class TFontInformation {
public:
  TFontInformation();
  virtual ~TFontInformation() = default;
  TFontInformation(const TFontInformation&) = default;
  TFontInformation& operator=(const TFontInformation&) = default;

  // Makes the information describe one named instance.
  void ApplyVariation(const TFontVariation& aVariation);
  std::string FullFontNameGenerated() const { return fFamilyPref + " " + fSubFamilyPref; }

  TFontType fFontType = ftUnknown;
  uint32_t fCharCount = 0;
  std::string fCMAPData;
  int64_t fCreated = 0;
  int fEmbedding = -1;
  int fEncodingId = -1;
  TFontExtendedNaming fExtendedNaming;
  std::string fFamily, fFamilyPref;
  TFontFoundry fFoundry;
  std::string fFoundryStr;
  std::string fFullFontName, fPostScriptName;
  uint32_t fGlyphCount = 0;
  char fItalic = '-';
  int fItalicAngle = 0;
  char fKerning = '\0';
  char fHasFeatures = '\0';
  uint32_t fModified = 0;
  char fMonospaced = '-';
  TPanose fPanose;
  int fClassification = 0;
  int fColor = 0;
  std::string fSampleText;
  int fPlatformId = -1;
  char fRegular = '-';
  std::string fSubFamily, fSubFamilyPref;
  char fSymbol = '-';
  uint16_t fUnitsPerEM = 0;
  uint32_t fVersion = 0;
  int fOS2Version = 0;
  int fTypoAscender = 0, fTypoDescender = 0, fTypoLineGap = 0, fCapHeight = 0, fxheight = 0;
  int fWeight = -1;
  int fWidth = -1;
  char fVariation = 'N';
  TFontVariations fVariations;
  TCardinalList fFeatures;
};

} // namespace qv
