/*
 * Extracts information from a font with TrueType outlines. The sfnt base class reads the common
 * tables and sets fFont; this class then links loca to head, checks glyf and picks the font type.
 * The checks rely on Integrity().Error not returning, since the pointers are used right after
 * them.
 */
#include "service/fontinformation/truetype.h"

#include "service/fontformats/sfntfont.h"
#include "service/sfntfont/tables/dsig.h"
#include "service/sfntfont/tables/glyf.h"
#include "service/sfntfont/tables/gpos.h"
#include "service/sfntfont/tables/gsub.h"
#include "service/sfntfont/tables/head.h"
#include "service/sfntfont/tables/loca.h"

namespace qv {

constinit const TFontFormatInformationClass TTrueTypeFontInformation::Class{
    "TTrueTypeFontInformation", &CreateFontInformation<TTrueTypeFontInformation>};

void TTrueTypeFontInformation::ExtractFromFont(TFontFormat& aFont) {
  TSFNTFontInformation::ExtractFromFont(aFont);
  if (!fFont)
    return;
  const TSFNTTableList& tables = fFont->fTables;
  // The sfnt extraction made sure of the head table.
  auto* head = tables.Get<TSFNTHeadTable>(TSFNTHeadTable::kTag);
  auto* loca = tables.Get<TSFNTLocaTable>(TSFNTLocaTable::kTag);
  if (!loca)
    Integrity().Error("No loca table found");
  // The loca table does not say whether its offsets are 16 or 32 bits wide; head does, so the
  // format is handed over before the glyph count is used.
  loca->SetIndexToLocFormat(head->fTableData.indexToLocFormat);
  if (fGlyphCount == 0)
    fGlyphCount = loca->fGlyphCount;
  // One sign is enough: an OS/2 version of 2 gives ftOpenTypeTT even without any of the layout
  // tables.
  const bool openType = fOS2Version > 1 || !fTrueTypeOnly || tables.Exists(TSFNTDSIGTable::kTag) ||
                        tables.Exists(TSFNTGposTable::kTag) || tables.Exists(TSFNTGsubTable::kTag);
  fFontType = openType ? ftOpenTypeTT : ftTrueType_Obsolete;
  auto* glyf = tables.GetTable(TSFNTGlyfTable::kTag);
  if (!glyf)
    Integrity().Error("No glyf table found");
  if (glyf->fSize == 0)
    Integrity().Error("Glyf table length is 0");
  RefuseMaxpVersion(false);
}

void TTrueTypeFontInformation::ReadNames(TPlatform* aPlatform, TEncoding* aEncoding, const TLanguageSlots& aSlots) {
  std::string uniqueIdentifier;
  // Read to insist that name 3 exists; the text itself is dropped.
  if (!GetName(3, uniqueIdentifier))
    Integrity().Error("Font name inUniqueIdentifier is empty. Info  %d %d", {fNamePlatformId, fNameEncodingId});
  if (!GetName(4, fFullFontName))
    Integrity().Error("Font name inFullFontName missing. Info %d %d", {fNamePlatformId, fNameEncodingId});
  TSFNTFontInformation::ReadNames(aPlatform, aEncoding, aSlots);
}

} // namespace qv
