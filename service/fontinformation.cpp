/*
 * Keeps a font's list of variations free of repeated general names and overwrites a font
 * information record with the names and style of one variation.
 */
#include "service/fontinformation.h"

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
  // The first variation with a given general name stays, and a later one is dropped even if its
  // weight or width differs.
  for (const auto& v : fItems)
    if (v->fNameGen == aNameGen)
      return;
  auto v = std::make_unique<TFontVariation>();
  v->fNameGen = std::move(aNameGen);
  v->fNamePart = std::move(aNamePart);
  v->fNameInst = std::move(aNameInst);
  v->fWeight = aWeight;
  v->fWidth = aWidth;
  v->fItalic = aItalic;
  fItems.push_back(std::move(v));
}

void TFontInformation::ApplyVariation(const TFontVariation& aVariation) {
  // Built before fFamily grows in the next step; applying a second variation would lengthen
  // fFamily again.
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
