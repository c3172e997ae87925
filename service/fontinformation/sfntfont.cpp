/*
 * Fills a font information record from the tables of an sfnt font. ExtractFromFont reads the style
 * and metrics tables, then lets ReadNamesAndCharacterMap choose one naming encoding, on which the
 * name look-ups depend through fEncoding and fSlots. Later sources replace earlier ones: OS/2
 * overrides the style taken from head, and a usable version string overrides the head revision.
 * For a variable font, TAxisValueParts picks the STAT values that fit an instance, and their names
 * are joined into the variation's name. Normalize is a separate step that limits the width and
 * embedding values.
 */
#include "service/fontinformation/sfntfont.h"

#include "foundation/rtl/regularexpressions.h"
#include "foundation/rtl/unicode.h"
#include "platform/locale.h"
#include "service/fontformats/sfntfont.h"
#include "service/sfntfont/tables/cmap.h"
#include "service/sfntfont/tables/fvar.h"
#include "service/sfntfont/tables/gpos.h"
#include "service/sfntfont/tables/gsub.h"
#include "service/sfntfont/tables/head.h"
#include "service/sfntfont/tables/kern.h"
#include "service/sfntfont/tables/maxp.h"
#include "service/sfntfont/tables/name.h"
#include "service/sfntfont/tables/os2.h"
#include "service/sfntfont/tables/post.h"
#include "service/sfntfont/tables/stat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

// Halves to the even neighbour, as every rounding of the font information.
int64_t RoundEven(double aValue) { return static_cast<int64_t>(std::nearbyint(aValue)); }

bool Bit(uint32_t aValue, int aBit) { return (aValue >> aBit) & 1u; }

// Touches only A to Z, so the bytes of multi-byte UTF-8 characters pass unchanged. Used for
// comparing, while the original spelling is what gets stored.
std::string LowerAscii(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return aText;
}

std::string UpperAscii(std::string aText) {
  for (char& c : aText)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  return aText;
}

} // namespace

// The limits lie halfway between the nominal percentages of neighbouring OS/2 width classes, such
// as 81.25 between 75 and 87.5. So 87.5 gives 4, and a value exactly on a limit falls to the lower
// class: 175 gives 8.
int WidthClassOfPercentage(double p) {
  if (p > 175) return 9;
  if (p > 137.5) return 8;
  if (p > 118.75) return 7;
  if (p > 106.25) return 6;
  if (p > 93.75) return 5;
  if (p > 81.25) return 4;
  if (p > 68.75) return 3;
  if (p > 56.25) return 2;
  return 1;
}

// The low ten bits of a Windows locale ID hold the language, the bits above them the country.
// Austrian German, 3079 or 0x0C07, has 0x07 there and becomes 1031. A language not listed comes
// back unchanged.
uint16_t PrimaryDefaultLocale(uint16_t aLocaleId) {
  switch (aLocaleId & 0x3FF) {
  case 0x07: return 1031;  // German
  case 0x09: return 1033;  // English
  case 0x0A: return 1034;  // Spanish
  case 0x0C: return 1036;  // French
  case 0x10: return 1040;  // Italian
  case 0x13: return 1043;  // Dutch
  case 0x14: return 1044;  // Norwegian
  case 0x16: return 2070;  // Portuguese
  case 0x18: return 1048;  // Romanian
  default: return aLocaleId;
  }
}

// Compares the whole locale ID, so Austrian German 3079 gives -1 and reaches code 2 only after
// PrimaryDefaultLocale has made it 1031. The caller turns -1 into an empty slot, because 0 is a
// real code, English.
int MacintoshLanguageOf(uint16_t aLocaleId) {
  switch (aLocaleId) {
  case 1033: return 0;
  case 1036: return 1;
  case 1031: return 2;
  case 1040: return 3;
  case 1043: return 4;
  case 1053: return 5;
  case 1034: return 6;
  case 1030: return 7;
  case 2070: return 8;
  case 1044: return 9;
  case 1037: return 10;
  default: return -1;
  }
}

