/*
 * Runs the general sfnt extraction first, then demands what CFF outlines need: a CFF or CFF2 table
 * and a maxp table other than version 1.0. The base extraction calls the ReadNames override, so
 * the PostScript name is demanded before those table checks.
 */
#include "service/fontinformation/opentype.h"

#include "service/fontformats/sfntfont.h"
#include "service/sfntfont/tables/cff.h"
#include "service/sfntfont/tables/cff2.h"

namespace qv {

constinit const TFontFormatInformationClass TOpenTypeFontInformation::Class{
    "TOpenTypeFontInformation", &CreateFontInformation<TOpenTypeFontInformation>};

void TOpenTypeFontInformation::ExtractFromFont(TFontFormat& aFont) {
  TSFNTFontInformation::ExtractFromFont(aFont);
  if (!fFont)
    return;
  fFontType = ftOpenTypeCFF;
  const TSFNTTableList& tables = fFont->fTables;
  if (!tables.Exists(TSFNTCFFTable::kTag) && !tables.Exists(TSFNTCFF2Table::kTag))
    Integrity().Error("No CFF(2) table found");
  RefuseMaxpVersion(true);
}

void TOpenTypeFontInformation::ReadNames(TPlatform* aPlatform, TEncoding* aEncoding, const TLanguageSlots& aSlots) {
  TSFNTFontInformation::ReadNames(aPlatform, aEncoding, aSlots);
  // A record of zero bytes already fails here; the second test catches bytes that decode to no
  // text.
  if (!GetName(6, fFullFontName))
    Integrity().Error("Font name inPostScriptName missing. Info %d %d", {fNamePlatformId, fNameEncodingId});
  if (fFullFontName.empty())
    Integrity().Error("Font name inPostScriptName is empty. Info %d %d", {fNamePlatformId, fNameEncodingId});
}

} // namespace qv
