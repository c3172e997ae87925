#pragma once
// Translation files of the window programs: one plain-text file per language
// ("lang." + anything), lines of the form  Key = "escaped text";  with
// "_meta." lines that declare the locale, the display name and the plural
// rules. TTranslation is one loaded file, TTranslations the loaded languages.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(ETranslation, Exception);

enum class TItemPropertyType : uint8_t { Size, WordWrap, Text, TextPrompt, Hint, Items, Columns };

class TItemPropertyTypes {
public:
  TItemPropertyTypes() = default;
  TItemPropertyTypes(std::initializer_list<TItemPropertyType> aTypes) {
    for (TItemPropertyType t : aTypes)
      Include(t);
  }
  bool Contains(TItemPropertyType aType) const { return fBits & Bit(aType); }
  void Include(TItemPropertyType aType) { fBits = static_cast<uint8_t>(fBits | Bit(aType)); }
  void Exclude(TItemPropertyType aType) { fBits = static_cast<uint8_t>(fBits & ~Bit(aType)); }
  bool Empty() const { return fBits == 0; }
  bool operator==(const TItemPropertyTypes&) const = default;

private:
  static uint8_t Bit(TItemPropertyType aType) { return static_cast<uint8_t>(1u << static_cast<unsigned>(aType)); }
  uint8_t fBits = 0;
};

// The twelve plural-rule families, in file order of their names "form1" ... "form6".
enum class TPluralForms : uint8_t { Form1, Form2a, Form2b, Form3a, Form3b, Form3c, Form3d, Form3e, Form3f, Form3g, Form4, Form6 };

// Index of the form for a count; -1 for a negative count.
int PluralFormIndex(TPluralForms aForms, int64_t aCount);
// Number of forms of a family (1, 2, 3, 4 or 6).
int PluralFormCount(TPluralForms aForms);
// "form2a" and the like; an unknown name gives Form2a.
std::string PluralFormsName(TPluralForms aForms);
TPluralForms PluralFormsFromName(std::string_view aName);

class TTranslationItem : public TObjectEx {
  QV_OBJECT(TTranslationItem, ETranslation)

public:
  TTranslationItem() = default;
  explicit TTranslationItem(std::string aElement) : fElement(std::move(aElement)) {}

  const std::string& Element() const { return fElement; }
  const std::string& Text() const { return fText; }

protected:
  std::string fElement;
  std::string fText;
};

class TDetailedTranslationItem : public TTranslationItem {
  QV_OBJECT(TDetailedTranslationItem, ETranslation)

public:
  using TTranslationItem::TTranslationItem;

  TItemPropertyTypes AvailableProperties() const { return fAvailableProperties; }
  bool Has(TItemPropertyType aType) const { return fAvailableProperties.Contains(aType); }
  const std::string& TextPrompt() const { return fTextPrompt; }
  const std::string& Hint() const { return fHint; }
  const std::vector<std::string>& Items() const { return fItems; }
  const std::vector<std::string>& Columns() const { return fColumns; }

  void AddText(std::string aText);
  void AddTextPrompt(std::string aText);
  void AddHint(std::string aHint);
  void AddItem(std::string aText);
  void AddColumn(std::string aText);
  void Clear();
  // A copy of aSource with "[" and "]" around every text, prompt, hint, item
  // and column: marking mode shows which texts come from the translation.
  void AssignWithBrackets(const TDetailedTranslationItem& aSource);

private:
  TItemPropertyTypes fAvailableProperties;
  std::string fTextPrompt;
  std::string fHint;
  std::vector<std::string> fItems;
  std::vector<std::string> fColumns;
};

