#pragma once
// The translation manager: the loaded translations, the current language,
// snippet texts for code, element lookup for the window walk, and the
// collection of every localised text. This is the part without windows; the
// desktop library supplies the walk over its windows through
// TLocalizationHost and asks its control handlers for the texts.
#include "foundation/lists/methodlist.h"
#include "foundation/ncl/translation.h"
#include "foundation/utils/exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(ELanguageManager, Exception);

class TTranslationRepository;

struct TSnippetRec {
  std::string Name;
  std::string Text;
};

struct TNumberSnippetRec {
  std::string Name;
  std::string Text0;  // for a count of 1
  std::string Text1;  // for every other count
};

using TSnippetRecs = std::vector<TSnippetRec>;
using TNumberSnippetRecs = std::vector<TNumberSnippetRec>;
using TLangChangeListenerMethod = TMethod<const std::string&>;
using TLangChangeListeners = TMethodList<TLangChangeListenerMethod>;
using TButtonCaptions = std::vector<std::string>;

// Message-dialog buttons, in the order their captions are handed out.
enum TMsgDlgBtn : uint8_t { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll,
                            mbHelp, mbClose };

class TMsgDlgButtons {
public:
  TMsgDlgButtons() = default;
  TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> aButtons) {
    for (TMsgDlgBtn b : aButtons)
      fBits = static_cast<uint16_t>(fBits | (1u << b));
  }
  bool Contains(TMsgDlgBtn aButton) const { return fBits & (1u << aButton); }

private:
  uint16_t fBits = 0;
};

// The twelve button snippets ("GlobalMsgDlgYes" ... "GlobalMsgDlgClose").
const TSnippetRec& MsgDlgButtonSnippet(TMsgDlgBtn aButton);

// The texts a control shows, as a localisation handler reports them.
class TLocalizationProperties : public TObjectEx {
  QV_OBJECT(TLocalizationProperties, ELanguageManager)

public:
  TItemPropertyTypes Found() const { return fFound; }
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  const std::string& Text() const { return fText; }
  const std::string& TextPrompt() const { return fTextPrompt; }
  const std::string& Hint() const { return fHint; }
  const std::vector<std::string>& Items() const { return fItems; }
  const std::vector<std::string>& Columns() const { return fColumns; }

  // The size at 96 dots per inch: divided by the scale factor, rounded.
  void AddSize(float aScaleFactor, float aWidth, float aHeight);
  void AddWordWrap() { fFound.Include(TItemPropertyType::WordWrap); }
  // Empty strings and the decorations "▾" and "..." are not texts.
  void AddText(const std::string& aText);
  void AddTextPrompt(const std::string& aText);
  void AddHint(const std::string& aHint);
  void AddItems(const std::vector<std::string>& aItems);
  void AddItem(const std::string& aText);
  void AddColumn(const std::string& aText);

private:
  static bool IsDecoration(const std::string& aText);
  void AddString(std::string& aField, TItemPropertyType aType, const std::string& aText);

  TItemPropertyTypes fFound;
  int fWidth = 0;
  int fHeight = 0;
  std::string fText;
  std::string fTextPrompt;
  std::string fHint;
  std::vector<std::string> fItems;
  std::vector<std::string> fColumns;
};

// What the manager needs of the window program: its bidirectional mode, the
// walk over every open window, and a way back to the GUI thread.
class TLocalizationHost {
public:
  virtual ~TLocalizationHost() = default;
  virtual void SetBiDiMode(bool aRightToLeft) = 0;
  // Localises every open form and data module.
  virtual void LocalizeOpenForms() = 0;
  virtual void RunInGuiThread(std::function<void()> aProc) = 0;
};

class TLanguageManager : public TObjectEx {
  QV_OBJECT(TLanguageManager, ELanguageManager)

public:
  // Files of a development source folder (InitCollect).
  static constexpr const char* kMasterFileName = "translations.xml";
  static constexpr const char* kExcludesFileName = "excludes.txt";

  TLanguageManager();
  ~TLanguageManager() override;
  TLanguageManager(const TLanguageManager&) = delete;
  TLanguageManager& operator=(const TLanguageManager&) = delete;

  // Loads the "lang.*" files of a folder ("" for none). Files that are
  // refused are left out; LoadErrors tells why.
  void Load(const std::string& aPath);
  const std::vector<std::string>& LoadErrors() const { return fLoadErrors; }
  bool TrySetLang(const std::string& aLang, bool aSync);

