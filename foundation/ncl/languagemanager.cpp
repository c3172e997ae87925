/*
 * Chooses the texts a user interface shows in the current language and tells forms and listeners
 * when that language changes. Load fills the translation table, TrySetLang picks a country and a
 * language translation from it, and lookups fall back to English and, for snippets, to the text
 * built into the program. The cached pointers fCountry and fLanguage point into that table, so
 * they must be renewed whenever it is replaced. While collecting is on, requested snippets and
 * reported elements also go to the collector, which InitCollect prepares from files and
 * ExportCollected writes out.
 */
#include "foundation/ncl/languagemanager.h"

#include "foundation/ncl/translationrepository.h"
#include "foundation/oop/patterns/singleton.h"
#include "foundation/rtl/format.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace qv {

namespace {

// The order matters to kButtonSnippetOf, which refers to these entries by position; moving one
// means changing both tables.
const TSnippetRec kButtonSnippets[] = {
    {"GlobalMsgDlgYes", "&Yes"},          {"GlobalMsgDlgNo", "&No"},
    {"GlobalMsgDlgOK", "OK"},             {"GlobalMsgDlgCancel", "Cancel"},
    {"GlobalMsgDlgHelp", "&Help"},        {"GlobalMsgDlgAbort", "&Abort"},
    {"GlobalMsgDlgRetry", "&Retry"},      {"GlobalMsgDlgIgnore", "&Ignore"},
    {"GlobalMsgDlgAll", "&All"},          {"GlobalMsgDlgNoToAll", "N&o to All"},
    {"GlobalMsgDlgYesToAll", "Yes to &All"}, {"GlobalMsgDlgClose", "&Close"},
};

// kButtonSnippets index of each TMsgDlgBtn.
constexpr size_t kButtonSnippetOf[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 4, 11};

} // namespace

// aButton indexes the table unchecked, so it must lie between 0 and 11. Value 10, for instance,
// maps to entry 4, "&Help".
const TSnippetRec& MsgDlgButtonSnippet(TMsgDlgBtn aButton) { return kButtonSnippets[kButtonSnippetOf[aButton]]; }

// --- reported properties ------------------------------------------------------------

bool TLocalizationProperties::IsDecoration(const std::string& aText) {
  // An empty text, a drop-down arrow or an ellipsis holds no words to translate.
  return aText.empty() || aText == "\u25BE" || aText == "...";
}

void TLocalizationProperties::AddSize(float aScaleFactor, float aWidth, float aHeight) {
  // Sizes are kept unscaled: a width of 300 at a factor of 1.5 is stored as 200. A factor of zero
  // or less counts as 1, so the division stays defined.
  const float scale = aScaleFactor > 0 ? aScaleFactor : 1.0f;
  // Round half to even, as the runtime's Round does.
  fWidth = static_cast<int>(std::nearbyint(aWidth / scale));
  fHeight = static_cast<int>(std::nearbyint(aHeight / scale));
  fFound.Include(TItemPropertyType::Size);
}

void TLocalizationProperties::AddString(std::string& aField, TItemPropertyType aType, const std::string& aText) {
  // A decoration leaves both the field and its found flag as they were, so an earlier real text
  // survives.
  if (IsDecoration(aText))
    return;
  aField = aText;
  fFound.Include(aType);
}

void TLocalizationProperties::AddText(const std::string& aText) { AddString(fText, TItemPropertyType::Text, aText); }

void TLocalizationProperties::AddTextPrompt(const std::string& aText) {
  AddString(fTextPrompt, TItemPropertyType::TextPrompt, aText);
}

void TLocalizationProperties::AddHint(const std::string& aHint) { AddString(fHint, TItemPropertyType::Hint, aHint); }

void TLocalizationProperties::AddItems(const std::vector<std::string>& aItems) {
  // Replaces the whole list, whereas AddItem appends to it. Even an empty list marks the items as
  // found, and decorations are not filtered.
  fItems = aItems;
  fFound.Include(TItemPropertyType::Items);
}

void TLocalizationProperties::AddItem(const std::string& aText) {
  fItems.push_back(aText);
  fFound.Include(TItemPropertyType::Items);
}

void TLocalizationProperties::AddColumn(const std::string& aText) {
  fColumns.push_back(aText);
  fFound.Include(TItemPropertyType::Columns);
}

// --- the manager ------------------------------------------------------------------