// One entry line of the grammar, split into its key and its unescaped text.
// False for comments and for every line that is not a well-formed entry.
bool ParseTranslationLine(std::string_view aLine, std::string& aKey, std::string& aText);
// Splits a key into the item key and its property ("Text", "Hint",
// "Items[2]", "Forms[0]", ...); the property is empty when the whole key
// names the item.
void SplitTranslationKey(std::string_view aKey, std::string& aItemKey, std::string& aProperty);
// Decodes a file's bytes (UTF-8, or the encoding its byte-order mark names)
// into its lines. Raises ETranslation for a UTF-16 file cut inside a code unit.
std::vector<std::string> DecodeTranslationLines(std::string_view aBytes, const std::string& aFileName);
// Escapes a text for the right-hand side of an entry line (the inverse of the
// unescaping above, except that other control characters are dropped).
std::string EscapeTranslationText(std::string_view aText);
// "Trim": blanks and control characters off both ends.
std::string_view TrimText(std::string_view aText);
// A trimmed line starting ";", "#", "/*" or "//".
bool IsCommentLine(std::string_view aTrimmedLine);
// The key of a snippet: aPrefix ("Snippets.", "NumberSnippets.") and the
// name with every blank and every "=" turned into a dot.
std::string SnippetKey(std::string_view aPrefix, std::string_view aName);
// Ordinal order of the runtime's strings: by UTF-16 code units.
bool LessOrdinal(std::string_view a, std::string_view b);

// 32-bit FNV-1a over a key's UTF-16LE bytes.
struct TFnv1aUtf16Hash {
  size_t operator()(const std::string& aKey) const noexcept;
};

class TTranslation : public TObjectEx {
  QV_OBJECT(TTranslation, ETranslation)

public:
  using TDataByName = std::unordered_map<std::string, TDetailedTranslationItem*, TFnv1aUtf16Hash>;

  TTranslation() = default;
  // A translation without entries (the built-in English, the "auto" entry).
  TTranslation(std::string aLocale, std::string aDescription)
      : fLocale(std::move(aLocale)), fDescription(std::move(aDescription)) {}

  // Reads a file; raises ETranslation (and keeps its entries) when it cannot
  // be read or is truncated. Lines that are not entries are ignored.
  void LoadFromFile(const std::string& aFileName);
  void LoadFromBytes(std::string_view aBytes, const std::string& aFileName = "");

  TDetailedTranslationItem* FindTranslation(const std::string& aElement) const;
  TDetailedTranslationItem* FindTranslation(const std::string& aBase, const std::string& aSource) const;
  int GetPluralFormIndex(int64_t aCount) const { return PluralFormIndex(fPluralForms, aCount); }

  const std::string& Lang() const { return fLocale; }
  TPluralForms PluralForms() const { return fPluralForms; }
  std::string Description() const;
  double Progress() const { return fTranslationProgress; }
  void SetProgress(double aProgress) { fTranslationProgress = aProgress; }

  size_t Count() const { return fItems.size(); }
  const TDetailedTranslationItem& Items(size_t aIndex) const { return *fItems[aIndex]; }

private:
  TDetailedTranslationItem& ForceItem(const std::string& aKey);

  std::vector<std::unique_ptr<TDetailedTranslationItem>> fItems;
  std::string fLocale;
  TPluralForms fPluralForms = TPluralForms::Form2a;
  std::string fDescription;
  TDataByName fDataByName;
  double fTranslationProgress = 0;
};

class TTranslations : public TObjectEx {
  QV_OBJECT(TTranslations, ETranslation)

public:
  TTranslation* FindByCountry(const std::string& aLang) const;
  TTranslation* FindByLanguage(const std::string& aLang) const;
  void SortByDescription();
  void CalcProgress();

  // The language list of a resource folder: every regular "lang.*" file of
  // the folder itself, the built-in English when none loads, sorted, with
  // the "auto" entry for aSystemLang ("fr") in front. A file that cannot be
  // read or declares no locale is left out; its reason goes to aRefused.
  void LoadFolder(const std::string& aPath, const std::string& aSystemLang,
                  std::vector<std::string>* aRefused = nullptr);

  void Add(std::unique_ptr<TTranslation> aTranslation) { fList.push_back(std::move(aTranslation)); }
  void Clear() { fList.clear(); }
  size_t Count() const { return fList.size(); }
  TTranslation& Items(size_t aIndex) const { return *fList[aIndex]; }

private:
  std::vector<std::unique_ptr<TTranslation>> fList;
};

// The user's locale as a language tag ("fr-CA"), from LC_ALL, LC_MESSAGES or
// LANG in that order; "en" for the C and POSIX locales.
std::string GetUserDefaultLocaleName();
// The part of a code before its first "-" ("pt" of "pt-BR").
std::string LanguagePart(std::string_view aCode);

} // namespace qv
