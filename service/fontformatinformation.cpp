#include "service/fontformatinformation.h"

#include "service/fontinformation/opentype.h"
#include "service/fontinformation/postscript.h"
#include "service/fontinformation/truetype.h"
#include "service/fontinformation/ttcollection.h"

namespace qv {

void TFontFormatInformation::ExtractFromFont(TFontFormat&) {}

std::unique_ptr<TFontFormatInformation> TFontFormatInformationFactory::DoCreateInstance(
    TFontFormatInformationClassRef aClass) {
  return aClass->Create();
}

void TFontFormatInformation::Normalize() {
  if (fWeight <= 0 || fWeight > 1000)
    fWeight = -1;
  if (fRegular == '-')
    fRegular = 'Y';
  for (char* flag : {&fItalic, &fSymbol, &fMonospaced})
    if (*flag == '-')
      *flag = 'N';
}

void TFontFormatInformation::Assign(const TFontFormatInformation& aSource) {
  fFontType = aSource.fFontType;
  fCharCount = aSource.fCharCount;
  fCMAPData = aSource.fCMAPData;
  fCreated = aSource.fCreated;
  fEmbedding = aSource.fEmbedding;
  fEncodingId = aSource.fEncodingId;
  fExtendedNaming.Assign(aSource.fExtendedNaming);
  fFamily = aSource.fFamily;
  fFamilyPref = aSource.fFamilyPref;
  fFoundry = aSource.fFoundry;
  fFoundryStr = aSource.fFoundryStr;
  fFullFontName = aSource.fFullFontName;
  fPostScriptName = aSource.fPostScriptName;
  fGlyphCount = aSource.fGlyphCount;
  fItalic = aSource.fItalic;
  fItalicAngle = aSource.fItalicAngle;
  fKerning = aSource.fKerning;
  fHasFeatures = aSource.fHasFeatures;
  fModified = aSource.fModified;
  fMonospaced = aSource.fMonospaced;
  fPanose = aSource.fPanose;
  fClassification = aSource.fClassification;
  fColor = aSource.fColor;
  fSampleText = aSource.fSampleText;
  fPlatformId = aSource.fPlatformId;
  fRegular = aSource.fRegular;
  fSubFamily = aSource.fSubFamily;
  fSubFamilyPref = aSource.fSubFamilyPref;
  fSymbol = aSource.fSymbol;
  fUnitsPerEM = aSource.fUnitsPerEM;
  fVersion = aSource.fVersion;
  fOS2Version = aSource.fOS2Version;
  fTypoAscender = aSource.fTypoAscender;
  fTypoDescender = aSource.fTypoDescender;
  fTypoLineGap = aSource.fTypoLineGap;
  fCapHeight = aSource.fCapHeight;
  fxheight = aSource.fxheight;
  fWeight = aSource.fWeight;
  fWidth = aSource.fWidth;
  fFeatures.Assign(aSource.fFeatures);
  fJoinedCopyright = aSource.fJoinedCopyright;
  fContainsFamilyPref = aSource.fContainsFamilyPref;
  fContainsSubFamilyPref = aSource.fContainsSubFamilyPref;
}

namespace {

// The information units' start-up registrations.
struct InformationUnits {
  static constexpr std::pair<const char*, TFontFormatInformationClassRef> kClasses[] = {
      {"TOpenTypeFont", &TOpenTypeFontInformation::Class},
      {"TPostScriptFont", &TPostScriptFontInformation::Class},
      {"TTrueTypeFont", &TTrueTypeFontInformation::Class},
      {"TTrueTypeCollection", &TTTCInformation::Class},
  };
  InformationUnits() {
    for (const auto& [name, cls] : kClasses)
      TFontFormatInformationFactory::RegisterClass(name, cls);
  }
  ~InformationUnits() {
    for (const auto& entry : kClasses)
      if (TFontFormatInformationFactory::Registered(entry.second))
        TFontFormatInformationFactory::UnRegisterClass(entry.second);
  }
} gInformationUnits;

} // namespace

} // namespace qv