// Holds a reference to the axis records, which must therefore outlive this object. The map pairs
// the two axis lists by tag in one pass over each, and IsMatch then needs only an index.
TAxisValueParts::TAxisValueParts(const TAxisRecords& aAxisRecords, const TVariationAxisRecords& aVariationAxisRecords)
    : fAxisRecords(aAxisRecords), fVariationAxis(aAxisRecords.size(), -1) {
  std::unordered_map<TTagNumber, int> firstOfTag;
  // emplace ignores a tag that is already present, so the lowest index wins when a tag repeats.
  for (size_t i = 0; i < aVariationAxisRecords.size(); ++i)
    firstOfTag.emplace(aVariationAxisRecords[i].axisTag, static_cast<int>(i));
  for (size_t i = 0; i < aAxisRecords.size(); ++i)
    if (auto it = firstOfTag.find(aAxisRecords[i].axisTag); it != firstOfTag.end())
      fVariationAxis[i] = it->second;
}

void TAxisValueParts::Clear() {
  fItems.clear();
  fRankedAxes.clear();
}

bool TAxisValueParts::IsMatch(const TAxisValueTable& aValue, const TCoordinates& aCoordinates) const {
  // A value whose axis is not among the instance's axes matches.
  if (aValue.AxisIndex >= fAxisRecords.size())
    return true;
  // STAT and fvar may list their axes in different orders, so the STAT index is translated before
  // it picks a coordinate.
  const int axis = fVariationAxis[aValue.AxisIndex];
  if (axis < 0 || static_cast<size_t>(axis) >= aCoordinates.size())
    return true;
  const int32_t c = aCoordinates[static_cast<size_t>(axis)].Raw();
  // Raw fixed-point numbers are compared, so formats 1 and 3 need exact equality; the linked value
  // of format 3 plays no part.
  switch (aValue.Format) {
  case 1:
  case 3: return c == aValue.Value.Raw();
  case 2:
    // An end marked as minimum or maximum is open. Both ends are inclusive, so 400 fits 300 to 400
    // as well as 400 to 500, and AddMatch then keeps whichever came first.
    if (aValue.RangeMinValue.IsMinimum())
      return aValue.RangeMaxValue.IsMaximum() || c <= aValue.RangeMaxValue.Raw();
    if (aValue.RangeMaxValue.IsMaximum())
      return c >= aValue.RangeMinValue.Raw();
    return aValue.RangeMinValue.Raw() <= c && c <= aValue.RangeMaxValue.Raw();
  default: return false;
  }
}

void TAxisValueParts::AddMatch(const TAxisValueTable* aValue) {
  const bool ranked = aValue->Format >= 1 && aValue->Format <= 3;
  // insert reports false when the axis already has a value, which drops the later match. The test
  // of ranked comes first so that other formats neither claim an axis nor get dropped.
  if (ranked && !fRankedAxes.insert(aValue->AxisIndex).second)
    return;
  fItems.push_back(aValue);
}

// Call it once the matches have been counted against the design axes, since dropping values lowers
// Count().
void TAxisValueParts::Prepare() {
  auto ordering = [&](const TAxisValueTable* v) -> uint32_t {
    // Orderings are 16-bit, so 0x10000 sorts a value with an unknown axis behind the others. The
    // stable sort keeps file order between equal orderings.
    return v->AxisIndex < fAxisRecords.size() ? fAxisRecords[v->AxisIndex].axisOrdering : 0x10000;
  };
  std::stable_sort(fItems.begin(), fItems.end(),
                   [&](const TAxisValueTable* a, const TAxisValueTable* b) { return ordering(a) < ordering(b); });
  // Bit 1 marks a name that may be left out: an elidable "Regular" beside "Condensed" leaves
  // "Condensed". If nothing remains, the name stays empty and AddVariation puts "Regular" in its
  // place.
  std::erase_if(fItems, [](const TAxisValueTable* v) { return Bit(v->Flags, 1); });
}

