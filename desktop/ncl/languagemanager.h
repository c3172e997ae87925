#pragma once
// The window side of the translation manager: the localisation handlers that
// read and write the texts of Qt controls, the walk over a form's components,
// the localised message dialog and the colour dialog helper.
//
// Texts keep the translation files' line breaks (CR LF) in the model and
// Qt's (LF) in the controls; the handlers convert at that boundary.
#include "foundation/ncl/languagemanager.h"
#include "foundation/ncl/translationrepository.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <unordered_set>

class QColor;
class QColorDialog;
class QWidget;

namespace qv {

class TDataModule;
class TFrame;

QString QStringFromText(const std::string& aText);
std::string TextFromQString(const QString& aText);

class TLocalizationHandler : public TObjectEx {
  QV_OBJECT(TLocalizationHandler, ELanguageManager)

public:
  // Both answer true when the handler recognises the component, even when
  // nothing was reported or applied, so later handlers are not asked.
  virtual bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties);
  virtual bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation);
};

using TLocalizationHandlerClass = std::unique_ptr<TLocalizationHandler> (*)();

// The handlers, asked in registration order. The control handlers of the
// desktop library come first; a later AddHandler appends to them.
class TLocalizationHandlers {
public:
  TLocalizationHandlers() = delete;

  static void AddHandler(TLocalizationHandlerClass aHandlerClass);
  template <class T>
  static void AddHandler() {
    AddHandler([]() -> std::unique_ptr<TLocalizationHandler> { return std::make_unique<T>(); });
  }
  // The first handler that recognises aBase; false when none does.
  static bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties);
  static bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation);
};

// Localises the windows of this program for one manager: the manager's host.
class TWindowLocalization : public QObject, public TLocalizationHost {
public:
  explicit TWindowLocalization(TLanguageManager& aManager);
  ~TWindowLocalization() override;

  TLanguageManager& Manager() const { return fManager; }

  // A form, frame or data module, once until the next global localisation
  // (a form is forgotten again when it is destroyed).
  void PerformLocalization(QWidget* aForm);
  void PerformLocalization(TFrame* aFrame);
  void PerformLocalization(TDataModule* aDataModule);
  // A component and what it owns, under a key prefix.
  void PerformLocalization(const std::string& aPrefix, QObject* aBase);
  // A component made later for a form, with the components below it.
  void PerformLocalization(QWidget* aForm, QObject* aBase);
  void CancelLocalization(QObject* aFormOrFrame);

  void SetBiDiMode(bool aRightToLeft) override;
  void LocalizeOpenForms() override;
  void RunInGuiThread(std::function<void()> aProc) override;

private:
  void LocalizeMain(const char* aPrefix, QObject* aMain);

  TLanguageManager& fManager;
  std::unordered_set<const QObject*> fWatched;
};

// The window side of the process-wide manager, made at first use.
TWindowLocalization& WindowLocalization();

void PerformLocalization(QWidget* aForm);
void PerformLocalization(TFrame* aFrame);
void PerformLocalization(TDataModule* aDataModule);
void PerformLocalization(QWidget* aForm, QObject* aBase);
void CancelLocalization(QObject* aFormOrFrame);

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The runtime's modal results.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                          mrNo = 7, mrClose = 8, mrHelp = 9, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14 };

// A message box whose buttons carry the translated captions; OK, else Yes,
// else Retry is the default button. Returns the chosen button's result.
int LocalizedMessageDlg(const std::string& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons, int aHelpCtx);

// Shows a colour dialog preset with aColor and the custom colours the user
// confirmed in earlier colour dialogs of this process; true (and aColor set)
// when the user confirms.
bool ExecuteColorDialog(QColorDialog& aDialog, QColor& aColor);

// Measures texts for the overflow report on a 1200 x 200 bitmap at 96 dots
// per inch, in the application's font.
class TQtTextMeasurer : public ITextMeasurer {
public:
  TTextExtent Measure(const std::string& aText, int aWidth, int aHeight, bool aWordWrap) override;
};

} // namespace qv
