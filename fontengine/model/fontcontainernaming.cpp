// The font container's font naming: name IDs to lists, names fixed after
// reading, the derived legacy names, placeholders and the file name.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/namelists.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/fontnaming.h"
#include "fontengine/model/varinstances.h"
#include "foundation/ncl/system.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/sysutils.h"

#include <array>
#include <chrono>

namespace qv::fontengine {

namespace {

// Turns name IDs into name lists and keeps a font's family, style, legacy and full names
// consistent. FixFontNames moves legacy names into the family and style lists, and AutoCalcNaming
// derives the other names from those two lists. ReplaceNameVariables writes the text that
// GetSingleNameOutput builds back over the stored names, so placeholders are lost once it has run.
// The methods share the global metrics, which hold the family and legal names, and the default
// instance, which holds the style and its derived names.
constexpr int64_t kSeconds1904To1970 = 2082844800;

std::string Trimmed(std::string_view aText) { return std::string(Trim(aText)); }

// The size test comes first because a longer ending would wrap the unsigned subtraction and make
// substr throw.
bool EndsWith(std::string_view aText, std::string_view aEnd) {
  return aText.size() >= aEnd.size() && aText.substr(aText.size() - aEnd.size()) == aEnd;
}

// The style split into the part that moves into the legacy family and the
// four-style subfamily.
void SplitFourStyle(std::string_view aStyle, bool aBold, std::string& aRest, std::string& aSubfamily) {
  // Order matters: "Bold Italic" must be tried before "Italic", or "Condensed Bold Italic" would
  // give the rest "Condensed Bold " instead of "Condensed ". Without aBold the word stays in the
  // rest, so the same style gives "Condensed Bold " and "Italic".
  std::vector<std::string_view> endings;
  if (aBold)
    endings = {"Bold Italic", "Bold"};
  endings.push_back("Italic");
  endings.push_back("Regular");
  for (std::string_view ending : endings)
    if (EndsWith(aStyle, ending)) {
      // The rest keeps its trailing space, so callers trim after joining it to the family.
      aRest = aStyle.substr(0, aStyle.size() - ending.size());
      aSubfamily = ending;
      return;
    }
  // A style without a known ending moves whole into the family: "Light" gives the rest "Light" and
  // the subfamily "Regular".
  aRest = aStyle;
  aSubfamily = "Regular";
}

// ASCII letters folded; the placeholders are ASCII.
std::string LowerCase(std::string_view aText) {
  // Folding works byte by byte and keeps the length, so an offset found in the folded copy is
  // valid in the original text. Bytes outside A to Z, including UTF-8 sequences, pass through
  // unchanged.
  std::string out(aText);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = char(c + 32);
  return out;
}

// Every occurrence of the placeholder, matched in any case.
void ReplaceAll(std::string& aText, std::string_view aPlaceholder, std::string_view aValue) {
  const std::string lowerPlaceholder = LowerCase(aPlaceholder);
  for (size_t at = 0;;) {
    // The text is folded again on each round because the replacement below has changed it.
    const size_t found = LowerCase(aText).find(lowerPlaceholder, at);
    if (found == std::string::npos)
      return;
    aText.replace(found, aPlaceholder.size(), aValue);
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // cannot cause an endless loop.
    at = found + aValue.size();
  }
}

std::chrono::year_month_day DateOf(int64_t aSecondsSince1904) {
  // Input counts from the start of 1904 while the system clock counts from 1970, so an input equal
  // to the constant gives 1 January 1970.
  const std::chrono::sys_seconds t{std::chrono::seconds(aSecondsSince1904 - kSeconds1904To1970)};
  // Rounding down keeps moments before 1970 on their own day: one second before the epoch is 31
  // December 1969, where truncation would give 1 January 1970.
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t));
}

} // namespace

// The result can be null for an ID that has no list, and the callers here test for that.
TSingleNameList* TFontContainer::GetSingleNameListByNameID(int32_t aNameID) {
  return NameListByNameID(*fGlobalMetrics, GetDefaultVarInstance(), aNameID);
}

// When the ID has no list, the target keeps its content.
void TFontContainer::AssignNameValuesByID(TSingleNameList& aSingleNameList, int32_t aNameID) {
  if (TSingleNameList* list = GetSingleNameListByNameID(aNameID))
    aSingleNameList.Assign(*list);
}

void TFontContainer::ForceNamingRecord(int32_t aLanguageID, int32_t aNameID, std::string_view aContent) {
  if (TSingleNameList* list = GetSingleNameListByNameID(aNameID))
    list->ForceName(aLanguageID, aContent);
}