TLanguageManager::TLanguageManager()
    : fTranslations(std::make_unique<TTranslations>()),
      fCollector(std::make_unique<TTranslationRepository>()),
      fStealthItem(std::make_unique<TDetailedTranslationItem>("Stealth")) {
  fStealthItem->AddText("[====]");
  if (fCollect)
    for (const TSnippetRec& snippet : kButtonSnippets)
      fCollector->SnippetRecs().push_back(snippet);
}

TLanguageManager::~TLanguageManager() = default;

std::string TLanguageManager::ResolveCode(const std::string& aLang) {
  // fLang keeps "auto" itself rather than the resolved code, so each later lookup by name must
  // pass through here.
  return aLang == "auto" ? LanguagePart(GetUserDefaultLocaleName()) : aLang;
}

void TLanguageManager::Load(const std::string& aPath) {
  auto translations = std::make_unique<TTranslations>();
  fLoadErrors.clear();
  // The new table is filled on the side, so if loading raises, the old table and the pointers into
  // it remain valid.
  translations->LoadFolder(aPath, ResolveCode("auto"), &fLoadErrors);
  fTranslations = std::move(translations);
  // The old list is gone: find the current language again in the new one,
  // rather than keep pointers into freed translations.
  const std::string code = ResolveCode(fLang);
  fCountry = fTranslations->FindByCountry(code);
  fLanguage = fTranslations->FindByLanguage(code);
}

bool TLanguageManager::TrySetLang(const std::string& aLang, bool aSync) {
  const std::string code = ResolveCode(aLang);
  const TTranslation* country = fTranslations->FindByCountry(code);
  const TTranslation* language = fTranslations->FindByLanguage(code);
  // One of the two is enough, so either pointer may be null afterwards and users must test both.
  const bool found = country || language;
  // A language without a translation changes nothing: the running language,
  // its texts and its reading direction stay.
  if (found) {
    fCountry = country;
    fLanguage = language;
    fLang = aLang;
    // The test uses the resolved code, so "auto" on an Arabic system also turns the direction.
    fRightToLeft = code == "ar" || code == "he";
  }
  // The lambda carries its own copy of the direction as it stands now. Apply runs even when
  // nothing was found, which localizes again in the running language.
  const bool rightToLeft = fRightToLeft;
  if (aSync && fHost)
    fHost->RunInGuiThread([this, rightToLeft] { Apply(rightToLeft); });
  else
    Apply(rightToLeft);
  return found;
}

void TLanguageManager::Apply(bool aRightToLeft) {
  if (fUpdateBiDi && fHost)
    fHost->SetBiDiMode(aRightToLeft);
  PerformGlobalLocalization();
}

const TTranslation* TLanguageManager::TranslationFor(const std::string& aLang) const {
  // The current language is answered from the cached pointers, the country translation first; any
  // other is looked up in the table in the same order.
  if (aLang == fLang)
    return fCountry ? fCountry : fLanguage;
  const std::string code = ResolveCode(aLang);
  if (const TTranslation* country = fTranslations->FindByCountry(code))
    return country;
  return fTranslations->FindByLanguage(code);
}

const TDetailedTranslationItem* TLanguageManager::LookupSnippet(const std::string& aKey,
                                                                const TTranslation*& aFoundIn) const {
  // aFoundIn ends as the translation searched last, so it can be set although the result is null;
  // it is not null when an item is returned.
  aFoundIn = TranslationFor(fLang);
  if (aFoundIn)
    if (const TDetailedTranslationItem* item = aFoundIn->FindTranslation(aKey))
      return item;
  aFoundIn = fLang != "en" ? English() : nullptr;
  return aFoundIn ? aFoundIn->FindTranslation(aKey) : nullptr;
}

std::string TLanguageManager::GetSnippet(const TSnippetRec& aSnippet) {
  // Collecting comes before the marking branch and its early return, so snippets shown while
  // marking are recorded too.
  if (fCollect)
    fCollector->CollectSnippet(aSnippet);
  const std::string key = SnippetKey("Snippets.", aSnippet.Name);
  if (Marking()) {
    const TTranslation* english = English();
    const TDetailedTranslationItem* item = english ? english->FindTranslation(key) : nullptr;
    // Brackets mark a text that the English translation has, exclamation marks one it lacks:
    // "[Cancel]" against "!Cancel!".
    return item ? "[" + item->Text() + "]" : "!" + aSnippet.Text + "!";
  }
  const TTranslation* foundIn = nullptr;
  const TDetailedTranslationItem* item = LookupSnippet(key, foundIn);
  return item ? item->Text() : aSnippet.Text;
}