void TSFNTFontInformation::ExtractFromFont(TFontFormat& aFont) {
  auto* font = dynamic_cast<TSFNTFont*>(&aFont);
  if (!font)
    return;
  // Set before any check, because Integrity() and the name methods go through these pointers. When
  // the cast fails they stay null, which is what derived classes test after calling this method.
  fFont = font;
  fIntegrity = &font->Integrity();
  const TSFNTTableList& tables = font->fTables;

  auto* maxp = tables.Get<TSFNTMaxpTable>(TSFNTMaxpTable::kTag);
  // Error must not return here or at the head check below, since both tables are dereferenced next
  // without another test.
  if (!maxp)
    Integrity().Error("No maxp table found");
  if (maxp->IsVersion05() || maxp->IsVersion10())
    fGlyphCount = maxp->fTableData.numGlyphs;

  auto* head = tables.Get<TSFNTHeadTable>(TSFNTHeadTable::kTag);
  if (!head)
    Integrity().Error("No HEAD table found");
  const THeadTable& h = head->fTableData;
  fUnitsPerEM = h.unitsPerEm;
  fCreated = LongDateTimeToUnix(h.created);
  fModified = LongDateTimeToUnix(h.modified);
  // The version is kept in thousandths, so revision 1.5 becomes 1500. A negative revision has no
  // unsigned form and leaves fVersion as it was; ReadNames may still replace it from the version
  // string.
  if (h.fontRevision.Whole < 0)
    Integrity().Warning("HEAD Revision value is negative");
  else
    fVersion = static_cast<uint32_t>(RoundEven(h.fontRevision.Value() * 1000));
  // First values from the head style bits: 0 bold, 1 italic, 5 condensed, 6 extended. They stand
  // if there is no OS/2 table. With both width bits set, condensed wins.
  fWeight = Bit(h.macStyle, 0) ? 700 : 400;
  fWidth = Bit(h.macStyle, 5) ? 3 : Bit(h.macStyle, 6) ? 7 : 5;
  fRegular = !Bit(h.macStyle, 0) && !Bit(h.macStyle, 1) ? 'Y' : 'N';
  fItalic = Bit(h.macStyle, 1) ? 'Y' : 'N';

  fEmbedding = 0;
  if (auto* os2 = tables.Get<TSFNTOS2Table>(TSFNTOS2Table::kTag)) {
    const TOS2Table& o = os2->fTableData;
    fOS2Version = o.version;
    // Once a zero byte is met, the rest of the tag is blank, whatever follows: 'a', 'b', 0, 'x'
    // gives "AB" and two spaces.
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
      char c = static_cast<char>(o.achVendID[i]);
      ended = ended || c == 0;
      if (ended)
        c = ' ';
      else if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 32);
      fFoundry.Tag[i] = c;
    }
    // From here OS/2 replaces the values taken from head, so this block has to stay behind them.
    fWeight = o.usWeightClass;
    fWidth = o.usWidthClass;
    fMonospaced = o.panose.FamilyType == 2 && o.panose.Proportion == 9 ? 'Y' : 'N';
    fRegular = Bit(o.fsSelection, 6) ? 'Y' : 'N';
    fItalic = Bit(o.fsSelection, 0) ? 'Y' : 'N';
    fEmbedding = o.fsType;
    fPanose = TPanose{o.panose.FamilyType, o.panose.SerifStyle, o.panose.Weight,    o.panose.Proportion,
                      o.panose.Contrast,   o.panose.StrokeVariation, o.panose.ArmStyle, o.panose.Letterform,
                      o.panose.Midline,    o.panose.XHeight};
    fTypoAscender = o.sTypoAscender;
    fTypoDescender = o.sTypoDescender;
    fTypoLineGap = o.sTypoLineGap;
    // The x-height and cap height fields exist only from OS/2 version 2 on.
    if (o.version > 1) {
      fxheight = o.sxHeight;
      fCapHeight = o.sCapHeight;
    }
    // The high byte is the class, the low byte a subclass: 0x0805 is class 8 and gives 2. The
    // unsigned cast turns negative values into large ones, which fail the limit along with classes
    // above 12.
    const uint16_t familyClass = static_cast<uint16_t>(o.sFamilyClass);
    if (familyClass <= 0x0CFF) {
      switch (familyClass >> 8) {
      // Class 0 means no classification, so PANOSE decides instead. Family type 2 with serif style
      // 11 gives 2, the same result as class 8; combinations not listed leave the field unchanged.
      case 0:
        if (o.panose.FamilyType == 2 && o.panose.SerifStyle >= 2 && o.panose.SerifStyle <= 10)
          fClassification = 1;
        else if (o.panose.FamilyType == 2 && o.panose.SerifStyle >= 11 && o.panose.SerifStyle <= 13)
          fClassification = 2;
        else if (o.panose.FamilyType == 3)
          fClassification = 4;
        else if (o.panose.FamilyType == 4)
          fClassification = 3;
        else if (o.panose.FamilyType == 5)
          fClassification = 5;
        break;
      case 1: case 2: case 3: case 4: case 5: case 7: fClassification = 1; break;
      case 8: fClassification = 2; break;
      case 9: fClassification = 3; break;
      case 10: fClassification = 4; break;
      case 12: fClassification = 5; break;
      default: break;
      }
    }
  } else {
    // Version 0 is a real OS/2 version, so -1 marks the missing table. Weight, width and style
    // keep their head values.
    fOS2Version = -1;
    Integrity().Warning("No OS/2 table found");
  }

  // Stored in thousandths of a degree with the sign turned: a slant of -12.5 becomes 12500.
  if (auto* post = tables.Get<TSFNTPostTable>(TSFNTPostTable::kTag))
    fItalicAngle = static_cast<int>(-RoundEven(post->fTableData.italicAngle.Value() * 1000));

  // Has to follow the style fields, because ReadVariations copies weight, width and italic into
  // the variations.
  ReadNamesAndCharacterMap();

  for (TTagNumber tag : {TSFNTGposTable::kTag, TSFNTGsubTable::kTag})
    if (auto* layout = tables.Get<TSFNTOtlfCommonTable>(tag))
      for (uint32_t feature : layout->fFeatures)
        fFeatures.AddUnique(feature);
  fHasFeatures = fFeatures.empty() ? 'N' : 'Y';

  // The letter joins two sources, so the feature list must be complete by now: H for kern table
  // and feature, L for the table alone, Y for the feature alone, N for neither.
  const bool kernFeature = fFeatures.IndexOf(FeatureTag("kern")) >= 0;
  if (tables.Exists(TSFNTKernTable::kTag))
    fKerning = kernFeature ? 'H' : 'L';
  else
    fKerning = kernFeature ? 'Y' : 'N';

  // The tables found add up: COLR with SVG gives 3, and all four give 6.
  fColor = 0;
  if (tables.Exists(TagNumber("COLR")))
    fColor += 1;
  if (tables.Exists(TagNumber("CBDT")))
    fColor += 1;
  if (tables.Exists(TagNumber("sbix")))
    fColor += 2;
  if (tables.Exists(TagNumber("SVG ")))
    fColor += 2;
}