  std::string GetSnippet(const TSnippetRec& aSnippet);
  std::string GetSnippet(const std::string& aCategory, const std::string& aSnippet);
  std::string GetNumberSnippet(const TNumberSnippetRec& aSnippet, int64_t aNumber);
  bool TryGetText(const std::string& aLang, const std::string& aElement, std::string& aText) const;
  bool TryGetText(const std::string& aElement, std::string& aText) const;

  // The walk's element lookup: the translation item for a component of a
  // prefix, or nullptr.
  const TDetailedTranslationItem* FindElement(const std::string& aPrefix, const std::string& aName);
  // Records the texts a handler reported for a component, while Collect is on.
  void CollectElement(const std::string& aPath, const TLocalizationProperties& aProperties);
  // Forms, frames and data modules already localised, by identity: true when
  // the object was not yet in the list and has been added.
  bool AddMainControl(const void* aControl);
  void CancelLocalization(const void* aControl);
  void PerformGlobalLocalization();

  void Subscribe(const TLangChangeListenerMethod& aMethod) { fSubscribers.Add(aMethod); }
  void Unsubscribe(const TLangChangeListenerMethod& aMethod) { fSubscribers.Remove(aMethod); }

  // Development machines: aFolderDevSrc holds the master file, the exclude
  // list and the todo/done files; aFolderDevDst receives the "lang.*" files.
  // Loads what the source folder has, then localises everything open.
  void InitCollect(const std::string& aFolderDevSrc, const std::string& aFolderDevDst);
  // The end of a development run: every listed snippet is recorded, the
  // master file saved, the translation files deployed and the todo and
  // overflow reports written. Nothing without InitCollect's folders.
  void ExportCollected();

  TButtonCaptions GetCustomButtonCaptions(TMsgDlgButtons aButtons);

  bool Collect() const { return fCollect; }
  void SetCollect(bool aCollect) { fCollect = aCollect; }
  const std::string& Lang() const { return fLang; }
  const TTranslations& Translations() const { return *fTranslations; }
  bool UpdateBiDi() const { return fUpdateBiDi; }
  void SetUpdateBiDi(bool aUpdateBiDi) { fUpdateBiDi = aUpdateBiDi; }
  bool RightToLeft() const { return fRightToLeft; }
  TTranslationRepository& Collector() { return *fCollector; }
  // The window side; nullptr for programs without windows. Borrowed.
  void SetHost(TLocalizationHost* aHost) { fHost = aHost; }
  TLocalizationHost* Host() const { return fHost; }

private:
  bool Marking() const { return fLang == kMarkingLang; }
  const TTranslation* TranslationFor(const std::string& aLang) const;
  const TTranslation* English() const { return fTranslations->FindByLanguage("en"); }
  // The item of a snippet key and the translation it was found in.
  const TDetailedTranslationItem* LookupSnippet(const std::string& aKey, const TTranslation*& aFoundIn) const;
  static std::string ResolveCode(const std::string& aLang);
  void Apply(bool aRightToLeft);

  static constexpr const char* kMarkingLang = "[--]";

  std::string fFolderSrc;
  std::string fFolderDeploy;
  std::unique_ptr<TTranslations> fTranslations;
  const TTranslation* fCountry = nullptr;
  const TTranslation* fLanguage = nullptr;
  std::string fLang = "en";
  bool fUpdateBiDi = false;
  bool fCollect = true;
  std::unique_ptr<TTranslationRepository> fCollector;
  std::unique_ptr<TDetailedTranslationItem> fStealthItem;
  TLangChangeListeners fSubscribers;
  std::vector<const void*> fMainControls;
  TLocalizationHost* fHost = nullptr;
  bool fRightToLeft = false;
  std::vector<std::string> fLoadErrors;
};

// The process-wide manager, created at first use.
TLanguageManager& LanguageManager();

std::string SnippetText(const TSnippetRec& aSnippet);
std::string NumberSnippetText(const TNumberSnippetRec& aSnippet, int64_t aNumber);
// Never raise: a translation that does not fit the arguments falls back to
// the built-in text, and a built-in one that does not fit gives "FormatError".
std::string SnippetFormat(const TSnippetRec& aSnippet, TVarArgs aArgs);
std::string NumberSnippetFormat(const TNumberSnippetRec& aSnippet, int64_t aNumber, TVarArgs aArgs);
std::string NumberSnippetCount(const TNumberSnippetRec& aSnippet, int64_t aNumber);
void CollectSnippet(const TSnippetRec& aSnippet);
void CollectNumberSnippet(const TNumberSnippetRec& aSnippet);

} // namespace qv
