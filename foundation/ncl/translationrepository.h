#pragma once
// The translation collector: every element and snippet the running program
// localises, with its English texts, its properties and its size, plus every
// language's translations. It is kept in an XML master file, and from it the
// developer operations write the translation files, the texts still to be
// translated per language and a report of translations too long for their
// controls.
#include "foundation/ncl/languagemanager.h"
#include "foundation/ncl/translation.h"

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(ETranslationRepository, Exception);

enum class TItemState : uint8_t { Used, Unused, Ignored };
enum class TLangSetState : uint8_t { Default, Included, Excluded, Dangling };

struct TLanguageTranslation {
  std::string fLang;
  std::string fText;
};

class TLanguageTranslations {
public:
  const TLanguageTranslation* FindByLang(const std::string& aLang) const;
  void AddSet(const std::string& aLang, const std::string& aText) { fList.push_back({aLang, aText}); }
  void ForceSet(const std::string& aLang, const std::string& aText);
  size_t Count() const { return fList.size(); }
  const TLanguageTranslation& Items(size_t aIndex) const { return fList[aIndex]; }

private:
  std::vector<TLanguageTranslation> fList;
};

struct TTranslationProperty {
  std::string fName;  // "Text", "TextPrompt", "Hint", "Items[0]", "Forms[1]", ...
  std::string fText;  // the English source text
  TLanguageTranslations fTranslations;
  TItemState fItemState = TItemState::Used;
};

class TTranslationProperties {
public:
  TTranslationProperty* FindByName(const std::string& aName) const;
  TTranslationProperty& AddProperty(const std::string& aName);
  TTranslationProperty& ForceProperty(const std::string& aName);
  void ForceUsed(const std::string& aName, const std::string& aText);
  // A list: its old entries become unused, then "Name[i]" gets each string.
  void ForceUsed(const std::string& aName, const std::vector<std::string>& aItems);
  // Plural forms: "Name[0]" gets aForm0, "Name[1]" to "Name[5]" get aForm1.
  void ForceUsed(const std::string& aName, const std::string& aForm0, const std::string& aForm1);
  void MarkUnused(const std::string& aName);
  size_t Count() const { return fList.size(); }
  TTranslationProperty& Items(size_t aIndex) const { return *fList[aIndex]; }

private:
  std::vector<std::unique_ptr<TTranslationProperty>> fList;
};

struct TTranslationElement {
  std::string fName;
  int fWidth = 0;
  int fHeight = 0;
  std::chrono::system_clock::time_point fLastAccessed{};
  int fTouched = 0;
  TItemState fItemState = TItemState::Used;
  bool fWordWrap = false;
  TTranslationProperties fProperties;
};

struct TLanguageInfo {
  std::string fLang;
  std::string fDescription;
  TPluralForms fPluralForms = TPluralForms::Form2a;
  std::string fContributors;
  TLangSetState fState = TLangSetState::Included;

  const std::string& Description() const { return fDescription.empty() ? fLang : fDescription; }
};

class TLanguages {
public:
  TLanguageInfo* FindByLang(const std::string& aLang) const;
  TLanguageInfo& Add(TLanguageInfo aInfo);
  size_t Count() const { return fList.size(); }
  TLanguageInfo& Items(size_t aIndex) const { return *fList[aIndex]; }

private:
  std::vector<std::unique_ptr<TLanguageInfo>> fList;
};

// One entry of an exported file and the elements it came from.
struct TExportedTranslationItem {
  std::string fElement;  // the entry key
  std::string fText;
  std::vector<std::string> fSources;
};

struct TOverflowTranslationItem {
  std::string fElement;
  std::string fText;
  std::vector<std::string> fNoFits;
  int fWidth = 0;
  int fHeight = 0;
};

// Measures a text as a control would draw it, at 96 dots per inch, within a
// rectangle; with word wrap the text breaks at the rectangle's width.
struct TTextExtent {
  int Width = 0;
  int Height = 0;
};

class ITextMeasurer {
public:
  virtual ~ITextMeasurer() = default;
  virtual TTextExtent Measure(const std::string& aText, int aWidth, int aHeight, bool aWordWrap) = 0;
};

class TTranslationRepository : public TObjectEx {
  QV_OBJECT(TTranslationRepository, ETranslationRepository)

public:
  static constexpr const char* kTool = "Quorvane Translation Manager";
  static constexpr const char* kToolVersion = "1.0.26";

  TTranslationRepository();
  ~TTranslationRepository() override;

  // Recording while the program runs.
  void Collect(const std::string& aElement, const TLocalizationProperties& aProperties);
  void CollectSnippet(const TSnippetRec& aSnippet);
  void CollectNumberSnippet(const TNumberSnippetRec& aSnippet);

  // Developer operations. A file that exists but cannot be parsed, or that
  // declares a document type, raises and leaves the repository as it was;
  // every file is written whole to a temporary file and then renamed.
  void LoadFromMasterFile(const std::string& aFileName);
  void SaveToMasterFile(const std::string& aFileName);
  void Deploy(const std::string& aFolder);
  void ExportPendingTranslations(const std::string& aFolder);
  void LoadCompletedTranslations(const std::string& aFolder);
  void LoadExcludesFromFile(const std::string& aFileName);
  void ExportOverflowedTranslations(const std::string& aFolder);

  // The translation file of one language, as Deploy writes it.
  std::string TranslationFileText(const TLanguageInfo& aLanguage) const;

  TTranslationElement* FindElement(const std::string& aName) const;
  TTranslationElement& ForceElement(const std::string& aName);
  size_t Count() const { return fElements.size(); }
  TTranslationElement& Items(size_t aIndex) const { return *fElements[aIndex]; }

  std::chrono::system_clock::time_point CreationTimestamp() const { return fCreationTimestamp; }
  std::string& Version() { return fVersion; }
  std::string& Application() { return fApplication; }
  std::string& Author() { return fAuthor; }
  TLanguages& LanguageDefinitions() { return fLanguageDefinitions; }
  TSnippetRecs& SnippetRecs() { return fSnippetRecs; }
  TNumberSnippetRecs& NumberSnippetRecs() { return fNumberSnippetRecs; }
  // The overflow report measures with this (borrowed); without one it raises.
  void SetTextMeasurer(ITextMeasurer* aMeasurer) { fMeasurer = aMeasurer; }
  ITextMeasurer* TextMeasurer() const { return fMeasurer; }

private:
  void Touch(TTranslationElement& aElement);
  std::vector<const TTranslationElement*> SortedElements() const;

  std::vector<std::unique_ptr<TTranslationElement>> fElements;
  std::unordered_map<std::string, TTranslationElement*> fByName;  // by case-folded name
  std::chrono::system_clock::time_point fCreationTimestamp;
  std::string fVersion;
  std::string fApplication;
  std::string fAuthor;
  TLanguages fLanguageDefinitions;
  TSnippetRecs fSnippetRecs;
  TNumberSnippetRecs fNumberSnippetRecs;
  ITextMeasurer* fMeasurer = nullptr;
};

} // namespace qv