// The order matters: choose the encoding, fill the slots, read the names, settle the preferred
// names, then read the variations, which use those names. The character map comes last because it
// starts from the chosen naming platform and encoding.
void TSFNTFontInformation::ReadNamesAndCharacterMap() {
  const TSFNTTableList& tables = fFont->fTables;
  auto* name = tables.Get<TSFNTNameTable>(TSFNTNameTable::kTag);
  if (!name)
    Integrity().Error("No NAME table found");
  auto* cmap = tables.Get<TSFNTCmapTable>(TSFNTCmapTable::kTag);
  if (!cmap)
    Integrity().Error("No CMAP table found");

  // Stays true until a name ID from 13 to 255 turns up; IDs from 256 on do not count. The break
  // leaves only the innermost loop, and the flag in the other conditions ends the rest.
  fTrueTypeOnly = true;
  for (int p = 0; p < name->fPlatforms.Count() && fTrueTypeOnly; ++p)
    for (int e = 0; e < name->fPlatforms.Items(p)->Count() && fTrueTypeOnly; ++e)
      for (int l = 0; l < name->fPlatforms.Items(p)->Items(e)->Count() && fTrueTypeOnly; ++l) {
        const TLanguage* language = name->fPlatforms.Items(p)->Items(e)->Items(l);
        for (int s = 0; s < language->Count(); ++s)
          if (language->Items(s)->fNameId >= 13 && language->Items(s)->fNameId <= 255) {
            fTrueTypeOnly = false;
            break;
          }
      }

  // The naming platform and encoding.
  TPlatform* namePlatform = nullptr;
  TEncoding* nameEncoding = nullptr;
  TPlatform* windowsNames = name->GetPlatform(piWindows);
  TCmapPlatform* windowsMap = cmap->GetPlatform(piWindows);
  if (!windowsNames && windowsMap)
    Integrity().Error("M$ platform for cmap but not for name");
  if (windowsNames && windowsMap) {
    // A Windows encoding qualifies only if the cmap has it too, and encodings 0 and 1 also need a
    // format 4 subtable. Encoding 10 is passed over, any other is taken with a warning. The first
    // that qualifies ends the search, so table order decides.
    for (int e = 0; e < windowsNames->Count() && !nameEncoding; ++e) {
      TEncoding* encoding = windowsNames->Items(e);
      const int m = windowsMap->IndexOf(encoding->fEncodingId);
      if (m < 0)
        continue;
      if (encoding->fEncodingId == 0 || encoding->fEncodingId == 1) {
        if (windowsMap->Items(m)->fFormat == 4)
          nameEncoding = encoding;
      } else if (encoding->fEncodingId != 10) {
        Integrity().Warning("M$ platform with strange encoding %d", {encoding->fEncodingId});
        nameEncoding = encoding;
      }
    }
    if (nameEncoding)
      namePlatform = windowsNames;
  }
  // Macintosh encoding 0, Roman, is the fallback. If that is missing too, Error must not return,
  // because both pointers are dereferenced right after it.
  if (!nameEncoding)
    if (TPlatform* mac = name->GetPlatform(piMacintosh))
      if (TEncoding* roman = mac->Find(0)) {
        namePlatform = mac;
        nameEncoding = roman;
      }
  if (!nameEncoding)
    Integrity().Error("No valid naming fields found!");
  fNamePlatformId = namePlatform->fPlatformId;
  fNameEncodingId = nameEncoding->fEncodingId;
  // With Macintosh names fSymbol keeps its earlier value, as the encoding number says nothing
  // about symbols there.
  if (fNamePlatformId == piWindows)
    fSymbol = fNameEncodingId == 0 ? 'Y' : 'N';

  const uint16_t locale = platform::GetSystemDefaultLCID();
  const uint16_t primary = PrimaryDefaultLocale(locale);
  TLanguageSlots slots{};
  if (fNamePlatformId == piMacintosh) {
    const int mac1 = MacintoshLanguageOf(locale), mac2 = MacintoshLanguageOf(primary);
    // Exact locale first, then the language's main country, then English (code 0), and last
    // whatever language comes first in the encoding.
    slots[0] = mac1 >= 0 ? nameEncoding->GetLanguage(static_cast<uint16_t>(mac1)) : nullptr;
    slots[1] = mac2 >= 0 ? nameEncoding->GetLanguage(static_cast<uint16_t>(mac2)) : nullptr;
    slots[2] = nameEncoding->GetLanguage(0);
    slots[3] = nameEncoding->Count() ? nameEncoding->Items(0) : nullptr;
  } else if (fNamePlatformId == piWindows) {
    // The last two slots stay null; GetFallbackName covers English and the remaining languages.
    slots[0] = nameEncoding->GetLanguage(locale);
    slots[1] = nameEncoding->GetLanguage(primary);
  } else {
    Integrity().Error("Unexpected platform %d %d", {fNamePlatformId, fNameEncodingId});
  }
  // Both members must be set before ReadNames, since GetName reads them and not the arguments.
  fEncoding = nameEncoding;
  fSlots = slots;
  ReadNames(namePlatform, nameEncoding, slots);

  // A preferred family without a preferred subfamily is not kept, so the pair does not mix two
  // naming schemes: with "Foo Light" and "Regular" as plain names and only "Foo" as preferred
  // family, both fall back to the plain names. A preferred subfamily alone is kept and borrows the
  // plain family.
  if (!fContainsFamilyPref && fContainsSubFamilyPref) {
    fFamilyPref = fFamily;
  } else if (fFamilyPref.empty() || !fContainsSubFamilyPref) {
    fFamilyPref = fFamily;
    fSubFamilyPref = fSubFamily;
  }

  // Every distinct copyright of the table, sorted, each ended by CR LF.
  std::vector<std::string> copyrights;
  // Texts that differ only in ASCII case count as one, and the spelling met first is kept.
  std::set<std::string> seen;
  for (int p = 0; p < name->fPlatforms.Count(); ++p)
    for (int e = 0; e < name->fPlatforms.Items(p)->Count(); ++e)
      for (int l = 0; l < name->fPlatforms.Items(p)->Items(e)->Count(); ++l) {
        TLanguage* language = name->fPlatforms.Items(p)->Items(e)->Items(l);
        for (int s = 0; s < language->Count(); ++s)
          if (language->Items(s)->fNameId == 0) {
            const std::string& text = language->Items(s)->GetValue();
            if (seen.insert(LowerAscii(text)).second)
              copyrights.push_back(text);
          }
      }
  std::stable_sort(copyrights.begin(), copyrights.end(),
                   [](const std::string& a, const std::string& b) { return LowerAscii(a) < LowerAscii(b); });
  fJoinedCopyright.clear();
  for (const std::string& text : copyrights)
    fJoinedCopyright += text + "\r\n";

  if (fFont->LoadFlags().Contains(lfExtendedNaming)) {
    TFontExtendedNaming& x = fExtendedNaming;
    const std::pair<uint16_t, std::string*> ids[] = {{0, &x.Copyright},    {7, &x.Trademark},   {10, &x.Description},
                                                     {13, &x.License},     {8, &x.Manufacturer}, {9, &x.Designer},
                                                     {11, &x.URLVendor},   {12, &x.URLDesigner}, {14, &x.URLLicense}};
    // The results are not checked, because a failed look-up clears its field.
    for (const auto& [id, field] : ids)
      GetName(id, *field);
  }

  ReadVariations();

  fPlatformId = fNamePlatformId;
  fEncodingId = fNameEncodingId;
  // Encoding 10 covers all of Unicode, encoding 1 only its first 65536 code points, so the wider
  // map is reported when the cmap has it. fNameEncodingId keeps the encoding the names came from.
  if (fPlatformId == piWindows && fEncodingId == 1 && cmap->GetSubTable(piWindows, 10))
    fEncodingId = 10;

  TCmapEncoding* map = cmap->GetSubTable(static_cast<uint16_t>(fPlatformId), static_cast<uint16_t>(fEncodingId));
  if (!map)
    map = cmap->GetSubTable(piUnicode, 6);
  // Having no map is no error here; the character data and count just keep their earlier values.
  if (!map)
    return;
  if (map->fPlatForm->fPlatformID == piMacintosh && map->fFormat != 0 && map->fFormat != 2 && map->fFormat != 4)
    Integrity().Error("Invalid cmap subtable format %d platform %d %d!",
                      {map->fFormat, map->fPlatForm->fPlatformID, map->fEncodingID});
  if (fFont->LoadFlags().Contains(lfCharacterInformation))
    fCMAPData = map->fTableData;
  if (fFont->LoadFlags().Contains(lfCharacterCount))
    fCharCount = map->fCharCount;
}