// Gives family and style their values from the legacy lists where they have no default name. The
// default master is renamed last, so that it takes the style name after this repair.
void TFontContainer::FixFontNames() {
  TVarInstance& instance = GetDefaultVarInstance();
  auto fix = [](TSingleNameList& aPreferred, TSingleNameList& aLegacy) {
    if (aPreferred.ContainsDefault())
      return;
    aPreferred.Assign(aLegacy);
    // The legacy list is emptied only when the copy compares equal, so names that did not carry
    // over stay where they were.
    if (aPreferred.Same(aLegacy))
      aLegacy.Clear();
  };
  fix(fGlobalMetrics->FontName, instance.NameFontFamily);
  fix(instance.StyleName, instance.NameFontSubfamily);
  if (TFontMaster* master = fFontMasters->DefaultMaster())
    master->SetName(instance.StyleName.DefaultName());
}

// The comparison is exact and case-sensitive, so "regular" does not count as "Regular".
bool TFontContainer::ExcludeSubfamily(std::string_view aSubfamily, bool) {
  return aSubfamily.empty() || aSubfamily == "Regular";
}

// The order of steps carries the result: save the old full and PostScript names, settle family and
// style, fill gaps, then write names per language. With aFamilyNames the typographic and legacy
// names are rebuilt from family and style. With aExtendedNames the PostScript, full, unique ID and
// version names are rebuilt, while without it just a missing full name and unique ID are filled
// in.
void TFontContainer::AutoCalcNaming(bool aAsVariable, bool aFamilyNames, bool aExtendedNames) {
  TGlobalMetrics& metrics = *fGlobalMetrics;
  TVarInstance& instance = GetDefaultVarInstance();
  TSingleNameList& family = metrics.FontName;
  TSingleNameList& style = instance.StyleName;
  if (!family.ContainsDefault())
    family.SetDefaultName("Font");
  // Both names are saved here because the lists are cleared further down, and the loop at the end
  // compares against the old values.
  const std::string previousFull = instance.NameFullFontName.DefaultName();
  const std::string previousPostScript = instance.NamePostScript.DefaultName();
  if (aFamilyNames) {
    instance.NameTypographicFamily.Clear();
    instance.NameTypographicSubfamily.Clear();
    instance.NameFontFamily.Clear();
    // For a static font whose typographic names are being kept, those names are the source and
    // overwrite family and style. Both must have a default, so that family and style are not taken
    // from different sources.
    instance.NameFontSubfamily.Clear();
  } else if (!aAsVariable && instance.NameTypographicFamily.ContainsDefault() &&
             instance.NameTypographicSubfamily.ContainsDefault()) {
    family.Assign(instance.NameTypographicFamily);
    style.Assign(instance.NameTypographicSubfamily);
  }
  for (TSingleNameList* list : {&family, &style, &instance.NameFontFamily, &instance.NameFontSubfamily,
                                &instance.NameTypographicFamily, &instance.NameTypographicSubfamily,
                                &instance.NamePostScript, &instance.NameFullFontName, &instance.NameUniqueFontID,
                                &instance.NameVersion})
    list->ClearEmpty();
  if (aFamilyNames) {
    // ContainsDefault above accepts a name made of blanks, so the trimmed text is tested as well.
    if (Trimmed(family.DefaultName()).empty())
      family.SetDefaultName("Font");
    if (Trimmed(style.DefaultName()).empty())
      style.SetDefaultName("Regular");
  }
  // The typographic name is filled in only if the legacy one is missing too; a font that has just
  // legacy names keeps them as they are.
  if (!instance.NameTypographicFamily.ContainsDefault() && !instance.NameFontFamily.ContainsDefault())
    instance.NameTypographicFamily.Assign(family);
  if (!instance.NameTypographicSubfamily.ContainsDefault() && !instance.NameFontSubfamily.ContainsDefault())
    instance.NameTypographicSubfamily.Assign(style);

  static constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};
  const std::string revision = FixedRecToVersionText(metrics.FontRevision);
  const std::chrono::year_month_day modified = DateOf(metrics.Modified);
  // With the revision text 1.000 and a modification date of 5 January 2024, a 64-bit build gives
  // "Version 1.000;January 5, 2024;" followed by the application's name, its version and "64-bit".
  const std::string version =
      Format("Version %s;%s %d, %d", {revision, std::string(kMonths[unsigned(modified.month()) - 1]),
                                      int32_t(unsigned(modified.day())), int32_t(modified.year())}) +
      ";" + TSystemUtils::AppName() + " " + TSystemUtils::AppVersion() + " " +
      std::to_string(sizeof(void*) * 8) + "-bit";

  if (aExtendedNames)
    for (TSingleNameList* list : {&instance.NamePostScript, &instance.NameFullFontName, &instance.NameUniqueFontID,
                                  &instance.NameVersion})
      list->Clear();
  // The union of languages from the six family and style lists drives the loop below, so a
  // language found in any one of them is handled once.
  TIntegerList languages;
  for (const TSingleNameList* list : {&family, &style, &instance.NameTypographicFamily,
                                      &instance.NameTypographicSubfamily, &instance.NameFontFamily,
                                      &instance.NameFontSubfamily}) {
    TIntegerList found;
    list->CollectLanguages(found);
    for (int32_t language : found.Values())
      languages.AddUnique(language);
  }
  if (!aExtendedNames) {
    // Family "Sample" and style "Bold" at revision 1.000 give "Sample Bold" and "Sample
    // Bold:Version 1.000".
    const std::string full = Trimmed(family.DefaultName()) + " " + Trimmed(style.DefaultName());
    if (!instance.NameFullFontName.ContainsDefault())
      instance.NameFullFontName.SetDefaultName(full);
    if (!instance.NameUniqueFontID.ContainsDefault())
      instance.NameUniqueFontID.SetDefaultName(full + ":Version " + revision);
  }
  // Only weight class 700 lets "Bold" be a legacy subfamily; at 600 a style named "Bold" moves
  // into the legacy family.
  const bool bold = instance.WeightClass == 700;
  std::string rest, subfamily;
  const std::string defaultFamily = Trimmed(family.DefaultName());
  const std::string defaultStyle = Trimmed(style.DefaultName());
  SplitFourStyle(defaultStyle, bold, rest, subfamily);
  // True when the style is exactly one of the four legacy styles, leaving nothing to move into the
  // family. "Bold" at weight 700 qualifies, "Light" does not, and neither does an empty style,
  // since it differs from the subfamily "Regular".
  const bool pureFourStyle = Trimmed(defaultFamily + " " + rest) == defaultFamily && defaultStyle == subfamily;

  for (int32_t language : languages.Values()) {
    std::string fam = Trimmed(family.NameByLanguage(language));
    const std::string sty = Trimmed(style.NameByLanguage(language));
    if (aFamilyNames) {
      // The endings are English words, so only the default language is split. Other languages keep
      // their whole style as the legacy subfamily and their family without an addition.
      std::string languageRest, languageSubfamily = sty;
      if (language == kDefaultLanguage)
        SplitFourStyle(sty, bold, languageRest, languageSubfamily);
      // An empty family stays empty, so that store deletes the entry and the style's rest does not
      // become a family name. "Sample" with "Condensed Bold" at weight 700 gives "Sample
      // Condensed" and "Bold".
      const std::string legacy = fam.empty() ? std::string() : Trimmed(fam + " " + languageRest);
      if (pureFourStyle) {
        // In this case the legacy names already say the same, so the typographic pair is removed.
        instance.NameTypographicFamily.DeleteName(language);
        instance.NameTypographicSubfamily.DeleteName(language);
      } else {
        if (!fam.empty())
          instance.NameTypographicFamily.ForceName(language, fam);
        if (!sty.empty())
          instance.NameTypographicSubfamily.ForceName(language, sty);
      }
      auto store = [language](TSingleNameList& aList, const std::string& aValue) {
        if (aValue.empty())
          aList.DeleteName(language);
        else
          aList.ForceName(language, aValue);
      };
      store(instance.NameFontFamily, legacy);
      store(instance.NameFontSubfamily, languageSubfamily);
    }
    if (aExtendedNames) {
      // A language that has just a style borrows the default family. This comes after the legacy
      // names were stored, so they do not get the borrowed name.
      if (fam.empty())
        fam = defaultFamily;
      if (language != kDefaultLanguage) {
        instance.NamePostScript.DeleteName(language);
        instance.NameFullFontName.DeleteName(language);
        instance.NameUniqueFontID.DeleteName(language);
        continue;
      }
      // A regular font may already leave the style out of its names. An old full name "Sample" is
      // then kept and not turned into "Sample Regular", and the PostScript name follows the same
      // rule.
      const bool regular = sty == "Regular";
      instance.NamePostScript.ForceName(language,
                                        regular && previousPostScript == MakePostScriptFontName(fam, "")
                                            ? previousPostScript
                                            : MakePostScriptFontName(fam, sty));
      instance.NameFullFontName.ForceName(language,
                                          regular && previousFull == fam ? previousFull : fam + " " + sty);
      instance.NameUniqueFontID.ForceName(language, fam + " " + sty + ":Version " + revision);
      instance.NameVersion.ForceName(language, version);
    }
  }
}