std::string TLanguageManager::GetSnippet(const std::string& aCategory, const std::string& aSnippet) {
  // The snippet's own name serves as the built-in text: "Menu" and "Open" ask for "Menu.Open" and
  // show "Open" if no translation has it.
  return GetSnippet(TSnippetRec{aCategory + "." + aSnippet, aSnippet});
}

std::string TLanguageManager::GetNumberSnippet(const TNumberSnippetRec& aSnippet, int64_t aNumber) {
  if (fCollect)
    fCollector->CollectNumberSnippet(aSnippet);
  if (Marking())
    return "!" + aSnippet.Text0 + "!";
  const TTranslation* foundIn = nullptr;
  const TDetailedTranslationItem* item = LookupSnippet(SnippetKey("NumberSnippets.", aSnippet.Name), foundIn);
  if (item) {
    // A negative number has no plural form and takes the item's general text, or the built-in
    // Text1 when there is none.
    if (aNumber < 0) {
      if (item->Has(TItemPropertyType::Text))
        return item->Text();
    } else {
      // The plural rule must come from the translation that supplied the item, since languages
      // differ in number and order of forms. An index without a matching entry falls through to
      // the built-in texts.
      const int index = foundIn->GetPluralFormIndex(aNumber);
      if (index >= 0 && static_cast<size_t>(index) < item->Items().size())
        return item->Items()[static_cast<size_t>(index)];
    }
  }
  return aNumber == 1 ? aSnippet.Text0 : aSnippet.Text1;
}

bool TLanguageManager::TryGetText(const std::string& aLang, const std::string& aElement, std::string& aText) const {
  const TTranslation* translation = TranslationFor(aLang);
  const TDetailedTranslationItem* item = translation ? translation->FindTranslation(aElement) : nullptr;
  // There is no fallback to English here, and aText keeps its old value on failure.
  if (!item)
    return false;
  aText = item->Text();
  return true;
}

bool TLanguageManager::TryGetText(const std::string& aElement, std::string& aText) const {
  return TryGetText(fLang, aElement, aText);
}

const TDetailedTranslationItem* TLanguageManager::FindElement(const std::string& aPrefix, const std::string& aName) {
  if (Marking()) {
    const TTranslation* english = English();
    const TDetailedTranslationItem* item = english ? english->FindTranslation(aPrefix, aName) : nullptr;
    if (!item)
      return nullptr;
    // One shared item is refilled on each call, so a result obtained while marking holds only
    // until the next call.
    fStealthItem->AssignWithBrackets(*item);
    return fStealthItem.get();
  }
  for (const TTranslation* translation : {fCountry, fLanguage, fLang != "en" ? English() : nullptr})
    if (translation)
      if (const TDetailedTranslationItem* item = translation->FindTranslation(aPrefix, aName))
        return item;
  return nullptr;
}

void TLanguageManager::CollectElement(const std::string& aPath, const TLocalizationProperties& aProperties) {
  if (fCollect)
    fCollector->Collect(aPath, aProperties);
}

bool TLanguageManager::AddMainControl(const void* aControl) {
  // True means the control is new in this round of localization; the caller can tell a repeat by
  // the false.
  if (std::find(fMainControls.begin(), fMainControls.end(), aControl) != fMainControls.end())
    return false;
  fMainControls.push_back(aControl);
  return true;
}

void TLanguageManager::CancelLocalization(const void* aControl) {
  // Controls are known by address alone, so a destroyed one must be dropped, or a new control at
  // the same address would count as already listed.
  std::erase(fMainControls, aControl);
}

void TLanguageManager::PerformGlobalLocalization() {
  // Emptied before the forms are visited, so that each main control can register again in this
  // round.
  fMainControls.clear();
  if (fHost)
    fHost->LocalizeOpenForms();
  // A listener may unsubscribe itself (a window closing): walk a copy.
  std::vector<TLangChangeListenerMethod> listeners;
  for (size_t i = 0; i < fSubscribers.Count(); ++i)
    listeners.push_back(fSubscribers.GetItem(i));
  // A copy, so that a listener that switches the language does not change the name passed to the
  // listeners after it.
  const std::string lang = fLang;
  for (const TLangChangeListenerMethod& listener : listeners)
    listener(lang);
}