// Writes aValue only on success, so callers can try one language after another with the same
// variable. Emptiness is judged by the stored byte count, not by the decoded text.
bool TSFNTFontInformation::LanguageHasName(TLanguage* aLanguage, uint16_t aNameId, bool aAllowEmpty,
                                           std::string& aValue) {
  if (!aLanguage)
    return false;
  TNameIdString* string = aLanguage->GetNameIdString(aNameId);
  if (!string)
    return false;
  const std::string& value = string->GetValue();
  if (string->fRawSize == 0 && !aAllowEmpty)
    return false;
  aValue = value;
  return true;
}

// Without a chosen encoding aValue stays as it was; if no language has the name, it is cleared.
// GetName ends here, so the same holds for its failures.
bool TSFNTFontInformation::GetFallbackName(uint16_t aNameId, std::string& aValue, bool aAllowEmpty) {
  if (!fEncoding)
    return false;
  // On Windows the low ten bits are 9 for English of any country: 1033 and 2057 both pass.
  for (int l = 0; l < fEncoding->Count(); ++l)
    if ((fEncoding->Items(l)->fLanguageId & 0x3FF) == 9 &&
        LanguageHasName(fEncoding->Items(l), aNameId, aAllowEmpty, aValue))
      return true;
  for (int l = 0; l < fEncoding->Count(); ++l)
    if (LanguageHasName(fEncoding->Items(l), aNameId, aAllowEmpty, aValue))
      return true;
  aValue.clear();
  return false;
}

