/*
 * Tidies and copies font information records, and registers four information classes under the
 * names of the format classes they read. The factory makes an instance through the Create function
 * of the class reference it is given. Extraction is left to derived classes.
 */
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
  // Accepted weights are 1 to 1000: 0 and 1001 both become -1, the value for unknown.
  if (fWeight <= 0 || fWeight > 1000)
    fWeight = -1;
  if (fRegular == '-')
    fRegular = 'Y';
  for (char* flag : {&fItalic, &fSymbol, &fMonospaced})
    if (*flag == '-')
      *flag = 'N';
}

void TFontFormatInformation::Assign(const TFontFormatInformation& aSource) {
  // The whole record, then the variation flag and list put back as they were.
  const char variation = fVariation;
  TFontVariations variations = std::move(fVariations);
  TFontInformation::operator=(aSource);
  fVariation = variation;
  fVariations = std::move(variations);
  // These three fields are declared in this class, so the base assignment above does not reach
  // them; a field added here needs its own line.
  fJoinedCopyright = aSource.fJoinedCopyright;
  fContainsFamilyPref = aSource.fContainsFamilyPref;
  fContainsSubFamilyPref = aSource.fContainsSubFamilyPref;
}

// The information units' start-up registrations.
const TFontFormatInformationFactory::TUnitRegistration gInformationUnits{
    {"TOpenTypeFont", &TOpenTypeFontInformation::Class},
    {"TPostScriptFont", &TPostScriptFontInformation::Class},
    {"TTrueTypeFont", &TTrueTypeFontInformation::Class},
    {"TTrueTypeCollection", &TTTCInformation::Class},
};

} // namespace qv