void TLanguageManager::InitCollect(const std::string& aFolderDevSrc, const std::string& aFolderDevDst) {
  namespace fs = std::filesystem;
  fFolderSrc = aFolderDevSrc;
  fFolderDeploy = aFolderDevDst;
  std::error_code ec;
  // With the error code overload a missing or unreadable folder counts as no directory instead of
  // raising; the files are then skipped.
  if (!fFolderSrc.empty() && fs::is_directory(fFolderSrc, ec)) {
    fCollector->LoadFromMasterFile((fs::path(fFolderSrc) / kMasterFileName).string());
    fCollector->LoadExcludesFromFile((fs::path(fFolderSrc) / kExcludesFileName).string());
    fCollector->LoadCompletedTranslations(fFolderSrc);
  }
  // Comes after the loading, so that whatever this round collects meets the master file and the
  // excludes already in place.
  PerformGlobalLocalization();
}

void TLanguageManager::ExportCollected() {
  namespace fs = std::filesystem;
  if (fFolderSrc.empty())
    return;
  // Registered snippets are collected here even if no one asked for their text during the run, so
  // this must precede saving the master file.
  for (const TSnippetRec& snippet : fCollector->SnippetRecs())
    fCollector->CollectSnippet(snippet);
  for (const TNumberSnippetRec& snippet : fCollector->NumberSnippetRecs())
    fCollector->CollectNumberSnippet(snippet);
  // Again: a done file may translate elements first met in this run.
  fCollector->LoadCompletedTranslations(fFolderSrc);
  fs::create_directories(fFolderSrc);
  fCollector->SaveToMasterFile((fs::path(fFolderSrc) / kMasterFileName).string());
  if (!fFolderDeploy.empty()) {
    fs::create_directories(fFolderDeploy);
    fCollector->Deploy(fFolderDeploy);
  }
  fCollector->ExportPendingTranslations(fFolderSrc);
  // Overflow can only be judged with a text measurer, so without one that export is left out.
  if (fCollector->TextMeasurer())
    fCollector->ExportOverflowedTranslations(fFolderSrc);
}

TButtonCaptions TLanguageManager::GetCustomButtonCaptions(TMsgDlgButtons aButtons) {
  TButtonCaptions captions;
  // Captions come in the order of the button values, not in an order the caller chooses.
  for (uint8_t b = mbYes; b <= mbClose; ++b)
    if (aButtons.Contains(static_cast<TMsgDlgBtn>(b)))
      captions.push_back(GetSnippet(MsgDlgButtonSnippet(static_cast<TMsgDlgBtn>(b))));
  return captions;
}

// --- unit routines ------------------------------------------------------------------

TLanguageManager& LanguageManager() { return TSingleton<TLanguageManager>::Instance(); }

std::string SnippetText(const TSnippetRec& aSnippet) { return LanguageManager().GetSnippet(aSnippet); }

std::string NumberSnippetText(const TNumberSnippetRec& aSnippet, int64_t aNumber) {
  return LanguageManager().GetNumberSnippet(aSnippet, aNumber);
}

namespace {

// The first of the formats that fits the arguments, else "FormatError".
std::string FormatWithFallback(const std::string& aTranslated, const std::string& aBuiltIn, TVarArgs aArgs) {
  // A translation whose placeholders do not fit the arguments must not break the caller: its
  // exception is swallowed and the built-in text tried next.
  for (const std::string* format : {&aTranslated, &aBuiltIn}) {
    try {
      return Format(*format, aArgs);
    } catch (const Exception&) {
    }
  }
  return "FormatError";
}

} // namespace

std::string SnippetFormat(const TSnippetRec& aSnippet, TVarArgs aArgs) {
  return FormatWithFallback(SnippetText(aSnippet), aSnippet.Text, aArgs);
}

std::string NumberSnippetFormat(const TNumberSnippetRec& aSnippet, int64_t aNumber, TVarArgs aArgs) {
  return FormatWithFallback(NumberSnippetText(aSnippet, aNumber), aSnippet.Text0, aArgs);
}

std::string NumberSnippetCount(const TNumberSnippetRec& aSnippet, int64_t aNumber) {
  // The number serves twice, to choose the plural form and as the only format argument, so "%d
  // fonts" with 5 gives "5 fonts".
  return NumberSnippetFormat(aSnippet, aNumber, {aNumber});
}

void CollectSnippet(const TSnippetRec& aSnippet) {
  TLanguageManager& manager = LanguageManager();
  // Only registers the record, without checking for duplicates; ExportCollected later passes it to
  // the collector. Outside collecting the call does nothing.
  if (manager.Collect())
    manager.Collector().SnippetRecs().push_back(aSnippet);
}

void CollectNumberSnippet(const TNumberSnippetRec& aSnippet) {
  TLanguageManager& manager = LanguageManager();
  if (manager.Collect())
    manager.Collector().NumberSnippetRecs().push_back(aSnippet);
}

} // namespace qv