bool TSFNTFontInformation::GetName(uint16_t aNameId, std::string& aValue, bool aAllowEmpty) {
  for (TLanguage* slot : fSlots)
    if (LanguageHasName(slot, aNameId, aAllowEmpty, aValue))
      return true;
  return GetFallbackName(aNameId, aValue, aAllowEmpty);
}

void TSFNTFontInformation::ReadNames(TPlatform*, TEncoding*, const TLanguageSlots&) {
  if (!GetName(1, fFamily))
    Integrity().Error("Font name inFontFamilyName is empty. Info  %d %d", {fNamePlatformId, fNameEncodingId});
  if (!GetName(2, fSubFamily))
    Integrity().Error("Font name inFontFamilySubName is empty. Info  %d %d", {fNamePlatformId, fNameEncodingId});
  fContainsFamilyPref = GetName(16, fFamilyPref);
  // An empty subfamily counts as present here, so fContainsSubFamilyPref can be true with an empty
  // text.
  fContainsSubFamilyPref = GetName(17, fSubFamilyPref, true);

  std::string version;
  // Upper-casing lets the pattern find "Version" in any case. "Version 2.015" yields "2.015" and,
  // rounded, 2015.
  if (GetName(5, version)) {
    static const TRegEx kVersion("VERSION [0-9]+[.|,][0-9]+");
    const TMatch match = kVersion.Match(UpperAscii(version));
    if (match.Success) {
      // "VERSION " and then a number with "." as its separator.
      const std::string number = match.Value.substr(8);
      // The pattern also accepts a comma, as in "2,5". Such a number is not converted, so -1
      // scales to -1000, fails the range check, and the head revision stays.
      double value = -1;
      if (number.find_first_not_of("0123456789.") == std::string::npos)
        value = std::strtod(number.c_str(), nullptr);
      const int64_t scaled = RoundEven(value * 1000);
      if (scaled >= 0 && scaled <= UINT32_MAX)
        fVersion = static_cast<uint32_t>(scaled);
    }
  }

  GetFallbackName(19, fSampleText);

  std::string postScriptName;
  if (!GetFallbackName(6, postScriptName))
    postScriptName = fFullFontName;
  // Counted in UTF-16 units, so at most 129 remain. Each half of a surrogate pair is above 255 and
  // becomes '?', so a character outside the basic plane gives two, and a pair cut by the limit
  // leaves no stray half.
  std::u16string units = Utf8ToUtf16(postScriptName);
  if (units.size() >= 130)
    units.resize(129);
  for (char16_t& c : units) {
    if (c == u' ')
      c = u'-';
    else if (c > 255)
      c = u'?';
  }
  fPostScriptName = Utf16ToUtf8(units);
}