std::string TFontContainer::GetSingleNameOutput(TVarInstance* aVarInstance, const TSingleName& aSingleName, int32_t) {
  const TGlobalMetrics& g = *fGlobalMetrics;
  std::string text = aSingleName.Value;
  // The system clock counts in UTC, so the year can differ from the local one around New Year.
  const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  ReplaceAll(text, "<Year>", std::to_string(int32_t(std::chrono::year_month_day(now).year())));
  ReplaceAll(text, "<Family Localized>", g.FontName.NameByLanguage(aSingleName.Language));
  ReplaceAll(text, "<Family>", g.FontName.DefaultName());
  ReplaceAll(text, "<Copyright>", g.NameCopyright.DefaultName());
  ReplaceAll(text, "<Trademark>", g.NameTrademark.DefaultName());
  ReplaceAll(text, "<License Agreement URL>", g.NameLicenseURL.DefaultName());
  ReplaceAll(text, "<License Agreement>", g.NameLicense.DefaultName());
  ReplaceAll(text, "<Vendor URL>", g.NameVendorURL.DefaultName());
  ReplaceAll(text, "<Vendor>", g.NameVendor.DefaultName());
  ReplaceAll(text, "<Designer URL>", g.NameDesignerURL.DefaultName());
  ReplaceAll(text, "<Designer>", g.NameDesigner.DefaultName());
  // Without an instance, the placeholders below stay in the text as written.
  if (TVarInstance* i = aVarInstance) {
    ReplaceAll(text, "<Style Localized>", i->StyleName.NameByLanguage(aSingleName.Language));
    ReplaceAll(text, "<Full Font Localized>", i->NameFullFontName.NameByLanguage(aSingleName.Language));
    ReplaceAll(text, "<Style>", i->StyleName.DefaultName());
    ReplaceAll(text, "<Typographic Family>", i->NameTypographicFamily.DefaultName());
    ReplaceAll(text, "<Typographic Subfamily>", i->NameTypographicSubfamily.DefaultName());
    ReplaceAll(text, "<Style Map Family>", i->NameFontFamily.DefaultName());
    ReplaceAll(text, "<Style Map Subfamily>", i->NameFontSubfamily.DefaultName());
    ReplaceAll(text, "<Full Font>", i->NameFullFontName.DefaultName());
    ReplaceAll(text, "<Version>", i->NameVersion.DefaultName());
    ReplaceAll(text, "<Unique Font ID>", i->NameUniqueFontID.DefaultName());
    ReplaceAll(text, "<PostScript>", i->NamePostScript.DefaultName());
  }
  return text;
}

