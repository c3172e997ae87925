/*
 * Merges two sources into one record: the metrics header gives names, weight and style, the font
 * program gives version, pitch and glyph count. SectionHeaderExt must be set, as it is
 * dereferenced at once; a font of another type leaves the record untouched.
 */
#include "service/fontinformation/postscript.h"

#include "service/fontformats/postscript.h"

namespace qv {

constinit const TFontFormatInformationClass TPostScriptFontInformation::Class{
    "TPostScriptFontInformation", &CreateFontInformation<TPostScriptFontInformation>};

void TPostScriptFontInformation::ExtractFromFont(TFontFormat& aFont) {
  auto* font = dynamic_cast<TPostScriptFont*>(&aFont);
  if (!font)
    return;
  fFontType = ftPostScript;
  const TPostScriptFontSectionHeaderExt& pfm = *font->SectionHeaderExt;
  const TPostScriptFontPFBInfo& pfb = font->ResourcePFBInfo;
  if (pfm.fPostScriptName != pfb.FontName)
    font->Integrity().Error("PFB PFM Mismatch!");
  fFamily = pfm.fWindowsName;
  fSubFamily = pfm.SubFamily();
  fFamilyPref = fFamily;
  fSubFamilyPref = fSubFamily;
  fVersion = pfb.FontVersion;
  const std::string& m = pfm.fCopyright;
  const std::string& b = pfb.Copyright;
  // The metrics text goes in front only if the program's text lacks it: "A" with "A B" stays "A
  // B", "C" with "A B" gives "C - A B".
  fJoinedCopyright = (m == b || m.empty() || b.find(m) != std::string::npos) ? b : m + " - " + b;
  fExtendedNaming.Copyright = b.empty() ? m : b;
  fFullFontName = pfm.fPostScriptName;
  fPostScriptName = pfm.fPostScriptName;
  fWeight = pfm.Weight();
  fRegular = pfm.IsRegular() ? 'Y' : 'N';
  fItalic = pfm.IsItalic() ? 'Y' : 'N';
  fSymbol = pfm.IsSymbol() ? 'Y' : 'N';
  fMonospaced = pfb.IsFixedPitch ? 'Y' : 'N';
  fGlyphCount = pfb.GlyphCount;
  if (font->LoadFlags().Contains(lfCharacterCount))
    fCharCount = pfb.GlyphCount;
}

} // namespace qv