// Gives names only if exactly as many values match as there are design axes; otherwise both stay
// empty and AddVariation turns them into "Regular". aParts is reused between instances, so it is
// cleared first.
void TSFNTFontInformation::NamesFromStat(TAxisValueParts& aParts, const std::vector<const TAxisValueTable*>& aValues,
                                         size_t aDesignAxes, const TCoordinates& aCoordinates,
                                         std::string& aNameGen, std::string& aNamePart) {
  aNameGen.clear();
  aNamePart.clear();
  aParts.Clear();
  for (const TAxisValueTable* value : aValues) {
    if (!aParts.IsMatch(*value, aCoordinates))
      continue;
    aParts.AddMatch(value);
    // More matches than design axes can only end without names.
    if (static_cast<size_t>(aParts.Count()) > aDesignAxes)
      return;
  }
  if (static_cast<size_t>(aParts.Count()) != aDesignAxes)
    return;
  aParts.Prepare();
  for (int i = 0; i < aParts.Count(); ++i) {
    std::string name;
    if (!GetName(aParts.Items(i)->ValueNameID, name))
      return;
    aNameGen += (aNameGen.empty() ? "" : " ") + name;
    // The part name leaves out the four plain style words: "Condensed" and "Bold" give the general
    // name "Condensed Bold" but the part name "Condensed".
    if (name != "Regular" && name != "Bold" && name != "Italic" && name != "Oblique")
      aNamePart += (aNamePart.empty() ? "" : " ") + name;
  }
}

namespace {

// The axis values in file order without repeats: a value equal to an
// earlier one can never change which values match an instance.
std::vector<const TAxisValueTable*> DistinctAxisValues(const TAxisValueTables& aTables) {
  // The colons keep fields apart: without them 1 and 23 would read the same as 12 and 3.
  auto key = [](const TAxisValueTable& v) {
    return std::to_string(v.Format) + ":" + std::to_string(v.AxisIndex) + ":" + std::to_string(v.Flags) + ":" +
           std::to_string(v.ValueNameID) + ":" + std::to_string(v.Value.Raw()) + ":" +
           std::to_string(v.RangeMinValue.Raw()) + ":" + std::to_string(v.RangeMaxValue.Raw()) + ":" +
           std::to_string(v.LinkedValue.Raw());
  };
  // The pointers lead into aTables, which must outlive the result.
  std::vector<const TAxisValueTable*> values;
  std::unordered_set<std::string> seen;
  for (int i = 0; i < aTables.Count(); ++i)
    if (seen.insert(key(*aTables.Items(i))).second)
      values.push_back(aTables.Items(i));
  return values;
}

} // namespace