void TFontContainer::ReplaceNameVariables() {
  TVarInstance& instance = GetDefaultVarInstance();
  // IDs without a list are skipped. The expanded text replaces the stored one, so a later change
  // of family or style no longer reaches these names.
  for (int32_t id = 0; id <= 25; ++id)
    if (TSingleNameList* list = GetSingleNameListByNameID(id))
      for (int32_t i = 0; i < list->Count(); ++i)
        list->Items(i).Value = GetSingleNameOutput(&instance, list->Items(i), id);
}

// Sets the default entries of three names and leaves the style, the legacy names and other
// languages alone. The name is passed on as given, without the conversion that
// MakePostScriptFontName does elsewhere.
void TFontContainer::SetFontTestName(std::string_view aFontName) {
  TVarInstance& instance = GetDefaultVarInstance();
  fGlobalMetrics->FontName.SetDefaultName(aFontName);
  instance.NameFullFontName.SetDefaultName(aFontName);
  instance.NamePostScript.SetDefaultName(aFontName);
}

// Joins family and style through MakePostScriptFontName and returns a bare name without an
// extension.
std::string TFontContainer::CalcFileName() {
  const std::string family = fGlobalMetrics->FontName.DefaultName();
  const std::string name = MakePostScriptFontName(family, GetDefaultVarInstance().StyleName.DefaultName());
  // Font data names the file: only characters that cannot reach another
  // folder or mean anything to a shell or a file system stay.
  std::string safe;
  for (char c : name)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-' || c == '+')
      safe += c;
  // A name written wholly in characters outside the list above ends up empty, and the two dot
  // names stand for folders. Each of these raises an error that quotes the family.
  if (safe.empty() || safe == "." || safe == "..")
    RaiseError("No file name can be made from the font name \"%s\"", {family});
  return safe;
}

} // namespace qv::fontengine
