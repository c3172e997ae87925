#pragma once
// The options dialog: the user settings of the appearance, the font lists,
// the preview and sample texts, the character grid and zoom panel, and the
// warning and notification switches, on six pages. It reads them from the
// program settings when it opens and writes every one back on "OK" or
// "Apply" (the settings layer sends only what changed); the panels follow
// the settings-changed notification. The language is the exception: it
// switches the whole program, and is stored, as soon as it is chosen.
#include "desktop/fontlist/glyphwarden/previews.h"
#include "desktop/fontlist/glyphwarden/samples.h"
#include "desktop/vcl/forms/qvbase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStandardItemModel;
class QTabWidget;
class QTreeView;
class QTreeWidget;

namespace qv::desktop {
class TGlyphwardenSettings;
}

namespace qv::forms {

// The page to open, in the order of the pages.
enum TOptionsFormTab : std::uint8_t {
  ofAppearance,
  ofFontViews,
  ofPreviewTexts,
  ofTextSample,
  ofCharacter,
  ofWarningsAndNotifications
};

// The page by the name the shell's services pass ("Appearance", "FontViews",
// "PreviewTexts", "TextSample", "Character", "WarningsAndNotifications");
// false for any other name.
bool OptionsFormTabFromName(std::string_view aName, TOptionsFormTab& aTab);

class TOptionsForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kHelpContext = 191;
  static constexpr int kClientWidth = 638;
  static constexpr int kClientHeight = 410;
  static constexpr int kMaxTitleLength = 100;
  static constexpr int kMaxImageDimension = 10000;

  // aSettings borrowed; it outlives the dialog. Reads the settings.
  explicit TOptionsForm(desktop::TGlyphwardenSettings& aSettings, QWidget* aOwner = nullptr);
  ~TOptionsForm() override;

  // Creates the dialog on the page aTab, runs it modally and frees it; the
  // modal result. While one runs, another call only brings it to the front
  // (the shared shortcut reaches every window of the program).
  static int ShowModalEx(TOptionsFormTab aTab, desktop::TGlyphwardenSettings& aSettings, QWidget* aOwner = nullptr);
  // The dialog ShowModalEx runs now, or none.
  static TOptionsForm* Running();

  void ShowTab(TOptionsFormTab aTab);
  void LoadSettings();
  void SaveSettings();
  void UpdateUI();

  desktop::TPreviewList& Previews() { return vPreviews; }
  desktop::TSampleList& Samples() { return vSamples; }

  // The questions, the file dialogs and the file errors; by default a
  // Yes/No box, the platform's file dialogs and a message box. Tests answer
  // them.
  std::function<bool(const std::string& aQuestion)> Confirm;
  std::function<std::string(const std::string& aFolder)> AskOpenFile;   // empty: cancelled
  std::function<std::string(const std::string& aFolder)> AskSaveFile;   // empty: cancelled
  std::function<void(const std::string& aMessage)> ShowError;
  // The folders the file dialogs start in.
  const std::string& OpenFolder() const { return fOpenFolder; }
  const std::string& SaveFolder() const { return fSaveFolder; }

  QTabWidget* pcOptions;
  QWidget* tsAppearance;
  QWidget* tsFontViews;
  QWidget* tsPreviewTexts;
  QWidget* tsTextSamples;
  QWidget* tsCharacter;
  QWidget* tsWarnings;
  QPushButton* btnApply;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* btnHelp;
  // Appearance
  QComboBox* cmbPreviewQuality;
  QComboBox* cmbValueFormatting;
  QCheckBox* cbShowWelcome;
  QCheckBox* cbMinimizeToTray;
  QComboBox* cbLanguage;
  // Font Lists
  QTreeWidget* lvFontViews;
  // Preview Texts
  QTreeView* vtPreviewText;
  QLineEdit* edPreviewTitle;
  QLineEdit* edPreviewText;
  QPushButton* btnPreviewAdd;
  QPushButton* btnPreviewDelete;
  QPushButton* btnPreviewReset;
  // Text Samples
  QTreeView* vtTextSamples;
  QLineEdit* edTextSampleTitle;
  QPlainTextEdit* mmTextSample;
  QPushButton* btnTextSampleAdd;
  QPushButton* btnTextSampleDelete;
  QPushButton* btnTextSampleReset;
  QPushButton* btnTextSampleLoad;
  QPushButton* btnTextSampleSave;
  // Characters
  QCheckBox* cbCharacterGridShowCharacterCodePoint;
  QCheckBox* cbCharacterGridShowASCIICharacter;
  QComboBox* cbZoomPopupMode;
  QCheckBox* cbZoomPaneShowCharacterCodePoint;
  QCheckBox* cbZoomPaneShowASCIICharacter;
  QCheckBox* cbZoomPaneShowCharacterName;
  QRadioButton* cbCharacterCopyRTF;
  QRadioButton* cbCharacterCopyPlain;
  QRadioButton* cbCharacterInsertRTF;
  QRadioButton* cbCharacterInsertPlain;
  QSpinBox* edCharacterImageDimensionWidth;
  QSpinBox* edCharacterImageDimensionHeight;
  // Warnings and Notifications
  QTreeWidget* lvWarnings;
  QTreeWidget* lvNotifications;

  // One page of editable texts (preview texts, text samples): its list, its
  // rows and its edits.
  struct TTextListPage;

protected:
  void showEvent(QShowEvent* aEvent) override;

private:
  void CreateAppearancePage();
  void CreateFontViewsPage();
  void CreateTextListPage(TTextListPage& aPage, QWidget* aTab, bool aMemo);
  void CreateCharacterPage();
  void CreateWarningsPage();
  void FillLanguages();
  void LanguageChosen(int aIndex);
  void LayOutCheckLists();
  void LoadTextList(TTextListPage& aPage);
  void SaveTextList(TTextListPage& aPage);
  void FillTextList(TTextListPage& aPage);
  void SelectRow(TTextListPage& aPage, int aRow);
  void RowSelected(TTextListPage& aPage);
  void TitleEdited(TTextListPage& aPage, const QString& aText);
  void TextEdited(TTextListPage& aPage, const QString& aText);
  void AddEntry(TTextListPage& aPage);
  void DeleteEntry(TTextListPage& aPage);
  void ResetEntries(TTextListPage& aPage);
  void LoadSampleFile();
  void SaveSampleFile();

  desktop::TGlyphwardenSettings& fSettings;
  desktop::TPreviewList vPreviews;
  desktop::TSampleList vSamples{desktop::atGlyphwarden};
  std::unique_ptr<TTextListPage> fPreviewPage;
  std::unique_ptr<TTextListPage> fSamplePage;
  std::string fOpenFolder;
  std::string fSaveFolder;
  bool fLoading = false;
};

} // namespace qv::forms