void TSFNTFontInformation::ReadVariations() {
  auto* fvar = fFont->fTables.Get<TSFNTFvarTable>(TSFNTFvarTable::kTag);
  if (!fvar || !fvar->Valid || fvar->fInstanceRecordCount == 0)
    return;
  // Stays true until an instance lies at the default of each axis. Without a STAT table no
  // instance is read, so the default variation is the only one added.
  bool defaultPending = true;
  if (auto* stat = fFont->fTables.Get<TSFNTStatTable>(TSFNTStatTable::kTag)) {
    fVariation = 'Y';
    TAxisValueParts parts(stat->fAxisRecords, fvar->VariationAxisRecords);
    // Built once before the loop, as the list is the same for each instance.
    const std::vector<const TAxisValueTable*> values = DistinctAxisValues(stat->fAxisValueTables);
    for (const TInstanceRecord& instance : fvar->vInstanceRecords) {
      // Start from the font's own style, so an axis the font lacks leaves its value alone.
      int weight = fWeight, width = fWidth;
      char italic = fItalic;
      bool atDefault = true;
      for (size_t i = 0; i < instance.coordinates.size() && i < fvar->VariationAxisRecords.size(); ++i) {
        const Fixed c = instance.coordinates[i];
        const TVariationAxisRecord& axis = fvar->VariationAxisRecords[i];
        if (!(c == axis.defaultValue))
          atDefault = false;
        // A weight coordinate is used as it is, rounded, while a width in percent becomes a class:
        // 650 stays 650, 87.5 becomes 4.
        if (axis.axisTag == TagNumber("wght"))
          weight = static_cast<int>(RoundEven(c.Value()));
        else if (axis.axisTag == TagNumber("wdth"))
          width = WidthClassOfPercentage(c.Value());
        else if (axis.axisTag == TagNumber("ital"))
          italic = c.Whole == 1 ? 'Y' : 'N';
      }
      if (atDefault)
        defaultPending = false;
      std::string nameGen, namePart, nameInst;
      NamesFromStat(parts, values, stat->fAxisRecords.size(), instance.coordinates, nameGen, namePart);
      if (!GetName(instance.subfamilyNameID, nameInst))
        Integrity().Error("Font name field not found. Info %d", {instance.subfamilyNameID});
      fVariations.AddVariation(nameGen, namePart, nameInst, weight, width, italic);
    }
  }
  // Added last, so it is ignored if an instance already took the general name "Regular".
  if (defaultPending)
    fVariations.AddVariation("Regular", "Regular", fContainsSubFamilyPref ? fSubFamilyPref : fSubFamily, fWeight, fWidth,
                             fItalic);
}

// Expects fFont to be set and maxp to exist, which ExtractFromFont has checked before a derived
// class calls this.
void TSFNTFontInformation::RefuseMaxpVersion(bool aCffOutlines) {
  auto* maxp = fFont->fTables.Get<TSFNTMaxpTable>(TSFNTMaxpTable::kTag);
  if (aCffOutlines ? maxp->IsVersion10() : maxp->IsVersion05())
    Integrity().Error("Invalid maxp table version %d.%d!",
                      {maxp->fTableData.version.Whole, maxp->fTableData.version.Fraction});
}

void TSFNTFontInformation::Normalize() {
  TFontFormatInformation::Normalize();
  // Width classes run from 1 to 9; anything else becomes -1.
  if (fWidth <= 0 || fWidth > 9)
    fWidth = -1;
  // Bits 1 to 3, 8 and 9; of the first three only the least restrictive.
  int embedding = fEmbedding & 0x030E;
  // 0x000E becomes 0x0008 and 0x0006 becomes 0x0004, while bits 8 and 9 pass through untouched.
  if (embedding & 0x0008)
    embedding &= ~0x0006;
  else if (embedding & 0x0004)
    embedding &= ~0x0002;
  fEmbedding = embedding;
}

} // namespace qv
