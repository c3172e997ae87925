/*
 * Collects a variable font's named instances and turns a face's information into that of one
 * instance. ApplyVariation extends fFamily in place, so each instance needs its own copy of the
 * face.
 */
#include "protocol/tanglewood/fontinformation.h"

namespace qv {

TFontInformation::TFontInformation() {
  for (char& c : fFoundry.Tag)
    c = ' ';
}

void TFontVariations::AddVariation(std::string aNameGen, std::string aNamePart, std::string aNameInst, int aWeight,
                                   int aWidth, char aItalic) {
  if (aNameGen.empty())
    aNameGen = "Regular";
  if (aNamePart.empty())
    aNamePart = "Regular";
  // Records the name before aNameGen is moved from.
  if (!fNames.insert(aNameGen).second)
    return;
  fItems.push_back({std::move(aNameGen), std::move(aNamePart), std::move(aNameInst), aWeight, aWidth, aItalic});
}

void TFontInformation::ApplyVariation(const TFontVariation& aVariation) {
  // Must come first: without fFamilyPref it needs fFamily before the part is appended.
  fFullFontName = (fFamilyPref.empty() ? fFamily : fFamilyPref) + " " + aVariation.fNameGen;
  if (!aVariation.fNamePart.empty())
    fFamily += " " + aVariation.fNamePart;
  fSubFamily = aVariation.fNameGen;
  if (!fSubFamilyPref.empty())
    fSubFamilyPref = aVariation.fNameInst;
  fWeight = aVariation.fWeight;
  fWidth = aVariation.fWidth;
  fItalic = aVariation.fItalic;
  fVariation = 'Y';
}

} // namespace qv
